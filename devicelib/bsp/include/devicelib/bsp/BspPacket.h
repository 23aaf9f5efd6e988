#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

// What a BSP packet looks like on the wire: headers, flags, addresses and
// records in bulk transfers. Little-endian throughout. Nothing here locks,
// allocates or waits.
namespace devicelib::bsp {

// Status codes of the routing runtime and of connections.
enum : int32_t {
    kBspSetupFailed = -1,
    kBspEmptyBuffer = -3,
    kBspBadState = -4,
    kBspPortTaken = -6,
    kBspNoScheduler = -7,
    kBspAborted = -12,
    kBspExhausted = -19,
    kBspNoRoute = -21,
    kBspTimedOut = -28,
    kBspRouteTableFull = -31,
    kBspNoTarget = -34,
    kBspLinkLost = -37,
    kBspBadSkip = -43,
};

// Port-mode reply faults (device-library range).
constexpr int32_t kBspPortModeEmptyReply = -9122;
constexpr int32_t kBspPortModeReplyTooLarge = -9125;

enum BspFlag : uint8_t {
    kBspOpen = 0x01,
    kBspClose = 0x02,
    kBspData = 0x04,
    kBspCredit = 0x08,
    kBspHeartbeat = 0x10,
    kBspTimeouts = 0x20,
};

constexpr size_t kBspHeaderSize = 8;
constexpr size_t kBspRouteWordSize = 4;
constexpr size_t kBspConnectionHeaderSize = 8;
constexpr size_t kBspType1Headers = kBspHeaderSize + kBspConnectionHeaderSize;                      // 16
constexpr size_t kBspType2Headers = kBspHeaderSize + kBspRouteWordSize + kBspConnectionHeaderSize;  // 20

constexpr uint8_t kBspHostNode = 0x10;
constexpr uint16_t kBspHostAddress = 0x1000;

inline uint16_t bspLoad16(const uint8_t* p) {
    return static_cast<uint16_t>(p[0] | (p[1] << 8));
}
inline uint32_t bspLoad32(const uint8_t* p) {
    return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
}
inline void bspStore16(uint8_t* p, uint16_t v) {
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
}
inline void bspStore32(uint8_t* p, uint32_t v) {
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
    p[2] = uint8_t(v >> 16);
    p[3] = uint8_t(v >> 24);
}

struct BspPacketHeader {
    uint8_t type;     // 1 or 2
    uint8_t twoBit;   // 2 in what the host builds; ignored on receipt
    uint16_t length;  // bytes after the 8-byte header
    uint16_t source;
    uint16_t destination;
};

inline uint32_t bspFirstWord(uint8_t type, uint16_t length) {
    return (uint32_t(type & 0xF) << 28) | (2u << 26) | length;
}

inline void bspWriteHeader(uint8_t* out, uint8_t type, uint16_t length, uint16_t source,
                           uint16_t destination) {
    bspStore32(out, bspFirstWord(type, length));
    bspStore32(out + 4, (uint32_t(destination) << 16) | source);
}

inline BspPacketHeader bspParseHeader(const uint8_t* in) {
    const uint32_t w0 = bspLoad32(in);
    const uint32_t w1 = bspLoad32(in + 4);
    return BspPacketHeader{uint8_t(w0 >> 28), uint8_t((w0 >> 26) & 3), uint16_t(w0), uint16_t(w1),
                           uint16_t(w1 >> 16)};
}

struct BspRouteWord {
    uint8_t hops;
    uint16_t largestPacket;  // header included
};

inline void bspWriteRouteWord(uint8_t* out, BspRouteWord w) {
    out[0] = w.hops;
    out[1] = 0;
    bspStore16(out + 2, w.largestPacket);
}
inline BspRouteWord bspParseRouteWord(const uint8_t* in) {
    return BspRouteWord{in[0], bspLoad16(in + 2)};
}

// What every router does to the route word of a type-2 packet it forwards.
inline void bspForwardRouteWord(uint8_t* routeWord, uint32_t nextHopLargest) {
    routeWord[0] = uint8_t(routeWord[0] + 1);
    routeWord[1] = 0;
    if (nextHopLargest < bspLoad16(routeWord + 2)) {
        bspStore16(routeWord + 2, uint16_t(nextHopLargest));
    }
}

struct BspConnectionHeader {
    uint8_t sequence;
    uint8_t flags;
    uint32_t creditLimit;
};

inline void bspWriteConnectionHeader(uint8_t* out, BspConnectionHeader h) {
    out[0] = 0;
    out[1] = h.sequence;
    out[2] = 0;
    out[3] = h.flags;
    bspStore32(out + 4, h.creditLimit);
}
inline BspConnectionHeader bspParseConnectionHeader(const uint8_t* in) {
    return BspConnectionHeader{in[1], in[3], bspLoad32(in + 4)};
}

// Bytes a packet of this length field takes in a bulk transfer.
inline size_t bspRecordSize(uint16_t length) {
    return (size_t(length) + kBspHeaderSize + 3) & ~size_t(3);
}

// Calls onPacket(data, size) for each whole record of a received buffer;
// a last record claiming more than remains ends the walk. Empty: -3.
template <class OnPacket>
int32_t bspForEachPacket(uint8_t* data, size_t length, OnPacket onPacket) {
    if (!data || length == 0) {
        return kBspEmptyBuffer;
    }
    size_t at = 0;
    while (length - at >= kBspHeaderSize) {
        const uint16_t len = bspLoad16(data + at);
        const size_t record = bspRecordSize(len);
        if (record > length - at) {
            break;
        }
        onPacket(data + at, size_t(len) + kBspHeaderSize);
        at += record;
    }
    return 0;
}

// A packet may lie in several pieces (headers, then ring segments).
struct BspPiece {
    uint8_t* data;
    uint32_t length;
};

// Copies up to n bytes starting offset bytes into the pieces; returns how
// many it copied.
size_t bspCopyFromPieces(const BspPiece* pieces, uint32_t count, size_t offset, uint8_t* out, size_t n);

// --- Addresses --------------------------------------------------------------

struct BspAddressPair {
    uint8_t hostNode;
    uint8_t hostPorts[3];
    uint8_t unitNode;
    uint8_t unitPorts[3];
};
static_assert(sizeof(BspAddressPair) == 8);

constexpr int kBspAddressRows = 16;
extern const BspAddressPair kBspAddressPairs[kBspAddressRows];

inline uint8_t bspUnitNode(int row) {
    return uint8_t(4 * row + 3);
}

// Host to unit: the unit knows only the low 10 bits of its own addresses.
inline uint16_t bspToUnitView(uint16_t destination) {
    return destination & 0x03FF;
}
// Unit to host: the unit's block base goes back into the source.
inline uint16_t bspFromUnitView(uint16_t source, uint8_t unitNode) {
    return uint16_t(source | ((unitNode & 0xFC) << 8));
}

// --- Port-mode frames -------------------------------------------------------

constexpr size_t kBspPortModeRequestSize = 9;
constexpr size_t kBspPortModeReplyHeaderSize = 8;
constexpr uint32_t kBspPortModeBufferSize = 4096;

struct BspPortMode {
    uint16_t kind;
    uint16_t service;
    bool reply;
};

// Modes 1 to 5; false for any other.
bool bspPortMode(int mode, BspPortMode* out);
bool bspWritePortModeRequest(int mode, uint8_t out[kBspPortModeRequestSize]);
// Checks a reply header; the payload length goes to *payloadLength.
int32_t bspParsePortModeReply(const uint8_t header[kBspPortModeReplyHeaderSize], uint32_t* payloadLength);

}  // namespace devicelib::bsp

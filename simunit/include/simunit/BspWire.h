#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

// The unit's reading of the packet transport on the wire: packet headers, the
// route word of type-2 packets, the connection header, and how packets lie in
// bulk transfers. All fields little-endian. Only what crosses the wire lives
// here; the unit's connection logic is BspPeer's.
namespace simunit::bsp {

constexpr size_t kHeaderSize = 8;
constexpr size_t kRouteWordSize = 4;
constexpr size_t kConnectionHeaderSize = 8;
// Headers of a connection packet: type 1, and type 2 with its route word.
constexpr size_t kType1Overhead = kHeaderSize + kConnectionHeaderSize;
constexpr size_t kType2Overhead = kType1Overhead + kRouteWordSize;
// Each end's receive ring; credit is always consumed + this.
constexpr uint32_t kRingSize = 4096;
// The marker field of the first word as the host writes it.
constexpr uint8_t kMarker = 2;

namespace flag {
constexpr uint8_t kOpen = 0x01;
constexpr uint8_t kClose = 0x02;
constexpr uint8_t kData = 0x04;
constexpr uint8_t kCredit = 0x08;
constexpr uint8_t kHeartbeat = 0x10;
constexpr uint8_t kTimeouts = 0x20;
}  // namespace flag

// A connection packet as read from the wire. payload points into the bytes
// that were parsed and lives only as long as they do.
struct Packet {
    uint8_t type = 0;        // 1 or 2
    uint8_t marker = 0;      // the two-bit field; 2 from a conforming sender
    uint16_t length = 0;     // bytes after the 8-byte header
    uint16_t source = 0;
    uint16_t destination = 0;
    uint8_t hops = 0;        // type 2 only
    uint16_t routeLargest = 0;  // type 2 only: largest packet the path carries
    uint8_t sequence = 0;
    uint8_t flags = 0;
    uint32_t credit = 0;
    std::span<const uint8_t> payload;
};

enum class ParseStatus {
    Ok,
    Short,        // fewer bytes than the header's length field promises
    BadType,      // type other than 1 or 2
    NoHeaders,    // too short for the route word and connection header
};

// Reads one packet from exactly its bytes (header length + 8 of them, or
// more: trailing padding is ignored).
ParseStatus parse(std::span<const uint8_t> bytes, Packet& out);

// What goes into one connection packet. Type 2, with a route word naming
// routeLargest, exactly when flags carry kOpen.
struct PacketFields {
    uint16_t source = 0;
    uint16_t destination = 0;
    uint8_t sequence = 0;
    uint8_t flags = 0;
    uint32_t credit = 0;
    uint16_t routeLargest = 0;
};
std::vector<uint8_t> build(const PacketFields& fields, std::span<const uint8_t> payload);

// Size of the bulk record of a packet whose header says length: the packet
// padded with zeros to a multiple of 4.
constexpr size_t recordSize(uint16_t length) {
    return (static_cast<size_t>(length) + kHeaderSize + 3u) & ~size_t{3};
}

// Appends packet as one record (zero padding included) to transfer.
void appendRecord(std::vector<uint8_t>& transfer, std::span<const uint8_t> packet);

// Walks the records of a transfer from byte 0 and hands each whole packet
// (length + 8 bytes, no padding) to fn. The last record may lack its padding.
// Returns the bytes left over that hold no whole packet (0 for a clean one).
template <class Fn>
size_t forEachRecord(std::span<const uint8_t> transfer, Fn&& fn) {
    size_t at = 0;
    while (transfer.size() - at >= kHeaderSize) {
        const uint16_t length =
            static_cast<uint16_t>(transfer[at] | (transfer[at + 1] << 8));
        const size_t packet = static_cast<size_t>(length) + kHeaderSize;
        if (packet > transfer.size() - at) {
            break;
        }
        fn(transfer.subspan(at, packet));
        const size_t record = recordSize(length);
        at += record < transfer.size() - at ? record : transfer.size() - at;
    }
    return transfer.size() - at;
}

}  // namespace simunit::bsp

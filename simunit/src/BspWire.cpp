/*
 * Turns BSP packets into bytes and back, with numbers stored low byte first. A packet is a common
 * header, a route word in type 2 only, a connection header and the payload; build picks type 2
 * exactly when the open flag is set. Records in a transfer are padded to four bytes by
 * appendRecord, which parse tolerates because it goes by the length field and ignores bytes beyond
 * it.
 */
#include "simunit/BspWire.h"

#include <algorithm>

namespace simunit::bsp {
namespace {

uint16_t u16(std::span<const uint8_t> b, size_t at) {
    return static_cast<uint16_t>(b[at] | (b[at + 1] << 8));
}
uint32_t u32(std::span<const uint8_t> b, size_t at) {
    return static_cast<uint32_t>(b[at]) | (static_cast<uint32_t>(b[at + 1]) << 8) |
           (static_cast<uint32_t>(b[at + 2]) << 16) | (static_cast<uint32_t>(b[at + 3]) << 24);
}
void put16(uint8_t* p, uint16_t v) {
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
}
void put32(uint8_t* p, uint32_t v) {
    for (int i = 0; i < 4; ++i) {
        p[i] = static_cast<uint8_t>(v >> (8 * i));
    }
}

}  // namespace

// The payload becomes a view into bytes, which must outlive out. On BadType, NoHeaders or the
// later Short, the fields read so far stay filled in.
ParseStatus parse(std::span<const uint8_t> bytes, Packet& out) {
    if (bytes.size() < kHeaderSize) {
        return ParseStatus::Short;
    }
    const uint32_t first = u32(bytes, 0);
    out = Packet{};
    // A first word of 0x1C000014 gives length 20, marker 3 and type 1. The length leaves out the
    // common header.
    out.length = static_cast<uint16_t>(first & 0xFFFFu);
    out.marker = static_cast<uint8_t>((first >> 26) & 3u);
    out.type = static_cast<uint8_t>(first >> 28);
    out.source = u16(bytes, 4);
    out.destination = u16(bytes, 6);
    const size_t total = kHeaderSize + out.length;
    if (bytes.size() < total) {
        return ParseStatus::Short;
    }
    if (out.type != 1 && out.type != 2) {
        return ParseStatus::BadType;
    }
    size_t at = kHeaderSize;
    if (out.type == 2) {
        // These checks also keep total - at below from wrapping round.
        if (total < kType2Overhead) {
            return ParseStatus::NoHeaders;
        }
        out.hops = bytes[at];
        out.routeLargest = u16(bytes, at + 2);
        at += kRouteWordSize;
    } else if (total < kType1Overhead) {
        return ParseStatus::NoHeaders;
    }
    out.sequence = bytes[at + 1];
    out.flags = bytes[at + 3];
    out.credit = u32(bytes, at + 4);
    at += kConnectionHeaderSize;
    out.payload = bytes.subspan(at, total - at);
    return ParseStatus::Ok;
}

std::vector<uint8_t> build(const PacketFields& f, std::span<const uint8_t> payload) {
    const bool type2 = (f.flags & flag::kOpen) != 0;
    const size_t headers = type2 ? kType2Overhead : kType1Overhead;
    // Zero filling matters: the header bytes not written below go out as 0.
    std::vector<uint8_t> out(headers + payload.size(), 0);
    const uint32_t length = static_cast<uint32_t>(out.size() - kHeaderSize);
    const uint32_t type = type2 ? 2u : 1u;
    put32(out.data(), (type << 28) | (uint32_t{kMarker} << 26) | (length & 0xFFFFu));
    put16(out.data() + 4, f.source);
    put16(out.data() + 6, f.destination);
    uint8_t* c = out.data() + kHeaderSize;
    if (type2) {
        put16(c + 2, f.routeLargest);  // hop count 0: the unit is the first sender
        c += kRouteWordSize;
    }
    c[1] = f.sequence;
    c[3] = f.flags;
    put32(c + 4, f.credit);
    std::copy(payload.begin(), payload.end(), c + kConnectionHeaderSize);
    return out;
}

void appendRecord(std::vector<uint8_t>& transfer, std::span<const uint8_t> packet) {
    transfer.insert(transfer.end(), packet.begin(), packet.end());
    // 21 bytes get 3 bytes of padding, 24 get none.
    const size_t pad = (4u - packet.size() % 4u) % 4u;
    transfer.insert(transfer.end(), pad, 0);
}

}  // namespace simunit::bsp

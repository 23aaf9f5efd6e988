#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "platform/clock/Clock.h"
#include "simunit/SimUnit.h"

// The host's side of the wire as the tests play it: packets built byte by
// byte from the wire tables (not with the unit's own builder), and the unit's
// packets read back field by field.
namespace hostside {

using Bytes = std::vector<uint8_t>;

constexpr uint8_t kOpen = 0x01, kClose = 0x02, kData = 0x04, kCredit = 0x08, kBeat = 0x10,
                  kTimeouts = 0x20;

inline void put16(Bytes& b, uint32_t v) {
    b.push_back(static_cast<uint8_t>(v));
    b.push_back(static_cast<uint8_t>(v >> 8));
}
inline void put32(Bytes& b, uint32_t v) {
    put16(b, v & 0xFFFF);
    put16(b, v >> 16);
}
inline uint32_t get16(const Bytes& b, size_t at) {
    return b[at] | (b[at + 1] << 8);
}
inline uint32_t get32(const Bytes& b, size_t at) {
    return get16(b, at) | (get16(b, at + 2) << 16);
}

// Type 2 exactly with the open flag, as the host sends; the route word as it
// arrives after one router (hop count 1).
inline Bytes packet(uint16_t source, uint16_t destination, uint8_t sequence, uint8_t flags,
                    uint32_t credit, uint16_t largest = 512, const Bytes& payload = {}) {
    const bool type2 = (flags & kOpen) != 0;
    Bytes b;
    put32(b, (type2 ? 0x28000000u : 0x18000000u) | static_cast<uint32_t>(payload.size() + (type2 ? 12 : 8)));
    put16(b, source);
    put16(b, destination);
    if (type2) {
        b.push_back(1);
        b.push_back(0);
        put16(b, largest);
    }
    b.insert(b.end(), {0, sequence, 0, flags});
    put32(b, credit);
    b.insert(b.end(), payload.begin(), payload.end());
    return b;
}

// One of the unit's packets, read by hand.
struct Seen {
    uint32_t firstWord = 0;
    uint16_t source = 0, destination = 0;
    uint16_t routeLargest = 0;  // type 2 only
    uint8_t sequence = 0, flags = 0;
    uint32_t credit = 0;
    Bytes payload;
    size_t size = 0;
    uint32_t type() const { return firstWord >> 28; }
};

inline Seen read(const Bytes& b) {
    Seen s;
    EXPECT_GE(b.size(), 16u);
    s.size = b.size();
    s.firstWord = get32(b, 0);
    EXPECT_EQ(s.firstWord & 0xFFFF, b.size() - 8) << "length field";
    EXPECT_EQ((s.firstWord >> 16) & 0x3FF, 0u) << "bits 16-25";
    EXPECT_EQ((s.firstWord >> 26) & 3, 2u) << "marker";
    s.source = static_cast<uint16_t>(get16(b, 4));
    s.destination = static_cast<uint16_t>(get16(b, 6));
    size_t at = 8;
    if (s.type() == 2) {
        EXPECT_EQ(b[8], 0) << "hop count";
        EXPECT_EQ(b[9], 0);
        s.routeLargest = static_cast<uint16_t>(get16(b, 10));
        at = 12;
    } else {
        EXPECT_EQ(s.type(), 1u);
    }
    EXPECT_EQ(b[at], 0);
    EXPECT_EQ(b[at + 2], 0);
    s.sequence = b[at + 1];
    s.flags = b[at + 3];
    s.credit = get32(b, at + 4);
    s.payload.assign(b.begin() + static_cast<std::ptrdiff_t>(at + 8), b.end());
    EXPECT_EQ(s.type() == 2, (s.flags & kOpen) != 0) << "type 2 exactly with open";
    return s;
}

// The host end of one port: keeps its sequence number and credit.
struct Host {
    simunit::SimUnit& unit;
    uint16_t address = 0x1000;
    uint16_t port = 0x3ED;
    uint8_t sequence = 0;
    uint32_t credit = 4096;

    void open(uint8_t flags = kOpen | kTimeouts, uint16_t largest = 512) {
        sequence = 1;
        credit = 4096;
        unit.receive(packet(address, port, sequence, flags, credit, largest));
    }
    void send(uint8_t flags, const Bytes& payload = {}) {
        unit.receive(packet(address, port, ++sequence, flags, credit, 0, payload));
    }
    void grant(uint32_t more) {
        credit += more;
        send(kCredit);
    }
    std::vector<Seen> take() {
        std::vector<Seen> out;
        while (auto p = unit.takePacket()) {
            out.push_back(read(*p));
        }
        return out;
    }
    // Opens and checks the answer; returns it.
    Seen connect(uint8_t flags = kOpen | kTimeouts, uint16_t largest = 512) {
        open(flags, largest);
        std::vector<Seen> answer = take();
        EXPECT_EQ(answer.size(), 1u);
        return answer.empty() ? Seen{} : answer[0];
    }
};

inline Bytes pattern(size_t n, uint8_t seed = 0) {
    Bytes b(n);
    for (size_t i = 0; i < n; ++i) {
        b[i] = static_cast<uint8_t>(seed + i * 7);
    }
    return b;
}

}  // namespace hostside

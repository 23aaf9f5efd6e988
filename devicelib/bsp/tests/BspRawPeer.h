/*
 * Parses each record that the link hands over into a packet kept in arrival order, and builds
 * packets byte by byte for the way back to the host. The thread delivering a record and the test
 * thread share the packet list, the sequence number and the learned host address under one mutex.
 * A test waits for a number of packets, reads copies of them and sends its own. The host's address
 * must come first, from a received packet or setHost(), or packets go to address 0.
 */
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <vector>

#include "BspTestLink.h"

namespace devicelib::bsp::testing {

// A unit port driven by hand: it records what the host sends and sends what
// a test tells it, with bytes laid out here independently of the framing code
// under test. It can answer the host's open by itself.
class BspRawPeer {
public:
    struct Packet {
        uint32_t firstWord;
        uint16_t source;
        uint16_t destination;
        uint8_t hops;
        uint16_t largest;  // type 2 only
        uint8_t sequence;
        uint8_t flags;
        uint32_t credit;
        std::vector<uint8_t> payload;
        uint8_t type() const { return uint8_t(firstWord >> 28); }
    };

    BspRawPeer(BspTestLink& link, uint16_t ownAddress) : link_(link), own_(ownAddress) {
        link_.setPeer([this](const std::vector<uint8_t>& record) { onRecord(record); });
    }
    // The callback holds a bare this, so the link must outlive this object.
    ~BspRawPeer() { link_.setPeer(nullptr); }

    // Answer an open with open (and these values) as soon as it arrives.
    void answerOpens(bool on, bool timeouts = true, uint16_t largest = 512, uint32_t credit = 4096) {
        std::lock_guard<std::mutex> hold(mutex_);
        answer_ = on;
        answerTimeouts_ = timeouts;
        answerLargest_ = largest;
        answerCredit_ = credit;
    }

    std::vector<Packet> packets() {
        std::lock_guard<std::mutex> hold(mutex_);
        return received_;
    }
    size_t count() {
        std::lock_guard<std::mutex> hold(mutex_);
        return received_.size();
    }
    size_t countFlag(uint8_t flag) {
        std::lock_guard<std::mutex> hold(mutex_);
        size_t n = 0;
        for (const auto& p : received_) {
            // flag may hold several bits; a packet counts once if it has any of them.
            n += (p.flags & flag) ? 1 : 0;
        }
        return n;
    }
    std::vector<uint8_t> dataReceived() {
        std::lock_guard<std::mutex> hold(mutex_);
        std::vector<uint8_t> all;
        for (const auto& p : received_) {
            all.insert(all.end(), p.payload.begin(), p.payload.end());
        }
        return all;
    }
    uint16_t host() {
        std::lock_guard<std::mutex> hold(mutex_);
        return host_;
    }
    // Blocks (in real time, never for a period of the design) until n packets came.
    void waitForCount(size_t n) {
        std::unique_lock<std::mutex> hold(mutex_);
        // The count runs from construction, as received_ is never cleared, and there is no time
        // limit.
        grew_.wait(hold, [&] { return received_.size() >= n; });
    }

    // A packet from this peer (or from `source` when nonzero); type 2 when
    // `largest` is nonzero. The sequence number counts on by itself.
    void send(uint8_t flags, uint32_t credit, const std::vector<uint8_t>& payload = {}, uint16_t largest = 0,
              uint16_t source = 0, int sequenceSkip = 0) {
        uint8_t sequence;
        uint16_t host;
        {
            std::lock_guard<std::mutex> hold(mutex_);
            // After number 1, a skip of 0 gives 2, a skip of 1 gives 3 and so leaves a gap, and -1
            // gives 1 again, a duplicate. After 255 the count wraps to 0.
            sequence_ = uint8_t(sequence_ + 1 + sequenceSkip);
            sequence = sequence_;
            host = host_;
        }
        // mutex_ is free by now: onRecord() takes it too, and one thread can't lock it twice.
        link_.sendToHost(build(flags, credit, payload, largest, source ? source : own_, host, sequence));
    }
    void resetSequence(uint8_t s) {
        std::lock_guard<std::mutex> hold(mutex_);
        sequence_ = s;
    }
    void setHost(uint16_t host) {
        std::lock_guard<std::mutex> hold(mutex_);
        host_ = host;
    }

    static std::vector<uint8_t> build(uint8_t flags, uint32_t credit, const std::vector<uint8_t>& payload,
                                      uint16_t largest, uint16_t source, uint16_t destination, uint8_t sequence) {
        const bool type2 = largest != 0;
        const size_t headers = type2 ? 20 : 16;
        // The length field leaves out the first 8 bytes. Five payload bytes in type 1 give 16 - 8
        // + 5 = 13, and the 21 bytes in all are padded with zeros to 24; an empty type 2 gives 12.
        const uint32_t length = uint32_t(headers - 8 + payload.size());
        std::vector<uint8_t> b(((headers + payload.size()) + 3) & ~size_t(3), 0);
        const uint32_t w0 = (type2 ? 0x28000000u : 0x18000000u) | length;
        const uint32_t w1 = (uint32_t(destination) << 16) | source;
        for (int i = 0; i < 4; ++i) {
            b[i] = uint8_t(w0 >> (8 * i));
            b[4 + i] = uint8_t(w1 >> (8 * i));
        }
        // Type 2 has one more word at byte 8, which moves the sequence, flags and credit on by 4.
        size_t at = 8;
        if (type2) {
            b[10] = uint8_t(largest);
            b[11] = uint8_t(largest >> 8);
            at = 12;
        }
        b[at + 1] = sequence;
        b[at + 3] = flags;
        for (int i = 0; i < 4; ++i) {
            b[at + 4 + i] = uint8_t(credit >> (8 * i));
        }
        std::copy(payload.begin(), payload.end(), b.begin() + long(headers));
        return b;
    }

private:
    void onRecord(const std::vector<uint8_t>& r) {
        Packet p{};
        auto u16 = [&](size_t i) { return uint16_t(r[i] | (r[i + 1] << 8)); };
        auto u32 = [&](size_t i) { return uint32_t(u16(i)) | (uint32_t(u16(i + 2)) << 16); };
        p.firstWord = u32(0);
        p.source = u16(4);
        p.destination = u16(6);
        size_t at = 8;
        if (p.type() == 2) {
            p.hops = r[8];
            p.largest = u16(10);
            at = 12;
        }
        p.sequence = r[at + 1];
        p.flags = r[at + 3];
        p.credit = u32(at + 4);
        // The length field, not the record's size, ends the payload, so padding stays out: with a
        // length of 13, 21 of 24 bytes count, and in type 1 bytes 16 to 20 are payload.
        const size_t total = (p.firstWord & 0xFFFF) + 8;
        p.payload.assign(r.begin() + long(at + 8), r.begin() + long(total));
        bool answer;
        {
            std::lock_guard<std::mutex> hold(mutex_);
            received_.push_back(p);
            host_ = p.source;
            answer = answer_ && (p.flags & 0x01);
            grew_.notify_all();
        }
        if (answer) {
            std::vector<uint8_t> open;
            {
                std::lock_guard<std::mutex> hold(mutex_);
                // The answer starts a new count at 1, so the next plain send() carries 2. A zero
                // answerLargest_ makes the answer a type 1 open.
                sequence_ = 1;
                open = build(uint8_t(0x01 | (answerTimeouts_ ? 0x20 : 0)), answerCredit_, {}, answerLargest_, own_,
                             host_, sequence_);
            }
            link_.sendToHost(std::move(open));
        }
    }

    BspTestLink& link_;
    uint16_t own_;
    std::mutex mutex_;
    std::condition_variable grew_;
    std::vector<Packet> received_;
    uint16_t host_ = 0;
    uint8_t sequence_ = 0;
    bool answer_ = false;
    bool answerTimeouts_ = true;
    uint16_t answerLargest_ = 512;
    uint32_t answerCredit_ = 4096;
};

}  // namespace devicelib::bsp::testing

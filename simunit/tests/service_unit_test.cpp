#include <gtest/gtest.h>
#include <msgpack.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "platform/clock/Clock.h"
#include "simunit/EditorUnit.h"
#include "simunit/ServiceUnit.h"

using simunit::ReplyMode;
using simunit::ServiceEndpoint;
using simunit::UnitPacker;

namespace {

struct Reply {
    uint16_t kind, service;
    uint64_t seq = 0, status = 99;
    bool hasValue = false;
};

std::vector<Reply> parse(const std::vector<uint8_t>& bytes) {
    std::vector<Reply> out;
    size_t at = 0;
    while (bytes.size() - at >= 8) {
        Reply r;
        r.kind = uint16_t(bytes[at] | bytes[at + 1] << 8);
        r.service = uint16_t(bytes[at + 2] | bytes[at + 3] << 8);
        const uint32_t len = uint32_t(bytes[at + 4]) | uint32_t(bytes[at + 5]) << 8 | uint32_t(bytes[at + 6]) << 16 |
                             uint32_t(bytes[at + 7]) << 24;
        if (bytes.size() - at - 8 < len) break;
        msgpack_unpacked u;
        msgpack_unpacked_init(&u);
        size_t off = 0;
        if (msgpack_unpack_next(&u, reinterpret_cast<const char*>(bytes.data() + at + 8), len, &off) ==
                MSGPACK_UNPACK_SUCCESS &&
            u.data.type == MSGPACK_OBJECT_MAP) {
            for (uint32_t i = 0; i < u.data.via.map.size; ++i) {
                const auto& kv = u.data.via.map.ptr[i];
                if (kv.key.via.u64 == 102) r.seq = kv.val.via.u64;
                if (kv.key.via.u64 == 103) r.status = kv.val.via.u64;
                if (kv.key.via.u64 == 104) r.hasValue = kv.val.type != MSGPACK_OBJECT_NIL;
            }
        }
        msgpack_unpacked_destroy(&u);
        out.push_back(r);
        at += 8 + len;
    }
    return out;
}

std::vector<uint8_t> request(uint16_t seq, uint8_t op) {
    UnitPacker p;
    p.map(3).key(102).u32(seq).key(100).u32(op).key(101).nil();
    const auto body = p.take();
    return simunit::unitFrame(1, 6, body);
}

}  // namespace

TEST(ServiceEndpoint, AnswersEachRequestByItsMode) {
    ServiceEndpoint unit(6);
    std::vector<uint8_t> out;
    unit.setSender([&](std::vector<uint8_t> b) { out.insert(out.end(), b.begin(), b.end()); });
    unit.setOperation(5, [](const simunit::UnitRequest&) {
        UnitPacker p;
        p.str("x");
        return p.take();
    });
    unit.queueMode(ReplyMode::Interim);
    unit.queueMode(ReplyMode::None);
    unit.queueMode(ReplyMode::Late);
    // Three requests split across feeds at awkward places.
    std::vector<uint8_t> all;
    for (uint16_t s : {1000, 1001, 1002, 1003}) {
        const auto r = request(s, 5);
        all.insert(all.end(), r.begin(), r.end());
    }
    unit.feed(std::span(all).first(3));
    unit.feed(std::span(all).subspan(3));
    auto replies = parse(out);
    ASSERT_EQ(3u, replies.size());
    EXPECT_EQ(1000u, replies[0].seq);
    EXPECT_EQ(1u, replies[0].status);   // interim
    EXPECT_EQ(0u, replies[1].status);
    EXPECT_TRUE(replies[1].hasValue);
    EXPECT_EQ(1003u, replies[2].seq);   // 1001 got nothing, 1002 is held
    out.clear();
    unit.releaseLate();
    replies = parse(out);
    ASSERT_EQ(1u, replies.size());
    EXPECT_EQ(1002u, replies[0].seq);
    EXPECT_EQ(6, replies[0].service);
    EXPECT_EQ(4u, unit.requests().size());
    EXPECT_EQ(0u, unit.badFrames());
}

TEST(NotifySource, CodesFourAndFiveCarryTheSlot) {
    simunit::NotifySource source;
    std::vector<std::vector<uint8_t>> frames;
    source.setSender([&](std::vector<uint8_t> b) { frames.push_back(std::move(b)); });
    source.presetPlaying(0, 12);
    source.presetStored(0, 3);
    source.footswitchMove(2);
    ASSERT_EQ(4u, frames.size());
    // {105: 4, 106: {106: {107: 0, 108: 12}}}, integers in their shortest form.
    const uint8_t playing[] = {0x82, 0x69, 0x04, 0x6a, 0x81, 0x6a, 0x82, 0x6b, 0x00, 0x6c, 0x0c};
    ASSERT_EQ(8 + sizeof(playing), frames[0].size());
    EXPECT_EQ(0, memcmp(playing, frames[0].data() + 8, sizeof(playing)));
    EXPECT_EQ(5, frames[1][8 + 2]);
    EXPECT_EQ(33, frames[2][8 + 2]);
    EXPECT_EQ(31, frames[3][8 + 2]);
    EXPECT_EQ(4u, source.sent());
}

// A write that fails (its exception reaches the caller) does not leave the
// port busy: frames queued behind it, and later ones, still leave in order.
TEST(NotifySource, AFailedWriteLeavesThePortFreeForTheNextSend) {
    simunit::NotifySource source;
    std::vector<uint32_t> codes;
    bool fail = true;
    source.setSender([&](std::vector<uint8_t> frame) {
        if (fail) {
            fail = false;
            // A re-entrant notification made during the failing write is queued behind it.
            source.cursor(7);
            throw std::runtime_error("the peer went away");
        }
        codes.push_back(frame.at(8 + 2));
    });
    EXPECT_THROW(source.refresh(), std::runtime_error);
    EXPECT_TRUE(codes.empty());
    source.controller(1);
    EXPECT_EQ((std::vector<uint32_t>{39, 34}), codes);
    EXPECT_EQ(3u, source.sent());
}

namespace {

// Runs body while a watchdog thread waits; a body that never ends (a
// deadlock) ends the test program after a generous bound instead of hanging the run.
void withinBound(const char* what, const std::function<void()>& body) {
    std::mutex lock;
    std::condition_variable ended;
    bool done = false;
    std::thread watchdog([&] {
        std::unique_lock<std::mutex> hold(lock);
        if (!ended.wait_for(hold, std::chrono::seconds(60), [&] { return done; })) {
            std::fprintf(stderr, "%s: still running after 60 s, taken as a deadlock\n", what);
            std::abort();
        }
    });
    body();
    {
        std::lock_guard<std::mutex> hold(lock);
        done = true;
    }
    ended.notify_all();
    watchdog.join();
}

}  // namespace

// The Notify port's write may serve an Editor request on the sending thread
// (the peer's drain), and that request echoes on the same Notify source: the
// send completes, and each echo leaves after the notification in whose write
// it was made, in the order made.
TEST(NotifySource, ASendWhoseWriteServesAnEditorRequestThatNotifiesCompletesInOrder) {
    constexpr uint32_t kRefresh = 32, kSnapshotColour = 48;
    struct Case {
        const char* name;
        int requestsInFirstWrite;   // Editor requests the first write serves
        std::vector<uint32_t> codes;
    } const cases[] = {
        {"one request", 1, {kRefresh, kSnapshotColour}},
        {"two requests", 2, {kRefresh, kSnapshotColour, kSnapshotColour}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ServiceEndpoint endpoint(3);
        simunit::NotifySource notify;
        simunit::EditorUnit model(endpoint, notify);
        std::vector<std::vector<uint8_t>> replies;
        endpoint.setSender([&](std::vector<uint8_t> b) { replies.push_back(std::move(b)); });
        std::vector<uint32_t> codes;
        uint16_t seq = 1;
        notify.setSender([&](std::vector<uint8_t> frame) {
            // {105: code, 106: ...}: the code is the body's third byte.
            codes.push_back(frame.at(8 + 2));
            if (codes.size() > 1) return;
            for (int i = 0; i < c.requestsInFirstWrite; ++i) {
                UnitPacker args;
                args.map(2).key(92).u32(1).key(66).u32(3);
                UnitPacker body;
                body.map(3).key(102).u32(seq++).key(100).u32(98).key(101).packed(args.take());
                endpoint.feed(simunit::unitFrame(1, 3, body.take()));
            }
        });
        withinBound(c.name, [&] { notify.refresh(); });
        EXPECT_EQ(c.codes, codes);
        EXPECT_EQ(c.codes.size(), notify.sent());
        EXPECT_EQ(size_t(c.requestsInFirstWrite), replies.size()) << "each request is answered";
    }
}

// A slow unit acts on each request at once and answers it on the clock; a
// silent one never answers.
TEST(ServiceEndpoint, AnswersAfterItsDelayOrNever) {
    platform::clock::ScopedManual clock(1000000000ull);
    struct Case {
        uint64_t delayMs;
        size_t answeredBefore;   // just before the delay has passed
        size_t answeredAfter;
    } const cases[] = {
        {5000, 0, 2},
        {ServiceEndpoint::kNeverAnswer, 0, 0},
    };
    for (const Case& c : cases) {
        ServiceEndpoint unit(6);
        std::mutex lock;
        std::vector<uint8_t> out;
        unit.setSender([&](std::vector<uint8_t> b) {
            std::lock_guard<std::mutex> hold(lock);
            out.insert(out.end(), b.begin(), b.end());
        });
        int acted = 0;
        unit.setOperation(5, [&](const simunit::UnitRequest&) {
            ++acted;
            return std::vector<uint8_t>{0xc0};
        });
        unit.setAnswerDelayMs(c.delayMs);
        for (uint16_t s : {1000, 1001}) unit.feed(request(s, 5));
        platform::clock::settle();
        EXPECT_EQ(2, acted) << c.delayMs;
        EXPECT_EQ(2u, unit.requests().size());
        platform::clock::advanceMs(4999);
        {
            std::lock_guard<std::mutex> hold(lock);
            EXPECT_EQ(c.answeredBefore, parse(out).size()) << c.delayMs;
        }
        platform::clock::advanceMs(60000);
        std::lock_guard<std::mutex> hold(lock);
        const auto replies = parse(out);
        ASSERT_EQ(c.answeredAfter, replies.size()) << c.delayMs;
        for (size_t i = 0; i < replies.size(); ++i) EXPECT_EQ(1000u + i, replies[i].seq);
    }
}

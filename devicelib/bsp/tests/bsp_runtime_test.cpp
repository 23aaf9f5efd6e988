/*
 * Exercises the routing core piece by piece: route table, port numbers, dispatch, descriptor pool,
 * scheduler, timers and deferred posts. A received buffer is submitted on a link, split into
 * packets when the scheduler is drained, and each packet goes to the link or local node that the
 * route table finds. Queued work and timers run only when a test drains the scheduler or advances
 * a timer list, so results do not depend on timing. The dispatch test also watches that
 * descriptors return to the pool and that submitted buffers are released to the link they came
 * from.
 */
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "devicelib/bsp/BspRouter.h"

using namespace devicelib::bsp;

namespace {

// The routing core on its own: no thread, no timer; the test drains the
// scheduler and advances the timer list itself.
struct Core {
    BspRuntime rt;
    // EXPECT rather than ASSERT, because a fatal assertion returns from its function in a way a
    // constructor does not allow.
    Core() { EXPECT_EQ(BspRuntime::init(&rt, kBspHostAddress), 0); }
    ~Core() { BspRuntime::destroy(&rt); }
    void drain() { BspScheduler::drain(&rt.scheduler); }
};

// A link that keeps what it is given and completes it at once.
struct CaptureLink {
    BspLink link;
    std::vector<std::vector<uint8_t>> packets;
    int32_t result = 0;
    std::vector<int32_t> releases;
    CaptureLink(uint32_t largest = 512) {
        // The lambdas below capture nothing and find this object through context. The pointer is
        // to this very object, so a CaptureLink must not be copied or moved.
        link.context = this;
        link.largestPacket = largest;
        link.deliver = [](BspLink* l, BspPacketDescriptor* d) {
            auto* self = static_cast<CaptureLink*>(l->context);
            // A negative result refuses the packet: nothing is recorded and the descriptor is not
            // completed, so giving it back is left to the caller.
            if (self->result < 0) {
                return self->result;
            }
            // The bytes are copied before complete, after which the descriptor may be reused.
            // totalLength counts header and body without padding.
            std::vector<uint8_t> bytes(d->totalLength);
            d->copy(0, bytes.data(), bytes.size());
            self->packets.push_back(bytes);
            d->complete(0);
            return 0;
        };
        link.release = [](BspLink* l, BspReceivedBuffer* b, int32_t status) {
            static_cast<CaptureLink*>(l->context)->releases.push_back(status);
            (void)b;
        };
    }
};

// Builds one record, zero-padded to a multiple of 4, while the header keeps the true body length.
// For type 2 the route word takes the first 4 body bytes, so bodyBytes must be at least 4; the
// 0x77 in it is junk that forwarding has to clear.
std::vector<uint8_t> packet(uint8_t type, uint16_t source, uint16_t destination, size_t bodyBytes) {
    std::vector<uint8_t> p(bspRecordSize(uint16_t(bodyBytes)), 0);
    bspWriteHeader(p.data(), type, uint16_t(bodyBytes), source, destination);
    if (type == 2) {
        bspWriteRouteWord(p.data() + 8, BspRouteWord{0, 1024});
        p[9] = 0x77;
    }
    return p;
}

}  // namespace

TEST(BspRouteTable, AddFindAndRemove) {
    Core core;
    CaptureLink a, b, c;
    // The local node already holds 0x1000.
    EXPECT_EQ(BspRouteTable::findRoute(&core.rt.table, 0x10FF), &core.rt.node.link);
    ASSERT_EQ(BspRouteTable::addRoute(&core.rt.table, 0x0300, &a.link), 0);
    ASSERT_EQ(BspRouteTable::addRoute(&core.rt.table, 0x0700, &b.link), 0);
    // Routes match on the high byte, so 0x03ED is found through the entry for 0x0300.
    EXPECT_EQ(BspRouteTable::findRoute(&core.rt.table, 0x03ED), &a.link);
    EXPECT_EQ(BspRouteTable::findRoute(&core.rt.table, 0x07EF), &b.link);
    EXPECT_EQ(BspRouteTable::findRoute(&core.rt.table, 0x0BED), nullptr);
    // Of equal masks the earliest added wins.
    ASSERT_EQ(BspRouteTable::addRoute(&core.rt.table, 0x03ED, &c.link), 0);
    EXPECT_EQ(BspRouteTable::findRoute(&core.rt.table, 0x0301), &a.link);
    // Removing a link with two routes keeps the others in order.
    ASSERT_EQ(BspRouteTable::addRoute(&core.rt.table, 0x0B00, &a.link), 0);
    // The table holds five routes here: the local node, a, b, c and a again. Both of a's go, and
    // c's entry, until now hidden behind a's first one, answers for 0x0301.
    BspRouteTable::removeRoutes(&core.rt.table, &a.link);
    EXPECT_EQ(core.rt.table.count, 3);
    EXPECT_EQ(core.rt.table.routes[0].target, &core.rt.node.link);
    EXPECT_EQ(core.rt.table.routes[1].target, &b.link);
    EXPECT_EQ(core.rt.table.routes[2].target, &c.link);
    EXPECT_EQ(BspRouteTable::findRoute(&core.rt.table, 0x0301), &c.link);
}

TEST(BspRouteTable, SixtyFiveRoutesDoNotFit) {
    Core core;
    CaptureLink a;
    // Starts at 1 because the local node already fills one slot. At i = 16 the address is 0x1000
    // again: a duplicate is accepted and takes a slot of its own.
    for (int i = 1; i < kBspMaxRoutes; ++i) {
        ASSERT_EQ(BspRouteTable::addRoute(&core.rt.table, uint16_t(i << 8), &a.link), 0) << i;
    }
    EXPECT_EQ(BspRouteTable::addRoute(&core.rt.table, 0x4000, &a.link), kBspRouteTableFull);
}

TEST(BspLocalNode, PortNumbers) {
    Core core;
    BspLocalNode* n = &core.rt.node;
    uint8_t p = 5;
    // The number goes in and comes out through the same pointer: a non-zero value claims that
    // number, and 0 asks for one from the dynamic range.
    EXPECT_EQ(BspLocalNode::allocatePortNumber(n, &p), 0);
    p = 5;
    EXPECT_EQ(BspLocalNode::allocatePortNumber(n, &p), kBspPortTaken);
    std::vector<int> dynamic;
    for (;;) {
        uint8_t q = 0;
        const int32_t rc = BspLocalNode::allocatePortNumber(n, &q);
        if (rc < 0) {
            EXPECT_EQ(rc, kBspExhausted);
            break;
        }
        dynamic.push_back(q);
    }
    // The range 128 to 239 holds 240 - 128 = 112 numbers.
    ASSERT_EQ(dynamic.size(), 112u);
    EXPECT_EQ(dynamic.front(), 128);
    EXPECT_EQ(dynamic.back(), 239);
    // Numbers outside 128-239 are still free to claim by number.
    for (uint8_t q : {uint8_t(1), uint8_t(127), uint8_t(240), uint8_t(255)}) {
        uint8_t want = q;
        EXPECT_EQ(BspLocalNode::allocatePortNumber(n, &want), 0) << int(q);
    }
    // With the dynamic range used up, 200 is the only number that a request for 0 can get.
    BspLocalNode::freePortNumber(n, 200);
    uint8_t again = 0;
    EXPECT_EQ(BspLocalNode::allocatePortNumber(n, &again), 0);
    EXPECT_EQ(again, 200);
}

TEST(BspLocalNode, BindUnbindAndRemote) {
    Core core;
    BspConnection* a = BspConnection::create(&core.rt);
    BspConnection* b = BspConnection::create(&core.rt);
    ASSERT_TRUE(a && b);
    EXPECT_EQ(BspLocalNode::bindPort(a, 0x0005), 0);
    EXPECT_EQ(a->localAddress, 0x1005);
    EXPECT_EQ(BspLocalNode::bindPort(b, 0x0005), kBspPortTaken);
    // Port 0 takes the first dynamic number, 128 or 0x80, which gives the address 0x1000 + 0x80.
    EXPECT_EQ(BspLocalNode::bindPort(b, 0), 0);
    EXPECT_EQ(b->localAddress, 0x1080);
    // Binding again lets go of the old number first.
    EXPECT_EQ(BspLocalNode::bindPort(a, 0x0006), 0);
    EXPECT_EQ(BspLocalNode::bindPort(b, 0x0005), 0);
    // An address without a route is refused. 0x1005 now belongs to b on this same node, so the way
    // out is the local node's own link. Setting 0 clears the remote.
    EXPECT_EQ(BspLocalNode::setRemote(a, 0x0BED), kBspNoRoute);
    EXPECT_EQ(BspLocalNode::setRemote(a, 0x1005), 0);
    EXPECT_EQ(a->outgoing.load(), &core.rt.node.link);
    EXPECT_EQ(BspLocalNode::setRemote(a, 0), 0);
    EXPECT_EQ(a->outgoing.load(), nullptr);
    BspConnection::destroy(a);
    BspConnection::destroy(b);
    uint8_t p = 6;
    EXPECT_EQ(BspLocalNode::allocatePortNumber(&core.rt.node, &p), 0);  // freed by destroy
}

TEST(BspRouter, DispatchRoutesAndRewritesTheRouteWord) {
    Core core;
    // 256 is below the 1024 that packet() puts in the route word, so the lowering becomes visible.
    CaptureLink unit(256);
    ASSERT_EQ(BspRouteTable::addRoute(&core.rt.table, 0x0300, &unit.link), 0);
    CaptureLink source;
    // This link is never added as a route, so its owner, the table, is set by hand.
    source.link.owner = &core.rt.table;

    // Three packets: type 2 to the unit, type 1 to nowhere, type 1 to the unit.
    std::vector<uint8_t> buf;
    // The records are 24, 16 and 20 bytes long; the 9-byte body of the last is padded to 12.
    for (auto p : {packet(2, 0x1080, 0x03ED, 12 + 4), packet(1, 0x1080, 0x0BED, 8), packet(1, 0x1081, 0x03EF, 9)}) {
        buf.insert(buf.end(), p.begin(), p.end());
    }
    BspReceivedBuffer rb;
    rb.data = buf.data();
    rb.length = uint32_t(buf.size());
    BspRouteTable::submitReceived(&source.link, &rb);
    core.drain();

    ASSERT_EQ(unit.packets.size(), 2u);
    const auto& open = unit.packets[0];
    EXPECT_EQ(open.size(), 24u);
    EXPECT_EQ(open[8], 1);     // one hop
    EXPECT_EQ(open[9], 0);     // cleared
    EXPECT_EQ(bspLoad16(&open[10]), 256);  // lowered to the unit link's size
    // 8 + 9 = 17, so the padding is not passed on. The packet before it had no route, yet this one
    // was still delivered and the buffer was released once, with 0.
    EXPECT_EQ(unit.packets[1].size(), 17u);
    EXPECT_EQ(source.releases, std::vector<int32_t>{0});
    EXPECT_EQ(core.rt.pool.inUse, 0u);

    // Nowhere to go: -34, and the descriptor is back in the pool at once.
    BspReceivedBuffer lone;
    lone.owner = &source.link;
    // This one reference stands for the caller, so a failed dispatch must leave the count at
    // exactly 1.
    lone.refs = 1;
    auto lost = packet(1, 0x1080, 0x0BED, 8);
    EXPECT_EQ(BspRouteTable::dispatchPacket(&core.rt.table, &lone, lost.data(), 16), kBspNoTarget);
    // 0x10AA does lead to the local node, but no endpoint is bound to port 0xAA, so the result is
    // the same as with no route.
    auto unbound = packet(1, 0x03ED, 0x10AA, 8);
    EXPECT_EQ(BspRouteTable::dispatchPacket(&core.rt.table, &lone, unbound.data(), 16), kBspNoTarget);
    EXPECT_EQ(core.rt.pool.inUse, 0u);
    EXPECT_EQ(lone.refs.load(), 1);

    // An empty buffer and one of another kind are refused with -3.
    BspReceivedBuffer empty;
    BspRouteTable::submitReceived(&source.link, &empty);
    BspReceivedBuffer odd;
    // Data and length are good here, so only the kind can cause the refusal.
    odd.kind = 7;
    odd.data = buf.data();
    odd.length = uint32_t(buf.size());
    BspRouteTable::submitReceived(&source.link, &odd);
    core.drain();
    EXPECT_EQ(source.releases, (std::vector<int32_t>{0, kBspEmptyBuffer, kBspEmptyBuffer}));

    // A refusing link returns the descriptor at once.
    unit.result = -9103;
    BspReceivedBuffer again;
    again.data = buf.data();
    again.length = uint32_t(buf.size());
    BspRouteTable::submitReceived(&source.link, &again);
    core.drain();
    EXPECT_EQ(core.rt.pool.inUse, 0u);
    EXPECT_EQ(source.releases.size(), 4u);
}

TEST(BspDescriptorPool, GrowsInBlocksOfSixtyFour) {
    Core core;
    EXPECT_EQ(core.rt.pool.blockCount, 1u);
    std::vector<BspPacketDescriptor*> taken;
    // The 65th take finds the first block of 64 used up and adds a second one.
    for (int i = 0; i < 65; ++i) {
        taken.push_back(BspHost::DescriptorPool::take(&core.rt.pool));
        ASSERT_NE(taken.back(), nullptr);
    }
    EXPECT_EQ(core.rt.pool.blockCount, 2u);
    EXPECT_EQ(core.rt.pool.highWater, 65u);
    for (auto* d : taken) {
        BspHost::DescriptorPool::give(&core.rt.pool, d);
    }
    EXPECT_EQ(core.rt.pool.inUse, 0u);
    EXPECT_EQ(core.rt.pool.blockCount, 2u);  // never shrinks
}

TEST(BspScheduler, ItemsRunOnceAndInOrder) {
    Core core;
    // Static so that the captureless callback can reach it, and cleared because it outlives a
    // single run of the test.
    static std::vector<int> ran;
    ran.clear();
    BspWorkItem items[3];
    for (int i = 0; i < 3; ++i) {
        items[i].scheduler = &core.rt.scheduler;
        // The context carries the index itself, not an address, so it must not be dereferenced.
        items[i].context = reinterpret_cast<void*>(intptr_t(i));
        items[i].callback = [](BspWorkItem* it) { ran.push_back(int(reinterpret_cast<intptr_t>(it->context))); };
    }
    EXPECT_EQ(BspScheduler::schedule(&items[2]), 0);
    EXPECT_EQ(BspScheduler::schedule(&items[0]), 0);
    EXPECT_EQ(BspScheduler::schedule(&items[2]), 0);  // already queued
    BspWorkItem orphan;
    EXPECT_EQ(BspScheduler::schedule(&orphan), kBspNoScheduler);
    core.drain();
    EXPECT_EQ(ran, (std::vector<int>{2, 0}));
    // Cancelled before the drain, item 1 does not run and the list keeps its two entries.
    BspScheduler::schedule(&items[1]);
    BspScheduler::cancel(&items[1]);
    core.drain();
    EXPECT_EQ(ran.size(), 2u);
}

TEST(BspTimerList, PeriodicTimerAfterAJump) {
    Core core;
    static std::vector<uint64_t> fired;
    fired.clear();
    BspTimerList list;
    BspTimer t;
    ASSERT_EQ(BspTimer::init(&t, &list, [](BspTimer* x) { fired.push_back(x->list->now); }, nullptr), 0);
    EXPECT_EQ(t.flags, 0x1u);
    BspTimer::start(&t, 10);
    EXPECT_EQ(t.due, 10u);
    // The jump passes 10, 20 and 30 but fires once, at 35. The next due time counts from that run:
    // 35 + 10 = 45.
    BspTimerList::advance(&list, 35);
    EXPECT_EQ(fired, std::vector<uint64_t>{35});
    EXPECT_EQ(t.due, 45u);  // missed periods are not caught up
    BspTimerList::advance(&list, 9);
    EXPECT_EQ(fired.size(), 1u);
    BspTimerList::advance(&list, 1);
    EXPECT_EQ(fired, (std::vector<uint64_t>{35, 45}));
    // After either disarm or stop the timer no longer fires; stop also leaves the bit 0x1 that
    // init set cleared.
    BspTimer::disarm(&t);
    BspTimerList::advance(&list, 100);
    EXPECT_EQ(fired.size(), 2u);
    BspTimer::start(&t, 5);
    BspTimer::stop(&t);
    BspTimerList::advance(&list, 100);
    EXPECT_EQ(fired.size(), 2u);
    EXPECT_EQ(t.flags & 0x3u, 0u);  // neither enabled nor armed
}

TEST(BspTimerList, MultimediaTickDropsFractions) {
    struct Case {
        // Times are in nanoseconds. The result is whole milliseconds, and last moves to now even
        // when the result is 0.
        uint64_t last, now;
        uint32_t elapsed;
    } cases[] = {
        {1'000'000'000, 1'000'600'000, 0},  // 0.6 ms: nothing, and the fraction is gone
        {1'000'600'000, 1'001'600'000, 1},  // 1 ms after that tick
        {2'000'000'000, 2'035'900'000, 35}, // a 35.9 ms gap counts 35
        {3'000'000'000, 3'000'000'000, 0},
    };
    for (const auto& c : cases) {
        uint64_t last = c.last;
        EXPECT_EQ(BspHost::tickElapsedMs(&last, c.now), c.elapsed) << c.now;
        EXPECT_EQ(last, c.now);
    }
    // Two 0.6 ms ticks in a row never add up to a millisecond.
    uint64_t last = 5'000'000'000;
    // This call moves last forward, so the next one again sees only 0.6 ms. Measured from the
    // first time the gap would be 1.2 ms and count as 1.
    EXPECT_EQ(BspHost::tickElapsedMs(&last, 5'000'600'000), 0u);
    EXPECT_EQ(BspHost::tickElapsedMs(&last, 5'001'200'000), 0u);
}

// Posts made under PostsAfter reach the waiter only when the scope ends;
// past the semaphores it keeps, a post goes at once.
TEST(BspHostSync, PostsUnderPostsAfterArriveWhenItEnds) {
    BspHostSync::Semaphore one;
    {
        // Holds back posts made on this thread until the inner braces close. wait(0) only polls,
        // so it shows that nothing has arrived yet, and afterwards that both posts were kept
        // rather than merged into one.
        BspHostSync::PostsAfter later;
        one.post();
        one.post();
        EXPECT_FALSE(one.wait(0));
    }
    EXPECT_TRUE(one.wait(0));
    EXPECT_TRUE(one.wait(0));
    EXPECT_FALSE(one.wait(0));

    BspHostSync::Semaphore many[5];
    {
        BspHostSync::PostsAfter later;
        for (auto& s : many) {
            s.post();
        }
        // The scope keeps four posts, so the fifth went straight through. It is used up here,
        // which is why the loop below stops at 4.
        EXPECT_FALSE(many[0].wait(0));
        EXPECT_TRUE(many[4].wait(0));
    }
    for (int i = 0; i < 4; ++i) {
        EXPECT_TRUE(many[i].wait(0)) << i;
    }
    one.post();  // no scope left on this thread
    EXPECT_TRUE(one.wait(0));
}

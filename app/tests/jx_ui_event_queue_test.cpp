/*
 * Checks that the event queue keeps order, loses nothing and stores its own copies, on one thread
 * and with several threads posting. Events carry a code and a value that the tests use as sequence
 * marks, so a lost, repeated or reordered event shows up as a wrong number when taken. The tests
 * also cover the unique push, which looks for a matching event still waiting before it adds one.
 */
#include "app/JxUIEvent.h"

#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <thread>
#include <vector>

namespace {

JxUIEvent makeEvent(int32_t code, int32_t value) {
    JxUIEvent e;
    e.code = code;
    e.value = JxVariant(value);
    return e;
}

// Past the ring's 4095 events, later ones wait behind it: nothing is
// refused, the order holds across the wrap and the spill.
TEST(UIEventQueueTest, AFullRingKeepsLaterEventsInOrder) {
    JxUIEventQueue queue;
    // Ten events more than this put the last ten in the spill, so both stores are in use from here
    // on.
    constexpr int32_t kRing = JxUIEventQueue::kCapacity - 1;
    for (int32_t i = 0; i < kRing + 10; ++i) ASSERT_TRUE(queue.push(makeEvent(i, i)));
    EXPECT_EQ(queue.count(), kRing + 10);
    JxUIEvent out;
    for (int32_t i = 0; i < 100; ++i) {
        ASSERT_TRUE(queue.take(out));
        EXPECT_EQ(out.code, i);
    }
    // The takes made room in the ring while older events may still wait in the spill. These new
    // ones must come out after them, whatever room there is.
    for (int32_t i = 0; i < 100; ++i) ASSERT_TRUE(queue.push(makeEvent(5000 + i, 0)));
    // The spill is found by a unique push as the ring is.
    EXPECT_TRUE(queue.pushUnique(makeEvent(5099, 7), nullptr, true));
    // The match on code 5099 was overwritten, not added: 4105 events, less 100 taken, plus 100
    // pushed, is 4105 again.
    EXPECT_EQ(queue.count(), kRing + 10);
    for (int32_t i = 100; i < kRing + 10; ++i) {
        ASSERT_TRUE(queue.take(out));
        ASSERT_EQ(out.code, i);
    }
    for (int32_t i = 0; i < 100; ++i) {
        ASSERT_TRUE(queue.take(out));
        EXPECT_EQ(out.code, 5000 + i);
    }
    // The last event was pushed with value 0, so the 7 shows that the unique push reached it.
    EXPECT_EQ(out.value.toInt32(), 7);
    EXPECT_FALSE(queue.take(out));
    EXPECT_EQ(queue.count(), 0);
    for (int32_t i = 0; i < kRing + 5; ++i) ASSERT_TRUE(queue.push(makeEvent(i, i)));
    // Five events lie past the ring here, so clear() has to empty the spill as well.
    queue.clear();
    EXPECT_EQ(queue.count(), 0);
    EXPECT_FALSE(queue.take(out));
}

TEST(UIEventQueueTest, ValuesAreDeepCopies) {
    JxUIEventQueue queue;
    JxUIEvent e;
    e.code = 1;
    // A dictionary, because a shallow copy would share its entries and let the later "after" show
    // through in the queued event.
    e.value.makeDictionary();
    e.value["k"] = JxVariant("before");
    ASSERT_TRUE(queue.push(e));
    e.value["k"] = JxVariant("after");
    JxUIEvent out;
    ASSERT_TRUE(queue.take(out));
    EXPECT_EQ(*out.value["k"].asString(), "before");
}

TEST(UIEventQueueTest, PushUniqueReplacesOrKeepsTheFirstMatch) {
    JxUIEventQueue queue;
    ASSERT_TRUE(queue.push(makeEvent(1, 10)));
    ASSERT_TRUE(queue.push(makeEvent(2, 20)));
    EXPECT_TRUE(queue.pushUnique(makeEvent(2, 21), nullptr, false));   // kept as it was
    EXPECT_TRUE(queue.pushUnique(makeEvent(1, 11), nullptr, true));    // overwritten
    EXPECT_TRUE(queue.pushUnique(makeEvent(3, 30), nullptr, true));    // no match: added
    auto byValue = [](const JxUIEvent& a, const JxUIEvent& b) { return a.value.toInt32() == b.value.toInt32(); };
    // Codes differ (7 against 2) but both values are 20, so the event with code 2 is replaced
    // where it stands and comes out second.
    EXPECT_TRUE(queue.pushUnique(makeEvent(7, 20), byValue, true));    // the match function decides
    EXPECT_EQ(queue.count(), 3);
    JxUIEvent out;
    ASSERT_TRUE(queue.take(out));
    EXPECT_EQ(out.value.toInt32(), 11);
    ASSERT_TRUE(queue.take(out));
    EXPECT_EQ(out.code, 7);
    ASSERT_TRUE(queue.take(out));
    EXPECT_EQ(out.code, 3);
}

TEST(UIEventQueueTest, EightPostingThreadsLoseNothingAndKeepEachThreadsOrder) {
    JxUIEventQueue queue;
    constexpr int kThreads = 8;
    constexpr int kPerThread = 2000;
    std::atomic<bool> done{false};
    // Starting at -1 lets sequence number 0 pass the strictly-greater check. Only the reader
    // touches this and taken until it is joined, so neither needs a lock.
    std::vector<int> lastSeen(kThreads, -1);
    int taken = 0;
    std::thread reader([&] {
        JxUIEvent out;
        // done is read before the count: once it is true the writers have finished, so a count of
        // 0 then means that nothing more can arrive.
        while (!done.load() || queue.count() > 0) {
            if (!queue.take(out)) {
                std::this_thread::yield();
                continue;
            }
            const int thread = out.code;
            const int seq = out.value.toInt32();
            EXPECT_GT(seq, lastSeen[thread]);
            lastSeen[thread] = seq;
            ++taken;
        }
    });
    std::vector<std::thread> writers;
    for (int t = 0; t < kThreads; ++t) {
        writers.emplace_back([&, t] {
            for (int i = 0; i < kPerThread; ++i)
                EXPECT_TRUE(queue.push(makeEvent(t, i)));
        });
    }
    for (auto& w : writers) w.join();
    done = true;
    reader.join();
    // The total of 16000 with strictly rising numbers per thread rules out both losses and
    // repeats.
    EXPECT_EQ(taken, kThreads * kPerThread);
    for (int t = 0; t < kThreads; ++t) EXPECT_EQ(lastSeen[t], kPerThread - 1);
}

}  // namespace

/*
 * Exercises a thread pool through its public calls: starting, joining, cancelling, raising and
 * destroying. Many tests run the body of Gate, whose two events tell the test that the thread is
 * running and let the test decide when it ends, so the order of steps rests on events and not on
 * sleeps. A body receives a bare pointer to an object in the test, and its return value comes back
 * through the join. Ids come from a counter that outlives a single pool, so tests compare ids with
 * each other, except the one that runs in its own process.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <thread>

#include <unistd.h>

#include "corelib/threads/JxEvent.h"
#include "corelib/threads/JxThreadPool.h"
#include "platform/threads/Thread.h"

namespace {

// A thread body that waits for its release and returns a chosen value.
struct Gate {
    JxEvent started;
    // Events stay set once set, so one call lets any number of threads through, and a release
    // before the start means the body never blocks.
    JxEvent release;
    // A plain field that the body reads after its release, so tests write it before they start the
    // thread.
    int32_t result = 0;

    static int32_t body(void* raw) {
        Gate* g = static_cast<Gate*>(raw);
        g->started.set();
        g->release.wait(-1);
        return g->result;
    }
};

}  // namespace

TEST(ThreadsPool, IdsAreConsecutiveAndNeverReused) {
    JxThreadPool pool;
    Gate g;
    g.release.set();
    uint32_t a = 0, b = 0, c = 0;
    ASSERT_TRUE(pool.startThread(Gate::body, &g, &a));
    ASSERT_TRUE(pool.startThread(Gate::body, &g, &b));
    EXPECT_NE(a, 0u);
    EXPECT_EQ(b, a + 1);
    EXPECT_EQ(pool.joinThread(a, -1), 0);
    EXPECT_EQ(pool.joinThread(b, -1), 0);
    // Both earlier threads are already joined here, so a pool that recycled ids would hand out a
    // or b again. With a = 1 and b = 2, c must be 3.
    ASSERT_TRUE(pool.startThread(Gate::body, &g, &c));
    EXPECT_EQ(c, b + 1);
    EXPECT_EQ(pool.joinThread(c, -1), 0);
}

TEST(ThreadsPool, FirstThreadOfTheProcessIsOne) {
    // This style runs the test program anew for the child instead of continuing from a fork, which
    // would inherit the counter as earlier tests left it.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // A fresh process, so no other test has used the counter.
    EXPECT_EXIT(
        {
            JxThreadPool pool;
            Gate g;
            g.release.set();
            uint32_t id = 0;
            bool ok = pool.startThread(Gate::body, &g, &id);
            pool.joinThread(id, -1);
            std::exit(ok && id == 1 ? 0 : 1);
        },
        testing::ExitedWithCode(0), "");
}

TEST(ThreadsPool, JoinReturnsTheResultOnceThenForgetsTheId) {
    JxThreadPool pool;
    Gate g;
    g.result = 7;
    uint32_t id = 0;
    ASSERT_TRUE(pool.startThread(Gate::body, &g, &id));
    g.started.wait(-1);
    // A zero timeout only polls. Timing out keeps the record, so the same id can be joined again
    // below and still yields 7.
    EXPECT_EQ(pool.joinThread(id, 0), JxThreadPool::kJoinTimedOut);  // still running
    g.release.set();
    EXPECT_EQ(pool.joinThread(id, -1), 7);
    EXPECT_EQ(pool.joinThread(id, -1), JxThreadPool::kNoSuchThread);
    EXPECT_EQ(pool.joinThread(0, 0), JxThreadPool::kNoSuchThread);
    EXPECT_EQ(pool.joinThread(id + 1000, 0), JxThreadPool::kNoSuchThread);
}

TEST(ThreadsPool, SecondJoinWhileOneWaitsIsRefused) {
    JxThreadPool pool;
    Gate g;
    g.result = 3;
    uint32_t id = 0;
    ASSERT_TRUE(pool.startThread(Gate::body, &g, &id));
    std::atomic<int32_t> firstResult{0};
    std::thread joiner([&] {
        int32_t r;
        // A probe from the main thread may hold the join for a moment.
        while ((r = pool.joinThread(id, -1)) == JxThreadPool::kJoinInProgress) {
            std::this_thread::yield();
        }
        firstResult = r;
    });
    // Once a probe sees the join in progress, the joiner is waiting.
    int32_t probe;
    // The gate is still closed, so a probe cannot take the result. It either gets in before the
    // joiner and times out, or finds the joiner waiting and is refused.
    while ((probe = pool.joinThread(id, 0)) != JxThreadPool::kJoinInProgress) {
        ASSERT_EQ(probe, JxThreadPool::kJoinTimedOut);
        std::this_thread::yield();
    }
    // Opened only after a refusal was seen. Any earlier, a probe could collect the 3 and leave the
    // joiner with an unknown id.
    g.release.set();
    joiner.join();
    EXPECT_EQ(firstResult.load(), 3);
}

TEST(ThreadsPool, CancelFlagIsPerThreadAndSeenByTheBody) {
    JxThreadPool pool;
    struct Body {
        JxThreadPool* pool = nullptr;
        JxEvent idKnown;
        uint32_t id = 0;
        static int32_t run(void* raw) {
            Body* b = static_cast<Body*>(raw);
            // The id is written through a pointer by the starting thread, so the body may read it
            // only after this event.
            b->idKnown.wait(-1);
            while (!b->pool->isCancelRequested(b->id)) {
                std::this_thread::yield();
            }
            return 42;
        }
    } body;
    body.pool = &pool;
    Gate other;
    other.release.set();
    uint32_t otherId = 0;
    ASSERT_TRUE(pool.startThread(Body::run, &body, &body.id));
    ASSERT_TRUE(pool.startThread(Gate::body, &other, &otherId));
    body.idKnown.set();
    EXPECT_FALSE(pool.isCancelRequested(body.id));
    // Cancelling the other thread first shows that the flag is not shared. If it were, the loop in
    // Body would end here.
    pool.requestCancel(otherId);
    EXPECT_FALSE(pool.isCancelRequested(body.id));
    // The other thread may have returned already, but its record, and so its flag, lasts until the
    // join.
    EXPECT_TRUE(pool.isCancelRequested(otherId));
    pool.requestCancel(body.id);
    EXPECT_TRUE(pool.isCancelRequested(body.id));
    EXPECT_EQ(pool.joinThread(body.id, -1), 42);
    EXPECT_EQ(pool.joinThread(otherId, -1), 0);
    EXPECT_FALSE(pool.isCancelRequested(body.id));  // forgotten after the join
    pool.requestCancel(999999);                       // unknown: ignored
    EXPECT_FALSE(pool.isCancelRequested(999999));
}

TEST(ThreadsPool, EntryRunsWithNullUserData) {
    struct Entry : JxThreadPool::IThreadEntry {
        // Starts non-null, so that finding null later proves that run stored its argument.
        void* seen = reinterpret_cast<void*>(1);
        int32_t run(void* userData) override {
            seen = userData;
            return 5;
        }
    } entry;
    JxThreadPool pool;
    uint32_t id = 0;
    int marker = 0;
    // The marker is given as the second argument, yet run is expected to see null: this pointer is
    // not passed on as user data.
    ASSERT_TRUE(pool.startThreadEntry(&entry, &marker, &id));
    EXPECT_EQ(pool.joinThread(id, -1), 5);
    EXPECT_EQ(entry.seen, nullptr);
    EXPECT_FALSE(pool.startThreadEntry(nullptr, nullptr, &id));
}

TEST(ThreadsPool, StartFailureLeavesNoRecordAndNoId) {
    JxThreadPool pool;
    Gate g;
    g.release.set();
    uint32_t before = 0, id = 12345, after = 0;
    ASSERT_TRUE(pool.startThread(Gate::body, &g, &before));
    // Set after the first start, so that exactly the next one fails.
    platform::failNextThreadStartsForTesting(1);
    EXPECT_FALSE(pool.startThread(Gate::body, &g, &id));
    EXPECT_EQ(id, 12345u);
    ASSERT_TRUE(pool.startThread(Gate::body, &g, &after));
    EXPECT_EQ(after, before + 1);  // the failed start used no id
    EXPECT_EQ(pool.joinThread(before, -1), 0);
    EXPECT_EQ(pool.joinThread(after, -1), 0);
}

// Destroying the pool must not free a record that its thread still uses,
// whether the thread is still blocked or just finishing.
TEST(ThreadsPool, DestroyedPoolLeavesRecordsToTheirThreads) {
    Gate blocked;
    JxEvent finished;
    struct Tail {
        Gate* gate;
        JxEvent* finished;
        static int32_t run(void* raw) {
            Tail* t = static_cast<Tail*>(raw);
            // Returning from here and setting the event takes place after the pool is gone.
            Gate::body(t->gate);
            t->finished->set();
            return 0;
        }
    } tail{&blocked, &finished};
    Gate quick;
    quick.release.set();
    auto* pool = new JxThreadPool();
    uint32_t id = 0;
    ASSERT_TRUE(pool->startThread(Tail::run, &tail, &id));
    // With 32 threads that end at once, some are likely to be finishing just as the pool is
    // deleted.
    for (int i = 0; i < 32; ++i) {
        ASSERT_TRUE(pool->startThread(Gate::body, &quick, &id));
    }
    // Makes sure that one thread is inside its body, with the gate closed, when the pool goes.
    blocked.started.wait(-1);
    delete pool;
    blocked.release.set();
    EXPECT_TRUE(finished.wait(-1));
}

TEST(ThreadsPool, InstanceIsOneObject) {
    JxThreadPool* first = JxThreadPool::instance();
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(JxThreadPool::instance(), first);
}

// A raise is reported as the system answers it, and the raised (or refused)
// thread runs on to its own result; ids the pool no longer holds take none.
TEST(ThreadsPool, RaiseTimeCriticalIsReportedAndTheThreadRunsOn) {
    JxThreadPool pool;
    for (bool refused : {true, false}) {
        SCOPED_TRACE(refused ? "real time refused" : "real time asked");
        platform::refuseRealTimeForTesting(refused);
        Gate g;
        g.result = 17;
        uint32_t id = 0;
        ASSERT_TRUE(pool.startThread(Gate::body, &g, &id));
        ASSERT_TRUE(g.started.wait(-1));
        int nice = 99;
        const bool realTime = pool.raiseTimeCritical(id, &nice);
        // Without root, the answer depends on the limits of the system, so the result is then left
        // unchecked.
        if (refused) {
            EXPECT_FALSE(realTime);
        } else if (geteuid() == 0) {
            EXPECT_TRUE(realTime);
        }
        if (realTime) {
            EXPECT_EQ(nice, 0);
        }
        g.release.set();
        EXPECT_EQ(pool.joinThread(id, -1), 17);
        int after = 99;
        EXPECT_FALSE(pool.raiseTimeCritical(id, &after));
        // A failed lookup still writes the output, replacing 99 with 0.
        EXPECT_EQ(after, 0);
    }
    platform::refuseRealTimeForTesting(false);
    EXPECT_FALSE(pool.raiseTimeCritical(0));
}

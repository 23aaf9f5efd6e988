/*
 * Checks the event, semaphore, mutex and lock, first for their state rules on one thread and then
 * for waking, counting and exclusion across threads. A wait takes a timeout, where 0 polls and -1
 * has no limit, and returns whether it was satisfied.
 */
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "corelib/threads/JxEvent.h"
#include "corelib/threads/JxLock.h"
#include "corelib/threads/JxMutex.h"
#include "corelib/threads/JxSemaphore.h"

TEST(ThreadsEvent, ManualResetStartsClearAndStaysSetUntilReset) {
    JxEvent e;
    EXPECT_FALSE(e.wait(0));
    e.set();
    EXPECT_TRUE(e.wait(0));
    EXPECT_TRUE(e.wait(0));  // manual reset: not consumed
    e.reset();
    EXPECT_FALSE(e.wait(1));
}

TEST(ThreadsEvent, UnlimitedWaitReturnsWhenAnotherThreadSets) {
    JxEvent go, back;
    std::thread t([&] {
        go.wait(-1);
        back.set();
    });
    // May run before the thread reaches its wait. The event stays set, so the wake-up is not lost.
    go.set();
    EXPECT_TRUE(back.wait(-1));
    t.join();
}

TEST(ThreadsSemaphore, EmptyUntilCreatedAndCreatedOnce) {
    JxSemaphore s;
    EXPECT_FALSE(s.signal());
    EXPECT_FALSE(s.wait(0));
    EXPECT_FALSE(s.wait(-1));  // no semaphore: not waited on
    ASSERT_TRUE(s.create(1));
    EXPECT_FALSE(s.create(5));  // the first one, with its count of 1, stays
    EXPECT_TRUE(s.wait(0));
    EXPECT_FALSE(s.wait(0));
    // Signals add up with nobody waiting: the count goes from 0 to 2, two polls succeed and the
    // third fails.
    EXPECT_TRUE(s.signal());
    EXPECT_TRUE(s.signal());
    EXPECT_TRUE(s.wait(0));
    EXPECT_TRUE(s.wait(0));
    EXPECT_FALSE(s.wait(0));
}

TEST(ThreadsSemaphore, SignalsFromAnotherThreadAreAllCounted) {
    JxSemaphore s;
    ASSERT_TRUE(s.create(0));
    std::thread t([&] {
        for (int i = 0; i < 100; ++i) {
            s.signal();
        }
    });
    for (int i = 0; i < 100; ++i) {
        EXPECT_TRUE(s.wait(-1));
    }
    t.join();
    // Each wait took one of the 100 signals, so a surplus would show here.
    EXPECT_FALSE(s.wait(0));
}

namespace {

// Four threads bump a plain counter under the lock, each entering twice
// to show re-entry; any lost update shows a lock that does not exclude.
template <class Lock, class Enter, class Leave>
void expectExclusiveAndReentrant(Lock& lock, Enter enter, Leave leave) {
    long counter = 0;
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < 5000; ++i) {
                enter(lock);
                enter(lock);
                counter = counter + 1;
                // Undoes only the inner entry. The lock opens to other threads at the second
                // leave.
                leave(lock);
                leave(lock);
            }
        });
    }
    for (auto& t : threads) {
        t.join();
    }
    // 4 threads times 5000 rounds, read after the joins and so without the lock.
    EXPECT_EQ(counter, 20000);
}

}  // namespace

TEST(ThreadsMutexAndLock, ExcludeOtherThreadsAndLetTheOwnerReenter) {
    JxMutex mutex;
    // The two types name their calls differently, so small adapters let one check serve both.
    expectExclusiveAndReentrant(mutex, [](JxMutex& m) { m.lock(); }, [](JxMutex& m) { m.unlock(); });
    JxLock lock;
    expectExclusiveAndReentrant(lock, [](JxLock& l) { l.enter(); }, [](JxLock& l) { l.leave(); });
}

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "corelib/threads/JxEvent.h"
#include "corelib/threads/JxThreadPool.h"
#include "edlib/notifications/JxEdLibThreadEventQueue.h"
#include "platform/clock/Clock.h"

using Event = JxEdLibThreadEventQueue::Event;

// Found by argument lookup for the vector comparisons below.
inline bool operator==(const Event& x, const Event& y) {
    return x.id == y.id && x.a == y.a && x.b == y.b && x.c == y.c;
}

namespace {

// Records what the worker hands over. The handler of blockId signals
// `entered` and waits for `release`; `onEvent` runs inside the handler.
class Recorder : public IJxEdLibThreadEventQueueDelegate {
public:
    void handleThreadEvent(int32_t id, int32_t a, int32_t b, int32_t c) override {
        {
            std::lock_guard<std::mutex> hold(mutex_);
            seen_.push_back(Event{id, a, b, c});
        }
        if (onEvent) {
            onEvent(id);
        }
        if (id == blockId) {
            entered.set();
            release.wait(-1);
        }
    }
    std::vector<Event> seen() {
        std::lock_guard<std::mutex> hold(mutex_);
        return seen_;
    }
    std::vector<int32_t> ids() {
        std::vector<int32_t> out;
        for (const Event& e : seen()) {
            out.push_back(e.id);
        }
        return out;
    }

    int32_t blockId = -100;
    JxEvent entered;
    JxEvent release;
    std::function<void(int32_t)> onEvent;

private:
    std::mutex mutex_;
    std::vector<Event> seen_;
};

class ThreadEventQueue : public testing::Test {
protected:
    void SetUp() override { queue.setDelegate(&recorder); }
    Recorder recorder;
    JxEdLibThreadEventQueue queue;
};

}  // namespace

TEST_F(ThreadEventQueue, EventsPostedBeforeTheWorkerRunsAreCoalescedAndDelivered) {
    EXPECT_TRUE(queue.postEvent(3, 10, 11, 99, false));
    EXPECT_FALSE(queue.postEvent(3, 20, 21, 0, false));  // already waiting
    EXPECT_FALSE(queue.postEvent(3, 30, 31, 0, true));   // force does not double a waiting one
    EXPECT_TRUE(queue.postEvent(4, 1, 2, 3, false));
    ASSERT_TRUE(queue.start());
    EXPECT_FALSE(queue.start());  // already running
    ASSERT_TRUE(queue.stop(false, -1));
    // c is not carried: the delegate always gets 0.
    EXPECT_EQ(recorder.seen(), (std::vector<Event>{{3, 10, 11, 0}, {4, 1, 2, 0}}));
}

TEST_F(ThreadEventQueue, RunningIdIsDroppedUnlessForcedAndThenQueuedOnce) {
    recorder.blockId = 3;
    std::vector<bool> fromHandler;
    JxEvent sixHandled;
    recorder.onEvent = [&](int32_t id) {
        if (id == 6) {
            sixHandled.set();
        }
        if (id == 5) {
            // The lock is free while the delegate runs: it may post to its own queue.
            fromHandler.push_back(queue.postEvent(5, 0, 0, 0, false));
            fromHandler.push_back(queue.postEvent(6, 0, 0, 0, false));
        }
    };
    ASSERT_TRUE(queue.start());
    ASSERT_TRUE(queue.postEvent(3, 1, 0, 0, true));
    recorder.entered.wait(-1);
    EXPECT_FALSE(queue.postEvent(3, 2, 0, 0, false));
    EXPECT_TRUE(queue.postEvent(3, 3, 0, 0, true));
    EXPECT_FALSE(queue.postEvent(3, 4, 0, 0, true));
    EXPECT_TRUE(queue.postEvent(5, 0, 0, 0, false));
    recorder.blockId = -100;
    recorder.release.set();
    sixHandled.wait(-1);
    ASSERT_TRUE(queue.stop(false, -1));
    EXPECT_EQ(recorder.ids(), (std::vector<int32_t>{3, 3, 5, 6}));
    EXPECT_EQ(recorder.seen()[1].a, 3);
    EXPECT_EQ(fromHandler, (std::vector<bool>{false, true}));
}

TEST_F(ThreadEventQueue, UrgentStopOvertakesWaitingEventsAndLaterPostsAreRefused) {
    recorder.blockId = 1;
    ASSERT_TRUE(queue.start());
    uint32_t worker = queue.workerThreadId();
    ASSERT_TRUE(queue.postEvent(1, 0, 0, 0, false));
    recorder.entered.wait(-1);
    for (int32_t id = 2; id <= 6; ++id) {
        ASSERT_TRUE(queue.postEvent(id, 0, 0, 0, false));
    }
    EXPECT_FALSE(queue.stop(true, 0));  // worker still inside event 1
    EXPECT_FALSE(queue.postEvent(7, 0, 0, 0, false));
    EXPECT_FALSE(queue.postDeferredEvent());
    recorder.release.set();
    EXPECT_TRUE(queue.stop(true, -1));
    EXPECT_EQ(recorder.ids(), (std::vector<int32_t>{1}));
    // The worker's pool record was collected by the stop.
    EXPECT_EQ(JxThreadPool::instance()->joinThread(worker, 0), JxThreadPool::kNoSuchThread);
    EXPECT_EQ(queue.workerThreadId(), 0u);
}

TEST_F(ThreadEventQueue, StopAtTheEndRunsEverythingQueuedBefore) {
    recorder.blockId = 1;
    ASSERT_TRUE(queue.start());
    ASSERT_TRUE(queue.postEvent(1, 0, 0, 0, false));
    recorder.entered.wait(-1);
    ASSERT_TRUE(queue.postEvent(2, 0, 0, 0, false));
    ASSERT_TRUE(queue.postDeferredEvent());
    ASSERT_TRUE(queue.postDeferredEvent());                // no coalescing
    EXPECT_FALSE(queue.postEvent(8, 0, 0, 0, true));       // but an 8 is waiting
    EXPECT_FALSE(queue.stop(false, 0));
    EXPECT_FALSE(queue.postEvent(9, 0, 0, 0, false));      // refused, not lost
    recorder.release.set();
    EXPECT_TRUE(queue.stop(false, -1));
    EXPECT_EQ(recorder.ids(), (std::vector<int32_t>{1, 2, 8, 8}));
}

TEST_F(ThreadEventQueue, RestartAfterStopTakesWorkAgain) {
    ASSERT_TRUE(queue.start());
    ASSERT_TRUE(queue.stop(false, -1));
    EXPECT_TRUE(queue.stop(false, 0));  // nothing running
    EXPECT_FALSE(queue.postEvent(1, 0, 0, 0, false));
    ASSERT_TRUE(queue.start());
    EXPECT_TRUE(queue.postEvent(1, 0, 0, 0, false));
    ASSERT_TRUE(queue.stop(false, -1));
    EXPECT_EQ(recorder.ids(), (std::vector<int32_t>{1}));
}

TEST(ThreadEventQueueLifetime, DestroyingARunningQueueEndsItsWorkerFirst) {
    Recorder recorder;
    recorder.blockId = 1;
    auto* queue = new JxEdLibThreadEventQueue();
    queue->setDelegate(&recorder);
    ASSERT_TRUE(queue->start());
    uint32_t worker = queue->workerThreadId();
    ASSERT_TRUE(queue->postEvent(1, 0, 0, 0, false));
    ASSERT_TRUE(queue->postEvent(2, 0, 0, 0, false));
    recorder.entered.wait(-1);
    std::thread releaser([&] { recorder.release.set(); });
    delete queue;  // must wait for event 1's handler to return
    releaser.join();
    // Event 2 ran only if the release came before the destructor's stop.
    std::vector<int32_t> ids = recorder.ids();
    EXPECT_TRUE(ids == std::vector<int32_t>{1} || ids == (std::vector<int32_t>{1, 2}));
    EXPECT_EQ(JxThreadPool::instance()->joinThread(worker, 0), JxThreadPool::kNoSuchThread);
}

// A queue whose worker never started stops at once, and so does its teardown.
TEST(ThreadEventQueueNeverStarted, StopDoesNotWait) {
    auto queue = std::make_unique<JxEdLibThreadEventQueue>();
    EXPECT_TRUE(queue->postEvent(2, 0, 0, 0, true));
    EXPECT_TRUE(queue->stop(true, -1));
    queue.reset();
    JxEdLibThreadEventQueue untouched;
}

// A worker registered with the manual clock: moving time on returns only once
// the handler woken by it has finished, so a test needs no real-time waits.
TEST(ThreadEventQueueSimulated, AdvanceWaitsForTheWorkersHandler) {
    platform::clock::ScopedManual manual(1000000000ull);
    Recorder recorder;
    std::atomic<int> done{0};
    recorder.onEvent = [&](int32_t) {
        platform::clock::sleepMs(100);
        ++done;
    };
    JxEdLibThreadEventQueue queue;
    queue.setDelegate(&recorder);
    queue.setWorkerIsSimulationThread(true);
    ASSERT_TRUE(queue.start());
    ASSERT_TRUE(queue.postEvent(5, 1, 2, 0, false));
    platform::clock::settle();   // the handler is asleep on the clock
    EXPECT_EQ(0, done.load());
    platform::clock::advanceMs(99);
    EXPECT_EQ(0, done.load());
    platform::clock::advanceMs(1);
    EXPECT_EQ(1, done.load());
    EXPECT_EQ(std::vector<int32_t>{5}, recorder.ids());
    EXPECT_TRUE(queue.stop(false, -1));
}

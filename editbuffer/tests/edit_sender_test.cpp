// The sender on its own: requests in the order queued, each answer handed to
// its done on the sender's thread, and a stop that drops what was not sent.
#include <gtest/gtest.h>

#include <mutex>
#include <thread>
#include <vector>

#include "corelib/threads/JxEvent.h"
#include "editbuffer/KasmoEditSender.h"

namespace {

// What the requests did, in order: +n for request n sent, -n for its done.
class Log {
public:
    void add(int step) {
        std::lock_guard<std::mutex> hold(lock_);
        steps_.push_back(step);
    }
    std::vector<int> steps() {
        std::lock_guard<std::mutex> hold(lock_);
        return steps_;
    }

private:
    std::mutex lock_;
    std::vector<int> steps_;
};

// Request n: logs itself, answers -n * 10 and hands that to a done that
// checks it got its own answer on the sender's thread.
void queueLogged(KasmoEditSender& sender, Log& log, int n) {
    ASSERT_TRUE(sender.queue(
        [&log, &sender, n] {
            EXPECT_TRUE(sender.onSenderThread());
            log.add(n);
            return int32_t(-n * 10);
        },
        [&log, &sender, n](int32_t status) {
            EXPECT_EQ(-n * 10, status);
            EXPECT_TRUE(sender.onSenderThread());
            log.add(-n);
        }));
}

// A request that holds the sender until released.
void queueGate(KasmoEditSender& sender, JxEvent& entered, JxEvent& release, Log& log) {
    ASSERT_TRUE(sender.queue([&] {
        entered.set();
        release.wait(-1);
        log.add(0);
        return 0;
    }));
}

// A running sender held inside its first request until release is set.
class KasmoEditSenderHeld : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(sender.start());
        queueGate(sender, entered, release, log);
        ASSERT_TRUE(entered.wait(-1));
    }
    void TearDown() override { release.set(); }

    Log log;
    JxEvent entered, release;
    KasmoEditSender sender;   // last: it ends before what its requests use
};

TEST_F(KasmoEditSenderHeld, SendsEveryRequestInOrderFromAnyThread) {
    EXPECT_FALSE(sender.start());
    // Queued while the sender is busy: nothing is coalesced or overtaken.
    for (int n = 1; n <= 20; ++n) queueLogged(sender, log, n);
    std::thread other([&] {
        for (int n = 21; n <= 40; ++n) queueLogged(sender, log, n);
    });
    other.join();
    EXPECT_EQ(41u, sender.pendingCount());   // the one being sent counts
    EXPECT_FALSE(sender.onSenderThread());
    release.set();
    sender.waitUntilDrained();

    std::vector<int> expected{0};
    for (int n = 1; n <= 40; ++n) {
        expected.push_back(n);
        expected.push_back(-n);
    }
    EXPECT_EQ(expected, log.steps());
    EXPECT_EQ(0u, sender.pendingCount());
    // A request after the sender went idle is sent as well.
    queueLogged(sender, log, 41);
    sender.waitUntilDrained();
    EXPECT_EQ(41, log.steps().back() * -1);
}

TEST(KasmoEditSender, ARequestThatWaitsOrQueuesOnTheSenderDoesNotWaitForItself) {
    KasmoEditSender sender;
    ASSERT_TRUE(sender.start());
    Log log;
    ASSERT_TRUE(sender.queue([&] {
        sender.waitUntilDrained();   // would never return if it waited for itself
        queueLogged(sender, log, 2);
        log.add(1);
        return 0;
    }));
    sender.waitUntilDrained();
    EXPECT_EQ((std::vector<int>{1, 2, -2}), log.steps());
}

TEST_F(KasmoEditSenderHeld, StopSendsWhatWasQueuedThenRefusesUntilStartedAgain) {
    queueLogged(sender, log, 1);
    queueLogged(sender, log, 2);
    std::thread stopper([&] { sender.stop(-1); });
    release.set();
    stopper.join();

    EXPECT_FALSE(sender.running());
    EXPECT_EQ((std::vector<int>{0, 1, -1, 2, -2}), log.steps());
    EXPECT_EQ(0u, sender.pendingCount());
    // Stopped, it takes nothing: the caller sends itself.
    bool ran = false;
    EXPECT_FALSE(sender.queue([&] {
        ran = true;
        return 0;
    }));
    EXPECT_FALSE(ran);
    EXPECT_EQ(0u, sender.pendingCount());

    // Started again (a unit attached anew) it sends again.
    ASSERT_TRUE(sender.start());
    queueLogged(sender, log, 3);
    sender.waitUntilDrained();
    EXPECT_EQ(-3, log.steps().back());
}

TEST_F(KasmoEditSenderHeld, StopOutOfTimeDropsWhatWasNotSent) {
    queueLogged(sender, log, 1);
    sender.stop(10);   // the gate still holds the sender: out of time
    EXPECT_FALSE(sender.running());
    EXPECT_EQ(1u, sender.pendingCount());   // only the one in flight
    release.set();
    sender.waitUntilDrained();
    EXPECT_EQ(std::vector<int>{0}, log.steps());
    EXPECT_EQ(0u, sender.pendingCount());
}

TEST(KasmoEditSender, NeverStartedItTakesNothing) {
    KasmoEditSender sender;
    EXPECT_FALSE(sender.running());
    EXPECT_FALSE(sender.queue([] { return 0; }, [](int32_t) { ADD_FAILURE() << "done of a refused request"; }));
    EXPECT_EQ(0u, sender.pendingCount());
    sender.waitUntilDrained();
}

TEST(KasmoEditSender, DestroyedRunningItSendsWhatWasQueuedFirst) {
    Log log;
    JxEvent entered, release;
    {
        KasmoEditSender sender;
        ASSERT_TRUE(sender.start());
        queueGate(sender, entered, release, log);
        ASSERT_TRUE(entered.wait(-1));
        queueLogged(sender, log, 1);
        release.set();
    }
    EXPECT_EQ((std::vector<int>{0, 1, -1}), log.steps());
}

}  // namespace

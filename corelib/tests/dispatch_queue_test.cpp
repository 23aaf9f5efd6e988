/*
 * Runs jobs through a dispatch queue that calls member functions of an owner on a worker thread,
 * and checks order, cancellation, restart and destruction. A post starts the worker when there is
 * none; the job then runs on the Owner, and the Log receives its queued, completed or cancelled
 * report. Events hold the worker at known points, so the expected orders do not depend on timing.
 * The tests stop or destroy the queue before reading the final log, since a handler can signal
 * before its completion is reported.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <latch>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "corelib/threads/JxEvent.h"
#include "corelib/threads/JxThreadDispatchQueue.h"
#include "platform/threads/Thread.h"
#include "testsupport/Joined.h"

namespace {

// The queue's owner. Jobs log their argument; job 99 blocks until released.
class Owner {
public:
    int32_t record(const JxVariant& argument, JxVariant& result) {
        int32_t n = argument.toInt32();
        {
            // The lock covers just the bookkeeping. Job 99 blocks after it is released, so other
            // threads can still call ranJobs() meanwhile.
            std::lock_guard<std::mutex> hold(mutex);
            ran.push_back(n);
            threads.insert(std::this_thread::get_id());
        }
        if (n == 99) {
            // Signalled before blocking, so a test that waits on entered knows the worker is
            // occupied and that later posts will have to wait.
            entered.set();
            release.wait(-1);
        }
        if (onRun) {
            onRun(n);
        }
        result = JxVariant(n + 100);
        // Set while the handler is still running. A test that waits on it must still stop the
        // queue before it can rely on the completion being logged.
        ranOne.set();
        return 0;
    }
    // Returns void where record returns a status: post accepts both kinds of handler.
    void keepDictionary(const JxVariant& argument, JxVariant& result) {
        std::lock_guard<std::mutex> hold(mutex);
        seenValue = argument["k"].toInt32();
        seenCount = argument.count();
        kept.set();
    }
    // Returns a copy made under the lock, so the caller can compare it without holding the mutex.
    std::vector<int32_t> ranJobs() {
        std::lock_guard<std::mutex> hold(mutex);
        return ran;
    }

    std::mutex mutex;
    std::vector<int32_t> ran;
    std::set<std::thread::id> threads;
    JxEvent entered, release, kept, ranOne;
    std::function<void(int32_t)> onRun;
    // Neither start value matches what the test expects, so a handler that never ran would be
    // noticed.
    int32_t seenValue = -1;
    uint32_t seenCount = 0;
};

// Logs every delegate call as text, in the order they happen.
class Log : public JxThreadDispatchQueueDelegate {
public:
    void eventQueued(int32_t tag, const JxVariant&) override { add(testsupport::joined({"q", std::to_string(tag)})); }
    void eventCancelled(int32_t tag, const JxVariant&) override { add(testsupport::joined({"x", std::to_string(tag)})); }
    // The entry joins tag and result: tag 4 with argument 4 gives "c4=104", because record adds
    // 100.
    void eventCompleted(int32_t tag, const JxVariant&, JxVariant& result) override {
        add(testsupport::joined({"c", std::to_string(tag), "=", std::to_string(result.toInt32())}));
    }
    std::vector<std::string> entries() {
        std::lock_guard<std::mutex> hold(mutex_);
        return entries_;
    }

private:
    // The lock lets reports arrive from several threads and still be kept whole and in one order.
    void add(std::string s) {
        std::lock_guard<std::mutex> hold(mutex_);
        entries_.push_back(std::move(s));
    }
    std::mutex mutex_;
    std::vector<std::string> entries_;
};

using Queue = JxThreadDispatchQueue<Owner>;
using Strings = std::vector<std::string>;

}  // namespace

TEST(DispatchQueue, JobsRunInOrderEachQueuedBeforeCompleted) {
    Owner owner;
    Log log;
    Queue queue(&owner);
    JxEvent lastDone;
    // Job 1 is held until jobs 2 and 3 have been posted. Job 4, posted from inside job 1, must
    // therefore run after both of them.
    owner.onRun = [&](int32_t n) {
        if (n == 1) {
            // A handler may post to its own queue: the job goes to the end.
            owner.release.wait(-1);
            queue.post(&Owner::record, JxVariant(4), 4, &log);
        }
        if (n == 4) {
            lastDone.set();
        }
    };
    ASSERT_TRUE(queue.post(&Owner::record, JxVariant(1), 1, &log));
    // Read while job 1 keeps the worker alive and saved for the join check at the end, because the
    // queue reports 0 after the stop.
    uint32_t worker = queue.workerThreadId();
    EXPECT_NE(worker, 0u);
    ASSERT_TRUE(queue.post(&Owner::record, JxVariant(2), 2, &log));
    ASSERT_TRUE(queue.post(&Owner::record, JxVariant(3), 3));  // no delegate
    owner.release.set();
    lastDone.wait(-1);
    ASSERT_TRUE(queue.stop(-1));
    EXPECT_EQ(owner.ranJobs(), (std::vector<int32_t>{1, 2, 3, 4}));
    EXPECT_EQ(owner.threads.size(), 1u);
    Strings entries = log.entries();
    // An entry that is not in the log gets the position entries.size(), which is past all real
    // ones.
    auto at = [&](const std::string& s) { return std::find(entries.begin(), entries.end(), s) - entries.begin(); };
    // Jobs 1, 2 and 4 leave two entries each. Job 3 has no delegate and leaves none, though it
    // does run.
    ASSERT_EQ(entries.size(), 6u);
    EXPECT_LT(at("q1"), at("c1=101"));
    EXPECT_LT(at("q2"), at("c2=102"));
    EXPECT_LT(at("c1=101"), at("c2=102"));
    EXPECT_LT(at("q4"), at("c4=104"));
    EXPECT_LT(at("c2=102"), at("c4=104"));
    // The stop collected the worker's pool record.
    EXPECT_EQ(queue.workerThreadId(), 0u);
    EXPECT_EQ(JxThreadPool::instance()->joinThread(worker, 0), JxThreadPool::kNoSuchThread);
}

TEST(DispatchQueue, StopOvertakesWaitingJobsAndEveryAcceptedJobIsReported) {
    Owner owner;
    Log log;
    Queue queue(&owner);
    ASSERT_TRUE(queue.post(&Owner::record, JxVariant(99), 1, &log));
    // Without this wait the stop could overtake job 1 as well, and the expected log would no
    // longer be certain.
    owner.entered.wait(-1);
    ASSERT_TRUE(queue.post(&Owner::record, JxVariant(2), 2, &log));
    ASSERT_TRUE(queue.post(&Owner::record, JxVariant(3), 3, &log));
    EXPECT_FALSE(queue.stop(0));  // queued; the running job holds the worker
    // Accepted while the worker is stopping: reported cancelled, not dropped.
    ASSERT_TRUE(queue.post(&Owner::record, JxVariant(4), 4, &log));
    owner.release.set();
    // The earlier stop request is still in force although its wait ran out. This call waits for
    // the worker to finish it.
    ASSERT_TRUE(queue.stop(-1));
    // The running job finished, so it is completed; the others never ran.
    EXPECT_EQ(owner.ranJobs(), (std::vector<int32_t>{99}));
    // The first job has tag 1 but argument 99, hence 99 + 100 = 199. The cancelled jobs are
    // reported in the order they were posted.
    EXPECT_EQ(log.entries(), (Strings{"q1", "q2", "q3", "q4", "c1=199", "x2", "x3", "x4"}));
}

TEST(DispatchQueue, StopWithoutWorkerAndRestartAfterStop) {
    Owner owner;
    Log log;
    Queue queue(&owner);
    EXPECT_TRUE(queue.stop(0));
    EXPECT_TRUE(queue.stop(-1));
    ASSERT_TRUE(queue.post(&Owner::record, JxVariant(1), 1, &log));
    uint32_t first = queue.workerThreadId();
    owner.ranOne.wait(-1);
    ASSERT_TRUE(queue.stop(-1));
    // Cleared so that the second wait can be satisfied by job 2 alone.
    owner.ranOne.reset();
    ASSERT_TRUE(queue.post(&Owner::record, JxVariant(2), 2, &log));
    EXPECT_NE(queue.workerThreadId(), first);  // a new worker
    owner.ranOne.wait(-1);
    ASSERT_TRUE(queue.stop(-1));
    EXPECT_EQ(owner.ranJobs(), (std::vector<int32_t>{1, 2}));
    EXPECT_EQ(log.entries(), (Strings{"q1", "c1=101", "q2", "c2=102"}));
}

TEST(DispatchQueue, PostWhoseWorkerCannotStartQueuesNothing) {
    Owner owner;
    Log log;
    Queue queue(&owner);
    platform::failNextThreadStartsForTesting(1);
    EXPECT_FALSE(queue.post(&Owner::record, JxVariant(1), 1, &log));
    EXPECT_EQ(queue.workerThreadId(), 0u);
    // A refused post reports neither queued nor cancelled, so the caller has just the return value
    // to go by.
    EXPECT_TRUE(log.entries().empty());
    ASSERT_TRUE(queue.post(&Owner::record, JxVariant(2), 2, &log));
    owner.ranOne.wait(-1);
    ASSERT_TRUE(queue.stop(-1));
    // The refused job must not linger in the queue and run once a worker does start.
    EXPECT_EQ(owner.ranJobs(), (std::vector<int32_t>{2}));
    EXPECT_EQ(log.entries(), (Strings{"q2", "c2=102"}));
}

TEST(DispatchQueue, HandlerGetsACopyOfTheArgument) {
    Owner owner;
    Queue queue(&owner);
    // Keeps the worker busy so that the dictionary job is still waiting when the caller changes
    // its argument below.
    ASSERT_TRUE(queue.post(&Owner::record, JxVariant(99)));
    owner.entered.wait(-1);
    JxVariant argument;
    argument.makeDictionary();
    argument["k"] = JxVariant(1);
    ASSERT_TRUE(queue.post(&Owner::keepDictionary, argument));
    argument["k"] = JxVariant(2);
    argument["other"] = JxVariant(3);
    owner.release.set();
    owner.kept.wait(-1);
    ASSERT_TRUE(queue.stop(-1));
    // The handler must see the argument as it was when posted. A shared dictionary would show 2
    // under "k" and two entries.
    EXPECT_EQ(owner.seenValue, 1);
    EXPECT_EQ(owner.seenCount, 1u);
}

// Many threads post to an idle queue at once: one worker must serve them all.
TEST(DispatchQueue, ConcurrentPostsOnAnIdleQueueStartOneWorker) {
    constexpr int kThreads = 6;
    Owner owner;
    Log log;
    Queue queue(&owner);
    for (int round = 0; round < 20; ++round) {
        // No lock is needed: the previous round joined its posters and stopped the worker, so no
        // other thread uses the set.
        owner.threads.clear();
        // Lines the posters up: each counts down and then blocks on go, so all six are ready when
        // they are let loose on the idle queue together.
        std::latch ready(kThreads);
        JxEvent go;
        std::vector<std::thread> posters;
        for (int t = 0; t < kThreads; ++t) {
            posters.emplace_back([&, t] {
                ready.count_down();
                go.wait(-1);
                EXPECT_TRUE(queue.post(&Owner::record, JxVariant(t), t, &log));
            });
        }
        ready.wait();
        go.set();
        for (auto& p : posters) {
            p.join();
        }
        ASSERT_TRUE(queue.stop(-1));
        std::lock_guard<std::mutex> hold(owner.mutex);
        // At most one rather than exactly one, because the stop may cancel all six jobs before any
        // of them has run.
        EXPECT_LE(owner.threads.size(), 1u) << "round " << round;
    }
    // Each accepted job was reported exactly once, completed or cancelled.
    Strings entries = log.entries();
    for (int t = 0; t < kThreads; ++t) {
        std::string tag = std::to_string(t);
        int queued = 0, finished = 0;
        for (const std::string& e : entries) {
            queued += e == "q" + tag;
            // rfind with position 0 tests for a prefix, as the completed entry also has the result
            // after the equals sign.
            finished += e == "x" + tag || e.rfind("c" + tag + "=", 0) == 0;
        }
        // Each of the 20 rounds posts one job per tag.
        EXPECT_EQ(queued, 20);
        EXPECT_EQ(finished, 20);
    }
}

TEST(DispatchQueue, DestroyingAQueueWithABusyWorkerWaitsForIt) {
    Owner owner;
    Log log;
    // Allocated on the heap so that the test decides when the destructor runs, while owner and log
    // outlive it.
    auto* queue = new Queue(&owner);
    ASSERT_TRUE(queue->post(&Owner::record, JxVariant(99), 1, &log));
    ASSERT_TRUE(queue->post(&Owner::record, JxVariant(2), 2, &log));
    owner.entered.wait(-1);
    // The delete below blocks this thread, so another one has to let job 99 go.
    std::thread releaser([&] { owner.release.set(); });
    delete queue;  // returns only after the worker left
    releaser.join();
    // Job 2 ran or was cancelled, depending on whether the release came
    // before the destructor's stop; either way it was reported once.
    Strings entries = log.entries();
    ASSERT_EQ(entries.size(), 4u);
    EXPECT_EQ(Strings(entries.begin(), entries.begin() + 3), (Strings{"q1", "q2", "c1=199"}));
    EXPECT_TRUE(entries[3] == "x2" || entries[3] == "c2=102") << entries[3];
}

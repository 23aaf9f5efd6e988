/*
 * Covers starting, joining and stopping threads through JxThreadManager and its owning wrapper
 * JxThread, and the event and lock types. The manager hands out an id per thread and keeps a
 * record under it until a join succeeds or the thread is killed; after that the id is unknown.
 * Stopping is cooperative, so the thread functions here either obey the request or ignore it. Data
 * passed to a thread is a bare pointer and has to outlive the thread's use of it.
 */
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "platform/threads/Thread.h"
#include "vuvizuvivi/JxCoreStatus.h"
#include "vuvizuvivi/JxCriticalSection.h"
#include "vuvizuvivi/JxEventObject.h"
#include "vuvizuvivi/JxThread.h"
#include "vuvizuvivi/JxThreadManager.h"

using namespace jxdrv;
using namespace jxdrv::jxcore;

namespace {
constexpr uint32_t kForever = 0xFFFFFFFFu;

int32_t answer(void* data) { return *static_cast<int32_t*>(data); }

// Shared between a test and its thread. It must live until the thread has signalled, even when the
// thread's record is already gone.
struct Gate {
    JxEventObject release;
    JxEventObject finished;
    JxEventObject sawCancel;
};

// Waits for the gate, ignoring any stop request.
int32_t stubborn(void* data)
{
    auto* g = static_cast<Gate*>(data);
    g->release.wait(kForever);
    g->finished.set();
    return 5;
}

// Stops as soon as it is asked to.
int32_t cooperative(void* data)
{
    auto* g = static_cast<Gate*>(data);
    // The request is a flag that the thread has to poll; nothing interrupts it from outside.
    while (!JxThreadManager::cancelRequested())
        std::this_thread::yield();
    g->sawCancel.set();
    return 9;
}

class Entry : public IJxThreadEntry {
public:
    // Adding 100 shows which overload of start() ran: 77 comes back as 177.
    int32_t run(void* data) override { return 100 + *static_cast<int32_t*>(data); }
};
} // namespace

TEST(JxThreadManager, JoinAnswersTheResultOnceAndIdsIncrease)
{
    JxThreadManager& m = JxThreadManager::instance();
    int32_t value = 77;
    uint32_t a = 0, b = 0;
    ASSERT_EQ(m.start(answer, &value, a), kOk);
    ASSERT_EQ(m.start(answer, &value, b), kOk);
    // Ids are consecutive, which holds only while nothing else starts a thread in between.
    EXPECT_EQ(b, a + 1);
    EXPECT_EQ(m.join(a, kForever), 77);
    // The first successful join uses up the record, so the result can be fetched once.
    EXPECT_EQ(m.join(a, kForever), kUnknownThread);
    EXPECT_EQ(m.join(b, kForever), 77);
    EXPECT_FALSE(m.isRunning(b));

    Entry entry;
    uint32_t c = 0;
    ASSERT_EQ(m.start(&entry, &value, c), kOk);
    EXPECT_EQ(m.join(c, kForever), 177);
}

TEST(JxThreadManager, JoinTimeOutKeepsTheRecord)
{
    JxThreadManager& m = JxThreadManager::instance();
    Gate g;
    uint32_t id = 0;
    ASSERT_EQ(m.start(stubborn, &g, id), kOk);
    // The thread is still held at the gate, so a join that does not wait is certain to time out.
    EXPECT_EQ(m.join(id, 0), kTimeout);
    EXPECT_TRUE(m.isRunning(id));
    g.release.set();
    EXPECT_EQ(m.join(id, kForever), 5);
}

TEST(JxThreadManager, FailedStartKeepsNoRecord)
{
    JxThreadManager& m = JxThreadManager::instance();
    int32_t value = 1;
    // A recognisable value, to show that a failed start leaves the caller's id alone.
    uint32_t id = 12345;
    platform::failNextThreadStartsForTesting(1);
    EXPECT_EQ(m.start(answer, &value, id), kThreadStartFailed);
    EXPECT_EQ(id, 12345u);
    ASSERT_EQ(m.start(answer, &value, id), kOk);
    EXPECT_EQ(m.join(id - 1, kForever), kUnknownThread);   // the failed start's id
    EXPECT_EQ(m.join(id, kForever), 1);
}

TEST(JxThreadManager, KillAsksTheThreadToStop)
{
    JxThreadManager& m = JxThreadManager::instance();
    Gate g;
    uint32_t id = 0;
    ASSERT_EQ(m.start(cooperative, &g, id), kOk);
    int32_t r = m.kill(id);
    EXPECT_TRUE(r == kOk || r == kTimeout);   // kTimeout only on a starved machine
    // Waited for before g goes out of scope, since kill() may return while the thread is still
    // running.
    EXPECT_TRUE(g.sawCancel.wait(kForever));
    // Killing drops the record whether or not the thread stopped in time.
    EXPECT_EQ(m.join(id, kForever), kUnknownThread);
    EXPECT_FALSE(JxThreadManager::cancelRequested());   // not a managed thread
}

TEST(JxThread, JoinTimeOutKillsAndForgetsTheThread)
{
    // Declared outside the block because the thread goes on using it after the JxThread is
    // destroyed.
    Gate g;
    uint32_t id = 0;
    {
        JxThread t(stubborn, &g);
        EXPECT_EQ(t.join(), kOk);   // no thread yet
        ASSERT_EQ(t.start(), kOk);
        id = t.id();
        EXPECT_NE(id, 0u);
        EXPECT_EQ(t.start(), kFailure);   // still holds one
        EXPECT_TRUE(t.isRunning());
        EXPECT_EQ(t.join(0), kTimeout);   // then killed: it does not stop, so it is left running
        // An id of 0 means that no thread is held, so the destructor has nothing left to wait for.
        EXPECT_EQ(t.id(), 0u);
        EXPECT_FALSE(t.isRunning());
    }
    EXPECT_EQ(JxThreadManager::instance().join(id, kForever), kUnknownThread);
    g.release.set();   // the abandoned thread still ends normally
    EXPECT_TRUE(g.finished.wait(kForever));
}

TEST(JxThread, DestructorJoins)
{
    int32_t value = 3;
    uint32_t id = 0;
    {
        JxThread t(answer, &value);
        ASSERT_EQ(t.start(), kOk);
        id = t.id();
    }
    // The destructor's join has already taken the record.
    EXPECT_EQ(JxThreadManager::instance().join(id, kForever), kUnknownThread);
}

TEST(JxEventObject, ManualAndAutoReset)
{
    JxEventObject manual;
    EXPECT_FALSE(manual.wait(0));
    manual.set();
    EXPECT_TRUE(manual.wait(0));
    EXPECT_TRUE(manual.wait(0));
    manual.reset();
    EXPECT_FALSE(manual.wait(0));
    manual.set();
    // Closing wins over the set state: waiting on a closed event fails at once.
    manual.close();
    EXPECT_FALSE(manual.wait(0));

    // Created already set. The first successful wait resets it, so the second finds nothing.
    JxEventObject autoReset(true, true);
    EXPECT_TRUE(autoReset.wait(0));
    EXPECT_FALSE(autoReset.wait(0));
}

TEST(JxCriticalSection, ReentrantAndExclusive)
{
    JxCriticalSection cs;
    // Each enter needs its own leave. One left over would keep the section owned here and block
    // the threads below for good.
    cs.enter();
    cs.enter();   // re-entrant on its owner
    cs.leave();
    cs.leave();

    long counter = 0;   // plain: only the section protects it
    std::vector<std::thread> threads;
    for (int i = 0; i < 4; ++i)
        threads.emplace_back([&] {
            for (int k = 0; k < 10000; ++k) {
                cs.enter();
                ++counter;
                cs.leave();
            }
        });
    for (auto& t : threads)
        t.join();
    // 4 threads times 10000 steps; an increment lost to a race would make the total smaller.
    EXPECT_EQ(counter, 40000);
}

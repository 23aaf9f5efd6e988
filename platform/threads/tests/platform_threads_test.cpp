/*
 * Exercises the threads layer through its public calls, on real threads and, in one test, on a
 * manually stepped clock. Many bodies park on an Event until the test releases them, so that a
 * state such as "still running" can be checked without sleeping. Scheduling checks read back what
 * the kernel reports, and they allow for systems that refuse real time or keep no slices. The
 * refusal hook is one flag for the whole process, so the tests that set it clear it at their end.
 */
#include <gtest/gtest.h>

#include <pthread.h>
#include <sched.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "platform/clock/Clock.h"
#include "platform/threads/Event.h"
#include "platform/threads/Memory.h"
#include "platform/threads/Mutex.h"
#include "platform/threads/Semaphore.h"
#include "platform/threads/Slice.h"
#include "platform/threads/Thread.h"
#include "platform/threads/TimeCriticalScope.h"
#include "platform/threads/Wait.h"

using namespace platform;

namespace {

// Runs a lambda on a platform thread.
template <class F>
std::unique_ptr<Thread> startLambda(F* body) {
    // A lambda without captures converts to the plain function pointer that start takes. The body
    // travels as the void pointer and is not copied, so it must outlive the thread's run.
    return Thread::start([](void* p) -> uint32_t { return (*static_cast<F*>(p))(); }, body);
}

// The thread's time slice as the kernel reports it, in nanoseconds.
uint64_t sliceOf(pid_t tid) {
    // Field order and widths must match what sched_getattr writes, and the size passed tells the
    // kernel how much room it has. A failed call gives 0, which a caller cannot tell from a
    // reported slice of 0.
    struct {
        uint32_t size, policy;
        uint64_t flags;
        int32_t nice;
        uint32_t priority;
        uint64_t runtime, deadline, period;
        uint32_t utilMin, utilMax;
    } a{};
    return syscall(SYS_sched_getattr, tid, &a, unsigned(sizeof a), 0u) == 0 ? a.runtime : 0;
}

// Whether this kernel keeps a slice per thread (Linux 6.12 on).
bool slicesHere() {
    bool here = false;
    // Asked on a throwaway thread, so the caller's own slice stays untouched. The request reads
    // its value back, so a kernel that accepts the call but ignores the slice counts as a no.
    std::thread t([&] { here = requestShortSlice(); });
    t.join();
    return here;
}

}  // namespace

// A short slice changes nothing else of the thread's scheduling, and the
// slice it had can be set back.
TEST(PlatformSlice, ShortSliceKeepsTheNiceLevelAndGoesBack) {
    if (!slicesHere()) {
        GTEST_SKIP() << "this kernel keeps no slice per thread";
    }
    // The changed nice level and slice end with this thread. A failed ASSERT leaves only the
    // lambda, so the join still happens.
    std::thread t([] {
        const pid_t tid = static_cast<pid_t>(syscall(SYS_gettid));
        // A level other than the default 0, so that writing the attributes back without it would
        // show.
        ASSERT_EQ(setpriority(PRIO_PROCESS, static_cast<id_t>(tid), 5), 0);
        const uint64_t own = sliceOf(tid);
        uint64_t previous = 0;
        ASSERT_TRUE(setTimeSlice(0, kShortSliceNs, &previous));
        EXPECT_EQ(previous, own);
        EXPECT_EQ(sliceOf(tid), kShortSliceNs);
        EXPECT_EQ(getpriority(PRIO_PROCESS, static_cast<id_t>(tid)), 5);
        EXPECT_EQ(sched_getscheduler(tid), SCHED_OTHER);
        EXPECT_TRUE(setTimeSlice(0, own));
        EXPECT_EQ(sliceOf(tid), own);
        EXPECT_EQ(getpriority(PRIO_PROCESS, static_cast<id_t>(tid)), 5);
    });
    t.join();
}

// Both modes go through the same steps, and only the second poll after one set differs: true for
// manual reset, false for auto reset. A set followed by a reset must leave nothing for a later
// wait in either mode.
TEST(PlatformEvent, ResetModeDecidesWhetherAWaitConsumesTheSignal) {
    struct Case {
        bool manual;
        bool secondWait;
    } cases[] = {{true, true}, {false, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.manual ? "manual" : "auto");
        Event e(c.manual, false);
        EXPECT_FALSE(e.wait(0));
        e.set();
        EXPECT_TRUE(e.wait(0));
        EXPECT_EQ(e.wait(0), c.secondWait);
        e.set();
        e.reset();
        EXPECT_FALSE(e.wait(1));
    }
}

// Each body counts itself in through the semaphore before the gate opens. One may still be short
// of its gate wait when set runs, but the signal stays up, so it gets through too. The total is
// read only after all four threads have ended.
TEST(PlatformEvent, ManualResetReleasesEveryWaiter) {
    Event gate(true, false);
    Semaphore arrived(0, 100);
    std::atomic<int> released{0};
    auto body = [&]() -> uint32_t {
        arrived.release();
        gate.wait(kInfinite);
        released.fetch_add(1);
        return 0;
    };
    std::vector<std::unique_ptr<Thread>> threads;
    for (int i = 0; i < 4; ++i) {
        threads.push_back(startLambda(&body));
        ASSERT_TRUE(threads.back());
    }
    for (int i = 0; i < 4; ++i) {
        arrived.wait(kInfinite);
    }
    gate.set();
    for (auto& t : threads) {
        EXPECT_TRUE(t->wait(kInfinite));
    }
    EXPECT_EQ(released.load(), 4);
}

// The count goes 1, 2, then stays 2 through both refused releases, and two waits bring it to 0.
// The poll and the 2 ms wait then fail by different routes: no waiting at all, and a real
// time-out.
TEST(PlatformSemaphore, CountsUpToItsMaximum) {
    Semaphore s(1, 2);
    int32_t previous = -1;
    EXPECT_TRUE(s.release(1, &previous));
    EXPECT_EQ(previous, 1);
    EXPECT_FALSE(s.release(1, &previous));   // would pass the maximum
    EXPECT_FALSE(s.release(0));
    EXPECT_TRUE(s.wait(0));
    EXPECT_TRUE(s.wait(0));
    EXPECT_FALSE(s.wait(0));
    EXPECT_FALSE(s.wait(2));
    // A release of the full maximum fits only because the count is back at 0.
    EXPECT_TRUE(s.release(2, &previous));
    EXPECT_EQ(previous, 0);
}

// The tries must come from a second thread, since the owner would simply re-enter. The two
// auto-reset events pass the turn back and forth: check starts one try, checked says its result is
// stored.
TEST(PlatformMutex, OwnerReentersOthersWaitUntilFullyReleased) {
    Mutex m;
    ASSERT_TRUE(m.lock());
    ASSERT_TRUE(m.lock(0));  // re-entered by its owner
    Event check(false, false), checked(false, false);
    std::atomic<int> seen{-1};
    auto body = [&]() -> uint32_t {
        for (int round = 0; round < 2; ++round) {
            check.wait(kInfinite);
            bool got = m.lock(0);
            if (got) {
                m.unlock();
            }
            // Stored before checked is set, so the test thread reads the result of this round and
            // not the last one.
            seen.store(got ? 1 : 0);
            checked.set();
        }
        return 0;
    };
    auto t = startLambda(&body);
    ASSERT_TRUE(t);
    // Depth goes from 2 to 1, so the first try must be refused; the second unlock below brings it
    // to 0 and lets the next try succeed.
    m.unlock();  // still held once
    check.set();
    checked.wait(kInfinite);
    EXPECT_EQ(seen.load(), 0);
    m.unlock();
    check.set();
    checked.wait(kInfinite);
    EXPECT_EQ(seen.load(), 1);
    EXPECT_TRUE(t->wait(kInfinite));
}

TEST(PlatformCriticalSection, ReentrantForItsOwner) {
    CriticalSection cs;
    cs.enter();
    // The same thread takes it a second time, which then calls for two leaves.
    EXPECT_TRUE(cs.tryEnter());
    cs.leave();
    cs.leave();
}

TEST(PlatformThread, TimedWaitThenExitCode) {
    Event release(true, false);
    auto body = [&]() -> uint32_t {
        release.wait(kInfinite);
        return 7;
    };
    auto t = startLambda(&body);
    ASSERT_TRUE(t);
    EXPECT_NE(t->id(), 0u);
    EXPECT_NE(t->id(), currentThreadId());
    uint32_t code = 0;
    // The body is still parked on release, so both the poll and the exit code must report a
    // running thread.
    EXPECT_FALSE(t->wait(0));
    EXPECT_FALSE(t->exitCode(&code));
    release.set();
    // This first successful wait also joins the OS thread. The poll after it must succeed without
    // a second join, and the exit code comes from the shared state, which remains after the join.
    EXPECT_TRUE(t->wait(kInfinite));
    EXPECT_TRUE(t->wait(0));  // stays ended
    EXPECT_TRUE(t->exitCode(&code));
    EXPECT_EQ(code, 7u);
    EXPECT_FALSE(t->setPriority(ThreadPriority::Normal));  // gone
}

TEST(PlatformThread, ClosedThreadRunsOnAndOutlivesItsHandle) {
    Event release(true, false), finished(true, false);
    auto body = [&]() -> uint32_t {
        release.wait(kInfinite);
        finished.set();
        return 0;
    };
    auto t = startLambda(&body);
    ASSERT_TRUE(t);
    // Closing detaches the OS thread and gives up the handle, so the finished event is the only
    // sign left that the body ran to its end.
    t.reset();  // closes while the thread still runs
    release.set();
    EXPECT_TRUE(finished.wait(kInfinite));
}

TEST(PlatformThread, LoweringPriorityIsKept) {
    Event release(true, false);
    auto body = [&]() -> uint32_t {
        release.wait(kInfinite);
        return 0;
    };
    auto t = startLambda(&body);
    ASSERT_TRUE(t);
    EXPECT_EQ(t->priority(), ThreadPriority::Normal);
    // Lowest means ordinary scheduling at nice 10. The level read back next is the one recorded on
    // success, not a fresh reading from the kernel.
    ASSERT_TRUE(t->setPriority(ThreadPriority::Lowest));
    EXPECT_EQ(t->priority(), ThreadPriority::Lowest);
    release.set();
    t->wait(kInfinite);
}

// Real time when the system grants it; refused, the best nice level, and
// the thread keeps ordinary scheduling. An ended thread takes neither.
TEST(PlatformThread, RaiseTimeCriticalFallsBackToNice) {
    Event release(true, false);
    auto body = [&]() -> uint32_t {
        release.wait(kInfinite);
        return 0;
    };
    for (bool refused : {false, true}) {
        SCOPED_TRACE(refused ? "real time refused" : "real time asked");
        refuseRealTimeForTesting(refused);
        auto t = startLambda(&body);
        ASSERT_TRUE(t);
        // 99 lies outside the nice range, so a call that failed to write its result would show.
        int nice = 99;
        const bool realTime = raiseTimeCritical(*t, &nice);
        const pid_t tid = static_cast<pid_t>(t->id());
        if (realTime) {
            EXPECT_FALSE(refused);
            EXPECT_EQ(sched_getscheduler(tid), SCHED_FIFO);
            EXPECT_EQ(nice, 0);
        } else {
            EXPECT_EQ(sched_getscheduler(tid), SCHED_OTHER);
            EXPECT_EQ(getpriority(PRIO_PROCESS, static_cast<id_t>(tid)), nice);
            // Root is expected to get the first level tried; other users may end at -10, -5 or 0,
            // so for them only the match with the kernel's value is checked.
            if (geteuid() == 0) {
                EXPECT_EQ(nice, -15);
            }
            // Whatever nice it got, its wake-ups preempt ordinary load.
            if (slicesHere()) {
                EXPECT_EQ(sliceOf(tid), kShortSliceNs);
            }
        }
        release.set();
        EXPECT_TRUE(t->wait(kInfinite));
        // The next pass runs the same body on the same manual-reset event, which must be closed
        // again or that thread would end at once.
        release.reset();
        int after = 99;
        // With the thread ended, setPriority refuses and the exit code check returns before any
        // nice level is tried. The output was zeroed on entry, hence 0 rather than 99.
        EXPECT_FALSE(raiseTimeCritical(*t, &after));
        EXPECT_EQ(after, 0);
    }
    refuseRealTimeForTesting(false);
}

// The calling thread's scheduling as the system reports it.
struct Scheduling {
    int policy = -1;
    int priority = -1;
    int nice = 0;
    uint64_t slice = 0;
    // Lets one comparison cover policy, priority, nice level and slice together.
    bool operator==(const Scheduling&) const = default;
};
Scheduling schedulingNow() {
    Scheduling s;
    sched_param p{};
    pthread_getschedparam(pthread_self(), &s.policy, &p);
    s.priority = p.sched_priority;
    const pid_t tid = static_cast<pid_t>(syscall(SYS_gettid));
    s.nice = getpriority(PRIO_PROCESS, static_cast<id_t>(tid));
    // Read only under ordinary scheduling; any other policy reports 0, so real-time snapshots do
    // not depend on the slice field.
    s.slice = s.policy == SCHED_OTHER ? sliceOf(tid) : 0;
    return s;
}

// Raised for the scope when real time is granted (a wait inside it ends
// raised); refused, the thread runs on with a short slice. Either way the
// thread's own scheduling, nice level and slice included, is back after the
// scope, and a thread already real time keeps its own level.
TEST(PlatformTimeCriticalScope, RaisesForTheScopeAndGivesBackTheThreadsOwnScheduling) {
    // The lowest real-time level differs from the highest, which the scope would set, so a scope
    // that overwrote the thread's own level would be noticed.
    const int fifoLow = sched_get_priority_min(SCHED_FIFO);
    struct Case {
        const char* name;
        bool refused;
        bool startRealTime;
    };
    const Case cases[] = {
        {"real time refused", true, false},
        {"real time asked", false, false},
        {"already real time", false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        refuseRealTimeForTesting(c.refused);
        // A fresh thread for each case, so no scheduling change carries over to the next one or to
        // the test runner.
        std::thread t([&] {
            // A level of its own to come back to: a higher nice is always granted.
            ASSERT_EQ(setpriority(PRIO_PROCESS, static_cast<id_t>(syscall(SYS_gettid)), 5), 0);
            if (c.startRealTime) {
                sched_param p{};
                p.sched_priority = fifoLow;
                // Skipping returns from the lambda only, so the join and the clearing of the
                // refusal flag below still run.
                if (pthread_setschedparam(pthread_self(), SCHED_FIFO, &p) != 0) {
                    GTEST_SKIP() << "no right to real time here";
                }
            }
            const Scheduling before = schedulingNow();
            Event woken(true, false);
            bool raised = false;
            Scheduling inside;
            {
                const TimeCriticalScope scope;
                raised = scope.raised();
                // Makes the scope span a real wait. The snapshot is taken after the wake-up, so it
                // shows that waiting did not cost the thread its raised scheduling.
                std::thread waker([&] { woken.set(); });
                EXPECT_TRUE(woken.wait(kInfinite));
                waker.join();
                inside = schedulingNow();
            }
            // A thread that was already real time also reports false, because the scope changed
            // nothing. Without root the asked case may go either way, so it is left unchecked.
            if (c.refused || c.startRealTime) {
                EXPECT_FALSE(raised);
            } else if (geteuid() == 0) {
                EXPECT_TRUE(raised);
            }
            if (raised) {
                EXPECT_EQ(inside.policy, SCHED_FIFO);
                EXPECT_EQ(inside.priority, sched_get_priority_max(SCHED_FIFO));
            } else if (!c.startRealTime && slicesHere()) {
                // The expected state is the earlier snapshot with only the slice replaced, so a
                // changed policy or nice level fails here as well.
                Scheduling sliced = before;
                sliced.slice = kShortSliceNs;
                EXPECT_EQ(inside, sliced);
            } else {
                EXPECT_EQ(inside, before);
            }
            // The scope has ended, so its destructor must have put everything back. The nice check
            // that follows proves the snapshot held the 5 set above and not a default.
            EXPECT_EQ(schedulingNow(), before);
            EXPECT_EQ(before.nice, 5);
        });
        t.join();
    }
    refuseRealTimeForTesting(false);
}

TEST(PlatformThread, InjectedStartFailureReturnsNull) {
    auto body = []() -> uint32_t { return 3; };
    // The hook counts down by one for each start it fails: the first start takes 1 to 0 and
    // returns null before creating a thread, the second goes through.
    failNextThreadStartsForTesting(1);
    EXPECT_FALSE(startLambda(&body));
    auto t = startLambda(&body);
    ASSERT_TRUE(t);
    uint32_t code = 0;
    EXPECT_TRUE(t->wait(kInfinite));
    EXPECT_TRUE(t->exitCode(&code));
    EXPECT_EQ(code, 3u);
}

TEST(PlatformTick, AdvancesAtLeastBySleep) {
    uint32_t before = tickCountMs();
    sleepMs(20);
    // Unsigned subtraction survives the wrap of the tick count: from 4294967290 to 14 is still 20.
    EXPECT_GE(static_cast<uint32_t>(tickCountMs() - before), 20u);
}

TEST(PlatformClockedWaits, TimeOutsFollowTheSystemClock) {
    platform::clock::ScopedManual manual;
    Event never(true, false);
    Mutex held;
    Event locked(true, false);
    Event release(true, false);
    auto owner = [&]() -> uint32_t {
        // Held until release is set, so the waiter's timed lock can end only by its time-out.
        held.lock();
        locked.set();
        release.wait(kInfinite);
        held.unlock();
        return 0;
    };
    auto ownerThread = startLambda(&owner);
    ASSERT_TRUE(locked.wait(kInfinite));
    // -1 means still waiting, 0 timed out, 1 got what it waited for.
    std::atomic<int> eventResult{-1}, mutexResult{-1};
    // One call for each of the two waiters that make a SimulationThread, both before either thread
    // is started.
    platform::clock::expectSimulationThread();
    platform::clock::expectSimulationThread();
    auto eventWaiter = [&]() -> uint32_t {
        platform::clock::SimulationThread sim(true);
        eventResult = never.wait(5000) ? 1 : 0;
        return 0;
    };
    auto mutexWaiter = [&]() -> uint32_t {
        platform::clock::SimulationThread sim(true);
        mutexResult = held.lock(3000) ? 1 : 0;
        return 0;
    };
    auto a = startLambda(&eventWaiter);
    auto b = startLambda(&mutexWaiter);
    // The steps add up to 2999, 3000 and 5000 ms. One short of 3000 the lock must still wait, at
    // 3000 it alone gives up, and at 5000 the event wait follows.
    platform::clock::advanceMs(2999);
    EXPECT_EQ(mutexResult.load(), -1);
    platform::clock::advanceMs(1);
    EXPECT_EQ(mutexResult.load(), 0);
    EXPECT_EQ(eventResult.load(), -1);
    EXPECT_EQ(tickCountMs(), 3000u);
    platform::clock::advanceMs(2000);
    EXPECT_EQ(eventResult.load(), 0);
    release.set();
    EXPECT_TRUE(ownerThread->wait(kInfinite));
    EXPECT_TRUE(a->wait(kInfinite));
    EXPECT_TRUE(b->wait(kInfinite));
}

TEST(PlatformThread, NamesTheCallingThread) {
    std::string seen;
    // Named on its own thread, so the test runner keeps its name. The 19 characters given are cut
    // to 15.
    std::thread t([&] {
        platform::setCurrentThreadName("DiRad Router thread");
        char name[32] = {};
        pthread_getname_np(pthread_self(), name, sizeof name);
        seen = name;
    });
    t.join();
    EXPECT_EQ(seen, "DiRad Router th");  // the system keeps 15 bytes
}

namespace {

// Which of the region's pages are mapped now.
std::vector<bool> residentPages(void* base, size_t pages) {
    std::vector<unsigned char> bits(pages);
    std::vector<bool> resident(pages, false);
    // On failure no page counts as mapped. mincore fills one byte per page, and only its lowest
    // bit tells whether the page is resident.
    if (mincore(base, pages * static_cast<size_t>(sysconf(_SC_PAGESIZE)), bits.data()) != 0) return resident;
    for (size_t i = 0; i < pages; ++i) resident[i] = (bits[i] & 1) != 0;
    return resident;
}

}  // namespace

TEST(PlatformMemory, PrefaultMapsTheWholePagesInsideTheRangeAndKeepsTheirBytes) {
    const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    constexpr size_t kPages = 16;
    // A fresh anonymous mapping is page-aligned, reads as zero and has no pages until they are
    // touched, so any page found resident was brought in by this test.
    auto* base = static_cast<char*>(mmap(nullptr, kPages * page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
    ASSERT_NE(base, MAP_FAILED);
    base[3 * page + 100] = 'k';   // a page already the process's own

    // The range starts and ends inside pages 0 and 15: those are left alone.
    ASSERT_TRUE(prefaultPages(base + 100, kPages * page - 200));
    // With 4096-byte pages the range 100 to 65436 trims to 4096 to 61440, pages 1 to 14. Taken
    // before the byte checks, whose own reads would fault pages in.
    const std::vector<bool> resident = residentPages(base, kPages);
    for (size_t i = 0; i < kPages; ++i) EXPECT_EQ(resident[i], i != 0 && i != kPages - 1) << "page " << i;
    EXPECT_EQ(base[3 * page + 100], 'k');
    for (size_t i = page; i < (kPages - 1) * page; ++i) {
        if (i == 3 * page + 100) continue;
        ASSERT_EQ(base[i], 0) << "byte " << i;
    }

    // Nothing to map: no memory, no bytes, or no whole page in the range.
    EXPECT_FALSE(prefaultPages(nullptr, page));
    EXPECT_FALSE(prefaultPages(base, 0));
    // This range lies wholly inside page 15: its start rounds up to the mapping's end and its end
    // rounds down to the page's start, leaving nothing. The page must still be unmapped
    // afterwards.
    EXPECT_FALSE(prefaultPages(base + kPages * page - 100, 90));
    EXPECT_FALSE(residentPages(base, kPages)[kPages - 1]);
    munmap(base, kPages * page);
}

#include "platform/timers/Timers.h"


#include <atomic>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

#include "platform/clock/Clock.h"
#include "platform/threads/Thread.h"
#include "platform/threads/Wait.h"

namespace platform::timers {
namespace {

namespace clk = platform::clock;

std::atomic<int32_t> g_failCaps{0};
enum TimeCritical : int { kUnset, kAllowed, kRefused };
std::atomic<int> g_timeCritical{kUnset};
std::atomic<int32_t> g_failSetEvents{0};

bool takeFailure(std::atomic<int32_t>& counter) {
    int32_t pending = counter.load();
    while (pending > 0) {
        if (counter.compare_exchange_weak(pending, pending - 1)) {
            return true;
        }
    }
    return false;
}

struct Timer {
    uint32_t id = 0;
    uint64_t periodNs = 0;
    uint64_t firstDue = 0;
    bool periodic = false;
    TimerCallback callback = nullptr;
    void* user = nullptr;
    std::mutex mutex;
    std::condition_variable wake;
    bool stop = false;
    bool held = false;
    bool resumed = false;  // due is to be set anew from the time of the resume
    uint32_t skip = 0;      // calls still to be skipped, asked by skipEvent
    bool skipping = false;  // the due time waited for lies past skipped calls
    bool finished = false;  // said while the thread still counts for the clock
    std::unique_ptr<Thread> thread;
};

struct Registry {
    std::mutex mutex;
    uint32_t nextId = 1;
    std::map<uint32_t, std::shared_ptr<Timer>> timers;
    std::map<uint32_t, uint32_t> periods;  // period -> open begins
};

Registry& registry() {
    static Registry* r = new Registry;  // timers may be killed during exit
    return *r;
}

uint32_t timerMain(void* raw) {
    auto* keep = static_cast<std::shared_ptr<Timer>*>(raw);
    std::shared_ptr<Timer> timer = std::move(*keep);
    delete keep;
    clk::SimulationThread simulation(true);
    uint64_t due = timer->firstDue;
    uint64_t wakeAt = due;
    std::unique_lock<std::mutex> hold(timer->mutex);
    for (;;) {
        if (timer->held) {
            clk::waitUntil(timer->wake, hold, clk::kNever, [&] { return timer->stop || !timer->held; });
        }
        if (timer->resumed) {
            timer->resumed = false;
            due = clk::deadlineAfterNs(timer->periodNs);
        }
        // The skipped calls count from the one due next, however often asked.
        if (timer->skip != 0) {
            wakeAt = due + uint64_t(timer->skip) * timer->periodNs;
            timer->skip = 0;
            timer->skipping = true;
        } else if (!timer->skipping) {
            wakeAt = due;
        }
        if (clk::waitUntil(timer->wake, hold, wakeAt,
                           [&] { return timer->stop || timer->held || timer->resumed || timer->skip != 0; })) {
            if (timer->stop) {
                break;
            }
            continue;
        }
        if (timer->skipping) {
            timer->skipping = false;
            due = wakeAt;
        }
        hold.unlock();
        timer->callback(timer->id, timer->user);
        hold.lock();
        if (!timer->periodic || timer->stop) {
            break;
        }
        due = clk::mode() == clk::Mode::Real ? nextDueNs(due, timer->periodNs, clk::nowNs())
                                             : due + timer->periodNs;
    }
    // Once this thread stops counting, time may run on before its exit is
    // seen: the killer learns of the end here, while it still counts.
    timer->finished = true;
    clk::notifyAll(timer->wake);
    return 0;
}

}  // namespace

void allowTimeCritical() {
    int unset = kUnset;
    g_timeCritical.compare_exchange_strong(unset, kAllowed);
}

void refuseTimeCritical() {
    g_timeCritical.store(kRefused);
}

bool timeCriticalAllowed() {
    return g_timeCritical.load() == kAllowed;
}

uint32_t getDevCaps(TimerCaps* caps) {
    if (!caps) {
        return kTimerInvalidParam;
    }
    if (takeFailure(g_failCaps)) {
        return kTimerNoCanDo;
    }
    caps->periodMin = kTimerPeriodMin;
    caps->periodMax = kTimerPeriodMax;
    return kTimerOk;
}

uint32_t beginPeriod(uint32_t periodMs) {
    if (periodMs < kTimerPeriodMin || periodMs > kTimerPeriodMax) {
        return kTimerNoCanDo;
    }
    Registry& r = registry();
    std::lock_guard<std::mutex> hold(r.mutex);
    ++r.periods[periodMs];
    return kTimerOk;
}

uint32_t endPeriod(uint32_t periodMs) {
    Registry& r = registry();
    std::lock_guard<std::mutex> hold(r.mutex);
    auto it = r.periods.find(periodMs);
    if (it == r.periods.end()) {
        return kTimerNoCanDo;
    }
    if (--it->second == 0) {
        r.periods.erase(it);
    }
    return kTimerOk;
}

uint32_t setEvent(uint32_t delayMs, uint32_t resolutionMs, TimerCallback callback, void* user,
                  uint32_t flags) {
    if (!callback || delayMs < kTimerPeriodMin || delayMs > kTimerPeriodMax) {
        return 0;
    }
    if (takeFailure(g_failSetEvents)) {
        return 0;
    }
    auto timer = std::make_shared<Timer>();
    timer->periodNs = uint64_t(delayMs) * 1000000u;
    timer->firstDue = clk::deadlineAfterNs(timer->periodNs);
    timer->periodic = (flags & kTimerPeriodic) != 0;
    timer->callback = callback;
    timer->user = user;
    Registry& r = registry();
    std::lock_guard<std::mutex> hold(r.mutex);
    timer->id = r.nextId++;
    if (r.nextId == 0) {
        r.nextId = 1;
    }
    // The timer's thread counts as a simulation thread from before it runs,
    // so a manual clock cannot step past its first period unseen.
    clk::expectSimulationThread();
    auto* keep = new std::shared_ptr<Timer>(timer);
    {
        // The thread must not fire before it knows its own Thread object.
        std::lock_guard<std::mutex> own(timer->mutex);
        timer->thread = Thread::start(timerMain, keep);
    }
    if (!timer->thread) {
        delete keep;
        clk::cancelExpectedSimulationThread();
        return 0;
    }
    if ((flags & kTimerTimeCritical) && timeCriticalAllowed()) {
        raiseTimeCritical(*timer->thread);
    }
    r.timers[timer->id] = timer;
    return timer->id;
}

namespace {

// The live timer of that id (taken out of the registry when asked), or null.
std::shared_ptr<Timer> findTimer(uint32_t timerId, bool remove) {
    Registry& r = registry();
    std::lock_guard<std::mutex> hold(r.mutex);
    auto it = r.timers.find(timerId);
    if (it == r.timers.end()) {
        return nullptr;
    }
    std::shared_ptr<Timer> timer = it->second;
    if (remove) {
        r.timers.erase(it);
    }
    return timer;
}

}  // namespace

uint64_t nextDueNs(uint64_t due, uint64_t periodNs, uint64_t nowNs) {
    due += periodNs;
    if (due <= nowNs) {
        due += ((nowNs - due) / periodNs + 1) * periodNs;
    }
    return due;
}

uint32_t killEvent(uint32_t timerId) {
    std::shared_ptr<Timer> timer = findTimer(timerId, true);
    if (!timer) {
        return kTimerInvalidParam;
    }
    std::unique_ptr<Thread> thread;
    {
        std::lock_guard<std::mutex> hold(timer->mutex);
        timer->stop = true;
        thread = std::move(timer->thread);
        clk::notifyAll(timer->wake);
    }
    if (thread->id() == currentThreadId()) {
        thread->close();  // the tick ends by itself once it returns
    } else {
        {
            std::unique_lock<std::mutex> hold(timer->mutex);
            clk::waitUntil(timer->wake, hold, clk::kNever, [&] { return timer->finished; });
        }
        // Only the return is left; the killer must not park meanwhile, or a
        // discrete clock jumps on while nothing of the timer counts any more.
        while (!thread->wait(0)) {
            std::this_thread::yield();
        }
    }
    return kTimerOk;
}

namespace {

uint32_t setHeld(uint32_t timerId, bool held) {
    std::shared_ptr<Timer> timer = findTimer(timerId, false);
    if (!timer) {
        return kTimerInvalidParam;
    }
    std::lock_guard<std::mutex> hold(timer->mutex);
    if (held && !timer->held) {
        timer->held = true;
        timer->resumed = false;
        clk::notifyAll(timer->wake);
    } else if (!held && (timer->held || timer->skip != 0 || timer->skipping)) {
        timer->held = false;
        timer->skip = 0;
        timer->skipping = false;
        timer->resumed = true;
        clk::notifyAll(timer->wake);
    }
    return kTimerOk;
}

}  // namespace

uint32_t skipEvent(uint32_t timerId, uint32_t periods) {
    std::shared_ptr<Timer> timer = findTimer(timerId, false);
    if (!timer) {
        return kTimerInvalidParam;
    }
    std::lock_guard<std::mutex> hold(timer->mutex);
    if (periods != 0 && timer->periodic) {
        timer->skip = periods;
        clk::notifyAll(timer->wake);
    }
    return kTimerOk;
}

uint32_t holdEvent(uint32_t timerId) {
    return setHeld(timerId, true);
}

uint32_t resumeEvent(uint32_t timerId) {
    return setHeld(timerId, false);
}

void failNextCapsForTesting(int32_t count) {
    g_failCaps.store(count);
}

void failNextSetEventsForTesting(int32_t count) {
    g_failSetEvents.store(count);
}

}  // namespace platform::timers

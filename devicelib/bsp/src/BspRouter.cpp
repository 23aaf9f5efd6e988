#include "devicelib/bsp/BspRouter.h"

#include <algorithm>
#include <cstdio>
#include <mutex>

#include "platform/clock/Clock.h"
#include "platform/threads/Thread.h"
#include "platform/threads/Wait.h"
#include "platform/timers/Timers.h"

namespace devicelib::bsp {

// Every object of the core compiled once for the host policy.
template struct core::WorkItem<BspHostSync>;
template struct core::Scheduler<BspHostSync>;
template struct core::DescriptorPool<BspHostSync>;
template struct core::RouteTable<BspHostSync>;
template struct core::LocalNode<BspHostSync>;
template struct core::Timer<BspHostSync>;
template struct core::TimerList<BspHostSync>;
template struct core::Runtime<BspHostSync>;
template struct core::Connection<BspHostSync>;
template struct BspCore<BspHostSync>;

namespace {

namespace clk = platform::clock;
namespace mmt = platform::timers;

constexpr int32_t kRouterPriority = 99;
constexpr const char* kRouterThreadName = "DiRad Router thread";

thread_local BspThread* tCurrentThread = nullptr;
thread_local char tThreadName[100] = {};

std::atomic<bool> g_realTime{false};

// The router lock: exists before any router and is never destroyed.
BspMutex& routerLock() {
    static BspMutex* m = new BspMutex;
    return *m;
}
BspRouter* g_router = nullptr;
std::atomic<BspRouter*> g_current{nullptr};
int32_t g_references = 0;

void traceOnce(bool realTime) {
    static std::once_flag once;
    std::call_once(once, [realTime] {
        std::fprintf(stderr, realTime ? "BSP router thread runs at real-time priority %d\n"
                                      : "BSP router thread runs at normal priority\n",
                     kRouterPriority);
    });
}


uint32_t threadEntry(void* raw) {
    auto* t = static_cast<BspThread*>(raw);
    tCurrentThread = t;
    t->function(t->argument);
    tCurrentThread = nullptr;
    return 0;
}

}  // namespace

// --- Threads ----------------------------------------------------------------

int32_t BspThread::create(BspThread** out, const BspThreadAttributes* attributes) {
    if (!out) {
        return -1;
    }
    auto* t = new (std::nothrow) BspThread;
    if (!t) {
        return -1;
    }
    if (attributes) {
        t->priority = attributes->priority;
        if (attributes->name) {
            std::snprintf(t->name, sizeof t->name, "%s", attributes->name);
        }
    }
    *out = t;
    return 0;
}

int32_t BspThread::start(BspThread* t, void (*function)(void*), void* argument) {
    t->function = function;
    t->argument = argument;
    t->state.store(kBspThreadRunning);
    t->handle = platform::Thread::start(threadEntry, t);
    if (!t->handle) {
        t->state.store(kBspThreadFailed);
        return -1;
    }
    if (t->priority < 0) {
        // Refused real time, it still takes the best nice level it may.
        t->realTime = platform::raiseTimeCritical(*t->handle);
    }
    return 0;
}

int32_t BspThread::join(BspThread* t) {
    if (!t) {
        return -1;
    }
    int32_t expected = kBspThreadRunning;
    t->state.compare_exchange_strong(expected, kBspThreadStopRequested);
    const int32_t s = t->state.load();
    int32_t rc = 0;
    if ((s == kBspThreadRunning || s == kBspThreadStopRequested) && t->handle) {
        rc = t->handle->wait(platform::kInfinite) ? 0 : -1;
    }
    delete t;
    return rc;
}

BspThread* BspThread::current() {
    return tCurrentThread;
}

void nameCurrentThread(const char* name) {
    std::snprintf(tThreadName, sizeof tThreadName, "%s", name ? name : "");
    platform::setCurrentThreadName(tThreadName);
}

// --- Router -----------------------------------------------------------------

BspRouter* BspRouter::acquire() {
    BspHost::Held hold(routerLock());
    if (g_router) {
        ++g_references;
        return g_router;
    }
    auto* r = new (std::nothrow) BspRouter;
    if (!r) {
        return nullptr;
    }
    if (r->start() < 0) {
        delete r;
        return nullptr;
    }
    g_router = r;
    g_current.store(r);
    g_references = 1;
    return r;
}

void BspRouter::release() {
    BspHost::Held hold(routerLock());
    if (!g_router || g_references <= 0) {
        return;
    }
    if (--g_references == 0) {
        BspRouter* r = g_router;
        g_router = nullptr;
        g_current.store(nullptr);
        delete r;
    }
}

BspRouter* BspRouter::current() {
    return g_current.load();
}

int32_t BspRouter::referenceCount() {
    BspHost::Held hold(routerLock());
    return g_references;
}

void BspRouter::setRealTimePriority(bool on) {
    g_realTime.store(on);
}

bool BspRouter::threadIsRealTime() const {
    return thread_ && thread_->realTime;
}

int32_t BspRouter::start() {
    timerPeriod_ = 1;
    timerId_ = 0;
    if (BspRuntime::init(&runtime, kBspHostAddress) < 0) {
        return kBspSetupFailed;
    }
    const bool realTime = g_realTime.load();
    const BspThreadAttributes attributes{realTime ? -kRouterPriority : kRouterPriority, kRouterThreadName};
    if (BspThread::create(&thread_, &attributes) < 0) {
        return kBspSetupFailed;
    }
    thread_->owner = this;
    runtime.timers.onArm = timerArmed;
    runtime.timers.onArmContext = this;
    runtime.timers.onPull = timerPulled;
    runtime.timers.onPullContext = this;
    // Counted as a simulation thread before it runs, so a manual clock
    // cannot step past its first wait.
    clk::expectSimulationThread();
    if (BspThread::start(thread_, threadMain, this) < 0) {
        clk::cancelExpectedSimulationThread();
        delete thread_;
        thread_ = nullptr;
        return kBspSetupFailed;
    }
    traceOnce(thread_->realTime);
    started_.wait(platform::kInfinite);

    lastTickNs_ = clk::nowNs();
    mmt::TimerCaps caps{};
    if (mmt::getDevCaps(&caps) == mmt::kTimerOk) {
        timerPeriod_ = caps.periodMin > 1 ? caps.periodMin : 1;
        if (timerPeriod_ >= caps.periodMax) {
            timerPeriod_ = caps.periodMax;
        }
    } else {
        timerPeriod_ = 1;  // nothing sound to compute from
    }
    periodBegun_ = mmt::beginPeriod(timerPeriod_) == mmt::kTimerOk;
    // The timer that drives the router's time keeps time as its thread does.
    const uint32_t critical = realTime ? mmt::kTimerTimeCritical : 0;
    timerId_ = mmt::setEvent(timerPeriod_, timerPeriod_, multimediaTick, this,
                             mmt::kTimerPeriodic | mmt::kTimerKillSynchronous | critical);
    return timerId_ == 0 ? kBspSetupFailed : 0;
}

void BspRouter::threadMain(void* argument) {
    auto* r = static_cast<BspRouter*>(argument);
    clk::SimulationThread simulation(true);
    BspRuntime::startHousekeeping(&r->runtime);
    nameCurrentThread(kRouterThreadName);
    BspThread* self = BspThread::current();
    bool first = true;
    for (;;) {
        if (self->state.load() == kBspThreadStopRequested) {
            return;
        }
        if (first) {
            first = false;
            r->started_.post();
        }
        r->runtime.scheduler.ready.wait(platform::kInfinite);
        void (*around)(bool) = r->aroundWork.load();
        if (around) {
            around(true);
        }
        BspScheduler::drain(&r->runtime.scheduler);
        if (around) {
            around(false);
        }
    }
}

void BspRouter::multimediaTick(uint32_t timerId, void* user) {
    auto* r = static_cast<BspRouter*>(user);
    BspTimerList* list = &r->runtime.timers;
    // Work the tick queues reaches the router once the tick let go of the
    // core's locks (declared first: it ends last).
    BspHostSync::PostsAfter later;
    BspHost::Held hold(list->mutex);
    uint32_t elapsed = BspHost::tickElapsedMs(&r->lastTickNs_, clk::nowNs());
    // Still held: a pull resumed the timer, which cannot take this lock to
    // restart the count. The list's time stood still while it slept, and
    // the first tick after a resume comes one period after it.
    if (r->rest_ == kHeld && elapsed > r->timerPeriod_) {
        elapsed = r->timerPeriod_;
    }
    r->rest_ = kTicking;
    if (elapsed != 0) {
        BspTimerList::advance(list, elapsed);
    }
    if (timerId == 0) {
        return;
    }
    // Nothing armed: the timer sleeps until a timer is started. Nothing due
    // for a while: it sleeps until the tick before the next due time.
    const uint64_t next = BspTimerList::nextDue(list);
    if (next == core::kTimerNever) {
        if (mmt::holdEvent(timerId) == mmt::kTimerOk) {
            r->rest_ = kHeld;
        }
    } else if (next > list->now + 1) {
        // On the real clock a wake a little early counts a millisecond short
        // (fractions are dropped) and would need one tick more: sleep one more.
        const uint64_t late = clk::mode() == clk::Mode::Real ? 1 : 0;
        const uint64_t periods = (next - list->now - 1 + late + r->timerPeriod_ - 1) / r->timerPeriod_;
        if (periods > 0 && mmt::skipEvent(timerId, uint32_t(std::min<uint64_t>(periods, UINT32_MAX))) == mmt::kTimerOk) {
            r->rest_ = kSkipping;
        }
    }
    // A pull told while the sleep was being decided found nothing to wake.
    if (r->rest_ != kTicking && list->pulls.load()) {
        mmt::resumeEvent(timerId);
        r->rest_ = kTicking;
    }
}

void BspRouter::timerArmed(void* context) {
    auto* r = static_cast<BspRouter*>(context);
    if (r->rest_ == kTicking) {
        return;
    }
    if (r->rest_ == kHeld) {
        // The list's time stood still while it slept: count on from now.
        r->lastTickNs_ = clk::nowNs();
    } else {
        // The list's time lags by the periods slept through so far.
        r->runtime.timers.now += BspHost::tickElapsedMs(&r->lastTickNs_, clk::nowNs());
    }
    mmt::resumeEvent(r->timerId_);
    r->rest_ = kTicking;
}

void BspRouter::timerPulled(void* context) {
    auto* r = static_cast<BspRouter*>(context);
    mmt::resumeEvent(r->timerId_);
}

bool BspRouter::timerSleeps() const {
    BspHost::Held hold(const_cast<BspRouter*>(this)->runtime.timers.mutex);
    return rest_ == kHeld;
}

bool BspRouter::timerSkips() const {
    BspHost::Held hold(const_cast<BspRouter*>(this)->runtime.timers.mutex);
    return rest_ == kSkipping;
}

BspRouter::~BspRouter() {
    if (thread_) {
        thread_->state.store(kBspThreadStopRequested);
        runtime.scheduler.ready.post();
        BspThread::join(thread_);
        thread_ = nullptr;
    }
    if (timerId_ != 0) {
        mmt::killEvent(timerId_);
        timerId_ = 0;
    }
    if (periodBegun_) {
        mmt::endPeriod(timerPeriod_);
        periodBegun_ = false;
    }
    BspRuntime::destroy(&runtime);
}

}  // namespace devicelib::bsp

#include "platform/threads/Thread.h"

#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <mutex>

#include "platform/clock/Clock.h"
#include "RealTimeRefusal.h"
#include "platform/threads/Event.h"
#include "platform/threads/Slice.h"
#include "platform/rtkit/RealtimeKit.h"
#include "platform/threads/Wait.h"

namespace platform {

namespace {
std::atomic<int32_t> g_failStarts{0};
std::atomic<bool> g_refuseRealTime{false};
}

void setCurrentThreadName(const char* name) {
    char shortName[16] = {};
    if (name) {
        for (size_t i = 0; i < sizeof shortName - 1 && name[i]; ++i) {
            shortName[i] = name[i];
        }
    }
    pthread_setname_np(pthread_self(), shortName);
}

void failNextThreadStartsForTesting(int32_t count) {
    g_failStarts.store(count);
}

void refuseRealTimeForTesting(bool refuse) {
    g_refuseRealTime.store(refuse);
}

namespace detail {
bool realTimeRefusedForTesting() {
    return g_refuseRealTime.load();
}
}  // namespace detail

bool raiseTimeCritical(Thread& thread, int* niceTaken) {
    if (niceTaken) {
        *niceTaken = 0;
    }
    if (thread.setPriority(ThreadPriority::TimeCritical)) {
        return true;
    }
    // An ended thread's id may already name another.
    uint32_t code = 0;
    const uint32_t tid = thread.id();
    if (tid == 0 || thread.exitCode(&code)) {
        return false;
    }
    // A process without the right asks the desktop's broker, where the
    // program allowed it.
    int granted = 0;
    if (rtkit::raise(tid, &granted)) {
        return true;
    }
    int nice = granted < 0 ? granted : 0;
    for (int level : {-15, -10, -5}) {
        if (nice < 0) {
            break;
        }
        if (setpriority(PRIO_PROCESS, static_cast<id_t>(tid), level) == 0) {
            nice = level;
        }
    }
    if (niceTaken) {
        *niceTaken = nice;
    }
    // Whatever nice level it got, its wake-ups should not wait out the
    // slice of a busy core's running task.
    requestShortSlice(tid);
    return false;
}

// Shared by the Thread object and the running thread; whichever lets go
// last frees it, so neither outlives the other's use.
struct Thread::State {
    ThreadProc proc = nullptr;
    void* argument = nullptr;
    pthread_t handle{};
    Event started{true, false};
    Event exited{true, false};
    std::mutex mutex;            // guards the fields below
    uint32_t tid = 0;
    uint32_t exitCode = 0;
    bool ended = false;
    bool joined = false;
    bool detached = false;
    ThreadPriority priority = ThreadPriority::Normal;
};

namespace {

void* threadMain(void* raw) {
    auto* keep = static_cast<std::shared_ptr<Thread::State>*>(raw);
    std::shared_ptr<Thread::State> state = *keep;
    delete keep;
    {
        std::lock_guard<std::mutex> hold(state->mutex);
        state->tid = currentThreadId();
    }
    // Takes over the count its creator made, so a stepped clock waits for
    // this thread's first wait too.
    platform::clock::markAwake(true);
    state->started.set();
    uint32_t code = state->proc(state->argument);
    {
        std::lock_guard<std::mutex> hold(state->mutex);
        state->exitCode = code;
        state->ended = true;
    }
    state->exited.set();
    return nullptr;
}

}  // namespace

std::unique_ptr<Thread> Thread::start(ThreadProc proc, void* argument) {
    if (!proc) {
        return nullptr;
    }
    int32_t pending = g_failStarts.load();
    while (pending > 0) {
        if (g_failStarts.compare_exchange_weak(pending, pending - 1)) {
            return nullptr;
        }
    }
    auto state = std::make_shared<State>();
    state->proc = proc;
    state->argument = argument;
    auto* keep = new std::shared_ptr<State>(state);
    // Counted as running from here: the creator's wait for the start below
    // parks it, and the new thread may wait long for a core.
    platform::clock::expectAwakeThread();
    if (pthread_create(&state->handle, nullptr, threadMain, keep) != 0) {
        platform::clock::cancelExpectedAwakeThread();
        delete keep;
        return nullptr;
    }
    // The id is known to callers as soon as start returns.
    state->started.wait(kInfinite);
    return std::unique_ptr<Thread>(new Thread(std::move(state)));
}

Thread::Thread(std::shared_ptr<State> state) : state_(std::move(state)) {}

Thread::~Thread() {
    close();
}

bool Thread::wait(uint32_t timeoutMs) {
    if (!state_ || !state_->exited.wait(timeoutMs)) {
        return false;
    }
    std::lock_guard<std::mutex> hold(state_->mutex);
    if (!state_->joined && !state_->detached) {
        // The body has returned; this only collects the OS thread.
        pthread_join(state_->handle, nullptr);
        state_->joined = true;
    }
    return true;
}

bool Thread::exitCode(uint32_t* code) const {
    if (!state_) {
        return false;
    }
    std::lock_guard<std::mutex> hold(state_->mutex);
    if (!state_->ended) {
        return false;
    }
    if (code) {
        *code = state_->exitCode;
    }
    return true;
}

uint32_t Thread::id() const {
    if (!state_) {
        return 0;
    }
    std::lock_guard<std::mutex> hold(state_->mutex);
    return state_->tid;
}

bool Thread::setPriority(ThreadPriority priority) {
    if (!state_) {
        return false;
    }
    std::lock_guard<std::mutex> hold(state_->mutex);
    if (state_->joined || state_->ended) {
        return false;
    }
    int level = static_cast<int>(priority);
    bool ok;
    if (level > 0) {
        if (g_refuseRealTime.load()) {
            return false;
        }
        // Above normal maps onto real-time FIFO scheduling.
        int lo = sched_get_priority_min(SCHED_FIFO);
        int hi = sched_get_priority_max(SCHED_FIFO);
        int rt = priority == ThreadPriority::TimeCritical ? hi
                 : priority == ThreadPriority::Highest    ? lo + (hi - lo) / 2
                                                          : lo + (hi - lo) / 4;
        sched_param param{};
        param.sched_priority = rt;
        ok = pthread_setschedparam(state_->handle, SCHED_FIFO, &param) == 0;
    } else {
        sched_param param{};
        param.sched_priority = 0;
        int nice = priority == ThreadPriority::Idle     ? 19
                   : priority == ThreadPriority::Lowest ? 10
                   : priority == ThreadPriority::BelowNormal ? 5
                                                             : 0;
        ok = pthread_setschedparam(state_->handle, SCHED_OTHER, &param) == 0 &&
             setpriority(PRIO_PROCESS, static_cast<id_t>(state_->tid), nice) == 0;
    }
    if (ok) {
        state_->priority = priority;
    }
    return ok;
}

ThreadPriority Thread::priority() const {
    if (!state_) {
        return ThreadPriority::Normal;
    }
    std::lock_guard<std::mutex> hold(state_->mutex);
    return state_->priority;
}

void Thread::close() {
    if (!state_) {
        return;
    }
    {
        std::lock_guard<std::mutex> hold(state_->mutex);
        if (!state_->joined && !state_->detached) {
            pthread_detach(state_->handle);
            state_->detached = true;
        }
    }
    state_.reset();
}

}  // namespace platform

#include "platform/clock/Clock.h"
#include "platform/clock/ParkWatch.h"
#include "platform/clock/StepHook.h"
#include "platform/clock/ThreadEnd.h"

#include <linux/futex.h>
#include <pthread.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace platform::clock {
namespace {

// A waiter's futex word: parked, asleep on the futex (so the waker must wake
// it), or free to run. A waiter unparked before it fell asleep costs no
// system call on either side.
constexpr uint32_t kUnparked = 0, kParked = 1, kAsleep = 2;

// One parked thread; lives on its own stack while it waits. Whoever unparks
// it takes it off the list and counts it awake, so once woken it touches no
// shared state before it runs again.
struct Waiter {
    const std::condition_variable* cv;   // what the caller waits on
    uint64_t deadline;
    bool simulation;
    bool counted;                         // counts as awake once woken
    long tid;
    bool background;
    Waiter* prev = nullptr;
    Waiter* next = nullptr;
    std::atomic<uint32_t> parked{kParked};   // futex word
};
static_assert(sizeof(std::atomic<uint32_t>) == sizeof(uint32_t) && std::atomic<uint32_t>::is_always_lock_free);

// A registered thread, so a wait that never ends can name who did not park.
// Its name is read when a report needs it, or kept when it ends registered:
// asking for it at every registration cost a system call per request.
struct Registered {
    long tid;
    char name[16];   // empty while the thread runs
};

// Kept without allocating: registration runs on threads of every kind.
constexpr int kMaxNamed = 256;

long currentTid() {
    thread_local const long tid = long(syscall(SYS_gettid));
    return tid;
}

thread_local bool tRegistered = false;
// Unregistered, but still counted until it next parks or ends.
thread_local bool tLeaving = false;
thread_local bool tCountUntilEnd = false;
thread_local bool tAwake = false;
thread_local bool tNeverAwake = false;
thread_local std::atomic<bool>* tParkFlag = nullptr;
thread_local void (*tParkHook)(void*) = nullptr;
thread_local void* tParkHookArg = nullptr;
thread_local bool tInStepHook = false;
thread_local bool tBackground = false;

struct State {
    std::mutex mutex;
    std::condition_variable settled;   // advance() waiting for registered threads
    std::atomic<Mode> mode{Mode::Real};
    std::atomic<uint64_t> simulatedNs{0};
    std::atomic<int> waiterCount{0};
    Waiter* head = nullptr;
    int registered = 0;
    int parkedRegistered = 0;
    Registered threads[kMaxNamed];
    int named = 0;
    std::atomic<uint64_t> stallLimitMs{120000};
    std::atomic<uint64_t> backgroundStride{0};
    std::atomic<int> awake{0};
    int startingAwake = 0;   // counted in awake, not started yet
    std::atomic<uint64_t> wakes{0};
    long awakeTids[kMaxNamed] = {};   // clock lock held
    std::atomic<StepHook> stepHook{nullptr};
    std::atomic<uint64_t> stepHookDue{kNever};
};

State& state() {
    static State* s = new State;  // never destroyed: threads may wait during exit
    return *s;
}

void addAwakeLocked(State& s, long tid) {
    s.awake.fetch_add(1);
    for (long& slot : s.awakeTids) {
        if (slot == 0) {
            slot = tid;
            break;
        }
    }
}

void dropAwakeLocked(State& s, long tid) {
    s.awake.fetch_sub(1);
    for (long& slot : s.awakeTids) {
        if (slot == tid) {
            slot = 0;
            break;
        }
    }
}

// A thread that ends while awake stops counting.
struct AwakeAtExit {
    ~AwakeAtExit() {
        if (!tAwake) return;
        tAwake = false;
        State& s = state();
        std::lock_guard<std::mutex> hold(s.mutex);
        dropAwakeLocked(s, currentTid());
    }
};
thread_local AwakeAtExit tAwakeAtExit;

void setAwakeLocked(State& s) {
    if (tAwake || tNeverAwake) return;
    tAwake = true;
    (void)&tAwakeAtExit;   // constructs it, so the thread's end drops the count
    addAwakeLocked(s, currentTid());
}

uint64_t realNs() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<uint64_t>(now.tv_sec) * 1000000000u + static_cast<uint64_t>(now.tv_nsec);
}

// Futex words whose waiters this thread unparked, woken once it lets the
// clock lock go: a waiter woken while the waker still held it often ran at
// once, on one core, and blocked on that lock again, or stalled every other
// thread at the clock behind its preempted waker.
constexpr int kMaxPendingWakes = 64;
thread_local std::atomic<uint32_t>* tPendingWakes[kMaxPendingWakes];
thread_local int tPendingWakeCount = 0;

void wakeWord(std::atomic<uint32_t>* word) {
    syscall(SYS_futex, reinterpret_cast<uint32_t*>(word), FUTEX_WAKE_PRIVATE, 1, nullptr, nullptr, 0);
}

// A thread waiting in settle() or advance() is told of a park or a leave
// once the clock lock is let go too: told under it, it woke only to block on
// that lock, and its waker then had to wake it a second time.
thread_local bool tSettledPending = false;

// Before this thread waits itself, and after each release of the clock lock
// that followed an unpark or a park.
void wakePending() {
    for (int i = 0; i < tPendingWakeCount; ++i) {
        wakeWord(tPendingWakes[i]);
    }
    tPendingWakeCount = 0;
    if (tSettledPending) {
        tSettledPending = false;
        state().settled.notify_all();
    }
}

// Clock lock held.
void announceSettledLocked() { tSettledPending = true; }

// After a park or a leave: only once at most one registered thread runs can
// a wait in settle() or advance() end (settle's caller may be that one).
// Told of every park, the harness woke for each thread of a busy stream only
// to sleep again. Clock lock held.
void announceIfSettledLocked(const State& s) {
    if (s.parkedRegistered + 1 >= s.registered) {
        announceSettledLocked();
    }
}

// Declared before the clock lock's holder, so the wakes follow the unlock.
struct WakeAfterUnlock {
    WakeAfterUnlock() = default;
    WakeAfterUnlock(const WakeAfterUnlock&) = delete;
    WakeAfterUnlock& operator=(const WakeAfterUnlock&) = delete;
    ~WakeAfterUnlock() { wakePending(); }
};

// Takes w off the list and lets it run. Clock lock held. The futex wake may
// reach the waiter after it has already seen its word change and returned;
// a wake of a word nobody waits on does nothing, and a waiter woken by a
// stale wake finds its word unchanged and sleeps again.
void unparkLocked(State& s, Waiter* w) {
    if (w->prev) {
        w->prev->next = w->next;
    } else {
        s.head = w->next;
    }
    if (w->next) {
        w->next->prev = w->prev;
    }
    s.waiterCount.fetch_sub(1);
    s.wakes.fetch_add(1);
    if (w->simulation) {
        --s.parkedRegistered;
    }
    if (w->counted) {
        addAwakeLocked(s, w->tid);
    }
    std::atomic<uint32_t>* word = &w->parked;
    if (word->exchange(kUnparked, std::memory_order_release) == kAsleep) {
        if (tPendingWakeCount < kMaxPendingWakes) {
            tPendingWakes[tPendingWakeCount++] = word;
        } else {
            wakeWord(word);
        }
    }
}

// Unparks the waiters for which wakes(w) holds, so each re-tests what it
// waits for; the rest sleep on. Clock lock held.
template <class Pred>
void unparkWhereLocked(State& s, Pred wakes) {
    for (Waiter* w = s.head; w;) {
        Waiter* next = w->next;   // w may be gone once unparked
        if (wakes(*w)) {
            unparkLocked(s, w);
        }
        w = next;
    }
}

uint64_t earliestDeadlineLocked(const State& s, bool background = true) {
    uint64_t earliest = kNever;
    for (const Waiter* w = s.head; w; w = w->next) {
        if (w->deadline < earliest && (background || !w->background)) {
            earliest = w->deadline;
        }
    }
    return earliest;
}

bool allRegisteredParkedLocked(const State& s) {
    return s.registered > 0 && s.parkedRegistered >= s.registered;
}

// What the kernel says a thread of ours is doing, so a stall report tells a
// thread blocked on a bare lock or condition variable ("futex") from one
// that is busy, or one that ended without unregistering.
std::string taskStateOf(long tid) {
    const std::string dir = "/proc/self/task/" + std::to_string(tid);
    std::FILE* stat = std::fopen((dir + "/stat").c_str(), "r");
    if (!stat) return ", gone: ended while registered";
    char line[512] = {};
    const bool read = std::fgets(line, sizeof line, stat) != nullptr;
    std::fclose(stat);
    std::string out;
    // The state follows the name's closing parenthesis.
    const char* close = read ? std::strrchr(line, ')') : nullptr;
    if (close && close[1] == ' ' && close[2]) out += std::string(", state ") + close[2];
    if (std::FILE* wchan = std::fopen((dir + "/wchan").c_str(), "r")) {
        char where[128] = {};
        if (std::fgets(where, sizeof where, wchan) && where[0] && std::strcmp(where, "0") != 0)
            out += std::string(" in ") + where;
        std::fclose(wchan);
    }
    return out;
}

// A running thread's name as the kernel has it now.
std::string nameOf(long tid) {
    char name[64] = "?";
    if (std::FILE* comm = std::fopen(("/proc/self/task/" + std::to_string(tid) + "/comm").c_str(), "r")) {
        if (std::fgets(name, sizeof name, comm)) name[std::strcspn(name, "\n")] = 0;
        std::fclose(comm);
    }
    return name;
}

// The registered threads (other than the caller) not parked in a clock wait.
std::string unparkedLocked(const State& s) {
    std::string out;
    const long self = currentTid();
    for (int i = 0; i < s.named; ++i) {
        const Registered& r = s.threads[i];
        if (r.tid == self) continue;
        bool parked = false;
        for (const Waiter* w = s.head; w && !parked; w = w->next) {
            parked = w->simulation && w->tid == r.tid;
        }
        if (parked) continue;
        const std::string name = r.name[0] ? std::string(r.name) : nameOf(r.tid);
        out += " \"" + name + "\" (tid " + std::to_string(r.tid) + taskStateOf(r.tid) + ")";
    }
    const int expected = s.registered - s.named;
    if (expected > 0) out += " and " + std::to_string(expected) + " expected thread(s) not started yet";
    return out;
}

// A registered thread blocked on something other than the clock never parks:
// the wait for it fails loudly, naming it, instead of hanging the test run.
template <class Pred>
void waitParked(State& s, std::unique_lock<std::mutex>& hold, const char* what, Pred done) {
    using namespace std::chrono;
    wakePending();  // the threads waited for may be among them
    const auto start = steady_clock::now();
    while (!s.settled.wait_for(hold, milliseconds(500), done)) {
        if (steady_clock::now() - start < milliseconds(s.stallLimitMs.load())) continue;
        std::fprintf(stderr, "clock: %s waited %llu ms of wall time for simulation threads to park; not parked:%s\n",
                     what, static_cast<unsigned long long>(s.stallLimitMs.load()), unparkedLocked(s).c_str());
        std::fflush(stderr);
        std::abort();
    }
}

void setTimeLocked(State& s, uint64_t t) {
    if (t > s.simulatedNs.load()) {
        s.simulatedNs.store(t);
    }
    const uint64_t now = s.simulatedNs.load();
    unparkWhereLocked(s, [now](const Waiter& w) { return w.deadline <= now; });
}

// A step made by advance() or jumpTo(): the hook runs what fell due before
// the threads whose deadline passed wake, as a clock interrupt expires its
// timers before the scheduler runs a thread.
void stepLocked(State& s, std::unique_lock<std::mutex>& hold, uint64_t t) {
    if (t > s.simulatedNs.load()) {
        s.simulatedNs.store(t);
    }
    if (const StepHook hook = s.stepHook.load()) {
        hold.unlock();
        wakePending();
        tInStepHook = true;
        hook(s.simulatedNs.load());
        tInStepHook = false;
        hold.lock();
    }
    setTimeLocked(s, t);
}

// Discrete mode: with every simulation thread parked, time moves to the next
// deadline. Clock lock held.
void maybeJumpLocked(State& s) {
    if (s.mode.load() != Mode::Discrete || !allRegisteredParkedLocked(s)) {
        return;
    }
    uint64_t next = earliestDeadlineLocked(s);
    if (const uint64_t stride = s.backgroundStride.load(); stride != 0 && next != kNever) {
        const uint64_t now = s.simulatedNs.load();
        const uint64_t least = stride > kNever - now ? kNever : now + stride;
        next = std::min(earliestDeadlineLocked(s, false), std::max(next, least));
    }
    if (next != kNever) {
        setTimeLocked(s, next);
    }
}

// The calling thread stops counting once it left. Clock lock held.
void finishLeavingLocked(State& s) {
    if (!tLeaving) return;
    tLeaving = false;
    --s.registered;
    const long self = currentTid();
    for (int i = 0; i < s.named; ++i) {
        if (s.threads[i].tid == self) {
            s.threads[i] = s.threads[--s.named];
            break;
        }
    }
    // The rest may all be parked now.
    announceIfSettledLocked(s);
    maybeJumpLocked(s);
}

// A thread that unregistered and ends before it parks again stops counting
// here, after the last thing it did for others (a joiner's signal among them).
struct LeaveAtExit {
    ~LeaveAtExit() {
        if (!tLeaving) return;
        State& s = state();
        WakeAfterUnlock wake;
        std::lock_guard<std::mutex> hold(s.mutex);
        finishLeavingLocked(s);
    }
};
thread_local LeaveAtExit tLeaveAtExit;

// A thread that ends still registered leaves its name for the report that
// will find it gone.
struct NameAtExit {
    ~NameAtExit() {
        if (!tRegistered) return;
        State& s = state();
        std::lock_guard<std::mutex> hold(s.mutex);
        const long self = currentTid();
        for (int i = 0; i < s.named; ++i) {
            if (s.threads[i].tid == self) {
                std::snprintf(s.threads[i].name, sizeof s.threads[i].name, "?");
                pthread_getname_np(pthread_self(), s.threads[i].name, sizeof s.threads[i].name);
            }
        }
    }
};
thread_local NameAtExit tNameAtExit;

// The waits in real time under way, so a mode switch can tell them.
struct RealWaits {
    std::mutex mutex;
    detail::RealWait* head = nullptr;
};

RealWaits& realWaits() {
    static auto* w = new RealWaits;  // never destroyed: threads may wait during exit
    return *w;
}

// Tells every real-time wait until each has left: a waiter may have looked at
// the mode just before the switch and not be asleep yet, so it is told again
// until it goes (for at most a second of wall time, as a waiter whose lock
// the switching thread holds cannot).
void tellRealWaits() {
    RealWaits& w = realWaits();
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(1);
    for (;;) {
        {
            std::lock_guard<std::mutex> hold(w.mutex);
            if (!w.head) {
                return;
            }
            for (detail::RealWait* r = w.head; r; r = r->next) {
                r->cv->notify_all();
            }
        }
        if (std::chrono::steady_clock::now() >= giveUp) {
            return;
        }
        std::this_thread::yield();
    }
}

void install(Mode m, uint64_t startNs) {
    {
        State& s = state();
        WakeAfterUnlock wake;
        std::lock_guard<std::mutex> hold(s.mutex);
        finishLeavingLocked(s);
        s.simulatedNs.store(startNs);
        s.mode.store(m);
        unparkWhereLocked(s, [](const Waiter&) { return true; });
        announceSettledLocked();
    }
    if (m != Mode::Real) {
        tellRealWaits();
    }
}

}  // namespace

uint64_t nowNs() {
    State& s = state();
    return s.mode.load(std::memory_order_acquire) == Mode::Real ? realNs() : s.simulatedNs.load();
}

Mode mode() {
    return state().mode.load();
}

void installReal() {
    install(Mode::Real, 0);
}

void installManual(uint64_t startNs) {
    install(Mode::Manual, startNs);
}

void installDiscrete(uint64_t startNs) {
    install(Mode::Discrete, startNs);
}

void advance(uint64_t ns) {
    if (tInStepHook) {
        return;   // the step under way ends first
    }
    State& s = state();
    WakeAfterUnlock wake;
    std::unique_lock<std::mutex> hold(s.mutex);
    // A thread that steps time does nothing the step waits for.
    finishLeavingLocked(s);
    if (s.mode.load() == Mode::Real) {
        return;
    }
    const uint64_t start = s.simulatedNs.load();
    const uint64_t target = ns > kNever - start ? kNever : start + ns;
    for (;;) {
        // Registered threads first finish what the last step started.
        waitParked(s, hold, "advance", [&] {
            return s.registered == 0 || allRegisteredParkedLocked(s) || s.mode.load() == Mode::Real;
        });
        const uint64_t now = s.simulatedNs.load();
        if (now >= target || s.mode.load() == Mode::Real) {
            return;
        }
        uint64_t next = earliestDeadlineLocked(s);
        if (next <= now || next > target) {
            next = target;
        }
        // An overdue hook (a periodic timer catching up) runs without a step.
        const uint64_t due = s.stepHookDue.load();
        if (due < next) {
            next = std::max(due, now);
        }
        stepLocked(s, hold, next);
        if (s.registered == 0 && next == target) {
            return;
        }
    }
}

void jumpTo(uint64_t t) {
    if (tInStepHook) {
        return;
    }
    State& s = state();
    WakeAfterUnlock wake;
    std::unique_lock<std::mutex> hold(s.mutex);
    if (s.mode.load() != Mode::Real) {
        stepLocked(s, hold, t);
    }
}

void settle() {
    State& s = state();
    WakeAfterUnlock wake;
    std::unique_lock<std::mutex> hold(s.mutex);
    finishLeavingLocked(s);
    // A registered caller is not parked while it runs this: count it as such.
    const int self = tRegistered ? 1 : 0;
    waitParked(s, hold, "settle", [&] {
        return s.registered <= self || s.parkedRegistered >= s.registered - self || s.mode.load() == Mode::Real;
    });
}

uint64_t nextDeadlineNs() {
    State& s = state();
    std::lock_guard<std::mutex> hold(s.mutex);
    return std::min(earliestDeadlineLocked(s), s.stepHookDue.load());
}

void markBackgroundThread() { tBackground = true; }

void setBackgroundStride(uint64_t ns) { state().backgroundStride.store(ns); }

uint64_t nextProgramDeadlineNs() {
    State& s = state();
    std::lock_guard<std::mutex> hold(s.mutex);
    return std::min(earliestDeadlineLocked(s, false), s.stepHookDue.load());
}

void setStepHook(StepHook hook) { state().stepHook.store(hook); }

void setStepHookDueNs(uint64_t dueNs) { state().stepHookDue.store(dueNs); }

bool inStepHook() { return tInStepHook; }

void expectSimulationThread() {
    State& s = state();
    std::lock_guard<std::mutex> hold(s.mutex);
    ++s.registered;
}

void cancelExpectedSimulationThread() {
    State& s = state();
    WakeAfterUnlock wake;
    std::lock_guard<std::mutex> hold(s.mutex);
    --s.registered;
    announceIfSettledLocked(s);
    maybeJumpLocked(s);
}

void registerSimulationThread(bool expected) {
    State& s = state();
    std::lock_guard<std::mutex> hold(s.mutex);
    if (tRegistered || tLeaving) {
        // Still counted (a leaving thread is back before it parked).
        tRegistered = true;
        tLeaving = false;
        if (expected) {
            --s.registered;  // counted twice: keep one
        }
        return;
    }
    tRegistered = true;
    if (!expected) {
        ++s.registered;
    }
    if (s.named < kMaxNamed) {
        Registered& r = s.threads[s.named++];
        r.tid = currentTid();
        r.name[0] = 0;
        (void)&tNameAtExit;   // constructs it, so an end while registered keeps the name
    }
}

void unregisterSimulationThread() {
    if (!tRegistered) {
        return;
    }
    State& s = state();
    WakeAfterUnlock wake;
    std::lock_guard<std::mutex> hold(s.mutex);
    tRegistered = false;
    tLeaving = true;
    if (tCountUntilEnd) {
        (void)&tLeaveAtExit;   // constructs it, so the thread's end stops the count
        return;
    }
    finishLeavingLocked(s);
}

void countUntilThreadEnds() { tCountUntilEnd = true; }

void watchParking(std::atomic<bool>* flag) { tParkFlag = flag; }

void onNextPark(void (*hook)(void*), void* arg) {
    tParkHook = hook;
    tParkHookArg = arg;
}

int awakeThreads() {
    State& s = state();
    std::lock_guard<std::mutex> hold(s.mutex);
    // A waiter woken but not yet run already counts.
    return s.awake.load();
}

uint64_t wakeCount() { return state().wakes.load(); }

void markAwake() {
    State& s = state();
    if (s.mode.load() == Mode::Real) return;
    std::lock_guard<std::mutex> hold(s.mutex);
    setAwakeLocked(s);
}

void expectAwakeThread() {
    State& s = state();
    std::lock_guard<std::mutex> hold(s.mutex);
    if (s.mode.load() == Mode::Real) return;
    ++s.startingAwake;
    s.awake.fetch_add(1);
}

void cancelExpectedAwakeThread() {
    State& s = state();
    std::lock_guard<std::mutex> hold(s.mutex);
    if (s.startingAwake == 0) return;
    --s.startingAwake;
    s.awake.fetch_sub(1);
}

void markAwake(bool expected) {
    State& s = state();
    std::lock_guard<std::mutex> hold(s.mutex);
    // Expected in Real mode, nothing was counted.
    if (!expected || s.startingAwake == 0) {
        if (s.mode.load() != Mode::Real) setAwakeLocked(s);
        return;
    }
    --s.startingAwake;
    s.awake.fetch_sub(1);
    if (s.mode.load() != Mode::Real) setAwakeLocked(s);
}

void setCountedAwake(bool counted) {
    State& s = state();
    std::lock_guard<std::mutex> hold(s.mutex);
    tNeverAwake = !counted;
    if (!counted && tAwake) {
        tAwake = false;
        dropAwakeLocked(s, currentTid());
    }
}

std::string awakeThreadNames() {
    State& s = state();
    std::lock_guard<std::mutex> hold(s.mutex);
    std::string out;
    for (long tid : s.awakeTids) {
        if (tid == 0) continue;
        out += " \"" + nameOf(tid) + "\" (tid " + std::to_string(tid) + taskStateOf(tid) + ")";
    }
    if (s.startingAwake > 0) out += " and " + std::to_string(s.startingAwake) + " thread(s) not started yet";
    return out;
}

void setStallLimitMs(uint64_t ms) { state().stallLimitMs.store(ms); }

uint64_t deadlineAfterNs(uint64_t ns) {
    const uint64_t now = nowNs();
    return ns >= kNever - now ? kNever : now + ns;
}

void sleepNs(uint64_t ns) {
    if (ns == 0) {
        return;
    }
    if (detail::realMode()) {
        timespec rest{static_cast<time_t>(ns / 1000000000u), static_cast<long>(ns % 1000000000u)};
        while (nanosleep(&rest, &rest) != 0 && errno == EINTR) {
        }
        return;
    }
    std::mutex m;
    std::condition_variable cv;
    std::unique_lock<std::mutex> lock(m);
    waitUntil(cv, lock, deadlineAfterNs(ns), [] { return false; });
}

namespace {

// Only the waiters on cv can be waiting for the change it announces.
void unparkWaitersOf(const std::condition_variable& cv) {
    State& s = state();
    if (s.waiterCount.load() > 0) {
        WakeAfterUnlock wake;
        std::lock_guard<std::mutex> hold(s.mutex);
        unparkWhereLocked(s, [&cv](const Waiter& w) { return w.cv == &cv; });
    }
}

}  // namespace

void notifyAll(std::condition_variable& cv) {
    cv.notify_all();
    unparkWaitersOf(cv);
}

// All of cv's waiters: each re-tests, so the one that can go on does.
void notifyOne(std::condition_variable& cv) {
    cv.notify_one();
    unparkWaitersOf(cv);
}

namespace detail {

bool realMode() {
    return state().mode.load(std::memory_order_acquire) == Mode::Real;
}

RealWait::RealWait(std::condition_variable& waitedOn) : cv(&waitedOn) {
    RealWaits& w = realWaits();
    std::lock_guard<std::mutex> hold(w.mutex);
    next = w.head;
    if (w.head) {
        w.head->prev = this;
    }
    w.head = this;
}

RealWait::~RealWait() {
    RealWaits& w = realWaits();
    std::lock_guard<std::mutex> hold(w.mutex);
    if (prev) {
        prev->next = next;
    } else {
        w.head = next;
    }
    if (next) {
        next->prev = prev;
    }
}

bool parkOnce(std::condition_variable& cv, std::unique_lock<std::mutex>& lock, uint64_t deadlineNs) {
    State& s = state();
    std::unique_lock<std::mutex> hold(s.mutex);
    if (s.mode.load() == Mode::Real) {
        finishLeavingLocked(s);
        hold.unlock();
        wakePending();
        return true;  // the caller loops and waits in real time
    }
    // Only this thread could move time on to the deadline.
    if (s.simulatedNs.load() >= deadlineNs || (tInStepHook && deadlineNs != kNever)) {
        return false;
    }
    finishLeavingLocked(s);
    if (tAwake) {
        tAwake = false;
        dropAwakeLocked(s, currentTid());
    }
    s.wakes.fetch_add(1);
    Waiter self{&cv, deadlineNs, tRegistered, !tNeverAwake, currentTid(), tBackground};
    self.next = s.head;
    if (s.head) {
        s.head->prev = &self;
    }
    s.head = &self;
    s.waiterCount.fetch_add(1);
    if (self.simulation) {
        ++s.parkedRegistered;
        announceIfSettledLocked(s);
    }
    // The clock lock is taken before the caller's lock is let go, so a
    // notify for the caller's state cannot slip in between.
    lock.unlock();
    maybeJumpLocked(s);
    if (tParkFlag) {
        tParkFlag->store(true);
        tParkFlag->notify_all();
    }
    hold.unlock();
    wakePending();
    if (const auto hook = tParkHook) {
        tParkHook = nullptr;
        hook(tParkHookArg);
    }
    uint32_t word = kParked;
    if (self.parked.compare_exchange_strong(word, kAsleep, std::memory_order_acquire)) {
        while (self.parked.load(std::memory_order_acquire) != kUnparked) {
            syscall(SYS_futex, reinterpret_cast<uint32_t*>(&self.parked), FUTEX_WAIT_PRIVATE, kAsleep, nullptr,
                    nullptr, 0);
        }
    }
    if (tParkFlag) tParkFlag->store(false);
    // The waker counted this thread awake already.
    if (self.counted) {
        tAwake = true;
        (void)&tAwakeAtExit;
    }
    lock.lock();
    return true;
}

}  // namespace detail
}  // namespace platform::clock

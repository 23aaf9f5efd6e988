#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>

// The one time source of the whole system. Every tick count, sleep, timed
// wait and timer reads it, so a test can run seconds of the design's time in
// microseconds and never race a wall clock.
//
// Modes:
// - Real (default): the host's monotonic clock.
// - Manual: time stands still until a test calls advance().
// - Discrete: as Manual, and in addition time jumps to the earliest pending
//   deadline as soon as every registered simulation thread is parked in a
//   clock wait (a discrete-event simulation).
//
// Waits follow the mode: a timed wait in Manual or Discrete mode ends when the
// clock passes its deadline, never because wall time went by.
namespace platform::clock {

enum class Mode { Real, Manual, Discrete };

// A deadline that never passes.
constexpr uint64_t kNever = UINT64_MAX;

// Nanoseconds since an arbitrary origin, never going back.
uint64_t nowNs();
inline uint64_t nowUs() { return nowNs() / 1000u; }
inline uint64_t nowMs() { return nowNs() / 1000000u; }

Mode mode();

// The performance counter: ticks of kPerformanceFrequency per second.
constexpr uint64_t kPerformanceFrequency = 10'000'000u;
inline uint64_t performanceCounter() { return nowNs() / (1000000000u / kPerformanceFrequency); }

// The USB bus frame number: one frame per millisecond of this clock.
inline uint64_t busFrameNumber() { return nowNs() / 1000000u; }

// Switching modes is for tests, done while no thread waits on the clock.
// startNs is the time the manual or discrete clock shows at once.
void installReal();
void installManual(uint64_t startNs = 0);
void installDiscrete(uint64_t startNs = 0);

// Manual and Discrete: moves time forward by ns. Time steps from deadline to
// deadline up to the target, and after each step, while simulation threads
// are registered, waits until all of them are parked again, so a periodic
// timer sees every one of its periods in order. Ignored in Real mode.
void advance(uint64_t ns);
inline void advanceMs(uint64_t ms) { advance(ms * 1000000u); }
// Manual and Discrete: sets the time to t (never backwards) without stepping.
void jumpTo(uint64_t t);
// Manual and Discrete: waits until every registered simulation thread other
// than the caller is parked in a clock wait (at once when there is none).
// Time stays put.
void settle();
// Manual and Discrete: the earliest deadline of any thread parked in a clock
// wait (kNever: none), so a driver can step from event to event.
uint64_t nextDeadlineNs();
// The calling thread's clock waits from now on are background work, due
// every frame while something streams (a simulated bus's schedule):
// nextProgramDeadlineNs() passes over them.
void markBackgroundThread();
// As nextDeadlineNs(), without the waits of background threads, so a driver
// can step from one deadline of the program to the next while a stream runs.
uint64_t nextProgramDeadlineNs();
// Discrete mode: how far a jump made once every registered thread parked
// passes the deadlines of background threads. 0 (the default): every
// deadline ends a jump. Else a jump goes at least ns past the earliest
// deadline, never past a deadline of the program; kNever: from one deadline
// of the program to the next. A stream then serves its frames in batches.
void setBackgroundStride(uint64_t ns);

// The threads whose parking lets discrete time move on, and whose settling
// advance() waits for. A registered thread must block only through clock
// waits (platform/threads primitives, sleeps), never on a bare OS primitive.
// A creator calls expectSimulationThread() before starting such a thread,
// so time cannot jump before the new thread first parks; the thread then
// registers with expected = true, taking over the count.
void expectSimulationThread();
// advance() and settle() give up on a registered thread that stays unparked
// this long in wall time (default two minutes): they print the threads not
// parked and abort, rather than hang a test run.
void setStallLimitMs(uint64_t ms);
// Takes back an expectSimulationThread() whose thread never started.
void cancelExpectedSimulationThread();
void registerSimulationThread(bool expected = false);
void unregisterSimulationThread();
class SimulationThread {
public:
    explicit SimulationThread(bool expected = false) { registerSimulationThread(expected); }
    ~SimulationThread() { unregisterSimulationThread(); }
    SimulationThread(const SimulationThread&) = delete;
    SimulationThread& operator=(const SimulationThread&) = delete;
};

// Manual and Discrete: a program stepped by its test counts its threads that
// run, so time moves on only once all of them wait. A thread counts as awake
// from the moment a clock wait of its own ends until it parks in one again or
// ends (or was woken and has not run yet); one that never waited on the
// clock does not count.
int awakeThreads();
// Parks and wake-ups so far: equal before and after a look means no thread
// woke in between.
uint64_t wakeCount();
// The calling thread counts as awake until it parks (a new thread calls it
// before its creator goes on, so its start cannot pass unseen).
void markAwake();
// A creator that waits on the clock for its new thread would let time move
// while the thread waits for a core, before it can mark itself awake: the
// creator counts it as awake before starting it, and the thread then calls
// markAwake(true), taking over the count. cancelExpectedAwakeThread() takes
// the count back when the thread never started.
void expectAwakeThread();
void cancelExpectedAwakeThread();
void markAwake(bool expected);
// Whether the calling thread counts as awake at all (it does unless told
// otherwise): not for a loop that blocks on something other than the clock
// (the UI thread's poll, a socket server).
void setCountedAwake(bool counted);
// The awake threads, for a report of a program that never settles.
std::string awakeThreadNames();

// Test scope: installs a mode and puts the real clock back at its end.
class ScopedManual {
public:
    explicit ScopedManual(uint64_t startNs = 0) { installManual(startNs); }
    ~ScopedManual() { installReal(); }
    ScopedManual(const ScopedManual&) = delete;
    ScopedManual& operator=(const ScopedManual&) = delete;
};
class ScopedDiscrete {
public:
    explicit ScopedDiscrete(uint64_t startNs = 0) { installDiscrete(startNs); }
    ~ScopedDiscrete() { installReal(); }
    ScopedDiscrete(const ScopedDiscrete&) = delete;
    ScopedDiscrete& operator=(const ScopedDiscrete&) = delete;
};

// Suspends the caller until the clock has moved on by at least ns.
void sleepNs(uint64_t ns);
inline void sleepMs(uint64_t ms) { sleepNs(ms * 1000000u); }

// Deadline ns from now, saturating at kNever.
uint64_t deadlineAfterNs(uint64_t ns);
inline uint64_t deadlineAfterMs(uint64_t ms) {
    return ms >= kNever / 1000000u ? kNever : deadlineAfterNs(ms * 1000000u);
}

// Wakes waiters of cv after the state they test changed. Call it holding the
// lock that guards that state, or after having held it for the change. In
// Manual and Discrete mode only the waiters on cv wake (a step of time wakes
// only those whose deadline it passed): every change a wait tests must be
// announced on the cv that wait uses.
void notifyAll(std::condition_variable& cv);
void notifyOne(std::condition_variable& cv);

namespace detail {
bool realMode();
// A wait in real time on cv, told by a switch to another mode so it parks
// the other way at once; registered for its lifetime, which must lie inside
// the wait.
class RealWait {
public:
    explicit RealWait(std::condition_variable& cv);
    ~RealWait();
    RealWait(const RealWait&) = delete;
    RealWait& operator=(const RealWait&) = delete;
    std::condition_variable* cv;
    RealWait* prev = nullptr;
    RealWait* next = nullptr;
};
// Parks the caller once in a simulated wait on cv: returns false at once when
// the deadline has passed, else releases lock, sleeps until a notify of cv, a
// step of time past the deadline or a mode switch, takes lock again and
// returns true.
bool parkOnce(std::condition_variable& cv, std::unique_lock<std::mutex>& lock, uint64_t deadlineNs);
}  // namespace detail

// Waits, with lock held, until ready() or the clock passes deadlineNs
// (kNever: no limit). Returns ready(). Wake-ups are only sent by
// notifyAll/notifyOne, never by cv.notify_* directly.
template <class Pred>
bool waitUntil(std::condition_variable& cv, std::unique_lock<std::mutex>& lock, uint64_t deadlineNs,
               Pred ready) {
    for (;;) {
        if (ready()) {
            return true;
        }
        if (detail::realMode()) {
            if (deadlineNs != kNever && nowNs() >= deadlineNs) {
                return ready();
            }
            // A switch to another mode tells the waits it finds registered;
            // one made before this registered is seen here.
            detail::RealWait registered(cv);
            if (!detail::realMode()) {
                continue;
            }
            if (deadlineNs == kNever) {
                cv.wait(lock);
            } else {
                // The steady clock is the same monotonic clock nowNs reads in
                // Real mode.
                using namespace std::chrono;
                cv.wait_until(lock, steady_clock::time_point(nanoseconds(deadlineNs)));
            }
        } else if (!detail::parkOnce(cv, lock, deadlineNs)) {
            return ready();
        }
    }
}

}  // namespace platform::clock

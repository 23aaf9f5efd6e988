#pragma once

#include <cstdint>
#include <memory>

namespace platform {

// Scheduling priorities, named after the levels callers ask for.
enum class ThreadPriority : int32_t {
    Idle = -15,
    Lowest = -2,
    BelowNormal = -1,
    Normal = 0,
    AboveNormal = 1,
    Highest = 2,
    TimeCritical = 15,
};

using ThreadProc = uint32_t (*)(void* argument);

// A started thread. Destroying the object (or close) does not stop the
// thread: a thread still running goes on and frees its own state when it
// ends. Methods other than close may be called from any thread.
class Thread {
public:
    struct State;

    // Starts proc(argument) at once with the default stack. Null on failure.
    static std::unique_ptr<Thread> start(ThreadProc proc, void* argument);

    ~Thread();
    Thread(const Thread&) = delete;
    Thread& operator=(const Thread&) = delete;

    // True when the thread has ended within timeoutMs (kInfinite: no limit).
    // The first successful wait also releases the OS thread.
    bool wait(uint32_t timeoutMs);
    // The value proc returned; false while the thread is still running.
    bool exitCode(uint32_t* code) const;
    // Kernel id of the thread (known once start has returned).
    uint32_t id() const;
    // Asks the scheduler for the level. Raising above Normal needs the
    // right to real-time scheduling; false when the system refuses, and the
    // thread keeps the level it had.
    bool setPriority(ThreadPriority priority);
    ThreadPriority priority() const;
    // Lets the thread run on unobserved; later waits return false.
    void close();

private:
    explicit Thread(std::shared_ptr<State> state);
    std::shared_ptr<State> state_;
};

// Names the calling thread in the system's thread list (shortened to what
// the system keeps: 15 bytes).
void setCurrentThreadName(const char* name);

// For a thread that must keep time while the rest of the process and the
// machine are busy: real-time scheduling (TimeCritical) first; refused, what
// the desktop's real-time broker grants where the program turned it on
// (platform/rtkit: real time, else a high priority); else the highest nice
// level the system grants (-15, -10, -5); short of real time, a short time
// slice too (Slice.h). True only for real time; *niceTaken (optional) gets
// the nice level taken instead, 0 for none.
bool raiseTimeCritical(Thread& thread, int* niceTaken = nullptr);

// Test hook: the next `count` thread starts fail as the OS would when out of
// threads. Only tests call it.
void failNextThreadStartsForTesting(int32_t count);
// Test hook: raising above Normal is refused as on a system without the
// right to real time. Only tests call it.
void refuseRealTimeForTesting(bool refuse);

}  // namespace platform

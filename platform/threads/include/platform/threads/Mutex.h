#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>

namespace platform {

// A mutex that its owner may lock again; each lock needs its unlock.
// unlock by a thread that does not own it is undefined, as with the OS object.
class Mutex {
public:
    Mutex() = default;
    Mutex(const Mutex&) = delete;
    Mutex& operator=(const Mutex&) = delete;

    // True when owned within timeoutMs (kInfinite: no limit, 0: a try).
    bool lock(uint32_t timeoutMs = 0xFFFFFFFFu);
    void unlock();

private:
    // Timed locks wait on the system clock, so the owner is tracked by hand.
    std::mutex state_;
    std::condition_variable released_;
    std::thread::id owner_;
    uint32_t depth_ = 0;
};

// A critical section: re-entrant for its owner, never times out.
class CriticalSection {
public:
    CriticalSection() = default;
    CriticalSection(const CriticalSection&) = delete;
    CriticalSection& operator=(const CriticalSection&) = delete;

    void enter() { mutex_.lock(); }
    bool tryEnter() { return mutex_.try_lock(); }
    void leave() { mutex_.unlock(); }

private:
    std::recursive_mutex mutex_;
};

}  // namespace platform

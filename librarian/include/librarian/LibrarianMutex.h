/*
 * Hands one lock to one thread at a time and lets the holder take it again. owner_ and depth_
 * record who holds it and how many unlocks are still due; both are touched only under state_,
 * which is released while a thread waits and is not kept for as long as the lock itself. Blocked
 * threads wait on released_, and the unlock that brings depth_ back to 0 wakes them. LibrarianLock
 * ties one lock and its unlock to a scope.
 */
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>

#include "platform/clock/Clock.h"

// A recursive mutex whose waiters wait through the clock, so a simulation
// thread blocked on it counts as parked and simulated time can still move.
class LibrarianMutex {
public:
    void lock() {
        const std::thread::id self = std::this_thread::get_id();
        std::unique_lock<std::mutex> hold(state_);
        if (depth_ != 0 && owner_ == self) {
            ++depth_;
            return;
        }
        platform::clock::waitUntil(released_, hold, platform::clock::kNever, [&] { return depth_ == 0; });
        owner_ = self;
        depth_ = 1;
    }
    // As lock, but gives up (false) once abandon is above zero; whoever raises
    // it calls wakeWaiters afterwards.
    bool lockUnless(const std::atomic<int>& abandon) {
        const std::thread::id self = std::this_thread::get_id();
        std::unique_lock<std::mutex> hold(state_);
        if (depth_ != 0 && owner_ == self) {
            ++depth_;
            return true;
        }
        platform::clock::waitUntil(released_, hold, platform::clock::kNever,
                                   [&] { return depth_ == 0 || abandon.load() > 0; });
        // Waking with the lock still taken means abandon was raised. A free lock is taken even
        // when abandon is above zero.
        if (depth_ != 0) return false;
        owner_ = self;
        depth_ = 1;
        return true;
    }
    // Taking state_ first means a waiter that has just seen abandon at 0 is already waiting, so it
    // cannot miss this wake.
    void wakeWaiters() {
        std::lock_guard<std::mutex> hold(state_);
        platform::clock::notifyAll(released_);
    }
    bool tryLock() {
        const std::thread::id self = std::this_thread::get_id();
        std::lock_guard<std::mutex> hold(state_);
        if (depth_ != 0 && owner_ != self) return false;
        owner_ = self;
        ++depth_;
        return true;
    }
    void unlock() {
        std::lock_guard<std::mutex> hold(state_);
        // A call from a thread that does not hold the lock changes nothing.
        if (depth_ == 0 || owner_ != std::this_thread::get_id()) return;
        if (--depth_ == 0) {
            owner_ = std::thread::id();
            platform::clock::notifyAll(released_);
        }
    }
    bool heldByMe() {
        std::lock_guard<std::mutex> hold(state_);
        return depth_ != 0 && owner_ == std::this_thread::get_id();
    }

private:
    std::mutex state_;
    std::condition_variable released_;
    std::thread::id owner_;
    uint32_t depth_ = 0;
};

class LibrarianLock {
public:
    explicit LibrarianLock(LibrarianMutex& m) : m_(m) { m_.lock(); }
    ~LibrarianLock() { m_.unlock(); }
    LibrarianLock(const LibrarianLock&) = delete;
    LibrarianLock& operator=(const LibrarianLock&) = delete;

private:
    LibrarianMutex& m_;
};

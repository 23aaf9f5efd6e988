#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <mutex>
#include <thread>

#include "platform/clock/Clock.h"
#include "platform/threads/Mutex.h"
#include "platform/threads/Semaphore.h"

// The lock policy of the routing core in a user process: waits go through
// the system clock, so a test's manual clock sees every waiter.
namespace devicelib::bsp {

struct BspHostSync {
    class Condition;

    // Recursive, with a hold count; waiting on a condition lets go of every
    // hold and takes them all back afterwards.
    class Mutex {
    public:
        void lock() {
            const auto self = std::this_thread::get_id();
            if (owner_.load(std::memory_order_relaxed) == self) {
                ++holds_;
                return;
            }
            inner_.lock();
            owner_.store(self, std::memory_order_relaxed);
            holds_ = 1;
        }
        void unlock() {
            if (--holds_ == 0) {
                owner_.store(std::thread::id(), std::memory_order_relaxed);
                inner_.unlock();
            }
        }
        int holds() const { return holds_; }

    private:
        friend class Condition;
        std::mutex inner_;
        std::atomic<std::thread::id> owner_{};
        int holds_ = 0;
    };

    class Condition {
    public:
        void broadcast() { platform::clock::notifyAll(cv_); }
        // Mutex held (any number of times); returns with ready() true.
        template <class Ready>
        void wait(Mutex& m, Ready ready) {
            if (ready()) {
                return;
            }
            const int holds = m.holds_;
            m.holds_ = 0;
            m.owner_.store(std::thread::id(), std::memory_order_relaxed);
            std::unique_lock<std::mutex> lock(m.inner_, std::adopt_lock);
            platform::clock::waitUntil(cv_, lock, platform::clock::kNever, ready);
            lock.release();
            m.owner_.store(std::this_thread::get_id(), std::memory_order_relaxed);
            m.holds_ = holds;
        }

    private:
        std::condition_variable cv_;
    };

    class CriticalSection {
    public:
        void enter() { cs_.enter(); }
        void leave() { cs_.leave(); }

    private:
        platform::CriticalSection cs_;
    };

    class Semaphore {
    public:
        void post() { sem_.release(1); }
        bool wait(uint32_t timeoutMs) { return sem_.wait(timeoutMs); }

    private:
        platform::Semaphore sem_{0, INT32_MAX};
    };

    static void* allocate(size_t n) { return std::calloc(1, n); }
    static void free(void* p) { std::free(p); }
};

}  // namespace devicelib::bsp

#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <mutex>
#include <thread>

#include "platform/clock/Clock.h"
#include "platform/threads/Mutex.h"
#include "platform/threads/Wait.h"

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

    // Counts posts; a post made under PostsAfter reaches the waiter when
    // that scope ends, and a waiter is woken after the count's lock is let
    // go, so it does not wake only to block on a lock its poster holds.
    class Semaphore {
    public:
        void post();
        void release(uint32_t count) {
            if (count == 0) {
                return;
            }
            {
                std::lock_guard<std::mutex> hold(mutex_);
                count_ += count;
            }
            // Its waiters never destroy it: the runtime goes after its thread.
            platform::clock::notifyAll(cv_);
        }
        // True when a count was taken within timeoutMs (platform::kInfinite: no limit).
        bool wait(uint32_t timeoutMs) {
            const uint64_t deadline =
                timeoutMs == platform::kInfinite ? platform::clock::kNever : platform::clock::deadlineAfterMs(timeoutMs);
            std::unique_lock<std::mutex> hold(mutex_);
            if (!platform::clock::waitUntil(cv_, hold, deadline, [this] { return count_ > 0; })) {
                return false;
            }
            --count_;
            return true;
        }

    private:
        std::mutex mutex_;
        std::condition_variable cv_;
        uint64_t count_ = 0;
    };

    // While one lives on a thread, that thread's posts wait for its end: a
    // timer tick that queues work under the core's locks wakes the router
    // once, after it let them go.
    class PostsAfter {
    public:
        PostsAfter() : outer_(current()) { current() = this; }
        ~PostsAfter() {
            current() = outer_;
            for (int i = 0; i < used_; ++i) {
                held_[i].semaphore->release(held_[i].count);
            }
        }
        PostsAfter(const PostsAfter&) = delete;
        PostsAfter& operator=(const PostsAfter&) = delete;

        // False when it keeps no more semaphores: the post goes at once.
        bool hold(Semaphore* semaphore) {
            for (int i = 0; i < used_; ++i) {
                if (held_[i].semaphore == semaphore) {
                    ++held_[i].count;
                    return true;
                }
            }
            if (used_ == kHeld) {
                return false;
            }
            held_[used_++] = {semaphore, 1};
            return true;
        }
        static PostsAfter*& current() {
            thread_local PostsAfter* scope = nullptr;
            return scope;
        }

    private:
        static constexpr int kHeld = 4;
        struct Held {
            Semaphore* semaphore;
            uint32_t count;
        };
        PostsAfter* outer_;
        Held held_[kHeld]{};
        int used_ = 0;
    };

    static void* allocate(size_t n) { return std::calloc(1, n); }
    static void free(void* p) { std::free(p); }
};

inline void BspHostSync::Semaphore::post() {
    PostsAfter* later = PostsAfter::current();
    if (!later || !later->hold(this)) {
        release(1);
    }
}

}  // namespace devicelib::bsp

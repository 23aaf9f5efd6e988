/*
 * Keeps one flag under a mutex: set raises it and wakes waiters, wait blocks on it through
 * detail::waitFor, and an auto-reset wait lowers it again.
 */
#include "platform/threads/Event.h"

#include "Deadline.h"

namespace platform {

Event::Event(bool manualReset, bool initiallySignalled)
    : manualReset_(manualReset), signalled_(initiallySignalled) {}

void Event::set() {
    std::lock_guard<std::mutex> hold(mutex_);
    signalled_ = true;
    // Notify under the lock: a waiter that wakes may destroy the event.
    if (manualReset_) {
        clock::notifyAll(cond_);
    } else {
        clock::notifyOne(cond_);
    }
}

void Event::reset() {
    std::lock_guard<std::mutex> hold(mutex_);
    signalled_ = false;
}

bool Event::wait(uint32_t timeoutMs) {
    std::unique_lock<std::mutex> hold(mutex_);
    if (!detail::waitFor(cond_, hold, timeoutMs, [this] { return signalled_; })) {
        return false;
    }
    // Still under the lock, so one set lets a single auto-reset waiter through.
    if (!manualReset_) {
        signalled_ = false;
    }
    return true;
}

}  // namespace platform

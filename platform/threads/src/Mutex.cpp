/*
 * Builds a re-entrant timed lock from an owner id and a depth; state_ guards both and is held only
 * within each call.
 */
#include "platform/threads/Mutex.h"

#include "Deadline.h"

namespace platform {

bool Mutex::lock(uint32_t timeoutMs) {
    const std::thread::id self = std::this_thread::get_id();
    std::unique_lock<std::mutex> hold(state_);
    if (depth_ > 0 && owner_ == self) {
        ++depth_;
        return true;
    }
    // Depth 0 means free; a time-out leaves owner and depth as they were.
    if (!detail::waitFor(released_, hold, timeoutMs, [this] { return depth_ == 0; })) {
        return false;
    }
    owner_ = self;
    depth_ = 1;
    return true;
}

void Mutex::unlock() {
    std::lock_guard<std::mutex> hold(state_);
    if (depth_ == 0 || owner_ != std::this_thread::get_id()) {
        return;
    }
    if (--depth_ == 0) {
        owner_ = std::thread::id();
        clock::notifyOne(released_);
    }
}

}  // namespace platform

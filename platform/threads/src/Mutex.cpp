#include "platform/threads/Mutex.h"

#include <chrono>

#include "platform/threads/Wait.h"

namespace platform {

bool Mutex::lock(uint32_t timeoutMs) {
    if (timeoutMs == kInfinite) {
        mutex_.lock();
        return true;
    }
    if (timeoutMs == 0) {
        return mutex_.try_lock();
    }
    return mutex_.try_lock_for(std::chrono::milliseconds(timeoutMs));
}

void Mutex::unlock() {
    mutex_.unlock();
}

}  // namespace platform

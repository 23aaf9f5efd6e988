#include "corelib/threads/JxSemaphore.h"

#include <new>

#include "TimeoutMs.h"
#include "platform/threads/Semaphore.h"

JxSemaphore::JxSemaphore() = default;

JxSemaphore::~JxSemaphore() = default;

bool JxSemaphore::create(int32_t initialCount) {
    if (cell_ || initialCount < 0) {
        return false;
    }
    // Unnamed: a private object needs no name, and two semaphores created
    // in the same instant can never end up sharing one count.
    cell_.reset(new (std::nothrow) platform::Semaphore(initialCount, 2147483647));
    return cell_ != nullptr;
}

bool JxSemaphore::signal() {
    return cell_ && cell_->release(1);
}

bool JxSemaphore::wait(int32_t timeoutMs) {
    return cell_ && cell_->wait(toPlatformTimeout(timeoutMs));
}

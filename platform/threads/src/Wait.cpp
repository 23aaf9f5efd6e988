/*
 * Forwards ticks and sleeps to the platform clock, and asks the kernel for the calling thread's
 * id.
 */
#include "platform/threads/Wait.h"

#include <unistd.h>

#include "platform/clock/Clock.h"

namespace platform {

uint32_t tickCountMs() {
    return static_cast<uint32_t>(clock::nowMs());
}

void sleepMs(uint32_t ms) {
    clock::sleepMs(ms);
}

uint32_t currentThreadId() {
    return static_cast<uint32_t>(gettid());
}

}  // namespace platform

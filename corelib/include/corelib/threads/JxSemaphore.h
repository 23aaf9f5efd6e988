#pragma once

#include <cstdint>
#include <memory>

namespace platform {
class Semaphore;
}

// Counting semaphore, empty until create. signal and wait on an empty
// object fail at once. Any thread may signal or wait. Not copied.
class JxSemaphore {
public:
    JxSemaphore();
    virtual ~JxSemaphore();
    JxSemaphore(const JxSemaphore&) = delete;
    JxSemaphore& operator=(const JxSemaphore&) = delete;

    // Makes the semaphore with initialCount (maximum 2147483647). False when
    // the object already holds one (that one is kept) or creation fails.
    bool create(int32_t initialCount);
    bool signal();                   // adds one count; false without a semaphore
    bool wait(int32_t timeoutMs);    // takes one count; negative waits without limit

private:
    std::unique_ptr<platform::Semaphore> cell_;
};

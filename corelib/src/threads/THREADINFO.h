#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

#include "corelib/threads/JxEvent.h"
#include "corelib/threads/JxThreadPool.h"
#include "platform/threads/Thread.h"
#include "platform/threads/Wait.h"

// One started thread. Shared by the pool and the thread itself: each holds
// one reference and the last to let go frees the record, so a thread that
// finishes while the pool is destroyed never touches freed memory.
struct THREADINFO {
    std::unique_ptr<platform::Thread> thread;
    uint32_t osThreadId = 0;
    uint32_t id = 0;
    JxThreadPool::IThreadEntry* entry = nullptr;
    JxThreadPool::ThreadFunction function = nullptr;
    void* userData = nullptr;
    JxEvent done;                     // set once the body has returned
    int32_t result = 0;               // written before done is set
    uint8_t running = 1;              // cleared before done is set
    uint8_t joining = 0;              // under the pool lock
    uint8_t cancel = 0;               // under the pool lock
    std::atomic<int32_t> references{2};

    void release() {
        if (references.fetch_sub(1) == 1) {
            delete this;
        }
    }
};

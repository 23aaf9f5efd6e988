#pragma once
// A thread object over JxThreadManager: a body, its user data and the id of
// the running thread (0 = none). Destruction joins with a 5000 ms limit.
// Used by one thread at a time.
#include <cstdint>

#include "vuvizuvivi/JxThreadManager.h"

namespace jxdrv {

class JxThread {
public:
    JxThread(JxThreadBody body, void* userData);
    JxThread(const JxThread&) = delete;
    JxThread& operator=(const JxThread&) = delete;
    virtual ~JxThread();

    virtual bool isRunning();
    // kFailure while a thread of this object is still held.
    virtual int32_t start();
    virtual int32_t join() { return join(5000); }
    // 0 without a thread; else the body's result, or kTimeout after which the
    // thread is killed (see JxThreadManager::kill). The id is cleared either way.
    virtual int32_t join(uint32_t ms);
    virtual uint32_t id() const { return id_; }

private:
    JxThreadBody body_;
    void* userData_;
    uint32_t id_ = 0;
};

} // namespace jxdrv

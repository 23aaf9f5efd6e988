#pragma once

#include <memory>

namespace platform {
class CriticalSection;
}

// Critical section: enter and leave, re-entrant for its owner. Not copied.
class JxLock {
public:
    JxLock();
    virtual ~JxLock();
    JxLock(const JxLock&) = delete;
    JxLock& operator=(const JxLock&) = delete;

    void enter();
    void leave();

private:
    std::unique_ptr<platform::CriticalSection> cell_;
};

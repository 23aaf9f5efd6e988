#pragma once

#include "corelib/threads/JxLock.h"

// Holds a JxLock (entered on construction, left on destruction) for one
// scope. Borrows the lock, which must outlive it; not copied.
class JxLockGuard {
public:
    explicit JxLockGuard(JxLock& lock) : lock_(lock) { lock_.enter(); }
    ~JxLockGuard() { lock_.leave(); }
    JxLockGuard(const JxLockGuard&) = delete;
    JxLockGuard& operator=(const JxLockGuard&) = delete;

private:
    JxLock& lock_;
};

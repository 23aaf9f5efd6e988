#pragma once

#include <memory>

namespace platform {
class CriticalSection;
}

// The toolkit's critical section: re-entrant for its owner.
class XGLock {
public:
    XGLock();
    ~XGLock();
    XGLock(const XGLock&) = delete;
    XGLock& operator=(const XGLock&) = delete;

    void enter();
    void leave();

private:
    std::unique_ptr<platform::CriticalSection> section_;
};

// Holds an XGLock for a scope.
class XGLockHolder {
public:
    explicit XGLockHolder(XGLock& lock) : lock_(lock) { lock_.enter(); }
    ~XGLockHolder() { lock_.leave(); }
    XGLockHolder(const XGLockHolder&) = delete;
    XGLockHolder& operator=(const XGLockHolder&) = delete;

private:
    XGLock& lock_;
};

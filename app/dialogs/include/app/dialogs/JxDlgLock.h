/*
 * A recursive mutex and a scoped guard that holds it until the enclosing block ends, by return or
 * exception alike.
 */
#pragma once

#include <mutex>

// The dialog layer's critical section (re-entrant for its owner).
class JxDlgLock {
public:
    void enter() { mutex_.lock(); }
    void leave() { mutex_.unlock(); }
    // True adds one hold, even for the owning thread, and needs its own leave().
    bool tryEnter() { return mutex_.try_lock(); }

private:
    std::recursive_mutex mutex_;
};

class JxDlgLockGuard {
public:
    explicit JxDlgLockGuard(JxDlgLock& lock) : lock_(lock) { lock_.enter(); }
    ~JxDlgLockGuard() { lock_.leave(); }
    JxDlgLockGuard(const JxDlgLockGuard&) = delete;
    JxDlgLockGuard& operator=(const JxDlgLockGuard&) = delete;

private:
    JxDlgLock& lock_;
};

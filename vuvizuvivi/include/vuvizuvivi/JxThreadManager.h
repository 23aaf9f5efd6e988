#pragma once
// The process-wide thread starter: threads are keyed by ids from 1 upward and
// joined with a time-out. Thread-safe: the map is guarded by one lock and waits
// happen outside it. Joining or killing one thread from two threads at once is
// refused (kJoinUnderWay).
//
// A thread cannot be terminated safely here, so kill is cooperative: it asks
// the thread to stop (cancelRequested answers true inside it), waits up to
// 100 ms, and then forgets the record; a thread still running goes on until
// its body returns, and must not rely on what its caller freed.
#include <cstdint>
#include <map>
#include <memory>

#include "vuvizuvivi/IJxThreadEntry.h"
#include "vuvizuvivi/JxCriticalSection.h"

namespace jxdrv {

using JxThreadBody = int32_t (*)(void* userData);

class JxThreadManager {
public:
    struct THREADINFO;

    // Created on first use (thread-safe), lives until the process ends.
    static JxThreadManager& instance();

    // Starts body(userData); id receives the new id. kThreadStartFailed when
    // the OS thread cannot start (no record is kept).
    int32_t start(JxThreadBody body, void* userData, uint32_t& id);
    int32_t start(IJxThreadEntry* entry, void* userData, uint32_t& id);
    // False for an unknown id.
    bool isRunning(uint32_t id);
    // The body's result (the record is then removed); kUnknownThread,
    // kJoinUnderWay, or kTimeout (the record stays).
    int32_t join(uint32_t id, uint32_t ms);
    // 0 when the thread ended within 100 ms, kTimeout when it was left running
    // with its stop requested; the record is removed either way.
    int32_t kill(uint32_t id);
    // True inside a thread of this manager whose stop was requested.
    static bool cancelRequested();

private:
    JxThreadManager() = default;
    int32_t startInfo(std::shared_ptr<THREADINFO> info, uint32_t& id);
    // Marks thread id as being joined (and asked to stop when cancel) and hands
    // it out; kUnknownThread or kJoinUnderWay leave everything as it was.
    int32_t claim(uint32_t id, bool cancel, std::shared_ptr<THREADINFO>& info);

    JxCriticalSection lock_;
    std::map<uint32_t, std::shared_ptr<THREADINFO>> threads_;
    uint32_t nextId_ = 1;
};

} // namespace jxdrv

#pragma once

#include <cstdint>
#include <map>

#include "corelib/threads/JxMutex.h"

struct THREADINFO;

// Starts, cancels and joins the program's threads by a small id. Ids come
// from one process-wide counter starting at 1 and are never reused, so 0
// names no thread. A thread's record lives from its start until it is
// joined, or until the pool is destroyed. All members may be called from
// any thread; one join per id at a time.
class JxThreadPool {
public:
    // A thread body. The object must outlive the thread's run.
    class IThreadEntry {
    public:
        virtual ~IThreadEntry() = default;
        virtual int32_t run(void* userData) = 0;
    };
    using ThreadFunction = int32_t (*)(void* userData);

    // Status codes of joinThread.
    static constexpr int32_t kNoSuchThread = -1;
    static constexpr int32_t kJoinInProgress = -100;
    static constexpr int32_t kJoinTimedOut = -101;

    JxThreadPool();
    // Frees the records of threads that have finished; threads still running
    // keep theirs and free them when they end. Nothing is stopped.
    virtual ~JxThreadPool();
    JxThreadPool(const JxThreadPool&) = delete;
    JxThreadPool& operator=(const JxThreadPool&) = delete;

    // The process's pool, made on first use; the program deletes it at shutdown.
    static JxThreadPool* instance();

    // Starts a thread calling entry->run(0); the second argument is unused.
    // False, with nothing recorded and outId untouched, when the thread cannot start.
    bool startThreadEntry(IThreadEntry* entry, void* unused, uint32_t* outId);
    // Starts a thread calling function(userData); as startThreadEntry otherwise.
    bool startThread(ThreadFunction function, void* userData, uint32_t* outId);

    // Raises the thread's cancel flag; an unknown id is ignored.
    void requestCancel(uint32_t id);
    // The cancel flag; false for an unknown id.
    bool isCancelRequested(uint32_t id);
    // Asks time-critical scheduling for a running thread of the pool
    // (platform::raiseTimeCritical): true for real time. Refused, the thread
    // runs on at the best nice level granted (*niceTaken, 0 for none);
    // false too for an unknown or ended id.
    bool raiseTimeCritical(uint32_t id, int* niceTaken = nullptr);
    // Waits up to timeoutMs (negative: no limit) for the thread, then forgets
    // it and returns its result. kNoSuchThread, kJoinInProgress, or
    // kJoinTimedOut (the record stays and may be joined again).
    int32_t joinThread(uint32_t id, int32_t timeoutMs);

private:
    bool start(IThreadEntry* entry, ThreadFunction function, void* userData, uint32_t* outId);

    JxMutex lock_;
    std::map<uint32_t, THREADINFO*> threads_;
};

#pragma once

#include <cstdint>

#include "corelib/containers/JxList.h"
#include "corelib/threads/JxEvent.h"
#include "corelib/threads/JxLock.h"
#include "corelib/threads/JxPendingWork.h"
#include "corelib/threads/JxThreadPool.h"
#include "edlib/notifications/IJxEdLibThreadEventQueueDelegate.h"

// Hands small events {id, a, b, c} to one worker thread, which passes them
// to the delegate in order. Repeats coalesce: an id already waiting is
// dropped, and so is the id being handled unless the post forces it.
// Any thread may post; only the worker calls the delegate.
class JxEdLibThreadEventQueue : public JxThreadPool::IThreadEntry {
public:
    struct Event {
        int32_t id;
        int32_t a;
        int32_t b;
        int32_t c;
    };
    static constexpr int32_t kStopEventId = -1;
    static constexpr int32_t kNoEventId = -2;
    static constexpr int32_t kDeferredEventId = 8;

    JxEdLibThreadEventQueue();
    // Stops a worker still running (waiting events are dropped) and waits
    // for it to end before the queue goes away.
    ~JxEdLibThreadEventQueue() override;
    JxEdLibThreadEventQueue(const JxEdLibThreadEventQueue&) = delete;
    JxEdLibThreadEventQueue& operator=(const JxEdLibThreadEventQueue&) = delete;

    // Set before start; not owned.
    void setDelegate(IJxEdLibThreadEventQueueDelegate* delegate);
    // Starts the worker through the thread pool. Events posted before are
    // kept and handled. False when a worker is already running or the
    // thread cannot start. A stopped queue takes posts again after a start.
    bool start();
    uint32_t workerThreadId();
    // Set before start: under a manual or discrete clock the worker counts as
    // a simulation thread, so tests step time only while it is parked.
    void setWorkerIsSimulationThread(bool on) { simulatedWorker_ = on; }

    // Queues {id, a, b, 0}; c is not kept. False when dropped as a repeat,
    // refused because the queue was stopped, or out of memory.
    bool postEvent(int32_t id, int32_t a, int32_t b, int32_t c, bool force);
    // Queues {8, 0, 0, 0} without coalescing. False once the queue was stopped.
    bool postDeferredEvent();
    // Queues the stop event ahead of everything waiting (urgent) or behind
    // it, then waits up to timeoutMs (negative: no limit). True when the
    // worker ended in time (or none was running). From here on posts are
    // refused until the next start.
    bool stop(bool urgent, int32_t timeoutMs);

    int32_t run(void* userData) override;   // the worker loop

private:
    uint32_t takeEndedWorkerLocked();
    // Under lock_, after each change of what waits or runs.
    void noteBusyLocked() { busy_.set(pending_.head() != nullptr || running_.id != kNoEventId); }

    uint32_t workerId_ = 0;         // pool id, until joined
    bool simulatedWorker_ = false;
    bool workerSimulated_ = false;  // this run's worker registered with the clock
    IJxEdLibThreadEventQueueDelegate* delegate_ = nullptr;
    JxLock lock_;
    JxEvent work_;
    JxList<Event> pending_;
    Event running_{kNoEventId, 0, 0, 0};
    JxEvent done_;
    bool workerLive_ = false;       // from start until the worker leaves its loop
    bool stopped_ = false;          // posts refused
    jxpendingwork::Flag busy_;      // an event waits or runs; under lock_
};

#pragma once

#include <cstdint>

#include "corelib/JxEvent.h"
#include "corelib/JxList.h"
#include "corelib/JxLock.h"
#include "corelib/JxThreadPool.h"
#include "edlib/IJxEdLibThreadEventQueueDelegate.h"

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
    // Tests on a simulated clock: the worker of the next start registers as
    // a simulation thread, so advancing time waits for it to finish.
    void setWorkerIsSimulationThread(bool on);
    // Starts the worker through the thread pool. Events posted before are
    // kept and handled. False when a worker is already running or the
    // thread cannot start. A stopped queue takes posts again after a start.
    bool start();
    uint32_t workerThreadId();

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

    uint32_t workerId_ = 0;         // pool id, until joined
    IJxEdLibThreadEventQueueDelegate* delegate_ = nullptr;
    JxLock lock_;
    JxEvent work_;
    JxList<Event> pending_;
    Event running_{kNoEventId, 0, 0, 0};
    JxEvent done_;
    bool workerLive_ = false;       // from start until the worker leaves its loop
    bool stopped_ = false;          // posts refused
    bool simulated_ = false;        // next worker registers with the clock
    bool workerSimulated_ = false;  // the running worker registered
};

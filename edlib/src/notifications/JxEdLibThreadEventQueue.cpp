/*
 * Hands events to a delegate on one pooled worker thread. Posts append to a pending list under
 * lock_ and signal work_; run() takes events from the head and calls the delegate with the lock
 * released, so a handler can post again. stop() sends a stop event through the same list and waits
 * for done_. The ended thread's id is then taken under the lock and joined outside it, after which
 * start() can begin a new worker.
 */
#include "edlib/notifications/JxEdLibThreadEventQueue.h"

#include <optional>

#include "platform/clock/Clock.h"

#include "corelib/threads/JxLockGuard.h"

namespace {

// Zero means no thread, so callers can pass on takeEndedWorkerLocked()'s result unchecked.
void joinEnded(uint32_t id) {
    // The worker has left its loop; the join only collects the thread.
    if (id != 0) {
        JxThreadPool::instance()->joinThread(id, -1);
    }
}

}  // namespace

JxEdLibThreadEventQueue::JxEdLibThreadEventQueue() = default;

JxEdLibThreadEventQueue::~JxEdLibThreadEventQueue() {
    stop(true, -1);
    uint32_t id;
    {
        JxLockGuard hold(lock_);
        id = workerId_;
        workerId_ = 0;
    }
    joinEnded(id);
}

// Takes effect from the next event taken off the list. A handler call already running keeps the
// previous delegate, which must stay alive until that call returns.
void JxEdLibThreadEventQueue::setDelegate(IJxEdLibThreadEventQueueDelegate* delegate) {
    JxLockGuard hold(lock_);
    delegate_ = delegate;
}

uint32_t JxEdLibThreadEventQueue::workerThreadId() {
    JxLockGuard hold(lock_);
    return workerId_;
}

// Gives out the id of an ended worker once and zeroes it, so two callers cannot join the same
// thread. The caller holds lock_.
uint32_t JxEdLibThreadEventQueue::takeEndedWorkerLocked() {
    if (workerLive_) {
        return 0;
    }
    uint32_t id = workerId_;
    workerId_ = 0;
    return id;
}

bool JxEdLibThreadEventQueue::start() {
    uint32_t ended;
    {
        JxLockGuard hold(lock_);
        // Still true after a stop() that timed out, until the worker really leaves its loop.
        if (workerLive_) {
            return false;
        }
        ended = takeEndedWorkerLocked();
        uint32_t id = 0;
        // Counted before the thread starts, so time cannot move before it first parks.
        workerSimulated_ = simulatedWorker_ && platform::clock::mode() != platform::clock::Mode::Real;
        if (workerSimulated_) platform::clock::expectSimulationThread();
        // The new thread blocks on lock_ in run() until the fields below are set, so it cannot end
        // and signal done_ before they are ready.
        if (!JxThreadPool::instance()->startThreadEntry(this, nullptr, &id)) {
            if (workerSimulated_) platform::clock::cancelExpectedSimulationThread();
            // Puts the old id back so that a later start() or stop() can still join that thread.
            workerId_ = ended;
            return false;
        }
        workerId_ = id;
        workerLive_ = true;
        stopped_ = false;
        done_.reset();
    }
    joinEnded(ended);
    return true;
}

bool JxEdLibThreadEventQueue::postEvent(int32_t id, int32_t a, int32_t b, int32_t c, bool force) {
    {
        JxLockGuard hold(lock_);
        if (stopped_) {
            return false;
        }
        // force lifts this check but not the one on pending events. While id 5 runs, a forced post
        // of 5 is queued, and a second forced one is refused because the first is still waiting.
        if (id == running_.id && !force) {
            return false;
        }
        for (auto* n = pending_.head(); n; n = n->next) {
            if (n->value.id == id) {
                return false;
            }
        }
        if (!pending_.append(Event{id, a, b, 0})) {
            return false;
        }
        noteBusyLocked();
    }
    work_.set();
    return true;
}

bool JxEdLibThreadEventQueue::postDeferredEvent() {
    {
        JxLockGuard hold(lock_);
        if (stopped_) {
            return false;
        }
        if (!pending_.append(Event{kDeferredEventId, 0, 0, 0})) {
            return false;
        }
        noteBusyLocked();
    }
    work_.set();
    return true;
}

// An urgent stop goes ahead of the waiting events, which are then dropped; otherwise they run
// first. False means the worker was not seen to end, though posting stays closed. A handler must
// not call this with an endless timeout: it would wait for its own thread.
bool JxEdLibThreadEventQueue::stop(bool urgent, int32_t timeoutMs) {
    uint32_t ended;
    bool workerToTell;
    {
        JxLockGuard hold(lock_);
        stopped_ = true;
        workerToTell = workerLive_;
        if (!workerLive_) {
            pending_.clear();
            noteBusyLocked();
            ended = takeEndedWorkerLocked();
        } else {
            Event stopEvent{kStopEventId, 0, 0, 0};
            // Without memory for the stop event the worker cannot be told;
            // report that it did not end.
            if (!(urgent ? pending_.prepend(stopEvent) : pending_.append(stopEvent))) {
                return false;
            }
            ended = 0;
        }
    }
    // A queue whose worker never started has nobody to give the done signal.
    if (workerToTell) {
        work_.set();
        if (!done_.wait(timeoutMs)) {
            return false;
        }
        // Another caller may have taken the id or started a new worker since the signal; the id is
        // then 0 and nothing is joined.
        JxLockGuard hold(lock_);
        ended = takeEndedWorkerLocked();
    }
    joinEnded(ended);
    return true;
}

int32_t JxEdLibThreadEventQueue::run(void*) {
    std::optional<platform::clock::SimulationThread> simulated;
    if (workerSimulated_) simulated.emplace(true);
    lock_.enter();
    running_ = Event{kNoEventId, 0, 0, 0};
    for (;;) {
        while (!pending_.head()) {
            work_.reset();   // under the lock: a post after this sets it again
            lock_.leave();
            work_.wait(-1);
            lock_.enter();
        }
        Event event = pending_.head()->value;
        pending_.removeFirst();
        if (event.id == kStopEventId) {
            break;
        }
        running_ = event;
        IJxEdLibThreadEventQueueDelegate* delegate = delegate_;
        lock_.leave();
        if (delegate) {
            delegate->handleThreadEvent(event.id, event.a, event.b, event.c);
        }
        lock_.enter();
        running_ = Event{kNoEventId, 0, 0, 0};
        noteBusyLocked();
    }
    // Events behind the stop event are discarded.
    pending_.clear();
    noteBusyLocked();
    workerLive_ = false;
    done_.set();   // under the lock, so a later start's reset cannot be overtaken
    lock_.leave();
    return 0;
}

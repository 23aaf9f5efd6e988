// Timers, DPCs and the dispatch-level workers that run them.

#include "KernelInternal.h"

#include <algorithm>

#include "platform/clock/StepHook.h"
#include "platform/kernel/KernelSim.h"

using namespace platform::kernel;
using namespace platform::kernel::detail;

namespace {

__attribute__((tls_model("initial-exec"))) thread_local bool tDispatchWorker = false;

// New work: the idle worker to wake for it, if any. None when a worker
// queued it (it looks again before it parks) or one woken already has yet
// to run (it takes all that is queued).
IdleSlot* workQueuedLocked(Dispatcher& d) {
    ++d.workGeneration;
    if (tDispatchWorker || d.pendingWakes > 0 || d.idleWorkers == 0) {
        return nullptr;
    }
    for (size_t i = 0; i < d.workers.size(); ++i) {
        IdleSlot* slot = d.slots[i].get();
        if (slot->idle && !slot->woken) {
            slot->woken = true;
            ++d.pendingWakes;
            return slot;
        }
    }
    return nullptr;
}

// Woken once the lock is let go, a worker does not block on it at once.
void wakeWorkerUnlocked(IdleSlot* slot) {
    if (slot) {
        clk::notifyAll(slot->cv);
    }
}

void wakeAllIdleLocked(Dispatcher& d) {
    for (size_t i = 0; i < d.workers.size(); ++i) {
        if (d.slots[i]->idle) {
            clk::notifyAll(d.slots[i]->cv);
        }
    }
}

// Manual time moves only by steps, and each step runs the timers that fell
// due on the stepping thread: no worker waits for a timer then.
bool timersRunBySteps() {
    return clk::mode() == clk::Mode::Manual;
}

// A timer set anew: the worker waiting for timers may have to wait less.
void timerSetLocked(Dispatcher& d, const KTIMER* t) {
    clk::setStepHookDueNs(earliestTimerLocked(d));
    if (timersRunBySteps()) {
        // One due already would wait for the next step.
        const uint64_t now = clk::nowNs();
        if (t->DueNs <= now) {
            expireTimersLocked(d, now);
        }
        return;
    }
    ++d.workGeneration;
    if (d.idleWorkers > 0 && (!d.timerWatched || t->DueNs < d.watchedUntil)) {
        wakeAllIdleLocked(d);
    }
}

void startWorkersLocked(Dispatcher& d, unsigned count);

IdleSlot* queueDpcLocked(Dispatcher& d, KDPC* dpc, PVOID a1, PVOID a2) {
    dpc->SystemArgument1 = a1;
    dpc->SystemArgument2 = a2;
    dpc->Inserted = TRUE;
    d.dpcs.push_back(dpc);
    if (d.workers.empty() && !clk::inStepHook()) {
        startWorkersLocked(d, 2);
    }
    return workQueuedLocked(d);
}

// Runs the first queued DPC not running elsewhere, else the first work
// item, at DISPATCH_LEVEL with the lock let go meanwhile. False when there
// was nothing to run.
bool runQueuedLocked(Dispatcher& d, std::unique_lock<std::mutex>& lock) {
    for (auto it = d.dpcs.begin(); it != d.dpcs.end(); ++it) {
        KDPC* dpc = *it;
        if (std::find(d.runningDpcs.begin(), d.runningDpcs.end(), dpc) != d.runningDpcs.end()) {
            continue;  // its runner takes it up again once done
        }
        d.dpcs.erase(it);
        d.runningDpcs.push_back(dpc);
        dpc->Inserted = FALSE;
        const PKDEFERRED_ROUTINE routine = dpc->DeferredRoutine;
        PVOID context = dpc->DeferredContext, a1 = dpc->SystemArgument1, a2 = dpc->SystemArgument2;
        lock.unlock();
        routine(dpc, context, a1, a2);
        if (tIrql != DISPATCH_LEVEL) {
            recordViolation("a DPC returned at IRQL " + std::to_string(tIrql));
            tIrql = DISPATCH_LEVEL;
        }
        lock.lock();
        d.runningDpcs.erase(std::find(d.runningDpcs.begin(), d.runningDpcs.end(), dpc));
        return true;
    }
    if (d.work.empty()) {
        return false;
    }
    auto job = std::move(d.work.front());
    d.work.pop_front();
    lock.unlock();
    job();
    if (tIrql != DISPATCH_LEVEL) {
        recordViolation("dispatch-level work returned at IRQL " + std::to_string(tIrql));
        tIrql = DISPATCH_LEVEL;
    }
    lock.lock();
    return true;
}

// The clock's step hook: the stepping thread expires the timers that fell
// due and runs what that queued as a dispatch worker would, so a step wakes
// no worker. Whatever another thread queues meanwhile it runs too.
void runDueOnStep(uint64_t now) {
    // Discrete time may jump on while this thread, which takes no part in
    // it, runs a DPC: there the workers keep waiting for the timers.
    if (!timersRunBySteps()) {
        return;
    }
    Dispatcher& d = dispatcher();
    const KIRQL savedIrql = tIrql;
    const bool savedWorker = tDispatchWorker;
    tIrql = DISPATCH_LEVEL;
    tDispatchWorker = true;  // queued work is run here, not handed to a worker
    {
        std::unique_lock<std::mutex> lock(d.mutex);
        do {
            expireTimersLocked(d, now);
        } while (runQueuedLocked(d, lock));
        // Left queued only behind itself running on a worker, which takes
        // it up again.
    }
    tDispatchWorker = savedWorker;
    tIrql = savedIrql;
}

// Installed when the library loads, before any timer can be set.
[[maybe_unused]] const bool kStepHookSet = (clk::setStepHook(runDueOnStep), true);

void workerLoop(IdleSlot* slot) {
    clk::SimulationThread sim(true);
    tIrql = DISPATCH_LEVEL;
    tDispatchWorker = true;
    Dispatcher& d = dispatcher();
    std::unique_lock<std::mutex> lock(d.mutex);
    while (!d.stopping) {
        expireTimersLocked(d, clk::nowNs());
        if (runQueuedLocked(d, lock)) {
            continue;
        }
        const uint64_t seen = d.workGeneration;
        const bool real = clk::mode() == clk::Mode::Real;
        const bool watch = real || (!d.timerWatched && !timersRunBySteps());
        uint64_t until = watch ? earliestTimerLocked(d) : clk::kNever;
        if (real) {
            // A real-time wait does not notice a later switch to simulated
            // time: come back now and then.
            until = std::min(until, clk::deadlineAfterMs(100));
        } else if (watch) {
            d.timerWatched = true;
            d.watchedUntil = until;
        }
        ++d.idleWorkers;
        slot->idle = true;
        clk::waitUntil(slot->cv, lock, until, [&] { return d.workGeneration != seen || d.stopping; });
        slot->idle = false;
        if (slot->woken) {
            slot->woken = false;
            --d.pendingWakes;
        }
        --d.idleWorkers;
        if (watch && !real) {
            d.timerWatched = false;
        }
    }
}

void startWorkersLocked(Dispatcher& d, unsigned count) {
    while (d.workers.size() < count) {
        if (d.slots.size() <= d.workers.size()) {
            d.slots.push_back(std::make_unique<IdleSlot>());
        }
        clk::expectSimulationThread();
        d.workers.emplace_back(workerLoop, d.slots[d.workers.size()].get());
    }
}

}  // namespace

namespace platform::kernel::detail {

uint64_t earliestTimerLocked(const Dispatcher& d) {
    uint64_t earliest = clk::kNever;
    for (const KTIMER* t : d.timers) {
        earliest = std::min(earliest, t->DueNs);
    }
    return earliest;
}

void expireTimersLocked(Dispatcher& d, uint64_t now) {
    uint64_t earliest = clk::kNever;
    std::vector<KTIMER*>& due = d.expiring;
    for (KTIMER* t : d.timers) {
        if (t->DueNs <= now) {
            due.push_back(t);
        } else {
            earliest = std::min(earliest, t->DueNs);
        }
    }
    // Timers passed in one step queue their DPCs in the order they fell due.
    if (due.size() > 1) {
        std::stable_sort(due.begin(), due.end(), [](const KTIMER* a, const KTIMER* b) { return a->DueNs < b->DueNs; });
    }
    for (KTIMER* t : due) {
        t->Header.SignalState = 1;
        wakeWaitersLocked(d, &t->Header);
        if (t->Dpc && !t->Dpc->Inserted) {
            wakeWorkerUnlocked(queueDpcLocked(d, t->Dpc, nullptr, nullptr));  // under the lock: rare
        }
        if (t->PeriodNs) {
            t->DueNs += t->PeriodNs;
            if (!t->Dpc) {
                while (t->DueNs <= now) {
                    t->DueNs += t->PeriodNs;
                }
            }
            earliest = std::min(earliest, t->DueNs);
        } else {
            t->Inserted = FALSE;
            d.timers.erase(t);
        }
    }
    due.clear();
    clk::setStepHookDueNs(earliest);
}

}  // namespace platform::kernel::detail

namespace platform::kernel {

void startDispatchWorkers(unsigned count) {
    Dispatcher& d = dispatcher();
    std::lock_guard<std::mutex> hold(d.mutex);
    startWorkersLocked(d, count);
}

void stopDispatchWorkers() {
    Dispatcher& d = dispatcher();
    std::vector<std::thread> workers;
    {
        std::lock_guard<std::mutex> hold(d.mutex);
        d.stopping = true;
        wakeAllIdleLocked(d);
        workers.swap(d.workers);
    }
    for (auto& w : workers) {
        w.join();
    }
    std::lock_guard<std::mutex> hold(d.mutex);
    d.stopping = false;
}

void runAtDispatch(std::function<void()> work) {
    Dispatcher& d = dispatcher();
    IdleSlot* wake;
    {
        std::lock_guard<std::mutex> hold(d.mutex);
        d.work.push_back(std::move(work));
        if (d.workers.empty() && !clk::inStepHook()) {
            startWorkersLocked(d, 2);
        }
        wake = workQueuedLocked(d);
    }
    wakeWorkerUnlocked(wake);
}

}  // namespace platform::kernel

void KeInitializeDpc(PKDPC dpc, PKDEFERRED_ROUTINE routine, PVOID context) {
    dpc->DeferredRoutine = routine;
    dpc->DeferredContext = context;
    dpc->SystemArgument1 = nullptr;
    dpc->SystemArgument2 = nullptr;
    dpc->Inserted = FALSE;
}

BOOLEAN KeInsertQueueDpc(PKDPC dpc, PVOID arg1, PVOID arg2) {
    Dispatcher& d = dispatcher();
    IdleSlot* wake;
    {
        std::lock_guard<std::mutex> hold(d.mutex);
        if (dpc->Inserted) {
            return FALSE;
        }
        wake = queueDpcLocked(d, dpc, arg1, arg2);
    }
    wakeWorkerUnlocked(wake);
    return TRUE;
}

BOOLEAN KeRemoveQueueDpc(PKDPC dpc) {
    Dispatcher& d = dispatcher();
    std::lock_guard<std::mutex> hold(d.mutex);
    if (!dpc->Inserted) {
        return FALSE;
    }
    for (auto it = d.dpcs.begin(); it != d.dpcs.end(); ++it) {
        if (*it == dpc) {
            d.dpcs.erase(it);
            break;
        }
    }
    dpc->Inserted = FALSE;
    return TRUE;
}

void KeInitializeTimer(PKTIMER timer) {
    KeInitializeTimerEx(timer, 0);
}

void KeInitializeTimerEx(PKTIMER timer, int type) {
    Dispatcher& d = dispatcher();
    std::lock_guard<std::mutex> hold(d.mutex);
    timer->Header.Type = type == 1 ? kTimerSynchronization : kTimerNotification;
    timer->Header.SignalState = 0;
    timer->DueNs = clk::kNever;
    timer->PeriodNs = 0;
    timer->Dpc = nullptr;
    timer->Inserted = FALSE;
}

BOOLEAN KeSetTimer(PKTIMER timer, LARGE_INTEGER dueTime, PKDPC dpc) {
    return KeSetTimerEx(timer, dueTime, 0, dpc);
}

BOOLEAN KeSetTimerEx(PKTIMER timer, LARGE_INTEGER dueTime, LONG periodMs, PKDPC dpc) {
    requireIrqlAtMost(DISPATCH_LEVEL, "KeSetTimer");
    Dispatcher& d = dispatcher();
    std::lock_guard<std::mutex> hold(d.mutex);
    const BOOLEAN was = timer->Inserted;
    timer->DueNs = deadlineFor(&dueTime);
    timer->PeriodNs = periodMs > 0 ? static_cast<uint64_t>(periodMs) * 1000000u : 0;
    timer->Dpc = dpc;
    timer->Header.SignalState = 0;
    timer->Inserted = TRUE;
    d.timers.insert(timer);
    if (dpc && d.workers.empty() && !timersRunBySteps()) {
        startWorkersLocked(d, 2);
    }
    // Waiters on the timer test it again, with its new due time.
    wakeWaitersLocked(d, &timer->Header);
    timerSetLocked(d, timer);
    return was;
}

BOOLEAN KeCancelTimer(PKTIMER timer) {
    Dispatcher& d = dispatcher();
    std::lock_guard<std::mutex> hold(d.mutex);
    const BOOLEAN was = timer->Inserted;
    timer->Inserted = FALSE;
    d.timers.erase(timer);
    clk::setStepHookDueNs(earliestTimerLocked(d));
    return was;
}

BOOLEAN KeReadStateTimer(PKTIMER timer) {
    Dispatcher& d = dispatcher();
    std::lock_guard<std::mutex> hold(d.mutex);
    expireTimersLocked(d, clk::nowNs());
    return timer->Header.SignalState > 0;
}

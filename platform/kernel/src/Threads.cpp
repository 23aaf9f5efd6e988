// System threads.

#include "KernelInternal.h"

#include "platform/kernel/KernelSim.h"

using namespace platform::kernel;
using namespace platform::kernel::detail;

namespace {

// System threads.
struct ThreadObject {
    DISPATCHER_HEADER Header;  // first: waits see a dispatcher object
    // Starts at two, one reference for the handle and one for the running thread;
    // ObReferenceObjectByHandle adds more.
    std::atomic<int> refs;
    PKSTART_ROUTINE start;
    PVOID context;
};
struct HandleEntry {
    uint32_t magic;
    ThreadObject* thread;
};
constexpr uint32_t kHandleMagic = 0x7448646e;

void unrefThread(ThreadObject* t) {
    // fetch_sub returns the count before the decrement, so 1 means this was the last reference.
    if (t->refs.fetch_sub(1) == 1) {
        delete t;
    }
}

// Thrown by PsTerminateSystemThread and caught in systemThreadMain, so the stack between them
// unwinds and its destructors run.
struct SystemThreadExit {
    NTSTATUS status;
};

void systemThreadMain(ThreadObject* t) {
    {
        clk::SimulationThread sim(true);
        tIrql = PASSIVE_LEVEL;
        // Zero makes currentThreadId draw a fresh number on its next call.
        tThreadId = 0;  // the OS thread may have carried an earlier system thread
        try {
            t->start(t->context);
        } catch (const SystemThreadExit&) {
        } catch (...) {
            recordViolation("a system thread ended with an unhandled exception");
        }
        if (tIrql != PASSIVE_LEVEL) {
            recordViolation("a system thread ended at IRQL " + std::to_string(tIrql));
        }
        Dispatcher& d = dispatcher();
        // Signal, live count and wake-ups change under one lock, so nobody holding it sees the
        // thread half ended. The guard is destroyed before sim, so the lock is free when sim goes.
        std::lock_guard<std::mutex> hold(d.mutex);
        t->Header.SignalState = 1;
        --d.liveThreads;
        wakeWaitersLocked(d, &t->Header);
        clk::notifyAll(d.threadsEnded);
    }
    // Comes last, as the thread's own reference keeps the header valid while its waiters are
    // woken.
    unrefThread(t);
}

// Starting an OS thread costs milliseconds under the sanitizers, and a
// driver starts a system thread per open handle: an OS thread whose work
// ended waits for the next instead of ending. Idle, it is no simulation
// thread, so it waits on a bare condition variable.
struct ThreadReuse {
    std::mutex mutex;
    std::condition_variable cv;
    std::vector<std::function<void()>> work;
    size_t idle = 0;
};

ThreadReuse& threadReuse() {
    static auto* r = new ThreadReuse;
    return *r;
}

void reusedThreadMain(std::function<void()> work) {
    ThreadReuse& r = threadReuse();
    for (;;) {
        work();
        // Drops whatever the finished job captured before the thread parks, perhaps for long.
        work = nullptr;
        std::unique_lock<std::mutex> lock(r.mutex);
        ++r.idle;
        // The predicate catches work queued before the wait began and ignores spurious wake-ups.
        r.cv.wait(lock, [&] { return !r.work.empty(); });
        --r.idle;
        work = std::move(r.work.back());
        r.work.pop_back();
    }
}

}  // namespace

namespace platform::kernel {

void runOnReusedThread(std::function<void()> work) {
    ThreadReuse& r = threadReuse();
    {
        std::unique_lock<std::mutex> hold(r.mutex);
        // A thread stays counted as idle until it wakes and takes its job, so queued jobs are set
        // against the count. With two idle and one queued, a thread is spare; with two queued,
        // both are spoken for and a new one starts. Otherwise a job could wait behind one that
        // never ends.
        if (r.idle > r.work.size()) {
            r.work.push_back(std::move(work));
            // Told after the lock is let go, the idle thread does not wake
            // only to block on it.
            hold.unlock();
            r.cv.notify_one();
            return;
        }
    }
    std::thread(reusedThreadMain, std::move(work)).detach();
}

int liveSystemThreads() {
    Dispatcher& d = dispatcher();
    std::lock_guard<std::mutex> hold(d.mutex);
    return d.liveThreads;
}

bool waitForSystemThreads(uint64_t deadlineNs) {
    Dispatcher& d = dispatcher();
    std::unique_lock<std::mutex> lock(d.mutex);
    // Threads count from PsCreateSystemThread on, so one that has not begun to run is waited for
    // too.
    return clk::waitUntil(d.threadsEnded, lock, deadlineNs, [&] { return d.liveThreads == 0; });
}

}  // namespace platform::kernel

// ---- system threads ----------------------------------------------------------

NTSTATUS PsCreateSystemThread(PHANDLE threadHandle, ACCESS_MASK, POBJECT_ATTRIBUTES, HANDLE, PCLIENT_ID,
                              PKSTART_ROUTINE start, PVOID context) {
    requireIrqlAtMost(PASSIVE_LEVEL, "PsCreateSystemThread");
    if (!threadHandle || !start) {
        return STATUS_INVALID_PARAMETER;
    }
    auto* t = new ThreadObject{{kThread, 0}, {2}, start, context};
    auto* h = new HandleEntry{kHandleMagic, t};
    {
        Dispatcher& d = dispatcher();
        std::lock_guard<std::mutex> hold(d.mutex);
        // Counted before the thread can run, so its own decrement cannot come first and
        // waitForSystemThreads cannot miss it.
        ++d.liveThreads;
        d.handles.insert(h);
    }
    clk::expectSimulationThread();
    runOnReusedThread([t] { systemThreadMain(t); });
    *threadHandle = h;
    return STATUS_SUCCESS;
}

NTSTATUS PsTerminateSystemThread(NTSTATUS exitStatus) {
    // Does not return to the caller. It must run beneath systemThreadMain, which catches the
    // exception.
    throw SystemThreadExit{exitStatus};
}

NTSTATUS ZwClose(HANDLE handle) {
    auto* h = static_cast<HandleEntry*>(handle);
    {
        Dispatcher& d = dispatcher();
        std::lock_guard<std::mutex> hold(d.mutex);
        // The handle is looked up by its pointer value before anything is read through it, so a
        // closed handle is refused without touching freed memory. Of two racing closes, one
        // succeeds.
        if (!d.handles.erase(handle)) {
            h = nullptr;
        }
    }
    if (!h) {
        recordViolation("ZwClose of an invalid handle");
        return STATUS_INVALID_HANDLE;
    }
    // Closing gives up the handle's reference only; a running thread goes on.
    unrefThread(h->thread);
    delete h;
    return STATUS_SUCCESS;
}

NTSTATUS ObReferenceObjectByHandle(HANDLE handle, ACCESS_MASK, PVOID, KPROCESSOR_MODE, PVOID* object, PVOID) {
    auto* h = static_cast<HandleEntry*>(handle);
    Dispatcher& d = dispatcher();
    std::lock_guard<std::mutex> hold(d.mutex);
    if (!d.handles.count(handle)) {
        return STATUS_INVALID_HANDLE;
    }
    // Taken under the dispatcher lock: ZwClose must erase the handle under it first, so the thread
    // cannot be freed in between.
    h->thread->refs.fetch_add(1);
    *object = h->thread;
    return STATUS_SUCCESS;
}

void ObDereferenceObject(PVOID object) {
    unrefThread(static_cast<ThreadObject*>(object));
}

KPRIORITY KeSetPriorityThread(PVOID, KPRIORITY) {
    return 8;  // priorities are not simulated
}

PVOID KeGetCurrentThread() {
    // This is the thread's number in pointer form, not a ThreadObject, so it must not be
    // dereferenced or given to ObDereferenceObject.
    return reinterpret_cast<PVOID>(static_cast<uintptr_t>(currentThreadId()));
}

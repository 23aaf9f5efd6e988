#include "platform/kernel/Kernel.h"

#include <sched.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cfenv>
#include <condition_variable>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "platform/clock/Clock.h"
#include "platform/clock/StepHook.h"
#include "platform/kernel/KernelSim.h"

namespace clk = platform::clock;
using namespace platform::kernel;

namespace {

// Dispatcher object types.
enum : int32_t {
    kEventNotification = 0,
    kEventSynchronization = 1,
    kMutex = 2,
    kSemaphore = 5,
    kThread = 6,
    kTimerNotification = 8,
    kTimerSynchronization = 9,
};

// Read on every spin lock and wait: the initial-exec model spares the
// general TLS lookup of a shared library (the library is linked, not opened).
__attribute__((tls_model("initial-exec"))) thread_local KIRQL tIrql = PASSIVE_LEVEL;
__attribute__((tls_model("initial-exec"))) thread_local uint64_t tThreadId = 0;
std::atomic<uint64_t> gNextThreadId{1};

inline uint64_t currentThreadId() {
    if (__builtin_expect(tThreadId == 0, 0)) {
        tThreadId = gNextThreadId.fetch_add(1);
    }
    return tThreadId;
}

std::mutex& violationMutex() {
    static auto* m = new std::mutex;
    return *m;
}
std::vector<std::string>& violationList() {
    static auto* v = new std::vector<std::string>;
    return *v;
}

void requireIrqlAtMost(KIRQL most, const char* call) {
    if (tIrql > most) {
        recordViolation(std::string(call) + " called at IRQL " + std::to_string(tIrql) + " (at most " +
                        std::to_string(most) + " allowed)");
    }
}

// A thread in an object wait: a change of one of its objects wakes it, and
// only it.
struct WaitBlock {
    std::condition_variable cv;
    PVOID* objects;
    ULONG count;
    bool woken = false;
    WaitBlock* prev = nullptr;
    WaitBlock* next = nullptr;
};

// An idle dispatch worker's own place to park, so new work wakes one worker
// rather than every idle one. Kept for good: a wake sent after the lock was
// let go may reach it after its worker ended.
struct IdleSlot {
    std::condition_variable cv;
    bool idle = false;
    bool woken = false;
};

// One lock for every dispatcher object, timer and DPC queue. A change wakes
// only the threads it concerns: the waiters on that object, or one idle
// dispatch worker for new work (none when a worker queued it: it looks
// again before it parks).
struct Dispatcher {
    std::mutex mutex;
    std::condition_variable threadsEnded;  // waitForSystemThreads
    WaitBlock* waiting = nullptr;
    uint64_t workGeneration = 0;
    int idleWorkers = 0;
    int pendingWakes = 0;  // workers woken for work that have not run yet
    std::vector<std::unique_ptr<IdleSlot>> slots;  // one per worker, by index
    // In simulated time one idle worker waits for the next timer; the rest
    // wait for work only, so a step of time wakes one of them.
    bool timerWatched = false;
    uint64_t watchedUntil = 0;
    std::set<KTIMER*> timers;
    std::deque<KDPC*> dpcs;
    std::vector<KDPC*> runningDpcs;  // a DPC never runs beside itself
    std::vector<KTIMER*> expiring;    // kept to spare an allocation per expiry
    std::deque<std::function<void()>> work;
    std::vector<std::thread> workers;
    bool stopping = false;
    int liveThreads = 0;
    std::set<void*> handles;  // open thread handles
};

Dispatcher& dispatcher() {
    static auto* d = new Dispatcher;  // never destroyed: threads may outlive statics
    return *d;
}

__attribute__((tls_model("initial-exec"))) thread_local bool tDispatchWorker = false;

// The object's state changed: its waiters test it again.
void wakeWaitersLocked(Dispatcher& d, DISPATCHER_HEADER* h) {
    for (WaitBlock* w = d.waiting; w; w = w->next) {
        if (w->woken) {
            continue;
        }
        for (ULONG i = 0; i < w->count; ++i) {
            if (w->objects[i] == h) {
                w->woken = true;
                clk::notifyAll(w->cv);
                break;
            }
        }
    }
}

uint64_t earliestTimerLocked(const Dispatcher& d) {
    uint64_t earliest = clk::kNever;
    for (const KTIMER* t : d.timers) {
        earliest = std::min(earliest, t->DueNs);
    }
    return earliest;
}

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

void expireTimersLocked(Dispatcher& d, uint64_t now);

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

bool signalledLocked(DISPATCHER_HEADER* h) {
    if (h->Type == kMutex) {
        auto* m = reinterpret_cast<KMUTEX*>(h);
        return h->SignalState > 0 || m->OwnerThread == currentThreadId();
    }
    return h->SignalState > 0;
}

void satisfyLocked(DISPATCHER_HEADER* h) {
    switch (h->Type) {
    case kEventSynchronization:
    case kTimerSynchronization:
        h->SignalState = 0;
        break;
    case kMutex:
        --h->SignalState;
        reinterpret_cast<KMUTEX*>(h)->OwnerThread = currentThreadId();
        break;
    case kSemaphore:
        --h->SignalState;
        break;
    default:
        break;
    }
}

uint64_t deadlineFor(const LARGE_INTEGER* timeout) {
    if (!timeout) {
        return clk::kNever;
    }
    if (timeout->QuadPart < 0) {
        const uint64_t ns = static_cast<uint64_t>(-(timeout->QuadPart + 1)) * 100u + 100u;
        return clk::deadlineAfterNs(ns);
    }
    return static_cast<uint64_t>(timeout->QuadPart) * 100u;
}

NTSTATUS waitObjects(ULONG count, PVOID* objects, bool all, PLARGE_INTEGER timeout, const char* call) {
    if (!timeout || timeout->QuadPart != 0) {
        requireIrqlAtMost(APC_LEVEL, call);
    } else {
        requireIrqlAtMost(DISPATCH_LEVEL, call);
    }
    const uint64_t deadline = deadlineFor(timeout);
    Dispatcher& d = dispatcher();
    std::unique_lock<std::mutex> lock(d.mutex);
    WaitBlock block;
    block.objects = objects;
    block.count = count;
    bool listed = false;
    struct Unlist {
        Dispatcher& d;
        WaitBlock& b;
        bool& listed;
        ~Unlist() {
            if (!listed) return;
            (b.prev ? b.prev->next : d.waiting) = b.next;
            if (b.next) b.next->prev = b.prev;
        }
    } unlist{d, block, listed};
    for (;;) {
        // Without timers or a deadline the time does not matter.
        const bool timed = !d.timers.empty() || deadline != clk::kNever;
        const uint64_t now = timed ? clk::nowNs() : 0;
        if (timed) {
            expireTimersLocked(d, now);
        }
        if (all) {
            bool ready = true;
            for (ULONG i = 0; i < count && ready; ++i) {
                ready = signalledLocked(static_cast<DISPATCHER_HEADER*>(objects[i]));
            }
            // Taking objects makes no other waiter ready: nobody is woken.
            if (ready) {
                for (ULONG i = 0; i < count; ++i) {
                    satisfyLocked(static_cast<DISPATCHER_HEADER*>(objects[i]));
                }
                return STATUS_WAIT_0;
            }
        } else {
            for (ULONG i = 0; i < count; ++i) {
                auto* h = static_cast<DISPATCHER_HEADER*>(objects[i]);
                if (signalledLocked(h)) {
                    satisfyLocked(h);
                    return STATUS_WAIT_0 + static_cast<NTSTATUS>(i);
                }
            }
        }
        // Time stands still for the thread stepping it: a wait that would
        // block there (a violation already) ends as timed out, not in a deadlock.
        if ((timed && now >= deadline) || clk::inStepHook()) {
            return STATUS_TIMEOUT;
        }
        // Waited-for timers end the park at their due time.
        uint64_t until = deadline;
        for (ULONG i = 0; i < count; ++i) {
            auto* h = static_cast<DISPATCHER_HEADER*>(objects[i]);
            if (h->Type == kTimerNotification || h->Type == kTimerSynchronization) {
                auto* t = reinterpret_cast<KTIMER*>(h);
                if (t->Inserted) {
                    until = std::min(until, t->DueNs);
                }
            }
        }
        if (!listed) {
            block.next = d.waiting;
            if (d.waiting) d.waiting->prev = &block;
            d.waiting = &block;
            listed = true;
        }
        block.woken = false;
        clk::waitUntil(block.cv, lock, until, [&] { return block.woken; });
    }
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

// Pool.
struct Block {
    size_t size;
    ULONG tag;
    int fd;  // -1 unless backed by a memory file
    int userMappings;
};
struct UserMapping {
    void* mapBase;
    size_t mapLength;
    uintptr_t block;
};
struct Pool {
    std::mutex mutex;
    std::map<uintptr_t, Block> blocks;
    std::map<void*, UserMapping> mappings;
    ULONG failTag = 0;
    unsigned failCountdown = 0;
};
Pool& pool() {
    static auto* p = new Pool;
    return *p;
}

size_t pageSize() {
    static const size_t size = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    return size;
}

constexpr ULONG tagOf(const char (&name)[5]) {
    return static_cast<ULONG>(static_cast<uint8_t>(name[0])) | static_cast<ULONG>(static_cast<uint8_t>(name[1])) << 8 |
           static_cast<ULONG>(static_cast<uint8_t>(name[2])) << 16 |
           static_cast<ULONG>(static_cast<uint8_t>(name[3])) << 24;
}
constexpr ULONG kMdlTag = tagOf("Mdl ");

void* poolAllocate(POOL_TYPE type, size_t size, ULONG tag) {
    requireIrqlAtMost(type == PagedPool ? APC_LEVEL : DISPATCH_LEVEL, "ExAllocatePoolWithTag");
    Pool& p = pool();
    std::lock_guard<std::mutex> hold(p.mutex);
    if (p.failCountdown && (p.failTag == 0 || p.failTag == tag)) {
        if (--p.failCountdown == 0) {
            return nullptr;
        }
    }
    const size_t n = size ? size : 1;
    void* block = nullptr;
    int fd = -1;
    if (n >= kMappablePoolSize) {
        fd = memfd_create("kernel-pool", MFD_CLOEXEC);
        const size_t length = (n + pageSize() - 1) & ~(pageSize() - 1);
        if (fd < 0 || ftruncate(fd, static_cast<off_t>(length)) != 0) {
            if (fd >= 0) {
                close(fd);
            }
            return nullptr;
        }
        block = mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
        if (block == MAP_FAILED) {
            close(fd);
            return nullptr;
        }
    } else {
        block = calloc(1, n);
        if (!block) {
            return nullptr;
        }
    }
    p.blocks[reinterpret_cast<uintptr_t>(block)] = Block{n, tag, fd, 0};
    return block;
}

void poolFree(void* block, ULONG tag, bool checkTag) {
    if (!block) {
        recordViolation("ExFreePool of a null block");
        return;
    }
    requireIrqlAtMost(DISPATCH_LEVEL, "ExFreePoolWithTag");
    Pool& p = pool();
    std::lock_guard<std::mutex> hold(p.mutex);
    auto it = p.blocks.find(reinterpret_cast<uintptr_t>(block));
    if (it == p.blocks.end()) {
        recordViolation("ExFreePool of a block that is not allocated (double free?)");
        return;
    }
    if (checkTag && it->second.tag != tag) {
        recordViolation("ExFreePoolWithTag with tag " + poolTagName(tag) + " of a block tagged " +
                        poolTagName(it->second.tag));
    }
    if (it->second.userMappings > 0) {
        recordViolation("pool block freed while still mapped into user mode");
    }
    if (it->second.fd >= 0) {
        munmap(block, (it->second.size + pageSize() - 1) & ~(pageSize() - 1));
        close(it->second.fd);
    } else {
        free(block);
    }
    p.blocks.erase(it);
}

// System threads.
struct ThreadObject {
    DISPATCHER_HEADER Header;  // first: waits see a dispatcher object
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
    if (t->refs.fetch_sub(1) == 1) {
        delete t;
    }
}

struct SystemThreadExit {
    NTSTATUS status;
};

void systemThreadMain(ThreadObject* t) {
    {
        clk::SimulationThread sim(true);
        tIrql = PASSIVE_LEVEL;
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
        std::lock_guard<std::mutex> hold(d.mutex);
        t->Header.SignalState = 1;
        --d.liveThreads;
        wakeWaitersLocked(d, &t->Header);
        clk::notifyAll(d.threadsEnded);
    }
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
        work = nullptr;
        std::unique_lock<std::mutex> lock(r.mutex);
        ++r.idle;
        r.cv.wait(lock, [&] { return !r.work.empty(); });
        --r.idle;
        work = std::move(r.work.back());
        r.work.pop_back();
    }
}

std::mutex& traceMutex() {
    static auto* m = new std::mutex;
    return *m;
}
std::function<void(const std::string&)>& traceSink() {
    static auto* f = new std::function<void(const std::string&)>;
    return *f;
}

ULONG traceV(const char* format, va_list args) {
    std::lock_guard<std::mutex> hold(traceMutex());
    if (!traceSink()) {
        return 0;
    }
    char text[1024];
    vsnprintf(text, sizeof text, format, args);
    traceSink()(text);
    return 0;
}

}  // namespace

// ---- simulation controls -------------------------------------------------

namespace platform::kernel {

void recordViolation(const std::string& what) {
    fprintf(stderr, "kernel violation: %s\n", what.c_str());
    std::lock_guard<std::mutex> hold(violationMutex());
    violationList().push_back(what);
}

std::vector<std::string> takeViolations() {
    std::lock_guard<std::mutex> hold(violationMutex());
    std::vector<std::string> out;
    out.swap(violationList());
    return out;
}

size_t violationCount() {
    std::lock_guard<std::mutex> hold(violationMutex());
    return violationList().size();
}

std::string poolTagName(ULONG tag) {
    std::string name;
    for (int i = 0; i < 4; ++i) {
        const char c = static_cast<char>((tag >> (8 * i)) & 0xFF);
        name.push_back(c >= 0x20 && c < 0x7F ? c : '?');
    }
    return name;
}

std::map<std::string, TagUsage> outstandingPool() {
    Pool& p = pool();
    std::lock_guard<std::mutex> hold(p.mutex);
    std::map<std::string, TagUsage> out;
    for (const auto& [address, block] : p.blocks) {
        TagUsage& u = out[poolTagName(block.tag)];
        ++u.blocks;
        u.bytes += block.size;
    }
    return out;
}

size_t poolBytesFrom(const void* address) {
    Pool& p = pool();
    std::lock_guard<std::mutex> hold(p.mutex);
    const auto a = reinterpret_cast<uintptr_t>(address);
    auto it = p.blocks.upper_bound(a);
    if (it == p.blocks.begin()) {
        return 0;
    }
    --it;
    return a < it->first + it->second.size ? it->first + it->second.size - a : 0;
}

void failPoolAllocation(ULONG tag, unsigned nth) {
    Pool& p = pool();
    std::lock_guard<std::mutex> hold(p.mutex);
    p.failTag = tag;
    p.failCountdown = nth;
}

void clearPoolFailure() {
    failPoolAllocation(0, 0);
}

void releaseOutstandingPool() {
    std::vector<void*> blocks;
    {
        Pool& p = pool();
        std::lock_guard<std::mutex> hold(p.mutex);
        for (auto& [base, mapping] : p.mappings) {
            munmap(mapping.mapBase, mapping.mapLength);
        }
        p.mappings.clear();
        for (auto& [address, block] : p.blocks) {
            block.userMappings = 0;
            blocks.push_back(reinterpret_cast<void*>(address));
        }
    }
    const KIRQL saved = tIrql;
    tIrql = PASSIVE_LEVEL;
    for (void* b : blocks) {
        poolFree(b, 0, false);
    }
    tIrql = saved;
}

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

void runOnReusedThread(std::function<void()> work) {
    ThreadReuse& r = threadReuse();
    {
        std::lock_guard<std::mutex> hold(r.mutex);
        if (r.idle > r.work.size()) {
            r.work.push_back(std::move(work));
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
    return clk::waitUntil(d.threadsEnded, lock, deadlineNs, [&] { return d.liveThreads == 0; });
}

void setTraceSink(std::function<void(const std::string&)> sink) {
    std::lock_guard<std::mutex> hold(traceMutex());
    traceSink() = std::move(sink);
}

void setCurrentIrql(KIRQL irql) {
    tIrql = irql;
}

}  // namespace platform::kernel

// ---- IRQL and spin locks ---------------------------------------------------

KIRQL KeGetCurrentIrql() {
    return tIrql;
}

void KeRaiseIrql(KIRQL newIrql, PKIRQL oldIrql) {
    if (newIrql < tIrql) {
        recordViolation("KeRaiseIrql to a lower level");
    }
    *oldIrql = tIrql;
    tIrql = newIrql;
}

void KeLowerIrql(KIRQL newIrql) {
    if (newIrql > tIrql) {
        recordViolation("KeLowerIrql to a higher level");
    }
    tIrql = newIrql;
}

void KeInitializeSpinLock(PKSPIN_LOCK lock) {
    __atomic_store_n(lock, 0, __ATOMIC_RELEASE);
}

namespace {

// Kept out of line so the lock paths need no frame of their own.
[[gnu::cold, gnu::noinline]] void spinViolation(const char* what) {
    recordViolation(what);
}

[[gnu::noinline]] void spinWait(PKSPIN_LOCK lock, ULONG_PTR me) {
    for (;;) {
        sched_yield();
        ULONG_PTR expected = 0;
        if (__atomic_compare_exchange_n(lock, &expected, me, false, __ATOMIC_ACQUIRE, __ATOMIC_RELAXED)) {
            return;
        }
    }
}

// Inlined into the raising and the at-dispatch forms alike: they are on
// every path through the router.
inline void acquireSpin(PKSPIN_LOCK lock) {
    const ULONG_PTR me = currentThreadId();
    if (__builtin_expect(__atomic_load_n(lock, __ATOMIC_RELAXED) == me, 0)) {
        spinViolation("spin lock acquired twice by one thread (deadlock)");
        return;
    }
    ULONG_PTR expected = 0;
    if (!__atomic_compare_exchange_n(lock, &expected, me, false, __ATOMIC_ACQUIRE, __ATOMIC_RELAXED)) {
        spinWait(lock, me);
    }
}

// Only the holder changes a held lock, so the holder's check and store need
// no exchange.
inline void releaseSpin(PKSPIN_LOCK lock) {
    if (__builtin_expect(__atomic_load_n(lock, __ATOMIC_RELAXED) != currentThreadId(), 0)) {
        spinViolation("spin lock released by a thread that does not hold it");
        return;
    }
    __atomic_store_n(lock, 0, __ATOMIC_RELEASE);
}

}  // namespace

void KeAcquireSpinLockAtDpcLevel(PKSPIN_LOCK lock) {
    acquireSpin(lock);
}

void KeReleaseSpinLockFromDpcLevel(PKSPIN_LOCK lock) {
    releaseSpin(lock);
}

void KeAcquireSpinLock(PKSPIN_LOCK lock, PKIRQL oldIrql) {
    if (__builtin_expect(tIrql > DISPATCH_LEVEL, 0)) {
        spinViolation("KeAcquireSpinLock above dispatch level");
    }
    // The level is thread-local: raising it after the exchange leaves no
    // store pending in front of the locked instruction.
    const KIRQL old = tIrql;
    acquireSpin(lock);
    tIrql = DISPATCH_LEVEL;
    *oldIrql = old;
}

void KeReleaseSpinLock(PKSPIN_LOCK lock, KIRQL oldIrql) {
    releaseSpin(lock);
    if (__builtin_expect(oldIrql > tIrql, 0)) {
        spinViolation("KeReleaseSpinLock to a higher level");
    }
    tIrql = oldIrql;
}

KSPIN_LOCK gCancelSpinLock = 0;

void IoAcquireCancelSpinLock(PKIRQL oldIrql) {
    KeAcquireSpinLock(&gCancelSpinLock, oldIrql);
}

void IoReleaseCancelSpinLock(KIRQL oldIrql) {
    KeReleaseSpinLock(&gCancelSpinLock, oldIrql);
}

ULONG ExSetTimerResolution(ULONG, BOOLEAN) {
    return 10000;
}

// ---- pool --------------------------------------------------------------------

PVOID ExAllocatePoolWithTag(POOL_TYPE type, SIZE_T size, ULONG tag) {
    return poolAllocate(type, size, tag);
}

void ExFreePoolWithTag(PVOID block, ULONG tag) {
    poolFree(block, tag, true);
}

void ExFreePool(PVOID block) {
    poolFree(block, 0, false);
}

// ---- dispatcher objects ------------------------------------------------------

void KeInitializeEvent(PKEVENT event, EVENT_TYPE type, BOOLEAN state) {
    Dispatcher& d = dispatcher();
    std::lock_guard<std::mutex> hold(d.mutex);
    event->Header.Type = type == SynchronizationEvent ? kEventSynchronization : kEventNotification;
    event->Header.SignalState = state ? 1 : 0;
}

LONG KeSetEvent(PKEVENT event, LONG, BOOLEAN) {
    requireIrqlAtMost(DISPATCH_LEVEL, "KeSetEvent");
    Dispatcher& d = dispatcher();
    std::lock_guard<std::mutex> hold(d.mutex);
    const LONG previous = event->Header.SignalState;
    event->Header.SignalState = 1;
    wakeWaitersLocked(d, &event->Header);
    return previous;
}

void KeClearEvent(PKEVENT event) {
    KeResetEvent(event);
}

LONG KeResetEvent(PKEVENT event) {
    Dispatcher& d = dispatcher();
    std::lock_guard<std::mutex> hold(d.mutex);
    const LONG previous = event->Header.SignalState;
    event->Header.SignalState = 0;
    return previous;
}

LONG KeReadStateEvent(PKEVENT event) {
    Dispatcher& d = dispatcher();
    std::lock_guard<std::mutex> hold(d.mutex);
    return event->Header.SignalState;
}

void KeInitializeMutex(PKMUTEX mutex, ULONG) {
    Dispatcher& d = dispatcher();
    std::lock_guard<std::mutex> hold(d.mutex);
    mutex->Header.Type = kMutex;
    mutex->Header.SignalState = 1;
    mutex->OwnerThread = 0;
}

LONG KeReleaseMutex(PKMUTEX mutex, BOOLEAN) {
    Dispatcher& d = dispatcher();
    std::lock_guard<std::mutex> hold(d.mutex);
    if (mutex->Header.SignalState > 0 || mutex->OwnerThread != currentThreadId()) {
        recordViolation("KeReleaseMutex of a mutex the thread does not own");
        return mutex->Header.SignalState;
    }
    const LONG previous = mutex->Header.SignalState;
    if (++mutex->Header.SignalState == 1) {
        mutex->OwnerThread = 0;
    }
    wakeWaitersLocked(d, &mutex->Header);
    return previous;
}

LONG KeReadStateMutex(PKMUTEX mutex) {
    Dispatcher& d = dispatcher();
    std::lock_guard<std::mutex> hold(d.mutex);
    return mutex->Header.SignalState;
}

void KeInitializeSemaphore(PKSEMAPHORE semaphore, LONG count, LONG limit) {
    Dispatcher& d = dispatcher();
    std::lock_guard<std::mutex> hold(d.mutex);
    semaphore->Header.Type = kSemaphore;
    semaphore->Header.SignalState = count;
    semaphore->Limit = limit;
}

LONG KeReleaseSemaphore(PKSEMAPHORE semaphore, KPRIORITY, LONG adjustment, BOOLEAN) {
    requireIrqlAtMost(DISPATCH_LEVEL, "KeReleaseSemaphore");
    Dispatcher& d = dispatcher();
    std::lock_guard<std::mutex> hold(d.mutex);
    const LONG previous = semaphore->Header.SignalState;
    if (adjustment <= 0 || previous > semaphore->Limit - adjustment) {
        throw KernelException{STATUS_SEMAPHORE_LIMIT_EXCEEDED};
    }
    semaphore->Header.SignalState = previous + adjustment;
    wakeWaitersLocked(d, &semaphore->Header);
    return previous;
}

LONG KeReadStateSemaphore(PKSEMAPHORE semaphore) {
    Dispatcher& d = dispatcher();
    std::lock_guard<std::mutex> hold(d.mutex);
    return semaphore->Header.SignalState;
}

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

NTSTATUS KeWaitForSingleObject(PVOID object, KWAIT_REASON, KPROCESSOR_MODE, BOOLEAN, PLARGE_INTEGER timeout) {
    return waitObjects(1, &object, false, timeout, "KeWaitForSingleObject");
}

NTSTATUS KeWaitForMultipleObjects(ULONG count, PVOID objects[], WAIT_TYPE waitType, KWAIT_REASON, KPROCESSOR_MODE,
                                  BOOLEAN, PLARGE_INTEGER timeout, KWAIT_BLOCK* waitBlocks) {
    if (count == 0 || count > MAXIMUM_WAIT_OBJECTS || (count > THREAD_WAIT_OBJECTS && !waitBlocks)) {
        recordViolation("KeWaitForMultipleObjects with a bad object count or no wait blocks");
        return STATUS_INVALID_PARAMETER;
    }
    return waitObjects(count, objects, waitType == WaitAll, timeout, "KeWaitForMultipleObjects");
}

NTSTATUS KeDelayExecutionThread(KPROCESSOR_MODE, BOOLEAN, PLARGE_INTEGER interval) {
    requireIrqlAtMost(APC_LEVEL, "KeDelayExecutionThread");
    const uint64_t deadline = deadlineFor(interval);
    std::mutex m;
    std::condition_variable cv;
    std::unique_lock<std::mutex> lock(m);
    clk::waitUntil(cv, lock, deadline, [] { return false; });
    return STATUS_SUCCESS;
}

void KeStallExecutionProcessor(ULONG microseconds) {
    const uint64_t ns = static_cast<uint64_t>(microseconds) * 1000u;
    if (clk::mode() == clk::Mode::Real) {
        const uint64_t until = clk::nowNs() + ns;
        while (clk::nowNs() < until) {
        }
        return;
    }
    clk::sleepNs(ns);
}

LARGE_INTEGER KeQueryPerformanceCounter(PLARGE_INTEGER frequency) {
    if (frequency) {
        frequency->QuadPart = static_cast<LONGLONG>(clk::kPerformanceFrequency);
    }
    LARGE_INTEGER now;
    now.QuadPart = static_cast<LONGLONG>(clk::performanceCounter());
    return now;
}

ULONGLONG KeQueryInterruptTime() {
    return clk::nowNs() / 100u;
}

void KeQuerySystemTime(PLARGE_INTEGER time) {
    time->QuadPart = static_cast<LONGLONG>(clk::nowNs() / 100u);
}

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
        ++d.liveThreads;
        d.handles.insert(h);
    }
    clk::expectSimulationThread();
    runOnReusedThread([t] { systemThreadMain(t); });
    *threadHandle = h;
    return STATUS_SUCCESS;
}

NTSTATUS PsTerminateSystemThread(NTSTATUS exitStatus) {
    throw SystemThreadExit{exitStatus};
}

NTSTATUS ZwClose(HANDLE handle) {
    auto* h = static_cast<HandleEntry*>(handle);
    {
        Dispatcher& d = dispatcher();
        std::lock_guard<std::mutex> hold(d.mutex);
        if (!d.handles.erase(handle)) {
            h = nullptr;
        }
    }
    if (!h) {
        recordViolation("ZwClose of an invalid handle");
        return STATUS_INVALID_HANDLE;
    }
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
    return reinterpret_cast<PVOID>(static_cast<uintptr_t>(currentThreadId()));
}

// ---- floating point --------------------------------------------------------

NTSTATUS KeSaveFloatingPointState(PKFLOATING_SAVE save) {
    requireIrqlAtMost(DISPATCH_LEVEL, "KeSaveFloatingPointState");
    static_assert(sizeof(fenv_t) <= sizeof(save->State));
    fenv_t env;
    if (fegetenv(&env) != 0) {
        return STATUS_UNSUCCESSFUL;
    }
    memcpy(save->State, &env, sizeof env);
    return STATUS_SUCCESS;
}

NTSTATUS KeRestoreFloatingPointState(PKFLOATING_SAVE save) {
    fenv_t env;
    memcpy(&env, save->State, sizeof env);
    return fesetenv(&env) == 0 ? STATUS_SUCCESS : STATUS_UNSUCCESSFUL;
}

// ---- MDLs ----------------------------------------------------------------------

PMDL IoAllocateMdl(PVOID virtualAddress, ULONG length, BOOLEAN, BOOLEAN, PIRP) {
    if (!virtualAddress || length == 0) {
        return nullptr;
    }
    auto* mdl = static_cast<PMDL>(poolAllocate(NonPagedPool, sizeof(MDL), kMdlTag));
    if (!mdl) {
        return nullptr;
    }
    mdl->StartVa = virtualAddress;
    mdl->ByteCount = length;
    mdl->ByteOffset = static_cast<ULONG>(reinterpret_cast<uintptr_t>(virtualAddress) & (pageSize() - 1));
    return mdl;
}

void IoFreeMdl(PMDL mdl) {
    if (mdl && mdl->UserVa) {
        recordViolation("IoFreeMdl of an MDL still mapped into user mode");
    }
    poolFree(mdl, kMdlTag, true);
}

void MmBuildMdlForNonPagedPool(PMDL mdl) {
    mdl->MappedSystemVa = mdl->StartVa;
    mdl->MdlFlags |= 0x4;
}

PVOID MmGetSystemAddressForMdlSafe(PMDL mdl, ULONG) {
    return mdl->MappedSystemVa ? mdl->MappedSystemVa : mdl->StartVa;
}

PVOID MmMapLockedPagesSpecifyCache(PMDL mdl, KPROCESSOR_MODE accessMode, MEMORY_CACHING_TYPE, PVOID, ULONG bugCheck,
                                   ULONG) {
    if (accessMode == KernelMode) {
        return MmGetSystemAddressForMdlSafe(mdl, 0);
    }
    requireIrqlAtMost(APC_LEVEL, "MmMapLockedPagesSpecifyCache");
    Pool& p = pool();
    std::lock_guard<std::mutex> hold(p.mutex);
    const auto va = reinterpret_cast<uintptr_t>(mdl->StartVa);
    auto it = p.blocks.upper_bound(va);
    if (it == p.blocks.begin()) {
        recordViolation("MmMapLockedPagesSpecifyCache of memory that is not pool");
        return nullptr;
    }
    --it;
    Block& block = it->second;
    if (va + mdl->ByteCount > it->first + block.size) {
        recordViolation("MmMapLockedPagesSpecifyCache beyond its pool block");
        return nullptr;
    }
    if (block.fd < 0) {
        if (bugCheck) {
            recordViolation("user mapping of a pool block too small to be mapped");
        }
        return nullptr;
    }
    const size_t offset = va - it->first;
    const size_t pageStart = offset & ~(pageSize() - 1);
    const size_t length = ((offset + mdl->ByteCount - pageStart) + pageSize() - 1) & ~(pageSize() - 1);
    void* map = mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_SHARED, block.fd, static_cast<off_t>(pageStart));
    if (map == MAP_FAILED) {
        return nullptr;
    }
    void* user = static_cast<char*>(map) + (offset - pageStart);
    p.mappings[user] = UserMapping{map, length, it->first};
    ++block.userMappings;
    mdl->UserVa = user;
    return user;
}

void MmUnmapLockedPages(PVOID baseAddress, PMDL mdl) {
    Pool& p = pool();
    std::lock_guard<std::mutex> hold(p.mutex);
    auto it = p.mappings.find(baseAddress);
    if (it == p.mappings.end()) {
        if (baseAddress != mdl->MappedSystemVa) {
            recordViolation("MmUnmapLockedPages of an address that is not mapped");
        }
        return;
    }
    munmap(it->second.mapBase, it->second.mapLength);
    auto block = p.blocks.find(it->second.block);
    if (block != p.blocks.end()) {
        --block->second.userMappings;
    }
    p.mappings.erase(it);
    if (mdl->UserVa == baseAddress) {
        mdl->UserVa = nullptr;
    }
}

// ---- strings and tracing -------------------------------------------------------

void RtlInitUnicodeString(PUNICODE_STRING destination, PCWSTR source) {
    size_t n = 0;
    while (source && source[n]) {
        ++n;
    }
    destination->Buffer = const_cast<PWCH>(source);
    destination->Length = static_cast<USHORT>(n * sizeof(WCHAR));
    destination->MaximumLength = static_cast<USHORT>(source ? (n + 1) * sizeof(WCHAR) : 0);
}

ULONG DbgPrint(const char* format, ...) {
    va_list args;
    va_start(args, format);
    traceV(format, args);
    va_end(args);
    return 0;
}

ULONG DbgPrintEx(ULONG, ULONG, const char* format, ...) {
    va_list args;
    va_start(args, format);
    traceV(format, args);
    va_end(args);
    return 0;
}

void KasmoKernelAssert(bool condition, const char* text, const char* file, int line) {
    if (!condition) {
        recordViolation(std::string("assertion failed: ") + text + " at " + file + ":" + std::to_string(line));
    }
}

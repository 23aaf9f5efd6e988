#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

#include "devicelib/bsp/BspHostSync.h"
#include "devicelib/bsp/BspRuntime.h"

namespace platform {
class Thread;
}

namespace devicelib::bsp {

using BspHost = BspCore<BspHostSync>;
using BspMutex = BspHostSync::Mutex;
using BspLink = BspHost::Link;
using BspReceivedBuffer = BspHost::ReceivedBuffer;
using BspPacketDescriptor = BspHost::PacketDescriptor;
using BspRouteTable = BspHost::RouteTable;
using BspLocalNode = BspHost::LocalNode;
using BspScheduler = BspHost::Scheduler;
using BspWorkItem = BspHost::WorkItem;
using BspTimerList = BspHost::TimerList;
using BspTimer = BspHost::Timer;
using BspRuntime = BspHost::Runtime;
using BspConnection = BspHost::Connection;

struct BspThreadAttributes {
    int32_t priority;  // negative: real-time first-in-first-out
    const char* name;
};

enum : int32_t { kBspThreadCreated = 1, kBspThreadRunning = 2, kBspThreadStopRequested = 3, kBspThreadFailed = 4 };

struct BspThread {
    int32_t priority = 50;
    char name[100]{};
    void (*function)(void* argument) = nullptr;
    void* argument = nullptr;
    std::unique_ptr<platform::Thread> handle;
    std::atomic<int32_t> state{kBspThreadCreated};
    void* owner = nullptr;
    bool realTime = false;  // the system granted the real-time priority asked for

    static int32_t create(BspThread** out, const BspThreadAttributes* attributes);
    static int32_t start(BspThread* t, void (*function)(void*), void* argument);
    // Asks the thread to stop, waits for it and frees the record.
    static int32_t join(BspThread* t);
    static BspThread* current();
};

// Names the calling thread (for debuggers and the system's thread list).
void nameCurrentThread(const char* name);

// The process-wide message router: the routing runtime, the thread that runs
// its work items and the 1 ms multimedia timer that drives its timer list,
// asleep through the periods in which nothing of the list is due.
class BspRouter {
public:
    // First acquire builds and starts the router; null when that fails.
    static BspRouter* acquire();
    // The last release stops the thread and the timer and destroys it.
    static void release();
    // The live router, without taking a reference.
    static BspRouter* current();
    static int32_t referenceCount();

    // Whether the router thread asks for real-time priority 99. Only the
    // shipped program turns it on; tests run the thread at normal priority.
    static void setRealTimePriority(bool on);

    virtual ~BspRouter();

    BspRuntime runtime;
    // Told on the router's thread, true before and false after each round of
    // its work: a link may coalesce there what one round sent.
    std::atomic<void (*)(bool)> aroundWork{nullptr};
    uint32_t timerPeriodMs() const { return timerPeriod_; }
    bool threadIsRealTime() const;

    // The multimedia timer's callback; tests may call it directly.
    static void multimediaTick(uint32_t timerId, void* user);
    uint64_t lastTickNs() const { return lastTickNs_; }
    // The multimedia timer sleeps: no timer of the list is armed.
    bool timerSleeps() const;
    // The multimedia timer sleeps through the periods before the list's next
    // due time; a timer started or pulled wakes it.
    bool timerSkips() const;

private:
    BspRouter() = default;
    int32_t start();
    static void threadMain(void* argument);
    static void timerArmed(void* context);
    static void timerPulled(void* context);
    enum Rest { kTicking, kHeld, kSkipping };

    BspThread* thread_ = nullptr;
    BspHostSync::Semaphore started_;
    uint32_t timerId_ = 0;
    uint32_t timerPeriod_ = 1;
    bool periodBegun_ = false;
    uint64_t lastTickNs_ = 0;
    Rest rest_ = kTicking;  // under the timer list's lock
};

// A connection on the live router's local node; null without a router.
inline BspConnection* bspCreateConnection() {
    BspRouter* r = BspRouter::current();
    return BspConnection::create(r ? &r->runtime : nullptr);
}

}  // namespace devicelib::bsp

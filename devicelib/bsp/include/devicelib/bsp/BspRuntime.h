#pragma once

#include <cstdint>

#include "devicelib/bsp/BspConnection.h"
#include "devicelib/bsp/BspCoreBasics.h"
#include "devicelib/bsp/BspLocalNode.h"
#include "devicelib/bsp/BspPacket.h"
#include "devicelib/bsp/BspRouteTable.h"
#include "devicelib/bsp/BspScheduler.h"
#include "devicelib/bsp/BspTimers.h"

// The routing core: route table, local node and port numbers, scheduler,
// descriptor pool, timer list and connections, each its own record with
// functions of its own (Bsp*.h beside this one). It starts no thread and no
// timer; whoever runs it drains the scheduler and advances the timer list.
// Its locks come from the Sync policy, so a kernel build compiles this same
// source with its own:
//
//   Sync::Mutex           recursive, lock()/unlock()
//   Sync::Condition       broadcast(); wait(Mutex&, ready) releases every hold
//                         of the mutex while it waits and takes them back
//                         (connections only)
//   Sync::CriticalSection enter()/leave()
//   Sync::Semaphore       post(): one count per work item queued
//   Sync::allocate(n) / Sync::free(p): zeroed memory or null
//   Sync::kDescriptorBlock (optional): descriptors per pool block
namespace devicelib::bsp {

constexpr uint32_t kBspHousekeepingMs = 10;

}  // namespace devicelib::bsp

namespace devicelib::bsp::core {

// Everything the router owns except its thread and timer.
template <class Sync>
struct Runtime {
    using Held = BspHeld<typename Sync::Mutex>;
    using Entered = BspEntered<typename Sync::CriticalSection>;

    typename Sync::Mutex mutex;
    DescriptorPool<Sync> pool;
    Scheduler<Sync> scheduler;
    TimerList<Sync> timers;
    Timer<Sync> housekeeping;
    RouteTable<Sync> table;
    LocalNode<Sync> node;
    bool firstHousekeeping = true;
    uint64_t lastHousekeeping = 0;
    // The housekeeping slept with nothing due: no countdown ran meanwhile.
    bool sleptIdle = false;

    static int32_t init(Runtime* r, uint16_t nodeAddress) {
        {
            Entered hold(r->pool.cs);
            if (!DescriptorPool<Sync>::grow(&r->pool)) {
                return kBspSetupFailed;
            }
        }
        Timer<Sync>::init(&r->housekeeping, &r->timers, housekeepingTick, r);
        r->node.onBind = housekeepingNeeded;
        r->node.onBindContext = r;
        r->node.onDue = housekeepingDue;
        r->node.onDueContext = r;
        RouteTable<Sync>::init(&r->table, &r->pool, &r->scheduler);
        return LocalNode<Sync>::init(&r->node, &r->table, nodeAddress);
    }
    static void startHousekeeping(Runtime* r) { Timer<Sync>::start(&r->housekeeping, kBspHousekeepingMs); }

    static void housekeepingTick(Timer<Sync>* t) {
        auto* r = static_cast<Runtime*>(t->context);
        const uint64_t now = t->list->now;
        if (r->firstHousekeeping) {
            r->firstHousekeeping = false;
        } else {
            uint64_t elapsed = now - r->lastHousekeeping;
            // A countdown running now started within the period that woke
            // the housekeeping: the sleep before it is not its time.
            if (r->sleptIdle && elapsed > kBspHousekeepingMs) {
                elapsed = kBspHousekeepingMs;
            }
            LocalNode<Sync>::tick(&r->node, uint32_t(elapsed));
        }
        r->lastHousekeeping = now;
        r->sleptIdle = false;
        // No endpoint to keep: rest until a port is bound.
        if (!LocalNode<Sync>::hasEndpoints(&r->node)) {
            Timer<Sync>::disarm(t);
            return;
        }
        // Nothing due for some periods: sleep through them, staying on the
        // period's grid, until an endpoint tells of work sooner.
        const uint32_t due = LocalNode<Sync>::msUntilDue(&r->node);
        if (due == kBspNothingDue) {
            Timer<Sync>::postpone(t, kTimerNever);
            r->sleptIdle = true;
        } else if (due > kBspHousekeepingMs) {
            Timer<Sync>::postpone(t, uint64_t(due + kBspHousekeepingMs - 1) / kBspHousekeepingMs * kBspHousekeepingMs);
        }
    }

    // An endpoint has work for the next tick: a housekeeping asleep runs at
    // its next period.
    static void housekeepingDue(void* context) {
        Timer<Sync>::pull(&static_cast<Runtime*>(context)->housekeeping);
    }

    // A port was bound: housekeeping resting since the last endpoint went
    // starts again, its first tick a whole period from now.
    static void housekeepingNeeded(void* context) {
        auto* r = static_cast<Runtime*>(context);
        Held hold(r->timers.mutex);
        const uint32_t flags = r->housekeeping.flags;
        if (r->firstHousekeeping || !(flags & kTimerEnabled) || (flags & kTimerArmed)) {
            return;
        }
        Timer<Sync>::start(&r->housekeeping, kBspHousekeepingMs);
        // The list's time as the start left it (a driver may have caught it up).
        r->lastHousekeeping = r->housekeeping.last;
    }

    // After the thread and the timer have stopped.
    static void destroy(Runtime* r) {
        if (r->housekeeping.list) {
            Timer<Sync>::disarm(&r->housekeeping);
            Timer<Sync>::stop(&r->housekeeping);
        }
        TimerList<Sync>::disable(&r->timers);
        LocalNode<Sync>::destroy(&r->node);
        Scheduler<Sync>::cancel(&r->table.receiveItem);
        DescriptorPool<Sync>::destroy(&r->pool);
    }
};

}  // namespace devicelib::bsp::core

namespace devicelib::bsp {

// The core's objects under one Sync policy. Naming a member instantiates
// only that object: a build without a Condition never names Connection.
template <class Sync>
struct BspCore {
    using Mutex = typename Sync::Mutex;
    using Condition = typename Sync::Condition;
    using CriticalSection = typename Sync::CriticalSection;
    using Semaphore = typename Sync::Semaphore;

    using Held = BspHeld<Mutex>;
    using Entered = BspEntered<CriticalSection>;

    template <class T>
    static T* make() {
        return bspMake<Sync, T>();
    }
    template <class T>
    static void unmake(T* p) {
        bspUnmake<Sync>(p);
    }

    using WorkItem = core::WorkItem<Sync>;
    using Scheduler = core::Scheduler<Sync>;

    using PacketDescriptor = core::PacketDescriptor<Sync>;
    using Link = core::Link<Sync>;
    using ReceivedBuffer = core::ReceivedBuffer<Sync>;
    using DescriptorBlock = core::DescriptorBlock<Sync>;
    using DescriptorPool = core::DescriptorPool<Sync>;
    using Route = core::Route<Sync>;
    using RouteTable = core::RouteTable<Sync>;

    using Endpoint = core::Endpoint<Sync>;
    using LocalNode = core::LocalNode<Sync>;

    using Timer = core::Timer<Sync>;
    using TimerList = core::TimerList<Sync>;
    static uint32_t tickElapsedMs(uint64_t* lastNs, uint64_t nowNs) { return core::tickElapsedMs(lastNs, nowNs); }

    using Runtime = core::Runtime<Sync>;

    using ConnectionDescriptor = core::ConnectionDescriptor<Sync>;
    using Ring = core::Ring;
    using ConnectionOps = core::ConnectionOps<Sync>;
    using Connection = core::Connection<Sync>;
};

}  // namespace devicelib::bsp

#pragma once

#include <cstdint>

#include "devicelib/bsp/BspCoreBasics.h"
#include "devicelib/bsp/BspPacket.h"

// The routing core's scheduler: a queue of work items that whoever runs the
// core drains, one item at a time.
namespace devicelib::bsp::core {

template <class Sync>
struct Scheduler;

template <class Sync>
struct WorkItem {
    WorkItem* prev = nullptr;
    WorkItem* next = nullptr;
    Scheduler<Sync>* scheduler = nullptr;
    void (*callback)(WorkItem* item) = nullptr;
    void* context = nullptr;
    bool queued = false;

    // Before the item is first scheduled.
    static void init(WorkItem* item, Scheduler<Sync>* s, void (*callback)(WorkItem*), void* context) {
        item->scheduler = s;
        item->callback = callback;
        item->context = context;
    }
};

template <class Sync>
struct Scheduler {
    using Held = BspHeld<typename Sync::Mutex>;
    using Entered = BspEntered<typename Sync::CriticalSection>;
    using Item = WorkItem<Sync>;

    typename Sync::CriticalSection cs;
    BspList<Item> queue;
    typename Sync::Semaphore ready;
    typename Sync::Mutex running;  // one item at a time

    static int32_t schedule(Item* item) {
        Scheduler* s = item->scheduler;
        if (!s) {
            return kBspNoScheduler;
        }
        Entered hold(s->cs);
        if (!item->queued) {
            item->queued = true;
            s->queue.pushBack(item);
            s->ready.post();
        }
        return 0;
    }

    static void drain(Scheduler* s) {
        for (;;) {
            Held run(s->running);
            Item* item;
            {
                Entered hold(s->cs);
                item = s->queue.popFront();
                if (item) {
                    item->queued = false;
                }
            }
            if (!item) {
                return;
            }
            item->callback(item);
        }
    }

    // Takes the item off the queue; returns once a run of it in progress
    // has ended, so its owner may go.
    static void cancel(Item* item) {
        Scheduler* s = item->scheduler;
        if (!s) {
            return;
        }
        Held run(s->running);
        Entered hold(s->cs);
        if (item->queued) {
            s->queue.remove(item);
            item->queued = false;
        }
    }
};

}  // namespace devicelib::bsp::core

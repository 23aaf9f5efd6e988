#pragma once

#include <cstdint>

#include "devicelib/bsp/BspCoreBasics.h"

// The routing core's timers: a list with its own time in milliseconds that
// whoever runs the core advances, and the timers armed on it.
namespace devicelib::bsp::core {

enum : uint32_t { kTimerEnabled = 0x1, kTimerArmed = 0x2, kTimerPeriodic = 0x4 };

template <class Sync>
struct TimerList;

template <class Sync>
struct Timer {
    using Held = BspHeld<typename Sync::Mutex>;

    Timer* prev = nullptr;
    Timer* next = nullptr;
    TimerList<Sync>* list = nullptr;
    uint64_t due = 0;
    uint64_t period = 0;
    uint32_t flags = 0;
    void (*callback)(Timer* t) = nullptr;
    void* context = nullptr;
    bool linked = false;

    static int32_t init(Timer* t, TimerList<Sync>* list, void (*callback)(Timer*), void* context) {
        Held hold(list->mutex);
        t->list = list;
        t->callback = callback;
        t->context = context;
        t->flags = kTimerEnabled;
        list->idle.pushBack(t);
        t->linked = true;
        return 0;
    }
    static void start(Timer* t, uint64_t periodMs) {
        TimerList<Sync>* l = t->list;
        Held hold(l->mutex);
        unlink(t);
        t->period = periodMs;
        t->due = l->now + periodMs;
        t->flags |= kTimerArmed | kTimerPeriodic;
        l->armed.pushBack(t);
        t->linked = true;
        if (l->onArm) {
            l->onArm(l->onArmContext);
        }
    }
    static void disarm(Timer* t) {
        TimerList<Sync>* l = t->list;
        Held hold(l->mutex);
        unlink(t);
        t->flags &= ~kTimerArmed;
        l->idle.pushBack(t);
        t->linked = true;
    }
    static void stop(Timer* t) {
        TimerList<Sync>* l = t->list;
        if (!l) {
            return;
        }
        Held hold(l->mutex);
        unlink(t);
        t->flags &= ~(kTimerEnabled | kTimerArmed);
    }
    static void unlink(Timer* t) {
        if (!t->linked) {
            return;
        }
        if (t->flags & kTimerArmed) {
            t->list->armed.remove(t);
        } else {
            t->list->idle.remove(t);
        }
        t->linked = false;
    }
};

template <class Sync>
struct TimerList {
    using Held = BspHeld<typename Sync::Mutex>;

    typename Sync::Mutex mutex;
    uint64_t now = 0;
    BspList<Timer<Sync>> armed;
    BspList<Timer<Sync>> idle;
    bool enabled = true;
    // Told under the list's lock whenever a timer is started, so a
    // driver that sleeps while nothing is armed can wake.
    void (*onArm)(void* context) = nullptr;
    void* onArmContext = nullptr;

    static bool anyArmed(TimerList* l) {
        Held hold(l->mutex);
        return l->armed.head != nullptr;
    }

    // No callback runs after this.
    static void disable(TimerList* l) {
        Held hold(l->mutex);
        l->enabled = false;
    }

    static void advance(TimerList* l, uint64_t ms) {
        Held hold(l->mutex);
        l->now += ms;
        for (;;) {
            Timer<Sync>* t = l->armed.head;
            while (t && t->due > l->now) {
                t = t->next;
            }
            if (!t) {
                return;
            }
            l->armed.remove(t);
            if (t->flags & kTimerPeriodic) {
                // Missed periods are not caught up.
                t->due = l->now + t->period;
                l->armed.pushBack(t);
            } else {
                t->flags &= ~kTimerArmed;
                l->idle.pushBack(t);
            }
            if (l->enabled && (t->flags & kTimerEnabled)) {
                t->callback(t);
            }
        }
    }
};

// Whole milliseconds since the last multimedia tick; the fraction is
// dropped, not carried, and the last tick moves on regardless. Counted
// in integer nanoseconds so no rounding loses a whole millisecond.
inline uint32_t tickElapsedMs(uint64_t* lastNs, uint64_t nowNs) {
    const uint64_t elapsed = nowNs > *lastNs ? (nowNs - *lastNs) / 1000000u : 0;
    *lastNs = nowNs;
    return elapsed > 0xFFFFFFFFu ? 0xFFFFFFFFu : uint32_t(elapsed);
}

}  // namespace devicelib::bsp::core

#pragma once

#include <atomic>
#include <cstdint>

#include "devicelib/bsp/BspCoreBasics.h"

// The routing core's timers: a list with its own time in milliseconds that
// whoever runs the core advances, and the timers armed on it.
namespace devicelib::bsp::core {

enum : uint32_t { kTimerEnabled = 0x1, kTimerArmed = 0x2, kTimerPeriodic = 0x4 };

// A due time of the list that never comes.
constexpr uint64_t kTimerNever = UINT64_MAX;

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
    uint64_t last = 0;  // list time of the last run, or of the start
    uint32_t flags = 0;
    void (*callback)(Timer* t) = nullptr;
    void* context = nullptr;
    bool linked = false;
    std::atomic<bool> pulled{false};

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
        // First, so a driver whose list time lags brings it up to date.
        if (l->onArm) {
            l->onArm(l->onArmContext);
        }
        unlink(t);
        t->period = periodMs;
        t->last = l->now;
        t->due = l->now + periodMs;
        t->pulled.store(false);
        t->flags |= kTimerArmed | kTimerPeriodic;
        l->armed.pushBack(t);
        t->linked = true;
    }
    // From the timer's own callback: its next run comes ms after this one
    // rather than a period after (kTimerNever: not before a pull or a start).
    static void postpone(Timer* t, uint64_t ms) {
        TimerList<Sync>* l = t->list;
        Held hold(l->mutex);
        t->due = ms == kTimerNever ? kTimerNever : l->now + ms;
    }
    // Any thread, holding any lock of the core or none: a postponed timer
    // runs again one period after its last run (at the driver's next step
    // when that has passed). Takes no lock; the list's driver hears of it.
    static void pull(Timer* t) {
        TimerList<Sync>* l = t->list;
        t->pulled.store(true);
        l->pulls.store(true);
        if (l->onPull) {
            l->onPull(l->onPullContext);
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
    // Told under the list's lock whenever a timer is about to start, so a
    // driver that sleeps can wake (and bring the list's time up to date).
    void (*onArm)(void* context) = nullptr;
    void* onArmContext = nullptr;
    // Told after a pull, perhaps under any lock of the core, so a driver that
    // sleeps until the next due time wakes; it must take none of them.
    void (*onPull)(void* context) = nullptr;
    void* onPullContext = nullptr;
    std::atomic<bool> pulls{false};  // some timer was pulled since the last step

    static bool anyArmed(TimerList* l) {
        Held hold(l->mutex);
        return l->armed.head != nullptr;
    }

    // The list time at which the next armed timer is due (now with a pull
    // not yet seen), kTimerNever with none armed.
    static uint64_t nextDue(TimerList* l) {
        Held hold(l->mutex);
        if (l->pulls.load()) {
            return l->now;
        }
        uint64_t next = kTimerNever;
        for (Timer<Sync>* t = l->armed.head; t; t = t->next) {
            next = t->due < next ? t->due : next;
        }
        return next;
    }

    // No callback runs after this.
    static void disable(TimerList* l) {
        Held hold(l->mutex);
        l->enabled = false;
    }

    static void advance(TimerList* l, uint64_t ms) {
        Held hold(l->mutex);
        l->now += ms;
        if (l->pulls.exchange(false)) {
            for (Timer<Sync>* t = l->armed.head; t; t = t->next) {
                if (t->pulled.exchange(false) && t->due > t->last + t->period) {
                    t->due = t->last + t->period;
                }
            }
        }
        for (;;) {
            Timer<Sync>* t = l->armed.head;
            while (t && t->due > l->now) {
                t = t->next;
            }
            if (!t) {
                return;
            }
            l->armed.remove(t);
            t->last = l->now;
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

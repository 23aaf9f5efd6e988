#pragma once

#include <cstdint>

// Multimedia timers: periodic or one-shot callbacks on a thread of their
// own, timed by platform/clock (so a manual clock fires every period in
// order as a test advances it).
namespace platform::timers {

// Results, with the values callers of the Windows calls compare against.
constexpr uint32_t kTimerOk = 0;
constexpr uint32_t kTimerInvalidParam = 11;   // unknown timer id, null record
constexpr uint32_t kTimerNoCanDo = 97;         // period out of range, capabilities unreadable

// Flags of setEvent.
constexpr uint32_t kTimerOneShot = 0x0000;
constexpr uint32_t kTimerPeriodic = 0x0001;
// killEvent waits for a running callback and for the timer's thread to end.
constexpr uint32_t kTimerKillSynchronous = 0x0100;
// The timer's thread asks for time-critical scheduling (real-time, else a
// raised nice level) where the process allows it; refused, it runs at
// normal priority without a word.
constexpr uint32_t kTimerTimeCritical = 0x0200;

// Whether timers asking for it (and the other threads the program makes
// time-critical: the services' readers, the edit buffer's sender) may be
// raised. Off until the shipped program allows it; a refusal (tests, the test runner) holds for the process and
// outlasts any later allow.
void allowTimeCritical();
void refuseTimeCritical();
bool timeCriticalAllowed();

struct TimerCaps {
    uint32_t periodMin;  // ms
    uint32_t periodMax;  // ms
};

constexpr uint32_t kTimerPeriodMin = 1;
constexpr uint32_t kTimerPeriodMax = 1000000;

uint32_t getDevCaps(TimerCaps* caps);

// Period requests are counted per length; an end needs a matching begin.
uint32_t beginPeriod(uint32_t periodMs);
uint32_t endPeriod(uint32_t periodMs);

using TimerCallback = void (*)(uint32_t timerId, void* user);

// Starts a timer whose first call comes delayMs from now, then (periodic)
// every delayMs. The resolution is accepted and not used: the clock decides.
// Returns the timer's id, or 0 when no timer could be made (delay out of
// range, no thread).
uint32_t setEvent(uint32_t delayMs, uint32_t resolutionMs, TimerCallback callback, void* user,
                  uint32_t flags);

// A periodic timer on the real clock that fired for `due` is next due one
// period on; one that fell behind by a period or more skips the periods
// already past and keeps its phase, rather than firing them back to back
// (a late tick found all that the lost ones would have). A manual clock
// still fires every period in order.
uint64_t nextDueNs(uint64_t due, uint64_t periodNs, uint64_t nowNs);

// Stops the timer. Waits for a callback in progress to return, except when
// called from that very callback, which would wait for itself: then the
// timer stops as soon as the callback returns.
uint32_t killEvent(uint32_t timerId);

// A periodic timer with nothing to do sleeps instead of ticking: after
// holdEvent it calls back no more (a call in progress finishes) until
// resumeEvent, whose first call comes one period later. Either may be called
// from the timer's own callback. Unknown id: kTimerInvalidParam.
uint32_t holdEvent(uint32_t timerId);
uint32_t resumeEvent(uint32_t timerId);
// A periodic timer that knows it has nothing to do for a while sleeps
// through the next `periods` calls of its grid (0: no change), the call in
// progress finishing; a later skipEvent replaces the count. resumeEvent ends
// the sleep early, its first call one period later. Unknown id:
// kTimerInvalidParam.
uint32_t skipEvent(uint32_t timerId, uint32_t periods);

// Test hooks: the next `count` capability reads, or timer creations, fail.
void failNextCapsForTesting(int32_t count);
void failNextSetEventsForTesting(int32_t count);

}  // namespace platform::timers

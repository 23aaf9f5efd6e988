#pragma once

#include <cstdint>

// What falls due with simulated time and has no thread of its own to wait
// for it (the simulated kernel's timers and their DPCs) runs on the thread
// that moves time: a step then costs no hand-off to another thread.
namespace platform::clock {

// Called by advance() and jumpTo() after each step, with the clock's lock
// let go and the new time already showing, before the threads whose
// deadline the step passed are woken. One hook for the process; nullptr
// removes it. Real mode never calls it.
using StepHook = void (*)(uint64_t nowNs);
void setStepHook(StepHook hook);

// The hook's earliest pending due time (kNever: none): advance() steps to it
// as to a parked thread's deadline, and nextDeadlineNs() names it.
void setStepHookDueNs(uint64_t dueNs);

// Whether the calling thread runs the step hook now. While it does, time
// stands still for it: advance() and jumpTo() return at once without moving
// time, and a clock wait with a deadline times out at once instead of
// waiting for a step only this thread could make.
bool inStepHook();

}  // namespace platform::clock

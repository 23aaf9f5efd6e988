#pragma once

// The steps keys and the wheel ask of a value widget (slider, knob, number
// field).

#include <cstdint>

#include "xg/window/XGWindowPort.h"

namespace xgsteps {

// Down, Left (and 39) step down, Up, Right (and 40) up, by the small steps
// or with Shift by the large ones; Page Up and Page Down by the large ones.
// 0 for any other key.
inline int keyStep(int key, uint32_t modifiers, int smallUp, int smallDown, int largeUp, int largeDown) {
    const bool shift = (modifiers & 1) != 0;
    switch (key) {
        case 39: case kXGKeyDown: case kXGKeyLeft: return -(shift ? largeDown : smallDown);
        case 40: case kXGKeyUp: case kXGKeyRight: return shift ? largeUp : smallUp;
        case kXGKeyPageUp: return largeUp;
        case kXGKeyPageDown: return -largeDown;
        default: return 0;
    }
}

// Adds notches to total and returns the step the notches not yet applied
// ask for: multiplier times them over the divisor of their direction; 0
// while they are too few.
inline int64_t wheelStep(int& total, int applied, int notches, int multiplier, int up, int down) {
    total += notches;
    const int64_t pending = int64_t(total) - applied;
    if (pending == 0) return 0;
    return int64_t(multiplier) * pending / (pending > 0 ? up : down);
}

}  // namespace xgsteps

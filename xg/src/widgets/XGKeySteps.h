#pragma once

// The step an arrow or page key asks of a value widget (slider, knob,
// number field).

#include <cstdint>

#include "xg/XGWindowPort.h"

namespace xgkeys {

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

}  // namespace xgkeys

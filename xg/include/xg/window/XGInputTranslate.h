#pragma once

// Window messages into toolkit events: the pure part of the window port,
// kept apart so every rule is a table test.

#include <cstdint>

#include "xg/window/XGWindowPort.h"

// The toolkit key of a virtual key; the extended bit matters only for Return.
int XGTranslateVirtualKey(uint32_t virtualKey, bool extended);

struct XGKeyEvent {
    int type = 0;  // 1 press, 2 release, 3 repeat; 0 not a key message
    int key = 0;
    uint32_t modifiers = 0;
};
// heldModifiers: the toolkit modifier bits of the keys held at that moment.
XGKeyEvent XGTranslateKeyMessage(uint32_t message, uint32_t wParam, uint32_t lParam,
                                 uint32_t heldModifiers);

// Only one button is tracked at a time.
struct XGMouseButtons {
    bool leftHeld = false;
    bool rightHeld = false;
};
struct XGMouseEvent {
    int type = 0;  // 1 press, 2 release, 3 double click, 4 wheel, 5 move; 0 nothing
    int button = 0;
    uint32_t modifiers = 0;
};
// altHeld/windowsHeld: whether those keys are down at that moment.
XGMouseEvent XGTranslateMouseMessage(uint32_t message, uint32_t wParam, XGMouseButtons& buttons,
                                     bool altHeld, bool windowsHeld);

// Notches of a wheel message: its signed high word over 120, toward zero.
int XGWheelNotches(uint32_t wParam);

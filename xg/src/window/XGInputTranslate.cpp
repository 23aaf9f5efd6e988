/*
 * Turns raw window messages into the library's key and mouse events without touching a window. Key
 * messages pass through a virtual-key table and gain an event type and modifiers. Mouse messages
 * also update an XGMouseButtons owned by the caller, which must be passed in again with the next
 * message. An unknown message yields an empty event.
 */
#include "xg/window/XGInputTranslate.h"

#include "platform/window/Messages.h"

using namespace platform::window;

int XGTranslateVirtualKey(uint32_t vk, bool extended) {
    // The range checks rely on the kXGKey codes running in the same order as the virtual keys:
    // kVkA + 2 becomes kXGKeyA + 2.
    if (vk >= kVkA && vk < kVkA + 26) return kXGKeyA + static_cast<int>(vk - kVkA);
    if (vk >= kVk0 && vk < kVk0 + 10) return kXGKey0 + static_cast<int>(vk - kVk0);
    if (vk >= kVkNumpad0 && vk < kVkNumpad0 + 10) return kXGKeyPad0 + static_cast<int>(vk - kVkNumpad0);
    if (vk >= kVkF1 && vk <= kVkF24) return kXGKeyF1 + static_cast<int>(vk - kVkF1);
    switch (vk) {
    case kVkSpace: return kXGKeySpace;
    // The OEM codes are matched as on a US keyboard; on other layouts the same code may type
    // another character.
    case kVkOem3: return kXGKeyGrave;
    case kVkOemMinus: return kXGKeyMinus;
    case kVkOemPlus: return kXGKeyEquals;
    case kVkOem4: return kXGKeyLeftBracket;
    case kVkOem6: return kXGKeyRightBracket;
    case kVkOem5: return kXGKeyBackslash;
    case kVkOem1: return kXGKeySemicolon;
    case kVkOem7: return kXGKeyQuote;
    case kVkOemComma: return kXGKeyComma;
    case kVkOemPeriod: return kXGKeyPeriod;
    case kVkOem2: return kXGKeySlash;
    case kVkTab: return kXGKeyTab;
    case kVkEscape: return kXGKeyEscape;
    case kVkBack: return kXGKeyBackspace;
    // Both Enter keys share one virtual key; the extended bit marks the one on the keypad.
    case kVkReturn: return extended ? kXGKeyPadEnter : kXGKeyReturn;
    case kVkInsert: return kXGKeyInsert;
    case kVkDelete: return kXGKeyDelete;
    case kVkHome: return kXGKeyHome;
    case kVkEnd: return kXGKeyEnd;
    case kVkPrior: return kXGKeyPageUp;
    case kVkNext: return kXGKeyPageDown;
    case kVkUp: return kXGKeyUp;
    case kVkDown: return kXGKeyDown;
    case kVkLeft: return kXGKeyLeft;
    case kVkRight: return kXGKeyRight;
    case kVkClear: return kXGKeyClear;
    case kVkHelp: return kXGKeyHelp;
    case kVkDivide: return kXGKeyPadDivide;
    case kVkMultiply: return kXGKeyPadMultiply;
    case kVkSubtract: return kXGKeyPadSubtract;
    case kVkAdd: return kXGKeyPadAdd;
    case kVkDecimal: return kXGKeyPadDecimal;
    case kVkCapital: return kXGKeyCapsLock;
    case kVkNumLock: return kXGKeyNumLock;
    case kVkScroll: return kXGKeyScrollLock;
    case kVkSnapshot: case kVkPrint: return kXGKeyPrintScreen;
    case kVkPause: return kXGKeyPause;
    case kVkSleep: return kXGKeySleep;
    case kVkApps: return kXGKeyApplications;
    default: return kXGKeyNone;
    }
}

// Types are 1 for a press, 2 for a release and 3 for a repeat. A count of 1 with the key
// previously up gives 1; a count of 2 gives 3 even then.
XGKeyEvent XGTranslateKeyMessage(uint32_t message, uint32_t wParam, uint32_t lParam,
                                 uint32_t heldModifiers) {
    XGKeyEvent e;
    e.key = XGTranslateVirtualKey(wParam, (lParam & kKeyExtendedBit) != 0);
    switch (message) {
    case kMsgKeyDown: case kMsgSysKeyDown:
        // A press of a key that was already down is the keyboard's
        // auto-repeat, even with a repeat count of 1.
        e.type = ((lParam & 0xFFFF) < 2 && !(lParam & kKeyPreviousDownBit)) ? 1 : 3;
        break;
    case kMsgKeyUp: case kMsgSysKeyUp:
        e.type = 2;
        break;
    default:
        // Drops the key already set, so the caller gets a plain empty event.
        return XGKeyEvent{};
    }
    if (message == kMsgSysKeyDown || message == kMsgSysKeyUp) e.modifiers |= kXGModAlt;
    e.modifiers |= heldModifiers & (kXGModShift | kXGModControl | kXGModAlt | kXGModWindows);
    return e;
}

// Follows one button at a time: while one is held, a press or double click of the other is
// dropped, and so is its release, as no held flag was set for it. A double click sets no flag
// either, so down, up, double click, up gives 1, 2, 3 and then an empty event.
XGMouseEvent XGTranslateMouseMessage(uint32_t message, uint32_t wParam, XGMouseButtons& b,
                                     bool altHeld, bool windowsHeld) {
    XGMouseEvent e;
    switch (message) {
    case kMsgMouseMove: e.type = 5; break;
    case kMsgLButtonDown:
        if (!b.rightHeld) { e.type = 1; e.button = 0; b.leftHeld = true; }
        break;
    case kMsgLButtonUp:
        if (b.leftHeld) { e.type = 2; e.button = 0; b.leftHeld = false; }
        break;
    case kMsgLButtonDblClk:
        if (!b.rightHeld) { e.type = 3; e.button = 0; }
        break;
    case kMsgRButtonDown:
        if (!b.leftHeld) { e.type = 1; e.button = 1; b.rightHeld = true; }
        break;
    case kMsgRButtonUp:
        if (b.rightHeld) { e.type = 2; e.button = 1; b.rightHeld = false; }
        break;
    case kMsgRButtonDblClk:
        if (!b.leftHeld) { e.type = 3; e.button = 1; }
        break;
    case kMsgMouseWheel: e.type = 4; break;
    default: break;
    }
    if (e.type == 0) return XGMouseEvent{};
    if (wParam & kMkControl) e.modifiers |= kXGModControl;
    if (wParam & kMkShift) e.modifiers |= kXGModShift;
    // wParam carries Control and Shift but not these two, so the caller supplies them.
    if (altHeld) e.modifiers |= kXGModAlt;
    if (windowsHeld) e.modifiers |= kXGModWindows;
    return e;
}

// Division drops part notches: with 120 units to a notch, 240 gives 2, -120 gives -1 and 60 gives
// 0.
int XGWheelNotches(uint32_t wParam) { return hiWordSigned(wParam) / kWheelDelta; }

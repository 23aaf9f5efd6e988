/*
 * Turns GDK key values, button presses, scroll deltas and modifier masks into Windows-style
 * virtual keys, message numbers and flag words. A key value is first translated to a virtual key
 * and an extended flag, the pair that KeyStateTracker's press and release take to build their flag
 * word. The tracker, the click synthesizer and the wheel accumulator each carry state from one
 * event to the next, so events must reach them in the order they happened. The other functions
 * depend on their arguments alone.
 */
#include "platform/window/Input.h"

#include <gdk/gdk.h>
#include <gdk/gdkkeysyms.h>

#include <cmath>
#include <cstdlib>

namespace platform::window {

// The second field of the result is the extended flag, which tells apart keys that share a virtual
// key. A key value with no entry here gives kVkNone.
KeyTranslation translateKeyval(uint32_t k) {
    // Both letter cases give the same virtual key: c and C are each kVkA + 2. Shift is left to the
    // modifier state.
    if (k >= GDK_KEY_a && k <= GDK_KEY_z) return {kVkA + (k - GDK_KEY_a), false};
    if (k >= GDK_KEY_A && k <= GDK_KEY_Z) return {kVkA + (k - GDK_KEY_A), false};
    if (k >= GDK_KEY_0 && k <= GDK_KEY_9) return {kVk0 + (k - GDK_KEY_0), false};
    if (k >= GDK_KEY_KP_0 && k <= GDK_KEY_KP_9) return {kVkNumpad0 + (k - GDK_KEY_KP_0), false};
    if (k >= GDK_KEY_F1 && k <= GDK_KEY_F24) return {kVkF1 + (k - GDK_KEY_F1), false};
    switch (k) {
    // Shifted symbols share their key's virtual key.
    case GDK_KEY_exclam: return {kVk0 + 1, false};
    case GDK_KEY_at: return {kVk0 + 2, false};
    case GDK_KEY_numbersign: return {kVk0 + 3, false};
    case GDK_KEY_dollar: return {kVk0 + 4, false};
    case GDK_KEY_percent: return {kVk0 + 5, false};
    case GDK_KEY_asciicircum: return {kVk0 + 6, false};
    case GDK_KEY_ampersand: return {kVk0 + 7, false};
    case GDK_KEY_asterisk: return {kVk0 + 8, false};
    case GDK_KEY_parenleft: return {kVk0 + 9, false};
    case GDK_KEY_parenright: return {kVk0, false};
    case GDK_KEY_space: return {kVkSpace, false};
    case GDK_KEY_grave: case GDK_KEY_asciitilde: return {kVkOem3, false};
    case GDK_KEY_minus: case GDK_KEY_underscore: return {kVkOemMinus, false};
    case GDK_KEY_equal: case GDK_KEY_plus: return {kVkOemPlus, false};
    case GDK_KEY_bracketleft: case GDK_KEY_braceleft: return {kVkOem4, false};
    case GDK_KEY_bracketright: case GDK_KEY_braceright: return {kVkOem6, false};
    case GDK_KEY_backslash: case GDK_KEY_bar: return {kVkOem5, false};
    case GDK_KEY_semicolon: case GDK_KEY_colon: return {kVkOem1, false};
    case GDK_KEY_apostrophe: case GDK_KEY_quotedbl: return {kVkOem7, false};
    case GDK_KEY_comma: case GDK_KEY_less: return {kVkOemComma, false};
    case GDK_KEY_period: case GDK_KEY_greater: return {kVkOemPeriod, false};
    case GDK_KEY_slash: case GDK_KEY_question: return {kVkOem2, false};
    case GDK_KEY_Tab: case GDK_KEY_ISO_Left_Tab: return {kVkTab, false};
    case GDK_KEY_Escape: return {kVkEscape, false};
    case GDK_KEY_BackSpace: return {kVkBack, false};
    case GDK_KEY_Return: return {kVkReturn, false};
    // Same virtual key as the main Return; only the extended flag tells the two apart.
    case GDK_KEY_KP_Enter: return {kVkReturn, true};
    // The separate editing and arrow keys are extended; their keypad twins further down give the
    // same virtual keys without the flag.
    case GDK_KEY_Insert: return {kVkInsert, true};
    case GDK_KEY_Delete: return {kVkDelete, true};
    case GDK_KEY_Home: return {kVkHome, true};
    case GDK_KEY_End: return {kVkEnd, true};
    case GDK_KEY_Page_Up: return {kVkPrior, true};
    case GDK_KEY_Page_Down: return {kVkNext, true};
    case GDK_KEY_Up: return {kVkUp, true};
    case GDK_KEY_Down: return {kVkDown, true};
    case GDK_KEY_Left: return {kVkLeft, true};
    case GDK_KEY_Right: return {kVkRight, true};
    // The keypad without Num Lock: the keys the system reports for them.
    case GDK_KEY_KP_Insert: return {kVkInsert, false};
    case GDK_KEY_KP_Delete: return {kVkDelete, false};
    case GDK_KEY_KP_Home: return {kVkHome, false};
    case GDK_KEY_KP_End: return {kVkEnd, false};
    case GDK_KEY_KP_Page_Up: return {kVkPrior, false};
    case GDK_KEY_KP_Page_Down: return {kVkNext, false};
    case GDK_KEY_KP_Up: return {kVkUp, false};
    case GDK_KEY_KP_Down: return {kVkDown, false};
    case GDK_KEY_KP_Left: return {kVkLeft, false};
    case GDK_KEY_KP_Right: return {kVkRight, false};
    case GDK_KEY_KP_Begin: case GDK_KEY_Clear: return {kVkClear, false};
    case GDK_KEY_Help: return {kVkHelp, false};
    case GDK_KEY_KP_Divide: return {kVkDivide, true};
    case GDK_KEY_KP_Multiply: return {kVkMultiply, false};
    case GDK_KEY_KP_Subtract: return {kVkSubtract, false};
    case GDK_KEY_KP_Add: return {kVkAdd, false};
    case GDK_KEY_KP_Decimal: case GDK_KEY_KP_Separator: return {kVkDecimal, false};
    case GDK_KEY_Caps_Lock: return {kVkCapital, false};
    case GDK_KEY_Num_Lock: return {kVkNumLock, true};
    case GDK_KEY_Scroll_Lock: return {kVkScroll, false};
    case GDK_KEY_Print: case GDK_KEY_Sys_Req: return {kVkSnapshot, true};
    case GDK_KEY_Pause: case GDK_KEY_Break: return {kVkPause, false};
    case GDK_KEY_Sleep: return {kVkSleep, false};
    case GDK_KEY_Menu: return {kVkApps, true};
    // Left and right Shift come out identical here, unlike Control and Alt, whose right-hand key
    // is marked extended.
    case GDK_KEY_Shift_L: return {kVkShift, false};
    case GDK_KEY_Shift_R: return {kVkShift, false};
    case GDK_KEY_Control_L: return {kVkControl, false};
    case GDK_KEY_Control_R: return {kVkControl, true};
    case GDK_KEY_Alt_L: return {kVkMenu, false};
    // AltGr arrives as ISO_Level3_Shift on many layouts and counts as the right Alt.
    case GDK_KEY_Alt_R: case GDK_KEY_ISO_Level3_Shift: return {kVkMenu, true};
    case GDK_KEY_Super_L: case GDK_KEY_Meta_L: return {kVkLWin, true};
    case GDK_KEY_Super_R: case GDK_KEY_Meta_R: return {kVkRWin, true};
    default: return {kVkNone, false};
    }
}

// Only the low byte of the scan code is kept, in bits 16 to 23: 0x11E becomes 0x1E0000. A higher
// prefix is lost, so the extended state has to come in through its own argument.
static uint32_t keyFlags(bool extended, uint32_t scanCode) {
    return ((scanCode & 0xFF) << 16) | (extended ? kKeyExtendedBit : 0u);
}

uint32_t KeyStateTracker::press(uint32_t vk, bool extended, uint32_t scanCode) {
    // The insert fails when the key is already held, which is how an auto-repeated press is
    // recognised and gets the previous-down bit.
    bool wasDown = !down_.insert(vk).second;
    // The low 1 is the repeat count: every press is reported singly.
    return 1u | keyFlags(extended, scanCode) | (wasDown ? kKeyPreviousDownBit : 0u);
}

// Reports the key as previously down even if no press was recorded for it; erasing an absent key
// does nothing.
uint32_t KeyStateTracker::release(uint32_t vk, bool extended, uint32_t scanCode) {
    down_.erase(vk);
    return 1u | keyFlags(extended, scanCode) | kKeyPreviousDownBit | kKeyTransitionBit;
}

// Brings the held modifiers in line with an event's state mask, so that a modifier pressed or
// released while the tracker saw no events does not stay wrong. Keys other than modifiers are left
// alone.
void KeyStateTracker::refreshModifiers(uint32_t s, uint32_t superBits) {
    const auto set = [this](uint32_t vk, bool held) {
        if (held) down_.insert(vk);
        else down_.erase(vk);
    };
    set(kVkShift, (s & GDK_SHIFT_MASK) != 0);
    set(kVkControl, (s & GDK_CONTROL_MASK) != 0);
    // AltGr (Mod5 on most layouts) is read as Alt too, but a Mod5 bit alone
    // does not make Alt held: it may be a lock.
    if (s & GDK_MOD1_MASK) down_.insert(kVkMenu);
    else if (!(s & GDK_MOD5_MASK)) down_.erase(kVkMenu);
    // Super can only be cleared here: a set bit does not say which of the two keys is held, so
    // neither is added. With superBits at zero the mask tells nothing about Super, and the
    // recorded keys stay.
    if (superBits != 0 && !(s & superBits)) {
        down_.erase(kVkLWin);
        down_.erase(kVkRWin);
    }
}

// Any button other than left or right is reported as the middle one.
static uint32_t downMessage(MouseButton b, bool dbl) {
    switch (b) {
    case MouseButton::Left: return dbl ? kMsgLButtonDblClk : kMsgLButtonDown;
    case MouseButton::Right: return dbl ? kMsgRButtonDblClk : kMsgRButtonDown;
    default: return dbl ? kMsgMButtonDblClk : kMsgMButtonDown;
    }
}

uint32_t ClickSynthesizer::press(MouseButton button, uint32_t timeMs, int x, int y) {
    // A double click needs the same button, within the time limit and within half the box on
    // either side of the first press: a box 4 wide allows 2 pixels left or right.
    bool dbl = armed_ && button == lastButton_ && timeMs - lastTime_ <= timeMs_ &&
               std::abs(x - lastX_) <= boxW_ / 2 && std::abs(y - lastY_) <= boxH_ / 2;
    if (dbl) {
        // A double click uses up its first press, so four quick presses give down, double, down,
        // double.
        armed_ = false;
    } else {
        // A press that does not complete a pair becomes the first of a possible new one, at its
        // own place and time.
        armed_ = true;
        lastButton_ = button;
        lastTime_ = timeMs;
        lastX_ = x;
        lastY_ = y;
    }
    return downMessage(button, dbl);
}

uint32_t ClickSynthesizer::releaseMessage(MouseButton b) {
    switch (b) {
    case MouseButton::Left: return kMsgLButtonUp;
    case MouseButton::Right: return kMsgRButtonUp;
    default: return kMsgMButtonUp;
    }
}

// Gives whole wheel notches and keeps the fraction for the next call. Three deltas of 0.4 return
// 0, 0 and -kWheelDelta, with 0.2 left over. The sign flips because GDK counts scrolling down as
// positive.
int WheelAccumulator::smooth(double deltaY) {
    // A change of direction drops what was left of the other way.
    if ((pending_ > 0 && deltaY < 0) || (pending_ < 0 && deltaY > 0)) pending_ = 0;
    pending_ += deltaY;
    double whole = std::trunc(pending_);
    // Guard against a remainder like 0.9999999 from summed fractions.
    if (std::fabs(pending_ - std::round(pending_)) < 1e-6) whole = std::round(pending_);
    if (whole == 0) return 0;
    // After rounding up, the remainder can be a tiny negative number; the next positive delta then
    // counts as a change of direction and drops it, losing less than a millionth of a notch.
    pending_ -= whole;
    return -static_cast<int>(whole) * kWheelDelta;
}

// The bits are those of the X state mask: Shift, Control, then buttons 1 to 3, where 2 is the
// middle and 3 the right. X reports the state from just before an event, so a press does not yet
// include its own button.
uint32_t mouseKeyState(uint32_t s) {
    uint32_t r = 0;
    if (s & (1u << 0)) r |= kMkShift;
    if (s & (1u << 2)) r |= kMkControl;
    if (s & (1u << 8)) r |= kMkLButton;
    if (s & (1u << 9)) r |= kMkMButton;
    if (s & (1u << 10)) r |= kMkRButton;
    return r;
}

}  // namespace platform::window

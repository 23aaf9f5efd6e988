#pragma once

#include <cstdint>
#include <set>

#include "platform/window/Messages.h"

// Pure translation of the windowing system's input into window messages:
// no display needed, so every rule here is tested as a table.
namespace platform::window {

struct KeyTranslation {
    uint32_t virtualKey = kVkNone;  // kVkNone: no key the toolkit knows
    bool extended = false;
};

// An X key symbol (the GDK keyval) to a virtual key with the extended bit.
KeyTranslation translateKeyval(uint32_t keyval);

// Remembers which virtual keys are held, so that the windowing system's
// auto-repeat (a press of a key already down) becomes a repeat rather than a
// fresh press. Returns the key message's lParam.
class KeyStateTracker {
public:
    uint32_t press(uint32_t virtualKey, bool extended, uint32_t scanCode);
    uint32_t release(uint32_t virtualKey, bool extended, uint32_t scanCode);
    bool isDown(uint32_t virtualKey) const { return down_.count(virtualKey) != 0; }
    // Focus left the window: nothing is held any more.
    void clear() { down_.clear(); }
    // A modifier's press or release can go elsewhere (a menu's or a box's
    // grab): the modifier state an event carries (GDK's bits, held before
    // that event) says which of Shift, Control and Alt are held. superBits:
    // the state bits the Windows keys set, 0 when they set none (then they
    // are left as they are).
    void refreshModifiers(uint32_t gdkState, uint32_t superBits);

private:
    std::set<uint32_t> down_;
};

enum class MouseButton { Left, Right, Middle };

// Double clicks are made here from the press interval and distance; the
// windowing system's own double-click events are ignored. A second press of
// the same button within the time and the box around the first becomes a
// double click; the press after a double click starts over.
class ClickSynthesizer {
public:
    ClickSynthesizer(uint32_t doubleClickMs = 500, int boxWidth = 4, int boxHeight = 4)
        : timeMs_(doubleClickMs), boxW_(boxWidth), boxH_(boxHeight) {}
    void setDoubleClickTime(uint32_t ms) { timeMs_ = ms; }
    uint32_t doubleClickTime() const { return timeMs_; }
    // The message a press produces: a button-down or a double click.
    uint32_t press(MouseButton button, uint32_t timeMs, int x, int y);
    static uint32_t releaseMessage(MouseButton button);
    void reset() { armed_ = false; }

private:
    uint32_t timeMs_;
    int boxW_, boxH_;
    bool armed_ = false;
    MouseButton lastButton_ = MouseButton::Left;
    uint32_t lastTime_ = 0;
    int lastX_ = 0, lastY_ = 0;
};

// Scroll input into wheel deltas: a discrete step is one notch (120, up
// positive); smooth scrolling is summed, and only whole notches leave.
class WheelAccumulator {
public:
    // deltaY as the windowing system gives it (down positive, one step = 1.0).
    // Returns the wheel delta to send, 0 when no whole notch is complete.
    int smooth(double deltaY);
    static int step(bool up) { return up ? kWheelDelta : -kWheelDelta; }
    void reset() { pending_ = 0; }

private:
    double pending_ = 0;
};

// The mouse-message key state from the modifier and button mask bits of the
// windowing system (GDK's layout: shift 1, control 4, buttons 1/2/3 at 8,9,10).
uint32_t mouseKeyState(uint32_t gdkState);

}  // namespace platform::window

/*
 * Turns the calls a widget receives into short strings in a log that several widgets can share, so
 * one comparison checks both what arrived and in which order across them. The panel overrides the
 * input handlers, while recordNotify does the same for notification callbacks, with the log passed
 * as user data. The log is not owned and must outlive both.
 */
#pragma once

// Small widgets and recorders shared by the widget tests.

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "xg/widgets/XGPanelWidget.h"
#include "xg/widgets/XGRootWidget.h"
#include "testsupport/Joined.h"

namespace xgtest {

// An event log shared by the widgets of one test.
using Log = std::vector<std::string>;

inline std::string pt(const XGPoint& p) {
    return testsupport::joined({"(", std::to_string(p.x), ",", std::to_string(p.y), ")"});
}

// A panel that logs its input operations as "<id>:<operation>".
class LoggingWidget : public XGPanelWidget {
public:
    LoggingWidget(Log* log, uint32_t id, const XGRect& frame, const XGColor& colour = XGColor{})
        : XGPanelWidget(id, frame, colour, nullptr), log_(log) {}
    uint32_t typeCode() override { return XGFourCC("tstw"); }
    void onMouseDown(const XGPoint& p, int button, uint32_t) override {
        add("down" + std::to_string(button) + pt(p));
        // Runs for any button and after the entry is made, so whatever the hook causes appears
        // later in the log.
        if (onDown) onDown();
    }
    void onMouseUp(bool inside, const XGPoint& p, int button, uint32_t) override {
        add(std::string("up") + std::to_string(button) + (inside ? "in" : "out") + pt(p));
        // Also after logging, so that entries caused by the reset follow the release.
        if (releaseCaptureOnUp && getRoot()) getRoot()->resetState(0x8);
    }
    void onDoubleClick(const XGPoint& p, int, uint32_t) override { add("dbl" + pt(p)); }
    void onMouseWheel(const XGPoint& p, int notches, uint32_t) override {
        add("wheel" + std::to_string(notches) + pt(p));
    }
    void onMouseEnter(const XGPoint& p, uint32_t) override { add("enter" + pt(p)); }
    void onMouseMove(const XGPoint& p, uint32_t) override { add("move" + pt(p)); }
    void onMouseLeave(const XGPoint& p, uint32_t) override { add("leave" + pt(p)); }
    void onMouseDrag(bool inside, const XGPoint& press, const XGPoint& p, uint32_t) override {
        add(std::string("drag") + (inside ? "in" : "out") + pt(press) + pt(p));
    }
    void onKeyDown(int key, uint32_t mods, bool repeat) override {
        // Key 13 repeating with modifiers 2 gives "keyrep13m2"; the first press gives "key13m2".
        add((repeat ? "keyrep" : "key") + std::to_string(key) + "m" + std::to_string(mods));
    }
    void onKeyUp(int key, uint32_t) override { add("keyup" + std::to_string(key)); }
    // Exactly n bytes are taken, so the text needs no terminator.
    void onText(const char* text, int n) override { add("text[" + std::string(text, size_t(n)) + "]"); }
    void onRawKeyDown(int key, uint32_t) override { add("raw" + std::to_string(key)); }
    void onFocusChanged(bool focused) override { add(focused ? "focus+" : "focus-"); }
    void onModalDismissed() override { add("dismissed"); }
    void onTimer(uint32_t clock) override {
        add("timer" + std::to_string(clock));
        // The base class still gets the tick; without this call the override would cut off its own
        // timer handling.
        XGWidget::onTimer(clock);
    }

    bool releaseCaptureOnUp = false;
    std::function<void()> onDown;

private:
    void add(const std::string& s) {
        if (log_) log_->push_back(std::to_string(getId()) + ":" + s);
    }
    Log* log_;
};

// Logs notifications reaching a widget's C callback as "n<code>@<source id>".
inline void recordNotify(int code, XGWidget* source, void* data, void* user) {
    // Taken on trust from the registration: the user pointer must be a Log and, unlike in the
    // widget, may not be null.
    auto* log = static_cast<Log*>(user);
    std::string entry = testsupport::joined({"n", std::to_string(code), "@", std::to_string(source->getId())});
    // The code decides how data is read: an XGPoint for 9 to 15, a uint32_t for 20 to 22, and not
    // at all otherwise. From widget 4, code 9 at (1,2) logs "n9@4(1,2)" and code 20 with value 7
    // logs "n20@4=7". A sender using another type under these codes would be misread.
    if (data && code >= 9 && code <= 15) entry += pt(*static_cast<XGPoint*>(data));
    if (data && code >= 20 && code <= 22) entry += testsupport::joined({"=", std::to_string(*static_cast<uint32_t*>(data))});
    log->push_back(entry);
}

}  // namespace xgtest

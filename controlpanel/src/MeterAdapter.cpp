/*
 * Lets dialog code drive a meter window through the general control interface. createMeterAdapter
 * accepts only real meter windows; after that, values, ranges and thresholds travel as window
 * messages, so the meter's state stays with the window. The adapter itself keeps the enabled and
 * visible flags, the last error and the tip text.
 */
#include "controlpanel/MeterAdapter.h"

#include <glib.h>
#include <strings.h>

#include <string>

#include "controlpanel/MeterWindow.h"
#include "platform/dialogs/NativeControls.h"
#include "platform/window/Window.h"

namespace controlpanel {

namespace pw = platform::window;

namespace {
pw::WindowHandle handle(void* w) { return static_cast<pw::WindowHandle>(w); }
}  // namespace

IJxDlgCtrl* createMeterAdapter(void* control, JxDlgImplWin32*, void*) {
    auto* c = static_cast<platform::dialogs::ControlHandle>(control);
    const char* cls = platform::dialogs::controlClass(c);
    pw::WindowHandle w = platform::dialogs::controlWindow(c);
    // The class name alone is not enough: a meter has state only between its create and destroy
    // messages. Null means no adapter was made.
    if (!cls || strcasecmp(cls, kMeterClass) != 0 || !meterStateOf(w)) return nullptr;
    return new JxHWNDMeterAdapter(w);
}

int32_t JxHWNDMeterAdapter::getId() {
    return window_ && pw::isWindow(handle(window_)) ? static_cast<int32_t>(pw::getControlId(handle(window_))) : 0;
}

void JxHWNDMeterAdapter::setEnabled(bool enabled) {
    enabled_ = enabled;
    if (window_) pw::invalidateRect(handle(window_), nullptr);
}

void JxHWNDMeterAdapter::setVisible(bool visible) {
    visible_ = visible;
    if (window_) pw::showWindow(handle(window_), visible);
}

int32_t JxHWNDMeterAdapter::setValue(int32_t value) {
    lastError_ = 0;
    if (!window_) return -1;
    // Reading first avoids a repaint when the value has not changed; the 1 asks for one when it
    // has.
    if (pw::sendMessage(handle(window_), kMeterGetValue, 0, 0) != value)
        pw::sendMessage(handle(window_), kMeterSetValue, static_cast<uintptr_t>(value), 1);
    return 0;
}

int32_t JxHWNDMeterAdapter::getValue() {
    lastError_ = 0;
    return window_ ? static_cast<int32_t>(pw::sendMessage(handle(window_), kMeterGetValue, 0, 0)) : -1;
}

int32_t JxHWNDMeterAdapter::getText(char* buffer, int32_t* length) {
    // The capacity in length is read here, before the next line overwrites it.
    if (buffer && length && *length > 0) buffer[0] = 0;
    if (length) *length = 1;
    return lastError_ = kMeterNotSupported;
}

int32_t JxHWNDMeterAdapter::command(int32_t kind, intptr_t a, intptr_t b, intptr_t, intptr_t, const void*, void*) {
    lastError_ = 0;
    // The first value goes in the low word and the second in the high word, so 0 and 100 become
    // 0x00640000. The range message passes 1, which also resizes and shows the window; the
    // thresholds pass 0 and appear at the next repaint.
    const uintptr_t packed = (static_cast<uintptr_t>(a) & 0xFFFF) | ((static_cast<uintptr_t>(b) & 0xFFFF) << 16);
    switch (kind) {
    case kMeterRangeCommand: pw::sendMessage(handle(window_), kMeterSetRange, packed, 1); return 0;
    case kMeterThresholdsCommand: pw::sendMessage(handle(window_), kMeterSetThresholds, packed, 0); return 0;
    default: lastError_ = kMeterNotSupported; return -1;
    }
}

void JxHWNDMeterAdapter::setToolTipText(const char* utf8) {
    glong count = 0;
    gunichar2* wide = g_utf8_to_utf16(utf8 ? utf8 : "", -1, nullptr, &count, nullptr);
    // Text that is not UTF-8 leaves an empty tip rather than a guess.
    toolTip_.setText(wide ? std::u16string_view(reinterpret_cast<const char16_t*>(wide), static_cast<size_t>(count))
                      : std::u16string_view());
    // g_free accepts null, so a failed conversion needs no branch.
    g_free(wide);
}

}  // namespace controlpanel

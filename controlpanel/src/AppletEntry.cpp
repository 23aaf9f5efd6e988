/*
 * Runs the applet's life cycle, either message by message through cplApplet or in one call through
 * launchDialog. Both paths pass the single-instance check in controlPanelInit before the services
 * start, and both end in controlPanelExit. CPL_STARTWPARMS only stores a product id, which the
 * dialog opened by a later CPL_DBLCLK uses.
 */
#include "controlpanel/AppletEntry.h"

#include <string_view>

#include "controlpanel/Applet.h"

namespace controlpanel {

namespace {
constexpr int32_t kIcon = 110, kNameString = 103, kInfoString = 104;

// Widens byte by byte, which is right for ASCII text only. Text that is too long is cut at N - 1
// characters, so the result is always terminated.
template <size_t N>
void copyWide(char16_t (&to)[N], std::string_view from) {
    size_t i = 0;
    for (; i + 1 < N && i < from.size(); ++i) to[i] = static_cast<char16_t>(static_cast<unsigned char>(from[i]));
    to[i] = 0;
}
}  // namespace

bool ControlPanelApplet::controlPanelInit() {
    if (!instance_.create(1, kInstanceSemaphore)) return false;
    // The services start only once the wait succeeds. On failure nothing has been started, so just
    // the semaphore object is dropped and the caller gets false.
    if (instance_.wait(kInstanceWaitMs)) {
        services_.start();
        started_ = true;
        return true;
    }
    // Another instance: its title carries the same version text as ours.
    services_.raiseWindow(dialogTitle());
    instance_.destroy();
    return false;
}

void ControlPanelApplet::controlPanelExit() {
    // started_ keeps stop from running without a matching start, for instance when CPL_EXIT
    // follows a refused CPL_INIT or comes twice.
    if (started_) services_.stop();
    started_ = false;
    instance_.destroy();
    services_.raiseClass("QuillonModelessDialog");
}

intptr_t ControlPanelApplet::cplApplet(void* parent, uint32_t message, intptr_t, intptr_t parameter2) {
    switch (message) {
    case CPL_INIT: return controlPanelInit() ? 1 : 0;
    case CPL_GETCOUNT: return 1;
    case CPL_INQUIRE:
        if (parameter2) *reinterpret_cast<CplInfo*>(parameter2) = {kIcon, kNameString, kInfoString, 0};
        return 0;
    case CPL_DBLCLK: services_.runDialog(parent, productId_); return 0;
    case CPL_EXIT: controlPanelExit(); return 0;
    case CPL_NEWINQUIRE:
        if (parameter2) {
            auto* info = reinterpret_cast<NewCplInfo*>(parameter2);
            *info = {};
            info->size = sizeof(NewCplInfo);
            info->icon = kIcon;
            copyWide(info->name, "Kasmo Control Panel");
            copyWide(info->information, "Configure Jexar Kasmo devices attached to your computer");
        }
        return 0;
    case CPL_STARTWPARMS: {
        const auto* text = reinterpret_cast<const char16_t*>(parameter2);
        // Stores 0, meaning no particular unit, when the text is null or has no usable number.
        // CPL_STARTWPARMS always returns 0, on which the runner goes on to send CPL_DBLCLK.
        productId_ = text ? parseStartParameter(std::u16string_view(text)) : 0;
        return 0;
    }
    default: return 0;
    }
}

int32_t ControlPanelApplet::launchDialog(void* parent, uint16_t productId) {
    if (!controlPanelInit()) return -1;
    productId_ = productId;
    services_.runDialog(parent, productId);
    controlPanelExit();
    return 0;
}

}  // namespace controlpanel

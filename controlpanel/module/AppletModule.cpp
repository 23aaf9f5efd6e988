// The applet library the Control Panel runner loads: CPlApplet and
// LaunchDialog over the main dialog.

#include <cstdint>
#include <string>

#include "controlpanel/AppletEntry.h"
#include "controlpanel/GridWindow.h"
#include "controlpanel/MainDialog.h"
#include "controlpanel/MeterAdapter.h"
#include "controlpanel/MeterWindow.h"
#include "controlpanel/TimerResolution.h"
#include "platform/window/TopLevels.h"
#include "platform/window/Window.h"

namespace {

namespace cp = controlpanel;
namespace pw = platform::window;

// Binds the hooks that ControlPanelApplet calls to the window and dialog layers. stop runs only
// after a start that went through.
class WindowServices final : public cp::AppletServices {
public:
    void start() override {
        // The window layer comes up first, since the grid and meter classes are registered in it.
        // Both must be registered before runDialog opens a dialog that uses them.
        pw::initialize();
        cp::beginTimerPeriod(0);
        // The dialog layer wraps every meter a template places.
        initDialogServices(0, cp::createMeterAdapter, nullptr);
        cp::registerGridClass();
        cp::registerMeterClass();
    }
    void stop() override {
        shutdownDialogServices();
        cp::endTimerPeriod();
        cp::unregisterGridClass();
        cp::unregisterMeterClass();
    }
    void runDialog(void* parent, uint16_t productId) override {
        // The dialog lives on this stack frame, so no pointer to it may be kept once runModal has
        // returned.
        cp::JxMainDialog dialog(nullptr, static_cast<pw::WindowHandle>(parent), productId);
        dialog.runModal(true);
    }
    bool raiseWindow(const std::string& title) override { return pw::raiseTopLevelByTitle(title); }
    void raiseClass(const std::string& className) override { pw::raiseTopLevelByClass(className); }
};

cp::ControlPanelApplet& applet() {
    // Both objects are built at the first call. instance is built from services, so services must
    // come first; statics are destroyed in reverse order, so it also outlives instance.
    static WindowServices services;
    static cp::ControlPanelApplet instance(services);
    return instance;
}

}  // namespace

extern "C" __attribute__((visibility("default"))) intptr_t CPlApplet(void* parent, uint32_t message,
                                                                     intptr_t parameter1, intptr_t parameter2) {
    return applet().cplApplet(parent, message, parameter1, parameter2);
}

extern "C" __attribute__((visibility("default"))) int32_t LaunchDialog(void* parent, uint32_t productId, intptr_t) {
    // Only the low 16 bits of the id are passed on: 0x00051234 becomes 0x1234.
    return applet().launchDialog(parent, static_cast<uint16_t>(productId));
}

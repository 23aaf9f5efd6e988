#pragma once

// An application on an off-screen port of its own, for a test of a few
// controllers without the bench's unit; it ends itself when it goes.

#include "app/KasmoEditApp.h"
#include "xg/testing/OffscreenPort.h"

namespace kabench {

class PortApp : public KasmoEditApp {
public:
    ~PortApp() override {
        if (isInitialised()) exit();
    }
    xgtesting::OffscreenPort port{1000, 800};

protected:
    XGRootWidget* attachWindow(platform::window::WindowHandle) override { return port.rootWidget(); }
};

}  // namespace kabench

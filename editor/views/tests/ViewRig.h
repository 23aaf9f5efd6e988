#pragma once

// One application on an off-screen port over the resources folder, HOME and
// the XDG folders in the test's temporary folder; the views' layouts are
// loaded through its widget factory.

#include <gtest/gtest.h>

#include <dlfcn.h>

#include <string>
#include <vector>

#include <filesystem>

#include "app/JxXGWidgetFactory.h"
#include "editor/testing/KaBench.h"
#include "edlib/notifications/KaUIEvent.h"
#include "xg/graphics/XGImage.h"
#include "app/KasmoEditApp.h"
#include "editor/testing/PortApp.h"
#include "testsupport/ScopedEnv.h"
#include "testsupport/TempFolder.h"
#include "xg/testing/OffscreenPort.h"

namespace viewrig {

inline std::string str(const JxString& s) { return s.cString() ? s.cString() : ""; }

constexpr uint32_t id(const char (&s)[5]) {
    return uint32_t(uint8_t(s[0])) << 24 | uint32_t(uint8_t(s[1])) << 16 | uint32_t(uint8_t(s[2])) << 8 |
           uint32_t(uint8_t(s[3]));
}

using kabench::PortApp;

struct ViewBench {
    ViewBench() {
        self = dlopen(nullptr, RTLD_NOW);
        saved = kaAppFactories();
        kaAppFactories().librarian = nullptr;
        KaLaunchRecord record;
        record.moduleInstance = self;
        record.mainWindow = reinterpret_cast<platform::window::WindowHandle>(uintptr_t(1));
        record.resourcesFolder = JxString(resources.c_str());
        EXPECT_TRUE(app.init(record));
        drain();
    }
    ~ViewBench() {
        app.exit();
        kaAppFactories() = saved;
        if (self) dlclose(self);
    }
    void unitArrives(uint32_t product, uint32_t version, bool ready = true) {
        JxVariant v;
        v.makeDictionary();
        v["product_id"] = product;
        v["version"] = version;
        v["buildSha"] = uint32_t(0x1a2b);
        v["device"] = uint32_t(7);
        app.handleUIEvent(uiEvent(KaUIEvent::DeviceOpened, v));
        if (ready) app.handleUIEvent(uiEvent(KaUIEvent::UnitReady));
        drain();
    }
    XGWidget* load(const char* layout) {
        int32_t status = 0;
        XGWidget* w = app.widgetFactory()->loadLayout(layout, nullptr, &status);
        EXPECT_NE(nullptr, w) << layout << " " << status;
        return w;
    }
    // The window's picture under the build tree's test-artifacts/editor/.
    bool shot(const std::string& name) {
        xgtesting::OffscreenPort& port = app.port;
        port.paintAll();
        XGImage* image = port.captureImage(XGRect{0, 0, port.width(), port.height()});
        if (!image) return false;
        const std::string dir = kabench::KaBench::artifactsDir();
        std::filesystem::create_directories(dir);
        const bool ok = xgtesting::writePng(dir + "/" + name + ".png", image);
        image->release();
        return ok;
    }
    // The events the application queued for itself, taken.
    std::vector<JxUIEvent> drain() {
        std::vector<JxUIEvent> out;
        JxUIEvent e;
        while (app.queue().take(e)) out.push_back(e);
        return out;
    }
    std::vector<JxUIEvent> drainCode(KaUIEvent code) {
        std::vector<JxUIEvent> out;
        for (auto& e : drain())
            if (kindOf(e) == code) out.push_back(e);
        return out;
    }

    testsupport::TempFolder home{"kasmo-views"};
    testsupport::ScopedEnv homeEnv{"HOME", home.path().c_str()};
    testsupport::ScopedEnv dataEnv{"XDG_DATA_HOME", (home.path() + "/.local/share").c_str()};
    testsupport::ScopedEnv configEnv{"XDG_CONFIG_HOME", (home.path() + "/.config").c_str()};
    std::string resources = KASMO_SOURCE_DIR "/res";
    KaAppFactories saved;
    void* self = nullptr;
    PortApp app;
};

}  // namespace viewrig

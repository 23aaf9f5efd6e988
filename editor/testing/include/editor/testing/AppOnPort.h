#pragma once

// A PortApp launched as the shell launches it (window handle 1, this process
// as its module, the repository's res/ as its resources), HOME and the XDG
// folders in a temporary folder of its own and no librarian of the
// application's making; the application factories are restored when it goes.
// Header only: a benchmark includes it by path without the editor bench
// library.

#include <gtest/gtest.h>

#include <dlfcn.h>

#include <string>
#include <vector>

#include "PortApp.h"
#include "app/JxXGWidgetFactory.h"
#include "app/KasmoEditApp.h"
#include "edlib/notifications/KaUIEvent.h"
#include "testsupport/ScopedEnv.h"
#include "testsupport/TempFolder.h"

namespace kabench {

class AppOnPort {
public:
    // prefix names the temporary folder.
    explicit AppOnPort(const char* prefix) : home{prefix} {
        saved = kaAppFactories();
        kaAppFactories().librarian = nullptr;
        EXPECT_TRUE(launch(resources));
    }
    ~AppOnPort() {
        app.exit();
        kaAppFactories() = saved;
        if (self) dlclose(self);
    }
    AppOnPort(const AppOnPort&) = delete;
    AppOnPort& operator=(const AppOnPort&) = delete;

    // Initialises the application over a resources folder (after its exit: again).
    bool launch(const std::string& resourcesFolder) {
        KaLaunchRecord record;
        record.moduleInstance = self;
        record.mainWindow = reinterpret_cast<platform::window::WindowHandle>(uintptr_t(1));
        record.resourcesFolder = JxString(resourcesFolder.c_str());
        return app.init(record);
    }
    // A unit opened as the device manager reports it; ready: its services too.
    void unitArrives(uint32_t product, uint32_t version, bool ready = true) {
        JxVariant v;
        v.makeDictionary();
        v["product_id"] = product;
        v["version"] = version;
        v["buildSha"] = uint32_t(0x1a2b);
        v["device"] = uint32_t(7);
        app.handleUIEvent(uiEvent(KaUIEvent::DeviceOpened, v));
        if (ready) app.handleUIEvent(uiEvent(KaUIEvent::UnitReady));
    }
    // A layout's tree from the application's widget factory; the caller owns it.
    XGWidget* load(const char* layout) {
        int32_t status = 0;
        XGWidget* w = app.widgetFactory()->loadLayout(layout, nullptr, &status);
        EXPECT_NE(nullptr, w) << layout << " " << status;
        return w;
    }
    // The events the application queued for itself, taken.
    std::vector<JxUIEvent> drain() {
        std::vector<JxUIEvent> out;
        JxUIEvent e;
        while (app.queue().take(e)) out.push_back(e);
        return out;
    }

    testsupport::TempFolder home;
    testsupport::ScopedEnv homeEnv{"HOME", home.path().c_str()};
    testsupport::ScopedEnv dataEnv{"XDG_DATA_HOME", (home.path() + "/.local/share").c_str()};
    testsupport::ScopedEnv configEnv{"XDG_CONFIG_HOME", (home.path() + "/.config").c_str()};
    testsupport::ScopedEnv docsEnv{"XDG_DOCUMENTS_DIR", nullptr};
    std::string resources = KASMO_SOURCE_DIR "/res";
    KaAppFactories saved;
    void* self = dlopen(nullptr, RTLD_NOW);
    PortApp app;
};

}  // namespace kabench

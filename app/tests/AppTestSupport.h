#pragma once

// What the application's tests share: UI events and dictionaries made in
// one line, an application on an off-screen port that records what it
// handles, and a fixture that gives each test a home of its own and puts
// the process-wide factories back after it.

#include <gtest/gtest.h>

#include <dlfcn.h>

#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

#include "app/KaAppManager.h"
#include "app/KasmoEditApp.h"
#include "corelib/containers/JxVariant.h"
#include "edlib/notifications/KaUIEvent.h"
#include "testsupport/ScopedEnv.h"
#include "testsupport/TempFolder.h"
#include "xg/testing/OffscreenPort.h"

namespace apptest {

inline JxVariant dict(std::initializer_list<std::pair<const char*, JxVariant>> entries) {
    JxVariant v;
    v.makeDictionary();
    for (const auto& [key, value] : entries) v[key] = value;
    return v;
}

// Swaps the process-wide factories for one test and puts them back.
struct FactoryScope {
    KaAppFactories saved = kaAppFactories();
    ~FactoryScope() { kaAppFactories() = saved; }
};

// An application on an off-screen port that records the codes it handles
// and the boxes it shows. Each test's own application ends itself in its
// destructor, while its overrides still stand.
class RecordingAppBase : public KasmoEditApp {
public:
    bool handleUIEvent(const JxUIEvent& event) override {
        handled.push_back(kindOf(event));
        return KasmoEditApp::handleUIEvent(event);
    }
    std::vector<KaUIEvent> handled;
    std::vector<std::string> boxes;

protected:
    void showErrorBox(const char* text) override { boxes.emplace_back(text); }
    void showInfoBox(const char* text) override { boxes.emplace_back(std::string("info:") + text); }
    XGRootWidget* attachWindow(platform::window::WindowHandle) override { return port_.rootWidget(); }

private:
    xgtesting::OffscreenPort port_{1000, 800};
};

// The launch record of this process with the program's resources, in a
// home folder of the test's own.
class AppTest : public ::testing::Test {
protected:
    explicit AppTest(const std::string& homePrefix) : home_(homePrefix) {}
    void SetUp() override {
        self_ = dlopen(nullptr, RTLD_NOW);
        record_.moduleInstance = self_;
        record_.resourcesFolder = KASMO_SOURCE_DIR "/res";
    }
    void TearDown() override {
        if (self_) dlclose(self_);
    }
    // Posts the events, drains the queue rounds times (each round also what
    // the one before posted), and answers what was handled.
    template <class App>
    static std::vector<KaUIEvent> drain(App& app, const std::vector<JxUIEvent>& events = {}, int rounds = 3) {
        app.handled.clear();
        for (const JxUIEvent& e : events) app.postUIEvent(e);
        for (int i = 0; i < rounds; ++i) app.processUIEvents();
        return app.handled;
    }

    testsupport::TempFolder home_;
    testsupport::ScopedEnv data_{"XDG_DATA_HOME", home_.path().c_str()};
    testsupport::ScopedEnv config_{"XDG_CONFIG_HOME", home_.path().c_str()};
    FactoryScope factories_;
    void* self_ = nullptr;
    KaLaunchRecord record_;
};

}  // namespace apptest

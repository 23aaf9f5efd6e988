/*
 * Gives tests a fixture that runs the application on a bench with the editor's factories in place.
 * A test calls start, usually plugs a unit with plugReady, then reaches controllers and widgets
 * through the accessors, which read the live bench on each call. The factories are global state,
 * saved and put back around each test.
 */
#pragma once

// The views on the bench with the editor's factories installed.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <string>

#include "app/KasmoEditApp.h"
#include "editor/testing/KaBench.h"
#include "editor/views/KaDeviceViewController.h"
#include "editor/views/KaEditorFactories.h"
#include "editor/views/KaEditorViewController.h"
#include "editor/views/KaMainViewController.h"
#include "edlib/notifications/KaUIEvent.h"
#include "platform/graphics/Graphics.h"
#include "xg/widgets/XGImageMenuWidget.h"
#include "xg/widgets/XGPanelWidget.h"
#include "xg/widgets/XGTextWidget.h"

namespace viewsbench {

// The fonts the layouts name, set up before anything measures a text (the
// process keeps the first configuration; ctest runs each test alone): the
// family "Roboto" resolves to, "Roboto" itself once they are.
inline std::u16string useProgramFonts() {
    setenv("FONTCONFIG_FILE", KASMO_TEST_DATA_DIR "/program-fonts.conf", 1);
    namespace gfx = platform::graphics;
    gfx::FontFamily* family = nullptr;
    std::u16string name;
    if (gfx::createFontFamilyFromName(u"Roboto", nullptr, &family) == gfx::Status::Ok) {
        // The name is copied out before the family is deleted; if creation failed, the returned
        // name stays empty.
        gfx::getFamilyName(family, &name);
        gfx::deleteFontFamily(family);
    }
    return name;
}

struct EditorFactories {
    // Copied before the constructor's body installs the editor's set, so the destructor can put
    // the earlier one back.
    KaAppFactories saved = kaAppFactories();
    EditorFactories() { kaInstallEditorFactories(); }
    ~EditorFactories() { kaAppFactories() = saved; }
};

class ViewsOnBench : public ::testing::Test {
protected:
    // Must come before the other helpers, since bench is null until then. A failed ASSERT leaves
    // only this function, not the test that called it.
    void start(kabench::BenchOptions options = {}) {
        bench = std::make_unique<kabench::KaBench>(options);
        ASSERT_TRUE(bench->settle());
    }
    // Destroys the bench while the editor's factories are still installed.
    void TearDown() override { bench.reset(); }

    KaMainViewController* main() { return dynamic_cast<KaMainViewController*>(bench->app().mainViewController()); }
    KaDeviceViewController* device() { return main() ? main()->deviceController() : nullptr; }
    KaEditorViewController* editor() { return main() ? main()->editorController() : nullptr; }
    bool visible(const char* id) {
        XGWidget* w = bench->find(id);
        return w && w->isVisible(true);
    }
    // A missing, hidden or non-text widget gives an empty string.
    std::string statusText() {
        auto* text = dynamic_cast<XGTextWidget*>(bench->find("notx"));
        return text && text->isVisible(true) ? text->getText() : "";
    }
    int handledCount(KaUIEvent code) {
        const auto& h = bench->app().handled;
        return int(std::count(h.begin(), h.end(), code));
    }
    // A unit plugged in and ready, with the window bound to it.
    simunit::BusUnit& plugReady(const simunit::ProductIdentity& identity = simunit::kWiredUnit) {
        simunit::BusUnit& unit = bench->addUnit(identity);
        bench->plug(unit);
        // EXPECT, because ASSERT cannot be used in a function that returns a value.
        EXPECT_TRUE(bench->settle());
        EXPECT_TRUE(bench->app().unitReady());
        return unit;
    }
    void post(KaUIEvent code, const JxVariant& value = JxVariant()) {
        bench->app().postUIEvent(uiEvent(code, value));
        bench->serve();
    }
    static JxVariant dict(std::initializer_list<std::pair<const char*, JxVariant>> entries) {
        JxVariant v;
        v.makeDictionary();
        for (const auto& [key, value] : entries) v[key] = value;
        return v;
    }

    // Declared before bench, so it is built first and destroyed last.
    EditorFactories factories;
    std::unique_ptr<kabench::KaBench> bench;
};

}  // namespace viewsbench

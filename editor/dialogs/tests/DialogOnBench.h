#pragma once

// A librarian dialog opened on the bench's window as the shell opens it:
// its layout loaded through the window's widget factory and laid over the
// window's root, the tree handed to the controller, the controller made the
// application's current dialog so UI events reach it first.

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "app/JxXGWidgetFactory.h"
#include "editor/testing/ClockPump.h"
#include "editor/testing/KaBench.h"
#include "editor/views/KaEditorFactories.h"
#include "xg/widgets/XGRootWidget.h"
#include "xg/widgets/XGWidget.h"

namespace dlgbench {

// The program's editor factories (the editor's widgets in the layouts) for
// as long as it lives; made before the bench.
struct EditorFactories {
    EditorFactories() { kaInstallEditorFactories(); }
    ~EditorFactories() { kaAppFactories() = saved; }
    KaAppFactories saved = kaAppFactories();
};

using kabench::withClockRunning;

// The unit leaves and its connection is torn down while the bench still
// serves, rather than inside the bench's own teardown.
inline void unplugAndSettle(kabench::KaBench& bench, simunit::BusUnit& unit) {
    bench.unplug(unit);
    withClockRunning([&] { EXPECT_TRUE(bench.settle()); });
}

// The bench with the editor's factories and one unit plugged and ready.
struct ReadyUnit {
    ReadyUnit() {
        EXPECT_TRUE(bench.settle());
        bench.plug(unit);
        EXPECT_TRUE(bench.settle());
        EXPECT_TRUE(bench.app().unitReady());
    }
    ~ReadyUnit() { unplugAndSettle(bench, unit); }
    EditorFactories factories;
    kabench::KaBench bench;
    simunit::BusUnit& unit = bench.addUnit();
};

template <class Dialog>
struct Opened {
    template <class... Args>
    Opened(kabench::BenchApp& app, const char* layout, Args&&... args) : app(app) {
        dialog = std::make_unique<Dialog>(&app, std::forward<Args>(args)...);
        int32_t status = 0;
        tree = app.widgetFactory()->loadLayout(layout, nullptr, &status);
        EXPECT_NE(nullptr, tree) << layout << " " << status;
        if (!tree) return;
        app.rootWidget()->addChild(tree, false);
        withClockRunning([&] { loaded = dialog->widgetsLoaded(tree); });
        app.setCurrentDialogController(dialog.get());
        tree->invalidate();
    }
    ~Opened() { close(); }
    void close() {
        if (!tree) return;
        app.setCurrentDialogController(nullptr);
        dialog->widgetsUnloaded();
        app.rootWidget()->removeChild(tree, false);
        delete tree;
        tree = nullptr;
    }
    XGWidget* find(const char (&id)[5]) { return tree ? tree->findChild(XGFourCC(id), true) : nullptr; }

    kabench::BenchApp& app;
    std::unique_ptr<Dialog> dialog;
    XGWidget* tree = nullptr;
    bool loaded = false;
};

inline std::string text(const JxString& s) { return s.cString() ? s.cString() : ""; }

}  // namespace dlgbench

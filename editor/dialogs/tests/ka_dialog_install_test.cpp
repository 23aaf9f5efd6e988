// The editor's factories give the program its librarian dialogs: each
// dialog id the application asks for opens its own controller over its
// layout, and menu command 401's factory makes the global EQ dialog.

#include <gtest/gtest.h>

#include <functional>
#include <memory>

#include "DialogOnBench.h"
#include "app/JxXGWidgetFactory.h"
#include "app/KasmoEditApp.h"
#include "editor/dialogs/KaAboutDialogController.h"
#include "editor/dialogs/KaBackupDialogController.h"
#include "editor/dialogs/KaGlobalEQDialogController.h"
#include "editor/dialogs/KaPrefDialogController.h"
#include "editor/dialogs/KaRestoreDialogController.h"
#include "editor/dialogs/KaSaveToLibraryDialogController.h"
#include "xg/widgets/XGRootWidget.h"

namespace {

using kabench::KaBench;

// Loads the layout over the window and hands it to the controller as the
// dialog layer does; whether the controller took it.
bool opens(kabench::BenchApp& app, JxXGDialogController* controller, const char* layout) {
    int32_t status = 0;
    XGWidget* tree = app.widgetFactory()->loadLayout(layout, nullptr, &status);
    if (!tree) return false;
    app.rootWidget()->addChild(tree, false);
    bool loaded = false;
    dlgbench::withClockRunning([&] { loaded = controller->widgetsLoaded(tree); });
    if (loaded) controller->widgetsUnloaded();
    app.rootWidget()->removeChild(tree, false);
    delete tree;
    return loaded;
}

TEST(DialogInstall, EachDialogIdOpensItsControllerAndCommand401MakesTheGlobalEQ) {
    dlgbench::EditorFactories factories;
    KaBench bench;
    simunit::BusUnit& unit = bench.addUnit();
    ASSERT_TRUE(bench.settle());
    bench.plug(unit);
    ASSERT_TRUE(bench.settle());
    kabench::BenchApp& app = bench.app();

    struct Row {
        int32_t id;
        const char* layout;
        std::function<bool(JxXGDialogController*)> isIts;
    };
    const Row rows[] = {
        {0, "dlg_about.xml", [](JxXGDialogController* c) { return dynamic_cast<KaAboutDialogController*>(c); }},
        {2, "dlg_prefs.xml", [](JxXGDialogController* c) { return dynamic_cast<KaPrefDialogController*>(c); }},
        {3, "dlg_savetolibrary.xml",
         [](JxXGDialogController* c) { return dynamic_cast<KaSaveToLibraryDialogController*>(c); }},
        {4, "dlg_backup.xml", [](JxXGDialogController* c) { return dynamic_cast<KaBackupDialogController*>(c); }},
        {5, "dlg_restore.xml", [](JxXGDialogController* c) { return dynamic_cast<KaRestoreDialogController*>(c); }},
    };
    for (const Row& row : rows) {
        JxXGDialogController* c = app.dialogController(row.id);
        ASSERT_NE(nullptr, c) << row.id;
        EXPECT_TRUE(row.isIts(c)) << row.id;
        EXPECT_TRUE(opens(app, c, row.layout)) << row.id;
    }

    ASSERT_TRUE(kaAppFactories().globalEQDialog);
    std::unique_ptr<JxXGDialogController> eq(kaAppFactories().globalEQDialog(&app));
    auto* controller = dynamic_cast<KaGlobalEQDialogController*>(eq.get());
    ASSERT_NE(nullptr, controller);
    EXPECT_TRUE(opens(app, controller, "dlg_globaleq.xml"));
    eq.reset();
    dlgbench::unplugAndSettle(bench, unit);
}

}  // namespace

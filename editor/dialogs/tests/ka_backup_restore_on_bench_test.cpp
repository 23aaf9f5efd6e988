// The backup and restore dialogs on the editor bench: the application over
// the device manager and the librarian to simulated units on the simulated
// bus, each window with a librarian worker of its own. A unit's whole
// library goes into a .kab and comes back onto another, wiped unit.

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>

#include "app/JxXGWidgetFactory.h"
#include "editor/dialogs/KaBackupDialogController.h"
#include "editor/dialogs/KaRestoreDialogController.h"
#include "editor/testing/KaBench.h"
#include "librarian/KaLibrarianWorker.h"
#include "librarian/KasmoEditorLibrarian.h"
#include "testsupport/TempFolder.h"
#include "xg/graphics/XGImage.h"
#include "xg/testing/OffscreenPort.h"

namespace {

namespace fs = std::filesystem;
using kabench::KaBench;

// The application as the worker's host, as the program wires it.
struct AppHost : IKaLibrarianWorkerHost {
    explicit AppHost(KasmoEditApp& app) : app(app) {}
    bool postUIEvent(KaUIEvent code, const JxVariant& value) override { return app.postUIEvent(uiEvent(code, value)); }
    IJxEditorLibrarian* librarian() override { return app.librarian(); }
    DeviceReport deviceReport() override {
        return {static_cast<uint32_t>(app.unitProductId()), app.unitFirmwareVersion(), app.unitFirmwareBuild(),
                app.deviceKey()};
    }
    KasmoEditApp& app;
};

template <class Base>
struct Answering : Base {
    using Base::Base;
    std::vector<int32_t> ids;
    std::vector<void*> contexts;
    std::vector<int32_t> ends;
    void answerLast(int32_t result) {
        const int32_t id = ids.back();
        void* context = contexts.back();
        ids.pop_back();
        contexts.pop_back();
        this->msgBoxCompleted(id, result, false, context);
    }

protected:
    void tell(int32_t id, int32_t, const char*) override {
        ids.push_back(id);
        contexts.push_back(nullptr);
    }
    void ask(int32_t id, int32_t, const char*, void* context) override {
        ids.push_back(id);
        contexts.push_back(context);
    }
    void requestEnd(int32_t result) override { ends.push_back(result); }
};

// A window's picture under the build tree's test-artifacts/editor/.
bool shot(kabench::BenchApp& app, const std::string& name) {
    xgtesting::OffscreenPort& port = app.port();
    port.paintAll();
    XGImage* image = port.captureImage(XGRect{0, 0, port.width(), port.height()});
    if (!image) return false;
    fs::create_directories(KaBench::artifactsDir());
    const bool ok = xgtesting::writePng(KaBench::artifactsDir() + "/" + name + ".png", image);
    image->release();
    return ok;
}

// One window's dialog, opened as the shell opens it: the application hands
// it its UI events first.
template <class Dialog>
struct OpenedWithWorker {
    OpenedWithWorker(kabench::BenchApp& app, const char* layout) : host(app), worker(&host, JxString(tmp.path().c_str())) {
        worker.setThreadsAreSimulated(true);
        dialog = std::make_unique<Dialog>(&app, &worker);
        int32_t status = 0;
        tree.reset(app.widgetFactory()->loadLayout(layout, nullptr, &status));
        EXPECT_TRUE(tree && dialog->widgetsLoaded(tree.get()));
        app.setCurrentDialogController(dialog.get());
    }
    ~OpenedWithWorker() {
        dialog->app()->setCurrentDialogController(nullptr);
        dialog->widgetsUnloaded();
        if (tree && tree->getParent()) tree->getParent()->removeChild(tree.get(), false);
    }
    // Over the window, for its picture.
    void showOn(kabench::BenchApp& app) {
        app.rootWidget()->addChild(tree.get(), false);
        tree->invalidate();
    }
    testsupport::TempFolder tmp{"kasmo-worker"};
    AppHost host;
    KaLibrarianWorker worker;
    std::unique_ptr<XGWidget> tree;
    std::unique_ptr<Dialog> dialog;
};

TEST(BackupRestoreOnBench, AWholeBackupRestoresOntoAWipedUnitWithNothingLost) {
    KaBench bench;
    ASSERT_TRUE(bench.settle());
    simunit::BusUnit& source = bench.addUnit();
    // Names and impulse responses make the round trip here; the presets'
    // forms are compared by the restore dialog's own test.
    source.library().fillLibrary([](uint32_t, uint32_t) { return std::vector<uint8_t>(); }, 8);
    bench.plug(source);
    ASSERT_TRUE(bench.settle());
    kabench::BenchApp& app = bench.app();
    ASSERT_TRUE(app.unitReady());

    testsupport::TempFolder keep{"kasmo-bench-kab"};
    app.setPreference("BackupDir", JxVariant(keep.path().c_str()));
    std::string file;
    {
        OpenedWithWorker<Answering<KaBackupDialogController>> backup(app, "dlg_backup.xml");
        backup.showOn(app);
        uint32_t enter = kXGKeyReturn;
        backup.dialog->widgetEvent(kXGNotifyKeyDown, backup.tree.get(), &enter, nullptr);
        bench.step(1500);
        EXPECT_TRUE(backup.dialog->busy());
        // The spinner runs on the window's timer: two frames every 100 ms.
        const int32_t frame = backup.dialog->spinnerFrame();
        bench.step(100);
        EXPECT_EQ((frame + 4) % 72, backup.dialog->spinnerFrame());
        EXPECT_TRUE(shot(app, "backup_dialog_progress"));
        ASSERT_TRUE(bench.settle(2000, 600000));
        EXPECT_TRUE(shot(app, "backup_dialog_done"));
        ASSERT_EQ(1u, backup.dialog->ids.size());
        EXPECT_EQ(KaBackupDialogController::kMsgDone, backup.dialog->ids[0]);
        file = keep.path() + "/" + backup.dialog->fileName().cString();
        EXPECT_FALSE(backup.dialog->busy());
    }
    ASSERT_TRUE(fs::exists(file));
    const auto setlists = source.library().setlists();
    bench.unplug(source);
    ASSERT_TRUE(bench.settle());

    // A wiped unit of the other kind takes it.
    simunit::BusUnit& target = bench.addUnit(simunit::kWirelessUnit);
    target.library().fillLibrary([](uint32_t, uint32_t) { return std::vector<uint8_t>(); }, 8);
    for (uint32_t s = 0; s < 2; ++s)
        for (uint32_t p = 0; p < 8; ++p) target.library().setPreset(s, p, "Stale", {});
    for (uint32_t i = 0; i < simunit::LibrarianUnit::kSlots; ++i)
        target.library().setImpulseResponse(i, "Stale", 1, 1, "stale-" + std::to_string(i),
                                            std::vector<uint8_t>(512 * 4, 1));
    bench.plug(target);
    ASSERT_TRUE(bench.settle(2000, 120000));
    kabench::BenchApp* found = nullptr;
    for (kabench::BenchApp* a : bench.apps())
        if (a->unitProductId() == 0x210008) found = a;
    ASSERT_NE(nullptr, found);
    kabench::BenchApp& targetApp = *found;
    // The shared librarian's connect report still goes to the first window,
    // so this window's ready flag stays down; the librarian is the unit's.
    ASSERT_TRUE(targetApp.librarian() && targetApp.librarian()->isDeviceReady());
    targetApp.setPreference("BackupDir", JxVariant(keep.path().c_str()));
    {
        OpenedWithWorker<Answering<KaRestoreDialogController>> restore(targetApp, "dlg_restore.xml");
        restore.showOn(targetApp);
        ASSERT_EQ(1u, restore.dialog->fileNames().size());
        EXPECT_TRUE(shot(targetApp, "restore_dialog_selected"));
        EXPECT_EQ(0x30003u, restore.dialog->selectedItemFlags());
        uint32_t enter = kXGKeyReturn;
        restore.dialog->widgetEvent(kXGNotifyKeyDown, restore.tree.get(), &enter, nullptr);
        ASSERT_EQ(1u, restore.dialog->ids.size());
        restore.dialog->answerLast(2);
        bench.step(1500);
        EXPECT_TRUE(restore.dialog->busy());
        EXPECT_TRUE(shot(targetApp, "restore_dialog_progress"));
        ASSERT_TRUE(bench.settle(2000, 600000));
        ASSERT_EQ(1u, restore.dialog->ids.size());
        EXPECT_EQ(KaRestoreDialogController::kMsgDone, restore.dialog->ids[0]);
        restore.dialog->answerLast(0);
        EXPECT_EQ(std::vector<int32_t>{1}, restore.dialog->ends);
    }
    const auto restored = target.library().setlists();
    ASSERT_EQ(setlists.size(), restored.size());
    for (size_t s = 0; s < 2; ++s) {
        for (size_t p = 0; p < 8; ++p) {
            EXPECT_EQ(setlists[s].presets[p].name, restored[s].presets[p].name) << s << "/" << p;
        }
    }
    for (uint32_t i = 0; i < simunit::LibrarianUnit::kSlots; ++i) {
        const auto a = source.library().impulseResponse(i), b = target.library().impulseResponse(i);
        ASSERT_EQ(a.filled, b.filled) << i;
        EXPECT_EQ(a.name, b.name) << i;
        EXPECT_EQ(a.channels, b.channels) << i;
    }
}

}  // namespace

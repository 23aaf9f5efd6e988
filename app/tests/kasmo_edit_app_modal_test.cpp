// Menu command 401 runs the global EQ dialog modally; closed by the
// application (its shutdown), the handler answers false: the drain stops.

#include <glib.h>
#include <gtest/gtest.h>

#include <dlfcn.h>

#include <functional>
#include <vector>

#include "ModalLoop.h"
#include "app/KasmoEditApp.h"
#include "platform/window/Window.h"
#include "platform/window/testing/Xvfb.h"
#include "testsupport/ScopedEnv.h"
#include "testsupport/TempFolder.h"

namespace {

namespace pw = platform::window;

class ModalApp : public KasmoEditApp {
public:
    // An ASSERT that leaves the test early would skip the exit() at its end, so the destructor
    // makes up for it; after a normal exit() the check makes it do nothing.
    ~ModalApp() override {
        if (isInitialised()) exit();
    }
    bool handleUIEvent(const JxUIEvent& event) override {
        handled.push_back(event.code);
        return KasmoEditApp::handleUIEvent(event);
    }
    std::vector<int32_t> handled;
};

using apptest::whileRunning;

TEST(AppModal, GlobalEQClosedByTheApplicationStopsTheDrain) {
    if (!pw::testing::ensureDisplay()) GTEST_SKIP() << "no X display";
    testsupport::TempFolder home{"kasmo-appmodal"};
    testsupport::ScopedEnv data{"XDG_DATA_HOME", home.path().c_str()};
    testsupport::ScopedEnv config{"XDG_CONFIG_HOME", home.path().c_str()};
    const KaAppFactories saved = kaAppFactories();
    // A null name opens the running program itself, which then serves as the record's
    // moduleInstance; the handle is given back by dlclose at the end.
    void* self = dlopen(nullptr, RTLD_NOW);
    kaAppFactories().librarian = nullptr;
    int made = 0;
    // Counts its calls in made, so the final check can tell that both commands, the one ended by
    // the user and the one cut short, built a dialog of their own.
    kaAppFactories().globalEQDialog = [&](IKaEditorHost* host) -> JxXGDialogController* {
        ++made;
        return new JxXGDialogController(host->application(), JxString("Global EQ"), JxString("dlg_globaleq.xml"), 1);
    };
    pw::WindowDesc desc;
    desc.clientWidth = 900;
    desc.clientHeight = 700;
    pw::WindowHandle main = pw::createWindow(desc);
    pw::showWindow(main, true);
    {
        ModalApp app;
        KaLaunchRecord record;
        record.mainWindow = main;
        record.moduleInstance = self;
        record.resourcesFolder = KASMO_SOURCE_DIR "/res";
        ASSERT_TRUE(app.init(record));
        const JxUIEvent command = uiEvent(KaUIEvent::MenuCommand, JxVariant(toCode(KaMenuCommand::GlobalEQ)));

        // Ended by the user: the drain goes on.
        bool running = false;
        // Set up before the event is sent, because handleUIEvent does not return until the modal
        // dialog has ended; a callback placed after it could not end the dialog.
        whileRunning([&] {
            running = app.currentDialogController() != nullptr;
            if (auto* c = dynamic_cast<JxXGDialogController*>(app.currentDialogController())) c->endDialog(2);
        });
        EXPECT_TRUE(app.handleUIEvent(command));
        EXPECT_TRUE(running);

        // Closed by the application: the drain stops here.
        whileRunning([&] { app.cancelModalDialog(); });
        EXPECT_FALSE(app.handleUIEvent(command));
        EXPECT_EQ(2, made);
        EXPECT_EQ(nullptr, app.currentDialogController());
        app.exit();
    }
    // The application's scope has closed by now, so the window is destroyed only after its user is
    // gone.
    pw::destroyWindow(main);
    pw::processPending();
    kaAppFactories() = saved;
    dlclose(self);
}

}  // namespace

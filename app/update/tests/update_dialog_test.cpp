// The "update available" dialog of an application window, on a display of
// the test program's own.

#include <gtest/gtest.h>

#include <dlfcn.h>

#include <fstream>
#include <string>
#include <vector>

#include "app/JxXGDialog.h"
#include "app/JxXGWidgetFactory.h"
#include "app/KasmoEditApp.h"
#include "app/update/KaUpdateDialogController.h"
#include "app/update/ZoDidClient.h"
#include "platform/dialogs/MessageBoxWindow.h"
#include "platform/window/Window.h"
#include "platform/window/testing/Screenshot.h"
#include "platform/window/testing/Xvfb.h"
#include "testsupport/ScopedEnv.h"
#include "testsupport/TempFolder.h"
#include "xg/graphics/XGMemoryDrawContext.h"
#include "xg/widgets/XGTextWidget.h"
#include "xg/widgets/XGWidget.h"

namespace {

namespace pw = platform::window;

// Widget ids are four characters packed with the first in the highest byte: 0x6F, 0x6B, 0x61, 0x79
// spell the "okay" of the layouts.
constexpr uint32_t kOkay = 0x6F6B6179, kCanc = 0x63616E63, kNotes = 0x726C736E;

// Notes each request to switch the view and then passes the event on, so the real application
// still acts on it and currentView() can be checked as well.
class ViewApp : public KasmoEditApp {
public:
    ~ViewApp() override {
        // TearDown normally calls exit() first, and a skipped test never initialises the
        // application; the check covers both.
        if (isInitialised()) exit();
    }
    bool handleUIEvent(const JxUIEvent& event) override {
        // -99 stands for a value that is not an int32, so an event of the wrong type fails the
        // comparison instead of being converted.
        if (kindOf(event) == KaUIEvent::SwitchUpdateView) views.push_back(event.value.type() == JxVariant::kInt32 ? event.value.toInt32() : -99);
        return KasmoEditApp::handleUIEvent(event);
    }
    void useFactory(JxXGWidgetFactory* factory) { setWidgetFactory(factory); }
    std::vector<int32_t> views;
};

// Keeps a list instead of the last result, so a dialog that completes twice fails the comparison
// with a single value.
class Completion : public JxXGDialogController::ICompletionDelegate {
public:
    void dialogCompleted(JxXGDialogController*, int32_t result) override { results.push_back(result); }
    std::vector<int32_t> results;
};

void press(XGWidget* w, int key) {
    // The widget gets a pointer to this local, which is valid only during the notify call.
    uint32_t data = static_cast<uint32_t>(key);
    w->notify(kXGNotifyKeyDown, &data);
}

class UpdateDialog : public ::testing::Test {
protected:
    void SetUp() override {
        // GoogleTest still runs TearDown after a skip here, which is why main_ and self_ are
        // tested for null there.
        if (!pw::testing::ensureDisplay()) GTEST_SKIP() << "no X display (Xvfb missing)";
        // A null name yields a handle to the running program itself, which serves as the
        // application's module. TearDown closes it.
        self_ = dlopen(nullptr, RTLD_NOW);
        // The factories are shared by the whole process, so the test keeps a copy and puts it back
        // at the end.
        saved_ = kaAppFactories();
        kaAppFactories().librarian = nullptr;
        pw::WindowDesc desc;
        desc.title = "main";
        desc.clientWidth = 900;
        desc.clientHeight = 700;
        // The window has to exist before init, which receives its handle in the launch record.
        main_ = pw::createWindow(desc);
        pw::showWindow(main_, true);
        KaLaunchRecord record;
        record.mainWindow = main_;
        record.moduleInstance = self_;
        record.resourcesFolder = KASMO_SOURCE_DIR "/res";
        ASSERT_TRUE(app_.init(record));
        JxUIEvent identity;
        identity.code = toCode(KaUIEvent::DeviceOpened);
        identity.value.makeDictionary();
        identity.value["product_id"] = JxVariant(uint32_t(0x210008));
        // Posting only queues the event; the next call handles it, so the application knows its
        // unit before any dialog opens.
        app_.postUIEvent(identity);
        app_.processUIEvents();
        // Set after the queue has been worked off, so none of those events can overwrite it. The
        // title shows this value as 2.00.
        app_.latestFirmwareVersion = 0x02000000;
    }
    void TearDown() override {
        if (main_) {
            // The application leaves while its main window still exists; the pending window events
            // are handled after the window is destroyed.
            app_.exit();
            pw::destroyWindow(main_);
            pw::processPending();
        }
        kaAppFactories() = saved_;
        if (self_) dlclose(self_);
    }
    XGWidget* widget(KaUpdateDialogController& c, uint32_t id) {
        // Without a root widget there is nothing to search, so the answer is null, as it is for an
        // unknown id.
        return c.rootWidget() ? c.rootWidget()->findChild(id, true) : nullptr;
    }

    // The folder and both variables come before app_, so the application is constructed with them
    // in place and destroyed before they go.
    testsupport::TempFolder home_{"kasmo-updatedialog"};
    testsupport::ScopedEnv data_{"XDG_DATA_HOME", home_.path().c_str()};
    testsupport::ScopedEnv config_{"XDG_CONFIG_HOME", home_.path().c_str()};
    KaAppFactories saved_;
    void* self_ = nullptr;
    pw::WindowHandle main_ = nullptr;
    ViewApp app_;
};

TEST_F(UpdateDialog, NamesTheUnitAndItsNewestFirmware) {
    KaUpdateDialogController dialog(&app_);
    Completion done;
    ASSERT_TRUE(dialog.show(&done));
    ASSERT_NE(nullptr, dialog.titleText());
    EXPECT_EQ("Kasmo Wireless Firmware 2.00", std::string(dialog.titleText()->getText()));
    EXPECT_EQ("An update is available for your Kasmo Wireless.\n\nWould you like to update now?",
              std::string(dialog.messageText()->getText()));
    // Its line breaks break lines, and every line fits inside the message.
    {
        XGTextLabel& label = dialog.messageText()->label();
        EXPECT_NE(0, label.getAlignment() & kXGAlignMultiLine);
        const XGRect frame = dialog.messageText()->getFrame();
        // One pixel is enough, since the context is used only to measure text.
        XGDrawContext* dc = XGCreateMemoryDrawContext(XGSize{1, 1});
        ASSERT_NE(nullptr, dc);
        dc->setFont(label.getFont(), label.getFontSize());
        // The huge height, 1 << 20, leaves the width as the only limit. The two line feeds make
        // three lines, the middle one empty, so a count of 3 also shows that neither sentence
        // wraps.
        const int lines = label.lineCount(dc, XGRect{0, 0, frame.width(), 1 << 20});
        const float lineHeight = dc->fontAscent() + dc->fontDescent();
        XGDestroyDrawContext(dc);
        EXPECT_EQ(3, lines);
        EXPECT_LE(lines * lineHeight, float(frame.height()));
    }
    ASSERT_TRUE(pw::testing::settle());
    EXPECT_TRUE(keepScreenshot(dialog.dialog()->windowHandle(), "update_dialog"));
    // The texts are those of the opening.
    app_.latestFirmwareVersion = 0x03000000;
    EXPECT_EQ("Kasmo Wireless Firmware 2.00", std::string(dialog.titleText()->getText()));
    // A shown dialog is ended before it goes out of scope, and settle gives the completion time to
    // arrive.
    dialog.endDialog(2);
    ASSERT_TRUE(pw::testing::settle());
    EXPECT_FALSE(done.results.empty());
}

TEST_F(UpdateDialog, EnterKeepsItEscapeCancelsUpdateSwitchesTheView) {
    enum Action { Enter, Escape, Cancel, Update };
    // A result of 0 means that no completion is expected and the dialog stays open. Only Update
    // asks for a view, number 2.
    const struct {
        Action action;
        int32_t result;
        std::vector<int32_t> views;
    } cases[] = {{Enter, 0, {}}, {Escape, 2, {}}, {Cancel, 2, {}}, {Update, 1, {2}}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.action);
        app_.views.clear();
        KaUpdateDialogController dialog(&app_);
        Completion done;
        ASSERT_TRUE(dialog.show(&done));
        XGWidget* okay = widget(dialog, kOkay);
        ASSERT_NE(nullptr, okay);
        switch (c.action) {
        // Both keys go to the okay button itself, so Enter is shown not to trigger the update even
        // there.
        case Enter: press(okay, kXGKeyReturn); break;
        case Escape: press(okay, kXGKeyEscape); break;
        case Cancel: widget(dialog, kCanc)->notify(kXGNotifyClicked, nullptr); break;
        case Update: okay->notify(kXGNotifyClicked, nullptr); break;
        }
        ASSERT_TRUE(pw::testing::settle());
        if (c.result == 0) {
            EXPECT_TRUE(done.results.empty());
            EXPECT_NE(nullptr, dialog.dialog());
            // Enter left the dialog open, so it is closed here; the checks below and the next case
            // need it gone.
            dialog.endDialog(2);
            ASSERT_TRUE(pw::testing::settle());
            EXPECT_EQ(done.results, std::vector<int32_t>{2});
        } else {
            EXPECT_EQ(done.results, std::vector<int32_t>{c.result});
        }
        // The switch is a queued event, so views stays empty until the queue is handled.
        app_.processUIEvents();
        // The main window must accept input again once the dialog has closed, whichever way it
        // ended.
        EXPECT_TRUE(platform::dialogs::isOwnerEnabled(main_));
        EXPECT_EQ(c.views, app_.views);
        EXPECT_EQ(c.action == Update ? 2 : 1, app_.currentView());
        // The application is shared by all cases, so Update's view is undone for any case that
        // follows.
        if (app_.currentView() != 1) app_.showView(1, false);
    }
}

TEST_F(UpdateDialog, ReleaseNotesOpenTheFirmwarePageAndKeepTheDialog) {
    KaUpdateDialogController dialog(&app_);
    std::vector<std::string> opened;
    // Replaces the real opener, so no browser starts; the false answer leads to the error bar text
    // checked below.
    dialog.setOpener([&](const JxString& url) {
        opened.emplace_back(url.cString());
        return false;   // no browser: said, and the dialog stays
    });
    Completion done;
    ASSERT_TRUE(dialog.show(&done));
    widget(dialog, kNotes)->notify(kXGNotifyClicked, nullptr);
    ASSERT_TRUE(pw::testing::settle());
    EXPECT_TRUE(done.results.empty());
    ASSERT_EQ(1u, opened.size());
    // Only the path and query are compared here, with the spaces encoded as %20; the scheme is
    // checked on its own.
    EXPECT_NE(std::string::npos,
              opened[0].find("/software/index.html?hardware=Kasmo%20Wireless&name=Flash%20Memory&os=All&submit_form=set"))
        << opened[0];
    // rfind with position 0 can match only at the start, so 0 means the address begins with https.
    EXPECT_EQ(0u, opened[0].rfind("https://", 0));
    EXPECT_EQ("Could not open the web browser for " + opened[0] + ".", std::string(app_.lastErrorBarText().cString()));
    dialog.endDialog(2);
    ASSERT_TRUE(pw::testing::settle());
    EXPECT_FALSE(done.results.empty());
}

TEST_F(UpdateDialog, ALayoutWithoutItsWidgetsDoesNotOpen) {
    testsupport::TempFolder folder{"kasmo-updatedialog-layout"};
    // Only the buttons the base needs: the texts are missing.
    std::ofstream(folder.path() + "/dlg_update.xml")
        << "<xg><panel_widget id=\"dupd\" width=\"200\" height=\"80\">"
           "<pushbutton_widget id=\"okay\" left=\"8\" top=\"40\" width=\"80\" height=\"24\"/>"
           "<pushbutton_widget id=\"canc\" left=\"100\" top=\"40\" width=\"80\" height=\"24\"/>"
           "</panel_widget></xg>";
    JxStockWidgetFactory factory{JxString(folder.path().c_str())};
    // The application's own factory is kept because the replacement is a local that app_ outlives;
    // the last line puts it back.
    JxXGWidgetFactory* own = app_.widgetFactory();
    app_.useFactory(&factory);
    KaUpdateDialogController dialog(&app_);
    // Starts at 0, so the -1199 below must have been written by runModal.
    int32_t result = 0;
    dialog.runModal(&result);
    EXPECT_EQ(-1199, result);
    EXPECT_EQ(nullptr, dialog.titleText());
    app_.useFactory(own);
}

}  // namespace

// The backup and restore dialogs as the shell opens them, in windows of the
// test's own Xvfb with the editor's widgets: their pictures idle and busy,
// and the keys that end them.

#include <gtest/gtest.h>

#include <dlfcn.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <memory>
#include <vector>

#include "app/JxXGDialog.h"
#include "app/dialogs/McMessageBoxService.h"
#include "app/KasmoEditApp.h"
#include "editor/dialogs/KaBackupDialogController.h"
#include "editor/dialogs/KaPrefDialogController.h"
#include "editor/dialogs/KaRestoreDialogController.h"
#include "editor/dialogs/KaSaveToLibraryDialogController.h"
#include "editor/widgets/KaWidgetFactory.h"
#include "librarian/KaFileArchive.h"
#include "platform/window/Window.h"
#include "platform/window/testing/Screenshot.h"
#include "platform/window/testing/Xvfb.h"
#include "testsupport/ScopedEnv.h"
#include "testsupport/TempFolder.h"
#include "xg/widgets/XGListBoxWidget.h"
#include "xg/widgets/XGRadioWidget.h"
#include "xg/widgets/XGRootWidget.h"
#include "xg/widgets/XGTextWidget.h"
#include "xg/window/XGWindowPort.h"

namespace {

namespace pw = platform::window;

// Runs four dialog controllers in real windows and checks their widgets, pixels and results. The
// fixture starts an application with an opened, ready unit; each test then shows a controller with
// a Completion that gathers its results. No librarian factory is set, so the tests play the worker
// themselves, building its reports with the helpers below and handing them to the application.
// Input goes in as window messages or straight to the widget tree, and settle() has to run before
// focus, text or pixels are read. Every test ends by expecting exactly one result, 2.
struct Completion : JxXGDialogController::ICompletionDelegate {
    // Results are appended, not overwritten, so comparing with a one-element vector also catches a
    // dialog that completes twice.
    void dialogCompleted(JxXGDialogController*, int32_t result) override { results.push_back(result); }
    std::vector<int32_t> results;
};

// The tests pass status 0 with a count of 0, status 1 with a partial count such as 80 of 128, and
// status 2 once the count equals the total.
JxVariant progress(int32_t status, const char* task, uint32_t count, uint32_t total) {
    JxVariant v;
    v.makeDictionary();
    v["what"] = "EdLib_TaskProgress";
    v["task"] = task;
    v["status"] = status;
    v["progress"] = count;
    v["progress_total"] = total;
    v["result"] = int32_t(0);
    return v;
}

// A key pressed and released as the window receives it.
void pressKey(pw::WindowHandle window, uint32_t vk) {
    // Nothing is settled here: callers run settle() before they read the focus or a selection.
    pw::sendMessage(window, pw::kMsgKeyDown, vk, 0);
    pw::sendMessage(window, pw::kMsgKeyUp, vk, 0);
}

// The worker's answer of setlist 0's 128 preset names.
JxVariant presetNames() {
    JxVariant names;
    names.makeDictionary();
    names["operation"] = int32_t(2);
    names["result"] = int32_t(0);
    names["first"] = int32_t(0);
    // Inclusive, so 0 to 127 has to match the 128 rows appended below.
    names["last"] = int32_t(127);
    names["setlist"] = int32_t(0);
    JxVariant& info = names["info"];
    info.makeArray();
    for (int i = 0; i < 128; ++i) {
        JxVariant row;
        row.makeDictionary();
        row["name"] = ("Preset " + std::to_string(i)).c_str();
        info.append(row);
    }
    return names;
}

// Gives 0 for a null tree, a tree without a root or no focused widget, so a lost focus shows up as
// a failed comparison with an id and not as a crash.
uint32_t focusId(XGWidget* tree) {
    XGRootWidget* root = tree ? tree->getRoot() : nullptr;
    XGWidget* focus = root ? root->getFocusWidget() : nullptr;
    return focus ? focus->getId() : 0;
}

// Serves as the payload of both the queued and the done event. The backup test uses operation 28
// and the restore test 29, and both finish their job with result -6.
JxVariant operation(int32_t op, int32_t result = 0) {
    JxVariant v;
    v.makeDictionary();
    v["operation"] = op;
    v["result"] = result;
    return v;
}

// googletest builds a new fixture for each test, so every test gets its own application, main
// window, home folder and backup folder.
class DialogsOnXvfb : public ::testing::Test {
protected:
    void SetUp() override {
        if (!pw::testing::ensureDisplay()) GTEST_SKIP() << "no X display (Xvfb missing)";
        // A null name gives a handle on the running program itself, which init() receives as the
        // module instance; TearDown closes it again.
        self_ = dlopen(nullptr, RTLD_NOW);
        // The factories are shared by the whole process, so a copy is taken before the two changes
        // below and written back in TearDown.
        saved_ = kaAppFactories();
        kaAppFactories().librarian = nullptr;
        kaAppFactories().widgetFactory = [](const JxString& folder) -> JxXGWidgetFactory* {
            return new KaWidgetFactory(folder);
        };
        pw::WindowDesc desc;
        desc.title = "Kasmo Edit";
        desc.clientWidth = 1000;
        desc.clientHeight = 700;
        main_ = pw::createWindow(desc);
        pw::showWindow(main_, true);
        KaLaunchRecord record;
        record.moduleInstance = self_;
        record.mainWindow = main_;
        // Two string literals joined at compile time, so the build has to define KASMO_SOURCE_DIR
        // as a quoted string.
        record.resourcesFolder = KASMO_SOURCE_DIR "/res";
        // A failed assertion in SetUp keeps googletest from running the test body, so no dialog is
        // opened on an application that did not start.
        ASSERT_TRUE(app_.init(record));
        JxVariant unit;
        unit.makeDictionary();
        // The restore test writes these same three numbers into its archive's device info, so that
        // backup matches this unit. Keep them in step.
        unit["product_id"] = uint32_t(0x210007);
        unit["version"] = uint32_t(0x03100000);
        unit["buildSha"] = uint32_t(0x1a2b);
        app_.handleUIEvent(uiEvent(KaUIEvent::DeviceOpened, unit));
        app_.handleUIEvent(uiEvent(KaUIEvent::UnitReady));
        // Points the dialogs at this test's own empty folder. The restore test counts on it
        // holding only the archive it writes, and the backup test checks that the preference is
        // unchanged at the end.
        app_.setPreference("BackupDir", JxVariant(folder_.path().c_str()));
    }
    void TearDown() override {
        // Still null when SetUp skipped for want of a display. Otherwise the application, which
        // was given this window, exits before the window is destroyed, and the events left over
        // are handled last.
        if (main_) {
            app_.exit();
            pw::destroyWindow(main_);
            pw::processPending();
        }
        kaAppFactories() = saved_;
        if (self_) dlclose(self_);
    }
    // The dialog shown and painted, its posts handled.
    void settle() { ASSERT_TRUE(pw::testing::settle()); }
    // Save To Library shown with its list of preset names read.
    void openSaveToLibrary(KaSaveToLibraryDialogController& dialog, Completion& done) {
        // A failed assertion returns from this helper only, not from the test, which is why
        // callers check HasFatalFailure() before they touch the dialog.
        ASSERT_TRUE(dialog.show(&done));
        settle();
        ASSERT_NE(nullptr, dialog.dialog());
        // The names arrive as a finished job once the dialog is up; the settle() after it lets the
        // list take them before a test looks at it.
        app_.handleUIEvent(uiEvent(KaUIEvent::LibraryJobDone, presetNames()));
        settle();
    }

    // Member order matters. Each environment override reads home_'s path, so home_ comes first,
    // and app_ comes last so that it is built with the overrides in place. Destruction runs in
    // reverse: the application goes first, then the variables are restored, then the home folder
    // goes.
    testsupport::TempFolder home_{"kasmo-xvfb"};
    testsupport::ScopedEnv homeEnv_{"HOME", home_.path().c_str()};
    testsupport::ScopedEnv dataEnv_{"XDG_DATA_HOME", (home_.path() + "/.local/share").c_str()};
    testsupport::ScopedEnv configEnv_{"XDG_CONFIG_HOME", (home_.path() + "/.config").c_str()};
    testsupport::TempFolder folder_{"kasmo-xvfb-kab"};
    KaAppFactories saved_;
    void* self_ = nullptr;
    pw::WindowHandle main_ = nullptr;
    KasmoEditApp app_;
};

// Takes the dialog through idle, name field focused, busy and cancelled, keeping a picture of the
// first three. Escape is tried only after busy() is false again.
TEST_F(DialogsOnXvfb, TheBackupDialogIdleBusyAndClosedByEscape) {
    KaBackupDialogController dialog(&app_, nullptr);
    Completion done;
    ASSERT_TRUE(dialog.show(&done));
    settle();
    ASSERT_NE(nullptr, dialog.dialog());
    EXPECT_TRUE(keepScreenshot(dialog.dialog()->windowHandle(), "backup_dialog_idle"));
    // Each field has its label on its left, on the field's first line.
    const struct { uint32_t field; const char* label; } labelled[] = {
        {XGFourCC("fldr"), "Folder"}, {XGFourCC("file"), "File name"}, {XGFourCC("desc"), "Description"}};
    for (const auto& l : labelled) {
        SCOPED_TRACE(l.label);
        XGWidget* field = dialog.rootWidget()->findChild(l.field, true);
        ASSERT_NE(field, nullptr);
        const XGRect f = field->getFrameInRoot();
        bool found = false;
        // Labels are looked for by their text, walking the tree from its root in tab order until
        // one matches in both text and place.
        for (XGWidget* w = dialog.rootWidget()->nextInTabOrder(0); w && !found; w = w->nextInTabOrder(0)) {
            auto* text = dynamic_cast<XGTextWidget*>(w);
            // An edit field can pass the first cast too; the second cast keeps a field whose
            // content happens to equal the label from being taken for it.
            if (!text || dynamic_cast<XGTextEditWidget*>(w) || std::string(text->getText()) != l.label) continue;
            const XGRect r = text->getFrameInRoot();
            // The label must end at or before the field's left edge and start within its first 16
            // pixel rows: for a field at top 100, a label top of 100 to 115 passes.
            found = r.right <= f.left && r.top >= f.top && r.top < f.top + 16;
        }
        EXPECT_TRUE(found);
    }
    // The focused name field: its frame whole around the open edit field.
    XGWidget* file = dialog.rootWidget()->findChild(XGFourCC("file"), true);
    file->setFocus(true, true);
    settle();
    EXPECT_TRUE(keepScreenshot(dialog.dialog()->windowHandle(), "backup_dialog_focus"));
    {
        // The highlight's frame just inside the border, on all four sides.
        const XGRect f = file->getFrameInRoot();
        int width = 0, height = 0;
        pw::getClientSize(dialog.dialog()->windowHandle(), &width, &height);
        std::vector<uint32_t> pixels;
        ASSERT_TRUE(pw::readWindowPixels(dialog.dialog()->windowHandle(), pw::Rect{0, 0, width, height}, &pixels));
        const auto blue = [&](int x, int y) {
            const uint32_t p = pixels[size_t(y) * size_t(width) + size_t(x)];
            // Pixels are 0x00RRGGBB, so the low byte is blue and bits 16 to 23 are red. 0x4C9FFE
            // passes with blue 254 and red 76, while white fails on its red.
            return (p & 0xFF) > 0xC0 && ((p >> 16) & 0xFF) < 0x80;
        };
        int broken = 0;
        // Right and bottom lie one past the last pixel, so right - 2 is as far inside as left + 1:
        // a frame from 10 to 110 is checked at columns 11 and 108. A bad corner is counted by both
        // loops, which does no harm as the sum must be 0.
        for (int y = f.top + 1; y < f.bottom - 1; ++y) broken += !blue(f.left + 1, y) + !blue(f.right - 2, y);
        for (int x = f.left + 1; x < f.right - 1; ++x) broken += !blue(x, f.top + 1) + !blue(x, f.bottom - 2);
        EXPECT_EQ(broken, 0);
    }
    // The worker's reports as the application hands them on.
    app_.handleUIEvent(uiEvent(KaUIEvent::LibraryJobQueued, operation(28)));
    // One task run to its end and a second left at 80 of 128, so the busy picture shows a finished
    // step beside a running one.
    for (const JxVariant& p : {progress(0, "Exporting Global Settings...", 0, 1),
                               progress(2, "Exporting Global Settings...", 1, 1),
                               progress(0, "Exporting Impulses...", 0, 128),
                               progress(1, "Exporting Impulses...", 80, 128)})
        app_.handleUIEvent(uiEvent(KaUIEvent::LibrarianNotification, p));
    // Ticked by hand, so the picture does not depend on when a timer would fire.
    dialog.onSpinnerTick();
    settle();
    EXPECT_TRUE(dialog.busy());
    EXPECT_TRUE(keepScreenshot(dialog.dialog()->windowHandle(), "backup_dialog_busy"));
    app_.handleUIEvent(uiEvent(KaUIEvent::LibraryJobDone, operation(28, -6)));   // cancelled: idle, no message
    EXPECT_FALSE(dialog.busy());
    uint32_t escape = kXGKeyEscape;
    // The key code is passed by address, hence the local variable. This goes straight to the root
    // widget, not through the window's messages.
    dialog.rootWidget()->notify(kXGNotifyKeyDown, &escape);
    // Completion may come after notify() has returned, so the test waits for the first result
    // before comparing.
    pw::testing::waitUntil([&] { return !done.results.empty(); });
    EXPECT_EQ(std::vector<int32_t>{2}, done.results);
    EXPECT_EQ(folder_.path(), std::string(app_.getPreference("BackupDir", JxVariant()).toString().cString()));
}

// Writes a real archive for the dialog to list, then tries to end the dialog while a job runs and
// again once the job is over.
TEST_F(DialogsOnXvfb, TheRestoreDialogWithABackupChosen) {
    {
        // The inner block ends the archive object's life, after its close() was checked, before
        // the dialog reads the folder.
        KaFileArchive a((folder_.path() + "/Kasmo Backup 2026-Dec-12.kab").c_str());
        ASSERT_EQ(0, a.open(JxFileArchive::kModeCreate));
        KaFileArchive::DeviceInfo info;
        info.modelId = 0x210007;
        info.firmwareVersion = 0x03100000;
        info.buildId = 0x1a2b;
        info.backupTime = 1765540800;
        ASSERT_EQ(0, a.writeDeviceInfo(info));
        ASSERT_EQ(0, a.writeDescription(JxString("Before the gig")));
        ASSERT_EQ(0, a.writeSetlistNames({JxString("Gig"), JxString("Rehearsal")}));
        const JxBuffer bytes("x", 1);
        // Nodes 0 and 1 pair with the two setlist names above; a single byte is enough content, as
        // the test never restores it.
        ASSERT_EQ(0, a.writeNode(KaFileArchive::setlistCode(0), bytes, 0));
        ASSERT_EQ(0, a.writeNode(KaFileArchive::setlistCode(1), bytes, 0));
        ASSERT_EQ(0, a.close());
    }
    KaRestoreDialogController dialog(&app_, nullptr);
    Completion done;
    ASSERT_TRUE(dialog.show(&done));
    settle();
    ASSERT_EQ(1u, dialog.fileNames().size());
    EXPECT_EQ(0x10003u, dialog.selectedItemFlags());   // no global settings in it
    EXPECT_TRUE(keepScreenshot(dialog.dialog()->windowHandle(), "restore_dialog_chosen"));
    // Busy: neither Escape nor the cancel button ends it.
    app_.handleUIEvent(uiEvent(KaUIEvent::LibraryJobQueued, operation(29)));
    uint32_t escape = kXGKeyEscape;
    dialog.rootWidget()->notify(kXGNotifyKeyDown, &escape);
    // Anything the key may have posted is handled first, so the empty result below means Escape
    // was refused and not merely still on its way.
    settle();
    EXPECT_TRUE(done.results.empty());
    app_.handleUIEvent(uiEvent(KaUIEvent::LibrarianNotification, progress(0, "Importing Impulses...", 0, 128)));
    app_.handleUIEvent(uiEvent(KaUIEvent::LibrarianNotification, progress(1, "Importing Impulses...", 32, 128)));
    dialog.onSpinnerTick();
    settle();
    EXPECT_TRUE(keepScreenshot(dialog.dialog()->windowHandle(), "restore_dialog_busy"));
    dialog.endDialog(2);
    settle();
    EXPECT_TRUE(done.results.empty());
    JxVariant finished = operation(29, -6);
    dialog.handleAppEvent(uiEvent(KaUIEvent::LibraryJobDone, finished));   // the retry question answers itself below
    // Dismisses the box over the application's owner window, with an empty callback as nothing is
    // left to do. The endDialog(2) that was refused while busy then ends the dialog.
    McDialog::closeMessageBox(app_.dialogOwnerWindow(), [] {});
    dialog.endDialog(2);
    pw::testing::waitUntil([&] { return !done.results.empty(); });
    EXPECT_EQ(std::vector<int32_t>{2}, done.results);
}

// WCAG's relative luminance of a window pixel (0x00RRGGBB).
double luminance(uint32_t p) {
    auto channel = [](uint32_t v) {
        const double c = v / 255.0;
        // Undoes the sRGB curve, since stored values are not proportional to light: 0x80 is 0.502
        // of the range but comes out near 0.216. The three weights below add up to 1, so white
        // gives 1 and black 0.
        return c <= 0.03928 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
    };
    return 0.2126 * channel(p >> 16 & 0xFF) + 0.7152 * channel(p >> 8 & 0xFF) + 0.0722 * channel(p & 0xFF);
}

// Save To Library over the design's olive list: every band of rows legible,
// its Save and Cancel buttons shown, and one Escape ends it even while its
// name field, as it opens, is being edited.
TEST_F(DialogsOnXvfb, SaveToLibraryReadsOnItsListShowsItsButtonsAndOneEscapeCloses) {
    KaSaveToLibraryDialogController dialog(&app_);
    Completion done;
    openSaveToLibrary(dialog, done);
    if (HasFatalFailure()) return;
    EXPECT_TRUE(keepScreenshot(dialog.dialog()->windowHandle(), "save_to_library_dialog"));

    XGWidget* tree = dialog.rootWidget();
    ASSERT_NE(nullptr, tree);
    for (const uint32_t id : {XGFourCC("okay"), XGFourCC("canc")}) {
        XGWidget* button = tree->findChild(id, true);
        ASSERT_NE(nullptr, button) << std::hex << id;
        EXPECT_TRUE(button->isVisible(true)) << std::hex << id;
    }
    // Rows 0 to 3 on the list's own colour, 4 to 7 on the alternate band: the
    // lightest text against its row's background, as contrast ratios.
    XGWidget* list = tree->findChild(XGFourCC("plst"), true);
    ASSERT_NE(nullptr, list);
    const XGRect frame = list->getFrameInRoot();
    int width = 0, height = 0;
    pw::getClientSize(dialog.dialog()->windowHandle(), &width, &height);
    std::vector<uint32_t> pixels;
    ASSERT_TRUE(pw::readWindowPixels(dialog.dialog()->windowHandle(), pw::Rect{0, 0, width, height}, &pixels));
    // One row from each colour band. Rows are taken as 20 pixels high, so row 1 starts 20 below
    // the list's top and row 5 starts 100 below.
    for (const int row : {1, 5}) {
        SCOPED_TRACE(row);
        const int top = frame.top + row * 20;
        // Sampled 30 pixels in from the right edge, away from the columns near the left edge that
        // are searched for text.
        const uint32_t background = pixels[size_t((top + 2) * width + frame.right - 30)];
        // Started the wrong way round on purpose, so the first pixel replaces both.
        double low = 1, high = 0;
        for (int y = top + 2; y < top + 18; ++y)
            for (int x = frame.left + 4; x < frame.left + 120; ++x) {
                const double l = luminance(pixels[size_t(y * width + x)]);
                low = std::min(low, l), high = std::max(high, l);
            }
        const double b = luminance(background);
        // Taking the extremes together with the background makes this work for light text on dark
        // and dark on light. Luminance 1.0 on 0.05 gives 1.05 / 0.10 = 10.5, above the 7 that WCAG
        // asks for at its strictest level.
        const double contrast = (std::max(high, b) + 0.05) / (std::min(low, b) + 0.05);
        EXPECT_GE(contrast, 7.0) << std::hex << "row background " << background;
    }
    // Sent to the window once, with no second key to help: had the name field used up this Escape
    // just to stop editing, no result would follow.
    pw::sendMessage(dialog.dialog()->windowHandle(), pw::kMsgKeyDown, pw::kVkEscape, 0);
    settle();
    EXPECT_EQ(std::vector<int32_t>{2}, done.results);
}

// Save To Library by keys alone: the name is typed in as it opens, Tab
// commits it and walks the setlists, the list and the buttons in the
// layout's order, each shown focused, and the arrows reach the list.
TEST_F(DialogsOnXvfb, SaveToLibraryIsWalkedByTabAndItsListMovedByTheArrows) {
    KaSaveToLibraryDialogController dialog(&app_);
    Completion done;
    openSaveToLibrary(dialog, done);
    if (HasFatalFailure()) return;
    const pw::WindowHandle window = dialog.dialog()->windowHandle();
    XGWidget* tree = dialog.rootWidget();
    ASSERT_NE(nullptr, tree);
    auto* name = dynamic_cast<XGTextEditWidget*>(tree->findChild(XGFourCC("pnam"), true));
    auto* list = dynamic_cast<XGListBoxWidget*>(tree->findChild(XGFourCC("plst"), true));
    XGWidget* save = tree->findChild(XGFourCC("okay"), true);
    ASSERT_TRUE(name && list && save);
    EXPECT_TRUE(name->isEditing());
    EXPECT_EQ(XGFourCC("pnam"), focusId(tree));

    // The Save button's focus ring, as pixels: its left edge at mid-height.
    const XGRect s = save->getFrameInRoot();
    auto ringPixel = [&] {
        int width = 0, height = 0;
        pw::getClientSize(window, &width, &height);
        std::vector<uint32_t> pixels;
        // EXPECT and not ASSERT, because ASSERT returns without a value and this lambda has to
        // return a pixel.
        EXPECT_TRUE(pw::readWindowPixels(window, pw::Rect{0, 0, width, height}, &pixels));
        // Row times width plus column: a button from 600 to 620 with left 700 in a window 800 wide
        // gives 610 * 800 + 701 = 488701.
        const size_t at = size_t((s.top + s.bottom) / 2 * width + s.left + 1);
        return at < pixels.size() ? pixels[at] : 0u;
    };
    // Taken while the name field has the focus, to compare with the same pixel after four Tabs
    // have brought the focus to Save.
    const uint32_t unfocusedRing = ringPixel();

    // A widget's focus ring, as pixels: its left and top edges (the highlight).
    auto ringed = [&](const char (&id)[5]) {
        // The parameter is an array of exactly five characters, four and the terminator, so an id
        // of another length does not compile.
        XGWidget* w = tree->findChild(XGFourCC(id), true);
        if (!w) return false;
        const XGRect f = w->getFrameInRoot();
        int width = 0, height = 0;
        pw::getClientSize(window, &width, &height);
        std::vector<uint32_t> pixels;
        if (!pw::readWindowPixels(window, pw::Rect{0, 0, width, height}, &pixels)) return false;
        // The top byte is masked off, as only the colour counts, and the match is exact: a blended
        // edge pixel would fail.
        auto highlight = [&](int x, int y) { return (pixels[size_t(y * width + x)] & 0xFFFFFF) == 0x4C9FFE; };
        const int midX = (f.left + f.right) / 2, midY = (f.top + f.bottom) / 2;
        return highlight(f.left, midY) && highlight(f.left + 1, midY) && highlight(midX, f.top);
    };
    EXPECT_FALSE(ringed("sets"));
    EXPECT_FALSE(ringed("plst"));

    std::vector<uint32_t> walked;
    auto tab = [&] {
        pressKey(window, pw::kVkTab);
        settle();
        // Recorded after settling, so each entry is where the focus came to rest; the whole order
        // is compared at the end.
        walked.push_back(focusId(tree));
    };
    tab();
    EXPECT_FALSE(name->isEditing());
    EXPECT_TRUE(ringed("sets"));
    EXPECT_FALSE(ringed("plst"));
    tab();
    EXPECT_FALSE(ringed("sets"));
    EXPECT_TRUE(ringed("plst"));
    // The first Down may only start a selection, so it just has to change the index to a valid
    // one. The second must then move it by exactly one.
    const int before = list->singleSelectedIndex();
    pressKey(window, pw::kVkDown);
    settle();
    const int once = list->singleSelectedIndex();
    pressKey(window, pw::kVkDown);
    settle();
    EXPECT_GE(once, 0);
    EXPECT_NE(before, once);
    EXPECT_EQ(once + 1, list->singleSelectedIndex());
    tab();
    EXPECT_FALSE(ringed("plst"));
    tab();
    EXPECT_EQ((std::vector<uint32_t>{XGFourCC("sets"), XGFourCC("plst"), XGFourCC("canc"), XGFourCC("okay")}), walked);
    EXPECT_NE(unfocusedRing, ringPixel());
    dialog.endDialog(2);
    settle();
    EXPECT_EQ(std::vector<int32_t>{2}, done.results);
}

// Characters typed as the window receives them (one message a character).
void typeText(pw::WindowHandle window, const std::string& text) {
    for (const char c : text) {
        uint32_t packed = 0;
        // Copying the byte avoids the sign extension a cast from char could bring. On a
        // little-endian machine it lands in the low byte, so 'M' becomes 0x4D. Each message holds
        // one byte, which fits the plain ASCII typed here.
        std::memcpy(&packed, &c, 1);
        pw::sendMessage(window, pw::kMsgTextUtf8, packed, 1);
    }
}

// Save To Library's name box is typed in whenever it holds the keys: as the
// dialog opens (no more than 16 characters), when Tab comes round to it, and
// when its window has the keyboard back after losing it or being sized;
// each time with its text selected, so that what is typed replaces it.
TEST_F(DialogsOnXvfb, SaveToLibraryNameIsTypedInWheneverItHoldsTheKeys) {
    KaSaveToLibraryDialogController dialog(&app_);
    Completion done;
    openSaveToLibrary(dialog, done);
    if (HasFatalFailure()) return;
    const pw::WindowHandle window = dialog.dialog()->windowHandle();
    XGWidget* tree = dialog.rootWidget();
    ASSERT_NE(nullptr, tree);
    auto* name = dynamic_cast<XGTextEditWidget*>(tree->findChild(XGFourCC("pnam"), true));
    ASSERT_NE(nullptr, name);
    // Tab leaves the field and so commits the edit; the text returned is what the field kept, not
    // what was sent.
    auto typeAndLeave = [&](const std::string& text) {
        typeText(window, text);
        pressKey(window, pw::kVkTab);
        settle();
        return std::string(name->getText());
    };
    ASSERT_TRUE(name->isEditing());
    // The kept text is exactly 16 characters, and the rest of the typing is dropped.
    EXPECT_EQ("Save Dialog Name", typeAndLeave("Save Dialog Name Long 12345"));
    EXPECT_EQ(XGFourCC("sets"), focusId(tree));

    // Shift+Tab, as the window hands it to the tree, back to the name.
    tree->getRoot()->dispatchKey(1, kXGKeyTab, kXGModShift);
    settle();
    EXPECT_EQ(XGFourCC("pnam"), focusId(tree));
    EXPECT_TRUE(name->isEditing());
    EXPECT_EQ("Mine", typeAndLeave("Mine"));

    struct Case {
        const char* name;
        std::vector<std::pair<uint32_t, uintptr_t>> away, back;
    };
    int width = 0, height = 0;
    pw::getClientSize(window, &width, &height);
    // Width in the low 16 bits and height above them: 800 by 600 packs to 0x02580320. It is the
    // window's present size, so the message changes no layout.
    const uintptr_t size = uintptr_t(width) | uintptr_t(height) << 16;
    const Case cases[] = {
        {"the keyboard lost and back", {{pw::kMsgKillFocus, 0}, {pw::kMsgActivate, pw::kActivateInactive}},
         {{pw::kMsgActivate, pw::kActivateActive}}},
        {"the window sized", {}, {{pw::kMsgSize, pw::kSizeRestored}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        name->setFocus(true, true);
        settle();
        ASSERT_TRUE(name->isEditing());
        // The sizing case has nothing here, so its editing has to survive the size message alone.
        for (const auto& [message, w] : c.away) pw::sendMessage(window, message, w, 0);
        settle();
        for (const auto& [message, w] : c.back)
            pw::sendMessage(window, message, w, message == pw::kMsgSize ? intptr_t(size) : 0);
        settle();
        EXPECT_EQ(XGFourCC("pnam"), focusId(tree));
        EXPECT_TRUE(name->isEditing());
        EXPECT_EQ("Again", typeAndLeave("Again"));
        // Leaves a different text for the next case. Typing that was appended would then give
        // "BeforeAgain", and typing that was lost would leave "Before", so neither could pass for
        // "Again".
        name->setText("Before", true);
    }
    dialog.endDialog(2);
    settle();
    EXPECT_EQ(std::vector<int32_t>{2}, done.results);
}

// Preferences opens with nothing focused; Tab enters at its first control
// (the page tabs), walks on from there, and the keys reach the focused one.
TEST_F(DialogsOnXvfb, PreferencesAreReachedByTabWithoutAClick) {
    KaPrefDialogController dialog(&app_);
    Completion done;
    ASSERT_TRUE(dialog.show(&done));
    settle();
    ASSERT_NE(nullptr, dialog.dialog());
    const pw::WindowHandle window = dialog.dialog()->windowHandle();
    XGWidget* tree = dialog.rootWidget();
    ASSERT_NE(nullptr, tree);
    auto* tabs = dynamic_cast<XGRadioWidget*>(tree->findChild(XGFourCC("tabs"), true));
    ASSERT_NE(nullptr, tabs);
    pressKey(window, pw::kVkTab);
    settle();
    EXPECT_EQ(XGFourCC("tabs"), focusId(tree));
    const int page = tabs->getValue();
    pressKey(window, pw::kVkRight);
    settle();
    // Right must move exactly one page, so the dialog has to open on a page that is not the last.
    EXPECT_EQ(page + 1, tabs->getValue());
    pressKey(window, pw::kVkTab);
    settle();
    // Only some other control with an id is asked for, so rearranging the page's controls does not
    // break this test.
    const uint32_t second = focusId(tree);
    EXPECT_NE(0u, second);
    EXPECT_NE(XGFourCC("tabs"), second);
    dialog.endDialog(2);
    settle();
    EXPECT_EQ(std::vector<int32_t>{2}, done.results);
}

}  // namespace

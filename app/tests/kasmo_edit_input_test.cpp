// Input a person gives the program by pointer and keys, kept where it is
// meant to go: a click on a block as the unit comes back, a row
// double-clicked or a shortcut pressed while the unit's library is read, the
// keyboard's place in the librarian area, About over its window when the
// window is brought forward without a window manager, a dialog's keys kept
// for it.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "ProgramChild.h"
#include "ProgramDisplay.h"
#include "RunnerOnDisplay.h"
#include "testsupport/Command.h"
#include "testsupport/ScopedEnv.h"

namespace inputtest {

using programtest::Control;
using programtest::Screen;
using programtest::ShownWindow;

using programtest::kContentHeight;
using programtest::kContentWidth;

bool light(int r, int g, int b) { return r > 140 && g > 140 && b > 140; }
// The one highlight of focus, #4c9ffe.
bool highlight(int r, int g, int b) { return r == 0x4c && g == 0x9f && b == 0xfe; }

class KasmoEditInput : public ::testing::Test {
protected:
    void SetUp() override {
        if (testsupport::runCommand("command -v xdotool").status != 0) GTEST_SKIP() << "xdotool is not installed";
    }
    // The runner with one wired unit shown; doubleClickMs, when given, is the
    // desktop's double-click time.
    void start(int doubleClickMs = 0) {
        if (doubleClickMs > 0) {
            const std::string folder = on.home.path() + "/config/gtk-3.0";
            std::filesystem::create_directories(folder);
            std::ofstream(folder + "/settings.ini") << "[Settings]\ngtk-double-click-time=" << doubleClickMs << "\n";
        }
        ASSERT_TRUE(on.start());
        ASSERT_EQ("ok 0", on.control.ask("plug wired"));
        ASSERT_EQ("ok", on.control.idle());
        Screen s(on.display, kContentWidth, kContentHeight);
        ASSERT_TRUE(s.ok());
        ASSERT_GT(s.count(12, 48, 236, 200, light), 200) << "the librarian list did not appear";
    }
    void xdo(const std::string& args) {
        programtest::xdotool(on.display, args);
        ASSERT_EQ("ok", on.control.idle());
    }
    std::string at(int x, int y) {
        Screen s(on.display, kContentWidth, kContentHeight);
        return std::to_string(s.screenX(x)) + " " + std::to_string(s.screenY(y));
    }
    ShownWindow window(const std::string& name) {
        for (const ShownWindow& w : programtest::shownWindows(on.display))
            if (w.name == name && (name != "Kasmo Edit" || w.width >= kContentWidth)) return w;
        return ShownWindow{};
    }
    // Its place in the display's stacking order, the lowest first; -1 when not shown.
    int stackPlace(const std::string& name) {
        const std::vector<ShownWindow> all = programtest::shownWindows(on.display);
        for (size_t i = 0; i < all.size(); ++i)
            if (all[i].name == name && (name != "Kasmo Edit" || all[i].width >= kContentWidth)) return int(i);
        return -1;
    }
    // The runner started and a unit plugged, up to the moment the editor
    // shows its chain while the unit's library is still being read.
    void plugUntilTheEditorAppears() {
        ASSERT_TRUE(on.start());
        ASSERT_EQ("ok 0", on.control.ask("plug wired"));
        const auto chainShown = [&] {
            Screen s(on.display, kContentWidth, kContentHeight);
            return s.ok() && s.count(270, 112, 30, 30, light) > 50;
        };
        for (int step = 0; step < 1000 && !chainShown(); ++step) {
            ASSERT_EQ("ok", on.control.elapse(10));
            ASSERT_EQ("ok", on.control.ask("idle ui"));
        }
        ASSERT_TRUE(chainShown());
        Screen s(on.display, kContentWidth, kContentHeight);
        ASSERT_LT(s.count(12, 48, 236, 200, light), 50) << "the list's names were read already";
    }
    void quit() {
        EXPECT_EQ("ok", on.control.ask("quit"));
        EXPECT_EQ(0, on.runner->waitExit());
    }

    programtest::RunnerOnDisplay on{"kasmo-input"};
};

// A block's own click, given again at the same place after the unit left and
// came back: the windowing system pairs the two into a double click, but the
// block under the second is a new one, which is selected by it.
TEST_F(KasmoEditInput, BlockClickedAgainAsTheUnitCameBackIsSelected) {
    // Every click within a minute at the same place pairs, however slow the build.
    start(60000);
    const std::string block = at(260 + 7 * 50 + 25, 127);
    xdo("mousemove --sync " + block + " click 1");
    ASSERT_EQ("", programtest::inspectorDisagrees(on.control, 0, 7));
    ASSERT_EQ("ok", on.control.ask("unplug 0"));
    ASSERT_EQ("ok", on.control.idle());
    ASSERT_EQ("ok 1", on.control.ask("plug wired"));
    ASSERT_EQ("ok", on.control.idle());
    // The fresh unit's chain opens on another block.
    ASSERT_NE("", programtest::inspectorDisagrees(on.control, 1, 7));
    xdo("mousemove --sync " + block + " click 1");
    EXPECT_EQ("", programtest::inspectorDisagrees(on.control, 1, 7));
    quit();
}

// The editor shows its chain before the unit's library is read; a row of
// the list double-clicked at once is kept while the reading runs and loads
// its preset once the list holds it.
TEST_F(KasmoEditInput, RowDoubleClickedAsTheEditorAppearsLoadsIt) {
    ASSERT_NO_FATAL_FAILURE(plugUntilTheEditorAppears());
    programtest::xdotool(on.display, "mousemove --sync " + at(120, 69 + 20 * 3) + " click --repeat 2 --delay 60 1");
    ASSERT_EQ("ok", on.control.idle());
    EXPECT_EQ("ok 0 3", on.control.ask("location 0"));
    EXPECT_EQ("ok S0P3", on.control.ask("shown preset"));
    quit();
}

// A shortcut pressed at once acts when the reading ends, as a click does:
// Ctrl+3 recalls the third snapshot.
TEST_F(KasmoEditInput, SnapshotKeyPressedAsTheEditorAppearsRecallsIt) {
    ASSERT_NO_FATAL_FAILURE(plugUntilTheEditorAppears());
    ASSERT_EQ("ok 0", on.control.ask("snapshot 0"));
    const std::string main = window("Kasmo Edit").id;
    ASSERT_FALSE(main.empty());
    programtest::xdotool(on.display, "windowfocus --sync " + main + " key ctrl+3");
    ASSERT_EQ("ok", on.control.idle());
    EXPECT_EQ("ok 2", on.control.ask("snapshot 0"));
    EXPECT_EQ("ok 2", on.control.ask("shown snapshot"));
    quit();
}

// Tab moves the keyboard from the signal flow to the inspector and on to the
// librarian's list, whose area then shows the focus ring as the others do.
TEST_F(KasmoEditInput, TabToTheListRingsTheLibrarianArea) {
    start();
    const std::string main = window("Kasmo Edit").id;
    ASSERT_FALSE(main.empty());
    const auto ringed = [&](int left, int top, int width, int height) {
        Screen s(on.display, kContentWidth, kContentHeight);
        return s.count(left, top + 20, 2, height - 40, highlight) > (height - 40) &&
               s.count(left + width - 2, top + 20, 2, height - 40, highlight) > (height - 40);
    };
    xdo("windowfocus --sync " + main + " key Tab");
    EXPECT_TRUE(ringed(260, 230, 610, 380)) << "the inspector shows no ring";
    EXPECT_FALSE(ringed(0, 0, 260, 610));
    xdo("key Tab");
    EXPECT_TRUE(ringed(0, 0, 260, 610)) << "the librarian area shows no ring";
    EXPECT_FALSE(ringed(260, 230, 610, 380));
    // Down there moves the list's selection, as the ring says it would.
    xdo("key Down Return");
    EXPECT_EQ("ok 0 1", on.control.ask("location 0"));
    quit();
}

// About open, the main window brought forward (a second start hands its
// arguments over to this one): About stays above it, with the keys, and once
// it is closed Ctrl+Q reaches the window.
TEST_F(KasmoEditInput, AboutStaysAboveItsWindowBroughtForward) {
    start();
    const std::string main = window("Kasmo Edit").id;
    ASSERT_FALSE(main.empty());
    xdo("windowfocus --sync " + main + " key alt+question");
    ASSERT_FALSE(window("About Kasmo Edit").id.empty()) << "Alt+? opened no About";
    ASSERT_GT(stackPlace("About Kasmo Edit"), stackPlace("Kasmo Edit"));

    programtest::Child second({KASMO_EDIT_RUNNER, "--control", on.home.path() + "/second", "--clock", "manual"},
                              on.env());
    EXPECT_EQ(0, second.waitExit());
    ASSERT_EQ("ok", on.control.idle());
    EXPECT_GT(stackPlace("About Kasmo Edit"), stackPlace("Kasmo Edit")) << "About went beneath its window";
    const ShownWindow about = window("About Kasmo Edit");
    {
        Screen s(on.display, kContentWidth, kContentHeight);
        ASSERT_TRUE(s.ok());
        EXPECT_GT(s.count(about.x - s.screenX(0), about.y - s.screenY(0), about.width, about.height, light), 100)
            << "About's text is not on screen";
    }
    xdo("key Escape");
    EXPECT_TRUE(window("About Kasmo Edit").id.empty()) << "Escape did not reach About";
    programtest::xdotool(on.display, "windowfocus --sync " + main + " key ctrl+q");
    EXPECT_EQ(0, on.runner->waitExit());
}

// While a dialog runs, the keys the main menu names are its own, but for the
// help items: F1 over the global EQ dialog still opens the guide (here there
// is no reader, so the bar says so) and Alt+Enter ends Preferences.
TEST_F(KasmoEditInput, ADialogKeepsItsKeysButHelpStillActs) {
    // No application knows PDF files: nothing opens outside the test.
    const std::string noData = on.home.path() + "/no-data";
    std::filesystem::create_directories(noData);
    testsupport::ScopedEnv dataDirs{"XDG_DATA_DIRS", noData.c_str()};
    start();
    const std::string main = window("Kasmo Edit").id;
    ASSERT_FALSE(main.empty());
    xdo("windowfocus --sync " + main + " key ctrl+g");
    const ShownWindow eq = window("Global EQ");
    ASSERT_FALSE(eq.id.empty()) << "Ctrl+G opened no global EQ dialog";
    EXPECT_EQ("ok none", on.control.ask("shown bar"));
    xdo("windowfocus --sync " + eq.id + " key F1");
    EXPECT_EQ("ok Could not open \"Kasmo Edit User Guide.pdf\". Is a PDF reader installed?",
              on.control.ask("shown bar"));
    EXPECT_FALSE(window("Global EQ").id.empty()) << "F1 ended the dialog";
    xdo("windowfocus --sync " + eq.id + " key Escape");
    ASSERT_TRUE(window("Global EQ").id.empty()) << "Escape did not reach the global EQ dialog";

    xdo("windowfocus --sync " + main + " key alt+Return");
    const ShownWindow prefs = window("Kasmo Edit Preferences");
    ASSERT_FALSE(prefs.id.empty()) << "Alt+Enter opened no Preferences";
    xdo("windowfocus --sync " + prefs.id + " key alt+Return");
    EXPECT_TRUE(window("Kasmo Edit Preferences").id.empty()) << "Alt+Enter did not reach Preferences";
    quit();
}

}  // namespace inputtest

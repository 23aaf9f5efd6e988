// Save To Library and About walked as a person does, by pointer and keys
// alone, on the test build's runner or the one KASMO_TRY_RUNNER names (a
// Release build's, see app/README.md); a picture kept of each step.

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "ProgramChild.h"
#include "ProgramDisplay.h"
#include "RunnerOnDisplay.h"
#include "testsupport/Command.h"

namespace {

using programtest::Control;
using programtest::Screen;
using programtest::ShownWindow;

constexpr int kWalkWidth = 870;
constexpr int kWalkHeight = 640;

std::string walkRunner() {
    const char* named = std::getenv("KASMO_TRY_RUNNER");
    return named && *named ? named : KASMO_EDIT_RUNNER;
}

ShownWindow walkWindow(const std::string& display, const std::string& name) {
    for (const ShownWindow& w : programtest::shownWindows(display))
        if (w.name == name) return w;
    return ShownWindow{};
}

bool walkLight(int r, int g, int b) { return r > 140 && g > 140 && b > 140; }
bool walkRed(int r, int g, int b) { return r > 180 && g < 80 && b < 80; }
// Save's face (#2f7fd0) and Cancel's (#38383a).
bool saveBlue(int r, int g, int b) { return r < 80 && g > 100 && g < 160 && b > 180; }
bool cancelGrey(int r, int g, int b) { return r == 0x38 && g == 0x38 && b == 0x3a; }

// The status bar's "?" and its menu's About, by pointer; About's window, its
// picture kept, with no red on it (a unit or none is no fault), then closed
// by one Escape or by its close box.
void walkAbout(const std::string& display, Control& control, const std::string& shot, bool byCloseBox = false) {
    auto xdo = [&](const std::string& args) { return programtest::xdotool(display, args); };
    {
        Screen s(display, kWalkWidth, kWalkHeight);
        xdo("mousemove --sync " + std::to_string(s.screenX(17)) + " " + std::to_string(s.screenY(625)) + " click 1");
    }
    ASSERT_EQ("ok", control.idle());
    EXPECT_TRUE(programtest::keepDisplayShot(display, shot + "_help_menu"));
    {
        Screen s(display, kWalkWidth, kWalkHeight);
        xdo("mousemove --sync " + std::to_string(s.screenX(90)) + " " + std::to_string(s.screenY(554)) + " click 1");
    }
    ASSERT_EQ("ok", control.idle());
    EXPECT_TRUE(programtest::keepDisplayShot(display, shot));
    ShownWindow about = walkWindow(display, "About Kasmo Edit");
    ASSERT_FALSE(about.id.empty()) << "the help menu's About opened nothing";
    {
        Screen s(display, kWalkWidth, kWalkHeight);
        ASSERT_TRUE(s.ok());
        const int x = about.x - s.screenX(0), y = about.y - s.screenY(0);
        EXPECT_GT(s.count(x, y, about.width, about.height, walkLight), 100) << "About shows no text";
        EXPECT_EQ(0, s.count(x, y, about.width, about.height, walkRed)) << "About shows red";
    }
    if (byCloseBox) {
        ASSERT_TRUE(programtest::askToClose(display, about.id));
        ASSERT_EQ("ok", control.idle());
        EXPECT_TRUE(walkWindow(display, "About Kasmo Edit").id.empty()) << "the close box left About open";
        return;
    }
    xdo("windowfocus --sync " + about.id + " key Escape");
    ASSERT_EQ("ok", control.idle());
    EXPECT_TRUE(walkWindow(display, "About Kasmo Edit").id.empty()) << "the first Escape left About open";
}

// The header's save button by pointer: the Save To Library it opened, or none.
ShownWindow openSaveToLibrary(const std::string& display, Control& control) {
    {
        Screen s(display, kWalkWidth, kWalkHeight);
        programtest::xdotool(display, "mousemove --sync " + std::to_string(s.screenX(556)) + " " +
                                          std::to_string(s.screenY(26)) + " click 1");
    }
    EXPECT_EQ("ok", control.idle());
    return walkWindow(display, "Save To Library");
}

TEST(KasmoEditWalk, SaveToLibraryAndAboutByPointerAndKeys) {
    if (testsupport::runCommand("command -v xdotool").status != 0) GTEST_SKIP() << "xdotool is not installed";
    programtest::RunnerOnDisplay on("kasmo-walk");
    ASSERT_TRUE(on.start(walkRunner())) << walkRunner();
    const std::string& display = on.display;
    Control& control = on.control;
    auto xdo = [&](const std::string& args) { return programtest::xdotool(display, args); };

    // About before any unit.
    ASSERT_EQ("ok", control.idle());
    walkAbout(display, control, "walk_0_about_no_unit");

    ASSERT_EQ("ok 0", control.ask("plug wired"));
    ASSERT_EQ("ok", control.idle());
    {
        Screen s(display, kWalkWidth, kWalkHeight);
        ASSERT_TRUE(s.ok());
        ASSERT_GT(s.count(12, 48, 236, 200, walkLight), 200) << "the librarian list did not appear";
    }
    EXPECT_TRUE(programtest::keepDisplayShot(display, "walk_1_editor"));

    // The header's save button.
    {
        Screen s(display, kWalkWidth, kWalkHeight);
        xdo("mousemove --sync " + std::to_string(s.screenX(556)) + " " + std::to_string(s.screenY(26)) + " click 1");
    }
    ASSERT_EQ("ok", control.idle());
    ShownWindow save = walkWindow(display, "Save To Library");
    EXPECT_TRUE(programtest::keepDisplayShot(display, "walk_2_save_to_library"));
    ASSERT_FALSE(save.id.empty()) << "the save button opened no Save To Library";
    {
        // Its rows' names read on the list, Save and Cancel both shown.
        Screen s(display, kWalkWidth, kWalkHeight);
        ASSERT_TRUE(s.ok());
        const int x = save.x - s.screenX(0), y = save.y - s.screenY(0);
        EXPECT_GT(s.count(x, y + 78, save.width, 346, walkLight), 500) << "the list's rows do not read";
        EXPECT_GT(s.count(x, y + 440, save.width, 26, saveBlue), 1000) << "no Save button";
        EXPECT_GT(s.count(x, y + 440, save.width, 26, cancelGrey), 1000) << "no Cancel button";
    }
    xdo("windowfocus --sync " + save.id + " key Escape");
    ASSERT_EQ("ok", control.idle());
    EXPECT_TRUE(programtest::keepDisplayShot(display, "walk_3_save_escaped"));
    EXPECT_TRUE(walkWindow(display, "Save To Library").id.empty()) << "the first Escape left Save To Library open";
    if (ShownWindow still = walkWindow(display, "Save To Library"); !still.id.empty()) {
        xdo("windowfocus --sync " + still.id + " key Escape");
        ASSERT_EQ("ok", control.idle());
    }

    // About again, with the unit.
    walkAbout(display, control, "walk_4_about_unit");
}

// A dialog closed by its close box ends as Cancel does: the unit window's
// commands work again, the dialog opens again, by its button and its keys.
TEST(KasmoEditWalk, DialogsClosedByTheirCloseBoxLeaveTheWindowsCommandsWorking) {
    if (testsupport::runCommand("command -v xdotool").status != 0) GTEST_SKIP() << "xdotool is not installed";
    programtest::RunnerOnDisplay on("kasmo-walk-close");
    ASSERT_TRUE(on.start(walkRunner())) << walkRunner();
    const std::string& display = on.display;
    Control& control = on.control;
    ASSERT_EQ("ok 0", control.ask("plug wired"));
    ASSERT_EQ("ok", control.idle());

    walkAbout(display, control, "walk_close_0_about", true);
    ShownWindow save = openSaveToLibrary(display, control);
    EXPECT_TRUE(programtest::keepDisplayShot(display, "walk_close_1_save_after_about"));
    ASSERT_FALSE(save.id.empty()) << "after About was closed by its close box, the save button opened nothing";

    ASSERT_TRUE(programtest::askToClose(display, save.id));
    ASSERT_EQ("ok", control.idle());
    EXPECT_TRUE(walkWindow(display, "Save To Library").id.empty()) << "the close box left Save To Library open";

    // Ctrl+Shift+S in the unit window.
    std::string main;
    for (const ShownWindow& w : programtest::shownWindows(display))
        if (w.name == "Kasmo Edit" && w.width >= kWalkWidth) main = w.id;
    ASSERT_FALSE(main.empty());
    programtest::xdotool(display, "windowfocus --sync " + main + " key ctrl+shift+s");
    ASSERT_EQ("ok", control.idle());
    save = walkWindow(display, "Save To Library");
    EXPECT_TRUE(programtest::keepDisplayShot(display, "walk_close_2_save_by_keys"));
    ASSERT_FALSE(save.id.empty()) << "after Save To Library was closed by its close box, Ctrl+Shift+S opened nothing";
    programtest::xdotool(display, "windowfocus --sync " + save.id + " key Escape");
    ASSERT_EQ("ok", control.idle());
    EXPECT_TRUE(walkWindow(display, "Save To Library").id.empty());
}

}  // namespace

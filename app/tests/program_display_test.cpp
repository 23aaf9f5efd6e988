#include <gtest/gtest.h>

#include <string>

#include "ProgramDisplay.h"
#include "platform/window/testing/Xvfb.h"
#include "testsupport/Command.h"

namespace {

using testsupport::runCommand;

// A --sync move to where the pointer already is waits for xdotool's own
// time-out: the helper sends such a move without --sync, and every other
// command as it was given.
TEST(ProgramDisplayXdotool, ASyncMoveToWhereThePointerIsGoesWithoutSync) {
    if (runCommand("command -v xdotool").status != 0) GTEST_SKIP() << "xdotool is not installed";
    platform::window::testing::Xvfb xvfb;
    if (!xvfb.start(400, 300)) GTEST_SKIP() << "no Xvfb";
    const std::string& display = xvfb.display();
    ASSERT_EQ(0, runCommand("DISPLAY=" + display + " xdotool mousemove 100 100").status);

    // A window of the test's own at (50, 60): no window manager moves it.
    xcb_connection_t* c = xcb_connect(display.c_str(), nullptr);
    ASSERT_FALSE(xcb_connection_has_error(c));
    const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
    const xcb_window_t window = xcb_generate_id(c);
    xcb_create_window(c, XCB_COPY_FROM_PARENT, window, screen->root, 50, 60, 100, 80, 0,
                      XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual, 0, nullptr);
    xcb_map_window(c, window);
    free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));   // a round trip: the window is there
    const std::string w = std::to_string(window);

    struct Case {
        std::string args, sent;
    } cases[] = {
        {"mousemove --sync 100 100 click 1", "mousemove 100 100 click 1"},
        {"mousemove --sync 101 100 click 1", "mousemove --sync 101 100 click 1"},
        {"mousemove --window " + w + " --sync 50 40 click 1", "mousemove --window " + w + " 50 40 click 1"},
        {"mousemove --window " + w + " --sync 50 41", "mousemove --window " + w + " --sync 50 41"},
        // Followed through the chain: the second move goes where the first left it.
        {"mousemove --sync 200 200 mousedown 1 mousemove --sync 200 200 mouseup 1",
         "mousemove --sync 200 200 mousedown 1 mousemove 200 200 mouseup 1"},
        {"windowfocus --sync " + w + " key Return", "windowfocus --sync " + w + " key Return"},
        {"search --onlyvisible --name 'A  B'", "search --onlyvisible --name 'A  B'"},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.args);
        EXPECT_EQ(k.sent, programtest::withoutSyncToWherePointerIs(display, k.args));
    }
    // What the helper runs: the move to where the pointer is returns and clicks.
    programtest::xdotool(display, "mousemove --sync 100 100");
    EXPECT_NE(std::string::npos, programtest::xdotool(display, "getmouselocation").find("x:100 y:100"));
    xcb_disconnect(c);
}

}  // namespace

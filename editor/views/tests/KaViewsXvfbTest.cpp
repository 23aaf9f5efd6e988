// The program's test runner on an Xvfb of the test's own: the window's
// device and editor areas as the display shows them, read back as pixels.

#include <gtest/gtest.h>

#include <gdk/gdk.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <thread>

#include "ProgramChild.h"
#include "platform/window/testing/Xvfb.h"
#include "testsupport/Command.h"
#include "testsupport/TempFolder.h"

namespace {

using testsupport::runCommand;

constexpr int kContentWidth = 870;
constexpr int kContentHeight = 640;

// One line out, one line back.
class Control {
public:
    ~Control() {
        if (fd_ >= 0) close(fd_);
    }
    bool connect(const std::string& path, int ms) {
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        while (std::chrono::steady_clock::now() < end) {
            fd_ = socket(AF_UNIX, SOCK_STREAM, 0);
            if (::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) return true;
            close(fd_);
            fd_ = -1;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return false;
    }
    std::string ask(const std::string& line) {
        const std::string out = line + "\n";
        if (send(fd_, out.data(), out.size(), MSG_NOSIGNAL) < 0) return "<send failed>";
        std::string answer;
        char c;
        while (read(fd_, &c, 1) == 1 && c != '\n') answer += c;
        return answer;
    }

private:
    int fd_ = -1;
};

// The window's content as the display shows it now.
class Screen {
public:
    explicit Screen(const std::string& display) {
        display_ = gdk_display_open(display.c_str());
        if (!display_) return;
        GdkWindow* root = gdk_screen_get_root_window(gdk_display_get_default_screen(display_));
        shot_ = gdk_pixbuf_get_from_window(root, 0, 0, gdk_window_get_width(root), gdk_window_get_height(root));
        const auto r = runCommand("DISPLAY=" + display +
                                  " xdotool search --onlyvisible --classname CORVANEEDIT getwindowgeometry --shell");
        int x = 0, y = 0, w = 0, h = 0;
        for (size_t at = 0; at < r.output.size();) {
            const size_t end = r.output.find('\n', at);
            const std::string line = r.output.substr(at, end == std::string::npos ? std::string::npos : end - at);
            std::sscanf(line.c_str(), "X=%d", &x);
            std::sscanf(line.c_str(), "Y=%d", &y);
            std::sscanf(line.c_str(), "WIDTH=%d", &w);
            std::sscanf(line.c_str(), "HEIGHT=%d", &h);
            if (end == std::string::npos) break;
            at = end + 1;
        }
        // The content is the bottom of the window, under its menu bar.
        left_ = x;
        top_ = y + (h > kContentHeight ? h - kContentHeight : 0);
        found_ = w >= kContentWidth;
    }
    ~Screen() {
        if (shot_) g_object_unref(shot_);
        if (display_) gdk_display_close(display_);
    }
    bool ok() const { return shot_ && found_; }
    // Pixels of the content rectangle whose colour passes the test.
    int count(int x, int y, int w, int h, const std::function<bool(int r, int g, int b)>& test) const {
        if (!shot_) return 0;
        const int stride = gdk_pixbuf_get_rowstride(shot_), channels = gdk_pixbuf_get_n_channels(shot_);
        const int sw = gdk_pixbuf_get_width(shot_), sh = gdk_pixbuf_get_height(shot_);
        const guchar* pixels = gdk_pixbuf_get_pixels(shot_);
        int n = 0;
        for (int yy = top_ + y; yy < top_ + y + h && yy < sh; ++yy)
            for (int xx = left_ + x; xx < left_ + x + w && xx < sw; ++xx) {
                const guchar* p = pixels + yy * stride + xx * channels;
                n += test(p[0], p[1], p[2]) ? 1 : 0;
            }
        return n;
    }

private:
    GdkDisplay* display_ = nullptr;
    GdkPixbuf* shot_ = nullptr;
    int left_ = 0, top_ = 0;
    bool found_ = false;
};

bool red(int r, int g, int b) { return r > 180 && g < 80 && b < 80; }
bool barBlue(int r, int g, int b) { return r < 90 && g > 140 && b > 200; }
bool light(int r, int g, int b) { return r > 140 && g > 140 && b > 140; }
bool errorRed(int r, int g, int b) { return r > 140 && g < 80 && b < 80; }

// Polls the display until probe holds, for up to ms of wall time.
bool waitFor(const std::string& display, const std::function<bool(const Screen&)>& probe, int ms) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (std::chrono::steady_clock::now() < end) {
        Screen screen(display);
        if (screen.ok() && probe(screen)) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
}

// The device area's status text ("notx": 400 x 20 at 235, 330).
int statusRed(const Screen& s) { return s.count(235, 330, 400, 20, red); }
// The connecting bar ("cnst": 200 x 8 at 335, 360).
int barFill(const Screen& s) { return s.count(335, 360, 200, 8, barBlue); }
// The labels of the librarian area's buttons (a row of them at 6, 578).
int listLight(const Screen& s) { return s.count(6, 578, 244, 24, light); }

class RunnerOnXvfb : public ::testing::Test {
protected:
    void SetUp() override {
        if (runCommand("command -v xdotool").status != 0) GTEST_SKIP() << "xdotool is not installed";
        const std::string saved = std::getenv("DISPLAY") ? std::getenv("DISPLAY") : "";
        ASSERT_TRUE(server.start(1600, 1200));
        display = server.display();
        setenv("DISPLAY", saved.c_str(), 1);
        auto env = programtest::homeEnv(home.path());
        env["DISPLAY"] = display;
        socketPath = home.path() + "/control";
        runner = std::make_unique<programtest::Child>(
            std::vector<std::string>{KASMO_EDIT_RUNNER, "--control", socketPath}, env);
        ASSERT_TRUE(control.connect(socketPath, 20000));
        ASSERT_EQ("ok", control.ask("ping"));
    }
    void TearDown() override {
        if (runner) {
            if (runner->running()) control.ask("quit");
            if (runner->waitExit(30000) != 0) ADD_FAILURE() << "the runner did not end cleanly";
            runner.reset();   // killed by its id if it had not ended
        }
        server.stop();
    }

    platform::window::testing::Xvfb server;
    std::string display;
    testsupport::TempFolder home{"kasmo-views-xvfb"};
    std::string socketPath;
    std::unique_ptr<programtest::Child> runner;
    Control control;
};

TEST_F(RunnerOnXvfb, StartsWithNoDeviceThenConnectsAndShowsTheAreas) {
    ASSERT_TRUE(waitFor(display, [](const Screen& s) { return statusRed(s) > 20; }, 20000))
        << "no status text in the device area";
    EXPECT_TRUE(programtest::keepDisplayShot(display, "xvfb_no_device"));
    {
        Screen s(display);
        EXPECT_EQ(0, listLight(s));   // the librarian area is hidden
    }

    ASSERT_EQ("ok 0", control.ask("plug wired slow"));
    // "Connecting..." with the bar filling on its timer.
    ASSERT_TRUE(waitFor(display, [](const Screen& s) { return barFill(s) > 10 && statusRed(s) > 20; }, 20000))
        << "no connecting bar";
    EXPECT_TRUE(programtest::keepDisplayShot(display, "xvfb_connecting"));

    // Ready: the device area steps aside for the librarian and editor areas.
    const bool shown = waitFor(display, [](const Screen& s) { return listLight(s) > 30; }, 30000);
    if (!shown) programtest::keepDisplayShot(display, "xvfb_areas_missing");
    ASSERT_TRUE(shown) << "the areas did not appear; the unit served " << control.ask("requests 0");
    EXPECT_TRUE(programtest::keepDisplayShot(display, "xvfb_areas_shown"));
}

TEST_F(RunnerOnXvfb, FailedOpeningShowsTheErrorBar) {
    ASSERT_TRUE(waitFor(display, [](const Screen& s) { return statusRed(s) > 20; }, 20000));
    ASSERT_EQ("ok 0", control.ask("plug wired failing"));
    // The error bar over the top of the window, the device area still saying why.
    ASSERT_TRUE(waitFor(display, [](const Screen& s) { return s.count(0, 2, kContentWidth, 20, errorRed) > 2000; },
                        30000))
        << "no error bar";
    EXPECT_TRUE(programtest::keepDisplayShot(display, "xvfb_error_bar"));
    Screen s(display);
    EXPECT_GT(statusRed(s), 20);
    EXPECT_EQ(0, listLight(s));
}

// A block dragged along the chain by the pointer: the signal-flow view
// ("sfvx": 610 x 150 at 260, 52 of the content, twelve 50 px columns).
TEST_F(RunnerOnXvfb, ABlockDraggedAlongTheChainMovesOnTheUnit) {
    ASSERT_EQ("ok 0", control.ask("plug wired"));
    ASSERT_TRUE(waitFor(display, [](const Screen& s) { return listLight(s) > 30; }, 30000)) << "no editor area";
    // The unit's slots after the input: the block at position 4 and the one at 1.
    const std::string moving = control.ask("model 0 5");
    const std::string second = control.ask("model 0 2");
    ASSERT_EQ(0u, moving.rfind("ok ", 0));
    ASSERT_NE("ok none", moving);

    // The content's place on the screen, under the menu bar.
    const auto geometry = runCommand("DISPLAY=" + display +
                                     " xdotool search --onlyvisible --classname CORVANEEDIT getwindowgeometry --shell");
    int x = 0, y = 0, h = 0;
    for (size_t at = 0; at < geometry.output.size();) {
        const size_t end = geometry.output.find('\n', at);
        const std::string line = geometry.output.substr(at, end == std::string::npos ? std::string::npos : end - at);
        std::sscanf(line.c_str(), "X=%d", &x);
        std::sscanf(line.c_str(), "Y=%d", &y);
        std::sscanf(line.c_str(), "HEIGHT=%d", &h);
        if (end == std::string::npos) break;
        at = end + 1;
    }
    const int top = y + (h > kContentHeight ? h - kContentHeight : 0);
    auto column = [&](int index, int dx) { return std::to_string(x + 260 + index * 50 + dx); };
    const std::string row = std::to_string(top + 52 + 75);
    // Slot 1's column as the display shows it, to see the preview arrive.
    auto slotOne = [](const Screen& s) {
        return s.count(367, 100, 36, 50, [](int r, int g, int b) { return r + g + b > 150; });
    };
    const int before = Screen(display).ok() ? slotOne(Screen(display)) : -1;

    // Pressed on the block of slot 4: it is selected (the notch under the
    // chain moves to its column), then moved with the button held until its
    // drag begins, then over the first half of slot 1.
    auto xdo = [&](const std::string& args) { runCommand("DISPLAY=" + display + " xdotool " + args); };
    auto notchUnder = [](int index) {
        return [index](const Screen& s) {
            return s.count(260 + index * 50 + 16, 176, 18, 10, [](int r, int g, int b) { return r + g + b > 300; }) > 6;
        };
    };
    // The window holds the keyboard focus, so no change of activation ends the press.
    const std::string window = runCommand("DISPLAY=" + display + " xdotool search --onlyvisible --classname CORVANEEDIT").output;
    xdo("windowfocus --sync " + window.substr(0, window.find('\n')));
    // A drag within 500 ms of a change of the flow is ignored, and the
    // librarian may still be reading the preset: tried again until one runs.
    bool slid = false;
    for (int attempt = 0; attempt < 5 && !slid; ++attempt) {
        xdo("mousemove " + column(5, 25) + " " + row + " mousedown 1");
        EXPECT_TRUE(waitFor(display, notchUnder(5), 10000)) << "slot 4 was not selected";
        xdo("mousemove " + column(5, 31) + " " + row);
        xdo("mousemove " + column(5, 37) + " " + row);
        for (int dx = 200; dx >= 0; dx -= 25) xdo("mousemove " + column(2, 12 + dx) + " " + row);
        xdo("mousemove " + column(2, 12) + " " + row);
        // The preview slides the block into slot 1 while the button is held.
        slid = waitFor(display, [&](const Screen& s) { return slotOne(s) != before; }, 2000);
        if (!slid) xdo("mouseup 1");
    }
    EXPECT_TRUE(programtest::keepDisplayShot(display, "xvfb_signal_flow_drag_mid"));
    EXPECT_TRUE(slid) << "the preview did not change slot 1";
    runCommand("DISPLAY=" + display + " xdotool mousemove " + column(2, 14) + " " + row + " mouseup 1");

    // The unit's chain: the block now follows the first one.
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (control.ask("model 0 2") != moving && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(moving, control.ask("model 0 2"));
    EXPECT_EQ(second, control.ask("model 0 3"));
    waitFor(display, [&](const Screen& s) { return slotOne(s) != before; }, 2000);
    EXPECT_TRUE(programtest::keepDisplayShot(display, "xvfb_signal_flow_drag_dropped"));
}

}  // namespace

// Real drags over XDND under a virtual display of the test's own: between
// two of our windows, inside one window with a cancel, from and to a
// second X client. xdotool moves the pointer one step at a time, each step
// once the previous one has shown its effect; the steps run from the main
// loop, so they go on while a drag's own loop runs.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <glib.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "DragTestWidgets.h"
#include "XdotoolSteps.h"
#include "platform/window/Window.h"
#include "platform/window/testing/Xvfb.h"
#include "xg/graphics/XGImage.h"
#include "xg/window/XGDragDrop.h"
#include "xg/window/XGWindowPortHWND.h"

namespace win = platform::window;
using xgtest::DragSourceWidget;
using xgtest::DropWidget;
using xgtest::Log;
using xgtest::Child;
using xgtest::Steps;

namespace {

const uint32_t kXvfbLbpr = XGFourCC("lbpr");

// One test window with its port and root widget. Tests keep it as a local variable, so a failed
// ASSERT that leaves the test early still destroys the native window.
struct Window {
    win::WindowHandle handle = nullptr;
    XGWindowPortHWND* port = nullptr;
    XGRootWidget* root = nullptr;

    // Creates and shows the window with its client area at screen position (x, y). Returns false
    // when the handle or the port can't be made; the handle may already be set then, and the
    // destructor takes care of it.
    bool open(int x, int y, int w, int h) {
        win::WindowDesc d;
        d.clientWidth = w;
        d.clientHeight = h;
        d.x = x;
        d.y = y;
        handle = win::createWindow(d);
        if (handle == nullptr) return false;
        port = XGWindowPortHWND::create(kXGFlagOle, handle);
        if (port == nullptr) return false;
        root = port->rootWidget();
        root->setBackgroundColor(XGColor{230, 230, 230, 255}, false);
        root->setVisible(true, false);
        win::showWindow(handle, true);
        // An X server applies size and position some time after the request. The pointer targets
        // from at() depend on the final origin, so wait until the client area really starts at (x,
        // y).
        win::testing::waitUntil([&] {
            int cw = 0, ch = 0;
            win::getClientSize(handle, &cw, &ch);
            int sx = 0, sy = 0;
            win::clientToScreen(handle, &sx, &sy);
            return cw == w && sx == x && sy == y;
        });
        // The root accepts both formats the tests put in their payloads; which of them a drop
        // reads is up to the target widget.
        const uint32_t formats[] = {kXGDragFormatFiles, kXvfbLbpr};
        root->setDropTargetEnabled(formats, 2);
        // Give the window the focus now: without a window manager the
        // first press would move it, and the activation change that
        // follows ends the press's capture.
        win::setFocus(handle);
        return win::testing::settle();
    }
    // Turns client coordinates into the "x y" text xdotool expects. The parameters are copies and
    // are converted in place: for a window opened at (40, 40), at(50, 50) gives "90 90".
    std::string at(int x, int y) const {
        win::clientToScreen(handle, &x, &y);
        return std::to_string(x) + " " + std::to_string(y);
    }
    ~Window() {
        if (handle != nullptr) win::destroyWindow(handle);
    }
};

// The log belongs to the fixture because the widgets keep a pointer to it: the windows are locals
// of the test body and are gone before the fixture is.
class DragXvfb : public ::testing::Test {
protected:
    void SetUp() override {
        if (!win::testing::ensureDisplay()) GTEST_SKIP() << "no X display (Xvfb missing)";
        // The shell's "command -v" exits with a nonzero status when the tool isn't found, so the
        // test is skipped instead of waiting for moves that never come.
        if (std::system("command -v xdotool > /dev/null") != 0) GTEST_SKIP() << "xdotool missing";
    }
    void TearDown() override {
        // Leave no button held for the next test.
        std::system("xdotool mouseup 1 > /dev/null 2>&1");
        EXPECT_TRUE(win::testing::settle());
    }
    Log log;
};

TEST_F(DragXvfb, APayloadTravelsBetweenTwoOfOurWindows) {
    Window a, b;
    ASSERT_TRUE(a.open(40, 40, 220, 160));
    ASSERT_TRUE(b.open(360, 40, 220, 160));
    auto* source = new DragSourceWidget(&log, 1, XGRect{20, 20, 120, 120});
    a.root->addChild(source, false);
    // Nine bytes, without the terminating zero; the target's blockBytes below has to match. The
    // path further down is passed with its zero: 12 characters plus one make 13.
    source->payload.add(kXvfbLbpr, "PAYLOAD-1", 9, 1, 0);
    // A picture follows the pointer (GTK's drag icon).
    auto* pixels = static_cast<uint32_t*>(std::malloc(16 * 16 * 4));
    for (int i = 0; i < 256; ++i) pixels[i] = i % 3 ? 0xFF2060C0u : 0x80FFFFFFu;
    source->image = XGImage::createFromPixels(pixels, 16, 16, true);
    source->payload.add(kXGDragFormatFiles, "/tmp/x/a.kpr", 13, 1, 0);
    auto* target = new DropWidget(&log, 2, XGRect{20, 20, 200, 140});
    target->format = kXvfbLbpr;
    target->blockBytes = 9;
    b.root->addChild(target, false);

    Steps steps;
    steps.add(nullptr, "mousemove " + a.at(50, 50));
    steps.add(nullptr, "mousedown 1");
    // Move only once the widget has seen the press. This short move, 10 by 8 pixels with the
    // button held, is what starts the drag, and the next step waits for it to be running.
    steps.add([&] { return source->pressed; }, "mousemove " + a.at(60, 58));
    steps.add([&] { return a.port->isDragRunning(); }, "mousemove " + a.at(90, 70));
    steps.add(nullptr, "mousemove " + b.at(50, 50));
    steps.add([&] { return target->overs >= 1; }, "mousemove " + b.at(60, 56));
    steps.add([&] { return target->overs >= 2; }, "mousemove " + b.at(64, 60));
    // Release only after the third over, so that the drop happens at the last position, (64, 60).
    steps.add([&] { return target->overs >= 3; }, "mouseup 1");
    steps.start();
    win::testing::waitUntil([&] { return source->ended && steps.finished(); });
    EXPECT_EQ(target->drops, 1);
    EXPECT_EQ(target->dropped, "PAYLOAD-1");
    EXPECT_EQ(target->lastPayloadFiles, "/tmp/x/a.kpr");
    EXPECT_EQ(log.back(), "1:endawaye2f0");
    // The drop point is local to the target: (64, 60) in the window less the widget's origin (20,
    // 20) is (44, 40). The source reads "none" although the drag is ours, since its widget lives
    // in another window.
    EXPECT_NE(std::find(log.begin(), log.end(), "2:drop(44,40)snonee2"), log.end());
    EXPECT_GT(source->feedbacks, 0);
    EXPECT_FALSE(a.port->isDragRunning());
    source->image->release();
}

TEST_F(DragXvfb, ACancelInsideTheWindowDropsNothing) {
    Window a;
    ASSERT_TRUE(a.open(40, 240, 300, 160));
    auto* source = new DragSourceWidget(&log, 1, XGRect{10, 10, 100, 100});
    source->payload.add(kXGDragFormatFiles, "/tmp/x/a.kpr", 13, 1, 0);
    auto* target = new DropWidget(&log, 2, XGRect{150, 10, 290, 150});
    a.root->addChild(source, false);
    a.root->addChild(target, false);

    Steps steps;
    steps.add(nullptr, "mousemove " + a.at(40, 40));
    steps.add(nullptr, "mousedown 1");
    steps.add([&] { return source->pressed; }, "mousemove " + a.at(50, 48));
    steps.add([&] { return a.port->isDragRunning(); }, "mousemove " + a.at(160, 60));
    steps.add(nullptr, "mousemove " + a.at(170, 66));
    steps.add(nullptr, "mousemove " + a.at(180, 70));
    // Cancels from code while the button is still down and the target is being hovered. The
    // release waits for the source's end, so it can't be what finished the drag.
    steps.act([&] { return target->overs >= 2; }, [&] { a.port->cancelDrag(); });
    steps.add([&] { return source->ended; }, "mouseup 1");
    steps.start();
    win::testing::waitUntil([&] { return source->ended && steps.finished(); });
    EXPECT_EQ(target->drops, 1);  // the leave over the window
    EXPECT_NE(log[log.size() - 2].find("2:drop"), std::string::npos);
    // The leave is logged as a drop too; only its effect of 0 tells it from a real one, which ends
    // in e2.
    EXPECT_EQ(log[log.size() - 2].substr(log[log.size() - 2].size() - 2), "e0");
    EXPECT_EQ(log.back(), "1:endawaye0f0");
    // Our own drag: the target saw the source widget.
    EXPECT_NE(log[log.size() - 2].find("s1e0"), std::string::npos);
}

TEST_F(DragXvfb, FilesDroppedByAnotherProgramArriveFirstByName) {
    Window b;
    ASSERT_TRUE(b.open(360, 240, 220, 160));
    auto* target = new DropWidget(&log, 2, XGRect{10, 10, 210, 150});
    b.root->addChild(target, false);
    Child helper;
    // The names go in as Öl, then Ärger, the reverse of their sorted order, so the check on the
    // dropped name below can tell sorting from plain arrival order.
    ASSERT_TRUE(helper.start({KASMO_DRAG_HELPER, "source", "40", "640", "/tmp/k d/\xC3\x96l.kpr",
                              "/tmp/k d/\xC3\x84rger.kpr"}));
    win::testing::waitUntil([&] { return helper.printed("ready"); });

    Steps steps;
    // Each move once the helper has taken the one before.
    steps.add(nullptr, "mousemove 100 700");
    steps.add(nullptr, "mousedown 1");
    // A count of 0 already meets this condition, so it holds the move back only while the helper
    // reports a negative number, before it has seen the press.
    steps.add([&] { return helper.motionsSincePress() >= 0; }, "mousemove 115 705");
    steps.add([&] { return helper.motionsSincePress() >= 1; }, "mousemove 130 710");
    steps.add([&] { return helper.motionsSincePress() >= 2; }, "mousemove " + b.at(40, 40));
    steps.add([&] { return target->overs >= 1; }, "mousemove " + b.at(46, 44));
    steps.add([&] { return target->overs >= 2; }, "mousemove " + b.at(50, 48));
    steps.add([&] { return target->overs >= 3; }, "mouseup 1");
    steps.start();
    win::testing::waitUntil([&] { return target->drops > 0 && steps.finished(); });
    EXPECT_EQ(target->dropped, "/tmp/k d/\xC3\x84rger.kpr");
    EXPECT_EQ(target->lastPayloadFileCount, 2u);
    EXPECT_NE(log.back().find("snonee2"), std::string::npos);
    // Let the helper see its drag end before it goes out of scope.
    win::testing::waitUntil([&] { return helper.printed("end"); });
}

TEST_F(DragXvfb, AnotherProgramReadsOurFilesAndPack) {
    Window a;
    ASSERT_TRUE(a.open(40, 420, 200, 140));
    auto* source = new DragSourceWidget(&log, 1, XGRect{10, 10, 110, 110});
    // The size includes the terminating zero. With tag1 at 0 the entry stays in the payload but
    // must not reach the other program.
    auto addPath = [&](const char* path, int tag1) {
        source->payload.add(kXGDragFormatFiles, path, uint32_t(std::strlen(path) + 1), tag1, 0);
    };
    addPath("/tmp/second.kpr", 1);
    // Space, accented letters and a literal percent sign all need escaping in a URI list, so this
    // path shows that they survive the round trip.
    addPath("/tmp/with space/\xC3\xA9t\xC3\xA9 100%.kpr", 1);
    addPath("/tmp/not offered.kpr", 0);
    source->payload.add(kXvfbLbpr, "AB", 2, 1, 0);
    source->effects = 2;
    a.root->addChild(source, false);
    Child helper;
    // The type name ends in the format's four characters as hex: 6c 62 70 72 is "lbpr".
    ASSERT_TRUE(helper.start({KASMO_DRAG_HELPER, "target", "360", "420", "application/x-kasmo-drag-6c627072"}));
    win::testing::waitUntil([&] { return helper.printed("ready"); });

    Steps steps;
    steps.add(nullptr, "mousemove " + a.at(40, 40));
    steps.add(nullptr, "mousedown 1");
    steps.add([&] { return source->pressed; }, "mousemove " + a.at(50, 48));
    steps.add([&] { return a.port->isDragRunning(); }, "mousemove 400 460");
    steps.add(nullptr, "mousemove 410 466");
    // Wait until the other program's acceptance has come back to the source as effect 2; a release
    // before that could end the drag without a drop.
    steps.add([&] { return source->feedbacks > 0 && source->lastFeedback.effect == 2; }, "mousemove 414 470");
    steps.add(nullptr, "mouseup 1");
    steps.start();
    // The two ends finish independently: the source's end does not mean the helper has printed all
    // it read, so wait for both before taking its output.
    win::testing::waitUntil([&] { return source->ended && helper.printed("done") && steps.finished(); });
    EXPECT_EQ(log.back(), "1:endawaye2f0");
    const std::string out = helper.output();
    // In the order the widget added them.
    EXPECT_NE(out.find("file /tmp/second.kpr\nfile /tmp/with space/\xC3\xA9t\xC3\xA9 100%.kpr\n"), std::string::npos)
        << out;
    EXPECT_EQ(out.find("not offered"), std::string::npos);
    // The block starts with the format code in little-endian order, 72 70 62 6c, and ends with the
    // payload itself, 41 42 for "AB".
    EXPECT_NE(out.find("pack 7270626c01000000020000004142\n"), std::string::npos) << out;
}

}  // namespace

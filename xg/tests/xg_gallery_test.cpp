// The gallery: one layout with every stock widget kind in a 1200 x 800 root,
// built through the engine with the fixture bundles and pinned fonts. Off
// screen it is rendered and kept as a PNG; in a window under the test's own
// virtual display each kind is driven once by xdotool and its notification
// checked, and the window shows what the off-screen port renders.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "DragTestWidgets.h"
#include "XdotoolSteps.h"
#include "platform/window/Window.h"
#include "platform/window/testing/Xvfb.h"
#include "xg/window/XGDragDrop.h"
#include "xg/widgets/XGGridView.h"
#include "xg/graphics/XGImage.h"
#include "xg/graphics/XGImageDB.h"
#include "xg/widgets/XGImageMenuWidget.h"
#include "xg/widgets/XGKnobWidget.h"
#include "xg/widgets/XGListBoxWidget.h"
#include "xg/widgets/XGNumberTextEditWidget.h"
#include "xg/widgets/XGPushButtonWidget.h"
#include "xg/widgets/XGRadioWidget.h"
#include "xg/core/XGRuntime.h"
#include "xg/widgets/XGScrollablePanelWidget.h"
#include "xg/skin/XGSkin.h"
#include "xg/widgets/XGSliderWidget.h"
#include "xg/widgets/XGTableWidget.h"
#include "xg/widgets/XGTextMenuWidget.h"
#include "xg/widgets/XGTextWidget.h"
#include "xg/widgets/XGTreeWidget.h"
#include "xg/window/XGWindowPortHWND.h"
#include "xg/testing/Gallery.h"
#include "xg/testing/OffscreenPort.h"
#include "xg/testing/PixelProbe.h"
#include "xg/testing/XGSTestXmlEngine.h"
#include "DrawTestSupport.h"

namespace win = platform::window;

namespace {

const std::string kGalleryLayouts = KASMO_TEST_DATA_DIR "/layouts/";
constexpr int kWidth = 1200, kHeight = 800;

using xgtest::run;

// Every element of the gallery, with the type code of the widget it builds.
struct Kind {
    const char* element;
    uint32_t id;
    uint32_t type;
};

// The completeness check and the lookup by id both read this table, so a kind added to the engine
// needs a row here and an element with that id in the layout. The custom slot is listed as a panel
// because these tests build it without a delegate.
const Kind kKinds[] = {
    {"panel_widget", XGFourCC("gpan"), XGFourCC("panl")},
    {"scrollable_panel_widget", XGFourCC("gscp"), XGFourCC("scpn")},
    {"image_widget", XGFourCC("gimg"), XGFourCC("imag")},
    {"knob_widget", XGFourCC("gknb"), XGFourCC("knob")},
    {"pushbutton_widget", XGFourCC("gpbt"), XGFourCC("pbtn")},
    {"toggle_widget", XGFourCC("gtgl"), XGFourCC("togl")},
    {"radio_widget", XGFourCC("grdo"), XGFourCC("rdio")},
    {"text_widget", XGFourCC("gtxt"), XGFourCC("text")},
    {"text_edit_widget", XGFourCC("gted"), XGFourCC("tedt")},
    {"number_text_edit_widget", XGFourCC("gnum"), XGFourCC("nted")},
    {"text_menu_widget", XGFourCC("gtmn"), XGFourCC("tmnu")},
    {"image_menu_widget", XGFourCC("gimn"), XGFourCC("imnu")},
    {"statusbar_widget", XGFourCC("gsta"), XGFourCC("stat")},
    {"slider_widget", XGFourCC("gsld"), XGFourCC("sldr")},
    {"listbox_widget", XGFourCC("glst"), XGFourCC("list")},
    {"tree_widget", XGFourCC("gtre"), XGFourCC("tree")},
    {"updown_widget", XGFourCC("gudn"), XGFourCC("updn")},
    {"grid_view", XGFourCC("ggrd"), XGFourCC("grid")},
    {"table_widget", XGFourCC("gtbl"), XGFourCC("tabl")},
    {"custom_widget", XGFourCC("gcus"), XGFourCC("panl")},
};

// The source is a borrowed pointer, good for as long as the gallery's widgets live.
struct GalleryNote {
    int code;
    XGWidget* source;
};

// The user pointer is the vector given to setCallback, so that vector has to outlive the window.
void recordGallery(int code, XGWidget* source, void*, void* user) {
    static_cast<std::vector<GalleryNote>*>(user)->push_back(GalleryNote{code, source});
}

XGWidget* buildGallery(XGRootWidget* root) { return xgtesting::buildGallery(root, kGalleryLayouts); }

// Root coordinates, which for a widget in a window are the client coordinates that the at helpers
// turn into screen positions.
XGPoint centreOf(XGWidget* w) {
    const XGRect r = w->getFrameInRoot();
    return XGPoint{(r.left + r.right) / 2, (r.top + r.bottom) / 2};
}

}  // namespace

// Builds the gallery without a display, compares it with the engine's own table of kinds, then
// paints it and probes two known colours.
TEST(XGGallery, EveryKindBuildsAndRendersOffScreen) {
    xgtesting::OffscreenPort port(kWidth, kHeight);
    XGWidget* gallery = buildGallery(port.rootWidget());
    ASSERT_NE(gallery, nullptr);
    EXPECT_EQ(gallery->getFrame(), (XGRect{0, 0, kWidth, kHeight}));
    // Every stock kind of the engine's table is in the gallery.
    int count = 0;
    const XGSKind* kinds = XGSKinds(&count);
    for (int i = 0; i < count; ++i) {
        // These two codes have no row in kKinds, so they are passed over. Any other kind the
        // engine reports fails the check below until the table and the gallery include it.
        if (kinds[i].code == XGFourCC("root") || kinds[i].code == XGFourCC("rdbt")) continue;
        bool found = false;
        for (const Kind& k : kKinds) found = found || std::string(k.element) == kinds[i].element;
        EXPECT_TRUE(found) << kinds[i].element << " is missing from the gallery";
    }
    for (const Kind& k : kKinds) {
        XGWidget* w = gallery->findChild(k.id, true);
        ASSERT_NE(w, nullptr) << k.element;
        EXPECT_EQ(w->typeCode(), k.type) << k.element;
        // A widget can exist with the right type and still be laid out with no area, where neither
        // painting nor a click would reach it.
        EXPECT_FALSE(w->getFrameInRoot().isEmpty()) << k.element;
    }
    // Painting comes first, since the capture that follows is what the probe and the PNG are made
    // from.
    port.paintAll();
    XGImage* image = port.captureImage(XGRect{0, 0, kWidth, kHeight});
    ASSERT_NE(image, nullptr);
    xgtesting::PixelProbe probe(image);
    // The panel's colour and the grid's first item are where the layout puts them.
    EXPECT_EQ(probe.at(60, 60), 0xFF3050A0u);
    XGWidget* gridItem = gallery->findChild(XGFourCC("ggi1"), true);
    ASSERT_NE(gridItem, nullptr);
    const XGPoint g = centreOf(gridItem);
    // The colour is read at the item's computed centre instead of a fixed position, so moving the
    // grid in the layout does not break this check.
    EXPECT_EQ(probe.at(g.x, g.y), 0xFFC04040u);
    std::filesystem::create_directories(KASMO_TEST_ARTIFACTS_DIR);
    EXPECT_TRUE(xgtesting::writePng(KASMO_TEST_ARTIFACTS_DIR "/gallery_offscreen.png", image));
    image->release();
}

// Shows the gallery in a real window, compares it with the off-screen rendering while it is still
// untouched, then drives the kinds one after another from the table of steps. The comparison has
// to come first, because the steps change values and selections.
TEST(XGGallery, EachKindDrivenInAWindowUnderXvfb) {
    if (!win::testing::ensureDisplay()) GTEST_SKIP() << "no X display (Xvfb missing)";
    win::WindowDesc d;
    d.clientWidth = kWidth;
    d.clientHeight = kHeight;
    win::WindowHandle window = win::createWindow(d);
    ASSERT_NE(window, nullptr);
    XGRootWidget* root = XGAttachWindow(window);
    ASSERT_NE(root, nullptr);
    XGWindowPortHWND* port = XGWindowPortHWND::fromWindow(window);
    XGWidget* gallery = buildGallery(root);
    ASSERT_NE(gallery, nullptr);
    std::vector<GalleryNote> notes;
    // One callback on the gallery collects the notifications of the widgets inside it, which is
    // why a note records its source.
    gallery->setCallback(recordGallery, &notes);
    root->setVisible(true, false);
    win::showWindow(window, true);
    // Showing the window does not settle its size at once. Clicks are aimed at positions in the
    // full 1200 x 800 layout, so both dimensions must have arrived.
    win::testing::waitUntil([&] {
        int w = 0, h = 0;
        win::getClientSize(window, &w, &h);
        return w == kWidth && h == kHeight;
    });
    win::setFocus(window);
    // Puts the pointer at a known place before the capture, so its position does not vary from run
    // to run.
    ASSERT_TRUE(run("xdotool mousemove 0 0"));
    EXPECT_TRUE(win::testing::settle());
    // Repaints the whole window and handles the pending work, so the capture below sees the
    // finished state.
    root->invalidate();
    win::processPending();

    // The window shows what the off-screen port renders.
    {
        // A second gallery in its own root, built from the same layout files, serves as the
        // expected picture.
        xgtesting::OffscreenPort off(kWidth, kHeight);
        ASSERT_NE(buildGallery(off.rootWidget()), nullptr);
        off.paintAll();
        XGImage* expected = off.captureImage(XGRect{0, 0, kWidth, kHeight});
        XGImage* actual = port->captureImage(XGRect{0, 0, kWidth, kHeight});
        ASSERT_NE(expected, nullptr);
        ASSERT_NE(actual, nullptr);
        // The limit is 1200 * 800 / 1000 = 960 pixels, a tenth of a percent, so small differences
        // pass while a missing or shifted widget of ordinary size does not.
        EXPECT_LE(xgtesting::differingPixels(actual, expected), kWidth * kHeight / 1000);
        std::filesystem::create_directories(KASMO_TEST_ARTIFACTS_DIR);
        xgtesting::writePng(KASMO_TEST_ARTIFACTS_DIR "/gallery_window.png", actual);
        expected->release();
        actual->release();
    }

    // Works on copies, because clientToScreen replaces the coordinates it is given.
    auto at = [&](XGPoint p) {
        int x = p.x, y = p.y;
        win::clientToScreen(window, &x, &y);
        return std::to_string(x) + " " + std::to_string(y);
    };
    auto widget = [&](const char (&id)[5]) { return gallery->findChild(XGFourCC(id), true); };
    // True once a note with code came from w or from inside it.
    auto heard = [&](int code, XGWidget* w) {
        for (const GalleryNote& n : notes)
            if (n.code == code && (n.source == w || w->isAncestorOf(n.source))) return true;
        return false;
    };
    // One row of the drive: what to send, which notification must follow and what state the widget
    // must be in afterwards. The input is a function because positions are worked out when the
    // step runs, not when the table is built.
    struct Step {
        const char* name;
        uint32_t id;
        std::function<std::string(XGWidget*)> input;  // the xdotool arguments
        int code;
        std::function<bool(XGWidget*)> check;
    };
    auto click = [&](XGWidget* w) { return "mousemove " + at(centreOf(w)) + " click 1"; };
    // X delivers the wheel as buttons: 4 is a step up and 5 a step down. The knob and the number
    // field use 4 to raise their value to 1.
    auto wheel = [&](XGWidget* w) { return "mousemove " + at(centreOf(w)) + " click 5"; };
    auto none = [](XGWidget*) { return true; };
    const std::vector<Step> steps = {
        {"panel", XGFourCC("gpan"), click, kXGNotifyLeftDown, none},
        // The wheel scrolls through the bar as a program change.
        {"scrollable panel", XGFourCC("gscp"), wheel, kXGNotifyValueByProgram,
         [](XGWidget* w) { return static_cast<XGScrollablePanelWidget*>(w)->verticalScrollBar()->getValue() > 0; }},
        {"image", XGFourCC("gimg"), click, kXGNotifyLeftDown, none},
        {"knob", XGFourCC("gknb"), [&](XGWidget* w) { return "mousemove " + at(centreOf(w)) + " click 4"; },
         kXGNotifyValueByUser, [](XGWidget* w) { return w->getValue() == 1; }},
        {"push button", XGFourCC("gpbt"), click, kXGNotifyClicked, none},
        {"toggle", XGFourCC("gtgl"), click, kXGNotifyValueByUser, [](XGWidget* w) { return w->getValue() == 1; }},
        {"radio group", XGFourCC("grdo"),
         [&](XGWidget* w) {
             // Aims at the second button, index 1, because the group's centre need not lie on a
             // button. The group's value must then be 1 as well.
             return "mousemove " + at(centreOf(static_cast<XGRadioWidget*>(w)->buttonAt(1))) + " click 1";
         },
         kXGNotifyValueByUser, [](XGWidget* w) { return w->getValue() == 1; }},
        {"text", XGFourCC("gtxt"), click, kXGNotifyLeftDown, none},
        // A double click is two clicks close in real time, as a hand makes them.
        {"text edit", XGFourCC("gted"),
         [&](XGWidget* w) {
             // The typing is a separate part after " | ", so it is sent once the double click has
             // been handled and the field is open to receive it.
             return "mousemove " + at(centreOf(w)) + " click --repeat 2 --delay 60 1 | type --delay 30 'xy'";
         },
         kXGNotifyValueByUser, [](XGWidget* w) {
             // Searches for the typed letters instead of comparing the whole text, so the check
             // does not depend on what the field held before.
             return std::string(static_cast<XGTextEditWidget*>(w)->getText()).find("xy") != std::string::npos;
         }},
        {"number field", XGFourCC("gnum"), [&](XGWidget* w) { return "mousemove " + at(centreOf(w)) + " click 4"; },
         kXGNotifyValueByUser, [](XGWidget* w) { return w->getValue() == 1; }},
        {"text menu", XGFourCC("gtmn"),
         [&](XGWidget* w) { return click(w) + " | key --delay 60 Down Down Return"; }, kXGNotifyValueByUser,
         [](XGWidget* w) { return w->getValue() != 0; }},
        {"image menu", XGFourCC("gimn"),
         [&](XGWidget* w) { return click(w) + " | key --delay 60 Down Down Return"; }, kXGNotifyValueByUser,
         none},
        {"status bar", XGFourCC("gsta"), click, kXGNotifyLeftDown, none},
        {"slider", XGFourCC("gsld"),
         [&](XGWidget* w) {
             auto* s = static_cast<XGSliderWidget*>(w);
             // The thumb's rectangle is relative to the slider, so the slider's origin in the root
             // is added before the point is turned into a screen position.
             const XGRect t = s->getThumbRect();
             const XGPoint o = s->getOriginInRoot();
             const XGPoint grab{o.x + (t.left + t.right) / 2, o.y + (t.top + t.bottom) / 2};
             // The pointer moves in two stages of 30 pixels with the button held, so the slider
             // sees a drag under way before the release.
             return "mousemove " + at(grab) + " mousedown 1 mousemove " + at(XGPoint{grab.x + 30, grab.y}) +
                    " mousemove " + at(XGPoint{grab.x + 60, grab.y}) + " mouseup 1";
         },
         kXGNotifyValueByUser, [](XGWidget* w) { return w->getValue() > 0; }},
        {"list box", XGFourCC("glst"),
         [&](XGWidget* w) { return "mousemove " + at(w->getOriginInRoot().add(XGPoint{30, 16 + 8})) + " click 1"; },
         kXGNotifySelectionChanged,
         [](XGWidget* w) { return static_cast<XGListBoxWidget*>(w)->singleSelectedIndex() == 1; }},
        {"tree", XGFourCC("gtre"),
         [&](XGWidget* w) { return "mousemove " + at(w->getOriginInRoot().add(XGPoint{60, 16 + 8})) + " click 1"; },
         kXGNotifySelectionChanged, [](XGWidget* w) { return static_cast<XGTreeWidget*>(w)->selectedCount() == 1; }},
        {"up/down", XGFourCC("gudn"),
         [&](XGWidget* w) { return "mousemove " + at(centreOf(static_cast<XGUpDownWidget*>(w)->upButton())) + " click 1"; },
         kXGNotifyClicked, none},
        {"grid view", XGFourCC("ggrd"),
         [&](XGWidget* w) { return "mousemove " + at(centreOf(w->findChild(XGFourCC("ggi2"), true))) + " click 1"; },
         kXGNotifyGridSelection,
         [](XGWidget* w) {
             auto* g = static_cast<XGGridView*>(w);
             return g->singleSelectedItem() == g->itemAt(1);
         }},
        {"table", XGFourCC("gtbl"),
         [&](XGWidget* w) {
             auto* t = static_cast<XGTableWidget*>(w);
             // Measured from the table's content, not from the table itself, so whatever lies
             // above the rows does not shift the aim. 20 + 10 is the middle of the second row,
             // index 1.
             return "mousemove " + at(t->content()->getOriginInRoot().add(XGPoint{20, 20 + 10})) + " click 1";
         },
         kXGNotifyTableSelection,
         [](XGWidget* w) {
             int row = -1;
             // The buffer holds one row. Both the count and the index are checked, so an
             // additional selected row fails the step too.
             return static_cast<XGTableWidget*>(w)->content()->getSelectedRows(&row, 1) == 1 && row == 1;
         }},
        {"custom", XGFourCC("gcus"), click, kXGNotifyLeftDown, none},
    };
    // The steps share one window and run in table order, so a step starts from whatever the
    // earlier ones left behind. Apart from the assertions on lookup and input, a failure is
    // recorded and the next kind is still tried.
    for (const Step& s : steps) {
        SCOPED_TRACE(s.name);
        XGWidget* w = gallery->findChild(s.id, true);
        ASSERT_NE(w, nullptr);
        // Without this, a click noted in an earlier step could satisfy heard() for the current
        // one.
        notes.clear();
        // Parts after " | " once the UI has taken the part before (a menu or
        // a field it opened).
        const std::string input = s.input(w);
        // For "mousemove 5 6 click 1 | key Return" the separator is found at 21, so the first
        // command is the 21 characters before it. The search goes on from 24, and the rest, "key
        // Return", is the last part because no further separator is found.
        for (size_t from = 0; from != std::string::npos;) {
            const size_t cut = input.find(" | ", from);
            ASSERT_TRUE(run("xdotool " + input.substr(from, cut == std::string::npos ? cut : cut - from)));
            ASSERT_TRUE(win::testing::settle());
            from = cut == std::string::npos ? cut : cut + 3;
        }
        if (s.id == XGFourCC("gted")) {
            // The typed text is committed by Return once the field is open.
            EXPECT_TRUE(port->editOverlay().isOpen());
            ASSERT_TRUE(run("xdotool key Return"));
            ASSERT_TRUE(win::testing::settle());
        }
        // The notification and the state are checked separately, so a widget that changes silently
        // fails here, as does one that notifies without changing.
        EXPECT_TRUE(heard(s.code, w)) << "no notification " << s.code;
        EXPECT_TRUE(s.check(w));
    }
    (void)widget;
    // Destroyed while notes is still alive, since the gallery's callback holds a pointer to it.
    win::destroyWindow(window);
}

namespace {

// The owner's widget in the gallery's custom slot: a drop target (flag 0x4
// and an answer to onDragOver), since no stock kind takes drops by itself.
class DropTargetDelegate : public XGS_WidgetCreateDelegate {
public:
    explicit DropTargetDelegate(xgtest::Log* log) : log_(log) {}
    // Supplies the widget for the custom slot and keeps a pointer to it, so the test can read what
    // was dropped. The block size of 7 matches the length of the payload "PRESET1".
    XGWidget* createCustom(uint32_t id, uint32_t) override {
        target = new xgtest::DropWidget(log_, id, XGRect{0, 0, 1, 1});
        target->format = kDragFormat;
        target->blockBytes = 7;
        return target;
    }
    // Used by the target, the source's payload and the formats registered with the root. The three
    // must agree for the drop to be accepted.
    static constexpr uint32_t kDragFormat = XGFourCC("lbpr");
    xgtest::DropWidget* target = nullptr;

private:
    // Source and target write to the same log, which puts their events into one order.
    xgtest::Log* log_;
};

}  // namespace

// The drag step: an item dragged by the pointer from a drag source placed
// in the gallery onto the owner's drop target in the custom slot.
TEST(XGGallery, ADragFromASourceLandsOnTheOwnersDropTarget) {
    if (!win::testing::ensureDisplay()) GTEST_SKIP() << "no X display (Xvfb missing)";
    win::WindowDesc d;
    d.clientWidth = kWidth;
    d.clientHeight = kHeight;
    win::WindowHandle window = win::createWindow(d);
    ASSERT_NE(window, nullptr);
    // The port is created directly here, because this window needs the drag and drop flag.
    XGWindowPortHWND* port = XGWindowPortHWND::create(kXGFlagOle, window);
    ASSERT_NE(port, nullptr);
    XGRootWidget* root = port->rootWidget();
    xgtest::Log log;
    DropTargetDelegate delegate(&log);
    // The delegate is what sets this gallery apart from the other tests' one: it puts the drop
    // target where they have a plain panel.
    XGWidget* gallery = xgtesting::buildGallery(root, kGalleryLayouts, &delegate);
    ASSERT_NE(gallery, nullptr);
    xgtest::DropWidget* target = delegate.target;
    ASSERT_NE(target, nullptr);
    // Confirms that the delegate's widget really sits in the slot under the slot's own id, before
    // coordinates are taken from it.
    ASSERT_EQ(gallery->findChild(XGFourCC("gcus"), true), target);
    EXPECT_TRUE(target->getFlags() & kXGWidgetDropTarget);
    // The source sits in the free space under the custom slot.
    const XGRect slot = target->getFrameInRoot();
    // A box 40 high that starts 30 below the slot, so source and target do not overlap and the
    // drag has to cross free space.
    auto* source = new xgtest::DragSourceWidget(&log, XGFourCC("gdrg"),
                                                XGRect{slot.left, slot.bottom + 30, slot.right, slot.bottom + 70});
    gallery->addChild(source, false);
    // The length 7 counts the letters of "PRESET1" without the terminating zero, and the target
    // must receive exactly these bytes.
    source->payload.add(DropTargetDelegate::kDragFormat, "PRESET1", 7, 1, 0);
    std::vector<GalleryNote> notes;
    gallery->setCallback(recordGallery, &notes);
    const uint32_t formats[] = {kXGDragFormatFiles, DropTargetDelegate::kDragFormat};
    root->setDropTargetEnabled(formats, 2);
    root->setVisible(true, false);
    win::showWindow(window, true);
    win::testing::waitUntil([&] {
        int w = 0, h = 0;
        win::getClientSize(window, &w, &h);
        return w == kWidth && h == kHeight;
    });
    // Focused first: without a window manager the first press would move the
    // window, and the activation change that follows ends the press's capture.
    win::setFocus(window);
    ASSERT_TRUE(run("xdotool mousemove 0 0"));
    EXPECT_TRUE(win::testing::settle());

    auto at = [&](XGPoint p) {
        int x = p.x, y = p.y;
        win::clientToScreen(window, &x, &y);
        return std::to_string(x) + " " + std::to_string(y);
    };
    const XGPoint from = centreOf(source);
    const XGPoint to = centreOf(target);
    // The script is built in full before it starts. A step pairs an xdotool command with the
    // condition it waits for, null meaning none, so the pointer follows the progress of the drag
    // and not a fixed delay.
    xgtest::Steps steps;
    steps.add(nullptr, "mousemove " + at(from));
    steps.add(nullptr, "mousedown 1");
    // With the press noted by the source, a move of 6 pixels turns it into a drag. The next step
    // depends on the port reporting that the drag runs.
    steps.add([&] { return source->pressed; }, "mousemove " + at(from.add(XGPoint{0, -6})));
    steps.add([&] { return port->isDragRunning(); }, "mousemove " + at(XGPoint{to.x, to.y + 4}));
    steps.add(nullptr, "mousemove " + at(to));
    // A small move inside the target makes it answer again, so the button is released after at
    // least two onDragOver calls and not on first entry.
    steps.add([&] { return target->overs >= 1; }, "mousemove " + at(to.add(XGPoint{3, 2})));
    steps.add([&] { return target->overs >= 2; }, "mouseup 1");
    steps.start();
    // Both conditions are needed: the source must have heard the end of the drag, and the script
    // must have no command left to send to a window that is about to be destroyed.
    win::testing::waitUntil([&] { return source->ended && steps.finished(); });
    // The payload arrived whole at the owner's target, and the source heard
    // the effect the target chose.
    EXPECT_EQ(target->drops, 1);
    EXPECT_EQ(target->dropped, "PRESET1");
    // rfind with position 0 tests for a prefix. The source's end notice must be the last entry,
    // which places it after the target's drop.
    EXPECT_EQ(log.back().rfind(std::to_string(source->getId()) + ":endhere", 0), 0u) << log.back();
    EXPECT_EQ(source->endResult.effect, 2);
    EXPECT_EQ(source->endResult.format, DropTargetDelegate::kDragFormat);
    // Our own drag: the target saw the source widget.
    const std::string dropped = std::to_string(target->getId()) + ":drop";
    // Looks for the target's drop entry by its prefix. The assertion comes before the entry is
    // dereferenced, because find_if returns the end when there is none.
    const auto drop = std::find_if(log.begin(), log.end(), [&](const std::string& l) { return l.rfind(dropped, 0) == 0; });
    ASSERT_NE(drop, log.end()) << ::testing::PrintToString(log);
    // The entry must name the source's id followed by effect 2, the same effect that the source
    // was told at the end.
    EXPECT_NE(drop->find("s" + std::to_string(source->getId()) + "e2"), std::string::npos) << *drop;
    // The port must have left its drag state by now, before the window is destroyed.
    EXPECT_FALSE(port->isDragRunning());
    win::destroyWindow(window);
}

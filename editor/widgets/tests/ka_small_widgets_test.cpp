// The factory's small subclasses: model bar layout, assignment icon, slider
// menu placement, parameter menu keys, tree percentages, web-view panel.

#include <gtest/gtest.h>

#include <string>

#include "app/update/KaWebView.h"
#ifdef KASMO_TEST_WEBVIEW_DIR
#include <dlfcn.h>

#include "module/TestWebViewState.h"
#endif
#include "editor/widgets/KaCtrlAssign.h"
#include "editor/widgets/KaCtrlAssignSelectorParamMenu.h"
#include "editor/widgets/KaMinMaxLabel.h"
#include "editor/widgets/KaModelBar.h"
#include "editor/widgets/KaParamSliderEditBox.h"
#include "editor/widgets/KaParamSliderMenu.h"
#include "editor/widgets/KaTreeWidget.h"
#include "editor/widgets/XGWebView.h"
#include "testsupport/Joined.h"
#include "xg/window/XGWindowPort.h"
#include "xg/graphics/XGMemoryDrawContext.h"
#include "xg/widgets/XGRootWidget.h"
#include "xg/widgets/XGTextWidget.h"
#include "xg/testing/OffscreenPort.h"
#include "xg/testing/PixelProbe.h"
#include "xg/testing/RecordingDrawContext.h"

namespace {

// Checks small editor widgets by what can be observed from outside: frames after a layout pass,
// values after a key, pixels in a memory context, label texts. Some widgets stand alone on the
// stack and are drawn directly; those that need focus, an open list or a native window are added
// to the root widget of an offscreen port. A widget made with new passes to the parent it is added
// to. The web-view tests also depend on process-wide state, the loaded module and its folder, so
// the test that loads the module unloads it again at its end.
const XGColor kSmallBlack{0, 0, 0, 255};

TEST(KaModelBar, PutsTheButtonRightOfTheLabel) {
    KaModelBar bar(XGFourCC("mbar"));
    bar.setFrame(XGRect{0, 0, 400, 30}, false);
    // Label and button sit one level down, inside this panel, so the bar's layout has to reach
    // past its direct child to place them.
    auto* inner = new XGPanelWidget(1, XGRect{0, 0, 300, 30}, XGColor{}, nullptr);
    auto* label = new XGPanelWidget(XGFourCC("mlab"), XGRect{10, 2, 130, 28}, XGColor{}, nullptr);
    auto* button = new XGPanelWidget(XGFourCC("mptg"), XGRect{200, 7, 216, 23}, XGColor{}, nullptr);
    inner->addChild(label, false);
    inner->addChild(button, false);
    bar.addChild(inner, false);
    bar.layoutChildren(false);
    // The button starts 4 pixels after the label's right edge, 130 + 4 = 134, and keeps its width
    // of 16 and its top and bottom.
    EXPECT_EQ(button->getFrame(), (XGRect{134, 7, 150, 23}));
    // A narrower label pulls the button back: 60 + 4 = 64. The place follows from the label, not
    // from where the last pass left the button.
    label->setFrame(XGRect{10, 2, 60, 28}, false);
    bar.layoutChildren(false);
    EXPECT_EQ(button->getFrame().left, 64);

    // Without the label the button stays where the layout put it.
    inner->removeChild(label, false);
    // Once removed, the label no longer goes with the panel, so the test has to free it.
    delete label;
    // The last pass left the button at 64; moving it away from there makes any further move by the
    // layout visible.
    button->setFrame(XGRect{200, 7, 216, 23}, false);
    bar.layoutChildren(false);
    EXPECT_EQ(button->getFrame().left, 200);
}

// What the icon draws, by value and hover, from the recorded calls.
TEST(KaCtrlAssign, OutlineIconAndChevronByValueAndHover) {
    // The two marks are independent: the outline depends on the value being 0, the chevron on the
    // hover.
    struct Case {
        int value;
        bool hover;
        bool outline, chevron;
    };
    const Case cases[] = {
        {0, false, true, false},
        {0, true, true, true},
        {2, false, false, false},
        {2, true, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("value " + std::to_string(c.value) + (c.hover ? " hovered" : ""));
        // A new icon for each case, so neither value nor hover carries over from the one before.
        KaCtrlAssign icon(XGFourCC("ctrl"));
        icon.setFrame(XGRect{0, 0, 30, 30}, false);
        icon.setRange(0, 8, false);
        icon.setValue(c.value, kXGNotifyValueByProgram, false);
        // The hover is set by calling the handler directly, so the icon needs no port and no
        // parent.
        if (c.hover) icon.onMouseEnter(XGPoint{5, 5}, 0);
        EXPECT_EQ(icon.isHovered(), c.hover);

        // A fresh context per case; pixels left by an earlier icon would otherwise count as
        // outline or chevron.
        XGMemoryDrawContextGDIplus dc(XGSize{30, 30});
        icon.draw(&dc);
        xgtesting::PixelProbe probe(&dc);
        // The outline's grey along the left edge, half way down.
        EXPECT_EQ(probe.alphaAt(0, 15) > 0, c.outline);
        // The white chevron just left of and below the top-right corner.
        const XGColor tip = probe.colorAt(25, 6);
        // Both conditions are needed: an untouched pixel fails on alpha, a dark one on red.
        EXPECT_EQ(tip.a > 0 && tip.r > 200, c.chevron);
        // Cases without hover skip the leave call, and the check after it must hold for them as
        // well.
        if (c.hover) icon.onMouseLeave(XGPoint{50, 50}, 0);
        EXPECT_FALSE(icon.isHovered());
    }
}

TEST(KaSmallWidgets, ClonesKeepClassAndId) {
    KaCtrlAssign ctrl(XGFourCC("ctrl"));
    KaParamSliderEditBox edit(XGFourCC("edit"));
    KaParamSliderMenu menu(XGFourCC("menu"));
    KaMinMaxLabel mmlb(XGFourCC("mmlb"));
    // This child is what the count on the copy looks for: clone(false) must bring it along all the
    // same.
    mmlb.addChild(new XGPanelWidget(7, XGRect{0, 0, 5, 5}, XGColor{}, nullptr), false);
    mmlb.setFrame(XGRect{3, 4, 43, 20}, false);
    // Held as plain XGWidget pointers, so the casts below tell which class each clone really made.
    XGWidget* copies[] = {ctrl.clone(false), edit.clone(false), menu.clone(false), mmlb.clone(false)};
    EXPECT_NE(dynamic_cast<KaCtrlAssign*>(copies[0]), nullptr);
    EXPECT_NE(dynamic_cast<KaParamSliderEditBox*>(copies[1]), nullptr);
    EXPECT_NE(dynamic_cast<KaParamSliderMenu*>(copies[2]), nullptr);
    ASSERT_NE(dynamic_cast<KaMinMaxLabel*>(copies[3]), nullptr);
    EXPECT_EQ(copies[0]->getId(), XGFourCC("ctrl"));
    EXPECT_EQ(copies[3]->getId(), XGFourCC("mmlb"));
    EXPECT_EQ(copies[3]->getFrame(), (XGRect{3, 4, 43, 20}));
    EXPECT_EQ(copies[3]->childCount(), 1);   // deep whatever was asked
    EXPECT_EQ(copies[3]->getBackgroundColor(), kSmallBlack);
    // The copies were given no parent, so the test owns them; the originals are on the stack.
    for (XGWidget* w : copies) delete w;
}

TEST(KaParamSliderMenu, OpensRightAlignedAtItsOwnWidth) {
    xgtesting::OffscreenPort port(400, 300);
    auto* menu = new KaParamSliderMenu(XGFourCC("menu"));
    menu->setFrame(XGRect{200, 20, 260, 40}, false);
    port.rootWidget()->addChild(menu, false);
    // Rows that fit in the menu's width: the list takes that width.
    for (int v : {1, 2, 3}) menu->addItem(-1, std::to_string(v).c_str(), v, nullptr, 0);
    // Starts as true so that the false below proves menuPlacement wrote to it. The expected width
    // is the menu's own, 260 - 200 = 60.
    bool left = true;
    EXPECT_EQ(menu->menuPlacement(&left), 60);
    EXPECT_FALSE(left);
    port.paintAll();
    ASSERT_TRUE(menu->openMenu());
    // Right aligned: the list's right edge meets the menu's at 260.
    EXPECT_EQ(menu->menu()->getFrame().right, 260);
}

TEST(KaCtrlAssignSelectorParamMenu, ShiftKeysChangeNothing) {
    xgtesting::OffscreenPort port(400, 300);
    auto* menu = new KaCtrlAssignSelectorParamMenu(XGFourCC("pmnu"));
    menu->setFrame(XGRect{10, 10, 150, 30}, false);
    port.rootWidget()->addChild(menu, false);
    for (int v : {10, 20, 30}) menu->addItem(-1, testsupport::joined({"p", std::to_string(v)}).c_str(), v, nullptr, 0);
    // The middle of the three values leaves room on both sides, so an unchanged value cannot be
    // blamed on the end of the list.
    menu->setValue(20, kXGNotifyValueByProgram, false);
    menu->onKeyDown(kXGKeyDown, 1, false);
    EXPECT_EQ(menu->getValue(), 20);
    // The same key without the modifier does step, from 20 to 30, so it was the modifier that held
    // the first press back.
    menu->onKeyDown(kXGKeyDown, 0, false);
    EXPECT_EQ(menu->getValue(), 30);
    menu->onKeyDown(kXGKeyUp, 2, false);   // another modifier: the stock menu's
    EXPECT_EQ(menu->getValue(), 20);
}

TEST(KaCtrlAssignSelectorParamMenu, FocusChevronOnlyWithTheFocus) {
    xgtesting::OffscreenPort port(200, 60);
    auto* menu = new KaCtrlAssignSelectorParamMenu(XGFourCC("pmnu"));
    menu->setFrame(XGRect{0, 0, 150, 30}, false);
    // Made focusable before setFocus asks for the focus; the assertion on isRootFocus confirms
    // that it arrived.
    menu->setFlags(kXGWidgetFocusable, true, false);
    port.rootWidget()->addChild(menu, false);
    // Draws the menu into a new context on each call, so the two answers are independent. It
    // samples one pixel near the left edge, half way down the 30 rows, and wants the exact opaque
    // colour.
    auto teal = [&] {
        XGMemoryDrawContextGDIplus dc(XGSize{150, 30});
        menu->draw(&dc);
        xgtesting::PixelProbe probe(&dc);
        const XGColor c = probe.colorAt(2, 15);
        return c.a == 255 && c.r == 0 && c.g == 128 && c.b == 128;
    };
    EXPECT_FALSE(teal());
    menu->setFocus(true, false);
    ASSERT_TRUE(menu->isRootFocus());
    EXPECT_TRUE(teal());
}

// The bar shows its whole track, filled from the left, and the percentage
// beside it, on no part of the bar.
TEST(KaTreeWidget, PercentBarOfCollapsedItems) {
    // Drives one row through drawItem and counts pixels by colour; filled is 150 * percent / 100
    // cut to whole pixels and held to the bar's 150, so 6 percent gives 9. The text is not held
    // back: 250 percent is shown as such.
    struct Case {
        float percent;
        bool expanded;
        int filled;        // green pixels along the bar's middle row
        const char* text;  // null: no bar at all
    };
    const Case cases[] = {
        {100.0f, false, 150, "100%"},
        {99.5f, false, 149, "100%"},   // 149.25 px, 99.5 rounds to 100
        {50.0f, false, 75, "50%"},
        {6.0f, false, 9, "6%"},
        {0.0f, false, 0, "0%"},
        {250.0f, false, 150, "250%"},  // kept inside the bar
        {50.0f, true, 0, nullptr},
    };
    const auto green = [](const XGColor& px) { return px.r == 36 && px.g == 213 && px.b == 117; };
    const auto track = [](const XGColor& px) { return px.r == 62 && px.g == 66 && px.b == 74; };
    // A loose limit, because glyph edges blend into the background. Neither bar colour passes it:
    // the green has red 36, the track red 62.
    const auto light = [](const XGColor& px) { return px.r > 150 && px.g > 150 && px.b > 150; };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.percent) + (c.expanded ? " expanded" : ""));
        KaTreeWidget tree(XGFourCC("tree"));
        tree.setFrame(XGRect{0, 0, 400, 100}, false);
        // Also keeps the row's background well under the limit of 150 that counts as text.
        tree.setBackgroundColor(XGColor{26, 26, 28, 255}, false);   // the dialogs' dark rows
        float value = c.percent;
        XGTreeWidget::TREEITEM* item = tree.addItem(nullptr, -1, "job", nullptr, 0, 1, &value, 0, false);
        // The child gives the item something to collapse; the expanded case expects the parent's
        // bar to go away.
        tree.addItem(item, -1, "child", nullptr, 0, 2, nullptr, 0, false);
        if (c.expanded) tree.setItemExpanded(item, true, false);
        XGMemoryDrawContextGDIplus dc(XGSize{400, 20});
        // The row is drawn by a direct call with its rectangle, so scrolling and the tree's own
        // layout play no part.
        tree.drawItem(&dc, XGRect{0, 0, 400, 20}, 0, item);
        xgtesting::PixelProbe probe(&dc);
        int filled = 0, tracked = 0, textInBar = 0, textBeside = 0;
        // The bar covers columns 198 to 347, 150 in all. Each test result adds 0 or 1 to its
        // count.
        for (int x = 198; x < 348; ++x) {
            filled += green(probe.colorAt(x, 10));
            tracked += track(probe.colorAt(x, 10));
            for (int y = 4; y < 16; ++y) textInBar += light(probe.colorAt(x, y));
        }
        // Starts 4 pixels after the bar's last column and runs to the row's end, where the
        // percentage belongs.
        for (int x = 352; x < 400; ++x)
            for (int y = 0; y < 20; ++y) textBeside += light(probe.colorAt(x, y));
        EXPECT_EQ(c.filled, filled);
        EXPECT_FALSE(green(probe.colorAt(197, 10)));   // nothing left of the bar
        EXPECT_FALSE(green(probe.colorAt(348, 10)));   // nor right of it
        if (c.text) {
            EXPECT_STREQ(tree.percentLabel().getText(), c.text);
            // Each pixel of the middle row is exactly fill or track: at 6 percent 9 and 141, at
            // 99.5 percent 149 and 1.
            EXPECT_EQ(150 - c.filled, tracked);
            EXPECT_EQ(0, textInBar);
            // A low bar on purpose: it proves that text was drawn without depending on the font's
            // exact shapes.
            EXPECT_GT(textBeside, 5);
        } else {
            EXPECT_TRUE(tree.percentLabel().getText() == nullptr || !*tree.percentLabel().getText());
            EXPECT_EQ(0, tracked);
            EXPECT_EQ(0, textBeside);
        }
    }
}

// A port that has a native window to offer, as the program's windows do.
class WindowedPort : public xgtesting::OffscreenPort {
public:
    using OffscreenPort::OffscreenPort;
    // Just an address that is not null and differs from port to port; the tests compare it and
    // nothing here reads through it.
    void* nativeWindow() override { return &fakeWindow_; }

private:
    int fakeWindow_ = 0;
};

TEST(XGWebView, WithoutTheModuleShowsTheRedPanelWithTheError) {
    // With the module already loaded the view could get a real window, and the error path below
    // would not run.
    ASSERT_EQ(webViewLoadCount(), 0);
    WindowedPort port(300, 200);
    auto* view = new XGWebView(XGFourCC("webv"));
    view->setFrame(XGRect{10, 10, 210, 110}, false);
    port.rootWidget()->addChild(view, false);
    // The view tries to make its window on this notice, so the port and the frame have to be in
    // place before it.
    view->broadcastCommand(kXGCommandLayoutBuilt, nullptr);
    EXPECT_EQ(view->webViewWindow(), nullptr);
    ASSERT_NE(view->errorText(), nullptr);
    EXPECT_EQ(view->errorText()->getId(), XGFourCC("err!"));
    EXPECT_STREQ(view->errorText()->getText(), "Could not create platform web view! (error=-20002)");
    EXPECT_TRUE(view->isVisible(false));
    EXPECT_EQ(view->getBackgroundColor(), (XGColor{255, 0, 0, 255}));
    // The message fills the panel.
    EXPECT_EQ(view->errorText()->getFrame(), (XGRect{0, 0, 200, 100}));

    // A second build notice keeps the one message.
    view->broadcastCommand(kXGCommandLayoutBuilt, nullptr);
    // The error text is the one child; another attempt must reuse it and not stack a second on
    // top.
    EXPECT_EQ(view->childCount(), 1);

    port.paintAll();
    xgtesting::PixelProbe probe(port.surface());
    EXPECT_EQ(probe.colorAt(15, 15), (XGColor{255, 0, 0, 255}));

    // Without a window the panel itself shows and hides.
    view->showWebView(false, false);
    EXPECT_FALSE(view->isVisible(false));
    view->showWebView(true, false);
    EXPECT_TRUE(view->isVisible(false));
}

#ifdef KASMO_TEST_WEBVIEW_DIR
// Reads the module's record of calls. RTLD_NOLOAD finds the library just if it is already loaded,
// so this gives null before loadWebViewLibrary. The dlclose drops the reference taken here; the
// loader's own keeps the code mapped for the call that follows, and the result is good until the
// module is unloaded.
TestWebViewState* moduleState() {
    const std::string path = std::string(KASMO_TEST_WEBVIEW_DIR) + "/libJxWebView.so";
    void* h = ::dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD);
    if (!h) return nullptr;
    auto state = reinterpret_cast<TestWebViewState* (*)()>(::dlsym(h, "jxwebview_test_state"));
    ::dlclose(h);
    return state ? state() : nullptr;
}

TEST(XGWebView, WithTheModuleTheWebViewTakesThePanelsPlace) {
    setWebViewFolder(KASMO_TEST_WEBVIEW_DIR);
    ASSERT_EQ(loadWebViewLibrary(), 0);
    TestWebViewState* state = moduleState();
    ASSERT_NE(state, nullptr);
    {
        // Port and widgets live in this inner block so that they are gone before the module is
        // unloaded.
        WindowedPort port(300, 200);
        auto* holder = new XGPanelWidget(1, XGRect{20, 30, 280, 190}, XGColor{}, nullptr);
        auto* view = new XGWebView(XGFourCC("webv"));
        // One panel deep, so two offsets must add up: 20 + 10 and 30 + 5 give the corner 30, 35;
        // 20 + 210 and 30 + 105 give 230, 135.
        view->setFrame(XGRect{10, 5, 210, 105}, false);
        holder->addChild(view, false);
        port.rootWidget()->addChild(holder, false);
        view->broadcastCommand(kXGCommandLayoutBuilt, nullptr);
        ASSERT_NE(view->webViewWindow(), nullptr);
        EXPECT_EQ(state->lastParent, port.nativeWindow());
        // At the panel's frame in root coordinates.
        EXPECT_EQ(state->lastRect.left, 30);
        EXPECT_EQ(state->lastRect.top, 35);
        EXPECT_EQ(state->lastRect.right, 230);
        EXPECT_EQ(state->lastRect.bottom, 135);
        EXPECT_FALSE(view->isVisible(false));
        EXPECT_STREQ(view->errorText()->getText(), "");
        view->showWebView(true, false);
        EXPECT_FALSE(view->isVisible(false));   // the window shows, not the panel
        // Kept aside because the view is gone by the time the destroyed list is checked.
        void* window = view->webViewWindow();
        // Emptied so that the list holds just what deleting the holder brings about: the view goes
        // with its parent and gives up its window exactly once.
        state->destroyed.clear();
        delete holder;
        ASSERT_EQ(state->destroyed.size(), 1u);
        EXPECT_EQ(state->destroyed[0], window);
    }
    // Puts the process-wide state back, as another test asserts a load count of 0 and may run
    // after this one.
    unloadWebViewLibrary();
    setWebViewFolder("");
}
#endif

// A plain OffscreenPort offers no native window. The module is not loaded here either, yet the
// error is -20001 and not -20002, so the missing window is reported first.
TEST(XGWebView, WithoutAWindowTheParentErrorShows) {
    xgtesting::OffscreenPort port(300, 200);
    auto* view = new XGWebView(XGFourCC("webv"));
    view->setFrame(XGRect{0, 0, 100, 50}, false);
    port.rootWidget()->addChild(view, false);
    view->broadcastCommand(kXGCommandLayoutBuilt, nullptr);
    ASSERT_NE(view->errorText(), nullptr);
    EXPECT_STREQ(view->errorText()->getText(), "Could not create platform web view! (error=-20001)");
}

}  // namespace

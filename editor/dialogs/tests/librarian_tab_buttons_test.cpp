// The librarian pane's tab selector as the program builds it from its layout:
// three labelled buttons that are drawn and switch the lists when clicked.
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>

#include "app/KasmoEditApp.h"
#include "editor/dialogs/KaLibrarianViewController.h"
#include "editor/dialogs/KaIRViewController.h"
#include "editor/dialogs/KaPresetViewController.h"
#include "editor/testing/KaBench.h"
#include "editor/views/KaEditorFactories.h"
#include "editor/views/KaMainViewController.h"
#include "editor/widgets/KaSelector.h"
#include "xg/widgets/XGListBoxWidget.h"
#include "xg/widgets/XGRadioWidget.h"
#include "xg/testing/OffscreenPort.h"
#include "xg/testing/PixelProbe.h"

namespace {

// Both tests drive the real application with a simulated unit plugged in, so each starts from a
// settled window with the unit ready. A fatal assertion in SetUp keeps the test body from running,
// which is why the bodies can use the pane without checking it again.
struct TabButtons : ::testing::Test {
    // Copied while the fixture is constructed, before SetUp replaces the global set, so that
    // TearDown can put the earlier factories back.
    KaAppFactories saved = kaAppFactories();
    std::unique_ptr<kabench::KaBench> bench;
    // Borrowed from the main view controller and not deleted here; it must not be used once the
    // bench has been reset.
    KaLibrarianViewController* pane = nullptr;

    void SetUp() override {
        // Installed before the bench is built, so that the application it creates finds the
        // editor's own factories in place.
        kaInstallEditorFactories();
        bench = std::make_unique<kabench::KaBench>();
        ASSERT_TRUE(bench->settle());
        simunit::BusUnit& unit = bench->addUnit();
        bench->plug(unit);
        ASSERT_TRUE(bench->settle());
        ASSERT_TRUE(bench->app().unitReady());
        auto* main = dynamic_cast<KaMainViewController*>(bench->app().mainViewController());
        ASSERT_NE(nullptr, main);
        pane = main->librarianController();
        ASSERT_NE(nullptr, pane);
    }
    void TearDown() override {
        // The application goes first, while the factories it was built with are still installed;
        // only then is the global set restored for later tests.
        bench.reset();
        kaAppFactories() = saved;
    }
    // Pixels of r that stand out from the pane's background: something drawn there.
    static int inkPixels(const xgtesting::PixelProbe& probe, const XGRect& r, const XGColor& background) {
        int n = 0;
        // The right and bottom edges are exclusive, so an empty rectangle counts no pixels.
        for (int y = r.top; y < r.bottom; ++y)
            for (int x = r.left; x < r.right; ++x) {
                const XGColor c = probe.colorAt(x, y);
                // Each comparison result adds 0 or 1. One channel is enough, and the difference
                // must exceed 40: against a background of 60, a channel of 100 does not count but
                // 101 does.
                n += std::abs(c.r - background.r) > 40 || std::abs(c.g - background.g) > 40 ||
                     std::abs(c.b - background.b) > 40;
            }
        return n;
    }
};

}  // namespace

TEST_F(TabButtons, ThreeLabelledTabsAreDrawnAndSwitchTheListsWhenClicked) {
    auto* selector = dynamic_cast<KaSelector*>(pane->tabSelector());
    ASSERT_NE(nullptr, selector);
    XGRadioWidget* group = selector->group();
    ASSERT_NE(nullptr, group);
    ASSERT_EQ(3, group->buttonCount());
    // The selector's values start at zero, so three buttons give a maximum of 2.
    EXPECT_EQ(2, selector->getMaximum());

    const char* texts[] = {"Factory", "User", "Impulses"};
    // Root coordinates are used throughout, so the button frames can be compared with the
    // selector's and later used to read pixels.
    const XGRect area = selector->getFrameInRoot();
    XGRect previous{};
    for (int i = 0; i < 3; ++i) {
        XGRadioButtonWidget* b = group->buttonAt(i);
        EXPECT_STREQ(texts[i], b->label().getText()) << i;
        // A label without a font size draws nothing.
        EXPECT_GT(b->label().getFontSize(), 0) << i;
        EXPECT_TRUE(makeColor(KaLibrarianViewController::kTabLabelColor, 1.0f) == b->label().getColor()) << i;
        EXPECT_TRUE(b->isVisible(true)) << i;
        const XGRect r = b->getFrameInRoot();
        EXPECT_GT(r.width(), 40) << i;
        // Side by side, all within the selector.
        EXPECT_GE(r.left, area.left) << i;
        EXPECT_LE(r.right, area.right) << i;
        // The first button has no neighbour to its left. Touching edges pass; an overlap of one
        // pixel fails.
        if (i > 0) { EXPECT_GE(r.left, previous.right) << i; }
        previous = r;
    }

    // Everything is painted before pixels are read, so the counts do not depend on what earlier
    // steps happened to redraw.
    bench->app().port().paintAll();
    xgtesting::PixelProbe probe(bench->app().port().surface());
    ASSERT_TRUE(probe.valid());
    const XGColor background = pane->rootWidget()->getBackgroundColor();
    for (int i = 0; i < 3; ++i)
        EXPECT_GT(inkPixels(probe, group->buttonAt(i)->getFrameInRoot(), background), 20) << texts[i];
    bench->screenshot("librarian_tabs");

    // The starting tab matters: the clicks go to 1, 2 and then 0, so each one has to change the
    // active tab and a click without effect is caught.
    EXPECT_EQ(0, pane->activeTabIndex());
    EXPECT_EQ(1u, pane->user()->setlist());
    bench->click(group->buttonAt(1));
    ASSERT_TRUE(bench->settle());
    EXPECT_EQ(1, pane->activeTabIndex());
    EXPECT_TRUE(pane->user()->rootWidget()->isVisible(true));
    EXPECT_FALSE(pane->factory()->rootWidget()->isVisible(true));
    bench->click(group->buttonAt(2));
    ASSERT_TRUE(bench->settle());
    EXPECT_EQ(2, pane->activeTabIndex());
    bench->click(group->buttonAt(0));
    ASSERT_TRUE(bench->settle());
    EXPECT_EQ(0, pane->activeTabIndex());
    EXPECT_TRUE(pane->factory()->rootWidget()->isVisible(true));
}

// The list's buttons follow what is selected in it, on every tab, as the
// File and Edit menus do.
TEST_F(TabButtons, ButtonsOfTheImpulsesTabFollowTheSelection) {
    auto* selector = dynamic_cast<KaSelector*>(pane->tabSelector());
    ASSERT_NE(nullptr, selector);
    bench->click(selector->group()->buttonAt(2));
    ASSERT_TRUE(bench->settle());
    ASSERT_EQ(2, pane->activeTabIndex());
    XGWidget* irRoot = pane->impulses()->rootWidget();
    ASSERT_TRUE(irRoot->isVisible(true));
    auto* list = dynamic_cast<XGListBoxWidget*>(irRoot->findChild(XGFourCC("ilst"), true));
    ASSERT_NE(nullptr, list);
    // The click below needs a second row to land on.
    ASSERT_GT(list->itemCount(), 3);
    // Packs four characters into one id, first character highest, so "icop" becomes 0x69636F70.
    // The cast to uint8_t comes before the shift so that a negative char cannot spread its sign
    // over the other bytes.
    auto button = [&](const char* id) {
        return irRoot->findChild(uint32_t(uint8_t(id[0])) << 24 | uint32_t(uint8_t(id[1])) << 16 | uint32_t(uint8_t(id[2])) << 8 | uint8_t(id[3]), true);
    };
    // All six start disabled, so a button found enabled later owes it to the selection or the
    // copy.
    for (const char* id : {"icop", "ipas", "iren", "iimp", "iexp", "iclr"}) {
        ASSERT_NE(nullptr, button(id)) << id;
        EXPECT_FALSE(button(id)->isEnabled(true)) << id << " before a slot is selected";
    }

    // A click on the second row, as a person selects a slot. The window
    // paints only what was damaged: the buttons must be among it.
    bench->app().port().paintAll();
    // Cleared after the full paint, so that what is recorded from here on comes from the click and
    // not from the earlier tab switch.
    bench->app().port().damage.clear();
    const XGRect frame = list->getFrameInRoot();
    bench->click(XGPoint{frame.left + frame.width() / 2, frame.top + 20 + 10});
    ASSERT_TRUE(bench->settle());
    // There is room for four items although one is expected, so a click that selected several rows
    // is not hidden by a buffer of one.
    ASSERT_EQ(1u, [&] {
        XGListBoxWidget::LISTBOXITEM* items[4] = {};
        return uint32_t(list->getSelectedItems(items, 4));
    }());
    auto damaged = [&](XGWidget* w) {
        const XGRect r = w->getFrameInRoot();
        // The comparisons are strict, so rectangles that merely share an edge do not overlap:
        // damage ending at x = 10 misses a button starting there.
        for (const XGRect& d : bench->app().port().damage)
            if (d.left < r.right && r.left < d.right && d.top < r.bottom && r.top < d.bottom) return true;
        return false;
    };
    // "ipas" is left out because it depends on a copied slot as well as on the selection; it is
    // checked separately below.
    for (const char* id : {"icop", "iren", "iimp", "iexp", "iclr"}) {
        EXPECT_TRUE(button(id)->isEnabled(true)) << id << " with an occupied slot selected";
        EXPECT_TRUE(damaged(button(id))) << id << " is not drawn again in its new state";
    }
    EXPECT_FALSE(button("ipas")->isEnabled(true)) << "nothing copied yet";
    EXPECT_TRUE(bench->menuState(KaMenuCommand::ImportPreset).enabled);

    // The selection stays as it was, so it is the copy alone that enables "ipas".
    bench->click(button("icop"));
    ASSERT_TRUE(bench->settle());
    EXPECT_TRUE(button("ipas")->isEnabled(true)) << "a copied slot can be pasted";
    bench->app().port().paintAll();
    bench->screenshot("librarian_impulses_selected");
}

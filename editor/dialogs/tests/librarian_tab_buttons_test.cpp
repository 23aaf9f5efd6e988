// The librarian pane's tab selector as the program builds it from its layout:
// three labelled buttons that are drawn and switch the lists when clicked.
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>

#include "app/KasmoEditApp.h"
#include "editor/dialogs/KaLibrarianViewController.h"
#include "editor/dialogs/KaPresetViewController.h"
#include "editor/testing/KaBench.h"
#include "editor/views/KaEditorFactories.h"
#include "editor/views/KaMainViewController.h"
#include "editor/widgets/KaSelector.h"
#include "xg/XGRadioWidget.h"
#include "xg/testing/OffscreenPort.h"
#include "xg/testing/PixelProbe.h"

namespace {

struct TabButtons : ::testing::Test {
    KaAppFactories saved = kaAppFactories();
    std::unique_ptr<kabench::KaBench> bench;
    KaLibrarianViewController* pane = nullptr;

    void SetUp() override {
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
        bench.reset();
        kaAppFactories() = saved;
    }
    // Pixels of r that stand out from the pane's background: something drawn there.
    static int inkPixels(const xgtesting::PixelProbe& probe, const XGRect& r, const XGColor& background) {
        int n = 0;
        for (int y = r.top; y < r.bottom; ++y)
            for (int x = r.left; x < r.right; ++x) {
                const XGColor c = probe.colorAt(x, y);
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
    EXPECT_EQ(2, selector->getMaximum());

    const char* texts[] = {"Factory", "User", "Impulses"};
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
        if (i > 0) { EXPECT_GE(r.left, previous.right) << i; }
        previous = r;
    }

    bench->app().port().paintAll();
    xgtesting::PixelProbe probe(bench->app().port().surface());
    ASSERT_TRUE(probe.valid());
    const XGColor background = pane->rootWidget()->getBackgroundColor();
    for (int i = 0; i < 3; ++i)
        EXPECT_GT(inkPixels(probe, group->buttonAt(i)->getFrameInRoot(), background), 20) << texts[i];
    bench->screenshot("librarian_tabs");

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

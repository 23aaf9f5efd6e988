// Selectors: the layout's template toggle reused for the first item and
// copied for the next, item data, keys over enabled items, and the marker
// in the selected item's colour.

#include <gtest/gtest.h>

#include <vector>

#include "editor/widgets/KaInspectorView.h"
#include "editor/widgets/KaSelector.h"
#include "editor/widgets/KaWidgetFactory.h"
#include "xg/testing/OffscreenPort.h"
#include "xg/testing/PixelProbe.h"
#include "xg/widgets/XGRadioWidget.h"
#include "xg/widgets/XGRootWidget.h"
#include "xg/window/XGWindowPort.h"

namespace {

class SelectorTest : public ::testing::Test {
protected:
    void SetUp() override {
        port.rootWidget()->setFrame(XGRect{0, 0, 320, 60}, false);
        port.rootWidget()->setBackgroundColor(XGColor{0, 0, 0, 255}, false);
        KaWidgetFactory factory{JxString(".")};
        selector = dynamic_cast<KaSelector*>(factory.createPanel(XGFourCC("casl"), 0));
        ASSERT_NE(selector, nullptr);
        selector->setFrame(XGRect{0, 0, 300, 40}, false);
        group = new XGRadioWidget(XGFourCC("radi"), XGRect{10, 0, 70, 38}, XGColor{}, nullptr);
        templ = new XGRadioButtonWidget(0, XGRect{0, 0, 60, 38}, nullptr);
        group->addButton(templ, false);
        selector->addChild(group, false);
        port.rootWidget()->addChild(selector, false);
        selector->broadcastCommand(kXGCommandLayoutBuilt, nullptr);
    }
    xgtesting::OffscreenPort port{320, 60};
    KaSelector* selector = nullptr;
    XGRadioWidget* group = nullptr;
    XGRadioButtonWidget* templ = nullptr;
    int a = 1, b = 2, c = 3;
};

TEST_F(SelectorTest, TemplateReusedThenCopiedToTheRight) {
    const XGColor red{200, 0, 0, 255}, green{0, 150, 0, 255};
    EXPECT_EQ(selector->addItem("Amp", nullptr, red, &a), templ);
    XGRadioButtonWidget* second = selector->addItem("Cab", nullptr, green, &b);
    ASSERT_NE(second, nullptr);
    EXPECT_NE(second, templ);
    EXPECT_EQ(group->buttonCount(), 2);
    EXPECT_EQ(second->getFrame().left, 60);
    EXPECT_EQ(group->getFrame().width(), 120);
    EXPECT_EQ(selector->getMaximum(), 1);
    EXPECT_STREQ(second->label().getText(), "Cab");
    EXPECT_EQ(second->label().getColor(), green);
    XGColor bg, text, border;
    second->getHiliteStateColors(&bg, &text, &border);
    EXPECT_EQ(text, (XGColor{0, 249, 0, 255}));
    EXPECT_EQ(selector->itemData(0), &a);
    EXPECT_EQ(selector->itemData(1), &b);
    EXPECT_EQ(selector->itemData(2), nullptr);
    selector->setValue(1, 4, false);
    EXPECT_EQ(selector->selectedItemData(), &b);
    EXPECT_EQ(group->getValue(), 1);
}

TEST_F(SelectorTest, KeysSkipDisabledItemsAndMarkerTakesTheColour) {
    const XGColor red{200, 0, 0, 255};
    selector->addItem("A", nullptr, red, &a);
    selector->addItem("B", nullptr, XGColor{0, 0, 200, 255}, &b);
    selector->addItem("C", nullptr, XGColor{0, 200, 0, 255}, &c);
    group->buttonAt(1)->setEnabled(false, false);
    selector->setValue(0, 4, false);
    selector->setFocus(true, false);
    port.key(1, kXGKeyRight, 0);
    EXPECT_EQ(selector->getValue(), 2);
    port.key(1, kXGKeyRight, 0);
    EXPECT_EQ(selector->getValue(), 2);
    port.key(1, kXGKeyLeft, kXGModShift);
    EXPECT_EQ(selector->getValue(), 2);
    port.key(1, kXGKeyLeft, 0);
    EXPECT_EQ(selector->getValue(), 0);
    port.paintAll();
    xgtesting::PixelProbe probe(port.surface());
    EXPECT_EQ(probe.colorAt(250, 39), red);  // the bottom rows in the selected colour
}

// The focused selector rings its items, unless its marker or the area it is
// in marks the focus; the selected colour's line below stays in sight.
TEST_F(SelectorTest, TheFocusedSelectorRingsItsItemsUnlessMarkedOtherwise) {
    const XGColor red{200, 0, 0, 255};
    selector->addItem("A", nullptr, red, &a);
    selector->addItem("B", nullptr, XGColor{0, 0, 200, 255}, &b);
    selector->setValue(0, 4, false);
    struct Case {
        const char* name;
        bool marker, areaMarks;
        bool ringed;
    };
    const Case cases[] = {
        {"plain", false, false, true},
        {"with its marker", true, false, false},
        {"inside an area that marks the focus", false, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        selector->setShowFocusMarker(c.marker);
        port.rootWidget()->setFlags(kXGWidgetMarksFocusWithin, c.areaMarks, false);
        auto edges = [&] {
            port.paintAll();
            xgtesting::PixelProbe probe(port.surface());
            // The items' left edge, their top edge, and the line under them.
            EXPECT_EQ(probe.colorAt(250, 39), red);
            return std::vector<XGColor>{probe.colorAt(10, 19), probe.colorAt(11, 19), probe.colorAt(40, 0)};
        };
        for (const XGColor& e : edges()) EXPECT_NE(kaFocusRingColor, e);
        selector->setFocus(true, true);
        for (const XGColor& e : edges()) EXPECT_EQ(c.ringed, e == kaFocusRingColor);
        selector->setFocus(false, true);
    }
}

// The selector holds the focus for its items: Tab walks on to the next widget
// and back (never into the group, which handed the focus back and kept Tab
// there), and a press on an item focuses the selector.
TEST_F(SelectorTest, TabPassesTheSelectorAndAPressOnAnItemFocusesIt) {
    selector->addItem("A", nullptr, XGColor{200, 0, 0, 255}, &a);
    selector->addItem("B", nullptr, XGColor{0, 0, 200, 255}, &b);
    auto* after = new XGPanelWidget(XGFourCC("aftr"), XGRect{305, 0, 315, 40}, XGColor{}, nullptr);
    after->setFlags(kXGWidgetFocusable, true, false);
    XGRootWidget* root = port.rootWidget();
    root->setVisible(true, false);
    root->addChild(after, false);
    const struct { uint32_t modifiers; XGWidget* want; } walk[] = {
        {0, selector}, {0, after}, {kXGModShift, selector}, {kXGModShift, selector}};
    for (const auto& step : walk) {
        port.key(1, kXGKeyTab, step.modifiers);
        EXPECT_EQ(root->getFocusWidget(), step.want) << "modifiers " << step.modifiers;
    }
    root->setFocusWidget(nullptr, false);
    port.mouse(1, 0, XGPoint{75, 10}, 0);
    port.mouse(2, 0, XGPoint{75, 10}, 0);
    EXPECT_EQ(root->getFocusWidget(), selector);
    EXPECT_EQ(selector->getValue(), 1);
}

}  // namespace

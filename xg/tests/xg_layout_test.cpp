// Anchors and percentages, frames, hit testing and the Tab order.

#include <gtest/gtest.h>

#include "WidgetTestSupport.h"

using namespace xgtest;

namespace {

TEST(XGLayout, AnchorsAndPercentagesTable) {
    struct Case {
        const char* what;
        XGRect parent, child;
        int top, right, bottom, left;  // anchors, -1 none
        int relX, alignX, relY, alignY, relW, relH;
        XGRect expect;
    };
    // Anchors are distances from the parent's edges, relative values percentages of its size;
    // align 0, 1 and 2 put the child's left edge, centre or right edge on the point. In a parent
    // 200 wide, 50 percent is 100, so a centred child 40 wide spans 80 to 120.
    const Case cases[] = {
        {"left 10 right 20 win over relative width", {0, 0, 300, 100}, {0, 0, 50, 20}, -1, 20, -1, 10, -1, 1, -1, 1,
         80, -1, {10, 0, 280, 20}},
        {"relative x 50 centred", {0, 0, 200, 50}, {0, 0, 40, 10}, -1, -1, -1, -1, 50, 1, -1, 1, -1, -1,
         {80, 0, 120, 10}},
        {"relative x 50 right-aligned", {0, 0, 200, 50}, {0, 0, 40, 10}, -1, -1, -1, -1, 50, 2, -1, 1, -1, -1,
         {60, 0, 100, 10}},
        {"relative x 50 left-aligned", {0, 0, 200, 50}, {0, 0, 40, 10}, -1, -1, -1, -1, 50, 0, -1, 1, -1, -1,
         {100, 0, 140, 10}},
        {"relative width 150 is 100", {0, 0, 200, 50}, {5, 5, 15, 15}, -1, -1, -1, -1, -1, 1, -1, 1, 150, -1,
         {5, 5, 205, 15}},
        {"bottom anchor only", {0, 0, 50, 100}, {0, 0, 10, 20}, -1, -1, 5, -1, -1, 1, -1, 1, -1, -1, {0, 75, 10, 95}},
        {"right anchor only", {0, 0, 100, 100}, {0, 0, 30, 20}, -1, 10, -1, -1, -1, 1, -1, 1, -1, -1,
         {60, 0, 90, 20}},
        {"top and bottom stretch", {0, 0, 100, 100}, {3, 0, 13, 5}, 4, -1, 6, -1, -1, 1, -1, 1, -1, -1,
         {3, 4, 13, 94}},
        {"relative size and centre", {0, 0, 333, 201}, {0, 0, 1, 1}, -1, -1, -1, -1, 50, 1, 50, 1, 50, 50,
         {83, 50, 249, 150}},
        {"anchors wider than the parent collapse", {0, 0, 20, 20}, {0, 0, 5, 5}, -1, 15, -1, 10, -1, 1, -1, 1, -1, -1,
         {10, 0, 10, 5}},
    };
    // Fractions are dropped: half of 333 is 166, and centred on 166 that spans 83 to 249. In the
    // last row the right anchor puts the right edge at 20 - 15 = 5, left of the left edge at 10,
    // so the width becomes 0 and not negative.
    for (const Case& c : cases) {
        LoggingWidget parent(nullptr, 1, c.parent);
        // The child is made with new because the parent owns it after addChild; the parent itself
        // lives on the stack.
        auto* child = new LoggingWidget(nullptr, 2, c.child);
        parent.addChild(child, false);
        child->setAnchor(0, c.top, false);
        child->setAnchor(1, c.right, false);
        child->setAnchor(2, c.bottom, false);
        child->setAnchor(3, c.left, false);
        child->setRelativeWidth(c.relW, false);
        child->setRelativeHeight(c.relH, false);
        child->setRelativeX(c.relX, c.alignX, false);
        child->setRelativeY(c.relY, c.alignY, false);
        EXPECT_EQ(child->getFrame(), c.expect) << c.what;
        // Values over 100 are cut in the stored setting, not only in the layout.
        if (c.relW > 100) {
            EXPECT_EQ(child->getRelativeWidth(), 100) << c.what;
        }
    }
}

TEST(XGLayout, ParentResizeLaysOutDescendants) {
    LoggingWidget top(nullptr, 1, {0, 0, 100, 100});
    auto* mid = new LoggingWidget(nullptr, 2, {0, 0, 10, 10});
    auto* leaf = new LoggingWidget(nullptr, 3, {0, 0, 10, 10});
    top.addChild(mid, false);
    mid->addChild(leaf, false);
    // mid becomes {10, 10, 90, 90}, 80 wide, so leaf, 10 wide with its right anchor at 0, lies at
    // 70 to 80.
    for (int i = 0; i < 4; ++i) mid->setAnchor(i, 10, false);
    leaf->setAnchor(1, 0, false);
    EXPECT_EQ(leaf->getFrame(), (XGRect{70, 0, 80, 10}));
    // Only top is resized; the change has to reach mid and, through it, leaf. mid is now 200 - 10
    // - 10 = 180 wide, so leaf starts at 170.
    top.setFrame({0, 0, 200, 50}, false);
    EXPECT_EQ(mid->getFrame(), (XGRect{10, 10, 190, 40}));
    EXPECT_EQ(leaf->getFrame(), (XGRect{170, 0, 180, 10}));
    // leaf's frame counts from mid, so its place in the top widget adds mid's origin: 170 + 10 =
    // 180 and 0 + 10 = 10.
    EXPECT_EQ(leaf->getOriginInRoot(), (XGPoint{180, 10}));
    EXPECT_EQ(leaf->getFrameInRoot(), (XGRect{180, 10, 190, 20}));
    EXPECT_EQ(leaf->offsetTo(mid), (XGPoint{170, 0}));
    EXPECT_EQ(leaf->getBoundsRelativeTo(&top), (XGRect{180, 10, 190, 20}));
}

TEST(XGLayout, SetFrameHidesAMovedWidgetAndKeepsItsFocus) {
    Log log;
    XGRootWidget root(nullptr, 200, 200);
    auto* w = new LoggingWidget(&log, 2, {10, 10, 30, 30});
    root.addChild(w, false);
    w->setFlags(kXGWidgetFocusable, true, false);
    w->setFocus(true, false);
    // Drops what adding and focusing logged, so that the log below holds only the effects of
    // setFrame.
    log.clear();

    w->setFrame({5, 5, 40, 40}, false);  // contains the old frame: no hiding
    EXPECT_TRUE(log.empty());
    EXPECT_TRUE(w->isRootFocus());

    // This frame doesn't contain the old {5, 5, 40, 40}, so the widget is hidden and shown again
    // around the move. That costs it the focus, which setFrame must hand back.
    w->setFrame({50, 5, 85, 40}, false);  // moved: hidden, focus lost and given back
    EXPECT_EQ(log, (Log{"2:focus-", "2:focus+"}));
    EXPECT_TRUE(w->isRootFocus());
    EXPECT_TRUE(w->isVisible(false));

    log.clear();
    w->moveTo({0, 0}, false);
    EXPECT_EQ(w->getFrame(), (XGRect{0, 0, 35, 35}));
    EXPECT_TRUE(w->isRootFocus());
    EXPECT_TRUE(w->isVisible(false));

    w->setVisible(false, false);
    w->setFrame({100, 100, 110, 110}, false);
    EXPECT_FALSE(w->isVisible(false));  // a hidden widget stays hidden
}

TEST(XGLayout, FrameFromContentAndGrowBy) {
    LoggingWidget w(nullptr, 1, {5, 5, 6, 6});
    w.setFrameFromContent(false);
    EXPECT_EQ(w.getFrame(), (XGRect{0, 0, 0, 0}));
    auto* c = new LoggingWidget(nullptr, 2, {10, 10, 20, 20});
    w.addChild(c, false);
    // The frame runs from the origin to the child's far edges, so the gap of 10 before the child
    // stays in it.
    w.setFrameFromContent(false);
    EXPECT_EQ(w.getFrame(), (XGRect{0, 0, 20, 20}));
    w.growBy(5, 7);
    EXPECT_EQ(w.getFrame(), (XGRect{0, 0, 25, 27}));
}

TEST(XGLayout, HitTestTakesTheTopmostChildAndPassesToTheParentChain) {
    LoggingWidget top(nullptr, 1, {0, 0, 100, 100});
    auto* under = new LoggingWidget(nullptr, 2, {0, 0, 60, 60});
    auto* over = new LoggingWidget(nullptr, 3, {40, 40, 100, 100});
    // Inside over, inner covers {40, 40, 70, 70} of top, so (50, 50) lies in under, over and
    // inner, while (59, 80) lies in over alone.
    auto* inner = new LoggingWidget(nullptr, 4, {0, 0, 30, 30});
    top.addChild(under, false);
    top.addChild(over, false);
    over->addChild(inner, false);

    EXPECT_EQ(top.hitTest({50, 50}, kXGFilterMouse), inner);  // later child wins, then its descendant
    EXPECT_EQ(top.hitTest({10, 10}, kXGFilterMouse), under);
    EXPECT_EQ(top.hitTest({59, 80}, kXGFilterMouse), over);

    // Ignoring the mouse passes the event up, never to the sibling beneath.
    inner->setFlags(kXGWidgetIgnoresMouse, true, false);
    EXPECT_EQ(top.hitTest({50, 50}, kXGFilterMouse), over);
    over->setFlags(kXGWidgetIgnoresMouse, true, false);
    EXPECT_EQ(top.hitTest({50, 50}, kXGFilterMouse), &top);

    // A hidden child is no candidate: the point falls to what lies beneath.
    over->setVisible(false, false);
    EXPECT_EQ(top.hitTest({50, 50}, kXGFilterMouse), under);
    EXPECT_EQ(top.hitTest({60, 60}, kXGFilterMouse), &top);  // right and bottom are exclusive
}

TEST(XGLayout, TabOrderBothWaysWithoutWrap) {
    LoggingWidget top(nullptr, 1, {0, 0, 100, 100});
    // top: a(b, c(d)), e, f(hidden, focusable), g(disabled)
    auto make = [](uint32_t id, bool focusable) {
        auto* w = new LoggingWidget(nullptr, id, {0, 0, 10, 10});
        if (focusable) w->setFlags(kXGWidgetFocusable, true, false);
        return w;
    };
    // a can't take the focus but its children can, so the walk must go through it.
    auto* a = make(2, false);
    auto* b = make(3, true);
    auto* c = make(4, true);
    auto* d = make(5, true);
    auto* e = make(6, true);
    auto* f = make(7, true);
    auto* g = make(8, true);
    top.addChild(a, false);
    a->addChild(b, false);
    a->addChild(c, false);
    c->addChild(d, false);
    top.addChild(e, false);
    top.addChild(f, false);
    top.addChild(g, false);
    f->setVisible(false, false);
    g->setEnabled(false, false);

    // The order is depth first: a parent before its children, and children in the order they were
    // added.
    EXPECT_EQ(top.nextInTabOrder(kXGFilterFocus), b);
    EXPECT_EQ(b->nextInTabOrder(kXGFilterFocus), c);
    EXPECT_EQ(c->nextInTabOrder(kXGFilterFocus), d);
    EXPECT_EQ(d->nextInTabOrder(kXGFilterFocus), e);
    EXPECT_EQ(e->nextInTabOrder(kXGFilterFocus), nullptr);  // f hidden, g disabled, no wrap

    // Backwards is the mirror image; before b come only a and top, which can't take the focus, so
    // the walk ends in null.
    EXPECT_EQ(e->previousInTabOrder(kXGFilterFocus), d);
    EXPECT_EQ(d->previousInTabOrder(kXGFilterFocus), c);
    EXPECT_EQ(c->previousInTabOrder(kXGFilterFocus), b);
    EXPECT_EQ(b->previousInTabOrder(kXGFilterFocus), nullptr);
}

}  // namespace

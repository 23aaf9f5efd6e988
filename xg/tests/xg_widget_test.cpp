// Values, notifications, tree operations, properties and copying of the widget base.

#include <gtest/gtest.h>

#include <cstring>

#include "WidgetTestSupport.h"
#include "xg/graphics/XGImage.h"
#include "xg/graphics/XGImageDB.h"

using namespace xgtest;

namespace {

// Checks the widget base without a window, on small trees built in each test. Callbacks set with
// recordNotify and this controller write short strings into a Log, "n" for a callback and "c" for
// a controller, with the code and the id of the source; comparing the whole log checks order and
// count at once. A child handed to addChild belongs to its parent from then on, so the tests
// delete only what has been taken out again, what they detach by deleting, and the clones they
// asked for. The context given to this controller must be a C string.
struct Controller : XGWidget::INotifyReceiver {
    Log* log;
    explicit Controller(Log* l) : log(l) {}
    void onWidgetNotify(int code, XGWidget* source, void*, void* context) override {
        log->push_back("c" + std::to_string(code) + "@" + std::to_string(source->getId()) + ":" +
                       static_cast<const char*>(context));
    }
};

// The steps share one widget, so each expectation depends on the value the step before left
// behind. The 12 stored silently by code 0, for instance, is what makes 13 a change that notifies.
TEST(XGWidgetValues, SetValueTable) {
    struct Step {
        const char* what;
        int value, code;
        int expectStored;
        bool expectNotify;
    };
    // One widget driven through the steps in order.
    const Step steps[] = {
        {"first setValue notifies even unchanged", 0, 4, 0, true},
        {"second identical call is quiet", 0, 4, 0, false},
        {"above the maximum clamps", 40000, 3, 32767, true},
        {"clamped again to the same value is quiet", 50000, 3, 32767, false},
        {"below the minimum clamps", -5, 4, 0, true},
        {"code 0 stores silently", 12, 0, 12, false},
        {"by the user", 13, 3, 13, true},
    };
    Log log;
    LoggingWidget w(nullptr, 1, {0, 0, 10, 10});
    w.setCallback(recordNotify, &log);
    for (const Step& s : steps) {
        // Cleared before each step, so an entry found afterwards can only come from that step.
        log.clear();
        w.setValue(s.value, s.code, false);
        EXPECT_EQ(w.getValue(), s.expectStored) << s.what;
        if (s.expectNotify) { EXPECT_EQ(log, Log{"n" + std::to_string(s.code) + "@1"}) << s.what; }
        else EXPECT_TRUE(log.empty()) << s.what;
    }
    log.clear();
    // The value is already 13, and setting it again would be quiet, as in the second step. Marking
    // it dirty makes the next setValue notify once although nothing changes.
    w.markValueDirty();
    w.setValue(13, 4, false);
    EXPECT_EQ(log, Log{"n4@1"});
}

TEST(XGWidgetValues, SetRangeReclampsAndNotifies) {
    Log log;
    LoggingWidget w(nullptr, 2, {0, 0, 10, 10});
    w.setValue(0, 0, false);
    // Set only after the first setValue, so the single entry below comes from setRange: 0 lies
    // under the new minimum, becomes 10 and is announced with code 4.
    w.setCallback(recordNotify, &log);
    w.setRange(10, 20, false);
    EXPECT_EQ(w.getValue(), 10);
    EXPECT_EQ(w.getMinimum(), 10);
    EXPECT_EQ(w.getMaximum(), 20);
    EXPECT_EQ(log, Log{"n4@2"});
}

TEST(XGWidgetValues, ConvertersAndFormatting) {
    LoggingWidget w(nullptr, 1, {0, 0, 10, 10});
    // A formatter is given no buffer length, so the 32 in the snprintf of the lambda below has to
    // match this size.
    char buffer[32];
    w.setValue(5, 0, false);
    w.formatValue(buffer, 0);
    EXPECT_STREQ(buffer, "5.000000");

    w.setRange(0, 100, false);
    w.setNormalizer(XGDefaultNormalizer, 0.0f, 1.0f);
    w.setValue(25, 0, false);
    EXPECT_FLOAT_EQ(w.getNormalizedValue(), 0.25f);
    EXPECT_EQ(w.valueForNormalized(0.505f), 51);  // rounds half away from zero
    // Normalised 1.0 is the top of the range 0 to 100. The value 100 left here is also what the
    // formatted text further down is made from.
    w.setNormalizedValue(1.0f, false, true);
    EXPECT_EQ(w.getValue(), 100);

    // Spreads -10 to 10 linearly over the range 0 to 100, so the middle, 50, shows as 0 and the
    // current 100 as 10.
    w.setDisplayConverter(XGDefaultNormalizer, -10.0f, 10.0f);
    EXPECT_FLOAT_EQ(w.displayValueFor(50), 0.0f);
    EXPECT_EQ(w.valueForDisplay(-10.0f), 0);
    w.setFormatter([](float v, int flag, char* out, XGWidget*) { std::snprintf(out, 32, "%d:%.1f dB", flag, v); });
    // The formatter gets the display value, not the stored one: 100 is converted to 10.0 first,
    // and the flag 1 is passed through unchanged.
    w.formatValue(buffer, 1);
    EXPECT_STREQ(buffer, "1:10.0 dB");

    LoggingWidget plain(nullptr, 2, {0, 0, 1, 1});
    EXPECT_EQ(plain.valueForNormalized(-2.7f), -2);  // truncation toward zero without a normaliser
}

TEST(XGWidgetNotify, ChainAndDisabledFilter) {
    Log log;
    LoggingWidget root(nullptr, 1, {0, 0, 100, 100});
    auto* panel = new LoggingWidget(nullptr, 2, {0, 0, 50, 50});
    auto* button = new LoggingWidget(nullptr, 3, {0, 0, 10, 10});
    root.addChild(panel, false);
    panel->addChild(button, false);
    Controller controller(&log);
    button->setCallback(recordNotify, &log);
    button->setController(&controller, const_cast<char*>("btn"));
    panel->setCallback(recordNotify, &log);
    root.setController(&controller, const_cast<char*>("top"));

    XGPoint p{1, 2};
    button->notify(11, &p);
    // The notification climbs from the button to the top, and at each widget the callback runs
    // before the controller. The panel has no controller and the root no callback, which leaves
    // four entries. The source stays the button, id 3, all the way up.
    EXPECT_EQ(log, (Log{"n11@3(1,2)", "c11@3:btn", "n11@3(1,2)", "c11@3:top"}));

    // The panel is disabled, not the button: the filter looks at the ancestors too, and a dropped
    // mouse code does not even reach the button's own callback.
    panel->setEnabled(false, false);
    for (int code : {11, 12, 13, 14, 15}) {
        log.clear();
        button->notify(code, &p);
        EXPECT_TRUE(log.empty()) << code;
    }
    log.clear();
    uint32_t key = 5;
    button->notify(20, &key);  // not a mouse code: not filtered
    EXPECT_EQ(log.size(), 4u);
    log.clear();
    // Set on the button alone, this lifts the filter although its panel is still disabled.
    button->setFlags(kXGWidgetMouseWhileDisabled, true, false);
    button->notify(11, &p);
    EXPECT_EQ(log.size(), 4u);
}

TEST(XGWidgetNotify, CommandsBroadcastDepthFirst) {
    Log log;
    LoggingWidget root(nullptr, 1, {0, 0, 100, 100});
    auto* a = new LoggingWidget(nullptr, 2, {0, 0, 10, 10});
    auto* b = new LoggingWidget(nullptr, 3, {0, 0, 10, 10});
    auto* a1 = new LoggingWidget(nullptr, 4, {0, 0, 10, 10});
    root.addChild(a, false);
    root.addChild(b, false);
    a->addChild(a1, false);
    // The root gets no callback, so what climbs up to it adds no entries. The two entries for id 4
    // are the widget's own callback and that of its parent, id 2; both come before id 3, which a
    // level by level walk would visit earlier.
    for (XGWidget* w : {static_cast<XGWidget*>(a), static_cast<XGWidget*>(b), static_cast<XGWidget*>(a1)})
        w->setCallback(recordNotify, &log);
    root.broadcastCommand(kXGCommandPortDetaching, nullptr);
    // Each widget's own callback, then its parent's through onChildNotify.
    EXPECT_EQ(log, (Log{"n19@2", "n19@4", "n19@4", "n19@3"}));
    log.clear();
    root.broadcastCommand(kXGCommandLayoutBuilt, nullptr);
    EXPECT_TRUE(log.empty());
}

TEST(XGWidgetTree, AddInsertReplaceRemove) {
    LoggingWidget p1(nullptr, 1, {0, 0, 100, 100});
    LoggingWidget p2(nullptr, 2, {0, 0, 100, 100});
    auto* a = new LoggingWidget(nullptr, 10, {0, 0, 5, 5});
    auto* b = new LoggingWidget(nullptr, 11, {0, 0, 5, 5});
    auto* c = new LoggingWidget(nullptr, 12, {0, 0, 5, 5});
    EXPECT_FALSE(p1.addChild(nullptr, false));
    EXPECT_TRUE(p1.addChild(a, false));
    EXPECT_TRUE(p1.addChild(a, false));  // already a child
    EXPECT_EQ(p1.childCount(), 1);
    EXPECT_FALSE(p2.addChild(a, false));  // another parent: refused, nothing changes
    EXPECT_EQ(a->getParent(), &p1);
    EXPECT_EQ(p2.childCount(), 0);
    // The parent of a is p1, so taking p1 as a child would close a loop.
    EXPECT_FALSE(a->addChild(&p1, false));  // no cycles

    EXPECT_TRUE(p1.insertChildBefore(a, b, false));
    // The order is now b, c, a, which the index and sibling checks below rely on.
    EXPECT_TRUE(p1.insertChildAfter(b, c, false));
    EXPECT_FALSE(p1.insertChildAfter(nullptr, c, false));
    EXPECT_EQ(p1.indexOfChild(b), 0);
    EXPECT_EQ(p1.indexOfChild(c), 1);
    EXPECT_EQ(p1.indexOfChild(a), 2);
    EXPECT_EQ(p1.indexOfChild(nullptr), -1);
    EXPECT_EQ(b->nextSibling(), c);
    EXPECT_EQ(a->nextSibling(), nullptr);
    EXPECT_EQ(b->previousSibling(), nullptr);
    EXPECT_EQ(p1.childAt(3), nullptr);

    // The front is the end of the child list: b goes from index 0 to 2, leaving c, a, b.
    p1.moveChildToFront(b, false);
    EXPECT_EQ(p1.indexOfChild(b), 2);

    auto* grand = new LoggingWidget(nullptr, 20, {0, 0, 1, 1});
    c->addChild(grand, false);
    EXPECT_EQ(p1.findChild(20, false), nullptr);
    EXPECT_EQ(p1.findChild(20, true), grand);
    EXPECT_TRUE(p1.isAncestorOf(grand));
    EXPECT_FALSE(p1.isParentOf(grand));
    EXPECT_EQ(p1.getRoot(), nullptr);  // the top is no root

    auto* d = new LoggingWidget(nullptr, 13, {0, 0, 5, 5});
    auto* elsewhere = new LoggingWidget(nullptr, 14, {0, 0, 5, 5});
    p2.addChild(elsewhere, false);
    EXPECT_FALSE(p1.replaceChild(c, elsewhere, false));  // the new one has a parent
    EXPECT_FALSE(p1.replaceChild(grand, d, false));      // the old one is not a child
    // Returns true yet takes nothing out, so c is still at index 0 afterwards.
    EXPECT_TRUE(p1.replaceChild(c, a, false));           // already a child: nothing to do
    EXPECT_EQ(p1.indexOfChild(c), 0);
    EXPECT_TRUE(p1.replaceChild(c, d, false));
    EXPECT_EQ(c->getParent(), nullptr);
    EXPECT_EQ(p1.indexOfChild(d), 0);
    delete c;  // replaced children are not deleted by the parent

    EXPECT_TRUE(p1.removeChild(a, false));
    EXPECT_FALSE(p1.removeChild(a, false));
    EXPECT_EQ(a->getParent(), nullptr);
    // The same call was refused while a belonged to p1; once removed, it is free for another
    // parent.
    EXPECT_TRUE(p2.addChild(a, false));
}

TEST(XGWidgetTree, ReplaceKeepingLayoutCopiesFrameAndAnchors) {
    LoggingWidget parent(nullptr, 1, {0, 0, 200, 100});
    auto* old = new LoggingWidget(nullptr, 2, {0, 0, 10, 10});
    parent.addChild(old, false);
    old->setAnchor(3, 10, false);
    old->setAnchor(1, 20, false);
    old->setRelativeHeight(50, false);
    auto* fresh = new LoggingWidget(nullptr, 3, {0, 0, 1, 1});
    ASSERT_TRUE(parent.replaceChildKeepingLayout(old, fresh, true, true, false));
    // Worked out in a parent of 200 by 100: anchor 3 puts the left edge at 10, anchor 1 keeps the
    // right edge 20 from the side, at 180, and half the height is 50. The new widget's own 1 by 1
    // frame is given up.
    EXPECT_EQ(fresh->getFrame(), (XGRect{10, 0, 180, 50}));
    EXPECT_EQ(fresh->getAnchor(3), 10);
    delete old;
}

// Deleting an attached child directly takes it out of its parent first;
// under ASan a dangling child pointer would be reported on the next walk.
TEST(XGWidgetTree, DeletingAnAttachedChildDetachesIt) {
    LoggingWidget parent(nullptr, 1, {0, 0, 100, 100});
    auto* a = new LoggingWidget(nullptr, 2, {0, 0, 10, 10});
    auto* b = new LoggingWidget(nullptr, 3, {0, 0, 10, 10});
    auto* inner = new LoggingWidget(nullptr, 4, {0, 0, 5, 5});
    parent.addChild(a, false);
    parent.addChild(b, false);
    a->addChild(inner, false);
    delete a;
    EXPECT_EQ(parent.childCount(), 1);
    EXPECT_EQ(parent.childAt(0), b);
    // The widget with id 4 sat under a, so it must no longer be reachable from the parent either.
    EXPECT_EQ(parent.findChild(4, true), nullptr);
    EXPECT_EQ(parent.hitTest({5, 5}, 0), b);
}

TEST(XGWidgetProperties, AbsentKeyGivesEmptyVariant) {
    LoggingWidget w(nullptr, 1, {0, 0, 1, 1});
    const XGVariant& none = w.getProperty(0x1234567890ULL);
    // A missing key is no error: the caller gets a reference to a pointer variant that holds null.
    EXPECT_EQ(none.type(), XGVariant::kPointer);
    EXPECT_EQ(none.pointer(), nullptr);
    w.setProperty(7, XGVariant::fromText("first"));
    w.setProperty(7, XGVariant::fromText("second"));
    EXPECT_STREQ(w.getProperty(7).text(), "second");
}

TEST(XGWidgetCopy, DeepCloneOfPanels) {
    XGPanelWidget source(5, {1, 2, 41, 32}, XGColor{1, 2, 3, 255}, nullptr);
    source.setDisabledColor(XGColor{9, 9, 9, 9}, false);
    source.setCornerRadius(4, false);
    source.setAnchor(0, 3, false);
    source.setProperty(1, XGVariant::fromInt32(42));
    source.addChild(new XGPanelWidget(6, {0, 0, 5, 5}, XGColor{}, nullptr), false);
    XGWidget* copy = source.clone(true);
    ASSERT_NE(copy, nullptr);
    // The clone has to be the same class as its source, as the static_cast further down depends on
    // it.
    EXPECT_EQ(copy->typeCode(), XGFourCC("panl"));
    EXPECT_EQ(copy->getId(), 5u);
    EXPECT_EQ(copy->getFrame(), source.getFrame());
    EXPECT_EQ(copy->getCornerRadius(), 4);
    EXPECT_EQ(copy->getAnchor(0), 3);
    EXPECT_EQ(copy->getProperty(1).int32(), 42);
    EXPECT_EQ(static_cast<XGPanelWidget*>(copy)->getDisabledColor(), (XGColor{9, 9, 9, 9}));
    // Fatal on failure, because the next lines use the first child without testing it.
    ASSERT_EQ(copy->childCount(), 1);
    EXPECT_NE(copy->childAt(0), source.childAt(0));
    EXPECT_EQ(copy->childAt(0)->getParent(), copy);
    // Without the deep flag the children are left out. Either kind of clone belongs to the caller.
    XGWidget* shallow = source.clone(false);
    EXPECT_EQ(shallow->childCount(), 0);
    delete shallow;
    delete copy;
}

TEST(XGWidgetState, HidingOrDisablingTheFocusClearsIt) {
    Log log;
    XGRootWidget root(nullptr, 100, 100);
    auto* a = new LoggingWidget(&log, 2, {0, 0, 10, 10});
    auto* b = new LoggingWidget(&log, 3, {20, 0, 30, 10});
    root.addChild(a, false);
    root.addChild(b, false);
    a->setFlags(kXGWidgetFocusable, true, false);
    b->setFlags(kXGWidgetFocusable, true, false);
    a->setFocus(true, false);
    EXPECT_TRUE(a->isRootFocus());
    a->setVisible(false, false);
    EXPECT_EQ(root.getFocusWidget(), nullptr);  // and it does not move to b
    // Showing the widget again does not give it the focus back; the log below holds only one gain
    // and one loss for each widget.
    a->setVisible(true, false);
    b->setFocus(true, false);
    b->setEnabled(false, false);
    EXPECT_EQ(root.getFocusWidget(), nullptr);
    EXPECT_EQ(log, (Log{"2:focus+", "2:focus-", "3:focus+", "3:focus-"}));
}

TEST(XGWidgetState, EffectiveEnableAndFilters) {
    LoggingWidget top(nullptr, 1, {0, 0, 10, 10});
    auto* child = new LoggingWidget(nullptr, 2, {0, 0, 10, 10});
    top.addChild(child, false);
    child->setFlags(kXGWidgetFocusable | kXGWidgetWheelTarget, true, false);
    EXPECT_TRUE(child->passesFilter(kXGFilterFocus | kXGFilterWheel));
    top.setEnabled(false, false);
    EXPECT_FALSE(child->isEffectivelyEnabled());
    EXPECT_FALSE(child->passesFilter(kXGFilterFocus));
    // Being disabled through the parent stops the focus but not the mouse filter, so a disabled
    // widget can still be found under the pointer.
    EXPECT_TRUE(child->passesFilter(kXGFilterMouse));
    child->setFlags(kXGWidgetDrawsEnabled, true, false);
    EXPECT_TRUE(child->isEffectivelyEnabled());
    EXPECT_FALSE(child->passesFilter(kXGFilterFocus));  // routing still tests the chain
    child->setFlags(kXGWidgetIgnoresMouse, true, false);
    EXPECT_FALSE(child->passesFilter(kXGFilterMouse));
    EXPECT_TRUE(child->passesFilter(0x40));  // unknown bits are ignored
}

}  // namespace

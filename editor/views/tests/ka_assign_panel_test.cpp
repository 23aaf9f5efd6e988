// The bypass and controller assignment panel on the bench: the real
// librarian over the simulated unit.

#include "InspectorBench.h"

#include "app/JxPreferences.h"
#include "editor/views/KaAssignTableViewController.h"
#include "editor/views/KaBypassCtrlAssignViewController.h"
#include "editor/widgets/KaCtrlAssignTable.h"
#include "editor/widgets/KaModelGrid.h"
#include "xg/widgets/XGPushButtonWidget.h"
#include "xg/widgets/XGTextWidget.h"
#include "xg/widgets/XGPanelWidget.h"
#include "xg/widgets/XGRootWidget.h"
#include "xg/widgets/XGToggleWidget.h"
#include "xg/graphics/XGImageDB.h"
#include "xg/testing/PixelProbe.h"
#include "simunit/AssignmentActs.h"
#include "editor/widgets/KaCtrlAssignSelector.h"
#include "editor/widgets/KaCtrlAssignSelectorParamMenu.h"
#include "editor/widgets/KaSliderParamView.h"
#include "editor/models/KaSliderFactory.h"

#include <vector>

namespace {

using viewsbench::InspectorOnBench;

// The slot under which the unit lists block5's items. The tests further down that compare
// item.slot with 6 mean the same block, and block1 sits in slot 2.
constexpr int kAmpSlot = 6;

// The tests call start(), plugReady() and select() before they touch panel(), because the panel
// hangs on the pane of a selected block. They drive it by posted events or through its selector,
// then compare three places: the panel's state, the simulated unit's own lists and the pixels of
// the window.
class AssignPanelOnBench : public InspectorOnBench {
protected:
    KaBypassCtrlAssignViewController* panel() {
        // Looked up afresh on each call, so no pointer is kept across a change of pane. Null means
        // there is no pane yet or that its assign panel is of another type; the first test asserts
        // on that before it goes on.
        return pane() ? dynamic_cast<KaBypassCtrlAssignViewController*>(pane()->assignPanel()) : nullptr;
    }
    // With the default empty param the request names no row, so a test that needs a certain row
    // posts ParameterSelected itself.
    void show(bool on, const char* param = "") {
        JxVariant v = dict({{"show", JxVariant(on)}, {"param", JxVariant(param)}});
        post(KaUIEvent::ShowBypassPanel, v);
    }
    // The widget's pixels as the window's surface holds them.
    std::vector<uint32_t> pixelsOf(XGWidget* w) {
        // The probe works on the whole window's surface, hence the frame in root coordinates.
        // Nothing is painted here: a call before and one after paintAll() can tell whether the
        // screen was already up to date.
        return xgtesting::PixelProbe(bench->app().port().surface()).pixelsIn(w->getFrameInRoot());
    }
    // Reads the unit's list, not the editor's assignment data, so a choice that never left the
    // editor does not count. An item of kind 1 is a bypass; a controller item for the same slot is
    // passed over.
    bool unitBypassOn(simunit::BusUnit& unit, uint32_t number) {
        for (const auto& item : unit.editor().footswitch(number).items)
            if (item.kind == 1 && item.slot == uint32_t(kAmpSlot)) return true;
        return false;
    }
};

// Follows one assignment through its whole life: hidden panel, bypass row, footswitch 3 set, then
// cleared. The value goes in at the selector and is checked at the far end on the unit, so the
// panel, the assignment data and the librarian all have to pass it on.
TEST_F(AssignPanelOnBench, OpensOnTheBypassRowAndAssignsAFootswitchOnTheUnit) {
    start();
    simunit::BusUnit& unit = plugReady();
    select("block5");
    ASSERT_NE(nullptr, panel());
    XGWidget* tree = panel()->rootWidget();
    ASSERT_NE(nullptr, tree);
    // The panel's widgets exist as soon as a block is selected, but they stay out of sight until
    // the show event. Without this check the visible one below would prove nothing.
    EXPECT_FALSE(tree->isVisible(true));
    show(true);
    // Showing it focuses the first parameter, whose row it then shows; the
    // bypass switch asks for the bypass row (ParameterSelected).
    post(KaUIEvent::ParameterSelected, JxVariant("@enabled"));
    EXPECT_TRUE(tree->isVisible(true));
    EXPECT_STREQ("@enabled", panel()->paramId().cString());
    // Mode 0 is the bypass row; an ordinary parameter gives mode 1, as the pending row test shows.
    EXPECT_EQ(0, panel()->mode());
    EXPECT_STREQ("Hide &Bypass/Control", bench->menuState(KaMenuCommand::ShowBypassControl).text.cString());

    // Footswitch 3 for the bypass: the unit holds it and the menu names it.
    const bool before = unitBypassOn(unit, 3);
    // Footswitch 3 has to start free of this bypass, or the check after the write would pass
    // without any write.
    ASSERT_FALSE(before);
    pumped([&] {
        panel()->selector()->markValueDirty();
        panel()->selector()->setValueNotify(int(KaCtrlAssignSelector::toggleForFootswitch(3)), true, true);
    });
    EXPECT_TRUE(unitBypassOn(unit, 3));
    EXPECT_FALSE(bench->screenshot("inspector_assign_panel").empty());
    // The unit and the panel must agree: the record found for the row carries the footswitch's own
    // number, 3, not the selector's toggle value.
    ASSERT_NE(nullptr, panel()->currentAssignment());
    EXPECT_EQ(3, panel()->currentAssignment()->index);
    KaCtrlAssignSelectorParamMenu* menu = panel()->paramMenu();
    // rfind with position 0 matches at the start of the text only, so whatever follows "Bypass
    // [FS3]" in the menu row is left open.
    bool named = false;
    for (int i = 0; i < menu->itemCount(); ++i)
        if (std::string(menu->itemAt(i)->text).rfind("Bypass [FS3]", 0) == 0) named = true;
    EXPECT_TRUE(named);

    // "None" clears it on the unit.
    pumped([&] {
        panel()->selector()->markValueDirty();
        panel()->selector()->setValueNotify(int(KaCtrlAssignSelector::kToggleNone), true, true);
    });
    EXPECT_FALSE(unitBypassOn(unit, 3));
    EXPECT_EQ(nullptr, panel()->currentAssignment());

    // Its close button hides it again.
    post(KaUIEvent::ShowBypassPanel, dict({{"show", JxVariant(false)}}));
    EXPECT_FALSE(tree->isVisible(true));
}

// Show Bypass/Control is the person's choice: quitting while the panel is
// out of sight (the unit unplugged, or the updater view in front) keeps it
// for the next start, and so does a panel closed.
TEST_F(AssignPanelOnBench, QuitKeepsTheChoiceWhileThePanelIsOutOfSight) {
    enum Away { kUnplugged, kUpdaterView };
    // Both choices are crossed with both ways of being out of sight. The two false cases matter as
    // much as the true ones: a quit that stored "shown" every time would pass the first pair.
    const struct {
        bool chosen;
        Away away;
    } cases[] = {{true, kUnplugged}, {true, kUpdaterView}, {false, kUnplugged}, {false, kUpdaterView}};
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << "chosen " << c.chosen << ", away " << int(c.away));
        start();
        simunit::BusUnit& unit = plugReady();
        select("block5");
        ASSERT_TRUE(bench->menuCommand(KaMenuCommand::ShowBypassControl));   // Ctrl+B
        ASSERT_TRUE(bench->settle());
        // The menu command toggles. One call leaves the panel shown; the second closes it again,
        // so the unchosen case is a panel opened and then closed, not one that was never touched.
        if (!c.chosen) {
            ASSERT_TRUE(bench->menuCommand(KaMenuCommand::ShowBypassControl));
            ASSERT_TRUE(bench->settle());
        }
        ASSERT_NE(nullptr, bench->find("cavw"));
        EXPECT_EQ(c.chosen, bench->find("cavw")->isVisible(true));
        if (c.away == kUnplugged) {
            bench->unplug(unit);
            ASSERT_TRUE(bench->settle());
            // After the unplug the panel's widget may be gone or merely hidden; either counts as
            // out of sight. The find result is tested first because it can be null.
            EXPECT_FALSE(bench->find("cavw") && bench->find("cavw")->isVisible(true));
        } else {
            bench->app().showView(2, false);
        }
        kabench::BenchApp& app = bench->app();
        // The name and the updater's root widget are both fetched while the application still
        // runs. They are needed after closeWindow() and exit(), when asking the application for
        // them would be too late.
        const JxString product = app.productName();
        XGWidget* updater = c.away == kUpdaterView ? app.mainViewController()->rootWidget() : nullptr;
        // Ctrl+Q: the window goes first (its port detaching), then the application.
        app.closeWindow();
        app.exit();
        // The bench's port outlives the window: the updater view, still on it,
        // goes with its controller alone, as it does with the window.
        if (updater && updater->getParent()) updater->getParent()->removeChild(updater, false);
        // A second preferences object loads the stored file, so the check sees what the quit wrote
        // and not a value still held in the application's memory.
        JxPreferences file(product, JxString());
        ASSERT_TRUE(file.load());
        // The fallback is the opposite of the expected value, so a missing key fails too. With
        // chosen true and no key stored, get() returns false and the comparison breaks.
        EXPECT_EQ(c.chosen, file.get("ShowBypassControl", JxVariant(!c.chosen)).toBool());
        // Each case needs a fresh application, since this one has exited. The next round's start()
        // sets up the bench again.
        bench.reset();
    }
}

// The strip as the window shows it follows the selected block: its colour
// (the block's, darkened) reaches its edge, not only the controls it repaints.
TEST_F(AssignPanelOnBench, StripTakesTheColourOfEachSelectedBlock) {
    start();
    plugReady();
    select("block5");
    // The strip is opened on block5 and the loop begins with block1, so each of its three steps is
    // a real change of block. The frame is measured once, here, for all of them.
    show(true);
    XGWidget* strip = panel()->rootWidget();
    ASSERT_NE(nullptr, strip);
    const XGRect frame = strip->getFrameInRoot();
    // The strip's own pixels: left of the selector, below the close button.
    const XGPoint edges[] = {{frame.left + 3, frame.top + frame.height() / 2}, {frame.right - 4, frame.bottom - 4}};
    for (const char* block : {"block1", "block5", "block1"}) {
        SCOPED_TRACE(block);
        select(block);
        const KaModelCatalog::ModelObj* model = models()->catalog()->findModel(value(block, "@model").toString());
        ASSERT_NE(nullptr, model);
        const XGColor c = model->color();
        // Keeps 24 percent of a channel and rounds to the nearest whole number through the added
        // 0.5 and the cut to int. For 200: 200 - 152 + 0.5 = 48.5, giving 48; for 255: 61.7,
        // giving 61. The comparison below is exact, so a different rounding in the strip would
        // show up as a failure.
        auto dark = [](uint8_t v) { return uint8_t(int(v - v * 0.76 + 0.5)); };
        const XGColor expected{dark(c.r), dark(c.g), dark(c.b), 255};
        // The repaint has to be through before the surface is probed, and the probe is made anew
        // for each block.
        ASSERT_TRUE(bench->settle());
        xgtesting::PixelProbe shown(bench->app().port().surface());
        for (const XGPoint& p : edges) {
            const XGColor at = shown.colorAt(p.x, p.y);
            EXPECT_TRUE(at.r == expected.r && at.g == expected.g && at.b == expected.b)
                << "at " << p.x << "," << p.y << ": " << int(at.r) << " " << int(at.g) << " " << int(at.b) << " instead of "
                << int(expected.r) << " " << int(expected.g) << " " << int(expected.b);
        }
    }
    EXPECT_FALSE(bench->screenshot("assign_panel_block_colour").empty());
}

// The parameter menu opened by the pointer at the window's foot shows every
// row, inside the window.
TEST_F(AssignPanelOnBench, ParameterMenuOpensWholeInsideTheWindow) {
    start();
    plugReady();
    select("block5");
    show(true);
    KaCtrlAssignSelectorParamMenu* menu = panel()->paramMenu();
    ASSERT_NE(nullptr, menu);
    // At least five rows are required, so that a list opening at the foot of the window needs real
    // height and the checks below mean something.
    ASSERT_GT(menu->itemCount(), 4);
    pumped([&] { bench->click(menu); });
    XGPopupMenuWidget* list = menu->menu();
    ASSERT_TRUE(list->isOpen());
    const XGRect shown = list->getFrameInRoot();
    // Height divided by row height gives the rows that fit. The division drops any remainder, so a
    // border thinner than a row does not count as one.
    EXPECT_EQ(menu->itemCount(), shown.height() / list->itemHeight());
    EXPECT_GE(shown.top, 0);
    EXPECT_LE(shown.bottom, bench->app().port().rootWidget()->getFrame().height());
    EXPECT_FALSE(bench->screenshot("assign_panel_param_menu").empty());
}

// A row asked for while the panel is hidden is held in pendingParam() and leaves the display
// alone. The next showing takes it over and empties it, ahead of the first parameter that a plain
// showing would focus.
TEST_F(AssignPanelOnBench, RowAskedWhileHiddenIsAppliedOnTheNextShowing) {
    start();
    plugReady();
    select("block5");
    const JxString param = pane()->views().at(0)->paramId();
    post(KaUIEvent::ParameterSelected, JxVariant(param.cString()));
    EXPECT_STREQ(param.cString(), panel()->pendingParam().cString());
    show(true);
    EXPECT_TRUE(panel()->pendingParam().isEmpty());
    EXPECT_STREQ(param.cString(), panel()->paramId().cString());
    EXPECT_EQ(1, panel()->mode());
}

TEST_F(AssignPanelOnBench, RefusedWritePostsItsError) {
    start();
    simunit::BusUnit& unit = plugReady();
    select("block5");
    show(true);
    post(KaUIEvent::ParameterSelected, JxVariant("@enabled"));
    ASSERT_EQ(0, panel()->mode());
    // Armed after the panel is shown and the row chosen, so that the refusal meets the footswitch
    // write and not something sent during the set-up.
    unit.editor().failNext();
    // Taken before the write: the loop below waits for the count to move, and the final check
    // wants exactly one more. The wait is bounded at 20000 rounds, so an error that never comes
    // ends in a failed assertion instead of a hang.
    const int errors = handledCount(KaUIEvent::OperationFailed);
    pumped([&] {
        panel()->selector()->markValueDirty();
        panel()->selector()->setValueNotify(int(KaCtrlAssignSelector::toggleForFootswitch(4)), true, true);
    });
    // The unit's refusal comes back after the write returned.
    for (int i = 0; i < 20000 && handledCount(KaUIEvent::OperationFailed) == errors; ++i) bench->serve();
    ASSERT_EQ(errors + 1, handledCount(KaUIEvent::OperationFailed));
    for (const JxUIEvent& e : bench->app().events)
        if (kindOf(e) == KaUIEvent::OperationFailed) {
            EXPECT_STREQ("Failed to set bypass assignment.", e.value["text"].toString().cString());
            // The event carries the failed call's code beside the text, and that code is negative,
            // in line with assign() and setParamValue(), whose results count as good from 0 up.
            EXPECT_LT(e.value["error"].toInt32(), 0);
        }
    // The selector shows the assignment as it still is: none.
    EXPECT_EQ(int(KaCtrlAssignSelector::kToggleNone), panel()->selector()->getValue());
}

// Which two attribute views the panel builds depends on the assignment. A footswitch on the bypass
// gets @position and @wait, controller 5 on a parameter gets @min and @max, and controller 11 on
// that same parameter gets none.
TEST_F(AssignPanelOnBench, AttributeViewsFollowTheAssignmentKindAndWriteByValueType) {
    start();
    plugReady();
    select("block5");
    KaAssignData* data = models()->assignData();
    const std::string param = view(0)->paramId().cString();
    struct Case {
        int32_t kind;
        uint8_t index;
        std::string param;
        const char* first;
        const char* second;
    } cases[] = {{KaAssignData::kFootswitch, 14, "@enabled", "@position", "@wait"},
                 {KaAssignData::kController, 5, param, "@min", "@max"},
                 {KaAssignData::kController, 11, param, nullptr, nullptr}};
    // Reads the attribute back through the librarian by the record's reference, so the checks
    // compare the view with the stored value and not with itself.
    auto attribute = [&](const KaAssignData::AssignObj* r, const char* key) {
        JxVariant out;
        lib()->getParamValue(r->ref().table(), r->ref().attribute(key), out);
        return out;
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.param + " on " + std::to_string(c.index));
        // Assigned before the panel is shown, so the record is already there when the row is
        // chosen and the attribute views can be built from it.
        pumped([&] { ASSERT_GE(data->assign(c.kind, c.index, JxString("block5"), JxString(c.param.c_str()), false), 0); });
        show(true);
        post(KaUIEvent::ParameterSelected, JxVariant(c.param.c_str()));
        ASSERT_NE(nullptr, panel()->currentAssignment());
        KaParamView* one = panel()->attributeView(1);
        KaParamView* two = panel()->attributeView(2);
        if (!c.first) {
            EXPECT_EQ(nullptr, one);
            EXPECT_EQ(nullptr, two);
        } else {
            ASSERT_NE(nullptr, one);
            ASSERT_NE(nullptr, two);
            EXPECT_STREQ(c.first, one->paramId().cString());
            EXPECT_STREQ(c.second, two->paramId().cString());
            // The two views carry fixed ids, 1000 for the first and 1001 for the second, whatever
            // attribute they stand for.
            EXPECT_EQ(1000u, one->getId());
            EXPECT_EQ(1001u, two->getId());
            // A float view writes when its drag begins; an integer one only on a change.
            const KaAssignData::AssignObj* r = panel()->currentAssignment();
            const bool isFloat = one->valueType() == 1;
            EXPECT_EQ(c.kind == KaAssignData::kController, isFloat);
            // The view is moved to its middle first and the stored value read after that, so
            // "before" is still the old one. At drag begin @min must then differ from it, while
            // @position must still equal it. The change by the user that follows has to leave both
            // equal to what their view shows.
            one->markValueDirty();
            one->setNormalizedValue(0.5f, false, false);
            const JxVariant before = attribute(r, c.first);
            pumped([&] { panel()->widgetEvent(kXGNotifyDragBegin, one, nullptr, nullptr); });
            EXPECT_EQ(isFloat, attribute(r, c.first).compare(before) != 0);
            pumped([&] { panel()->widgetEvent(kXGNotifyValueByUser, one, nullptr, nullptr); });
            EXPECT_EQ(0, attribute(r, c.first).compare(one->valueAsVariant()));
        }
        show(false);
        // find() takes kind, block and parameter but no index, and the last two cases share all
        // three. Without this, the record on controller 5 would still be there when controller 11
        // is assigned.
        pumped([&] { ASSERT_GE(data->unassign(data->find(c.kind, JxString("block5"), JxString(c.param.c_str())), false), 0); });
    }
}

// A controller chosen in a view's own assign popup while the strip shows that
// parameter: the strip shows the range it now has, as when chosen in the strip.
TEST_F(AssignPanelOnBench, ControllerChosenInTheViewsPopupShowsItsRangeInTheStrip) {
    start();
    plugReady();
    select("block5");
    KaParamView* drive = view(0);
    ASSERT_TRUE(drive && drive->assignIcon());
    show(true);
    post(KaUIEvent::ParameterSelected, JxVariant(drive->paramId().cString()));
    ASSERT_EQ(1, panel()->mode());
    // No range views yet, because the parameter has no controller. The ones found after the
    // popup's choice must therefore have come with it.
    ASSERT_EQ(nullptr, panel()->attributeView(1));

    // A fatal assertion inside a helper ends just that helper. The wrapper ends this test as well,
    // before the record that the popup should have made is used.
    ASSERT_NO_FATAL_FAILURE(assignInPopup(drive, KaCtrlAssignSelector::kToggleExp1));

    const KaAssignData::AssignObj* r = panel()->currentAssignment();
    ASSERT_NE(nullptr, r);
    EXPECT_EQ(1, r->index);
    EXPECT_EQ(int(KaCtrlAssignSelector::kToggleExp1), panel()->selector()->getValue());
    KaParamView* one = panel()->attributeView(1);
    KaParamView* two = panel()->attributeView(2);
    ASSERT_TRUE(one && two);
    EXPECT_STREQ("@min", one->paramId().cString());
    EXPECT_STREQ("@max", two->paramId().cString());
    EXPECT_TRUE(one->isVisible(true) && two->isVisible(true));
    // The views must show the record's own range, not merely exist: the first holds its min, the
    // second its max.
    EXPECT_EQ(0, r->min.compare(one->valueAsVariant()));
    EXPECT_EQ(0, r->max.compare(two->valueAsVariant()));
    // On the window as it stands, not only after a whole repaint.
    XGWidget* attributes = one->getParent();
    ASSERT_NE(nullptr, attributes);
    // The order matters: these pixels are taken before paintAll() redraws everything. If the new
    // views had not been painted on arrival, the two pictures would differ.
    const std::vector<uint32_t> shown = pixelsOf(attributes);
    bench->app().port().paintAll();
    EXPECT_TRUE(shown == pixelsOf(attributes)) << "the range views were not painted when they came";
    EXPECT_FALSE(bench->screenshot("assign_panel_range_from_popup").empty());

    // Cleared, the views the strip narrowed go back to the factory; the
    // pane takes them again at their own width.
    pumped([&] {
        panel()->selector()->markValueDirty();
        panel()->selector()->setValueNotify(int(KaCtrlAssignSelector::kToggleNone), true, true);
    });
    ASSERT_EQ(nullptr, panel()->attributeView(1));
    select("block1");
    select("block5");
    // The factory's template gives the width a slider has outside the strip. Views of other types
    // have no such reference, so the loop skips them.
    const int width = models()->sliderFactory()->templateView(IKaParamViewKit::kSliderTemplate)->getFrame().width();
    for (uint32_t i = 0; i < pane()->views().count(); ++i) {
        if (!dynamic_cast<KaSliderParamView*>(view(i))) continue;
        EXPECT_EQ(width, view(i)->getFrame().width()) << i;
    }
}

// Footswitches 7 and 8 have no colour ring: the panel gives them no LED image.
TEST_F(AssignPanelOnBench, LedColoursReachFootswitchesOneToSixOnly) {
    start();
    plugReady();
    select("block5");
    KaAssignData* data = models()->assignData();
    pumped([&] {
        ASSERT_GE(data->assign(KaAssignData::kFootswitch, 3, JxString("block5"), JxString("@enabled"), false), 0);
        ASSERT_GE(data->assign(KaAssignData::kFootswitch, 7, JxString("block1"), JxString("@enabled"), false), 0);
    });
    KaCtrlAssignSelector* selector = panel()->selector();
    // Yields null when no toggle of that number is found, and also when the toggle has no icon, so
    // a null alone does not tell the two apart.
    auto icon = [&](uint8_t n) {
        auto* t = dynamic_cast<XGToggleWidget*>(selector->findChild(KaCtrlAssignSelector::toggleForFootswitch(n), true));
        return t ? t->getIcon() : nullptr;
    };
    XGImage* seven = icon(7);
    // Both switches lit in the same colour, as the unit reports it.
    for (const char* block : {"block5", "block1"})
        data->find(KaAssignData::kFootswitch, JxString(block), JxString("@enabled"))->ledColor = 2;
    // The colours are set on the records first, then the panel is shown and takes them over. The
    // icon of footswitch 7 was read earlier still, to have its untouched state for comparison.
    show(true);
    XGImage* lit = XGImageDB::instance()->imageForKey(KaCtrlAssignSelector::ledImageKey(2));
    // Needed before the comparisons: a null image here would match a toggle that has no icon at
    // all.
    ASSERT_NE(nullptr, lit);
    EXPECT_EQ(lit, icon(3));
    // The two checks differ: the first rules out the lit image, the second rules out any change,
    // including an icon that was cleared.
    EXPECT_NE(lit, icon(7));
    EXPECT_EQ(seven, icon(7));
}

}  // namespace

namespace {

using viewsbench::InspectorOnBench;

// The popup belongs to the assign panel, so these tests also go through the pane. They fill the
// assignment data directly, open the table with show() on a footswitch toggle, and look at its
// rows.
class AssignTableOnBench : public InspectorOnBench {
protected:
    KaBypassCtrlAssignViewController* panel() {
        return pane() ? dynamic_cast<KaBypassCtrlAssignViewController*>(pane()->assignPanel()) : nullptr;
    }
};

TEST_F(AssignTableOnBench, ListsASwitchsAssignmentsAndClearsThemAfterTheQuestion) {
    start();
    simunit::BusUnit& unit = plugReady();
    select("block5");
    KaAssignData* data = models()->assignData();
    // The amp's bypass and its first parameter on footswitch 3 (controller 5).
    const JxString param = pane()->views().at(0)->paramId();
    pumped([&] {
        EXPECT_GE(data->assign(KaAssignData::kFootswitch, 3, JxString("block5"), JxString("@enabled"), false), 0);
        EXPECT_GE(data->assign(KaAssignData::kController, 5, JxString("block5"), param, false), 0);
    });
    KaAssignTableViewController* table = panel()->tablePopup();
    ASSERT_NE(nullptr, table);
    XGWidget* anchor = panel()->selector()->findChild(KaCtrlAssignSelector::toggleForFootswitch(3), true);
    post(KaUIEvent::ShowBypassPanel, dict({{"show", JxVariant(true)}, {"param", JxVariant("")}}));
    // The table is opened for a footswitch number and a controller number together. Here 3 and 5
    // bring in the bypass and the parameter, which makes the two rows expected below.
    table->show(anchor, JxString("FS3"), 3, 5);
    ASSERT_EQ(2u, table->rows().count());
    EXPECT_FALSE(bench->screenshot("inspector_assign_table").empty());
    EXPECT_STREQ("FS3 Assignments", table->title()->getText());
    EXPECT_TRUE(table->clearButton()->isEnabled(false));
    // The bypass row says "Bypass" in the parameter column; the rows never compare equal.
    const KaAssignData::AssignObj* a = table->rows().at(0);
    const KaAssignData::AssignObj* b = table->rows().at(1);
    EXPECT_TRUE(a->paramName() == "Bypass" || b->paramName() == "Bypass");
    // Swapping the arguments must flip the sign, for both columns. A zero would leave the order of
    // two rows undecided, and equal signs would make it depend on which row the sort happens to
    // pass first.
    for (uint32_t column : {XGFourCC("bloc"), XGFourCC("parm")}) {
        const int32_t ab = table->compareRows(nullptr, const_cast<KaAssignData::AssignObj*>(a),
                                              const_cast<KaAssignData::AssignObj*>(b), column, 0);
        const int32_t ba = table->compareRows(nullptr, const_cast<KaAssignData::AssignObj*>(b),
                                              const_cast<KaAssignData::AssignObj*>(a), column, 0);
        EXPECT_NE(0, ab);
        EXPECT_EQ(-ab, ba);
    }

    // Clear all: the question comes from the string table, Yes clears the unit.
    bench->click(table->clearButton());
    // The click alone puts one question and the clearing waits for its answer.
    ASSERT_EQ(1u, bench->questions().size());
    pumped([&] { EXPECT_TRUE(bench->answer(2)); });
    ASSERT_TRUE(bench->settle());
    JxArray<const KaAssignData::AssignObj*> left(8);
    data->findBySwitch(KaAssignData::kFootswitch, 3, left);
    data->findBySwitch(KaAssignData::kController, 5, left);
    EXPECT_EQ(0u, left.count());
    // Stricter than looking for a bypass: no item of any kind may remain for slot 6, so the
    // parameter's assignment has to be gone from the unit too.
    for (const auto& item : unit.editor().footswitch(3).items) EXPECT_NE(6u, item.slot);
}

// A whole-list change (the assignment data rebuilt, no AssignmentChanged) re-reads the
// rows; changing the block's model drops its controller assignment, and with
// its last row gone the popup closes.
TEST_F(AssignTableOnBench, WholeListChangeRereadsTheRowsAndClosesOnTheLastOne) {
    start();
    plugReady();
    select("block5");
    KaAssignData* data = models()->assignData();
    KaAssignTableViewController* table = panel()->tablePopup();
    ASSERT_NE(nullptr, table);
    post(KaUIEvent::ShowModelBrowser);
    const JxString current = value("block5", "@model").toString();
    // Picks the first enabled model in the grid whose id is not the current one. If there is none
    // the string stays empty and the assertion stops the test, since setting the same model would
    // be no change.
    JxString other;
    KaModelGrid* grid = browser()->grid();
    for (int i = 0; i < grid->itemCount() && other.isEmpty(); ++i)
        if (grid->isItemEnabled(i) && grid->modelAt(i)->id != current) other = grid->modelAt(i)->id;
    ASSERT_FALSE(other.isEmpty());
    post(KaUIEvent::ShowParameterPane);
    pumped([&] { EXPECT_GE(data->assign(KaAssignData::kController, 5, JxString("block5"), view(0)->paramId(), false), 0); });
    post(KaUIEvent::ShowBypassPanel, dict({{"show", JxVariant(true)}, {"param", JxVariant("")}}));
    table->show(panel()->selector()->findChild(KaCtrlAssignSelector::toggleForFootswitch(3), true), JxString("FS3"), 3, 5);
    ASSERT_EQ(1u, table->rows().count());
    ASSERT_NE(nullptr, table->rootWidget()->getRoot());

    // The count is compared again at the end. If it has not moved, the rows were refreshed by the
    // whole-list change and not by a single AssignmentChanged event.
    const int forty = handledCount(KaUIEvent::AssignmentChanged);
    post(KaUIEvent::LibrarianNotification, report("EditBuffer_KasmoAssignmentsDidChange", {{"onDevice", JxVariant(false)}}));
    ASSERT_EQ(1u, table->rows().count());
    // The rows are pointers into the assignment data. After a rebuild the row must be a record of
    // the present list; one kept from the old list would give a negative index.
    EXPECT_GE(data->list().indexOf(const_cast<KaAssignData::AssignObj*>(table->rows().at(0))), 0);
    EXPECT_NE(nullptr, table->rootWidget()->getRoot());

    pumped([&] {
        EXPECT_GE(lib()->setParamValue(0, JxVariant("block5"), JxVariant("@model"), JxVariant(other.cString()), 0x80000000u), 0);
    });
    EXPECT_EQ(forty, handledCount(KaUIEvent::AssignmentChanged));
    EXPECT_EQ(0u, table->rows().count());
    // A popup without a root is out of the window. Together with the zero rows this shows that it
    // closed by itself, with no close call from the test.
    EXPECT_EQ(nullptr, table->rootWidget()->getRoot());
}

TEST_F(AssignTableOnBench, OpensBesideItsAnchorInsideTheWindow) {
    start();
    plugReady();
    select("block5");
    pumped([&] {
        EXPECT_GE(models()->assignData()->assign(KaAssignData::kFootswitch, 3, JxString("block5"), JxString("@enabled"), false), 0);
    });
    KaAssignTableViewController* table = panel()->tablePopup();
    XGRootWidget* root = bench->root();
    const XGRect window = root->getFrame();
    const int w = table->rootWidget()->getFrame().width(), h = table->rootWidget()->getFrame().height();
    // Preconditions for the cases: the first anchor ends at x 40, so the table must fit to its
    // right, and each axis needs 40 to spare for the edge cases to differ from the plain one.
    ASSERT_LT(w + 40, window.width());
    ASSERT_LT(h + 40, window.height());
    // In a window of 800 by 600 with a table of 200 by 150, the plain case opens at the anchor's
    // right edge, 40, and its top, 20. An anchor at 770 leaves no room, so the table goes to its
    // left, at 570. Near the foot it keeps the left of 40 but moves up to 450, where it just fits.
    struct Case {
        const char* where;
        XGRect anchor;
        int left, top;
    } cases[] = {
        {"room to the right", XGRect{20, 20, 40, 40}, 40, 20},
        {"right edge", XGRect{window.width() - 30, 20, window.width() - 10, 40}, window.width() - 30 - w, 20},
        {"bottom edge", XGRect{20, window.height() - 30, 40, window.height() - 10}, 40, window.height() - h},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.where);
        auto* anchor = new XGPanelWidget(XGFourCC("anch"), c.anchor, XGColor{0, 0, 0, 255}, nullptr);
        root->addChild(anchor, false);
        table->show(anchor, JxString("FS3"), 3, 5);
        const XGRect f = table->rootWidget()->getFrameInRoot();
        EXPECT_EQ(c.left, f.left);
        EXPECT_EQ(c.top, f.top);
        // The popup is closed while its anchor still exists. The anchor is then taken out of the
        // root without being deleted, which leaves the delete to the test, and the next case
        // starts with an empty modal layer.
        root->closeModalLayer(true);
        root->removeChild(anchor, false);
        delete anchor;
    }
}

// Sorted by block, a record without a model comes first; the delete button
// removes its row's assignment on the unit.
TEST_F(AssignTableOnBench, EmptyModelSortsFirstAndOneRowIsDeleted) {
    start();
    simunit::BusUnit& unit = plugReady();
    select("block5");
    KaAssignData* data = models()->assignData();
    pumped([&] {
        EXPECT_GE(data->assign(KaAssignData::kFootswitch, 3, JxString("block5"), JxString("@enabled"), false), 0);
        EXPECT_GE(data->assign(KaAssignData::kFootswitch, 3, JxString("block1"), JxString("@enabled"), false), 0);
    });
    KaAssignData::AssignObj* amp = data->find(KaAssignData::kFootswitch, JxString("block5"), JxString("@enabled"));
    KaAssignData::AssignObj* wah = data->find(KaAssignData::kFootswitch, JxString("block1"), JxString("@enabled"));
    ASSERT_TRUE(amp && wah);
    KaAssignTableViewController* table = panel()->tablePopup();
    post(KaUIEvent::ShowBypassPanel, dict({{"show", JxVariant(true)}, {"param", JxVariant("")}}));
    XGWidget* anchor = panel()->selector()->findChild(KaCtrlAssignSelector::toggleForFootswitch(3), true);
    // Whichever model name sorts first, the record without one goes before it.
    for (KaAssignData::AssignObj* bare : {amp, wah}) {
        // The pointer is set aside and put back at the end of the round, so that just one of the
        // two records lacks a model at a time and the delete step below works on complete ones.
        const KaModelCatalog::ModelObj* model = bare->model;
        bare->model = nullptr;
        KaAssignData::AssignObj* other = bare == amp ? wah : amp;
        EXPECT_EQ(-1, table->compareRows(nullptr, bare, other, XGFourCC("bloc"), 0));
        EXPECT_EQ(1, table->compareRows(nullptr, other, bare, XGFourCC("bloc"), 0));
        table->show(anchor, JxString("FS3"), 3, 5);
        ASSERT_EQ(2, table->table()->content()->rowCount());
        // The comparison is checked directly above; this checks that show() really sorts with it,
        // since row 0 of the table has to hold the bare record.
        EXPECT_EQ(bare, table->table()->rowUserData(0));
        bare->model = model;
    }

    // The delete button over the wah's row clears that assignment alone.
    const int row = table->table()->rowUserData(0) == wah ? 0 : 1;
    auto* content = dynamic_cast<KaCtrlAssignTableContent*>(table->table()->content());
    ASSERT_NE(nullptr, content);
    KaCtrlAssignTableDeleteButton* button = content->deleteButton();
    ASSERT_NE(nullptr, button);
    // The button serves whichever row its row field names, so the field is set before the click is
    // sent to the controller.
    button->row = row;
    pumped([&] { table->widgetEvent(kXGNotifyClicked, button, nullptr, nullptr); });
    bool wahOnUnit = false, ampOnUnit = false;
    for (const auto& item : unit.editor().footswitch(3).items) {
        // Slot 2 is block1, the wah, and slot 6 is block5, the amp. Both sit on the same
        // footswitch, so clearing the whole switch by mistake would fail the second check.
        if (item.kind == 1 && item.slot == 2) wahOnUnit = true;
        if (item.kind == 1 && item.slot == uint32_t(6)) ampOnUnit = true;
    }
    EXPECT_FALSE(wahOnUnit);
    EXPECT_TRUE(ampOnUnit);
    ASSERT_EQ(1u, table->rows().count());
    EXPECT_STREQ("block5", table->rows().at(0)->block.cString());
    // One row is left, so the popup stays in the window; it closes when the last row goes.
    EXPECT_NE(nullptr, table->rootWidget()->getRoot());
}

}  // namespace

// The bypass and controller assignment panel on the bench: the real
// librarian over the simulated unit.

#include "InspectorBench.h"

#include "editor/views/KaAssignTableViewController.h"
#include "editor/views/KaBypassCtrlAssignViewController.h"
#include "editor/widgets/KaCtrlAssignTable.h"
#include "editor/widgets/KaModelGrid.h"
#include "xg/XGPushButtonWidget.h"
#include "xg/XGTextWidget.h"
#include "editor/widgets/KaCtrlAssignSelector.h"
#include "editor/widgets/KaCtrlAssignSelectorParamMenu.h"

namespace {

using viewsbench::InspectorOnBench;

// The slot under which the simulated unit holds block5 in its footswitch items, so this number and
// the block name used in the tests belong together.
constexpr int kAmpSlot = 6;

class AssignPanelOnBench : public InspectorOnBench {
protected:
    // Null without a parameter pane or when its assign panel is of another type, so a test that
    // may meet either asserts on it first.
    KaBypassCtrlAssignViewController* panel() {
        return pane() ? dynamic_cast<KaBypassCtrlAssignViewController*>(pane()->assignPanel()) : nullptr;
    }
    // Shows or hides the panel by posting event 27, the way the window is told, not by calling the
    // panel. The default empty param names no row.
    void show(bool on, const char* param = "") {
        JxVariant v = dict({{"show", JxVariant(on)}, {"param", JxVariant(param)}});
        post(27, v);
    }
    // Reads the switch's items from the unit itself, not from the editor's models, so a true
    // result means the write really arrived. Only items of kind 1 in the amp's slot count; other
    // items on the same switch are passed over.
    bool unitBypassOn(simunit::BusUnit& unit, uint32_t number) {
        for (const auto& item : unit.editor().footswitch(number).items)
            if (item.kind == 1 && item.slot == uint32_t(kAmpSlot)) return true;
        return false;
    }
};

TEST_F(AssignPanelOnBench, OpensOnTheBypassRowAndAssignsAFootswitchOnTheUnit) {
    start();
    simunit::BusUnit& unit = plugReady();
    select("block5");
    ASSERT_NE(nullptr, panel());
    XGWidget* tree = panel()->rootWidget();
    ASSERT_NE(nullptr, tree);
    EXPECT_FALSE(tree->isVisible(true));
    show(true);
    // Showing it focuses the first parameter, whose row it then shows; the
    // bypass switch asks for the bypass row (event 28).
    post(28, JxVariant("@enabled"));
    EXPECT_TRUE(tree->isVisible(true));
    EXPECT_STREQ("@enabled", panel()->paramId().cString());
    // Mode 0 goes with the bypass row; a parameter's row gives mode 1, as the next test expects.
    EXPECT_EQ(0, panel()->mode());
    EXPECT_STREQ("Hide &Bypass/Control", bench->menuState(400).text.cString());

    // Footswitch 3 for the bypass: the unit holds it and the menu names it.
    const bool before = unitBypassOn(unit, 3);
    // The switch must start without the bypass, or the check after the pick would pass with
    // nothing written.
    ASSERT_FALSE(before);
    // The pick writes to the unit and waits for it, so it runs with the clock moving. The
    // selector's value is a toggle id, not a switch number, hence toggleForFootswitch(3).
    pumped([&] {
        panel()->selector()->markValueDirty();
        panel()->selector()->setValueNotify(int(KaCtrlAssignSelector::toggleForFootswitch(3)), true, true);
    });
    EXPECT_TRUE(unitBypassOn(unit, 3));
    EXPECT_FALSE(bench->screenshot("inspector_assign_panel").empty());
    ASSERT_NE(nullptr, panel()->currentAssignment());
    EXPECT_EQ(3, panel()->currentAssignment()->index);
    KaCtrlAssignSelectorParamMenu* menu = panel()->paramMenu();
    bool named = false;
    // rfind from position 0 matches only at the start of the text, so an entry may carry more
    // after "Bypass [FS3]".
    for (int i = 0; i < menu->itemCount(); ++i)
        if (std::string(menu->itemAt(i)->text).rfind("Bypass [FS3]", 0) == 0) named = true;
    EXPECT_TRUE(named);

    // "None" clears it on the unit.
    pumped([&] {
        panel()->selector()->markValueDirty();
        panel()->selector()->setValueNotify(int(KaCtrlAssignSelector::kToggleNone), true, true);
    });
    EXPECT_FALSE(unitBypassOn(unit, 3));
    // No assignment is a null pointer here, not an object with an empty index.
    EXPECT_EQ(nullptr, panel()->currentAssignment());

    // Its close button hides it again.
    post(27, dict({{"show", JxVariant(false)}}));
    EXPECT_FALSE(tree->isVisible(true));
}

TEST_F(AssignPanelOnBench, RowAskedWhileHiddenIsAppliedOnTheNextShowing) {
    start();
    plugReady();
    select("block5");
    const JxString param = pane()->views().at(0)->paramId();
    // The panel is still hidden, so the row is only kept as pending.
    post(28, JxVariant(param.cString()));
    EXPECT_STREQ(param.cString(), panel()->pendingParam().cString());
    show(true);
    // Showing uses up the pending row, and that row wins although show(true) passes an empty
    // param.
    EXPECT_TRUE(panel()->pendingParam().isEmpty());
    EXPECT_STREQ(param.cString(), panel()->paramId().cString());
    EXPECT_EQ(1, panel()->mode());
}

TEST_F(AssignPanelOnBench, RefusedWritePostsItsError) {
    start();
    simunit::BusUnit& unit = plugReady();
    select("block5");
    show(true);
    post(28, JxVariant("@enabled"));
    ASSERT_EQ(0, panel()->mode());
    // Armed only now, after the panel is open on its row, so that the refusal meets the footswitch
    // write below.
    unit.editor().failNext();
    // Counted before the pick, so the check below sees exactly one new error event.
    const int errors = handledCount(14);
    pumped([&] {
        panel()->selector()->markValueDirty();
        panel()->selector()->setValueNotify(int(KaCtrlAssignSelector::toggleForFootswitch(4)), true, true);
    });
    ASSERT_EQ(errors + 1, handledCount(14));
    for (const JxUIEvent& e : bench->app().events)
        if (e.code == 14) {
            EXPECT_STREQ("Failed to set bypass assignment.", e.value["text"].toString().cString());
            // The event carries the failing call's negative result next to the text.
            EXPECT_LT(e.value["error"].toInt32(), 0);
        }
    // The selector shows the assignment as it still is: none.
    EXPECT_EQ(int(KaCtrlAssignSelector::kToggleNone), panel()->selector()->getValue());
}

}  // namespace

namespace {

using viewsbench::InspectorOnBench;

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
    // Both are written through the assignment data, not the panel: a bypass is held under the
    // footswitch number 3, a parameter under the controller number 5. The table has to bring the
    // two together.
    pumped([&] {
        EXPECT_GE(data->assign(KaAssignData::kFootswitch, 3, JxString("block5"), JxString("@enabled"), false), 0);
        EXPECT_GE(data->assign(KaAssignData::kController, 5, JxString("block5"), param, false), 0);
    });
    KaAssignTableViewController* table = panel()->tablePopup();
    ASSERT_NE(nullptr, table);
    XGWidget* anchor = panel()->selector()->findChild(KaCtrlAssignSelector::toggleForFootswitch(3), true);
    post(27, dict({{"show", JxVariant(true)}, {"param", JxVariant("")}}));
    // The name makes the title "FS3 Assignments"; 3 and 5 are the footswitch and the controller
    // whose assignments are listed, which gives two rows.
    table->show(anchor, JxString("FS3"), 3, 5);
    ASSERT_EQ(2u, table->rows().count());
    EXPECT_FALSE(bench->screenshot("inspector_assign_table").empty());
    EXPECT_STREQ("FS3 Assignments", table->title()->getText());
    EXPECT_TRUE(table->clearButton()->isEnabled(false));
    // The bypass row says "Bypass" in the parameter column; the rows never compare equal.
    const KaAssignData::AssignObj* a = table->rows().at(0);
    const KaAssignData::AssignObj* b = table->rows().at(1);
    // Either row may come first, so the bypass is looked for in both.
    EXPECT_TRUE(a->paramName() == "Bypass" || b->paramName() == "Bypass");
    // Swapping the rows must flip the sign in both columns, and no result may be 0. If compareRows
    // gave 1 for a before b, it has to give -1 for b before a, which keeps the sort order
    // definite.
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
    ASSERT_EQ(1u, bench->questions().size());
    // Clearing starts with the answer and writes to the unit, so the answer is given while the
    // clock moves.
    pumped([&] { EXPECT_TRUE(bench->answer(2)); });
    ASSERT_TRUE(bench->settle());
    JxArray<const KaAssignData::AssignObj*> left(8);
    data->findBySwitch(KaAssignData::kFootswitch, 3, left);
    data->findBySwitch(KaAssignData::kController, 5, left);
    EXPECT_EQ(0u, left.count());
    // 6 is the amp's slot; items of other blocks may stay on the switch.
    for (const auto& item : unit.editor().footswitch(3).items) EXPECT_NE(6u, item.slot);
}

// A whole-list change (the assignment data rebuilt, no event 40) re-reads the
// rows; changing the block's model drops its controller assignment, and with
// its last row gone the popup closes.
TEST_F(AssignTableOnBench, WholeListChangeRereadsTheRowsAndClosesOnTheLastOne) {
    start();
    plugReady();
    select("block5");
    KaAssignData* data = models()->assignData();
    KaAssignTableViewController* table = panel()->tablePopup();
    ASSERT_NE(nullptr, table);
    post(57);
    const JxString current = value("block5", "@model").toString();
    JxString other;
    KaModelGrid* grid = browser()->grid();
    // Takes the first enabled model that differs from the current one, since setting the same
    // model again would be no change.
    for (int i = 0; i < grid->itemCount() && other.isEmpty(); ++i)
        if (grid->isItemEnabled(i) && grid->modelAt(i)->id != current) other = grid->modelAt(i)->id;
    ASSERT_FALSE(other.isEmpty());
    post(56);
    // The block's only assignment on this switch, so losing it leaves the table empty.
    pumped([&] { EXPECT_GE(data->assign(KaAssignData::kController, 5, JxString("block5"), view(0)->paramId(), false), 0); });
    post(27, dict({{"show", JxVariant(true)}, {"param", JxVariant("")}}));
    table->show(panel()->selector()->findChild(KaCtrlAssignSelector::toggleForFootswitch(3), true), JxString("FS3"), 3, 5);
    ASSERT_EQ(1u, table->rows().count());
    // A popup that is open hangs under a root widget; the null root at the end of the test shows
    // that it closed.
    ASSERT_NE(nullptr, table->rootWidget()->getRoot());

    // Compared again at the end, to prove that the rows changed without an event 40.
    const int forty = handledCount(40);
    post(12, report("EditBuffer_KasmoAssignmentsDidChange", {{"onDevice", JxVariant(false)}}));
    ASSERT_EQ(1u, table->rows().count());
    // Rows point at objects owned by the data's list. After a rebuild a row kept from before would
    // not be found there, and indexOf would be negative.
    EXPECT_GE(data->list().indexOf(const_cast<KaAssignData::AssignObj*>(table->rows().at(0))), 0);
    EXPECT_NE(nullptr, table->rootWidget()->getRoot());

    // Set directly through the librarian, so the popup learns of the lost assignment only from the
    // change reports.
    pumped([&] {
        EXPECT_GE(lib()->setParamValue(0, JxVariant("block5"), JxVariant("@model"), JxVariant(other.cString()), 0x80000000u), 0);
    });
    EXPECT_EQ(forty, handledCount(40));
    EXPECT_EQ(0u, table->rows().count());
    EXPECT_EQ(nullptr, table->rootWidget()->getRoot());
}

}  // namespace

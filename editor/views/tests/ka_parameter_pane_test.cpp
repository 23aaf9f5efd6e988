// The parameter pane on the bench: the real librarian over the simulated unit.

#include "InspectorBench.h"

#include <cmath>
#include <thread>

#include "editor/widgets/KaCtrlAssignSelector.h"
#include "editor/widgets/KaMinMaxThumb.h"
#include "editor/widgets/KaParamSlider.h"
#include "editor/widgets/KaSelector.h"
#include "editor/widgets/KaSliderParamView.h"
#include "platform/clock/testing/Steps.h"
#include "simunit/AssignmentActs.h"
#include "simunit/EditBufferActs.h"
#include "xg/widgets/XGRadioWidget.h"
#include "xg/widgets/XGScrollablePanelWidget.h"
#include "xg/widgets/XGSliderWidget.h"
#include "xg/widgets/XGTextWidget.h"
#include "xg/window/XGWindowPort.h"

namespace {

using viewsbench::InspectorOnBench;

// The default preset: block5 holds an amp (enabled), block1 a wah (bypassed),
// block2 is empty; the unit's slots count from the input at 0.
constexpr int kPaneAmpSlot = 6;

XGSliderWidget* sliderOf(KaParamView* view) {
    return view ? dynamic_cast<XGSliderWidget*>(view->findChild(XGFourCC("sldr"), true)) : nullptr;
}

XGPoint thumbCentre(XGSliderWidget* slider) {
    const XGRect t = slider->getThumbRect();
    const XGPoint o = slider->getOriginInRoot();
    return XGPoint{o.x + (t.left + t.right) / 2, o.y + (t.top + t.bottom) / 2};
}

float asFloat(const JxVariant& v) { return variantToFloat(v, -1.0f); }

TEST_F(InspectorOnBench, DraggedSliderIsOneUndoStepAndTheUnitHoldsItsLastValue) {
    start();
    simunit::BusUnit& unit = plugReady();
    select("block5");
    KaParamView* first = view(0);
    XGSliderWidget* slider = sliderOf(first);
    ASSERT_NE(nullptr, slider);
    const JxString param = first->paramId();
    const JxVariant before = value("block5", param.cString());
    const std::vector<simunit::EditorUnit::Value> unitBefore = unit.editor().block(kPaneAmpSlot).params;
    EXPECT_EQ(0, lib()->undoOperationType(false));

    XGPoint p = thumbCentre(slider);
    pumped([&] {
        bench->mouse(5, 0, p);
        bench->mouse(1, 0, p);
        for (int i = 0; i < 4; ++i) {
            p.x -= 15;
            bench->mouse(5, 0, p);
        }
    });
    // While the drag runs, the pane knows the dragged view and our own echo
    // ("onDevice" false) does not move it.
    EXPECT_EQ(first, pane()->draggingView());
    const int shown = slider->getValue();
    post(KaUIEvent::LibrarianNotification, report("EditBuffer_ParamChanged", {{"groupID", JxVariant("block5")}, {"paramID", JxVariant(param.cString())},
                                                {"value", JxVariant(0.99f)}, {"onDevice", JxVariant(false)}}));
    EXPECT_EQ(shown, slider->getValue());
    pumped([&] { bench->mouse(2, 0, p); });
    EXPECT_EQ(nullptr, pane()->draggingView());
    EXPECT_FALSE(bench->screenshot("inspector_pane_dragged").empty());

    const JxVariant after = value("block5", param.cString());
    EXPECT_LT(asFloat(after), asFloat(before));
    EXPECT_FLOAT_EQ(asFloat(after), asFloat(first->valueAsVariant()));
    // The unit holds the last value of the drag.
    const std::vector<simunit::EditorUnit::Value> unitAfter = unit.editor().block(kPaneAmpSlot).params;
    ASSERT_EQ(unitBefore.size(), unitAfter.size());
    int changed = 0;
    for (size_t i = 0; i < unitAfter.size(); ++i)
        if (!(unitAfter[i] == unitBefore[i])) {
            ++changed;
            EXPECT_NEAR(asFloat(after), unitAfter[i].f, 1e-5);
        }
    EXPECT_EQ(1, changed);

    // The whole drag is one undo entry: one undo restores the value and leaves none.
    ASSERT_NE(0, lib()->undoOperationType(false));
    pumped([&] { EXPECT_GE(lib()->undo(), 0); });
    EXPECT_FLOAT_EQ(asFloat(before), asFloat(value("block5", param.cString())));
    EXPECT_EQ(0, lib()->undoOperationType(false));
    // Undo comes back from the librarian as a change "onDevice": the view follows.
    EXPECT_FLOAT_EQ(asFloat(before), asFloat(first->valueAsVariant()));
}

TEST_F(InspectorOnBench, KeyStepIsOneSingleEdit) {
    start();
    simunit::BusUnit& unit = plugReady();
    select("block5");
    XGSliderWidget* slider = sliderOf(view(0));
    ASSERT_NE(nullptr, slider);
    const JxString param = view(0)->paramId();
    const JxVariant before = value("block5", param.cString());
    slider->setFocus(true, true);
    const size_t requests = bench->editorRequests(unit).size();
    pumped([&] { bench->key(kXGKeyDown); });
    EXPECT_EQ(requests + 1, bench->editorRequests(unit).size());
    EXPECT_LT(asFloat(value("block5", param.cString())), asFloat(before));
    EXPECT_EQ(nullptr, pane()->draggingView());
    // One undo entry for the step.
    pumped([&] { EXPECT_GE(lib()->undo(), 0); });
    EXPECT_EQ(0, lib()->undoOperationType(false));
}

TEST_F(InspectorOnBench, KnobsTurnedOnTheUnitMoveTheSliders) {
    start();
    simunit::BusUnit& unit = plugReady();
    select("block5");
    simunit::AssignmentActs acts(unit.editor(), unit.notify());
    std::vector<float> shown;
    for (uint32_t i = 0; i < pane()->views().count(); ++i) shown.push_back(asFloat(view(i)->valueAsVariant()));
    // A burst on the first parameter ends on the unit's last value.
    for (int i = 1; i <= 8; ++i) acts.knob(kPaneAmpSlot, 0, true, simunit::EditorUnit::Value::real(float(i) / 10.0f));
    ASSERT_TRUE(bench->settle());
    int moved = -1;
    for (uint32_t i = 0; i < pane()->views().count(); ++i)
        if (std::fabs(asFloat(view(i)->valueAsVariant()) - shown[i]) > 1e-6f) {
            EXPECT_EQ(-1, moved) << "only one view moves";
            moved = int(i);
        }
    ASSERT_GE(moved, 0);
    EXPECT_NEAR(0.8f, asFloat(value("block5", view(uint32_t(moved))->paramId().cString())), 1e-5);
    EXPECT_NEAR(0.8f, asFloat(view(uint32_t(moved))->valueAsVariant()), 1e-2);
}

TEST_F(InspectorOnBench, OwnEchoesAreIgnoredExceptIndex) {
    start();
    plugReady();
    select("block5");
    KaParamView* first = view(0);
    const JxString param = first->paramId();
    const float shown = asFloat(first->valueAsVariant());
    struct Case {
        const char* param;
        bool onDevice;
        bool moves;
    } cases[] = {{param.cString(), false, false}, {param.cString(), true, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.onDevice);
        post(KaUIEvent::LibrarianNotification, report("EditBuffer_ParamChanged", {{"groupID", JxVariant("block5")}, {"paramID", JxVariant(c.param)},
                                                    {"value", JxVariant(0.05f)}, {"onDevice", JxVariant(c.onDevice)}}));
        EXPECT_EQ(c.moves, std::fabs(asFloat(first->valueAsVariant()) - shown) > 1e-3f);
    }
    // Another block's change leaves the pane alone.
    post(KaUIEvent::LibrarianNotification, report("EditBuffer_ParamChanged", {{"groupID", JxVariant("block6")}, {"paramID", JxVariant(param.cString())},
                                                {"value", JxVariant(0.9f)}, {"onDevice", JxVariant(true)}}));
    EXPECT_NEAR(0.05f, asFloat(first->valueAsVariant()), 1e-2);
}

TEST_F(InspectorOnBench, ViewIdsFromOneHundredAndDimming) {
    start();
    plugReady();
    struct Case {
        const char* block;
        bool dimmed;
    } cases[] = {{"block5", false}, {"block1", true}, {"input", false}, {"output", false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.block);
        select(c.block);
        ASSERT_GT(pane()->views().count(), 0u);
        for (uint32_t i = 0; i < pane()->views().count(); ++i) {
            EXPECT_EQ(100 + i, view(i)->getId());
            // The input's gate dims its own two views while it is off; nothing else dims there.
            const bool gate = view(i)->paramId() == "GateThreshold" || view(i)->paramId() == "GateRelease";
            const bool gateOn = c.block == std::string("input") && value("input", "GateEnable").toBool();
            EXPECT_EQ(c.dimmed || (gate && !gateOn), view(i)->isDimmed()) << view(i)->paramId().cString();
            EXPECT_TRUE(view(i)->isEnabled(false));
        }
    }
    // The gate switched on and off again: its threshold and release follow.
    select("input");
    for (bool on : {true, false}) {
        post(KaUIEvent::LibrarianNotification, report("EditBuffer_ParamChanged", {{"groupID", JxVariant("input")}, {"paramID", JxVariant("GateEnable")},
                                                    {"value", JxVariant(on)}, {"onDevice", JxVariant(true)}}));
        int gates = 0;
        for (uint32_t i = 0; i < pane()->views().count(); ++i) {
            const bool gate = view(i)->paramId() == "GateThreshold" || view(i)->paramId() == "GateRelease";
            gates += gate;
            EXPECT_EQ(gate && !on, view(i)->isDimmed()) << view(i)->paramId().cString() << " gate " << on;
        }
        EXPECT_EQ(2, gates) << "the input shows no gate threshold and release";
    }
    // Bypassing on the unit's side dims the pane; enabling brightens it.
    select("block5");
    post(KaUIEvent::LibrarianNotification, report("EditBuffer_ParamChanged", {{"groupID", JxVariant("block5")}, {"paramID", JxVariant("@enabled")},
                                                {"value", JxVariant(false)}, {"onDevice", JxVariant(true)}}));
    EXPECT_TRUE(view(0)->isDimmed());
    // A model the unit does not know dims and disables every view.
    KaModelCatalog::ModelObj* amp = models()->catalog()->findModel(value("block5", "@model").toString());
    ASSERT_NE(nullptr, amp);
    amp->status = 2;
    pane()->reload();
    for (uint32_t i = 0; i < pane()->views().count(); ++i) {
        EXPECT_TRUE(view(i)->isDimmed());
        EXPECT_FALSE(view(i)->isEnabled(false));
    }
    amp->status = 0;
}

// The rows are narrower than the pane: only the vertical bar shows, and only
// when they are taller than the pane, so no bar covers a row.
TEST_F(InspectorOnBench, OnlyTheVerticalBarShowsWhenRowsOutgrowThePane) {
    start();
    plugReady();
    for (const char* block : {"block5", "block1", "input", "output"}) {
        SCOPED_TRACE(block);
        select(block);
        auto* scroll = dynamic_cast<XGScrollablePanelWidget*>(pane()->rootWidget()->findChild(XGFourCC("scpv"), true));
        ASSERT_NE(nullptr, scroll);
        EXPECT_FALSE(scroll->horizontalScrollBar()->isVisible(false));
        EXPECT_EQ(scroll->content()->getFrame().height() > scroll->getFrame().height(),
                  scroll->verticalScrollBar()->isVisible(false));
    }
}

int inputRows(KaParameterViewController* pane) {
    XGRadioWidget* group = pane->inputSelector() ? pane->inputSelector()->group() : nullptr;
    return group ? group->buttonCount() : -1;
}

TEST_F(InspectorOnBench, InputSelectorRowsFollowTheUnitAndWriteTheirKind) {
    start();
    // Before any unit the window was built for the wired one.
    EXPECT_EQ(2, inputRows(pane()));
    plugReady(simunit::kWirelessUnit);
    // The wireless unit's identity arrived after the pane was built: four rows.
    EXPECT_EQ(4, inputRows(pane()));
    select("input");
    KaSelector* selector = pane()->inputSelector();
    ASSERT_TRUE(selector->isVisible(true));
    // The last row is "USB 3/4", kind 4: the kind is written, not the row.
    pumped([&] { bench->click(selector->group()->buttonAt(3)); });
    EXPECT_EQ(4, value("input", "@input").toInt32());
    EXPECT_EQ(3, selector->getValue());
    // Another block hides the selector.
    select("block5");
    EXPECT_FALSE(selector->isVisible(true));
}

TEST_F(InspectorOnBench, WiredUnitShowsTwoInputs) {
    start();
    plugReady();
    select("input");
    EXPECT_EQ(2, inputRows(pane()));
    pumped([&] { bench->click(pane()->inputSelector()->group()->buttonAt(1)); });
    EXPECT_EQ(4, value("input", "@input").toInt32());
    pumped([&] { bench->click(pane()->inputSelector()->group()->buttonAt(0)); });
    EXPECT_EQ(1, value("input", "@input").toInt32());
}

TEST_F(InspectorOnBench, QuickAssignTogglesSnapshotsAndNone) {
    start();
    plugReady();
    select("block5");
    KaParamView* first = view(0);
    ASSERT_TRUE(first->isAssignable());
    // The path the unit's controller table keys the entry by.
    const std::string key = "dsp0.block5." + std::string(first->paramId().cString()) + ".@controller";
    auto controller = [&] {
        JxVariant out;
        lib()->getParamValue(-1, JxVariant("controller"), JxVariant(key.c_str()), out);
        return out.toInt32();
    };
    const int32_t start = controller();
    pumped([&] { first->notify(kKaNotifyAssignQuick, nullptr); });
    EXPECT_EQ(start == 11 ? 0 : 11, controller());
    pumped([&] { first->notify(kKaNotifyAssignQuick, nullptr); });
    EXPECT_EQ(start == 11 ? 11 : 0, controller());
}

// The shipped catalogue has no stereo pair: the amp's first entry becomes a
// pair [link, A, B] for the test, linked through the block's snapshot-bypass
// flag, a bool the unit changes from its own panel too.
TEST_F(InspectorOnBench, StereoPairFollowsTheUnitsLinkAndSyncSendsTheOpposite) {
    start();
    simunit::BusUnit& unit = plugReady();
    KaModelCatalog::ModelObj* amp = models()->catalog()->findModel(JxString("VQ2_AmpHarbor100"));
    ASSERT_NE(nullptr, amp);
    const std::vector<JxVariant> shipped = amp->params;
    JxVariant pair;
    pair.makeArray();
    for (const auto& [id, name] : {std::pair{"@no_snapshot_bypass", "Link"}, {"Bass", "Bass"}, {"Drive", "Drive"}}) {
        JxVariant e;
        e.makeDictionary();
        e[id] = JxVariant(name);
        pair.append(e);
    }
    amp->params.insert(amp->params.begin(), pair);
    select("block5");
    pane()->reload();
    // B (Drive) then A (Bass), then the amp's own list from 102 on.
    ASSERT_GE(pane()->views().count(), 3u);
    KaParamView* b = view(0);
    KaParamView* a = view(1);
    EXPECT_STREQ("Drive", b->paramId().cString());
    EXPECT_STREQ("Bass", a->paramId().cString());
    for (uint32_t i = 0; i < pane()->views().count(); ++i) EXPECT_EQ(100 + i, view(i)->getId());
    EXPECT_TRUE(a->isSecondary());
    const bool linked = value("block5", "@no_snapshot_bypass").toBool();
    EXPECT_EQ(linked, a->isVisible(false));
    EXPECT_EQ(!linked, b->isVisible(false));

    // Changed on the unit's panel: the pair swaps.
    simunit::EditBufferActs acts(unit.editor(), unit.notify());
    acts.snapshotBypass(uint32_t(kPaneAmpSlot), linked);
    ASSERT_TRUE(bench->settle());
    ASSERT_NE(linked, value("block5", "@no_snapshot_bypass").toBool());
    EXPECT_EQ(!linked, a->isVisible(false));
    EXPECT_EQ(linked, b->isVisible(false));

    // The shown view's sync button sends the opposite of the flag.
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        const bool now = value("block5", "@no_snapshot_bypass").toBool();
        KaParamView* shown = now ? a : b;
        ASSERT_TRUE(shown->isVisible(false));
        const bool unitBefore = unit.editor().block(kPaneAmpSlot).snapshotBypass;
        ASSERT_NE(nullptr, shown->linkButton());
        ASSERT_TRUE(shown->linkButton()->isVisible(true));
        pumped([&] { bench->click(shown->linkButton()); });
        EXPECT_EQ(!now, value("block5", "@no_snapshot_bypass").toBool());
        EXPECT_NE(unitBefore, unit.editor().block(kPaneAmpSlot).snapshotBypass);
        // The clicked view hands over to its partner.
        EXPECT_EQ(!now, a->isVisible(false));
        EXPECT_EQ(now, b->isVisible(false));
    }
    amp->params = shipped;
}

// An impulse response block: its "Index" echo moves the view even when it is
// the window's own edit; other parameters only from the unit.
TEST_F(InspectorOnBench, IndexEchoMovesTheViewAlsoWhenOurs) {
    start();
    plugReady();
    setModel("block6", "VQ2_ImpulseResponse1024Mono");
    selectServing("block6");
    KaParamView* index = nullptr;
    KaParamView* level = nullptr;
    for (uint32_t i = 0; i < pane()->views().count(); ++i) {
        if (view(i)->paramId() == "Index") index = view(i);
        if (view(i)->paramId() == "Level") level = view(i);
    }
    ASSERT_NE(nullptr, index);
    ASSERT_NE(nullptr, level);
    struct Case {
        KaParamView* view;
        JxVariant value;
        bool onDevice, moves;
    } cases[] = {{index, JxVariant(int32_t(3)), false, true},
                 {level, JxVariant(0.123f), false, false},
                 {level, JxVariant(0.321f), true, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.view->paramId().cString());
        const JxVariant before = c.view->valueAsVariant();
        post(KaUIEvent::LibrarianNotification, report("EditBuffer_ParamChanged", {{"groupID", JxVariant("block6")}, {"paramID", JxVariant(c.view->paramId().cString())},
                                                    {"value", c.value}, {"onDevice", JxVariant(c.onDevice)}}));
        EXPECT_EQ(c.moves, c.view->valueAsVariant().compare(before) != 0);
        // Views show their own steps: near, not equal.
        if (c.moves) { EXPECT_NEAR(variantToFloat(c.value, -1), asFloat(c.view->valueAsVariant()), 0.05); }
    }
}

// "Index" counts the unit's impulse-response slots from 1 (the list's marker
// is Index - 1): the selector names the slot the block plays, at both ends,
// and reads as its control defines 0 (no impulse response).
TEST_F(InspectorOnBench, ImpulseSelectorNamesTheSlotTheBlockPlays) {
    start();
    plugReady();
    setModel("block6", "VQ2_ImpulseResponse1024Mono");
    for (int32_t index : {5, 1, 128, 0}) {
        SCOPED_TRACE(index);
        {
            ClockPump pump;
            ASSERT_GE(lib()->setParamValue(0, JxVariant("block6"), JxVariant("Index"), JxVariant(index), 0x80000000u), 0);
        }
        selectServing("block6");
        KaSliderParamView* selector = nullptr;
        for (uint32_t i = 0; i < pane()->views().count(); ++i)
            if (view(i)->paramId() == "Index") selector = dynamic_cast<KaSliderParamView*>(view(i));
        ASSERT_NE(nullptr, selector);
        ASSERT_NE(nullptr, selector->valueMenu());
        ASSERT_TRUE(selector->valueMenu()->isVisible(false));
        // No impulse response: the "ir_select" control's own text.
        const std::string named = index > 0 ? std::to_string(index) + ": IR " + std::to_string(index - 1) : "None";
        EXPECT_EQ(named, std::string(selector->valueMenu()->getText()));
        select("block5");
    }
}

TEST_F(InspectorOnBench, GlobalSettingViewWritesTheUnitsSettingNotTheBlock) {
    start();
    simunit::BusUnit& unit = plugReady();
    select("block5");
    KaParamView* first = view(0);
    XGSliderWidget* slider = sliderOf(first);
    ASSERT_NE(nullptr, slider);
    // The global tempo's setting id on the unit is 14.
    first->setParamId(JxString("GlobalTempo"));
    first->setGlobalSetting(true);
    const std::vector<simunit::EditorUnit::Value> block = unit.editor().block(kPaneAmpSlot).params;
    const simunit::EditorUnit::Value before = unit.editor().setting(14);
    slider->setFocus(true, true);
    pumped([&] { bench->key(kXGKeyDown); });
    const simunit::EditorUnit::Value after = unit.editor().setting(14);
    EXPECT_FALSE(after == before);
    EXPECT_NEAR(asFloat(first->valueAsVariant()), after.f, 1e-5);
    EXPECT_TRUE(unit.editor().block(kPaneAmpSlot).params == block);
    // Without flags: no undo entry.
    EXPECT_EQ(0, lib()->undoOperationType(false));
}

// Knobs turned on the unit while a slider is dragged and while an assignment
// is written: the dragged view keeps the user's value, the window stays in
// step with the unit's later knob turns, and the assignment lands. Run under
// ThreadSanitizer too.
TEST_F(InspectorOnBench, KnobBurstsDuringADragAndAnAssignmentEdit) {
    start();
    simunit::BusUnit& unit = plugReady();
    select("block5");
    simunit::AssignmentActs acts(unit.editor(), unit.notify());
    KaParamView* dragged = view(0);
    XGSliderWidget* slider = sliderOf(dragged);
    ASSERT_NE(nullptr, slider);
    const float start = asFloat(dragged->valueAsVariant());
    const JxString param = dragged->paramId();

    XGPoint p = thumbCentre(slider);
    pumped([&] {
        bench->mouse(5, 0, p);
        bench->mouse(1, 0, p);
        for (int i = 1; i <= 8; ++i) {
            acts.knob(kPaneAmpSlot, 4, true, simunit::EditorUnit::Value::real(float(i) / 10.0f));
            p.x -= 6;
            bench->mouse(5, 0, p);
            bench->serve();
        }
        bench->mouse(2, 0, p);
    });
    EXPECT_EQ(nullptr, pane()->draggingView());
    EXPECT_LT(asFloat(dragged->valueAsVariant()), start);
    EXPECT_FLOAT_EQ(asFloat(value("block5", param.cString())), asFloat(dragged->valueAsVariant()));

    // A burst in flight while the window writes an assignment; the view of the
    // knob's parameter ends on the unit's last value.
    KaAssignData* data = models()->assignData();
    pumped([&] {
        for (int i = 1; i <= 8; ++i) acts.knob(kPaneAmpSlot, 5, true, simunit::EditorUnit::Value::real(float(9 - i) / 10.0f));
        EXPECT_GE(data->assign(KaAssignData::kController, 5, JxString("block5"), param, false), 0);
    });
    ASSERT_NE(nullptr, data->find(KaAssignData::kController, JxString("block5"), param));
    int atLast = 0;
    for (uint32_t i = 0; i < pane()->views().count(); ++i)
        if (std::fabs(asFloat(view(i)->valueAsVariant()) - 0.1f) < 1e-2f &&
            std::fabs(asFloat(value("block5", view(i)->paramId().cString())) - 0.1f) < 1e-5f)
            ++atLast;
    EXPECT_GE(atLast, 1);
}

// The two ends of an integer range never meet: moving one onto the other
// swaps them on the unit (the old minimum becomes the maximum).
TEST_F(InspectorOnBench, IntegerRangeEndsSwapWhenTheyMeet) {
    start();
    plugReady();
    setModel("block6", "VQ2_ImpulseResponse1024Mono");
    selectServing("block6");
    KaParamView* index = nullptr;
    for (uint32_t i = 0; i < pane()->views().count(); ++i)
        if (view(i)->paramId() == "Index") index = view(i);
    ASSERT_NE(nullptr, index);
    ASSERT_EQ(0, index->valueType());
    ASSERT_TRUE(index->isAssignable());
    KaAssignData* data = models()->assignData();
    const std::string base = "dsp0.block6.Index";
    auto controller = [&](const char* attribute) {
        JxVariant out;
        lib()->getParamValue(-1, JxVariant("controller"), JxVariant((base + attribute).c_str()), out);
        return out;
    };
    pumped([&] {
        ASSERT_GE(data->assign(KaAssignData::kController, 1, JxString("block6"), JxString("Index"), false), 0);
        ASSERT_GE(lib()->setParamValue(-1, JxVariant("controller"), JxVariant((base + ".@min").c_str()), JxVariant(int32_t(2)), 0), 0);
        ASSERT_GE(lib()->setParamValue(-1, JxVariant("controller"), JxVariant((base + ".@max").c_str()), JxVariant(int32_t(5)), 0), 0);
    });
    ASSERT_EQ(2, controller(".@min").toInt32());
    ASSERT_EQ(5, controller(".@max").toInt32());
    // The minimum thumb dragged onto the maximum.
    XGWidget* minThumb = index->findChild(KaParamView::kMinThumbId, true);
    XGWidget* maxThumb = index->findChild(KaParamView::kMaxThumbId, true);
    ASSERT_TRUE(minThumb && maxThumb);
    maxThumb->setValue(index->valueForNormalized(5.0f), kXGNotifyValueByProgram, false);
    minThumb->setValue(index->valueForNormalized(5.0f), kXGNotifyValueByProgram, false);
    ASSERT_EQ(5, index->rangeValue(true).toInt32());
    pumped([&] { index->notify(kKaNotifyRangeMin, nullptr); });
    EXPECT_EQ(5, controller(".@min").toInt32());
    EXPECT_EQ(2, controller(".@max").toInt32());
}

}  // namespace

namespace {

// The amp's one controller assignment on the unit (Drive's), or none.
const simunit::EditorUnit::Controller* ampController(simunit::BusUnit& unit,
                                                     simunit::EditorUnit::Assignments& held) {
    held = unit.editor().assignments();
    for (const auto& [key, c] : held.controllers)
        if (std::get<0>(key) == uint32_t(kPaneAmpSlot)) return &c;
    return nullptr;
}

bool overlaps(const XGRect& a, const XGRect& b) {
    return a.left < b.right && b.left < a.right && a.top < b.bottom && b.top < a.bottom;
}

XGPoint centreInRoot(XGWidget* w) {
    const XGRect r = w->getFrameInRoot();
    return XGPoint{(r.left + r.right) / 2, (r.top + r.bottom) / 2};
}

TEST_F(InspectorOnBench, NewPedalRangeShowsTheUnitsEndsAndADraggedEndIsWhatTheUnitHolds) {
    start();
    simunit::BusUnit& unit = plugReady();
    select("block5");
    KaParamView* drive = view(0);
    auto* slider = dynamic_cast<KaParamSlider*>(sliderOf(drive));
    ASSERT_TRUE(slider && drive->assignIcon() && drive->minimumThumb() && drive->maximumThumb());
    const JxVariant held = value("block5", drive->paramId().cString());

    // EXP 1 chosen in the view's assign popup, by the pointer.
    ASSERT_NO_FATAL_FAILURE(assignInPopup(drive, KaCtrlAssignSelector::kToggleExp1));
    simunit::EditorUnit::Assignments assignments;
    const simunit::EditorUnit::Controller* c = ampController(unit, assignments);
    ASSERT_NE(nullptr, c);
    ASSERT_EQ(1u, c->controller);

    // The thumbs stand at the unit's two ends, away from the name; the value
    // and its whole track are the unit's.
    KaMinMaxThumb* lo = drive->minimumThumb();
    KaMinMaxThumb* hi = drive->maximumThumb();
    ASSERT_TRUE(lo->isVisible(true) && hi->isVisible(true));
    EXPECT_FLOAT_EQ(c->min.f, asFloat(drive->rangeValue(true)));
    EXPECT_FLOAT_EQ(c->max.f, asFloat(drive->rangeValue(false)));
    EXPECT_LT(lo->getFrame().right, hi->getFrame().left);
    const XGRect name = drive->nameLabel()->getFrameInRoot();
    EXPECT_FALSE(overlaps(name, hi->getFrameInRoot()));
    EXPECT_FALSE(overlaps(name, lo->getFrameInRoot()));
    EXPECT_FLOAT_EQ(asFloat(held), asFloat(drive->valueAsVariant()));
    EXPECT_EQ(-1, slider->lowerLimitPixel());
    EXPECT_EQ(-1, slider->upperLimitPixel());
    EXPECT_FALSE(bench->screenshot("inspector_pane_new_range").empty());

    // The lower end dragged to about three quarters: the unit holds the end
    // the thumb shows, and the value is left as it was.
    const XGPoint from = centreInRoot(lo);
    const XGPoint to{drive->getOriginInRoot().x + drive->xForValue(drive->valueForNormalized(0.77f)), from.y};
    pumped([&] {
        bench->mouse(5, 0, from);
        bench->mouse(1, 0, from);
        bench->mouse(5, 0, XGPoint{(from.x + to.x) / 2, from.y});
        bench->mouse(5, 0, to);
        bench->mouse(2, 0, to);
    });
    ASSERT_TRUE(bench->settle());
    c = ampController(unit, assignments);
    ASSERT_NE(nullptr, c);
    EXPECT_NEAR(0.77, c->min.f, 0.01);
    EXPECT_FLOAT_EQ(c->min.f, asFloat(drive->rangeValue(true)));
    EXPECT_FLOAT_EQ(c->max.f, asFloat(drive->rangeValue(false)));
    EXPECT_FLOAT_EQ(asFloat(held), asFloat(drive->valueAsVariant()));
    EXPECT_FLOAT_EQ(unit.editor().block(kPaneAmpSlot).params[0].f, asFloat(drive->valueAsVariant()));
    EXPECT_EQ(-1, slider->lowerLimitPixel());
    EXPECT_FALSE(bench->screenshot("inspector_pane_range_dragged").empty());
}

}  // namespace

namespace {

// The assign popup opened from a view's assign icon names that view's
// parameter and leaves its name and value in sight, near the window's
// bottom too (it opens above them there).
TEST_F(InspectorOnBench, AssignPopupNamesItsParameterAndLeavesItsValueInSight) {
    start();
    plugReady();
    select("block5");
    const int height = bench->app().port().rootWidget()->getFrame().height();
    XGWidget* scroll = pane()->rootWidget()->findChild(XGFourCC("scpv"), true);
    ASSERT_NE(nullptr, scroll);
    const XGRect seen = scroll->getFrameInRoot();
    // The first view, and the lowest whose icon the pane shows whole.
    KaParamView* lowest = nullptr;
    for (uint32_t i = 0; i < pane()->views().count(); ++i) {
        KaParamView* v = view(i);
        const XGRect icon = v->assignIcon() ? v->assignIcon()->getFrameInRoot() : XGRect{};
        if (v->isVisible(true) && !icon.isEmpty() && icon.top >= seen.top && icon.bottom <= seen.bottom) lowest = v;
    }
    ASSERT_NE(nullptr, lowest);
    ASSERT_NE(view(0), lowest);
    for (KaParamView* v : {view(0), lowest}) {
        const std::string name = v->nameLabel()->label().getText();
        SCOPED_TRACE(name);
        pumped([&] { bench->click(v->assignIcon()); });
        XGWidget* popup = pane()->assignPopup();
        ASSERT_TRUE(popup && popup->isVisible(true));
        auto* title = dynamic_cast<XGTextWidget*>(popup->findChild(XGFourCC("labl"), true));
        ASSERT_NE(nullptr, title);
        EXPECT_EQ(name + " Assign", std::string(title->getText()));
        auto* slider = dynamic_cast<KaSliderParamView*>(v);
        ASSERT_TRUE(slider && slider->numberBox());
        const XGRect shown = popup->getFrameInRoot();
        EXPECT_FALSE(overlaps(shown, slider->numberBox()->getFrameInRoot()));
        EXPECT_FALSE(overlaps(shown, v->nameLabel()->getFrameInRoot()));
        EXPECT_LE(shown.bottom, height);
        if (v == view(0)) {
            EXPECT_FALSE(bench->screenshot("inspector_assign_popup").empty());
        }
        pumped([&] { bench->click(popup->findChild(XGFourCC("clos"), true)); });
    }
}

}  // namespace

// Knobs turned on the unit while a slider is held: on the dragged parameter
// or another one, the drag runs on with the person's value (a unit report
// ends no press in the window), and once it ends every view shows what the
// unit holds, the dragged one the drag's last value.
TEST_F(InspectorOnBench, KnobTurnedDuringADragLeavesTheDragAndWindowAndUnitAgreed) {
    start();
    simunit::BusUnit& unit = plugReady();
    select("block5");
    simunit::AssignmentActs acts(unit.editor(), unit.notify());
    KaParamView* dragged = view(0);
    XGSliderWidget* slider = sliderOf(dragged);
    ASSERT_NE(nullptr, slider);
    auto unitValue = [&](uint32_t index) { return unit.editor().block(kPaneAmpSlot).params.at(index).f; };
    for (uint32_t knobbed : {0u, 4u}) {
        SCOPED_TRACE(knobbed);
        XGPoint p = thumbCentre(slider);
        pumped([&] {
            bench->mouse(5, 0, p);
            bench->mouse(1, 0, p);
            p.x += 20;
            bench->mouse(5, 0, p);
        });
        ASSERT_EQ(dragged, pane()->draggingView());
        const float chosen = asFloat(dragged->valueAsVariant());
        ASSERT_NEAR(chosen, unitValue(0), 1e-5);

        pumped([&] { acts.knob(kPaneAmpSlot, knobbed, true, simunit::EditorUnit::Value::real(0.9f)); });
        EXPECT_EQ(dragged, pane()->draggingView()) << "the drag runs on";
        EXPECT_NEAR(chosen, asFloat(dragged->valueAsVariant()), 1e-5) << "the dragged view keeps the person's value";

        pumped([&] { bench->mouse(2, 0, p); });
        EXPECT_EQ(nullptr, pane()->draggingView());
        EXPECT_NEAR(chosen, unitValue(0), 1e-5) << "the unit holds the drag's last value";
        EXPECT_NEAR(chosen, asFloat(value("block5", dragged->paramId().cString())), 1e-5);
        if (knobbed != 0) { EXPECT_NEAR(0.9f, unitValue(knobbed), 1e-5); }
        int atKnob = 0;
        for (uint32_t i = 0; i < pane()->views().count(); ++i) {
            const float shown = asFloat(view(i)->valueAsVariant());
            const float held = asFloat(value("block5", view(i)->paramId().cString()));
            EXPECT_NEAR(held, shown, 1e-2) << view(i)->paramId().cString() << " shows " << shown << ", the unit holds " << held;
            if (std::fabs(shown - 0.9f) < 1e-2f) ++atKnob;
        }
        if (knobbed != 0) { EXPECT_GE(atKnob, 1) << "the knob's view follows the unit"; }
    }
}

// A unit report queued before the pane's own later value of the same
// parameter (a key step, or a drag the window ended under the person, as a
// lost activation does) is stale: the view ends on what the unit holds.
TEST_F(InspectorOnBench, UnitReportOlderThanThePanesOwnValueLeavesWindowAndUnitAgreed) {
    start();
    simunit::BusUnit& unit = plugReady();
    select("block5");
    simunit::AssignmentActs acts(unit.editor(), unit.notify());
    KaParamView* first = view(0);
    XGSliderWidget* slider = sliderOf(first);
    ASSERT_NE(nullptr, slider);
    const JxString param = first->paramId();
    auto unitValue = [&] { return unit.editor().block(kPaneAmpSlot).params.at(0).f; };
    // The unit's report taken by the librarian and queued for the window, not yet handled.
    auto knobQueued = [&](float v) {
        kabench::ClockPump pump;
        acts.knob(kPaneAmpSlot, 0, true, simunit::EditorUnit::Value::real(v));
        for (int i = 0; i < 10000000 && std::fabs(asFloat(value("block5", param.cString())) - v) > 1e-5f; ++i)
            std::this_thread::yield();
        while (!platform::clock::testing::quiet()) std::this_thread::yield();
    };
    enum class Own { KeyStep, DragEndedByWindow };
    for (Own own : {Own::DragEndedByWindow, Own::KeyStep}) {
        SCOPED_TRACE(int(own));
        XGPoint p = thumbCentre(slider);
        if (own == Own::DragEndedByWindow) {
            pumped([&] {
                bench->mouse(5, 0, p);
                bench->mouse(1, 0, p);
                p.x -= 20;
                bench->mouse(5, 0, p);
            });
            ASSERT_EQ(first, pane()->draggingView());
        }
        knobQueued(own == Own::KeyStep ? 0.9f : 0.1f);
        ASSERT_NE(nullptr, slider->getRoot());
        pumped([&] {
            if (own == Own::KeyStep) {
                slider->setFocus(true, true);
                bench->key(kXGKeyDown);
            } else {
                slider->getRoot()->resetState(0x1A);
            }
        });
        EXPECT_EQ(nullptr, pane()->draggingView());
        EXPECT_NEAR(unitValue(), asFloat(value("block5", param.cString())), 1e-5);
        EXPECT_NEAR(unitValue(), asFloat(first->valueAsVariant()), 1e-2)
            << "the window shows " << asFloat(first->valueAsVariant()) << ", the unit holds " << unitValue();
    }
}

// A cab's microphone and a loop's, delay's or reverb's trails come after the
// model's parameters; their row shows and sets the unit's block attribute,
// through undo and redo and when the unit changes it.
TEST_F(InspectorOnBench, BlockAttributeRowsShowAndSetTheUnitsAttribute) {
    start();
    simunit::BusUnit& unit = plugReady();
    simunit::AssignmentActs acts(unit.editor(), unit.notify());
    using V = simunit::EditorUnit::Value;
    auto number = [](const V& v) { return v.kind == V::Bool ? float(v.b) : v.kind == V::Int ? float(v.i) : v.f; };
    // The default preset: block6 holds a cab, block4 an effects loop with trails.
    struct Case {
        const char* block;
        uint32_t slot;
        const char* attribute;
        const char* label;
        V fromUnit;
    } cases[] = {{"block6", 7, "@mic", "Microphone", V::integer(2)}, {"block4", 5, "@trails", "Trails", V::boolean(false)}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.attribute);
        select(c.block);
        auto held = [&] { return unit.editor().block(int(c.slot)).attributes; };
        const std::vector<V> params = unit.editor().block(int(c.slot)).params;
        ASSERT_EQ(1u, held().size());
        const uint32_t rows = pane()->views().count();
        ASSERT_EQ(params.size() + 1, rows) << "a row per model parameter and one for the attribute";
        for (uint32_t i = 0; i < rows; ++i) EXPECT_STRNE("@enabled", view(i)->paramId().cString());
        KaParamView* row = view(rows - 1);
        ASSERT_NE(nullptr, row);
        EXPECT_STREQ(c.attribute, row->paramId().cString());
        ASSERT_NE(nullptr, row->nameLabel());
        EXPECT_STREQ(c.label, row->nameLabel()->getText());
        EXPECT_TRUE(row->isEnabled(false));
        const float before = number(held()[0]);
        EXPECT_FLOAT_EQ(before, asFloat(row->valueAsVariant()));

        // The next value chosen by the keys: the unit's attribute takes it, its parameters stay.
        ASSERT_NE(nullptr, row->focusChild());
        row->focusChild()->setFocus(true, true);
        pumped([&] { bench->key(kXGKeyUp); });
        const float chosen = number(held()[0]);
        EXPECT_FLOAT_EQ(before + 1, chosen);
        EXPECT_FLOAT_EQ(chosen, asFloat(row->valueAsVariant()));
        EXPECT_FLOAT_EQ(chosen, asFloat(value(c.block, c.attribute)));
        EXPECT_TRUE(params == unit.editor().block(int(c.slot)).params);

        pumped([&] { EXPECT_GE(lib()->undo(), 0); });
        EXPECT_FLOAT_EQ(before, number(held()[0]));
        EXPECT_FLOAT_EQ(before, asFloat(row->valueAsVariant()));
        pumped([&] { EXPECT_GE(lib()->redo(), 0); });
        EXPECT_FLOAT_EQ(chosen, number(held()[0]));
        EXPECT_FLOAT_EQ(chosen, asFloat(row->valueAsVariant()));

        // Changed on the unit: the row follows.
        acts.knob(c.slot, 0, false, c.fromUnit);
        ASSERT_TRUE(bench->settle());
        EXPECT_FLOAT_EQ(number(c.fromUnit), asFloat(value(c.block, c.attribute)));
        EXPECT_FLOAT_EQ(number(c.fromUnit), asFloat(row->valueAsVariant()));

        // The block copied, changed and pasted back: the unit holds the copy's attribute again.
        IJxEditorEdits* edits = lib();
        pumped([&] { EXPECT_GE(edits->copyBlock(IJxEditorEdits::Clipboard::Store, JxBlockRef::fromGroup(c.block)), 0); });
        row->focusChild()->setFocus(true, true);
        pumped([&] { bench->key(kXGKeyUp); });
        ASSERT_FLOAT_EQ(number(c.fromUnit) + 1, number(held()[0]));
        pumped([&] {
            EXPECT_GE(edits->pasteBlock(IJxEditorEdits::Clipboard::Store, JxBlockRef::fromGroup(c.block), JxEditOrigin::User), 0);
        });
        ASSERT_EQ(1u, held().size());
        EXPECT_FLOAT_EQ(number(c.fromUnit), number(held()[0]));
        ASSERT_EQ(rows, pane()->views().count());
        EXPECT_STREQ(c.attribute, view(rows - 1)->paramId().cString());
        EXPECT_FLOAT_EQ(number(c.fromUnit), asFloat(view(rows - 1)->valueAsVariant()));
    }
}

// The header on the bench: the real librarian and worker over the simulated unit.

#include "InspectorBench.h"

#include <cmath>
#include <string>
#include <thread>

#include "app/JxXGWidgetFactory.h"
#include "editbuffer/KasmoEditBufferContext.h"
#include "editor/views/KaHeaderViewController.h"
#include "editor/views/KaSnapshotContextMenu.h"
#include "editor/widgets/KaPopupMenu.h"
#include "editor/widgets/KaPresetLabelView.h"
#include "editor/widgets/KaTapTempoButton.h"
#include "platform/clock/testing/Steps.h"
#include "simunit/UnitServices.h"
#include "xg/widgets/XGNumberTextEditWidget.h"
#include "xg/widgets/XGPushButtonWidget.h"
#include "xg/widgets/XGSliderWidget.h"
#include "xg/widgets/XGTextWidget.h"

namespace {

using viewsbench::InspectorOnBench;

constexpr uint16_t kGlobalTempoId = 14, kTempoId = 15;

std::string orEmpty(const char* s) { return s ? s : ""; }

class HeaderOnBench : public InspectorOnBench {
protected:
    KaHeaderViewController* header() {
        return editor() ? dynamic_cast<KaHeaderViewController*>(editor()->headerController()) : nullptr;
    }
    simunit::BusUnit& ready() {
        start();
        simunit::BusUnit& unit = plugReady();
        EXPECT_NE(nullptr, header());
        return unit;
    }
    // Serves the window while time moves on until done() holds.
    template <class F>
    bool serveUntil(F&& done) {
        const bool ok = bench->stepUntil(done);
        EXPECT_TRUE(bench->settle());
        return ok;
    }
    // UI work whose librarian calls wait for the unit.
    void pumpedPost(KaUIEvent code, const JxVariant& value = JxVariant()) {
        pumped([&] { post(code, value); });
    }
    std::pair<int32_t, int32_t> unitLocation(simunit::BusUnit& unit) {
        int32_t setlist = -9, preset = -9;
        unit.editor().location(setlist, preset);
        return {setlist, preset};
    }
    std::string shownNumber() { return orEmpty(header()->presetLabel()->numberText()->getText()); }
    std::string shownName() { return orEmpty(header()->presetLabel()->nameEdit()->getText()); }
    std::string tapText() { return orEmpty(header()->tapButton()->label().getText()); }
    int errorEvents() { return handledCount(KaUIEvent::OperationFailed); }
    // The error bar is up, laid over the window.
    bool barShown() {
        XGWidget* bar = bench->app().errorBar();
        return bar && bar->getParent() && bar->getParent() == bench->root()->getModalLayer() && bar->isVisible(false);
    }
    std::string barText() { return orEmpty(bench->app().lastErrorBarText().cString()); }
    int unitEditFailures() {
        int n = 0;
        for (const JxUIEvent& e : bench->app().events)
            if (kindOf(e) == KaUIEvent::LibrarianNotification &&
                orEmpty(e.value["what"].toString().cString()) == "EditBuffer_UnitEditFailed")
                ++n;
        return n;
    }
    size_t requestsWaiting() {
        IKasmoEditBufferContext* c = lib()->lockEditBuffer();
        auto* context = dynamic_cast<KasmoEditBufferContext*>(c);
        const size_t n = context ? context->queuedRequestCount() : 0;
        if (c) lib()->unlockEditBuffer();
        return n;
    }
};

TEST_F(HeaderOnBench, StepperAndPresetEventsWrapAroundTheSetlist) {
    simunit::BusUnit& unit = ready();
    KaHeaderViewController* h = header();
    ASSERT_EQ(0, h->setlistIndex());
    ASSERT_EQ(0, h->presetIndex());
    XGUpDownWidget* stepper = h->stepper();
    ASSERT_NE(nullptr, stepper);
    EXPECT_EQ(-1, stepper->getMinimum());
    EXPECT_EQ(128, stepper->getMaximum());

    struct Step {
        const char* how;
        int32_t expected;
        const char* number;
    } steps[] = {{"down", 127, "32D"}, {"up", 0, "01A"},   {"next", 1, "01B"}, {"previous", 0, "01A"},
                 {"previous", 127, "32D"}, {"next", 0, "01A"}, {"up", 1, "01B"}};
    for (const Step& s : steps) {
        SCOPED_TRACE(std::string(s.how) + " to " + std::to_string(s.expected));
        // Leaving a modified preset asks nothing: the unit plays the next one.
        pumped([&] { lib()->setPresetModified(true); });
        const std::string how = s.how;
        if (how == "down") bench->click(stepper->downButton());
        else if (how == "up") bench->click(stepper->upButton());
        else post(how == "next" ? KaUIEvent::NextPreset : KaUIEvent::PreviousPreset);
        ASSERT_TRUE(serveUntil([&] { return h->presetIndex() == s.expected; }));
        EXPECT_EQ(std::make_pair(0, s.expected), unitLocation(unit));
        EXPECT_EQ(s.expected, stepper->getValue());
        EXPECT_EQ(s.number, shownNumber());
        // The preset the unit now plays, in the header and in the edit buffer.
        const std::string name = "S0P" + std::to_string(s.expected);
        EXPECT_EQ(name, unit.editor().presetName());
        EXPECT_EQ(name, shownName());
        JxVariant meta;
        lib()->getPresetMetaValue(JxVariant("name"), meta);
        EXPECT_EQ(name, orEmpty(meta.toString().cString()));
        EXPECT_FALSE(lib()->isPresetModified());
    }
    EXPECT_TRUE(bench->questions().empty());
    EXPECT_TRUE(bench->app().questions.empty());
    EXPECT_EQ(0, errorEvents());
}

TEST_F(HeaderOnBench, StepperDoesNothingUntilThePresetPositionIsKnown) {
    simunit::BusUnit& unit = ready();
    // A header that has not yet heard where the unit plays.
    int32_t status = 0;
    XGWidget* layout = bench->app().widgetFactory()->loadLayout("view_header.xml", nullptr, &status);
    ASSERT_NE(nullptr, layout);
    {
        KaHeaderViewController fresh(&bench->app(), layout);
        ASSERT_EQ(-1, fresh.setlistIndex());
        const size_t requests = bench->librarianRequests(unit).size();
        const size_t handled = bench->app().handled.size();
        fresh.stepper()->setValueNotify(-1, true, true);
        fresh.handleAppEvent(uiEvent(KaUIEvent::NextPreset));
        fresh.handleAppEvent(uiEvent(KaUIEvent::PreviousPreset));
        ASSERT_TRUE(bench->settle());
        EXPECT_EQ(0, fresh.stepper()->getValue());
        EXPECT_EQ(std::make_pair(0, 0), unitLocation(unit));
        EXPECT_EQ(requests, bench->librarianRequests(unit).size());
        // No library job was started.
        for (size_t i = handled; i < bench->app().handled.size(); ++i) EXPECT_NE(KaUIEvent::LibraryJobQueued, bench->app().handled[i]);
        // A rename before then changes the edit buffer only.
        fresh.renamePreset("Early Name");
        ASSERT_TRUE(bench->settle());
        EXPECT_EQ(requests, bench->librarianRequests(unit).size());
    }
    delete layout;
}

TEST_F(HeaderOnBench, RenameReachesTheUnitAndItsStoredPresetKeepingTheModifiedFlag) {
    simunit::BusUnit& unit = ready();
    KaPresetLabelView* label = header()->presetLabel();
    ASSERT_NE(nullptr, label);
    XGTextEditWidget* name = label->nameEdit();
    ASSERT_NE(nullptr, name);

    for (const bool modified : {false, true}) {
        SCOPED_TRACE(modified ? "modified" : "unmodified");
        pumped([&] { lib()->setPresetModified(modified); });
        const std::string newName = modified ? "Lead Modified" : "Clean Rhythm";
        pumped([&] {
            name->onEditCommitted(newName.c_str());
            bench->serve();
        });
        ASSERT_TRUE(serveUntil([&] { return unit.library().setlists().at(0).presets.at(0).name == newName; }));
        EXPECT_EQ(modified, lib()->isPresetModified());
        JxVariant meta;
        lib()->getPresetMetaValue(JxVariant("name"), meta);
        EXPECT_EQ(newName, orEmpty(meta.toString().cString()));
        EXPECT_EQ(newName, shownName());
    }
    // The menu's Rename opens the name for typing.
    JxMenuItemState rename;
    ASSERT_TRUE(header()->handleMenuCommand(toCode(KaMenuCommand::Rename), &rename));
    EXPECT_STREQ("R&ename Preset", rename.text.cString());
    header()->handleAppEvent(uiEvent(KaUIEvent::MenuCommand, JxVariant(toCode(KaMenuCommand::Rename))));
    EXPECT_TRUE(name->isEditing());
    EXPECT_FALSE(bench->screenshot("header_renaming").empty());
}

TEST_F(HeaderOnBench, SnapshotsSwitchHereAndOnTheUnitWithTheirMenuTexts) {
    simunit::BusUnit& unit = ready();
    KaPopupMenu* selector = header()->snapshotSelector();
    ASSERT_NE(nullptr, selector);
    ASSERT_EQ(4, selector->itemCount());
    unit.panel().snapshotRenamed(2, "Solo");
    ASSERT_TRUE(bench->settle());

    // The selector, then the menu commands Snapshot1 to Snapshot4 (Ctrl+1 to Ctrl+4),
    // each answered by the unit's report of its switch.
    pumped([&] {
        selector->setValueNotify(2, true, true);
        bench->serve();
    });
    EXPECT_EQ(2u, unit.editor().currentSnapshot());
    ASSERT_TRUE(serveUntil([&] { return selector->getValue() == 2; }));
    for (int32_t n : {3, 0, 1, 2, 0}) {
        SCOPED_TRACE(n);
        pumped([&] { EXPECT_TRUE(bench->menuCommand(menuCommandOf(toCode(KaMenuCommand::Snapshot1) + n))); });
        EXPECT_EQ(uint32_t(n), unit.editor().currentSnapshot());
        // The selector follows once the unit's snapshot has settled.
        ASSERT_TRUE(serveUntil([&] { return selector->getValue() == n; }));
        JxVariant current;
        lib()->getParamValue(-1, JxVariant("global"), JxVariant("@current_snapshot"), current);
        EXPECT_EQ(n, current.toInt32());
        int checked = 0;
        for (int32_t i = 0; i < 4; ++i) {
            JxMenuItemState state = bench->menuState(menuCommandOf(toCode(KaMenuCommand::Snapshot1) + i));
            EXPECT_TRUE(state.enabled);
            checked += state.checked ? 1 : 0;
            EXPECT_EQ(i == n, state.checked);
            JxVariant snapshotName;
            lib()->getParamValue(-1, JxVariant(("snapshot" + std::to_string(i)).c_str()), JxVariant("@name"),
                                 snapshotName);
            const std::string expected = "&" + std::to_string(i + 1) + ": " +
                                         (snapshotName.isNull() ? "" : orEmpty(snapshotName.toString().cString()));
            EXPECT_EQ(expected, orEmpty(state.text.cString()));
        }
        EXPECT_EQ(1, checked);
    }
    EXPECT_EQ("&3: Solo", orEmpty(bench->menuState(KaMenuCommand::Snapshot3).text.cString()));
    EXPECT_EQ(0, errorEvents());

    // Without a ready unit the header offers no snapshot command.
    bench->unplug(unit);
    ASSERT_TRUE(bench->settle());
    for (int32_t command = 300; command <= 305; ++command) {
        SCOPED_TRACE(command);
        JxMenuItemState state;
        state.checked = true;
        ASSERT_TRUE(header()->handleMenuCommand(command, &state));
        EXPECT_FALSE(state.enabled);
        EXPECT_FALSE(state.checked);
        if (command >= 302) { EXPECT_EQ("&" + std::to_string(command - 301) + ": ", orEmpty(state.text.cString())); }
    }
}

TEST_F(HeaderOnBench, SnapshotCopyAndPasteThroughTheContextMenu) {
    simunit::BusUnit& unit = ready();
    KaPopupMenu* selector = header()->snapshotSelector();
    KaSnapshotContextMenu* menu = header()->snapshotMenu();
    ASSERT_NE(nullptr, menu);
    unit.panel().snapshotRenamed(0, "Intro");
    ASSERT_TRUE(bench->settle());
    // Nothing on the clipboard: paste is disabled in both places.
    EXPECT_TRUE(bench->menuState(KaMenuCommand::CopySnapshot).enabled);
    EXPECT_FALSE(bench->menuState(KaMenuCommand::PasteSnapshot).enabled);
    const XGPoint at = bench->centreOf(selector);
    bench->click(at, 1);
    ASSERT_TRUE(menu->isOpen());
    ASSERT_EQ(2, menu->itemCount());
    EXPECT_STREQ("Copy", menu->itemAt(0)->text);
    EXPECT_STREQ("Paste", menu->itemAt(1)->text);
    EXPECT_EQ(0u, menu->itemAt(0)->flags & XGPopupMenuWidget::kItemDisabled);
    EXPECT_NE(0u, menu->itemAt(1)->flags & XGPopupMenuWidget::kItemDisabled);
    EXPECT_FALSE(bench->screenshot("header_snapshot_menu").empty());
    // Copy, chosen in the menu.
    const XGPoint origin = menu->getOriginInRoot();
    const XGPoint copyRow{origin.x + 40, origin.y + menu->itemHeight() / 2};
    // The menu tracks the pointer from its second move.
    bench->mouse(5, 0, XGPoint{copyRow.x + 2, copyRow.y});
    pumped([&] {
        bench->click(copyRow);
        bench->serve();
    });
    EXPECT_FALSE(menu->isOpen());
    EXPECT_TRUE(bench->menuState(KaMenuCommand::PasteSnapshot).enabled);
    bench->click(at, 1);
    ASSERT_TRUE(menu->isOpen());
    EXPECT_EQ(0u, menu->itemAt(1)->flags & XGPopupMenuWidget::kItemDisabled);
    bench->key(kXGKeyEscape);
    ASSERT_TRUE(bench->settle());
    // Pasted onto snapshot 3 through the menu command.
    pumped([&] { EXPECT_TRUE(bench->menuCommand(KaMenuCommand::Snapshot4)); });
    ASSERT_EQ(3u, unit.editor().currentSnapshot());
    pumped([&] { EXPECT_TRUE(bench->menuCommand(KaMenuCommand::PasteSnapshot)); });
    EXPECT_EQ("Intro", unit.editor().snapshot(3).name);
    EXPECT_EQ("&4: Intro", orEmpty(bench->menuState(KaMenuCommand::Snapshot4).text.cString()));
    EXPECT_EQ(0, errorEvents());
}

TEST_F(HeaderOnBench, TempoFollowsItsModeAndTheExternalClock) {
    simunit::BusUnit& unit = ready();
    KaHeaderViewController* h = header();
    KaPopupMenu* modes = h->tempoModeSelector();
    KaTapTempoButton* tap = h->tapButton();
    ASSERT_NE(nullptr, modes);
    ASSERT_NE(nullptr, tap);
    ASSERT_EQ(3, modes->itemCount());
    EXPECT_STREQ("Per Snapshot", modes->itemAt(0)->text);
    EXPECT_STREQ("Per Preset", modes->itemAt(1)->text);
    EXPECT_STREQ("Global", modes->itemAt(2)->text);

    // Global: two taps 500 ms apart give 120 BPM on the unit's own setting.
    pumped([&] { modes->setValueNotify(0, true, true); });
    EXPECT_EQ(0, unit.editor().setting(kGlobalTempoId).i);
    pumped([&] { modes->setValueNotify(2, true, true); });
    EXPECT_EQ(2, h->tempoMode());
    EXPECT_EQ(2, unit.editor().setting(kGlobalTempoId).i);
    pumpedPost(KaUIEvent::TapTempo, JxVariant(uint32_t(10000)));
    pumpedPost(KaUIEvent::TapTempo, JxVariant(uint32_t(10375)));
    EXPECT_NEAR(160.0f, unit.editor().setting(kTempoId).f, 0.01f);
    EXPECT_EQ("160.0", tapText());
    // The preset's own tempo differs; a snapshot change keeps the global one.
    JxVariant presetTempo;
    lib()->getParamValue(-1, JxVariant("global"), JxVariant("@tempo"), presetTempo);
    ASSERT_EQ(JxVariant::kFloat, presetTempo.type());
    ASSERT_GT(std::fabs(variantToFloat(presetTempo, 0) - 160.0f), 1.0f);
    pumped([&] { bench->menuCommand(KaMenuCommand::Snapshot2); });
    EXPECT_NEAR(160.0f, tap->tempo(), 0.01f);

    // Per snapshot: the snapshot's tempo is shown after a change.
    pumped([&] { modes->setValueNotify(0, true, true); });
    EXPECT_EQ(0, unit.editor().setting(kGlobalTempoId).i);
    EXPECT_NEAR(variantToFloat(presetTempo, 0), tap->tempo(), 0.01f);
    pumped([&] { bench->menuCommand(KaMenuCommand::Snapshot1); });
    EXPECT_NEAR(variantToFloat(presetTempo, 0), tap->tempo(), 0.01f);
    // Event 31 steps the mode on, written to the unit.
    pumpedPost(KaUIEvent::NextTempoMode);
    EXPECT_EQ(1, modes->getValue());
    EXPECT_EQ(1, unit.editor().setting(kGlobalTempoId).i);

    // Event 32 opens the tempo for typing while no external clock runs.
    post(KaUIEvent::TypeTempo);
    ASSERT_NE(nullptr, tap->tempoEdit());
    EXPECT_TRUE(tap->tempoEdit()->isEditing());
    bench->key(kXGKeyEscape);
    ASSERT_TRUE(bench->settle());
    EXPECT_FALSE(tap->tempoEdit()->isEditing());

    // The unit follows a MIDI clock: no mode, no typed tempo.
    unit.editor().setMidiClock(true);
    post(KaUIEvent::LibrarianNotification, report("Device_SettingChanged",
                    {{"setting", JxVariant("MIDIClock")}, {"value", JxVariant(true)}, {"onDevice", JxVariant(true)}}));
    EXPECT_TRUE(h->externalClock());
    EXPECT_FALSE(modes->isEnabled(false));
    EXPECT_TRUE(tap->isExternal());
    EXPECT_EQ("[External]", tapText());
    post(KaUIEvent::TypeTempo);
    EXPECT_FALSE(tap->tempoEdit()->isEditing());
    // A fresh readiness reads the clock from the unit.
    pumpedPost(KaUIEvent::UnitReady);
    EXPECT_TRUE(h->externalClock());
    EXPECT_FALSE(modes->isEnabled(false));
    unit.editor().setMidiClock(false);
    pumpedPost(KaUIEvent::UnitReady);
    EXPECT_FALSE(h->externalClock());
    EXPECT_TRUE(modes->isEnabled(false));
    EXPECT_FALSE(tap->isExternal());
}

// The tap's limits are the unit's in every tempo mode: nothing is moved
// to another tempo on its way to the preset or the snapshot.
TEST_F(HeaderOnBench, TheTapsEndsReachTheUnitInEveryTempoMode) {
    simunit::BusUnit& unit = ready();
    KaHeaderViewController* h = header();
    KaPopupMenu* modes = h->tempoModeSelector();
    ASSERT_NE(nullptr, modes);
    uint32_t t = 10000;
    for (int32_t mode : {0, 1, 2}) {
        pumped([&] { modes->setValueNotify(mode, true, true); });
        ASSERT_EQ(mode, unit.editor().setting(kGlobalTempoId).i);
        struct End { uint32_t gapMs; float bpm; const char* text; };
        for (const End& end : {End{3900, 20.0f, "20.0"}, End{100, 240.0f, "240.0"}}) {
            t += 10000;  // a new series
            pumpedPost(KaUIEvent::TapTempo, JxVariant(t));
            pumpedPost(KaUIEvent::TapTempo, JxVariant(t + end.gapMs));
            t += end.gapMs;
            SCOPED_TRACE(testing::Message() << "mode " << mode << ", " << end.text);
            EXPECT_EQ(end.text, tapText());
            EXPECT_NEAR(end.bpm, unit.editor().tempo().f, 0.01f);
        }
    }
}

TEST_F(HeaderOnBench, TempoThatIsNotAFloatShowsNone) {
    ready();
    KaHeaderViewController* h = header();
    KaTapTempoButton* tap = h->tapButton();
    pumped([&] { h->tempoModeSelector()->setValueNotify(2, true, true); });
    post(KaUIEvent::LibrarianNotification, report("Device_SettingChanged",
                    {{"setting", JxVariant("@tempo")}, {"value", JxVariant(97.0f)}, {"onDevice", JxVariant(true)}}));
    EXPECT_EQ("97.0", tapText());
    struct Case {
        const char* what;
        JxVariant value;
    } cases[] = {{"text", JxVariant("fast")}, {"integer", JxVariant(int32_t(120))}, {"null", JxVariant()}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        post(KaUIEvent::LibrarianNotification, report("Device_SettingChanged", {{"setting", JxVariant("@tempo")}, {"value", c.value},
                                                  {"onDevice", JxVariant(true)}}));
        EXPECT_EQ(0.0f, tap->tempo());
        EXPECT_EQ("--.--", tapText());
        post(KaUIEvent::LibrarianNotification, report("Device_SettingChanged",
                        {{"setting", JxVariant("@tempo")}, {"value", JxVariant(97.0f)}, {"onDevice", JxVariant(true)}}));
    }
    // Per preset: the edit buffer's global "@tempo" changes the same way.
    pumped([&] { h->tempoModeSelector()->setValueNotify(1, true, true); });
    post(KaUIEvent::LibrarianNotification, report("EditBuffer_ParamChanged", {{"groupID", JxVariant("global")}, {"paramID", JxVariant("@tempo")},
                                                {"value", JxVariant("x")}, {"onDevice", JxVariant(true)}}));
    EXPECT_EQ("--.--", tapText());
}

TEST_F(HeaderOnBench, UndoAndRedoButtonsPutValuesBackOnTheUnitAndInTheSlider) {
    simunit::BusUnit& unit = ready();
    KaHeaderViewController* h = header();
    EXPECT_EQ("Nothing to Undo", orEmpty(bench->menuState(KaMenuCommand::Undo).text.cString()));
    EXPECT_FALSE(bench->menuState(KaMenuCommand::Undo).enabled);
    EXPECT_EQ("Nothing to Redo", orEmpty(bench->menuState(KaMenuCommand::Redo).text.cString()));
    EXPECT_FALSE(bench->menuState(KaMenuCommand::Redo).enabled);

    select("block5");
    KaParamView* first = view(0);
    ASSERT_NE(nullptr, first);
    auto* slider = dynamic_cast<XGSliderWidget*>(first->findChild(XGFourCC("sldr"), true));
    ASSERT_NE(nullptr, slider);
    const JxString param = first->paramId();
    const float before = variantToFloat(value("block5", param.cString()), -1);
    const int shownBefore = slider->getValue();
    slider->setFocus(true, true);
    pumped([&] { bench->key(kXGKeyDown); });
    const float after = variantToFloat(value("block5", param.cString()), -1);
    const int shownAfter = slider->getValue();
    ASSERT_NE(before, after);
    ASSERT_NE(shownBefore, shownAfter);
    auto unitValue = [&] {
        for (const auto& v : unit.editor().block(6).params)
            if (v.kind == simunit::EditorUnit::Value::Float && (std::fabs(v.f - before) < 1e-5 || std::fabs(v.f - after) < 1e-5))
                return v.f;
        return -1.0f;
    };
    EXPECT_NEAR(after, unitValue(), 1e-5);

    EXPECT_EQ("&Undo Set Parameter", orEmpty(bench->menuState(KaMenuCommand::Undo).text.cString()));
    EXPECT_TRUE(bench->menuState(KaMenuCommand::Undo).enabled);
    EXPECT_EQ("Nothing to Redo", orEmpty(bench->menuState(KaMenuCommand::Redo).text.cString()));
    EXPECT_TRUE(h->undoButton()->isEnabled(false));
    EXPECT_FALSE(h->redoButton()->isEnabled(false));

    bench->click(h->undoButton());
    ASSERT_TRUE(serveUntil([&] { return std::fabs(unitValue() - before) < 1e-5; }));
    EXPECT_FLOAT_EQ(before, variantToFloat(value("block5", param.cString()), -1));
    EXPECT_EQ(shownBefore, slider->getValue());
    EXPECT_EQ("Nothing to Undo", orEmpty(bench->menuState(KaMenuCommand::Undo).text.cString()));
    EXPECT_EQ("&Redo Set Parameter", orEmpty(bench->menuState(KaMenuCommand::Redo).text.cString()));
    EXPECT_FALSE(h->undoButton()->isEnabled(false));
    EXPECT_TRUE(h->redoButton()->isEnabled(false));

    bench->click(h->redoButton());
    ASSERT_TRUE(serveUntil([&] { return std::fabs(unitValue() - after) < 1e-5; }));
    EXPECT_EQ(shownAfter, slider->getValue());
    EXPECT_EQ("&Undo Set Parameter", orEmpty(bench->menuState(KaMenuCommand::Undo).text.cString()));
    EXPECT_FALSE(h->redoButton()->isEnabled(false));
}

TEST_F(HeaderOnBench, UndoNamesOfEveryKind) {
    ready();
    const char* names[] = {"",          "Set Parameter", "Change Model", "Set Device Setting",
                           "Move Item", "Add Item",      "Paste Item",   "Remove Item",
                           "Load Preset", "Clear All Blocks", "Move Item", "All Hardware Changes", ""};
    for (int32_t kind = 0; kind <= 12; ++kind) {
        SCOPED_TRACE(kind);
        EXPECT_EQ(names[kind], orEmpty(header()->undoName(kind).cString()));
    }
    EXPECT_EQ("", orEmpty(header()->undoName(-1).cString()));
}

TEST_F(HeaderOnBench, FailedSnapshotRecallIsReportedAndTheSelectorPutBack) {
    simunit::BusUnit& unit = ready();
    KaPopupMenu* selector = header()->snapshotSelector();
    ASSERT_EQ(0, selector->getValue());
    unit.editor().failNext(-5);
    pumped([&] {
        selector->setValueNotify(3, true, true);
        bench->serve();
    });
    // The unit's refusal comes back after the recall returned.
    ASSERT_TRUE(serveUntil([&] { return errorEvents() > 0; }));
    ASSERT_EQ(1, errorEvents());
    for (const JxUIEvent& e : bench->app().events)
        if (kindOf(e) == KaUIEvent::OperationFailed) {
            EXPECT_EQ("Failed to recall snapshot.", orEmpty(e.value["text"].toString().cString()));
            EXPECT_LT(e.value["error"].toInt32(), 0);
        }
    EXPECT_EQ(0u, unit.editor().currentSnapshot());
    EXPECT_EQ(0, selector->getValue());
    // A recall the unit reports as incomplete has its own text.
    post(KaUIEvent::LibrarianNotification, report("EditBuffer_KasmoSnapshotDidChange", {{"result", JxVariant(int32_t(1))}, {"onDevice", JxVariant(true)}}));
    bench->serve();
    ASSERT_EQ(2, errorEvents());
    JxUIEvent last;
    for (const JxUIEvent& e : bench->app().events)
        if (kindOf(e) == KaUIEvent::OperationFailed) last = e;
    EXPECT_EQ("The Kasmo device failed to recall snapshot data properly.", orEmpty(last.value["text"].toString().cString()));
    EXPECT_TRUE(last.value["error"].isNull());
}

// A snapshot switch the unit never answers is told as unanswered: the unit
// may well have switched, so it is not said to have failed the recall.
TEST_F(HeaderOnBench, ASnapshotSwitchTheUnitNeverAnswersIsNotCalledAFailedRecall) {
    simunit::BusUnit& unit = ready();
    KaPopupMenu* selector = header()->snapshotSelector();
    ASSERT_EQ(0, selector->getValue());
    unit.services().editorEndpoint.setAnswerDelayMs(simunit::ServiceEndpoint::kNeverAnswer);
    pumped([&] {
        selector->setValueNotify(2, true, true);
        bench->serve();
    });
    const auto texts = [&] {
        std::vector<std::string> out;
        for (const JxUIEvent& e : bench->app().events)
            if (kindOf(e) == KaUIEvent::OperationFailed) out.push_back(orEmpty(e.value["text"].toString().cString()));
        return out;
    };
    const auto told = [&](const std::string& text) {
        const std::vector<std::string> all = texts();
        return std::find(all.begin(), all.end(), text) != all.end();
    };
    const std::string late = "The Kasmo did not confirm the snapshot change.";
    const std::string failed = "The Kasmo device failed to recall snapshot data properly.";
    // The switch's own request and the snapshot's re-read each wait out their time.
    EXPECT_TRUE(bench->stepUntil([&] { return told(late) || told(failed); }));
    unit.services().editorEndpoint.setAnswerDelayMs(0);
    ASSERT_TRUE(bench->settle());
    EXPECT_TRUE(told(late));
    EXPECT_FALSE(told(failed));
    // A unit that answers and reports the recall incomplete still says so.
    post(KaUIEvent::LibrarianNotification,
         report("EditBuffer_KasmoSnapshotDidChange", {{"result", JxVariant(int32_t(-5))}, {"onDevice", JxVariant(true)}}));
    bench->serve();
    EXPECT_TRUE(told(failed));
}

// Edits the unit refuses or never answers are shown in the error bar, once
// for a whole burst of them (a slider dragged over 50 steps while the unit is
// silent), and the report goes when the unit takes an edit again. An edit
// the unit did not answer is not called refused: the unit may have taken it.
TEST_F(HeaderOnBench, FailedEditsShowOneReportThatGoesWhenAnEditIsTaken) {
    simunit::BusUnit& unit = ready();
    select("block5");
    XGSliderWidget* slider = dynamic_cast<XGSliderWidget*>(view(0)->findChild(XGFourCC("sldr"), true));
    ASSERT_NE(nullptr, slider);
    const auto keyStep = [&] {
        slider->setFocus(true, true);
        pumped([&] { bench->key(kXGKeyDown); });
    };
    const struct Case {
        const char* name;
        bool silent;
        const char* text;
    } cases[] = {{"refused", false, "The Kasmo device did not take the edit. ("},
                 {"silent during a drag", true, "The Kasmo did not confirm the edit. ("}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const int reports = errorEvents(), failures = unitEditFailures();
        if (c.silent) {
            unit.services().editorEndpoint.setAnswerDelayMs(simunit::ServiceEndpoint::kNeverAnswer);
            const XGRect t = slider->getThumbRect();
            const XGPoint o = slider->getOriginInRoot();
            XGPoint p{o.x + (t.left + t.right) / 2, o.y + (t.top + t.bottom) / 2};
            {
                kabench::ClockPump pump;
                bench->mouse(5, 0, p);
                bench->mouse(1, 0, p);
                for (int i = 0; i < 50; ++i) {
                    p.x += (i % 2) ? 3 : -4;
                    bench->mouse(5, 0, p);
                    bench->serve();
                }
                bench->mouse(2, 0, p);
            }
            // Every request of the drag times out in turn, 5 s each: time
            // moves in half seconds, once the threads on the clock wait.
            for (int i = 0; i < 2000 && requestsWaiting() > 0; ++i) {
                bench->serve();
                while (!platform::clock::testing::quiet()) std::this_thread::yield();
                platform::clock::advanceMs(500);
            }
            ASSERT_EQ(0u, requestsWaiting());
            unit.services().editorEndpoint.setAnswerDelayMs(0);
            ASSERT_TRUE(bench->settle());
            EXPECT_GT(unitEditFailures() - failures, 10);
        } else {
            unit.editor().failNext(-5);
            keyStep();
            EXPECT_EQ(1, unitEditFailures() - failures);
        }
        EXPECT_EQ(1, errorEvents() - reports);
        EXPECT_TRUE(barShown());
        EXPECT_EQ(0u, barText().rfind(c.text, 0)) << barText();

        // The next edit the unit takes ends the report.
        keyStep();
        EXPECT_FALSE(barShown());
        EXPECT_EQ(1, errorEvents() - reports);
    }
}

// A report the person dismissed stays away for the rest of the burst; a
// later failure after an edit was taken is reported again.
TEST_F(HeaderOnBench, ADismissedEditReportStaysAwayUntilAnEditIsTaken) {
    simunit::BusUnit& unit = ready();
    select("block5");
    XGSliderWidget* slider = dynamic_cast<XGSliderWidget*>(view(0)->findChild(XGFourCC("sldr"), true));
    ASSERT_NE(nullptr, slider);
    slider->setFocus(true, true);
    const auto step = [&](bool refused) {
        if (refused) unit.editor().failNext(-5);
        pumped([&] { bench->key(kXGKeyDown); });
    };
    step(true);
    ASSERT_EQ(1, errorEvents());
    ASSERT_TRUE(barShown());
    bench->click(bench->app().errorBar());
    ASSERT_TRUE(bench->settle());
    ASSERT_FALSE(barShown());
    step(true);
    EXPECT_EQ(1, errorEvents());
    EXPECT_FALSE(barShown());
    step(false);
    step(true);
    EXPECT_EQ(2, errorEvents());
    EXPECT_TRUE(barShown());
}

// A failed global EQ reset has its own report; the report of a failed edit
// does not take it away.
TEST_F(HeaderOnBench, FailedEqResetIsReported) {
    simunit::BusUnit& unit = ready();
    unit.editor().failNext(-5);
    pumped([&] { EXPECT_EQ(0, lib()->setDeviceSetting(JxVariant("EQReset"), JxVariant(true), 0)); });
    ASSERT_TRUE(serveUntil([&] { return errorEvents() > 0; }));
    EXPECT_EQ(1, errorEvents());
    EXPECT_TRUE(barShown());
    EXPECT_EQ(0u, barText().rfind("Failed to reset the global EQ.", 0)) << barText();
    // An edit taken afterwards leaves it: it is not the edits' report.
    select("block5");
    XGSliderWidget* slider = dynamic_cast<XGSliderWidget*>(view(0)->findChild(XGFourCC("sldr"), true));
    ASSERT_NE(nullptr, slider);
    slider->setFocus(true, true);
    pumped([&] { bench->key(kXGKeyDown); });
    EXPECT_TRUE(barShown());
}

// Before the unit said where it plays, the header asks and does not wait:
// it shows no place at once, with the clock unmoved, and the place once the
// unit answers, late or, after a silence, when asked again.
TEST_F(HeaderOnBench, APlaceNotKnownYetIsShownWhenTheUnitAnswers) {
    simunit::BusUnit& unit = ready();
    KaHeaderViewController* h = header();
    const struct Case {
        const char* name;
        uint64_t delayMs;
        int32_t preset;
        const char* number;
    } cases[] = {{"late", 3000, 5, "02B"}, {"never", simunit::ServiceEndpoint::kNeverAnswer, 9, "03B"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The edit buffer not told yet where the unit plays.
        IKasmoEditBufferContext* edit = lib()->lockEditBuffer();
        if (auto* context = dynamic_cast<KasmoEditBufferContext*>(edit)) context->setDevicePresetLocation(-1, -1);
        if (edit) lib()->unlockEditBuffer();
        unit.editor().setLocation(0, c.preset);
        unit.services().editorEndpoint.setAnswerDelayMs(c.delayMs);
        const uint64_t t0 = platform::clock::nowNs();
        h->handleAppEvent(uiEvent(KaUIEvent::UnitReady));
        EXPECT_EQ(t0, platform::clock::nowNs());
        EXPECT_EQ(-1, h->presetIndex());
        if (c.delayMs == simunit::ServiceEndpoint::kNeverAnswer) {
            bench->step(10000);
            EXPECT_NE(c.preset, h->presetIndex());
            unit.services().editorEndpoint.setAnswerDelayMs(0);
            h->handleAppEvent(uiEvent(KaUIEvent::UnitReady));
        }
        ASSERT_TRUE(serveUntil([&] { return h->presetIndex() == c.preset; }));
        EXPECT_EQ(0, h->setlistIndex());
        EXPECT_EQ(c.number, shownNumber());
        unit.services().editorEndpoint.setAnswerDelayMs(0);
    }
}

// A preset switch whose read the unit answers late or never: the bar says
// the window may show an older preset, the header names the preset the unit
// plays, and the next request the unit answers brings the read, which takes
// the report away.
TEST_F(HeaderOnBench, AnUnansweredReadAfterAPresetSwitchIsReportedAndMadeOnceTheUnitAnswers) {
    simunit::BusUnit& unit = ready();
    const struct Case {
        const char* name;
        uint64_t delayMs;
        int32_t preset;
        const char* number;
    } cases[] = {{"late", 6000, 4, "02A"}, {"never", simunit::ServiceEndpoint::kNeverAnswer, 8, "03A"}};
    const auto editBufferName = [&] {
        JxVariant name;
        lib()->getPresetMetaValue(JxVariant("name"), name);
        return orEmpty(name.toString().cString());
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string before = editBufferName();
        const std::string played = "S0P" + std::to_string(c.preset);
        ASSERT_NE(before, played);
        const int reports = errorEvents();
        unit.services().editorEndpoint.setAnswerDelayMs(c.delayMs);
        pumped([&] { bench->app().worker()->loadPreset(0, uint32_t(c.preset)); });
        ASSERT_TRUE(serveUntil([&] { return errorEvents() > reports; }));
        EXPECT_EQ(std::make_pair(0, c.preset), unitLocation(unit));
        EXPECT_EQ(played, unit.editor().presetName());
        EXPECT_EQ(c.number, shownNumber());
        EXPECT_EQ(played, shownName());
        EXPECT_EQ(before, editBufferName());
        EXPECT_TRUE(barShown());
        EXPECT_EQ(0u, barText().rfind("Kasmo Edit could not read the preset from the Kasmo", 0)) << barText();

        unit.services().editorEndpoint.setAnswerDelayMs(0);
        pumped([&] { bench->menuCommand(KaMenuCommand::Snapshot2); });
        ASSERT_TRUE(serveUntil([&] { return editBufferName() == played; }));
        EXPECT_EQ(played, shownName());
        EXPECT_EQ(c.number, shownNumber());
        EXPECT_FALSE(barShown());
        EXPECT_EQ(reports + 1, errorEvents());
    }
}

// A read cut short by the unit's leaving is no failure to leave up: the
// window shows no unit then.
TEST_F(HeaderOnBench, AReadTheUnitLeftUnansweredLeavesNoReport) {
    simunit::BusUnit& unit = ready();
    unit.services().editorEndpoint.setAnswerDelayMs(simunit::ServiceEndpoint::kNeverAnswer);
    pumped([&] { bench->app().worker()->loadPreset(0, 6); });
    bench->unplug(unit);
    ASSERT_TRUE(bench->settle());
    bench->step(10000);
    ASSERT_TRUE(bench->settle());
    EXPECT_FALSE(barShown()) << barText();
}

// A place the unit failed to give is asked again once the unit next finishes
// a job, and shown when it answers.
TEST_F(HeaderOnBench, APlaceTheUnitFailedToGiveIsAskedAgainWhenItAnswersAgain) {
    simunit::BusUnit& unit = ready();
    KaHeaderViewController* h = header();
    IKasmoEditBufferContext* edit = lib()->lockEditBuffer();
    if (auto* context = dynamic_cast<KasmoEditBufferContext*>(edit)) context->setDevicePresetLocation(-1, -1);
    if (edit) lib()->unlockEditBuffer();
    unit.editor().setLocation(0, 9);
    unit.services().editorEndpoint.setAnswerDelayMs(simunit::ServiceEndpoint::kNeverAnswer);
    h->handleAppEvent(uiEvent(KaUIEvent::UnitReady));
    bench->step(10000);
    EXPECT_TRUE(bench->settle());
    EXPECT_EQ(-1, h->presetIndex());
    EXPECT_EQ("", shownNumber());

    unit.services().editorEndpoint.setAnswerDelayMs(0);
    pumped([&] { bench->app().worker()->getPresetNames(0, 0, 0); });
    ASSERT_TRUE(serveUntil([&] { return h->presetIndex() == 9; }));
    EXPECT_EQ(0, h->setlistIndex());
    EXPECT_EQ("03B", shownNumber());
}

// The unit stores its preset into another slot under a new name and plays
// it there, while its Librarian service answers late or never: the name the
// librarian held for the slot is stale, so it must be asked of the unit. The
// UI thread waits for none of it: the header shows the slot's number at
// once, no name of another preset meanwhile, and the slot's name once the
// unit gives it (after a silence, once the unit next finishes a job).
TEST_F(HeaderOnBench, ASlotNameTheLibrarianDoesNotHoldIsReadWithoutTheWindowWaiting) {
    simunit::BusUnit& unit = ready();
    KaHeaderViewController* h = header();
    const struct Case {
        const char* name;
        uint64_t delayMs;
        int32_t preset;
        const char* number;
    } cases[] = {{"late", 3000, 6, "02C"}, {"never", simunit::ServiceEndpoint::kNeverAnswer, 10, "03C"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string stored = std::string("Stored ") + c.name;
        // The edit buffer is not read again: only the slot's read can name it.
        unit.services().editorEndpoint.setAnswerDelayMs(simunit::ServiceEndpoint::kNeverAnswer);
        unit.services().librarianEndpoint.setAnswerDelayMs(c.delayMs);
        unit.library().setPreset(0, uint32_t(c.preset), stored, bench->presetForm(stored));
        unit.editor().setPresetName(stored);
        unit.editor().setLocation(0, c.preset);
        const uint64_t waited = bench->uiWaitedMs();
        unit.notify().presetStored(0, c.preset);
        unit.notify().presetPlaying(0, c.preset);

        ASSERT_TRUE(bench->stepUntil([&] { return h->presetIndex() == c.preset; }));
        EXPECT_EQ(c.number, shownNumber());
        EXPECT_EQ("", shownName()) << "a name the unit did not give";
        if (c.delayMs == simunit::ServiceEndpoint::kNeverAnswer) {
            bench->step(10000);
            EXPECT_EQ("", shownName());
            EXPECT_EQ(waited, bench->uiWaitedMs()) << "the UI thread waited for the unit";
            unit.services().librarianEndpoint.setAnswerDelayMs(0);
            bench->app().worker()->getPresetNames(0, 0, 0);
        }
        ASSERT_TRUE(bench->stepUntil([&] { return shownName() == stored; }));
        EXPECT_EQ(c.number, shownNumber());
        EXPECT_EQ(waited, bench->uiWaitedMs()) << "the UI thread waited for the unit";

        unit.services().editorEndpoint.setAnswerDelayMs(0);
        unit.services().librarianEndpoint.setAnswerDelayMs(0);
        ASSERT_TRUE(bench->settle());
    }
}

// A name read for a slot the unit has left since is not shown.
TEST_F(HeaderOnBench, ASlotNameReadForASlotLeftSinceIsNotShown) {
    simunit::BusUnit& unit = ready();
    KaHeaderViewController* h = header();
    unit.services().editorEndpoint.setAnswerDelayMs(simunit::ServiceEndpoint::kNeverAnswer);
    unit.services().librarianEndpoint.setAnswerDelayMs(2000);
    unit.library().setPreset(0, 6, "Left Behind", bench->presetForm("Left Behind"));
    unit.editor().setLocation(0, 6);
    unit.notify().presetStored(0, 6);
    unit.notify().presetPlaying(0, 6);
    ASSERT_TRUE(bench->stepUntil([&] { return h->presetIndex() == 6; }));
    // The unit moves on to a slot whose name the librarian holds, before
    // the read of slot 6 is back.
    unit.editor().setLocation(0, 7);
    unit.notify().presetPlaying(0, 7);
    ASSERT_TRUE(bench->stepUntil([&] { return h->presetIndex() == 7; }));
    EXPECT_EQ("S0P7", shownName());
    bench->step(6000);
    EXPECT_EQ("02D", shownNumber());
    EXPECT_EQ("S0P7", shownName());
    unit.services().editorEndpoint.setAnswerDelayMs(0);
    unit.services().librarianEndpoint.setAnswerDelayMs(0);
}

}  // namespace

// The signal-flow controllers on the bench: the program's application over
// the simulated unit, the editor layout's signal-flow area built by the
// editor's widget factory, every action checked on the unit's side.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <memory>
#include <string>

#include "InspectorBench.h"
#include "ViewsBench.h"
#include "editor/models/KaModelCatalog.h"
#include "editor/testing/ClockPump.h"
#include "editor/testing/KaBench.h"
#include "editor/views/KaEditorModels.h"
#include "editor/views/KaSignalFlowViewController.h"
#include "editor/widgets/KaContextMenu.h"
#include "editor/widgets/KaCtrlAssignSelector.h"
#include "edlib/undo/JxEdLib_UndoMgr.h"
#include "librarian/KasmoEditorLibrarian.h"
#include "platform/clock/Clock.h"
#include "xg/testing/OffscreenPort.h"
#include "xg/widgets/XGRootWidget.h"
#include "xg/window/XGDragData.h"

namespace {

using kabench::KaBench;

std::string text(const JxVariant& v) {
    const JxString* s = v.asString();
    return s && s->cString() ? s->cString() : "";
}

std::string text(const JxString& s) { return s.cString() ? s.cString() : ""; }

JxVariant dict(std::initializer_list<std::pair<const char*, JxVariant>> entries) {
    JxVariant v;
    v.makeDictionary();
    for (const auto& [key, value] : entries) v[key] = value;
    return v;
}

KaSignalFlowViewController* flowOf(kabench::BenchApp& app) {
    auto* main = dynamic_cast<KaMainViewController*>(app.mainViewController());
    KaEditorViewController* editor = main ? main->editorController() : nullptr;
    auto* container =
        editor ? dynamic_cast<KaSignalFlowContainerViewController*>(editor->signalFlowController()) : nullptr;
    return container ? container->flowController() : nullptr;
}

// The program's window with the editor's factories over a plugged unit; its
// signal-flow area is the one the editor area built.
struct FlowBench {
    FlowBench() {
        EXPECT_TRUE(bench.settle());
        unit = &bench.addUnit();
        bench.plug(*unit);
        EXPECT_TRUE(bench.settle());
        flow = flowOf(bench.app());
        EXPECT_NE(nullptr, flow);
    }
    // The unit leaves before the bench ends, so its connection is torn down
    // on its own rather than inside the bench's shutdown.
    ~FlowBench() {
        bench.unplug(*unit);
        bench.settle();
    }
    // An event as the application hands it to its views.
    void send(KaUIEvent code, const JxVariant& value = JxVariant()) {
        bench.app().handleUIEvent(uiEvent(code, value));
    }
    void report(const char* what, std::initializer_list<std::pair<const char*, JxVariant>> entries = {}) {
        JxVariant v;
        v.makeDictionary();
        v["what"] = JxVariant(what);
        for (const auto& [key, value] : entries) v[key] = value;
        send(KaUIEvent::LibrarianNotification, v);
    }
    KasmoEditorLibrarian& lib() { return *bench.app().librarian(); }
    JxVariant value(const char* group, const char* param, int32_t dsp = 0) {
        JxVariant v;
        lib().getParamValue(dsp, JxVariant(group), JxVariant(param), v);
        return v;
    }
    KaSignalFlowView* view() { return flow->view(); }
    KaSFVItem* item(int slot) { return view()->itemAtPosition(uint32_t(slot)); }
    // Runs f on this (the UI) thread while time moves on beside it, as the
    // real clock does for the librarian's requests that wait for the unit.
    template <class F>
    void ui(F f) {
        {
            kabench::ClockPump pump(1, std::chrono::microseconds(200));
            f();
        }
        bench.settle();
    }
    void click(XGWidget* w, int button = 0) {
        ui([&] { bench.click(w, button); });
    }
    void key(int code, uint32_t modifiers = 0) {
        ui([&] { bench.key(code, modifiers); });
    }
    size_t handled(KaUIEvent code) {
        const auto& h = bench.app().handled;
        return size_t(std::count(h.begin(), h.end(), code));
    }
    std::vector<int32_t> menuValues() {
        std::vector<int32_t> out;
        if (KaContextMenu* menu = flow->contextMenu())
            for (int i = 0; i < menu->itemCount(); ++i) out.push_back(menu->itemAt(i)->value);
        return out;
    }
    KaAssignData* assignData() { return KaEditorModels::of(&bench.app())->assignData(); }

    // ---- a block dragged through the toolkit's routing, as the window
    // port runs it: the root's drag-over, drop and the source's end.
    XGRootWidget* root() { return bench.root(); }
    XGDragData* payload() { return bench.app().port().lastDragPayload(); }
    // A point of a column of the view (0 the input, 1 to 10 the slots) in
    // root coordinates; fraction across the column.
    XGPoint column(int index, double fraction = 0.5) {
        const XGRect b = view()->getLocalBounds();
        const int width = b.width() / 12;
        const XGPoint o = view()->getOriginInRoot();
        return XGPoint{o.x + index * width + int(width * fraction), o.y + b.height() / 2};
    }
    int columnLeft(int index) { return index * (view()->getLocalBounds().width() / 12) + 2; }
    // Pressed on the item and moved with the button held; true when a drag began.
    bool startDrag(KaSFVItem* item) {
        const int before = bench.app().port().runDragCount();
        const XGPoint p = KaBench::centreOf(item);
        ui([&] {
            bench.mouse(5, 0, p);
            bench.mouse(1, 0, p);
            bench.mouse(5, 0, XGPoint{p.x + 12, p.y});
        });
        pressed = p;
        return bench.app().port().runDragCount() == before + 1;
    }
    XGDropResult over(const XGPoint& p, uint32_t modifiers = 0) {
        last = XGDropResult{};
        root()->dragOver(true, p, modifiers, payload(), 3, &last);
        return last;
    }
    // The drop where the last drag-over left it, then the drag's end in
    // this window with the answer the target gave.
    bool dropAt(const XGPoint& p) {
        XGDropResult result = last;
        XGDragData::Block* block = payload() ? payload()->find(result.format) : nullptr;
        bool accepted = false;
        ui([&] { accepted = root()->drop(true, p, block, &result); });
        endDrag(true, result);
        return accepted;
    }
    // A drag that ended without a drop here.
    void endDrag(bool here, XGDropResult result = XGDropResult{}) {
        ui([&] {
            root()->onDragSourceEnd(here, &result);
            bench.mouse(2, 0, pressed);
        });
    }
    // Every block's "@position" on the unit, by key.
    std::map<std::string, uint32_t> unitChain() {
        std::map<std::string, uint32_t> out;
        for (int i = 0; i < 10; ++i) {
            const std::string key = "block" + std::to_string(i);
            out[key] = value(key.c_str(), "@position").toUInt32();
        }
        return out;
    }
    static std::map<std::string, uint32_t> chainOf(KaSignalFlowData* data) {
        std::map<std::string, uint32_t> out;
        for (int i = 0; i < 10; ++i) out[text(data->slot(i)->key)] = data->slot(i)->position;
        return out;
    }
    XGDropResult last;
    XGPoint pressed;

    viewsbench::EditorFactories factories;
    KaBench bench;
    simunit::BusUnit* unit = nullptr;
    KaSignalFlowViewController* flow = nullptr;
};

}  // namespace


// The simulated unit's preset: a volume pedal (slot 0), a bypassed wah (1),
// empty slots 2 and 3, a bypassed loop (4), an amp (5, display category 0),
// a cab (6, category 1), a bypassed EQ (7), empty 8 and 9.

TEST(SignalFlowViewController, TheChainIsTheUnitsAndASelectionMovesItsCursor) {
    FlowBench f;
    KaSignalFlowData* data = f.flow->data();
    ASSERT_NE(nullptr, data);
    for (int i = 0; i < 10; ++i) {
        EXPECT_EQ(uint32_t(i), f.value(text(data->slot(i)->key).c_str(), "@position").toUInt32());
        EXPECT_EQ(data->slot(i), f.item(i)->object());
    }
    EXPECT_TRUE(f.view()->isVisible(true));

    const size_t before = f.bench.editorRequests(*f.unit).size();
    f.click(f.item(1));
    EXPECT_EQ(f.item(1), f.view()->selectedItem());
    EXPECT_EQ(f.view(), f.bench.root()->getFocusWidget());
    EXPECT_EQ("block1", text(f.value("global", "@cursor_group", -1)));
    EXPECT_GT(f.bench.editorRequests(*f.unit).size(), before);
    EXPECT_GE(f.handled(KaUIEvent::ParameterSelected), 1u);

    // The unit's cursor selects without being written back.
    const size_t sent = f.bench.editorRequests(*f.unit).size();
    f.report("EditBuffer_KasmoCursorChange", {{"groupID", JxVariant("block6")}, {"onDevice", JxVariant(true)}});
    EXPECT_EQ(f.item(6), f.view()->selectedItem());
    EXPECT_EQ(sent, f.bench.editorRequests(*f.unit).size());
    EXPECT_EQ("block1", text(f.value("global", "@cursor_group", -1)));
}

TEST(SignalFlowViewController, ShortcutKeysSelectByCategoryAndAct) {
    FlowBench f;
    f.click(f.item(0));
    struct Row {
        int key;
        uint32_t modifiers;
        KaSFVItem* expected;
    };
    const Row rows[] = {
        {1, 0, f.item(5)},                  // A: the amp's category
        {3, 0, f.item(6)},                  // C: the cab's
        {9, 0, f.view()->inputItem()},      // I
        {15, 0, f.view()->outputItem()},    // O
        {28, 0, f.item(0)},                 // 1: the first ordinary block
        {29, 0, f.item(1)},                 // 2: the second
        {23, 0, f.item(1)},                 // W: no such block, the selection stays
        {9, 1, f.item(1)},                  // Shift+I is no shortcut
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.key);
        f.key(r.key, r.modifiers);
        EXPECT_EQ(r.expected, f.view()->selectedItem());
    }

    // Space bypasses the selected wah on the unit, and again brings it back.
    const bool enabled = f.value("block1", "@enabled").toBool();
    const size_t sent = f.bench.editorRequests(*f.unit).size();
    f.key(37);
    EXPECT_EQ(!enabled, f.value("block1", "@enabled").toBool());
    EXPECT_GT(f.bench.editorRequests(*f.unit).size(), sent);
    EXPECT_EQ(JxEdLib_UndoMgr::kSetParameter, f.lib().undoOperationType(false));
    f.key(37);
    EXPECT_EQ(enabled, f.value("block1", "@enabled").toBool());

    // Tab and Return hand the focus on; Return opens the parameters first.
    // Each key is given to the view, since the last one moved the focus away.
    auto keyToView = [&](int code, uint32_t modifiers = 0) {
        f.view()->setFocus(true, false);
        f.key(code, modifiers);
    };
    const size_t focus = f.handled(KaUIEvent::MoveFocus), params = f.handled(KaUIEvent::ShowParameterPane);
    keyToView(49);
    EXPECT_EQ(focus + 1, f.handled(KaUIEvent::MoveFocus));
    keyToView(52);
    EXPECT_EQ(params + 1, f.handled(KaUIEvent::ShowParameterPane));
    EXPECT_EQ(focus + 2, f.handled(KaUIEvent::MoveFocus));
    keyToView(52, 2);   // Control+Return: nothing
    EXPECT_EQ(params + 1, f.handled(KaUIEvent::ShowParameterPane));
    EXPECT_EQ(focus + 2, f.handled(KaUIEvent::MoveFocus));
}

TEST(SignalFlowViewController, DoubleClickOpensTheParametersOfABlockWithAModel) {
    FlowBench f;
    // As the window gives one: the first click, then the double click.
    const auto doubleClick = [&](const XGPoint& p) {
        for (int type : {1, 2, 3, 2}) f.bench.mouse(type, 0, p);
        f.bench.settle();
    };
    doubleClick(KaBench::centreOf(f.item(2)));
    EXPECT_EQ(0u, f.handled(KaUIEvent::ShowParameterPane));
    doubleClick(KaBench::centreOf(f.item(0)));
    const auto& h = f.bench.app().handled;
    const auto pane = std::find(h.begin(), h.end(), KaUIEvent::ShowParameterPane);
    ASSERT_NE(h.end(), pane);
    EXPECT_NE(h.end(), std::find(pane, h.end(), KaUIEvent::MoveFocus));

    // The cursor moved elsewhere between the two presses (an undo, the
    // unit): the double-clicked block is the one selected and shown.
    const XGPoint at = KaBench::centreOf(f.item(1));
    f.bench.mouse(1, 0, at);
    f.bench.mouse(2, 0, at);
    f.bench.settle();
    ASSERT_EQ(f.item(1), f.view()->selectedItem());
    f.report("EditBuffer_KasmoCursorChange", {{"groupID", JxVariant("block0")}, {"onDevice", JxVariant(false)}});
    ASSERT_EQ(f.item(0), f.view()->selectedItem());
    f.bench.mouse(3, 0, at);
    f.bench.mouse(2, 0, at);
    f.bench.settle();
    EXPECT_EQ(f.item(1), f.view()->selectedItem());
    EXPECT_FALSE(f.item(0)->isSelected());
}

TEST(SignalFlowViewController, BlockActionsReachTheUnitOrReportTheirFailure) {
    FlowBench f;
    auto barShows = [&](const char* message) {
        const char* bar = f.bench.app().lastErrorBarText().cString();
        return bar && std::string(bar).find(message) != std::string::npos;
    };
    // Copy and paste through the system clipboard, or the copy's failure shown.
    const bool copyable = f.lib().canCopyBlock(1, 0, JxVariant("block0")) >= 0;
    f.ui([&] { f.flow->copyBlock(f.item(0)); });
    if (!copyable) {
        EXPECT_TRUE(barShows("Failed to copy item."));
    }
    f.ui([&] { f.flow->pasteBlock(f.item(2)); });
    if (copyable)
        EXPECT_EQ("VQ2_VolumePedal", text(f.value("block2", "@model")));
    else
        EXPECT_TRUE(barShows("Failed to paste item."));
    f.ui([&] { f.flow->clearBlock(f.item(4)); });
    EXPECT_NE("VQ2_FXLoopMono1", text(f.value("block4", "@model")));
    EXPECT_EQ(JxEdLib_UndoMgr::kRemoveItem, f.lib().undoOperationType(false));

    // The input cannot be removed: the error table's text reaches the user.
    const size_t errors = f.handled(KaUIEvent::OperationFailed);
    f.ui([&] { f.flow->clearBlock(f.view()->inputItem()); });
    EXPECT_EQ(errors + 1, f.handled(KaUIEvent::OperationFailed));
    EXPECT_TRUE(barShows("Failed to remove item."));

    // A report of a changed flow rereads the chain.
    JxVariant report;
    report.makeDictionary();
    report["what"] = JxVariant("EditBuffer_KasmoSignalFlowDidChange");
    f.send(KaUIEvent::LibrarianNotification, report);
    ASSERT_NE(nullptr, f.flow->data()->find("block4")->model);
    EXPECT_NE("VQ2_FXLoopMono1", std::string(f.flow->data()->find("block4")->model->id.cString()));
    EXPECT_NE(0u, f.flow->lastChangeTime());
}

TEST(SignalFlowViewController, ContextMenusOfferWhatTheLibrarianAllows) {
    FlowBench f;
    auto has = [](const std::vector<int32_t>& v, int32_t x) { return std::find(v.begin(), v.end(), x) != v.end(); };
    // The input: Copy and Paste at most, or nothing when both are refused.
    f.flow->showContextMenu(f.view()->inputItem(), XGPoint{10, 10});
    for (int32_t v : f.menuValues()) EXPECT_TRUE(v == 6 || v == 7) << v;
    // The amp (display category 0): no Cut, no Clear Block.
    f.flow->showContextMenu(f.item(5), XGPoint{10, 10});
    std::vector<int32_t> amp = f.menuValues();
    EXPECT_TRUE(has(amp, 3));
    EXPECT_FALSE(has(amp, 5));
    EXPECT_FALSE(has(amp, 1));
    // An ordinary block that can go: Cut and Clear Block, enabled.
    f.flow->showContextMenu(f.item(4), XGPoint{10, 10});
    std::vector<int32_t> loop = f.menuValues();
    ASSERT_TRUE(has(loop, 1));
    EXPECT_TRUE(has(loop, 5));
    KaContextMenu* menu = f.flow->contextMenu();
    EXPECT_FALSE(menu->findItemByValue(1, false)->flags & 1u);
    EXPECT_STREQ("Enable", menu->findItemByValue(3, false)->text);   // the loop is bypassed
    EXPECT_TRUE(menu->isOpen());
    f.bench.root()->resetState(0x10);
}

TEST(SignalFlowViewController, EditMenuStatesFollowTheSelection) {
    FlowBench f;
    JxMenuItemState state;
    f.click(f.item(4));
    ASSERT_TRUE(f.flow->handleMenuCommand(toCode(KaMenuCommand::Clear), &state));
    EXPECT_TRUE(state.enabled);
    EXPECT_EQ(JxString("C&lear Block"), state.text);
    ASSERT_TRUE(f.flow->handleMenuCommand(toCode(KaMenuCommand::Cut), &state));
    EXPECT_EQ(JxString("Cu&t Block"), state.text);
    f.click(f.item(5));
    ASSERT_TRUE(f.flow->handleMenuCommand(toCode(KaMenuCommand::Clear), &state));
    EXPECT_FALSE(state.enabled);   // the amp stays
    // With the keyboard elsewhere the menu bar finds the Edit commands disabled.
    f.bench.root()->setFocusWidget(nullptr, false);
    f.view()->notify(kXGNotifyFocus, nullptr);
    EXPECT_FALSE(f.bench.menuState(KaMenuCommand::Copy).enabled);
    // The menu command clears through the librarian.
    // Through the menu bar: the editor area hands the Edit menu to the flow
    // while it holds the keyboard.
    f.click(f.item(4));
    EXPECT_EQ("C&lear Block", text(f.bench.menuState(KaMenuCommand::Clear).text));
    bool sent = false;
    // The command arrives as a posted event, served while time moves on.
    f.ui([&] {
        sent = f.bench.menuCommand(KaMenuCommand::Clear);
        f.bench.serve();
    });
    EXPECT_TRUE(sent);
    EXPECT_NE("VQ2_FXLoopMono1", text(f.value("block4", "@model")));
}

// What the unit holds in each of its slots, to tell whether an action changed it.
static std::vector<std::string> unitHolds(simunit::BusUnit& unit) {
    std::vector<std::string> out;
    for (int slot = 0; slot < simunit::EditorUnit::kSlots; ++slot) {
        const simunit::EditorUnit::Block b = unit.editor().block(slot);
        std::string line = b.present ? std::to_string(b.model) : "none";
        line += " route=" + std::to_string(b.route);
        for (const auto& v : b.params)
            line += " " + std::to_string(int(v.kind)) + ":" + std::to_string(v.b) + ":" + std::to_string(v.i) + ":" +
                    std::to_string(v.f);
        out.push_back(line);
    }
    return out;
}

// Each kind of copied block onto an empty slot, a block of its kind and one
// of another kind: the paste is offered in the Edit menu and the block's own
// menu while a block is copied, and either changes the unit or says why not.
TEST(SignalFlowViewController, APasteEitherChangesTheUnitOrSaysWhyNot) {
    FlowBench f;
    // A pitch block (the one-per-preset kind) in empty slot 8.
    f.ui([&] { f.lib().insertBlock(0, JxVariant("VQ2_PitchShifter"), JxVariant(f.item(8)->object()->key), 0); });
    ASSERT_EQ("VQ2_PitchShifter", text(f.value(text(f.item(8)->object()->key).c_str(), "@model")));
    constexpr int kInput = -1, kOutput = -2;
    // Items are looked up afresh: a paste rebuilds the chain's items.
    auto at = [&](int place) {
        return place == kInput ? f.view()->inputItem() : place == kOutput ? f.view()->outputItem() : f.item(place);
    };
    struct Row {
        const char* what;
        int source;
        // Turned on the source after its copy, so a paste over itself shows.
        const char* param;
        JxVariant turned;
        int target;
        bool pastes;
        // Cleared after its copy: the pitch block's limit then leaves room.
        bool clearSource = false;
    };
    // In order: the pastes into empty slots take slots 2 and 9, so the
    // other rows use slot 3.
    const Row rows[] = {
        {"amp onto an empty slot", 5, "Drive", JxVariant(0.9), 3, false},
        {"amp onto an effect", 5, "Drive", JxVariant(0.9), 1, false},
        {"amp onto itself", 5, "Drive", JxVariant(0.1), 5, true},
        {"cab onto an empty slot", 6, "Distance", JxVariant(9.0), 3, false},
        {"cab onto the amp", 6, "Distance", JxVariant(9.0), 5, false},
        {"cab onto itself", 6, "Distance", JxVariant(2.0), 6, true},
        {"effect onto the amp", 1, "Position", JxVariant(0.2), 5, false},
        {"effect onto another effect", 1, "Position", JxVariant(0.3), 7, true},
        {"effect onto an empty slot", 1, "Position", JxVariant(0.4), 2, true},
        {"pitch onto the cab", 8, "Interval", JxVariant(int32_t(-5)), 6, false},
        {"pitch onto itself", 8, "Interval", JxVariant(int32_t(7)), 8, true},
        // A second pitch block is beyond the unit's limit.
        {"pitch onto an empty slot", 8, "Interval", JxVariant(int32_t(3)), 3, false},
        {"pitch, then cleared, onto an empty slot", 8, "Interval", JxVariant(int32_t(3)), 9, true, true},
        {"input onto an empty slot", kInput, "GateEnable", JxVariant(true), 3, false},
        {"input onto the output", kInput, "GateEnable", JxVariant(true), kOutput, false},
        {"input onto an effect", kInput, "GateEnable", JxVariant(true), 1, false},
        {"input onto itself", kInput, "GateEnable", JxVariant(false), kInput, true},
        {"output onto the input", kOutput, "Level", JxVariant(0.8), kInput, false},
        {"output onto an empty slot", kOutput, "Level", JxVariant(0.8), 3, false},
        {"output onto itself", kOutput, "Level", JxVariant(0.3), kOutput, true},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        f.ui([&] { f.flow->copyBlock(at(r.source)); });
        const JxVariant sourceKey(at(r.source)->object()->key);
        f.ui([&] { f.lib().setParamValue(0, sourceKey, JxVariant(r.param), r.turned, 0); });
        if (r.clearSource) f.ui([&] { f.flow->clearBlock(at(r.source)); });

        f.click(at(r.target));
        const bool editMenu = f.bench.menuState(KaMenuCommand::Paste).enabled;
        f.flow->showContextMenu(at(r.target), XGPoint{10, 10});
        const auto* item = f.flow->contextMenu() ? f.flow->contextMenu()->findItemByValue(7, false) : nullptr;
        const bool contextMenu = item && !(item->flags & 1u);
        f.bench.root()->resetState(0x10);

        const std::vector<std::string> before = unitHolds(*f.unit);
        const size_t errors = f.handled(KaUIEvent::OperationFailed);
        f.ui([&] { f.flow->pasteBlock(at(r.target)); });
        EXPECT_EQ(r.pastes, unitHolds(*f.unit) != before);
        EXPECT_EQ(errors + (r.pastes ? 0 : 1), f.handled(KaUIEvent::OperationFailed));
        EXPECT_TRUE(editMenu);
        EXPECT_TRUE(contextMenu);
    }
}

TEST(SignalFlowViewController, ReportsAndEventsUpdateTheArea) {
    FlowBench f;
    KaSFVItem* pedal = f.item(0);
    ASSERT_NE(nullptr, pedal->object()->model);
    EXPECT_FLOAT_EQ(1.0f, pedal->icon()->getOpacity());
    // The pedal bypassed on the unit: its report dims the icon.
    f.ui([&] { f.lib().setParamValue(0, JxVariant("block0"), JxVariant("@enabled"), JxVariant(false), 0); });
    JxVariant report;
    report.makeDictionary();
    report["what"] = JxVariant("EditBuffer_ParamChanged");
    report["groupID"] = JxVariant("block0");
    report["paramID"] = JxVariant("@enabled");
    report["value"] = JxVariant(false);
    report["onDevice"] = JxVariant(true);
    f.send(KaUIEvent::LibrarianNotification, report);
    EXPECT_TRUE(pedal->object()->bypassed);
    EXPECT_FLOAT_EQ(0.4f, pedal->icon()->getOpacity());
    // A report without a value changes nothing (the window's own report of
    // the change waits in its queue meanwhile).
    {
        viewsbench::ClockPump pump;
        f.lib().setParamValue(0, JxVariant("block0"), JxVariant("@enabled"), JxVariant(true), 0);
    }
    report["value"] = JxVariant();
    f.send(KaUIEvent::LibrarianNotification, report);
    EXPECT_TRUE(pedal->object()->bypassed);
    f.bench.settle();
    EXPECT_FALSE(pedal->object()->bypassed);
    // A snapshot change rereads every block.
    {
        viewsbench::ClockPump pump;
        f.lib().setParamValue(0, JxVariant("block0"), JxVariant("@enabled"), JxVariant(false), 0);
    }
    f.report("EditBuffer_KasmoSnapshotDidChange");
    EXPECT_TRUE(pedal->object()->bypassed);
    f.ui([&] { f.lib().setParamValue(0, JxVariant("block0"), JxVariant("@enabled"), JxVariant(true), 0); });
    EXPECT_FALSE(pedal->object()->bypassed);
    EXPECT_FLOAT_EQ(1.0f, pedal->icon()->getOpacity());

    // The banner follows SignalFlowBanner; MoveFocus with 1 reaches the view.
    f.send(KaUIEvent::SignalFlowBanner, JxVariant("Not enough DSP."));
    EXPECT_TRUE(f.view()->banner()->isVisible(true));
    f.send(KaUIEvent::SignalFlowBanner, JxVariant(""));
    EXPECT_FALSE(f.view()->banner()->isVisible(true));
    f.bench.root()->setFocusWidget(nullptr, false);
    f.send(KaUIEvent::MoveFocus, JxVariant(int32_t(1)));
    EXPECT_EQ(f.view(), f.bench.root()->getFocusWidget());
    f.bench.screenshot("signal_flow_controller");
}

TEST(SignalFlowViewController, BypassAssignPopupAndSubmenuAssignTheBlocksSwitchOnTheUnit) {
    FlowBench f;
    KaSFVItem* pedal = f.item(0);
    ASSERT_TRUE(pedal->object()->bypassAssignable);
    ASSERT_NE(nullptr, pedal->bypassLabel());
    auto fsIndex = [&] { return f.value("footswitch", "dsp0.block0.@fs_index", -1).toInt32(); };
    const int32_t before = fsIndex();
    ASSERT_NE(3, before);

    // A press on the footswitch strip along the item's top opens the popup
    // with the block's current switch chosen.
    const XGPoint origin = pedal->getOriginInRoot();
    const XGPoint strip{origin.x + pedal->getFrame().width() / 2, origin.y + 4};
    f.ui([&] { f.bench.click(strip); });
    XGWidget* popup = f.flow->bypassAssignPopup();
    ASSERT_NE(nullptr, popup);
    EXPECT_TRUE(popup->isVisible(true));
    auto* label = dynamic_cast<XGTextWidget*>(popup->findChild(XGFourCC("labl"), true));
    ASSERT_NE(nullptr, label);
    EXPECT_EQ("Bypass Assign:", std::string(label->getText()));
    auto* selector = dynamic_cast<KaCtrlAssignSelector*>(popup->findChild(XGFourCC("capu"), true));
    ASSERT_NE(nullptr, selector);
    const KaAssignData::AssignObj* current = f.assignData()->find(KaAssignData::kFootswitch, "block0", "@enabled");
    EXPECT_EQ(current ? int(1000 + current->index) : 1000, selector->getValue());
    EXPECT_EQ(selector, f.bench.root()->getFocusWidget());

    // Footswitch 3 chosen: the popup closes, the unit has the assignment and
    // the strip names it.
    f.ui([&] { selector->setValueNotify(1003, true, true); });
    EXPECT_EQ(nullptr, popup->getRoot());
    EXPECT_EQ(3, fsIndex());
    EXPECT_EQ(3, pedal->object()->bypassSwitch);
    ASSERT_NE(nullptr, pedal->bypassLabel());
    EXPECT_TRUE(pedal->bypassLabel()->isVisible(false));
    EXPECT_EQ("FS3", std::string(pedal->bypassLabel()->getText()));

    // The context menu's "Bypass Assign" submenu shows it checked; its
    // "None" clears the assignment on the unit.
    f.flow->showContextMenu(pedal, XGPoint{10, 10});
    KaContextMenu* menu = f.flow->contextMenu();
    XGPopupMenuWidget::MENUITEM* assign = menu->findItemByValue(8, false);
    ASSERT_NE(nullptr, assign);
    ASSERT_NE(nullptr, assign->submenu);
    XGPopupMenuWidget::MENUITEM* fs3 = assign->submenu->findItemByValue(int32_t(KaAssignData::kMenuValueTag | 3), false);
    ASSERT_NE(nullptr, fs3);
    EXPECT_TRUE(fs3->flags & XGPopupMenuWidget::kItemChecked);
    XGPopupMenuWidget::MENUITEM* none = assign->submenu->findItemByValue(int32_t(KaAssignData::kMenuValueTag), false);
    ASSERT_NE(nullptr, none);
    f.ui([&] { f.flow->applyBypassAssignment(static_cast<const KaAssignData::SwitchMenuItem*>(none->userData)); });
    EXPECT_EQ(0, fsIndex());
    EXPECT_EQ(0, pedal->object()->bypassSwitch);
    f.bench.root()->resetState(0x10);
}

TEST(SignalFlowViewController, AssignmentChangesRereadTheBlockOrTheWholeChain) {
    FlowBench f;
    KaSFVItem* pedal = f.item(0);
    // A record that is in the list: only its block is read again.
    f.ui([&] { f.flow->assignBypassSwitch(5, "block0"); });
    const KaAssignData::AssignObj* record = f.assignData()->find(KaAssignData::kFootswitch, "block0", "@enabled");
    ASSERT_NE(nullptr, record);
    pedal->object()->bypassSwitch = 0;
    f.send(KaUIEvent::AssignmentChanged, dict({{"onDevice", JxVariant(false)}, {"object", jxPointerVariant(record)}}));
    EXPECT_EQ(5, pedal->object()->bypassSwitch);
    // A record no longer listed (or none): the whole chain is reloaded, and
    // the address is never followed.
    KaSFVItem* wah = f.item(1);
    wah->object()->bypassed = !wah->object()->bypassed;
    pedal->object()->bypassSwitch = 0;
    int stale = 0;
    f.send(KaUIEvent::AssignmentChanged, dict({{"onDevice", JxVariant(true)}, {"object", jxPointerVariant(&stale)}}));
    EXPECT_EQ(5, pedal->object()->bypassSwitch);
    EXPECT_EQ(!f.value("block1", "@enabled").toBool(), wah->object()->bypassed);
    // Clearing reaches the unit; a refused assignment reports its key's text.
    f.ui([&] { f.flow->assignBypassSwitch(0, "block0"); });
    EXPECT_EQ(nullptr, f.assignData()->find(KaAssignData::kFootswitch, "block0", "@enabled"));
    const size_t errors = f.handled(KaUIEvent::OperationFailed);
    f.ui([&] { f.flow->assignBypassSwitch(3, "block99"); });
    ASSERT_EQ(errors + 1, f.handled(KaUIEvent::OperationFailed));
    EXPECT_NE(std::string::npos,
              text(f.bench.app().lastErrorBarText()).find("Failed to set bypass assignment."));
}

TEST(SignalFlowViewController, UndoAndRedoMenuStatesNameTheNextStep) {
    FlowBench f;
    JxMenuItemState state;
    ASSERT_TRUE(f.flow->handleMenuCommand(toCode(KaMenuCommand::Undo), &state));
    EXPECT_FALSE(state.enabled);
    EXPECT_EQ("Nothing to Undo", text(state.text));
    ASSERT_TRUE(f.flow->handleMenuCommand(toCode(KaMenuCommand::Redo), &state));
    EXPECT_FALSE(state.enabled);
    EXPECT_EQ("Nothing to Redo", text(state.text));
    // A bypass toggled: the undo names it, and after undoing the redo does.
    f.ui([&] { f.flow->toggleBypass(f.item(0)); });
    ASSERT_TRUE(f.flow->handleMenuCommand(toCode(KaMenuCommand::Undo), &state));
    EXPECT_TRUE(state.enabled);
    EXPECT_EQ("&Undo Set Parameter", text(state.text));
    // The menu bar asks the window: the same answer comes through the editor.
    EXPECT_EQ("&Undo Set Parameter", text(f.bench.menuState(KaMenuCommand::Undo).text));
    f.ui([&] { f.lib().undo(); });
    ASSERT_TRUE(f.flow->handleMenuCommand(toCode(KaMenuCommand::Redo), &state));
    EXPECT_TRUE(state.enabled);
    EXPECT_EQ("&Redo Set Parameter", text(state.text));
    // Clearing a block is named too.
    f.ui([&] { f.flow->clearBlock(f.item(4)); });
    ASSERT_TRUE(f.flow->handleMenuCommand(toCode(KaMenuCommand::Undo), &state));
    EXPECT_EQ("&Undo Remove Item", text(state.text));
}

// ---- dragging blocks along the chain

TEST(SignalFlowDragAndDrop, SlotFourDroppedOnSlotOneMovesItOnTheUnitInOneUndoStep) {
    FlowBench f;
    f.bench.step(600);
    const auto original = f.unitChain();
    ASSERT_EQ(original, FlowBench::chainOf(f.flow->data()));
    KaSFVItem* loop = f.item(4);
    const std::string key = text(loop->object()->key);
    ASSERT_TRUE(f.startDrag(loop));
    EXPECT_EQ(loop, f.flow->draggedItem());
    EXPECT_TRUE(loop->isDragging());
    // The payload carries the item's address; a copy of the block comes too
    // when the librarian can copy it.
    ASSERT_NE(nullptr, f.payload());
    XGDragData::Block* address = f.payload()->find(kKaSFDragItem);
    ASSERT_NE(nullptr, address);
    ASSERT_EQ(sizeof(uintptr_t), address->size);
    EXPECT_EQ(0, std::memcmp(address->data, &loop, sizeof loop));
    if (f.lib().canCopyBlock(2, 0, JxVariant(key.c_str())) >= 0) {
        EXPECT_TRUE(f.payload()->hasFormat(kKaSFDragBlock));
    }
    EXPECT_EQ(3u, f.bench.app().port().lastDragEffects());

    // Over the first half of slot 1: the preview puts the block there and
    // the others slide aside; the real flow is untouched.
    XGDropResult r = f.over(f.column(2, 0.25));
    EXPECT_EQ(1, r.effect);
    EXPECT_EQ(kKaSFDragItem, r.format);
    ASSERT_NE(nullptr, f.flow->preview());
    EXPECT_EQ(1u, loop->object()->position);
    EXPECT_EQ(4u, loop->realObject()->position);
    f.bench.step(200);
    EXPECT_EQ(f.columnLeft(2), loop->getFrame().left);
    const auto preview = FlowBench::chainOf(f.flow->preview());
    // Moving on inside the block's new place changes nothing.
    r = f.over(f.column(2, 0.5));
    EXPECT_EQ(1, r.effect);
    EXPECT_EQ(preview, FlowBench::chainOf(f.flow->preview()));
    f.bench.screenshot("signal_flow_drag_preview");

    // The drop: the unit's chain is the preview's, in one undo step.
    // The unit's own record of the chain: its slots after the input, in order.
    const uint32_t loopModel = f.unit->editor().block(5).model;
    const uint32_t wahModel = f.unit->editor().block(2).model;
    ASSERT_NE(0u, loopModel);
    const size_t errors = f.handled(KaUIEvent::OperationFailed);
    EXPECT_TRUE(f.dropAt(f.column(2, 0.5)));
    EXPECT_EQ(loopModel, f.unit->editor().block(2).model);
    EXPECT_EQ(wahModel, f.unit->editor().block(3).model);
    EXPECT_EQ(preview, f.unitChain());
    EXPECT_EQ(1u, f.unitChain()[key]);
    EXPECT_EQ(errors, f.handled(KaUIEvent::OperationFailed));
    EXPECT_EQ("&Undo Move Item", text(f.bench.menuState(KaMenuCommand::Undo).text));
    // The drag is over: the flow shows the unit's chain.
    EXPECT_EQ(nullptr, f.flow->preview());
    EXPECT_EQ(nullptr, f.flow->draggedItem());
    EXPECT_EQ(0, f.flow->dragState());
    EXPECT_FALSE(loop->isDragging());
    EXPECT_EQ(preview, FlowBench::chainOf(f.flow->data()));
    EXPECT_EQ(f.columnLeft(2), loop->getFrame().left);
    f.bench.screenshot("signal_flow_drag_dropped");
    // One undo brings the whole chain back, and nothing is left to undo.
    f.ui([&] { f.lib().undo(); });
    EXPECT_EQ(original, f.unitChain());
    EXPECT_EQ(0, f.lib().undoOperationType(false));
}

TEST(SignalFlowDragAndDrop, ControlRefusesTheDropAndTheBlocksSlideBack) {
    FlowBench f;
    f.bench.step(600);
    const auto original = f.unitChain();
    KaSFVItem* loop = f.item(4);
    ASSERT_TRUE(f.startDrag(loop));
    ASSERT_EQ(1, f.over(f.column(2, 0.25)).effect);
    EXPECT_EQ(1u, loop->object()->position);
    // Control held: refused (no effect the port takes), everything back.
    XGDropResult r = f.over(f.column(2, 0.25), 2);
    EXPECT_EQ(4, r.effect);
    EXPECT_EQ(4, f.flow->dragState());
    EXPECT_EQ(4u, loop->object()->position);
    f.bench.step(200);
    EXPECT_EQ(f.columnLeft(5), loop->getFrame().left);
    EXPECT_EQ(f.columnLeft(2), f.item(1)->getFrame().left);
    // Released: the preview comes back at the next movement.
    EXPECT_EQ(1, f.over(f.column(2, 0.25)).effect);
    EXPECT_EQ(1u, loop->object()->position);
    // Out of the view (over the inspector): the view is left and the preview
    // goes back to the unit's chain; coming back moves the block again.
    XGPoint below = f.column(2, 0.25);
    below.y += f.view()->getLocalBounds().height();
    EXPECT_EQ(0, f.over(below).effect);
    EXPECT_EQ(4u, loop->object()->position);
    EXPECT_EQ(1, f.over(f.column(2, 0.25)).effect);
    EXPECT_EQ(1u, loop->object()->position);
    // Out of every zone (the input's column) the drag is refused; the
    // port ends it without a drop, nothing reaches the unit and the chain
    // is read again.
    r = f.over(f.column(0, 0.1));
    EXPECT_EQ(4, r.effect);
    EXPECT_EQ(4u, loop->object()->position);
    f.endDrag(false);
    EXPECT_EQ(original, f.unitChain());
    EXPECT_EQ(0, f.lib().undoOperationType(false));
    EXPECT_EQ(nullptr, f.flow->preview());
    EXPECT_FALSE(loop->isDragging());
    EXPECT_EQ(original, FlowBench::chainOf(f.flow->data()));
    f.bench.step(200);
    EXPECT_EQ(f.columnLeft(5), loop->getFrame().left);
}

TEST(SignalFlowDragAndDrop, DroppedOnItsOwnPlaceTheBlockIsMovedThereAndStays) {
    FlowBench f;
    f.bench.step(600);
    const auto original = f.unitChain();
    KaSFVItem* loop = f.item(4);
    ASSERT_TRUE(f.startDrag(loop));
    XGDropResult r = f.over(f.column(5, 0.5));
    EXPECT_EQ(1, r.effect);
    EXPECT_EQ(0, f.flow->currentZone().type);
    EXPECT_EQ(4, f.flow->currentZone().slot);
    EXPECT_TRUE(f.dropAt(f.column(5, 0.5)));
    EXPECT_EQ(original, f.unitChain());
    EXPECT_EQ(original, FlowBench::chainOf(f.flow->data()));
    EXPECT_EQ(f.columnLeft(5), loop->getFrame().left);
}

TEST(SignalFlowDragAndDrop, ADragSoonAfterAFlowChangeIsIgnoredAndAChangeDuringADragWaitsForItsEnd) {
    FlowBench f;
    f.report("EditBuffer_KasmoSignalFlowDidChange");
    KaSFVItem* loop = f.item(4);
    EXPECT_FALSE(f.startDrag(loop));
    EXPECT_EQ(nullptr, f.flow->draggedItem());
    f.ui([&] { f.bench.mouse(2, 0, f.pressed); });
    f.bench.step(500);
    ASSERT_TRUE(f.startDrag(loop));
    ASSERT_EQ(1, f.over(f.column(2, 0.25)).effect);

    // The pedal moved to the end meanwhile (as from another window): the
    // flow only notes the time and waits for the drag.
    const auto before = f.unitChain();
    const uint32_t changed = f.flow->lastChangeTime();
    f.bench.step(20);
    f.ui([&] { f.lib().moveBlock(0, JxVariant("block0"), JxVariant(uint32_t(9)), 1u | 0x80000000u); });
    const auto moved = f.unitChain();
    ASSERT_NE(before, moved);
    EXPECT_EQ(before, FlowBench::chainOf(f.flow->data()));
    EXPECT_NE(nullptr, f.flow->preview());
    EXPECT_NE(changed, f.flow->lastChangeTime());
    // Refused at the end: the chain is read again.
    f.over(f.column(0, 0.1));
    f.endDrag(false);
    EXPECT_EQ(moved, FlowBench::chainOf(f.flow->data()));
}

TEST(SignalFlowDragAndDrop, AnotherWindowsBlockIsRefusedUnread) {
    FlowBench f;
    // Another window's chain: its own view on its own port, its items made
    // from a flow of its own.
    KaSignalFlowData otherFlow(nullptr);
    xgtesting::OffscreenPort otherPort{800, 200};
    auto* otherView = new KaSignalFlowView(XGFourCC("sfvx"), XGRect{0, 0, 600, 150}, XGColor{26, 26, 28, 255}, nullptr);
    otherPort.rootWidget()->addChild(otherView, false);
    otherView->setData(&otherFlow);
    KaSFVItem* foreign = otherView->blockItem(4);
    ASSERT_NE(nullptr, foreign);
    const auto original = f.unitChain();

    // Its address, a freed item's and a short block: each refused, no preview.
    auto* freed = new KaSFVItem(XGFourCC("sfvi"), nullptr);
    const uintptr_t stale = reinterpret_cast<uintptr_t>(freed);
    delete freed;
    const uintptr_t addresses[] = {reinterpret_cast<uintptr_t>(foreign), stale, uintptr_t(0x10)};
    for (uintptr_t address : addresses) {
        SCOPED_TRACE(address);
        XGDragData data;
        data.add(kKaSFDragItem, &address, sizeof address, 1, 0);
        XGDropResult r;
        f.root()->dragOver(false, f.column(2, 0.25), 0, &data, 3, &r);
        EXPECT_EQ(0, r.effect);
        EXPECT_EQ(nullptr, f.flow->preview());
        r.effect = 1;
        r.format = kKaSFDragItem;
        bool accepted = true;
        f.ui([&] { accepted = f.root()->drop(false, f.column(2, 0.25), data.find(kKaSFDragItem), &r); });
        EXPECT_FALSE(accepted);
        f.root()->dragLeave(false, &data);
    }
    XGDragData shortData;
    shortData.add(kKaSFDragItem, "ab", 2, 1, 0);
    XGDropResult r;
    f.root()->dragOver(false, f.column(2, 0.25), 0, &shortData, 3, &r);
    EXPECT_EQ(0, r.effect);
    // Dropped all the same: the short block, and an own item's address under
    // the librarian's format, are read as no item.
    const uintptr_t own = reinterpret_cast<uintptr_t>(f.item(4));
    XGDragData otherFormat;
    otherFormat.add(kKaSFDragBlock, &own, sizeof own, 1, 0);
    for (const XGDragData::Block* block : {shortData.find(kKaSFDragItem), otherFormat.find(kKaSFDragBlock)}) {
        XGDropResult forced;
        forced.effect = 1;
        forced.format = kKaSFDragItem;
        bool accepted = true;
        f.ui([&] { accepted = f.root()->drop(false, f.column(2, 0.25), const_cast<XGDragData::Block*>(block), &forced); });
        EXPECT_FALSE(accepted);
    }
    EXPECT_EQ(original, f.unitChain());
    EXPECT_EQ(0, f.lib().undoOperationType(false));
    otherView->setData(nullptr);
}

TEST(SignalFlowDragAndDrop, NewUnitInformationDuringADragLeavesNoItemBehind) {
    FlowBench f;
    f.bench.step(600);
    KaSFVItem* loop = f.item(4);
    ASSERT_TRUE(f.startDrag(loop));
    ASSERT_EQ(1, f.over(f.column(2, 0.25)).effect);
    // The unit's information again (a reconnection): the items are made anew.
    f.ui([&] { f.flow->handleAppEvent(uiEvent(KaUIEvent::DeviceOpened)); });
    EXPECT_EQ(nullptr, f.flow->draggedItem());
    EXPECT_EQ(nullptr, f.flow->preview());
    // The old item's address is now foreign; the drag's end touches nothing freed.
    EXPECT_EQ(0, f.over(f.column(2, 0.25)).effect);
    f.endDrag(false);
    EXPECT_EQ(f.unitChain(), FlowBench::chainOf(f.flow->data()));
    EXPECT_EQ(nullptr, f.flow->preview());
}

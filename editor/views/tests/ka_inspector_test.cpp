// The inspector and its model browser on the bench: the real librarian over
// the simulated unit.

#include "InspectorBench.h"

#include <algorithm>
#include <map>
#include <string>

#include "editor/views/KaSignalFlowViewController.h"
#include "editor/widgets/KaContextMenu.h"
#include "editor/widgets/KaModelGrid.h"
#include "editor/widgets/KaModelLabelView.h"
#include "editor/widgets/KaSelector.h"
#include "xg/widgets/XGRadioWidget.h"
#include "xg/widgets/XGScrollablePanelWidget.h"
#include "xg/widgets/XGTextWidget.h"
#include "xg/widgets/XGToggleWidget.h"
#include "xg/graphics/XGImage.h"
#include "xg/window/XGWindowPort.h"

namespace {

using viewsbench::ClockPump;
using viewsbench::InspectorOnBench;

constexpr int kInspectedAmpSlot = 6, kEmptySlot = 3;

int radioIndexOf(KaSelector* selector, int32_t categoryId) {
    XGRadioWidget* group = selector ? selector->group() : nullptr;
    for (int i = 0; group && i < group->buttonCount(); ++i) {
        auto* c = static_cast<KaModelCatalog::CategoryObj*>(selector->itemData(i));
        if (c && c->id == categoryId) return i;
    }
    return -1;
}

// Serves the window while the clock moves on until done() holds; bounded in
// simulated time, not in loop turns, so a busy machine cannot cut it short.
template <class F>
bool serveUntil(kabench::KaBench& bench, F&& done) {
    return bench.stepUntil(done);
}

TEST_F(InspectorOnBench, EmptySlotShowsTheBrowserInputAndOutputThePane) {
    start();
    plugReady();
    struct Case {
        const char* block;
        bool browser;
        bool paneSwitch;
    } cases[] = {{"block2", true, false}, {"input", false, false}, {"block5", false, true}, {"output", false, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.block);
        select(c.block);
        EXPECT_EQ(c.browser, inspector()->currentPane() == browser());
        EXPECT_EQ(c.paneSwitch, inspector()->paneSwitch()->isVisible(false));
    }
    // Only the parameter pane has the assignment switch and menu item 400.
    select("block5");
    JxMenuItemState state = bench->menuState(KaMenuCommand::ShowBypassControl);
    EXPECT_TRUE(state.enabled);
    EXPECT_STREQ("Show &Bypass/Control", state.text.cString());
    post(KaUIEvent::ShowModelBrowser);
    EXPECT_EQ(browser(), inspector()->currentPane());
    EXPECT_FALSE(bench->menuState(KaMenuCommand::ShowBypassControl).enabled);
    post(KaUIEvent::ShowParameterPane);
    EXPECT_EQ(pane(), inspector()->currentPane());
}

// What the model bar reads: the group's name and the model's, as shown.
std::string modelBarText(KaInspectorViewController* inspector) {
    XGWidget* root = inspector ? inspector->rootWidget() : nullptr;
    auto* label = root ? dynamic_cast<KaModelLabelView*>(root->findChild(XGFourCC("mlab"), true)) : nullptr;
    if (!label) return "<no model bar>";
    std::string out;
    for (XGTextWidget* t : {label->groupText(), label->nameText()}) {
        const char* text = t && t->isVisible(true) ? t->getText() : nullptr;
        if (text && *text) out += (out.empty() ? "" : " ") + std::string(text);
    }
    return out;
}

TEST_F(InspectorOnBench, TileForAnEmptySlotPutsABlockThereAfterTheTimer) {
    start();
    simunit::BusUnit& unit = plugReady();
    select("block2");
    ASSERT_FALSE(unit.editor().block(kEmptySlot).present);
    EXPECT_EQ("None", modelBarText(inspector()));
    KaSelector* fx = browser()->effectSelector();
    ASSERT_EQ(fx, browser()->currentSelector());
    // Every effect category: its first model goes into the empty slot, and
    // "None" takes it out again.
    for (int32_t category = 1; category <= 9; ++category) {
        SCOPED_TRACE(category);
        const int index = radioIndexOf(fx, category);
        ASSERT_GE(index, 0);
        fx->markValueDirty();
        fx->setValueNotify(index, true, true);
        KaModelGrid* grid = browser()->grid();
        ASSERT_GT(grid->itemCount(), 0);
        for (int i = 0; i < grid->itemCount(); ++i) EXPECT_EQ(grid->modelAt(i)->status == 0, grid->isItemEnabled(i));
        ASSERT_TRUE(grid->isItemEnabled(0));
        const int applied = handledCount(KaUIEvent::ApplyModel);
        grid->setItemSelected(true, grid->itemAt(0), true);
        // The choice waits for the 20 ms timer.
        bench->serve();
        EXPECT_EQ(applied, handledCount(KaUIEvent::ApplyModel));
        ASSERT_TRUE(serveUntil(*bench, [&] { return unit.editor().block(kEmptySlot).present; }));
        ASSERT_TRUE(bench->settle());
        EXPECT_STREQ(grid->modelAt(0)->id.cString(), value("block2", "@model").toString().cString());
        const int none = radioIndexOf(fx, 0);
        ASSERT_GE(none, 0);
        fx->markValueDirty();
        fx->setValueNotify(none, true, true);
        ASSERT_TRUE(serveUntil(*bench, [&] { return !unit.editor().block(kEmptySlot).present; }));
        ASSERT_TRUE(bench->settle());
    }
    EXPECT_EQ(0, handledCount(KaUIEvent::OperationFailed));
    // "None" on an empty slot only redraws.
    const int applied = handledCount(KaUIEvent::ApplyModel);
    fx->markValueDirty();
    fx->setValueNotify(radioIndexOf(fx, 0), true, true);
    ASSERT_TRUE(serveUntil(*bench, [&] { return handledCount(KaUIEvent::ApplyModel) == applied + 1; }));
    ASSERT_TRUE(bench->settle());
    EXPECT_EQ(0, handledCount(KaUIEvent::OperationFailed));
    EXPECT_FALSE(unit.editor().block(kEmptySlot).present);
    EXPECT_EQ("None", modelBarText(inspector()));
}

TEST_F(InspectorOnBench, TileForAnOccupiedSlotChangesItsModel) {
    start();
    simunit::BusUnit& unit = plugReady();
    const JxString before = value("block5", "@model").toString();
    KaModelGrid* grid = nullptr;
    int tile = -1;
    ASSERT_NO_FATAL_FAILURE(browseForAnotherModel("block5", grid, tile));
    const uint32_t unitModel = unit.editor().block(kInspectedAmpSlot).model;
    grid->setItemSelected(true, grid->itemAt(tile), true);
    ASSERT_TRUE(serveUntil(*bench, [&] { return unit.editor().block(kInspectedAmpSlot).model != unitModel; }));
    ASSERT_TRUE(bench->settle());
    EXPECT_STREQ(grid->modelAt(tile)->id.cString(), value("block5", "@model").toString().cString());
    // Greyed models cannot be chosen.
    for (int i = 0; i < grid->itemCount(); ++i) {
        if (grid->isItemEnabled(i)) continue;
        grid->setItemSelected(true, grid->itemAt(i), true);
        EXPECT_FALSE(grid->itemAt(i)->selected);
    }
}

// Every pitch model is of the unit's block type a preset holds once, and
// only on a switch that carries nothing else.
constexpr int32_t kPitch = 6;

bool tabEnabled(KaModelSelectViewController* browser, int32_t category) {
    const int index = radioIndexOf(browser->effectSelector(), category);
    return index >= 0 && browser->effectSelector()->group()->buttonAt(index)->isEnabled(false);
}

// A category's tab clicked in the browser; false when the tab is greyed.
bool showCategory(KaModelSelectViewController* browser, int32_t category) {
    if (!tabEnabled(browser, category)) return false;
    KaSelector* fx = browser->effectSelector();
    fx->markValueDirty();
    fx->setValueNotify(radioIndexOf(fx, category), true, true);
    return true;
}

// The tiles in view: each model's id and whether its tile can be chosen.
std::map<std::string, bool> tiles(KaModelSelectViewController* browser) {
    std::map<std::string, bool> out;
    KaModelGrid* grid = browser->grid();
    for (int i = 0; i < grid->itemCount(); ++i) out[grid->modelAt(i)->id.cString()] = grid->isItemEnabled(i);
    return out;
}

std::map<std::string, bool> pitchTiles(bool fit) {
    return {{"VQ2_PitchShifter", fit}, {"VQ2_PitchOctaver", fit}, {"VQ2_PitchHarmony", fit}, {"VQ2_PitchBender", fit}};
}

int tileOf(KaModelGrid* grid, const char* model) {
    for (int i = 0; i < grid->itemCount(); ++i)
        if (grid->modelAt(i)->id == model) return i;
    return -1;
}

// An empty slot is offered what the unit would put there: a second
// once-per-preset model is greyed and cannot be chosen, everything else an
// empty slot takes stays offered; a refusal that comes all the same reads
// in plain words.
TEST_F(InspectorOnBench, EmptySlotGreysWhatTheUnitWouldRefuseThere) {
    start();
    simunit::BusUnit& unit = plugReady();
    select("block2");
    ASSERT_TRUE(showCategory(browser(), kPitch));
    EXPECT_EQ(pitchTiles(true), tiles(browser()));
    KaModelGrid* grid = browser()->grid();
    const int harmonizer = tileOf(grid, "VQ2_PitchHarmony");
    ASSERT_GE(harmonizer, 0);
    grid->setItemSelected(true, grid->itemAt(harmonizer), true);
    ASSERT_TRUE(serveUntil(*bench, [&] { return unit.editor().block(kEmptySlot).present; }));
    ASSERT_TRUE(bench->settle());
    ASSERT_EQ(JxString("VQ2_PitchHarmony"), value("block2", "@model").toString());

    select("block3");
    ASSERT_TRUE(value("block3", "@model").toString().isEmpty());
    ASSERT_EQ(browser(), inspector()->currentPane());
    EXPECT_FALSE(tabEnabled(browser(), kPitch));
    // The tab's letter (Shift+R picks category 6) shows the greyed tab's
    // tiles all the same: none can be chosen.
    KaSelector* fx = browser()->effectSelector();
    fx->setFocus(true, true);
    bench->key(kXGKeyA + ('R' - 'A'), kXGModShift);
    ASSERT_EQ(radioIndexOf(fx, kPitch), fx->getValue());
    EXPECT_EQ(pitchTiles(false), tiles(browser()));
    const int applied = handledCount(KaUIEvent::ApplyModel);
    XGGridView::GRIDITEM* refused = grid->itemAt(tileOf(grid, "VQ2_PitchBender"));
    ASSERT_NE(nullptr, refused);
    bench->click(refused->widget);
    bench->step(100);
    EXPECT_EQ(applied, handledCount(KaUIEvent::ApplyModel));
    EXPECT_EQ(nullptr, grid->singleSelectedItem());
    EXPECT_FALSE(unit.editor().block(kEmptySlot + 1).present);
    EXPECT_EQ(0, handledCount(KaUIEvent::OperationFailed));
    // Every other tab offers the empty slot every model the unit knows.
    for (int32_t category = 1; category <= 9; ++category) {
        if (category == kPitch) continue;
        SCOPED_TRACE(category);
        ASSERT_TRUE(showCategory(browser(), category));
        for (int i = 0; i < grid->itemCount(); ++i)
            EXPECT_EQ(grid->modelAt(i)->status == 0, grid->isItemEnabled(i)) << grid->modelAt(i)->id.cString();
    }

    // A choice that meets the unit's limit all the same is refused in words.
    pumped([&] { browser()->applyModel(models()->catalog()->findModel(JxString("VQ2_PitchBender"))); });
    EXPECT_FALSE(unit.editor().block(kEmptySlot + 1).present);
    const std::string bar = bench->app().lastErrorBarText().cString();
    EXPECT_NE(std::string::npos, bar.find("Failed to load model.")) << bar;
    EXPECT_NE(std::string::npos, bar.find("[code -2]")) << bar;
    EXPECT_EQ(std::string::npos, bar.find("Unknown.")) << bar;
}

// What the browser offers follows its block's switch and the other blocks'
// models while it stays on the group a person browses.
TEST_F(InspectorOnBench, BrowserFollowsSwitchesAndOtherBlocksInPlace) {
    start();
    simunit::BusUnit& unit = plugReady();
    auto* container = dynamic_cast<KaSignalFlowContainerViewController*>(editor()->signalFlowController());
    KaSignalFlowViewController* flow = container ? container->flowController() : nullptr;
    ASSERT_NE(nullptr, flow);
    pumped([&] {
        ASSERT_GE(lib()->insertBlock(JxString("VQ2_DistAmberDrive"), JxBlockRef::block(2), JxEditOrigin::User), 0);
    });
    ASSERT_TRUE(unit.editor().block(kEmptySlot).present);
    pumped([&] { flow->assignBypassSwitch(3, "block2"); });
    select("block2");
    post(KaUIEvent::ShowModelBrowser);
    ASSERT_EQ(browser(), inspector()->currentPane());
    ASSERT_TRUE(showCategory(browser(), kPitch));
    EXPECT_EQ(pitchTiles(true), tiles(browser()));

    // The amp joins FS3, which then carries two.
    pumped([&] { flow->assignBypassSwitch(3, "block5"); });
    EXPECT_EQ(radioIndexOf(browser()->effectSelector(), kPitch), browser()->effectSelector()->getValue());
    EXPECT_FALSE(tabEnabled(browser(), kPitch));
    EXPECT_EQ(pitchTiles(false), tiles(browser()));
    // Clicked away and back: the same.
    select("block5");
    select("block2");
    post(KaUIEvent::ShowModelBrowser);
    EXPECT_FALSE(tabEnabled(browser(), kPitch));
    // The amp leaves FS3 again.
    pumped([&] { flow->assignBypassSwitch(0, "block5"); });
    ASSERT_TRUE(showCategory(browser(), kPitch));
    EXPECT_EQ(pitchTiles(true), tiles(browser()));

    // Another block takes a once-per-preset model, then gives it up, while
    // the browser shows this one.
    pumped([&] {
        ASSERT_GE(lib()->insertBlock(JxString("VQ2_PitchBender"), JxBlockRef::block(3), JxEditOrigin::User), 0);
    });
    ASSERT_STREQ("block2", inspector()->blockName().cString());
    EXPECT_EQ(radioIndexOf(browser()->effectSelector(), kPitch), browser()->effectSelector()->getValue());
    EXPECT_FALSE(tabEnabled(browser(), kPitch));
    EXPECT_EQ(pitchTiles(false), tiles(browser()));
    pumped([&] { ASSERT_GE(lib()->removeBlock(JxBlockRef::block(3), JxEditOrigin::User), 0); });
    EXPECT_TRUE(tabEnabled(browser(), kPitch));
    EXPECT_EQ(pitchTiles(true), tiles(browser()));
    EXPECT_EQ(0, handledCount(KaUIEvent::OperationFailed));
}

// A tile chosen just before the unit leaves is nothing for the next unit:
// the choice goes with the unit, and the next one is left as it came.
TEST_F(InspectorOnBench, ATileChosenAsTheUnitLeavesIsNotAppliedToTheNext) {
    start();
    simunit::BusUnit& unit = plugReady();
    const JxString before = value("block5", "@model").toString();
    KaModelGrid* grid = nullptr;
    int tile = -1;
    ASSERT_NO_FATAL_FAILURE(browseForAnotherModel("block5", grid, tile));
    grid->setItemSelected(true, grid->itemAt(tile), true);  // its moment not passed yet
    bench->unplug(unit);
    ASSERT_TRUE(bench->settle());
    simunit::BusUnit& next = plugReady();
    ASSERT_TRUE(bench->settle());
    const uint32_t model = next.editor().block(kInspectedAmpSlot).model;
    EXPECT_EQ(before, value("block5", "@model").toString());
    EXPECT_EQ(model, next.editor().block(kInspectedAmpSlot).model);
    XGWidget* bar = bench->app().errorBar();
    EXPECT_FALSE(bar && bar->getParent() && bar->isVisible(true)) << bench->app().lastErrorBarText().cString();
}

TEST_F(InspectorOnBench, ShiftLettersPickEffectCategories) {
    start();
    plugReady();
    select("block2");
    KaSelector* fx = browser()->effectSelector();
    fx->setFocus(true, true);
    const int before = fx->getValue();
    // Shift+W names category 10, which has no toggle here: nothing changes.
    bench->key(kXGKeyA + ('W' - 'A'), kXGModShift);
    EXPECT_EQ(before, fx->getValue());
    bench->key(kXGKeyA + ('D' - 'A'), kXGModShift);
    EXPECT_EQ(radioIndexOf(fx, 1), fx->getValue());
    EXPECT_GT(browser()->grid()->itemCount(), 0);
    // Shift+N picks "None", which posts the clearing of the block.
    const int posted = handledCount(KaUIEvent::ApplyModel);
    bench->key(kXGKeyA + ('N' - 'A'), kXGModShift);
    EXPECT_EQ(radioIndexOf(fx, 0), fx->getValue());
    EXPECT_TRUE(serveUntil(*bench, [&] { return handledCount(KaUIEvent::ApplyModel) == posted + 1; }));
}

TEST_F(InspectorOnBench, SpaceTogglesTheBypassOnTheUnit) {
    start();
    simunit::BusUnit& unit = plugReady();
    select("block5");
    ASSERT_TRUE(unit.editor().block(kInspectedAmpSlot).enabled);
    XGToggleWidget* bypass = inspector()->bypassSwitch();
    ASSERT_TRUE(bypass->isVisible(true));
    EXPECT_EQ(1, bypass->getValue());
    pane()->views().at(0)->findChild(XGFourCC("sldr"), true)->setFocus(true, true);
    pumped([&] { bench->key(kXGKeySpace); });
    EXPECT_FALSE(unit.editor().block(kInspectedAmpSlot).enabled);
    EXPECT_EQ(0, bypass->getValue());
    EXPECT_TRUE(pane()->views().at(0)->isDimmed());
    // From the model grid too.
    post(KaUIEvent::ShowModelBrowser);
    browser()->grid()->setFocus(true, true);
    pumped([&] { bench->key(kXGKeySpace); });
    EXPECT_TRUE(unit.editor().block(kInspectedAmpSlot).enabled);
    EXPECT_EQ(1, bypass->getValue());
}

TEST_F(InspectorOnBench, TabHandsTheFocusOnAndUnknownModelsHaveNoBypass) {
    start();
    plugReady();
    select("block5");
    for (uint32_t modifiers : {0u, uint32_t(kXGModShift)}) {
        // Tab hands the focus on to the librarian's list: take it back.
        pane()->views().at(0)->findChild(XGFourCC("sldr"), true)->setFocus(true, true);
        const size_t seen = bench->app().events.size();
        bench->key(kXGKeyTab, modifiers);
        bench->serve();
        bool posted = false;
        for (size_t i = seen; i < bench->app().events.size(); ++i)
            if (kindOf(bench->app().events[i]) == KaUIEvent::MoveFocus &&
                bench->app().events[i].value.toInt32() == (modifiers ? 1 : 0))
                posted = true;
        EXPECT_TRUE(posted) << modifiers;
    }
    KaModelCatalog::ModelObj* amp = models()->catalog()->findModel(value("block5", "@model").toString());
    amp->status = 2;
    inspector()->reload();
    EXPECT_FALSE(inspector()->bypassSwitch()->isVisible(false));
    amp->status = 0;
    inspector()->reload();
    EXPECT_TRUE(inspector()->bypassSwitch()->isVisible(false));
}

TEST_F(InspectorOnBench, BypassMenuOffersTheSwitchesAndSnapshotBypass) {
    start();
    plugReady();
    select("block5");
    XGToggleWidget* bypass = inspector()->bypassSwitch();
    // Not while a library job runs.
    bench->app().libraryOperationRunning = true;
    XGPoint at{2, 2};
    inspector()->widgetEvent(kXGNotifyRightUp, bypass, &at, nullptr);
    EXPECT_EQ(nullptr, inspector()->bypassMenu());
    bench->app().libraryOperationRunning = false;
    inspector()->widgetEvent(kXGNotifyRightUp, bypass, &at, nullptr);
    KaContextMenu* menu = inspector()->bypassMenu();
    ASSERT_NE(nullptr, menu);
    ASSERT_EQ(2, menu->itemCount());
    EXPECT_STREQ("Bypass Assign", menu->itemAt(0)->text);
    ASSERT_NE(nullptr, menu->itemAt(0)->submenu);
    EXPECT_GT(menu->itemAt(0)->submenu->itemCount(), 1);
    EXPECT_STREQ("Snapshot Bypass", menu->itemAt(1)->text);
    EXPECT_EQ(9, menu->itemAt(1)->value);
    EXPECT_EQ(!value("block5", "@no_snapshot_bypass").toBool(),
              (menu->itemAt(1)->flags & XGPopupMenuWidget::kItemChecked) != 0);
    bench->root()->closeModalLayer(true);
}

// The impulse-response group shows its hint and turns the librarian area to
// its IR list only when the block holds an impulse response.
TEST_F(InspectorOnBench, ImpulseResponseGroupShowsItsHintForAnIRBlockOnly) {
    start();
    plugReady();
    XGWidget* hint = bench->find("irlb");
    ASSERT_NE(nullptr, hint);
    // A cabinet: Shift+I on the cabinet selector shows the IR group, no hint.
    select("block6");
    post(KaUIEvent::ShowModelBrowser);
    KaSelector* cab = browser()->cabinetSelector();
    ASSERT_EQ(cab, browser()->currentSelector());
    cab->setFocus(true, true);
    const int posted = handledCount(KaUIEvent::ShowImpulseList);
    bench->key(kXGKeyA + ('I' - 'A'), kXGModShift);
    bench->serve();
    ASSERT_GT(browser()->grid()->itemCount(), 0);
    ASSERT_NE(nullptr, browser()->grid()->modelAt(0)->owner);
    EXPECT_EQ(4, browser()->grid()->modelAt(0)->owner->id);
    EXPECT_FALSE(hint->isVisible(true));
    EXPECT_EQ(posted, handledCount(KaUIEvent::ShowImpulseList));

    // An impulse response: the browser opens on the IR group with its hint.
    setModel("block6", "VQ2_ImpulseResponse1024Mono");
    post(KaUIEvent::ShowModelBrowser);
    bench->serve();
    EXPECT_TRUE(hint->isVisible(true));
    EXPECT_EQ(posted + 1, handledCount(KaUIEvent::ShowImpulseList));
}

}  // namespace

// Each tab of the browser's group selectors says what it holds: a label
// drawn at a size, within the tab and clear of its icon; and the two amp
// groups have pictures of their own.
TEST_F(InspectorOnBench, GroupTabsAreLabelledAndTellTheirGroupsApart) {
    start();
    plugReady();
    for (KaSelector* selector : {browser()->effectSelector(), browser()->ampSelector()}) {
        ASSERT_NE(nullptr, selector);
        XGRadioWidget* group = selector->group();
        ASSERT_NE(nullptr, group);
        for (int i = 0; i < group->buttonCount(); ++i) {
            XGRadioButtonWidget* tab = group->buttonAt(i);
            const char* text = tab->label().getText();
            ASSERT_TRUE(text && *text) << i;
            EXPECT_GT(tab->label().getFontSize(), 0) << text;
            int dx = 0, dy = 0;
            tab->label().getOffset(&dx, &dy);
            EXPECT_GE(dx, tab->getIconRect().right) << text << ": the label starts on its icon";
        }
    }
    XGRadioWidget* amps = browser()->ampSelector()->group();
    ASSERT_EQ(2, amps->buttonCount());
    XGImage* a = amps->buttonAt(0)->getIcon();
    XGImage* b = amps->buttonAt(1)->getIcon();
    ASSERT_TRUE(a && b && a->pixels() && b->pixels());
    ASSERT_EQ(a->width() * a->height(), b->width() * b->height());
    EXPECT_FALSE(std::equal(a->pixels(), a->pixels() + a->width() * a->height(), b->pixels()))
        << "the two amp groups show the same picture";
}

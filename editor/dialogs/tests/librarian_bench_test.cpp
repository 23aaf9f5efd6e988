// The librarian pane in the program's window on the bench: the application,
// its device manager and librarian, and a simulated unit on the simulated bus.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>

#include "app/KasmoEditApp.h"
#include "editor/dialogs/KaIRViewController.h"
#include "editor/dialogs/KaLibrarianViewController.h"
#include "editor/dialogs/KaPresetViewController.h"
#include "editor/testing/KaBench.h"
#include "editor/views/KaEditorFactories.h"
#include "editor/views/KaMainViewController.h"
#include "editor/widgets/KaLibrarianListBox.h"
#include "xg/window/XGWindowPort.h"

namespace {

constexpr uint32_t kPresets = 128;

struct PaneOnBench : ::testing::Test {
    KaAppFactories saved = kaAppFactories();
    std::unique_ptr<kabench::KaBench> bench;
    KaLibrarianViewController* pane = nullptr;
    simunit::BusUnit* unit = nullptr;

    void SetUp() override {
        kaInstallEditorFactories();
        bench = std::make_unique<kabench::KaBench>();
        ASSERT_TRUE(bench->settle());
        unit = &bench->addUnit();
        // The unit's library: every slot holds the unit's own preset.
        const std::vector<uint8_t> form = unit->editor().editBuffer();
        unit->library().fillLibrary([&](uint32_t, uint32_t) { return form; }, kPresets);
        bench->plug(*unit);
        ASSERT_TRUE(bench->settle());
        ASSERT_TRUE(bench->app().unitReady());
        // The program's main view puts the pane over its 'livw'.
        auto* main = dynamic_cast<KaMainViewController*>(bench->app().mainViewController());
        ASSERT_NE(nullptr, main);
        pane = main->librarianController();
        ASSERT_NE(nullptr, pane);
        ASSERT_EQ(bench->find("livw"), pane->rootWidget());
    }
    void TearDown() override {
        bench.reset();
        kaAppFactories() = saved;
    }
    KaLibrarianListBox* presets(KaPresetViewController* c) { return dynamic_cast<KaLibrarianListBox*>(c->listBox()); }
};

}  // namespace

TEST_F(PaneOnBench, ListFillsAndRenameByTypingReachesTheUnit) {
    KaLibrarianListBox* factory = presets(pane->factory());
    ASSERT_NE(nullptr, factory);
    ASSERT_EQ(int(kPresets), factory->itemCount());
    EXPECT_EQ("S0P5", std::string(factory->itemText(5)->text));
    EXPECT_TRUE(pane->rootWidget()->isEnabled(false));
    factory->clearSelection(false, false);
    factory->setItemSelected(true, 2, true, true);
    factory->setFocus(true, true);
    ASSERT_TRUE(bench->settle());
    bench->key(kXGKeyF1 + 1);   // F2
    ASSERT_TRUE(bench->settle());
    ASSERT_EQ(2, factory->editingIndex());
    // Select what is there and type over it.
    bench->key(kXGKeyA, 2);
    bench->app().port().text("Lead");
    bench->key(kXGKeyReturn);
    ASSERT_TRUE(bench->stepUntil([&] { return unit->library().setlists()[0].presets[2].name != "S0P2"; }));
    ASSERT_TRUE(bench->settle());
    const std::string name = unit->library().setlists()[0].presets[2].name;
    EXPECT_EQ("Lead", name);
    EXPECT_EQ(name, std::string(factory->itemText(2)->text));
    bench->screenshot("librarian_renamed");
}

// The unit loads another preset from its panel: the pane follows it with its
// tab, the marker and the selection.
TEST_F(PaneOnBench, PresetLoadedOnTheUnitMovesTabMarkerAndSelection) {
    KaPresetViewController* user = pane->user();
    ASSERT_NE(nullptr, user);
    bench->presetChange(*unit, 1, 9, "S1P9");
    ASSERT_TRUE(bench->stepUntil([&] { return pane->activeTabIndex() == KaLibrarianViewController::kTabUser; }, 5000));
    ASSERT_TRUE(bench->settle());
    KaLibrarianListBox* list = presets(user);
    ASSERT_NE(nullptr, list);
    ASSERT_EQ(int(kPresets), list->itemCount());
    EXPECT_EQ(9, list->currentItemIndex());
    EXPECT_EQ(9, list->singleSelectedIndex());

    // Back on the Factory setlist, on another row.
    bench->presetChange(*unit, 0, 3, "S0P3");
    ASSERT_TRUE(bench->stepUntil([&] { return pane->activeTabIndex() == KaLibrarianViewController::kTabFactory; }, 5000));
    ASSERT_TRUE(bench->settle());
    EXPECT_EQ(3, presets(pane->factory())->currentItemIndex());
    EXPECT_EQ(3, presets(pane->factory())->singleSelectedIndex());
    // The User list, shown again, is read afresh and marks nothing.
    pane->selectTab(KaLibrarianViewController::kTabUser);
    ASSERT_TRUE(bench->settle());
    EXPECT_EQ(-1, list->currentItemIndex());
    bench->screenshot("librarian_follows_unit");
}

// Model grid: flow by width, height by rows, arrow keys over enabled tiles,
// the focus frame; model label: placement by category, dimming.

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "editor/models/KaModelCatalog.h"
#include "editor/widgets/KaModelGrid.h"
#include "editor/widgets/KaModelLabelView.h"
#include "editor/widgets/KaWidgetFactory.h"
#include "xg/graphics/XGMemoryDrawContext.h"
#include "xg/testing/OffscreenPort.h"
#include "xg/testing/PixelProbe.h"
#include "xg/widgets/XGRootWidget.h"
#include "xg/widgets/XGTextWidget.h"
#include "xg/window/XGWindowPort.h"

namespace {

// Counts selection notices in the int passed as user and ignores other codes, so unrelated
// notifications can't spoil a count.
void countSelection(int code, XGWidget*, void*, void* user) {
    if (code == kXGNotifyGridSelection) ++*static_cast<int*>(user);
}

// Gives -1 when nothing is selected, the same value that fill() takes for "select nothing".
int selectedIndex(KaModelGrid& grid) {
    XGGridView::GRIDITEM* item = grid.singleSelectedItem();
    return item ? grid.indexOfItem(item) : -1;
}

// Replaces the grid's contents with count tiles whose ids start at 100, so an id can't be mixed up
// with an index. Tiles listed in disabled are added disabled, and selected names the tile that
// asks to be selected.
void fill(KaModelGrid& grid, int count, const std::set<int>& disabled, int selected) {
    grid.clear();
    for (int i = 0; i < count; ++i)
        grid.addItem(uint32_t(100 + i), ("Model " + std::to_string(i)).c_str(), nullptr, nullptr,
                     !disabled.count(i), i == selected);
}

TEST(KaModelGrid, FlowsByWidthAndIsAsTallAsItsRows) {
    KaModelGrid grid(XGFourCC("mgrd"));
    fill(grid, 10, {}, -1);
    grid.setFrame(XGRect{0, 0, 600, 50}, false);
    EXPECT_EQ(grid.columns(), 4);   // (600 - 10) / 141
    EXPECT_EQ(grid.rows(), 3);
    // Three rows of 100, two gaps of 10 and margins of 5 above and below make 330. The height of
    // 50 passed to setFrame() is overridden, since the rows decide it.
    EXPECT_EQ(grid.getFrame().height(), 3 * 100 + 2 * 10 + 5 + 5);
    // Tile 5 is in column 1 of row 1. A column is 141 wide, 140 of tile and 1 of gap, and a row is
    // 110 high, so its top left corner is at 146, 115.
    EXPECT_EQ(grid.itemAt(5)->widget->getFrame(), (XGRect{5 + 141, 5 + 110, 5 + 141 + 140, 5 + 110 + 100}));

    struct Case {
        int width, columns;
    };
    // The columns are (width - 10) / 141 rounded down: 563 / 141 gives 3 and 564 / 141 exactly 4.
    // Width 100 would give 0, but there is always at least one column.
    for (const Case& c : {Case{573, 3}, Case{574, 4}, Case{100, 1}, Case{1420, 10}}) {
        SCOPED_TRACE(c.width);
        grid.setFrame(XGRect{0, 0, c.width, 10}, false);
        EXPECT_EQ(grid.columns(), c.columns);
        // Rounds up, so a partly filled last row counts: 10 tiles in 3 columns make 12 / 3 = 4
        // rows.
        const int rows = (10 + c.columns - 1) / c.columns;
        EXPECT_EQ(grid.getFrame().height(), rows * 110 - 10 + 10);
    }
    grid.clear();
    EXPECT_EQ(grid.itemCount(), 0);
    EXPECT_EQ(grid.cellCount(), 0);
    EXPECT_EQ(grid.rows(), 0);
}

TEST(KaModelGrid, ArrowKeysOverEnabledTiles) {
    struct Case {
        const char* what;
        int from;   // -1: nothing selected
        int key;
        std::set<int> disabled;
        int expected;
    };
    // The tiles stand as 0 1 2 over 3 4. Down past the end stops at the last tile, as 2 + 3 = 5
    // becomes 4, but from the last tile it wraps to 0. Up before the first wraps to the last, as 1
    // - 3 does. A disabled target is skipped one tile at a time in the key's direction, so down
    // onto a disabled 4 goes on to 0. With nothing selected, the first enabled tile is taken.
    const Case cases[] = {
        {"down to the fifth", 1, kXGKeyDown, {}, 4},
        {"down to a disabled fifth", 1, kXGKeyDown, {4}, 0},
        {"down past the end lands on the last", 2, kXGKeyDown, {}, 4},
        {"down from the last", 4, kXGKeyDown, {}, 0},
        {"left from the first", 0, kXGKeyLeft, {}, 4},
        {"left from the first, last disabled", 0, kXGKeyLeft, {4}, 3},
        {"right from the last", 4, kXGKeyRight, {}, 0},
        {"right from the last, first disabled", 4, kXGKeyRight, {0}, 1},
        {"right over a disabled tile", 0, kXGKeyRight, {1}, 2},
        {"up a row", 3, kXGKeyUp, {}, 0},
        {"up before the first", 1, kXGKeyUp, {}, 4},
        {"up over a disabled tile", 3, kXGKeyUp, {0}, 4},
        {"nothing selected", -1, kXGKeyLeft, {}, 0},
        {"nothing selected, first disabled", -1, kXGKeyUp, {0, 1}, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        KaModelGrid grid(XGFourCC("mgrd"));
        fill(grid, 5, c.disabled, c.from);
        // Width 450 gives (450 - 10) / 141 = 3 columns. Up and down step by the column count, so
        // the frame must be set before the key arrives.
        grid.setFrame(XGRect{0, 0, 450, 10}, false);
        ASSERT_EQ(grid.columns(), 3);
        ASSERT_EQ(selectedIndex(grid), c.from);
        int notices = 0;
        grid.setCallback(countSelection, &notices);
        grid.onKeyDown(c.key, 0, false);
        EXPECT_EQ(selectedIndex(grid), c.expected);
        // One key press sends one notice, however many disabled tiles were skipped on the way.
        EXPECT_EQ(notices, 1);
        EXPECT_TRUE(grid.isItemEnabled(selectedIndex(grid)));
    }
}

TEST(KaModelGrid, ShiftUpAndOtherKeysLeaveTheSelection) {
    KaModelGrid grid(XGFourCC("mgrd"));
    fill(grid, 5, {}, 4);
    grid.setFrame(XGRect{0, 0, 450, 10}, false);
    int notices = 0;
    grid.setCallback(countSelection, &notices);
    // The 1 is Shift. A plain up arrow would have moved the selection from 4 to 1, so the
    // unchanged 4 shows that the modifier blocks it.
    grid.onKeyDown(kXGKeyUp, 1, false);
    grid.onKeyDown(kXGKeyReturn, 0, false);
    EXPECT_EQ(selectedIndex(grid), 4);
    EXPECT_EQ(notices, 0);
}

TEST(KaModelGrid, DisabledTilesAreNeverSelected) {
    KaModelGrid grid(XGFourCC("mgrd"));
    fill(grid, 3, {1}, 1);   // asked to select a disabled tile
    EXPECT_EQ(selectedIndex(grid), -1);
    EXPECT_FALSE(grid.itemAt(1)->widget->isEnabled(false));
    // Selecting directly is refused as well, so the rule holds in the grid itself and not just
    // while tiles are being added.
    grid.setItemSelected(true, grid.itemAt(1), true);
    EXPECT_EQ(selectedIndex(grid), -1);
    // A click on it selects nothing either.
    grid.setFrame(XGRect{0, 0, 450, 10}, false);
    // Tile 1 covers x 146 to 286, so x 166 is inside it. The click at x 20 below hits tile 0 and
    // shows that clicks do select an enabled tile.
    grid.onMouseDown(XGPoint{5 + 141 + 20, 20}, 0, 0);
    EXPECT_EQ(selectedIndex(grid), -1);
    grid.onMouseDown(XGPoint{20, 20}, 0, 0);
    EXPECT_EQ(selectedIndex(grid), 0);
}

// Width 600 gives four columns, so the four tiles share one row and tile n starts at x 5 + 141 *
// n. The grid belongs to the port's root, which it needs in order to hold the focus.
TEST(KaModelGrid, SelectedTileAndFocusFrame) {
    xgtesting::OffscreenPort port(600, 300);
    auto* grid = new KaModelGrid(XGFourCC("mgrd"));
    port.rootWidget()->addChild(grid, false);
    fill(*grid, 4, {}, -1);
    grid->setFrame(XGRect{0, 0, 600, 10}, false);
    const XGColor accent{0x4c, 0x9f, 0xfe, 255};  // the highlight of focus, a 2-pixel ring
    // Repaints before each reading, so a colour reflects the grid's present state.
    auto pixel = [&](int x, int y) {
        port.paintAll();
        xgtesting::PixelProbe probe(port.surface());
        return probe.colorAt(x, y);
    };
    // Without the focus: no frame.
    EXPECT_NE(pixel(6, 55), accent);
    grid->setFocus(true, false);
    ASSERT_TRUE(grid->isRootFocus());
    EXPECT_EQ(pixel(6, 55), accent);   // nothing selected: the first tile
    EXPECT_EQ(pixel(7, 55), accent);
    // The frame follows the selection: it leaves tile 0 and appears 2 * 141 = 282 pixels further
    // right, on tile 2.
    grid->setItemSelected(true, grid->itemAt(2), false);
    EXPECT_NE(pixel(6, 55), accent);
    EXPECT_EQ(pixel(6 + 282, 55), accent);
    EXPECT_EQ(pixel(7 + 282, 55), accent);
    // Reads well inside tile 2, away from the ring, so this is the background colour. The same
    // spot in tile 1 must differ.
    EXPECT_EQ(pixel(5 + 282 + 70, 20), (XGColor{75, 77, 79, 255}));   // the selected tile's background
    EXPECT_NE(pixel(5 + 141 + 70, 20), (XGColor{75, 77, 79, 255}));
}

TEST(KaModelGrid, TileShowsNameAndImage) {
    KaModelGridItemWidget tile(7, "Amber Drive", nullptr);
    auto* text = dynamic_cast<XGTextWidget*>(tile.findChild(XGFourCC("text"), false));
    auto* icon = dynamic_cast<XGImageWidget*>(tile.findChild(XGFourCC("icon"), false));
    ASSERT_NE(text, nullptr);
    ASSERT_NE(icon, nullptr);
    EXPECT_STREQ(text->getText(), "Amber Drive");
    EXPECT_EQ(text->getFrame().bottom, 98);
    EXPECT_EQ(text->getFrame().height(), 35);
    EXPECT_EQ(icon->getFrame().width(), 91);
    // The tile and its text let the mouse through, so clicks reach the grid, which works out the
    // tile from the position.
    EXPECT_TRUE(text->matchesFlags(kXGWidgetIgnoresMouse));
    EXPECT_TRUE(tile.matchesFlags(kXGWidgetIgnoresMouse));
}

// Loads the label from a layout file and the models from the source tree's resources. The catalog
// owns the models it finds, so the tests don't delete them.
struct LabelFixture : ::testing::Test {
    KaWidgetFactory factory{KASMO_TEST_DATA_DIR};
    KaModelCatalog* catalog = KaModelCatalog::create(JxString(KASMO_SOURCE_DIR "/res"));
    KaModelLabelView* label = nullptr;
    void SetUp() override {
        int32_t status = -1;
        label = dynamic_cast<KaModelLabelView*>(factory.loadLayout("model_label.xml", nullptr, &status));
        ASSERT_EQ(status, 0);
        ASSERT_NE(label, nullptr);
        ASSERT_NE(label->nameText(), nullptr);
        ASSERT_NE(label->groupText(), nullptr);
        ASSERT_NE(label->imageWidget(), nullptr);
    }
    void TearDown() override {
        // The label goes first because it has been given models that belong to the catalog.
        delete label;
        delete catalog;
    }
};

TEST_F(LabelFixture, EffectModelsShowTheirGroupAfterTheImage) {
    KaModelCatalog::ModelObj* model = catalog->findModel(JxString("VQ2_DistAmberDrive"));
    ASSERT_NE(model, nullptr);
    label->setModel(model, false);
    XGTextWidget* group = label->groupText();
    XGTextWidget* name = label->nameText();
    EXPECT_STREQ(group->getText(), "Distortion");
    EXPECT_EQ(group->label().getColor(), model->color());
    EXPECT_STREQ(name->getText(), "Amber Drive");
    // The parts form a chain: image, 5 pixels, group, 5 pixels, name. The label's width ends at
    // the name's right edge, so a longer group name shifts the name and widens the label.
    EXPECT_EQ(group->getFrame().left, 25);   // image's right edge + 5
    EXPECT_EQ(name->getFrame().left, group->getFrame().right + 5);
    EXPECT_EQ(label->getFrame().width(), name->getFrame().right);
    EXPECT_EQ(group->getFrame().top, 4);
    // A 1 by 1 context is enough, as it is used for measuring and not for drawing. With the
    // label's own font and size, the expected width is the measured one cut to whole pixels, plus
    // 5.
    XGMemoryDrawContextGDIplus dc(XGSize{1, 1});
    dc.setFont(name->label().getFont(), name->label().getFontSize());
    EXPECT_EQ(name->getFrame().width(), int(dc.measureText("Amber Drive", 0)) + 5);
}

// Without an image the group starts at 0, not at the 25 that the effect model has.
TEST_F(LabelFixture, CategoryNoneStartsAtTheLeftWithoutImage) {
    KaModelCatalog::ModelObj* model = catalog->findModel(JxString("None"));
    ASSERT_NE(model, nullptr);
    label->setModel(model, false);
    EXPECT_EQ(label->imageWidget()->getImage(), nullptr);
    EXPECT_EQ(label->groupText()->getFrame().left, 0);
}

TEST_F(LabelFixture, DimmingKeepsTheColour) {
    KaModelCatalog::ModelObj* model = catalog->findModel(JxString("VQ2_DistAmberDrive"));
    label->setModel(model, true);
    EXPECT_EQ(label->groupText()->label().getColor().a, 128);
    EXPECT_EQ(label->nameText()->label().getColor().a, 128);
    // Dimming changes the alpha alone: 128 when dimmed and 255 otherwise, with the model's red
    // kept.
    EXPECT_EQ(label->groupText()->label().getColor().r, model->color().r);
    label->setDimmed(false, false);
    EXPECT_EQ(label->nameText()->label().getColor().a, 255);
    // Without a model only the dimming changes.
    label->setModel(nullptr, true);
    EXPECT_STREQ(label->nameText()->getText(), "Amber Drive");
    EXPECT_EQ(label->nameText()->label().getColor().a, 128);
}

TEST_F(LabelFixture, TheLabelTakesItsChildrensClicks) {
    EXPECT_FALSE(label->matchesFlags(kXGWidgetIgnoresMouse));
    EXPECT_TRUE(label->nameText()->matchesFlags(kXGWidgetIgnoresMouse));
    EXPECT_TRUE(label->imageWidget()->matchesFlags(kXGWidgetIgnoresMouse));
    // The children ignore the mouse, so a hit test at this point has to return the label itself.
    EXPECT_EQ(label->hitTest(XGPoint{120, 10}, kXGFilterMouse), label);
}

// The label is built directly instead of from a layout, so it has no image or texts. Both setters
// must cope with that and leave the width at its initial 1.
TEST(KaModelLabelView, WithoutItsChildrenNothingHappens) {
    KaModelLabelView label(XGFourCC("mlab"));
    KaModelCatalog::ModelObj model;
    model.name = "X";
    label.setModel(&model, true);
    label.setDimmed(false, false);
    EXPECT_EQ(label.getFrame().width(), 1);
}

}  // namespace

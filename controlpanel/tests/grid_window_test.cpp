// The JxControlGrid window class under the test's own Xvfb: fitting and
// scroll ranges, cells by class, their ids, the grid messages and scrolling.

#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include "controlpanel/GridWindow.h"
#include "controlpanel/MeterWindow.h"
#include "platform/dialogs/NativeControls.h"
#include "platform/window/Window.h"
#include "platform/window/testing/Xvfb.h"

namespace cp = controlpanel;
namespace pw = platform::window;

namespace {

// Each test gets a fresh 400 by 300 host window and a record of 10 rows and two columns, 150 + 100
// pixels wide. A test that needs other columns changes record before it calls grid(), which hands
// the record over at creation.
class GridWindow : public ::testing::Test {
protected:
    void SetUp() override {
        // A skip here still runs TearDown, with parent null; hence the check there.
        if (!pw::testing::ensureDisplay()) GTEST_SKIP() << "no X display (Xvfb missing)";
        ASSERT_TRUE(cp::registerGridClass());
        ASSERT_TRUE(cp::registerMeterClass());
        // The id counter is shared between grids, so without this the expected ids would depend on
        // which tests ran before.
        cp::resetGridCellIdsForTesting();
        pw::WindowDesc top;
        top.title = "grid host";
        top.clientWidth = 400;
        top.clientHeight = 300;
        parent = pw::createWindow(top);
        pw::showWindow(parent, true);
        record.rows = 10;
        record.rowHeight = 20;
        record.columns = {{"Level", "JXMETER", 150, 0, 0, 0, 0}, {"Name", "Static", 100, 0, 0, 0, 0}};
    }
    void TearDown() override {
        // Windows go first, then pending events are drained, and only then are the window classes
        // unregistered.
        if (parent) pw::destroyWindow(parent);
        pw::processPending();
        cp::unregisterMeterClass();
        cp::unregisterGridClass();
    }
    pw::WindowHandle grid(int width, int cellsHeight) {
        cp::GridScrollState probe;
        pw::WindowDesc d;
        d.className = cp::kGridClass;
        d.parent = parent;
        d.clientWidth = width;
        // cellsHeight counts only the room for cells; the header band is added so that tests can
        // reckon in rows whatever the font.
        d.clientHeight = cellsHeight + header();
        d.visible = true;
        d.createParam = &record;
        pw::WindowHandle w = pw::createWindow(d);
        EXPECT_TRUE(cp::gridScrollOf(w, &probe));
        return w;
    }
    int header() {
        if (headerHeight < 0) {
            // The band's height comes from the pinned dialog font; learn it once.
            cp::GridRecord none;
            pw::WindowDesc d;
            d.className = cp::kGridClass;
            d.parent = parent;
            // The default record brings no cells, so this throwaway grid uses up no ids: the ids
            // test reaches this probe through grid() and still finds 10000 first.
            d.createParam = &none;
            pw::WindowHandle w = pw::createWindow(d);
            cp::GridScrollState s;
            cp::gridScrollOf(w, &s);
            headerHeight = s.headerHeight;
            pw::destroyWindow(w);
        }
        return headerHeight;
    }
    // Asks the grid itself by message, with the column in the high half and the row in the low
    // half. Null comes back for a place outside the grid.
    pw::WindowHandle cell(pw::WindowHandle g, int column, int row) {
        return reinterpret_cast<pw::WindowHandle>(
            pw::sendMessage(g, cp::kGridCellWindow, (static_cast<uint32_t>(column) << 16) | row, 0));
    }
    cp::GridRecord record;
    pw::WindowHandle parent = nullptr;
    int headerHeight = -1;
};

}  // namespace

TEST_F(GridWindow, TenRowsInFourGetScrollRangeAndFittedHeight) {
    // Room for four and a half rows: 10 - 4 = 6 rows remain to scroll, and the half row is cut
    // from the window's height.
    pw::WindowHandle g = grid(400, 4 * 20 + 10);
    cp::GridScrollState s;
    ASSERT_TRUE(cp::gridScrollOf(g, &s));
    EXPECT_GT(s.headerHeight, 0);
    EXPECT_TRUE(s.vertical.enabled);
    EXPECT_EQ(s.vertical.maximum, 6);
    EXPECT_FALSE(s.horizontal.enabled);  // 250 pixels of columns fit in 400
    int w = 0, h = 0;
    pw::getClientSize(g, &w, &h);
    EXPECT_EQ(h, 4 * 20 + s.headerHeight + 1);
    EXPECT_EQ(pw::sendMessage(g, cp::kGridRowCount, 0, 0), 10);
    EXPECT_EQ(pw::sendMessage(g, cp::kGridColumnCount, 0, 0), 2);
}

TEST_F(GridWindow, CellsByClassWithIdsContinuingAcrossGrids) {
    pw::WindowHandle a = grid(400, 200);
    pw::WindowHandle meter = cell(a, 0, 0);
    ASSERT_NE(meter, nullptr);
    EXPECT_EQ(pw::getControlId(meter), 10000u);
    EXPECT_EQ(pw::getControlId(cell(a, 1, 0)), 10001u);
    // A meter cell shows on the window colour, so its state is the meter's own.
    EXPECT_NE(cp::meterStateOf(meter), nullptr);
    // The message returns the colour it replaces, here the white the meter has inside a grid; a
    // meter created alone starts at 0xF0F0F0.
    EXPECT_EQ(pw::sendMessage(meter, cp::kMeterSetBackground, 0, 0), 0xFFFFFF);
    EXPECT_EQ(cp::meterStateOf(cell(a, 1, 0)), nullptr);
    pw::WindowHandle b = grid(400, 200);
    // The first grid's 10 rows of 2 columns took ids 10000 to 10019.
    EXPECT_EQ(pw::getControlId(cell(b, 0, 0)), 10020u);
    // Out of range: no cell.
    EXPECT_EQ(cell(a, 2, 0), nullptr);
    EXPECT_EQ(cell(a, 0, 10), nullptr);
    // Columns count from zero, so 2 is one past the end and is refused with 1; success is 0.
    EXPECT_EQ(pw::sendMessage(a, cp::kGridSetHeader, 2, reinterpret_cast<intptr_t>("x")), 1);
    EXPECT_EQ(pw::sendMessage(a, cp::kGridSetHeader, 1, reinterpret_cast<intptr_t>("Gain")), 0);
}

TEST_F(GridWindow, ScrollingMovesCellsByRowsAndClamps) {
    record.columns[1].width = 400;  // 550 wide in 300: horizontal range 250
    pw::WindowHandle g = grid(300, 4 * 20);
    cp::GridScrollState s;
    cp::gridScrollOf(g, &s);
    ASSERT_EQ(s.horizontal.maximum, 250);
    pw::WindowHandle r5 = cell(g, 1, 5);
    int x = 0, y0 = 0, y1 = 0;
    pw::childPosition(r5, &x, &y0);
    EXPECT_FALSE(pw::isWindowVisible(r5));  // row 5 is below the four shown
    pw::sendMessage(g, pw::kMsgVScroll, pw::kScrollLineDown, 0);
    pw::sendMessage(g, pw::kMsgVScroll, pw::kScrollLineDown, 0);
    pw::childPosition(r5, &x, &y1);
    // Two lines down move a child up by 2 * 20 pixels; rows 2 to 5 are now the ones shown.
    EXPECT_EQ(y0 - y1, 40);
    EXPECT_TRUE(pw::isWindowVisible(r5));
    EXPECT_FALSE(pw::isWindowVisible(cell(g, 1, 0)));
    struct Case { uint32_t message, wParam; int vPos, hPos; } cases[] = {
        {pw::kMsgVScroll, pw::kScrollPageDown, 3, 0},
        {pw::kMsgVScroll, pw::kScrollThumbPosition | (99u << 16), 6, 0},   // clamped to the range
        {pw::kMsgVScroll, pw::kScrollPageUp, 5, 0},
        {pw::kMsgHScroll, pw::kScrollPageDown, 5, 20},
        {pw::kMsgHScroll, pw::kScrollLineUp, 5, 19},
        {pw::kMsgHScroll, pw::kScrollThumbTrack | (300u << 16), 5, 250},
    };
    // Each case starts where the one before it stopped. Vertically, 2 goes a page of one row to 3,
    // 99 is clamped to 6, and a page up gives 5. Horizontally a page is 20 and a line is 1, so the
    // position goes to 20, then 19, then from 300 down to the limit of 250.
    for (const Case& c : cases) {
        pw::sendMessage(g, c.message, c.wParam, 0);
        cp::gridScrollOf(g, &s);
        EXPECT_EQ(s.verticalPosition, c.vPos) << c.wParam;
        EXPECT_EQ(s.horizontalPosition, c.hPos) << c.wParam;
    }
    pw::childPosition(cell(g, 1, 5), &x, &y1);
    // Column 1 begins at 150 and its Static is inset by 1, so the full scroll of 250 puts it at
    // -99, partly left of the window.
    EXPECT_EQ(x, 150 + 1 - 250);
    EXPECT_EQ(y1, s.headerHeight + 3);  // row 5 at the top, "Static" inset by 3
}

TEST_F(GridWindow, PaintsHeaderBandAndGridLines) {
    pw::WindowHandle g = grid(400, 4 * 20);
    cp::GridScrollState s;
    cp::gridScrollOf(g, &s);
    // Pixels are read back from the window, so the drawing has to be finished first.
    ASSERT_TRUE(pw::testing::settle());
    std::vector<uint32_t> px;
    // The strip is one pixel wide, so the index into px is the y position, counted from the top of
    // the header band.
    ASSERT_TRUE(pw::readWindowPixels(g, pw::Rect{300, 0, 301, s.headerHeight + 41}, &px));
    EXPECT_EQ(px[2] & 0xFFFFFF, 0xE0E0E0u);                      // the band, past the columns' boxes
    EXPECT_EQ(px[s.headerHeight + 20] & 0xFFFFFF, 0xFFFFFFu);    // past the last column: no line
    ASSERT_TRUE(pw::readWindowPixels(g, pw::Rect{260, 0, 261, s.headerHeight + 41}, &px));
    EXPECT_EQ(px[s.headerHeight + 20] & 0xFFFFFF, 0xFFFFFFu);
    // Now a strip one pixel high along the first row boundary, where the index is x.
    ASSERT_TRUE(pw::readWindowPixels(g, pw::Rect{0, s.headerHeight + 20, 400, s.headerHeight + 21}, &px));
    EXPECT_EQ(px[250] & 0xFFFFFF, 0xC0C0C0u);  // the last column's boundary
    EXPECT_EQ(px[120] & 0xFFFFFF, 0xC0C0C0u);  // the row boundary between two meter cells
}

TEST_F(GridWindow, NativeCellsAreRealControlsAndTheSpinStepsItsEdit) {
    namespace pd = platform::dialogs;
    // Raw style bits: kSpin gives an Edit column its up-down, and kCheckBox makes a Button a check
    // box.
    constexpr uint32_t kSpin = 0x80000, kCheckBox = 0x3;
    record.rows = 2;
    record.columns = {{"Gain", "Edit", 80, 0, kSpin, 1, 3},
                      {"Mode", "ComboBox", 80, 0, 0x3, 0, 0},
                      {"On", "Button", 40, 0, kCheckBox, 0, 0},
                      {"Name", "Static", 80, 0x0000FF, 0, 0, 0}};
    pw::WindowHandle g = grid(400, 2 * 20);
    // A cell's window only hosts the control, so the control is fetched from it; both carry the
    // same id.
    pd::ControlHandle edit = pd::hostedControl(cell(g, 0, 0));
    ASSERT_NE(edit, nullptr);
    EXPECT_STREQ(pd::controlClass(edit), "Edit");
    EXPECT_TRUE(GTK_IS_ENTRY(pd::controlWidget(edit)));
    EXPECT_EQ(pd::controlId(edit), int32_t(pw::getControlId(cell(g, 0, 0))));
    EXPECT_TRUE(GTK_IS_COMBO_BOX(pd::controlWidget(pd::hostedControl(cell(g, 1, 0)))));
    pd::ControlHandle check = pd::hostedControl(cell(g, 2, 1));
    ASSERT_TRUE(GTK_IS_CHECK_BUTTON(pd::controlWidget(check)));
    EXPECT_STREQ(gtk_button_get_label(GTK_BUTTON(pd::controlWidget(check))), " ");
    EXPECT_STREQ(pd::controlClass(pd::hostedControl(cell(g, 3, 0))), "Static");
    // The meter column of the fixture is gone: no control hosted in a plain window.
    EXPECT_EQ(pd::hostedControl(g), nullptr);

    // The spin: buddied to its row's edit, starting at the minimum, stepping
    // within the range, and starting from what the user typed.
    GtkWidget* entry = static_cast<GtkWidget*>(pd::controlWidget(edit));
    EXPECT_STREQ(gtk_entry_get_text(GTK_ENTRY(entry)), "1");
    pd::ControlHandle spin = pd::hostedControl(static_cast<pw::WindowHandle>(cp::gridSpinWindow(g, 0, 0)));
    ASSERT_NE(spin, nullptr);
    EXPECT_EQ(pd::upDownBuddy(spin), edit);
    EXPECT_EQ(cp::gridSpinWindow(g, 1, 0), nullptr);
    int low = 0, high = 0;
    pd::upDownRange(spin, &low, &high);
    EXPECT_EQ(low, 1);
    EXPECT_EQ(high, 3);
    struct Step { bool up; const char* typed; const char* expected; } steps[] = {
        {true, nullptr, "2"}, {true, nullptr, "3"}, {true, nullptr, "3"},   // clamped at the top
        {false, "2", "1"}, {false, nullptr, "1"},                          // from the typed value, clamped
        {true, "x", "2"},                                                  // not a number: the last position
    };
    // One spin runs through all the steps, so their order matters. The first three give 2, 3, 3;
    // typing 2 and stepping down gives 1, which then holds; after "x" the kept position 1 steps up
    // to 2.
    for (const Step& s : steps) {
        if (s.typed) gtk_entry_set_text(GTK_ENTRY(entry), s.typed);
        pd::upDownStep(spin, s.up);
        EXPECT_STREQ(gtk_entry_get_text(GTK_ENTRY(entry)), s.expected) << (s.typed ? s.typed : "-");
    }
}

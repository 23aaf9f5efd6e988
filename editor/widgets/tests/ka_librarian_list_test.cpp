// Librarian lists: numbering, banks, rows as drawn, drags out (threshold,
// states, picture), drops and auto-scroll on the port clock; the librarian
// panel's focus; the preset label; the context menu.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "editor/widgets/KaContextMenu.h"
#include "editor/widgets/KaInspectorView.h"
#include "editor/widgets/KaLibrarianListBox.h"
#include "editor/widgets/KaLibrarianView.h"
#include "editor/widgets/KaPresetLabelView.h"
#include "editor/widgets/KaWidgetFactory.h"
#include "xg/graphics/XGImage.h"
#include "xg/testing/OffscreenPort.h"
#include "xg/testing/PixelProbe.h"
#include "xg/testing/RecordingDrawContext.h"
#include "xg/widgets/XGRootWidget.h"
#include "xg/widgets/XGScrollWidget.h"
#include "xg/widgets/XGTextWidget.h"
#include "xg/window/XGWindowPort.h"

namespace {

const XGColor kText{200, 200, 200, 255};
const XGColor kCurrent{255, 200, 0, 255};
const XGColor kBackground{30, 30, 30, 255};
const XGColor kAlternate{40, 40, 40, 255};
const XGColor kHover{90, 90, 90, 255};

// The cast reads id as an array of five chars, so pass a literal of exactly four letters plus its
// terminator. Inserting at -1 appends, so row i is "Preset i", with user data 0 on even rows and 1
// on odd ones. The caller deletes the list unless it gives it to a parent widget.
KaLibrarianListBox* makeList(const char* id, int rows) {
    auto* list = new KaLibrarianListBox(XGFourCC(*reinterpret_cast<const char(*)[5]>(id)));
    list->setColors(kText, XGColor{}, kBackground, kAlternate, kCurrent, XGColor{0, 0, 0, 255}, kHover, false, false);
    list->setLeftMargin(40, false);
    for (int i = 0; i < rows; ++i) list->insertItem(-1, ("Preset " + std::to_string(i)).c_str(), i, i % 2, 0, false);
    return list;
}

// In the preset list a number is bank row / 4 + 1 and letter row % 4: row 127 gives 31 and 3,
// hence "32D". Plain numbering there counts from zero and pads to three digits. The "ilst" list
// counts from one, unpadded, and the plain switch leaves that as it is.
TEST(KaLibrarianListBox, RowNumbers) {
    KaLibrarianListBox* presets = makeList("plst", 0);
    KaLibrarianListBox* irs = makeList("ilst", 0);
    const char* const bank[] = {"01A", "01B", "01C", "01D", "02A", "02B", "02C", "02D"};
    for (int i = 0; i < 8; ++i) EXPECT_EQ(presets->rowNumber(i), bank[i]);
    EXPECT_EQ(presets->rowNumber(127), "32D");
    presets->setPlainNumbering(true);
    EXPECT_EQ(presets->rowNumber(0), "000");
    EXPECT_EQ(presets->rowNumber(7), "007");
    EXPECT_EQ(presets->rowNumber(127), "127");
    EXPECT_EQ(irs->rowNumber(0), "1");
    EXPECT_EQ(irs->rowNumber(1), "2");
    irs->setPlainNumbering(true);
    EXPECT_EQ(irs->rowNumber(9), "10");
    delete presets;
    delete irs;
}

TEST(KaLibrarianListBox, BanksAlternateAndSeparate) {
    KaLibrarianListBox* list = makeList("plst", 12);
    list->setFrame(XGRect{0, 0, 300, 200}, false);
    // Banks are four rows long, so rows 0-3 and 8-11 take the background and rows 4-7 the
    // alternate colour. The separator belongs to the last row of a bank: 3, 7 and 11.
    for (int i = 0; i < 12; ++i) {
        XGColor bg;
        list->itemBackgroundColor(&bg, i);
        EXPECT_EQ(bg, (i / 4) % 2 ? kAlternate : kBackground) << i;
        xgtesting::RecordingDrawContext dc;
        list->drawItem(&dc, XGRect{0, 0, 300, 16}, list->itemAt(i), i);
        int separators = 0;
        // Adds one for a line in the separator's colour and zero for another colour, so other
        // lines a row may draw don't disturb the count.
        for (const auto& c : dc.callsOf("drawLine")) separators += c.colour == XGColor{0xD5, 0xC7, 0x7E, 128};
        EXPECT_EQ(separators, i % 4 == 3 ? 1 : 0) << i;
    }
    // No alternate colour: one background.
    list->setColors(kText, XGColor{}, kBackground, XGColor{}, kCurrent, XGColor{}, kHover, false, false);
    // Row 5 lies in the second bank (5 / 4 = 1), which had the alternate colour above. Getting
    // kBackground shows that a default XGColor as the alternate turns the banding off.
    XGColor bg;
    list->itemBackgroundColor(&bg, 5);
    EXPECT_EQ(bg, kBackground);
    // Plain numbering draws no bank separators.
    list->setPlainNumbering(true);
    xgtesting::RecordingDrawContext dc;
    // Row 3 ends a bank, so it would carry a separator if plain numbering were off.
    list->drawItem(&dc, XGRect{0, 0, 300, 16}, list->itemAt(3), 3);
    EXPECT_TRUE(dc.callsOf("drawLine").empty());
    delete list;
}

TEST(KaLibrarianListBox, RowsAsDrawn) {
    KaLibrarianListBox* list = makeList("plst", 8);
    list->setFrame(XGRect{0, 0, 300, 200}, false);
    list->setCurrentItemIndex(5);
    list->setItemSelected(true, 2, false, false);
    // Draws one row by itself into a fresh recorder, so calls recorded for one row can't be
    // mistaken for those of another.
    auto draw = [&](int index) {
        auto dc = std::make_unique<xgtesting::RecordingDrawContext>();
        list->drawItem(dc.get(), XGRect{0, 0, 300, 16}, list->itemAt(index), index);
        return dc;
    };
    // Collects text and colour of the drawing calls in order. rfind at position 0 is a starts-with
    // test, so variants whose name begins with "drawText" count too.
    auto texts = [](const xgtesting::RecordingDrawContext& dc) {
        std::vector<std::pair<std::string, XGColor>> out;
        for (const auto& c : dc.calls)
            if (c.op.rfind("drawText", 0) == 0) out.push_back({c.text, c.colour});
        return out;
    };
    auto plain = draw(0);
    auto t = texts(*plain);
    // Exactly two texts, number first and name second; the index-based checks below rely on that
    // order.
    ASSERT_EQ(t.size(), 2u);
    EXPECT_EQ(t[0].first, "01A");
    EXPECT_EQ(t[1].first, "Preset 0");
    EXPECT_EQ(t[0].second, kText);
    EXPECT_FALSE(plain->fillsOf(kBackground).empty());
    // The selected row's own fill.
    EXPECT_FALSE(draw(2)->fillsOf(XGColor{0x47, 0x47, 0x47, 255}).empty());
    // The playing row: its colour and the chevron.
    auto current = draw(5);
    // t[0] is the number, so the current colour reaches the row number and not just the name.
    EXPECT_EQ(texts(*current)[0].second, kCurrent);
    EXPECT_EQ(current->callsOf("fillPolygon").size(), 1u);
    EXPECT_TRUE(plain->callsOf("fillPolygon").empty());
    delete list;

    // Empty impulse-response slots: half the alpha, no editing in place.
    KaLibrarianListBox* irs = makeList("ilst", 4);   // userData 0 for even rows
    irs->setAllowEditing(true);
    XGColor c;
    // Row 0 has user data 0, which marks an empty slot: alpha 255 halves to 127 in integer
    // arithmetic. Row 1 has user data 1 and keeps its full alpha.
    irs->itemTextColor(&c, 0);
    EXPECT_EQ(c.a, 127);
    irs->itemTextColor(&c, 1);
    EXPECT_EQ(c.a, 255);
    // Editing needs both conditions: the list allows it and the slot is filled. Row 0 fails on the
    // second, and row 1 fails on the first once editing is switched off below.
    EXPECT_FALSE(irs->canEditItem(irs->itemAt(0)));
    EXPECT_TRUE(irs->canEditItem(irs->itemAt(1)));
    irs->setAllowEditing(false);
    EXPECT_FALSE(irs->canEditItem(irs->itemAt(1)));
    KaLibrarianListBox* presets = makeList("plst", 1);
    EXPECT_TRUE(presets->canEditItem(presets->itemAt(0)));   // an empty mark means nothing here
    delete irs;
    delete presets;
}

// Stands in for the owner of the dragged data. It counts the calls, so a test can tell whether the
// list asked for data once, repeatedly or not at all.
class FakeDragSource : public ILibrarianDragSourceDelegate {
public:
    int prepared = 0, ended = 0;
    bool accept = true;
    KaLibrarianListBox* list = nullptr;
    std::vector<int32_t> rows;
    // Each row travels as a separate 'lbpr' item holding its int32_t index. The picture tests
    // below fill their drag data in the same form.
    bool prepareDragData(XGDragData* data) override {
        ++prepared;
        for (int32_t r : rows) data->add(XGFourCC("lbpr"), &r, sizeof r, 0, 0);
        return accept;
    }
    void dragEnded(XGDragData*) override { ++ended; }
};

// Plays the side that decides where a drop goes. The list asks it during a hover and shows the
// index and count it answers, so a test steers the indicator through these fields.
class FakeDropTarget : public ILibrarianDropTargetDelegate {
public:
    // The answers given during a hover. A count of 0 asks for an insertion line above row index, a
    // larger one for a marked range of that many rows.
    int index = 2, count = 0;
    bool keep = false, handles = true;
    // Starts at -2 because the list uses -1 for "no drop position"; a value still at -2 means no
    // drop has arrived.
    int dropped = 0, droppedAt = -2;
    // Through keepOut the target tells the list whether to leave the indicator up after the drop.
    bool dropItems(XGWidget*, uint32_t, void*, int dropIndex, bool* keepOut) override {
        ++dropped;
        droppedAt = dropIndex;
        *keepOut = keep;
        return handles;
    }
    void dragOverItems(XGWidget*, const XGPoint&, uint32_t, XGDragData*, uint32_t, XGDropResult* result,
                       int* dropIndex, int* dropCount) override {
        result->effect = 1;
        result->format = XGFourCC("lbpr");
        *dropIndex = index;
        *dropCount = count;
    }
};

// A 40-row list on an offscreen port, with fake delegates at both ends of a drag and a clock that
// moves only through tick(). The list joins the port's widget tree, so the tests don't delete it.
struct ListFixture : ::testing::Test {
    xgtesting::OffscreenPort port{400, 300};
    KaLibrarianListBox* list = nullptr;
    FakeDragSource source;
    FakeDropTarget target;
    // The port's time in milliseconds. It must never go backwards; SetUp's single tick leaves it
    // at 1001 when a test body starts.
    uint32_t clock = 1000;
    void SetUp() override {
        list = makeList("plst", 40);
        list->setFrame(XGRect{0, 0, 300, 160}, false);   // 10 rows of 16 visible
        port.rootWidget()->addChild(list, false);
        list->setDragSourceDelegate(&source);
        list->setDropTargetDelegate(&target);
        port.paintAll();
        tick(1);
    }
    // Steps one millisecond at a time, so the port sees every moment in between. A single jump of
    // 200 ms could let a 100 ms timer fire once where two steps are due.
    void tick(uint32_t ms) {
        for (uint32_t i = 0; i < ms; ++i) port.tick(++clock);
    }
};

TEST_F(ListFixture, DragOutNeedsMoreThanThreePixelsAndTheDataReady) {
    // The rows are 16 pixels high, so y 20 falls in row 1. The drag needs this selection: without
    // one nothing is prepared, as the end of the test shows.
    port.mouse(1, 0, XGPoint{100, 20}, 0);   // selects row 1
    ASSERT_EQ(list->selectedCount(), 1);
    list->onMouseDrag(true, XGPoint{100, 20}, XGPoint{102, 22}, 0);   // 2.8 px
    list->onMouseDrag(true, XGPoint{100, 20}, XGPoint{103, 20}, 0);   // 3 px
    EXPECT_EQ(source.prepared, 0);
    // The distance is measured diagonally: 3 across and 2 down make about 3.6 pixels, the first
    // move here beyond the limit. Exactly 3 was not enough.
    list->onMouseDrag(true, XGPoint{100, 20}, XGPoint{103, 22}, 0);
    EXPECT_EQ(source.prepared, 1);
    EXPECT_EQ(list->dragState(), KaLibrarianListBox::kDragPreparing);
    list->onMouseDrag(true, XGPoint{100, 20}, XGPoint{110, 22}, 0);
    EXPECT_EQ(source.prepared, 1);   // preparing: nothing more
    list->setDragState(KaLibrarianListBox::kDragReady);   // the owner's job finished
    // The first move after the data is ready just arms the drag; the next one runs it. Hence the
    // run count is still 0 here and becomes 1 two steps later.
    list->onMouseDrag(true, XGPoint{100, 20}, XGPoint{112, 22}, 0);
    EXPECT_EQ(list->dragState(), KaLibrarianListBox::kDragArmed);
    EXPECT_EQ(port.runDragCount(), 0);
    list->onMouseDrag(true, XGPoint{100, 20}, XGPoint{114, 22}, 0);
    EXPECT_EQ(port.runDragCount(), 1);
    EXPECT_EQ(port.lastDragEffects(), 3u);
    EXPECT_FLOAT_EQ(port.lastDragOpacity(), 0.85f);
    EXPECT_EQ(port.lastDragHotspot(), (XGPoint{32, 8}));

    // Nothing selected or no delegate: no preparation.
    port.mouse(2, 0, XGPoint{114, 22}, 0);
    list->clearSelection(false, false);
    // A press selects the row under it, so the selection is cleared again before the move. The 50
    // pixels that follow are far beyond the threshold, which leaves the empty selection as the
    // reason nothing is prepared.
    list->onMouseDown(XGPoint{100, 20}, 1, 0);
    list->clearSelection(false, false);
    list->onMouseDrag(true, XGPoint{100, 20}, XGPoint{150, 22}, 0);
    EXPECT_EQ(source.prepared, 1);
}

// A picture holds at most three dragged rows. With more than three, a fourth line says how many
// were left out: five rows give 3 + 1 lines and 5 - 3 = 2 more. Two rows simply give two lines.
TEST_F(ListFixture, DragPictureRows) {
    struct Case {
        std::vector<int32_t> rows;
        int pictureRows;
        std::string more;
    };
    const Case cases[] = {
        {{3, 4, 5, 6, 7}, 4, "(+ 2 more...)"},
        {{3, 4, 5, 6}, 4, "(+ 1 more...)"},
        {{3, 4}, 2, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pictureRows);
        XGDragData data;
        for (int32_t r : c.rows) data.add(XGFourCC("lbpr"), &r, sizeof r, 0, 0);
        // The list draws its texts through this one label, so the last text drawn stays in it.
        // Clearing it first keeps the "more" line of the previous case from being read as this
        // one's.
        list->label().setText("", false);
        XGImage* picture = list->makeDragPicture(&data);
        ASSERT_NE(picture, nullptr);
        EXPECT_EQ(picture->width(), 300);
        EXPECT_EQ(picture->height(), c.pictureRows * 16);
        const char* last = list->label().getText();
        if (!c.more.empty()) { EXPECT_EQ(std::string(last ? last : ""), c.more); }
        else EXPECT_EQ(std::string(last ? last : "").find("more"), std::string::npos);
        xgtesting::PixelProbe probe(picture);
        EXPECT_EQ(probe.colorAt(1, 1), kBackground);   // the list's background, not the bank or selection
        // makeDragPicture() hands over a reference, which the caller has to release.
        picture->release();
    }
}

TEST_F(ListFixture, DragPictureShowsTheRowsInTheOrderDragged) {
    // The playing row's text is drawn in its own colour: it tells where in
    // the picture that row went.
    list->setCurrentItemIndex(3);
    // Returns the picture rows in which the playing row's colour turns up, for drag data holding
    // the given list rows in the given order.
    const auto playingAt = [&](std::vector<int32_t> rows) {
        XGDragData data;
        for (int32_t r : rows) data.add(XGFourCC("lbpr"), &r, sizeof r, 0, 0);
        XGImage* picture = list->makeDragPicture(&data);
        std::vector<int> found;
        if (!picture) return found;
        xgtesting::PixelProbe probe(picture);
        // Walks the picture in bands of 16 pixels, one per row. The inner loops stop at the first
        // coloured pixel, since one is enough to identify the band.
        for (int row = 0; row * 16 < probe.height(); ++row) {
            bool coloured = false;
            for (int y = row * 16; y < row * 16 + 16 && !coloured; ++y)
                for (int x = 0; x < probe.width() && !coloured; ++x) {
                    // kCurrent is 255, 200, 0, so red and green stand far above blue, while the
                    // grey text and backgrounds have equal channels. The margins of 100 and 60
                    // leave room for blended glyph edges: half text and half background is about
                    // 142, 115, 15 and still passes.
                    const XGColor c = probe.colorAt(x, y);
                    coloured = c.r > c.b + 100 && c.g > c.b + 60;
                }
            if (coloured) found.push_back(row);
        }
        picture->release();
        return found;
    };
    // The position comes from the order in the data, not from the row's place in the list: row 3
    // is found first, second or third according to what precedes it.
    EXPECT_EQ(playingAt({3, 4, 5}), std::vector<int>{0});
    EXPECT_EQ(playingAt({1, 3}), std::vector<int>{1});
    EXPECT_EQ(playingAt({0, 1, 3, 4, 5}), std::vector<int>{2});
    // Row 3 is the fourth item here, so its place is taken by the "more" line, which isn't drawn
    // in the playing colour.
    EXPECT_EQ(playingAt({0, 1, 2, 3}), std::vector<int>{});   // only three rows are drawn
}

TEST_F(ListFixture, DropIndicatorAndDrop) {
    XGDropResult result;
    // y 50 lies in row 3, but the target answers 2 and the list follows the target. The second
    // argument is true on the first call of a hover and false on the later ones.
    list->onDragOver(nullptr, true, XGPoint{100, 50}, 0, nullptr, 3, &result);
    EXPECT_EQ(result.effect, 1);
    EXPECT_EQ(list->dropIndex(), 2);
    EXPECT_EQ(list->dropCount(), 0);
    port.paintAll();
    {
        xgtesting::PixelProbe probe(port.surface());
        // Row 2 begins at 2 * 16 = 32, and with a count of 0 the indicator is a line on that
        // boundary.
        EXPECT_EQ(probe.colorAt(100, 32), (XGColor{0, 0, 255, 255}));   // the line over row 2
    }
    target.count = 2;
    list->onDragOver(nullptr, false, XGPoint{100, 50}, 0, nullptr, 3, &result);
    port.paintAll();
    {
        xgtesting::PixelProbe probe(port.surface());
        EXPECT_EQ(probe.colorAt(100, 32), (XGColor{0, 0, 255, 255}));   // the range's outline
        // Two rows from index 2 cover y 32 to 64, so y 48 is inside and y 70, in row 4, is
        // outside. The fill is checked as clearly bluer than red instead of by an exact colour.
        const XGColor inside = probe.colorAt(100, 48);
        EXPECT_GT(inside.b, inside.r + 40);                             // the range's fill
        EXPECT_NE(probe.colorAt(100, 70), inside);                      // row 4 is outside it
    }
    target.keep = true;
    // The drop goes to the index stored by the last hover. Because keep is set, that index
    // survives and the second drop below can still use it.
    list->onDrop(nullptr, XGPoint{100, 50}, nullptr, &result);
    EXPECT_EQ(target.dropped, 1);
    EXPECT_EQ(target.droppedAt, 2);
    EXPECT_EQ(list->dropIndex(), 2);   // kept
    target.keep = false;
    list->onDrop(nullptr, XGPoint{100, 50}, nullptr, &result);
    EXPECT_EQ(list->dropIndex(), -1);
    // Hovers again after the drop cleared the index, so that leaving has an indicator to remove.
    list->onDragOver(nullptr, true, XGPoint{100, 50}, 0, nullptr, 3, &result);
    list->onDragLeave(nullptr, nullptr);
    EXPECT_EQ(list->dropIndex(), -1);
    EXPECT_EQ(list->dropCount(), 0);
}

TEST_F(ListFixture, OwnDragEndsOnceWhetherDroppedHereOrElsewhere) {
    list->setDragState(KaLibrarianListBox::kDragArmed);
    XGDropResult result;
    result.effect = 1;
    // With the list itself as the source, the drop finishes the drag: the delegate is told and the
    // state returns to idle. That idle state is what stops onDragSourceEnd() from reporting the
    // end a second time.
    list->onDrop(list, XGPoint{100, 50}, nullptr, &result);
    EXPECT_EQ(source.ended, 1);
    EXPECT_EQ(list->dragState(), KaLibrarianListBox::kDragIdle);
    list->onDragSourceEnd(true, &result);   // already over
    EXPECT_EQ(source.ended, 1);

    // Dropped nowhere: ended here, indicator cleared.
    list->setDragState(KaLibrarianListBox::kDragArmed);
    list->onDragOver(nullptr, true, XGPoint{100, 50}, 0, nullptr, 3, &result);
    // A fresh result whose effect no target has set stands for a drop that nobody took.
    XGDropResult none;
    list->onDragSourceEnd(true, &none);
    EXPECT_EQ(source.ended, 2);
    EXPECT_EQ(list->dropIndex(), -1);
    // Moved into another program: its drop ends it there.
    list->setDragState(KaLibrarianListBox::kDragArmed);
    // The delegate isn't told this time, so the count stays at 2, but the state must still return
    // to idle or the next drag couldn't start afresh.
    result.effect = 2;
    list->onDragSourceEnd(false, &result);
    EXPECT_EQ(source.ended, 2);
    EXPECT_EQ(list->dragState(), KaLibrarianListBox::kDragIdle);
}

TEST_F(ListFixture, AutoScrollNearTheEdges) {
    XGScrollWidget* bar = list->scrollBar();
    ASSERT_NE(bar, nullptr);
    // The list is 160 high, so the bottom zone begins at y 155: 154 does nothing and 155 starts
    // the scrolling.
    const int h = list->getFrame().height();
    XGDropResult result;
    // 6 pixels above the bottom: no scrolling.
    list->onDragOver(nullptr, true, XGPoint{100, h - 6}, 0, nullptr, 3, &result);
    EXPECT_EQ(list->autoScrollDirection(), 0);
    // 5 pixels above it: one step after 400 ms, then every 100 ms.
    list->onDragOver(nullptr, false, XGPoint{100, h - 5}, 0, nullptr, 3, &result);
    EXPECT_EQ(list->autoScrollDirection(), 1);
    tick(399);
    EXPECT_EQ(bar->getValue(), 0);
    // A further move inside the zone must not restart the 400 ms wait. If it did, the step one
    // millisecond later wouldn't come and a moving pointer would hold the scrolling back.
    list->onDragOver(nullptr, false, XGPoint{100, h - 3}, 0, nullptr, 3, &result);   // keeps its time
    tick(1);
    EXPECT_EQ(bar->getValue(), 1);
    tick(99);
    EXPECT_EQ(bar->getValue(), 1);
    tick(1);
    EXPECT_EQ(bar->getValue(), 2);
    // Two more steps of 100 ms take the value from 2 to 4.
    tick(200);
    EXPECT_EQ(bar->getValue(), 4);
    // Moving away stops it.
    list->onDragOver(nullptr, false, XGPoint{100, h / 2}, 0, nullptr, 3, &result);
    tick(500);
    EXPECT_EQ(bar->getValue(), 4);
    // The top edge scrolls up.
    list->onDragOver(nullptr, false, XGPoint{100, 3}, 0, nullptr, 3, &result);
    EXPECT_EQ(list->autoScrollDirection(), -1);
    // Changing direction starts a new 400 ms wait, after which a single step leads from 4 back to
    // 3.
    tick(400);
    EXPECT_EQ(bar->getValue(), 3);
    list->onDragLeave(nullptr, nullptr);
    tick(500);
    EXPECT_EQ(bar->getValue(), 3);
    // Rows scrolled by: the boundary under the pointer follows.
    EXPECT_EQ(list->insertIndexAt(XGPoint{10, 7}), 3);
    // With three rows scrolled off, the result is 3 plus the nearest boundary on screen: y 7
    // rounds to 0 and y 9 to 1.
    EXPECT_EQ(list->insertIndexAt(XGPoint{10, 9}), 4);
}

// A position rounds to the nearest row boundary, (y + 8) / 16 for rows of 16: y 7 gives 0, y 8
// gives 1 and y 40 gives 3. A point above the list gives -1, meaning no position.
TEST_F(ListFixture, InsertIndexAndShiftReturn) {
    EXPECT_EQ(list->insertIndexAt(XGPoint{10, 0}), 0);
    EXPECT_EQ(list->insertIndexAt(XGPoint{10, 7}), 0);
    EXPECT_EQ(list->insertIndexAt(XGPoint{10, 8}), 1);
    EXPECT_EQ(list->insertIndexAt(XGPoint{10, 40}), 3);
    EXPECT_EQ(list->insertIndexAt(XGPoint{10, -20}), -1);
    KaLibrarianListBox* shortList = makeList("plst", 2);
    shortList->setFrame(XGRect{0, 0, 300, 160}, false);
    // Two rows end at y 32. At y 30 the nearest boundary is 2, which means after the last row; y
    // 60 is too far below and gives -1 instead of being pulled back to the end.
    EXPECT_EQ(shortList->insertIndexAt(XGPoint{10, 30}), 2);
    EXPECT_EQ(shortList->insertIndexAt(XGPoint{10, 60}), -1);
    delete shortList;

    std::vector<int> codes;
    // The lambda captures nothing, so it converts to a plain function pointer; the vector reaches
    // it through the user argument.
    list->setCallback([](int code, XGWidget*, void*, void* user) { static_cast<std::vector<int>*>(user)->push_back(code); },
                      &codes);
    list->setItemSelected(true, 1, false, false);
    // The second argument holds the modifiers, 1 being Shift. With Shift the key sends no
    // notification; the same key without it does, which shows that the row could have been
    // activated.
    list->onKeyDown(kXGKeyReturn, 1, false);
    EXPECT_TRUE(codes.empty());
    list->onKeyDown(kXGKeyReturn, 0, false);
    EXPECT_FALSE(codes.empty());   // the list box's own activation
}

// Both lists share one frame and one is visible at a time. A press on a child of the view is
// reported upwards, and the view moves the focus to whichever list is visible.
TEST(KaLibrarianView, PressInsideFocusesTheVisibleList) {
    xgtesting::OffscreenPort port(400, 300);
    auto* view = new KaLibrarianView(XGFourCC("livw"));
    view->setFrame(XGRect{0, 0, 400, 300}, false);
    auto* presets = makeList("plst", 3);
    presets->setFrame(XGRect{0, 40, 400, 300}, false);
    auto* irs = makeList("ilst", 3);
    irs->setFrame(XGRect{0, 40, 400, 300}, false);
    irs->setVisible(false, false);
    auto* button = new XGPanelWidget(5, XGRect{0, 0, 100, 30}, XGColor{50, 50, 50, 255}, nullptr);
    view->addChild(button, false);
    view->addChild(presets, false);
    view->addChild(irs, false);
    port.rootWidget()->addChild(view, false);
    port.paintAll();
    button->notify(kXGNotifyLeftDown, nullptr);
    EXPECT_EQ(port.rootWidget()->getFocusWidget(), presets);
    // Drops the focus so that the second check can't be met by what the first press left behind.
    port.rootWidget()->setFocusWidget(nullptr, false);
    presets->setVisible(false, false);
    irs->setVisible(true, false);
    button->notify(kXGNotifyLeftDown, nullptr);
    EXPECT_EQ(port.rootWidget()->getFocusWidget(), irs);
    // The focus ring.
    port.paintAll();
    xgtesting::PixelProbe probe(port.surface());
    EXPECT_EQ(probe.colorAt(0, 40), kaFocusRingColor);
    // The ring is at least two pixels wide along the list's left edge, which starts at x 0 and y
    // 40.
    EXPECT_EQ(probe.colorAt(1, 40), kaFocusRingColor);
}

// Builds the label from a layout file, as a child of a header found by its id. The assertions in
// SetUp keep a test body from running on a missing part.
struct PresetLabelFixture : ::testing::Test {
    KaWidgetFactory factory{KASMO_TEST_DATA_DIR};
    XGWidget* header = nullptr;
    KaPresetLabelView* label = nullptr;
    void SetUp() override {
        // Starts as a failure, so a load that never reports a status isn't taken for success.
        int32_t status = -1;
        header = factory.loadLayout("preset_label.xml", nullptr, &status);
        ASSERT_EQ(status, 0);
        label = dynamic_cast<KaPresetLabelView*>(header->findChild(XGFourCC("pnvw"), true));
        ASSERT_NE(label, nullptr);
        ASSERT_NE(label->numberText(), nullptr);
        ASSERT_NE(label->nameEdit(), nullptr);
    }
    void TearDown() override { delete header; }
};

// The number follows the preset list's bank scheme: index 7 is bank 7 / 4 + 1 = 2 and letter 3,
// "02D". The third argument of setPreset() switches style bit 2 of the name's font on and off.
TEST_F(PresetLabelFixture, NumberNameAndWidths) {
    EXPECT_STREQ(label->numberText()->getText(), "");
    label->setPreset(7, "Clean Lead", true, nullptr);
    EXPECT_STREQ(label->numberText()->getText(), "02D");
    EXPECT_STREQ(label->nameEdit()->getText(), "Clean Lead");
    EXPECT_EQ(label->nameEdit()->label().getFont().style & 2, 2);
    // The parts are laid out from left to right: the name starts 5 pixels after the number, and
    // the label ends where the name ends. A change in the number's width therefore moves the name
    // and resizes the label, while its left edge stays at 10.
    EXPECT_EQ(label->nameEdit()->getFrame().left, label->numberText()->getFrame().right + 5);
    EXPECT_EQ(label->getFrame().width(), label->nameEdit()->getFrame().right);
    EXPECT_EQ(label->getFrame().left, 10);
    label->setPreset(0, "Clean Lead", false, nullptr);
    EXPECT_STREQ(label->numberText()->getText(), "01A");
    EXPECT_EQ(label->nameEdit()->label().getFont().style & 2, 0);
    // A negative index means there is no preset position, so the number is emptied rather than
    // computed.
    label->setPreset(-1, "Offline", false, nullptr);
    EXPECT_STREQ(label->numberText()->getText(), "");
}

// The limit applies on both ways in, to names set by code and to names committed by typing. Longer
// names are cut after the sixteenth character, counting spaces; shorter ones stay whole.
TEST_F(PresetLabelFixture, NamesKeepSixteenCharacters) {
    label->setName("A name far longer than sixteen", false);
    EXPECT_STREQ(label->nameEdit()->getText(), "A name far longe");
    label->nameEdit()->onEditCommitted("Typed past the limit");
    EXPECT_STREQ(label->nameEdit()->getText(), "Typed past the l");
    label->setName("Short", false);
    EXPECT_STREQ(label->nameEdit()->getText(), "Short");
}

TEST(KaContextMenu, LooksAsDesigned) {
    int owner = 0;
    KaContextMenu menu(XGFourCC("ctxm"), 0, &owner);
    EXPECT_EQ(menu.owner(), &owner);
    EXPECT_EQ(menu.menuWidth(), 145);
    EXPECT_EQ(menu.itemHeight(), 22);
    EXPECT_EQ(menu.maxMenuHeight(), 9999);
    EXPECT_EQ(menu.minVisibleItems(), 6);
    EXPECT_EQ(menu.textColor(), (XGColor{0xD0, 0xD0, 0xD0, 255}));
    EXPECT_EQ(menu.getBackgroundColor(), (XGColor{0x28, 0x28, 0x2A, 255}));
    EXPECT_EQ(menu.getBorderThickness(), 0u);
    int left = 0, right = 0;
    // Starts as the opposite of the expected value, so the check fails if getMargins() leaves it
    // untouched.
    bool autoHide = true;
    menu.getMargins(&left, &right, &autoHide);
    EXPECT_EQ(left, 8);
    EXPECT_EQ(right, 8);
    EXPECT_FALSE(autoHide);
    // The scroll bar must exist even though its arrow buttons take up no room.
    ASSERT_NE(menu.scrollBar(), nullptr);
    EXPECT_EQ(menu.scrollBar()->arrowButtonSize(), 0);
}

}  // namespace

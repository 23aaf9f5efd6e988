// The assignment selector built from the real layouts through the factory:
// its grid, maps, modes, LED icons, keys, radio clicks and the more button;
// the assignment table's style and its delete button.

#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "editor/widgets/KaCtrlAssignSelector.h"
#include "editor/widgets/KaCtrlAssignTable.h"
#include "editor/widgets/KaWidgetFactory.h"
#include "xg/graphics/XGImage.h"
#include "xg/graphics/XGImageDB.h"
#include "xg/testing/OffscreenPort.h"
#include "xg/testing/RecordingDrawContext.h"
#include "xg/widgets/XGRootWidget.h"

namespace {

constexpr const char* kLayouts = KASMO_SOURCE_DIR "/res/xgscripts";

// A notification as it stood when it was sent. The value is copied at that moment, so later
// changes to the widget do not alter the record.
struct Note {
    int code;
    uint32_t source;
    int value;
};

// The user pointer must be the address of a vector of Note that outlives the callback's use. The
// source is dereferenced unchecked, so it must not be null.
void record(int code, XGWidget* source, void*, void* user) {
    static_cast<std::vector<Note>*>(user)->push_back({code, source->getId(), source->getValue()});
}

// Counts by code and sender together, so a toggle's own notifications are not mistaken for the
// selector's.
int countOf(const std::vector<Note>& notes, int code, uint32_t source) {
    int n = 0;
    for (const Note& x : notes) n += x.code == code && x.source == source;
    return n;
}

// The image database is one instance shared by the tests, so the static initialiser adds the
// bundle once per process however many benches are built.
void loadBundle() {
    static const bool loaded = [] {
        XGImageDB::instance()->addBundle(KASMO_SOURCE_DIR "/res/images/Kasmo.imb");
        return true;
    }();
    (void)loaded;
}

// One layout built into an off-screen window, the selector found in it.
struct SelectorBench {
    // selectorId must point to a four-character literal: the cast below reads it as an array of
    // five, terminator included. A failed load or a missing id leaves selector null, which each
    // test asserts before going on.
    explicit SelectorBench(const char* layout, const char* selectorId) {
        loadBundle();
        int32_t status = -1;
        XGWidget* top = factory.loadLayout(layout, nullptr, &status);
        // The fatal ASSERT macros cannot be used in a constructor, because they return from the
        // function. Hence the soft check and the explicit return.
        EXPECT_EQ(status, 0);
        if (!top) return;
        port.rootWidget()->addChild(top, false);
        selector = dynamic_cast<KaCtrlAssignSelector*>(
            top->findChild(XGFourCC(*reinterpret_cast<const char(*)[5]>(selectorId)), true));
        if (selector) selector->setCallback(record, &notes);
        port.paintAll();
    }
    // Null when the id has no toggle. It dereferences selector, so call it only after selector has
    // been asserted.
    KaCtrlAssignSelectorToggle* toggle(uint32_t id) {
        return dynamic_cast<KaCtrlAssignSelectorToggle*>(selector->toggleById(id));
    }
    // The port takes mouse positions in root coordinates, so the frame is read in the root and not
    // in the parent. Edges at 10 and 40 give 25.
    XGPoint centreInRoot(XGWidget* w) {
        const XGRect r = w->getFrameInRoot();
        return XGPoint{(r.left + r.right) / 2, (r.top + r.bottom) / 2};
    }
    void key(int k, uint32_t modifiers = 0) { port.key(1, k, modifiers); }

    // Members are destroyed in reverse order, so the window goes before the factory that built its
    // contents.
    KaWidgetFactory factory{kLayouts};
    xgtesting::OffscreenPort port{800, 400};
    KaCtrlAssignSelector* selector = nullptr;
    std::vector<Note> notes;
};

TEST(KaCtrlAssignSelector, BuildsTheGridFromItsTemplates) {
    SelectorBench bench("view_ctrlAssign.xml", "csel");
    ASSERT_NE(bench.selector, nullptr);
    KaCtrlAssignSelector& s = *bench.selector;
    EXPECT_FALSE(s.isPopup());
    // The two templates must be gone from the tree once the grid has been built from them.
    EXPECT_EQ(s.findChild(XGFourCC("tog1"), true), nullptr);
    EXPECT_EQ(s.findChild(XGFourCC("tog2"), true), nullptr);

    // Zero marks the one cell without a toggle, below "None". The other fifteen hold ids 1000 to
    // 1014, which do not run in grid order: 1013 and 1009 stand between 1003 and 1007.
    const uint32_t expected[2][8] = {{1000, 1001, 1002, 1003, 1013, 1009, 1007, 1008},
                                     {0, 1004, 1005, 1006, 1014, 1010, 1011, 1012}};
    const char* labels[2][8] = {{"None", "FS1", "FS2", "FS3", "Mode", "EXP Toe", "FS7", "FS8"},
                                {nullptr, "FS4", "FS5", "FS6", "Tap", "EXP 1", "EXP 2", "Snapshots"}};
    // Keys into the image database, cell by cell; the 0 belongs to the empty cell and is never
    // looked up.
    const uint32_t images[2][8] = {{37, 46, 46, 46, 46, 46, 41, 41}, {0, 46, 46, 46, 48, 39, 40, 53}};
    for (int r = 0; r < 2; ++r) {
        for (int c = 0; c < 8; ++c) {
            SCOPED_TRACE(std::to_string(r) + "," + std::to_string(c));
            XGToggleWidget* t = s.toggleAt(r, c);
            // The continue also keeps the null label of the empty cell away from the string
            // comparison.
            if (!expected[r][c]) {
                EXPECT_EQ(t, nullptr);
                continue;
            }
            ASSERT_NE(dynamic_cast<KaCtrlAssignSelectorToggle*>(t), nullptr);
            EXPECT_EQ(t->getId(), expected[r][c]);
            EXPECT_STREQ(t->label().getText(), labels[r][c]);
            // The name is drawn under the icon, in a face of its own.
            EXPECT_GT(t->label().getFontSize(), 0);
            EXPECT_GT(t->label().getColor().a, 0);
            EXPECT_GE(t->getFrame().height(), 30 + t->label().getFontSize());
            EXPECT_EQ(t->getIcon(), XGImageDB::instance()->imageForKey(images[r][c]));
            // Needed beside the comparison above, which would also pass if the image were missing
            // and both sides were null.
            EXPECT_NE(t->getIcon(), nullptr);
            // Keyboard focus belongs to the selector as a whole, checked after the loop. It moves
            // a mark among the toggles, so they must not take the focus themselves.
            EXPECT_FALSE(t->matchesFlags(kXGWidgetFocusable));
            // "Mode" and "Tap" appear in the grid but start disabled.
            EXPECT_EQ(t->isEnabled(false), expected[r][c] != 1013 && expected[r][c] != 1014);
            EXPECT_EQ(t->typeCode(), XGFourCC("togl"));
        }
    }
    EXPECT_TRUE(s.matchesFlags(kXGWidgetFocusable));
    // A fresh selector starts on "None", with that toggle already down.
    EXPECT_EQ(s.getValue(), 1000);
    EXPECT_EQ(s.toggleById(1000)->getValue(), 1);
    // The button exists from the start but stays hidden until a marked toggle is hovered.
    ASSERT_NE(s.moreButton(), nullptr);
    EXPECT_FALSE(s.moreButton()->isVisible(false));
    EXPECT_EQ(s.moreButton()->getId(), XGFourCC("more"));
    EXPECT_EQ(s.moreButton()->getImage(), XGImageDB::instance()->imageForKey(65));

    // The popup's selector has no more button.
    SelectorBench popup("ctrlAssignPopup.xml", "capu");
    ASSERT_NE(popup.selector, nullptr);
    EXPECT_TRUE(popup.selector->isPopup());
    EXPECT_EQ(popup.selector->moreButton(), nullptr);
    EXPECT_NE(popup.selector->toggleById(1012), nullptr);
}

// Builds a selector by hand, with templates of known size, so that positions can be worked out
// without the layout files.
TEST(KaCtrlAssignSelector, LaysOutColumnsByTheGapAndCentresTheWideRow) {
    KaCtrlAssignSelector s(XGFourCC("csel"), false);
    auto* small = new KaCtrlAssignSelectorToggle(XGFourCC("tog1"));
    auto* wide = new KaCtrlAssignSelectorToggle(XGFourCC("tog2"));
    small->setFrame(XGRect{0, 0, 30, 20}, false);
    // Equal widths and different heights: 20 against 28 makes the vertical centring in row 1
    // visible.
    wide->setFrame(XGRect{0, 0, 30, 28}, false);
    s.addChild(small, false);
    s.addChild(wide, false);
    s.setFrame(XGRect{0, 0, 400, 60}, false);
    // The command triggers the build. The first test finds no "tog1" or "tog2" after one, so small
    // and wide are not used past this line.
    s.broadcastCommand(kXGCommandLayoutBuilt, nullptr);

    // Eight columns leave nine gaps, counting both outer edges: 160 / 9 = 17 in integer division.
    // Column 0 then starts at 17, column 1 at 64 and column 7 at 346.
    const int gap = (400 - 8 * 30) / 9;   // 17
    for (int c = 0; c < 8; ++c) {
        EXPECT_EQ(s.toggleAt(0, c)->getFrame().left, gap + c * (30 + gap)) << c;
        EXPECT_EQ(s.toggleAt(0, c)->getFrame().top, 5);
    }
    // Row 1: small toggles centred on the wide height, the wide ones at its top.
    EXPECT_EQ(s.toggleAt(1, 1)->getFrame().top, 5 + 20 + (28 - 20) / 2);
    // Row 1 starts at 25. A wide toggle sits there, while a small one drops by (28 - 20) / 2 to
    // 29.
    EXPECT_EQ(s.toggleAt(1, 5)->getFrame().top, 5 + 20);
    EXPECT_EQ(s.toggleAt(1, 5)->getFrame().height(), 28);
    // The frame encloses columns 1 to 5 and reaches half a gap, 8, beyond them on each side.
    // Column 0 ends at 47 and column 5 at 282, which gives 55 to 290; vertically it runs from 3 to
    // 55.
    EXPECT_EQ(s.frameRect(), (XGRect{gap + 30 + gap / 2, 3, gap + 5 * (30 + gap) + 30 + gap / 2, 20 + 28 + 7}));

    // A new width moves the columns.
    s.setFrame(XGRect{0, 0, 500, 60}, false);
    // Here the gap is 260 / 9 = 28, so the last column starts at 28 + 7 * 58 = 434.
    EXPECT_EQ(s.toggleAt(0, 7)->getFrame().left, (500 - 240) / 9 + 7 * (30 + (500 - 240) / 9));

    xgtesting::RecordingDrawContext dc;
    // Drawing into a recording context checks the call and its arguments without comparing pixels.
    s.drawOverlay(&dc);
    const auto frames = dc.callsOf("drawRoundRect");
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(frames[0].rect, s.frameRect());
    EXPECT_EQ(frames[0].colour, (XGColor{127, 127, 127, 127}));
    EXPECT_EQ(frames[0].radius, 5);
}

// With only "tog1" present the build must do nothing at all: the template stays a child, and
// neither toggles nor the more button appear.
TEST(KaCtrlAssignSelector, WithoutBothTemplatesNothingIsBuilt) {
    KaCtrlAssignSelector s(XGFourCC("csel"), false);
    s.addChild(new KaCtrlAssignSelectorToggle(XGFourCC("tog1")), false);
    s.setFrame(XGRect{0, 0, 400, 60}, false);
    s.broadcastCommand(kXGCommandLayoutBuilt, nullptr);
    EXPECT_NE(s.findChild(XGFourCC("tog1"), false), nullptr);
    EXPECT_EQ(s.toggleById(1000), nullptr);
    EXPECT_EQ(s.moreButton(), nullptr);
}

// The footswitch and controller numberings are separate, and neither covers all the toggles. Zero
// stands for no counterpart, so the way back is not always the way out: 1012 gives footswitch 0,
// and footswitch 0 gives toggle 1000.
TEST(KaCtrlAssignSelector, TogglesMapToBothIndexSpaces) {
    struct Row {
        uint32_t toggle;
        uint8_t footswitch, controller;
    };
    // Toggle 1001 is footswitch 1 but controller 3, and 1010 is 14 but 1. The last two rows lie
    // just outside the id range and must give 0 for both.
    const Row rows[] = {{1000, 0, 0},  {1001, 1, 3},   {1004, 4, 6},  {1008, 8, 10}, {1009, 9, 0},
                        {1010, 14, 1}, {1011, 15, 2},  {1012, 0, 11}, {1013, 0, 0},  {1014, 0, 0},
                        {999, 0, 0},   {1015, 0, 0}};
    for (const Row& r : rows) {
        EXPECT_EQ(KaCtrlAssignSelector::footswitchForToggle(r.toggle), r.footswitch) << r.toggle;
        EXPECT_EQ(KaCtrlAssignSelector::controllerForToggle(r.toggle), r.controller) << r.toggle;
    }
    // Indexes with no toggle, such as 10, 13, 16 and 255, fall back to 1000 and not to an invalid
    // id.
    const std::pair<uint8_t, uint32_t> footswitches[] = {{0, 1000},  {1, 1001},  {8, 1008},  {9, 1009},
                                                         {10, 1000}, {13, 1000}, {14, 1010}, {15, 1011},
                                                         {16, 1000}, {255, 1000}};
    for (auto [index, toggle] : footswitches) EXPECT_EQ(KaCtrlAssignSelector::toggleForFootswitch(index), toggle);
    // Controller 12 is the first past the end and falls back to 1000 as well.
    const std::pair<uint8_t, uint32_t> controllers[] = {{0, 1000},  {1, 1010},  {2, 1011}, {3, 1001},
                                                        {10, 1008}, {11, 1012}, {12, 1000}};
    for (auto [index, toggle] : controllers) EXPECT_EQ(KaCtrlAssignSelector::toggleForController(index), toggle);
}

TEST(KaCtrlAssignSelector, BypassModeSwitchesToeAndSnapshots) {
    SelectorBench bench("view_ctrlAssign.xml", "csel");
    ASSERT_NE(bench.selector, nullptr);
    // The second true proves that the change can be undone, not just made once.
    for (bool bypass : {true, false, true}) {
        bench.selector->setBypassMode(bypass);
        // The mode treats the two differently: "EXP Toe" stays visible but is disabled outside
        // bypass mode, while "Snapshots" is hidden within it.
        EXPECT_EQ(bench.toggle(1009)->isEnabled(false), bypass);
        EXPECT_EQ(bench.toggle(1012)->isVisible(false), !bypass);
        // "Mode" and "Tap" must stay disabled in both modes; a switch that enabled the whole row
        // would fail here.
        EXPECT_FALSE(bench.toggle(1013)->isEnabled(false));
        EXPECT_FALSE(bench.toggle(1014)->isEnabled(false));
    }
}

TEST(KaCtrlAssignSelector, LedColourCodesPickTheIcon) {
    SelectorBench bench("view_ctrlAssign.xml", "csel");
    ASSERT_NE(bench.selector, nullptr);
    // The codes come in pairs that share a key, followed by 0, which has a key of its own. The
    // last two appear in no pair, and both get 51.
    const std::pair<uint32_t, uint32_t> codes[] = {
        {0x00040D, 42}, {0x0032FF, 42}, {0x100400, 43}, {0xFF2D00, 43}, {0x010900, 44}, {0x06FF00, 44},
        {0x080600, 45}, {0xD0AF00, 45}, {0x0B0007, 47}, {0xFF0028, 47}, {0x0C0002, 48}, {0xFF0003, 48},
        {0x000D06, 49}, {0x00FF80, 49}, {0x03000B, 50}, {0x3200FF, 50}, {0x07100C, 51}, {0x6BFFCE, 51},
        {0x080C00, 52}, {0x84FF00, 52}, {0, 46},        {0x123456, 51}, {0xFFFFFF, 51}};
    for (auto [code, key] : codes) {
        SCOPED_TRACE(code);
        EXPECT_EQ(KaCtrlAssignSelector::ledImageKey(code), key);
        // 0x84FF00 gives key 52. If the second call did nothing, the icon would stay at 52 and the
        // check would fail for each code with another key.
        bench.selector->setToggleLedColor(1003, 0x84FF00);   // something else first
        bench.selector->setToggleLedColor(1003, code);
        EXPECT_EQ(bench.toggle(1003)->getIcon(), XGImageDB::instance()->imageForKey(key));
    }
    // An id without a toggle is ignored.
    bench.selector->setToggleLedColor(4242, 0x0032FF);
}

TEST(KaCtrlAssignSelector, ClickSelectsOnceLikeARadioGroup) {
    SelectorBench bench("view_ctrlAssign.xml", "csel");
    ASSERT_NE(bench.selector, nullptr);
    const XGPoint fs2 = bench.centreInRoot(bench.toggle(1002));
    // A click is type 1, the press, followed by type 2, the release, at the same point.
    bench.port.mouse(1, 0, fs2, 0);
    bench.port.mouse(2, 0, fs2, 0);
    EXPECT_EQ(bench.selector->getValue(), 1002);
    EXPECT_EQ(bench.toggle(1002)->getValue(), 1);
    EXPECT_EQ(bench.toggle(1000)->getValue(), 0);
    // One click must reach the owner as exactly one code 3, sent by the selector itself.
    EXPECT_EQ(countOf(bench.notes, 3, bench.selector->getId()), 1);
    // A click moves the keyboard position too, so later arrow keys start from the clicked toggle.
    EXPECT_EQ(bench.selector->focusedToggle(), bench.toggle(1002));

    // Clicking the selected toggle again changes and says nothing.
    bench.notes.clear();
    bench.port.mouse(1, 0, fs2, 0);
    bench.port.mouse(2, 0, fs2, 0);
    EXPECT_EQ(bench.selector->getValue(), 1002);
    EXPECT_EQ(countOf(bench.notes, 3, bench.selector->getId()), 0);

    // A disabled toggle cannot be chosen.
    const XGPoint mode = bench.centreInRoot(bench.toggle(1013));
    bench.port.mouse(1, 0, mode, 0);
    // The value stays at 1002, the toggle chosen by the earlier clicks.
    bench.port.mouse(2, 0, mode, 0);
    EXPECT_EQ(bench.selector->getValue(), 1002);
}

TEST(KaCtrlAssignSelector, ArrowsMoveTheMarkAndEnterSelects) {
    SelectorBench bench("view_ctrlAssign.xml", "csel");
    ASSERT_NE(bench.selector, nullptr);
    KaCtrlAssignSelector& s = *bench.selector;
    s.setBypassMode(false);   // EXP Toe disabled, Snapshots shown
    // Taking the focus puts the mark on the selected toggle, 1000, from which the steps below
    // start.
    bench.port.rootWidget()->setFocusWidget(&s, false);
    ASSERT_EQ(s.focusedToggle(), bench.toggle(1000));

    struct Step {
        int key;
        uint32_t modifiers;
        uint32_t markAfter;
    };
    // Each row starts where the row above left the mark, so a row inserted or removed changes what
    // the later ones must expect. Moving right from 1003 passes columns 4 and 5, both disabled
    // here, and lands on 1007 in column 6. Down from 1008 stays in column 7 and reaches 1012.
    const Step steps[] = {
        {61, 0, 1000},   // Left at the row's start: stays
        {60, 0, 1000},   // Down from None: the cell below is empty
        {62, 0, 1001},   // Right
        {62, 1, 1001},   // with Shift: nothing
        {60, 0, 1004},   // Down
        {59, 0, 1001},   // Up
        {62, 0, 1002},
        {62, 0, 1003},
        {62, 0, 1007},   // skips Mode and the disabled EXP Toe
        {62, 0, 1008},
        {62, 0, 1008},   // the edge
        {60, 0, 1012},   // Snapshots shown outside bypass mode
        {61, 0, 1011},
        {61, 0, 1010},
        {61, 0, 1006},   // skips Tap
    };
    for (const Step& st : steps) {
        bench.key(st.key, st.modifiers);
        // Fatal, because the next lines dereference the pointer.
        ASSERT_NE(s.focusedToggle(), nullptr);
        EXPECT_EQ(s.focusedToggle()->getId(), st.markAfter) << st.key;
        EXPECT_TRUE(s.focusedToggle()->hasKeyboardMark());
    }
    // The mark must leave its old toggle as it moves, or two would show it at once.
    EXPECT_FALSE(bench.toggle(1000)->hasKeyboardMark());
    EXPECT_EQ(s.getValue(), 1000);   // moving the mark selects nothing

    bench.notes.clear();
    // Key 52 selects the marked toggle, where the steps ended on 1006, and notifies just as a
    // click does.
    bench.key(52);
    EXPECT_EQ(s.getValue(), 1006);
    EXPECT_EQ(countOf(bench.notes, 3, s.getId()), 1);

    // The mark is drawn while the selector holds the focus: wider on the selected toggle.
    xgtesting::RecordingDrawContext dc;
    bench.toggle(1006)->draw(&dc);
    const auto rings = dc.callsOf("drawRoundRect");
    ASSERT_FALSE(rings.empty());
    // The ring is the last rounded rectangle drawn, so it lies over whatever the toggle painted
    // before it.
    EXPECT_EQ(rings.back().colour, (XGColor{0, 128, 128, 255}));
    dc.clear();
    bench.toggle(1005)->draw(&dc);
    // A toggle without the mark may draw other rounded rectangles; only one in the ring's colour
    // would be wrong.
    for (const auto& c : dc.callsOf("drawRoundRect")) EXPECT_NE(c.colour, (XGColor{0, 128, 128, 255}));
}

TEST(KaCtrlAssignSelector, MoreButtonOnlyOverMarkedTogglesAndKeyA) {
    SelectorBench bench("view_ctrlAssign.xml", "csel");
    ASSERT_NE(bench.selector, nullptr);
    KaCtrlAssignSelector& s = *bench.selector;
    s.setFrame(XGRect{8, 6, 408, 74}, false);   // room for the button inside a toggle
    bench.port.paintAll();
    KaCtrlAssignSelectorMoreButton* more = s.moreButton();
    ASSERT_NE(more, nullptr);

    // Hover over an unmarked toggle: no button.
    bench.port.mouse(5, 0, bench.centreInRoot(bench.toggle(1002)), 0);
    // Type 5 moves the pointer without pressing. The toggle is hovered but not marked, so the
    // button stays hidden.
    EXPECT_FALSE(more->isVisible(false));

    bench.toggle(1003)->setMarked(true);
    // Marking also shows in the label, as font style 2; it returns to 0 when the mark is cleared
    // further down.
    EXPECT_EQ(bench.toggle(1003)->label().getFont().style, 2);
    bench.port.mouse(5, 0, bench.centreInRoot(bench.toggle(1003)), 0);
    ASSERT_TRUE(more->isVisible(false));
    // The button remembers the toggle it stands over, and that is how a receiver of its
    // notification learns which one is meant.
    EXPECT_EQ(more->toggle, bench.toggle(1003));
    const XGRect t = bench.toggle(1003)->getFrame();
    // It sits inside the toggle's top right corner, 4 pixels from both edges. For a right edge at
    // 100 and a button 16 wide, its left is 80.
    EXPECT_EQ(more->getFrame().left, t.right - more->getFrame().width() - 4);
    EXPECT_EQ(more->getFrame().top, t.top + 4);
    // The button takes no hover: the toggle below it stays hovered.
    bench.port.mouse(5, 0, bench.centreInRoot(more), 0);
    EXPECT_TRUE(more->isVisible(false));
    EXPECT_TRUE(bench.toggle(1003)->isHilited());

    bench.notes.clear();
    bench.port.mouse(1, 0, bench.centreInRoot(more), 0);
    bench.port.mouse(2, 0, bench.centreInRoot(more), 0);
    // The click arrives as code 6 from "more", not as a selection by the toggle underneath.
    EXPECT_EQ(countOf(bench.notes, 6, XGFourCC("more")), 1);

    // Leaving hides it; a disabled marked toggle never shows it.
    bench.port.mouse(5, 0, XGPoint{790, 390}, 0);
    EXPECT_FALSE(more->isVisible(false));
    // 1013 is disabled, so this separates being marked from being usable: both are needed for the
    // button.
    bench.toggle(1013)->setMarked(true);
    bench.port.mouse(5, 0, bench.centreInRoot(bench.toggle(1013)), 0);
    EXPECT_FALSE(more->isVisible(false));

    // Unmarking clears the italic style again.
    bench.toggle(1003)->setMarked(false);
    EXPECT_EQ(bench.toggle(1003)->label().getFont().style, 0);

    // 'A' opens the table for the focused toggle, shown or not.
    bench.port.rootWidget()->setFocusWidget(&s, false);
    // The selection is still 1000, so one step right puts the mark on 1001.
    bench.key(62);   // mark on FS1
    bench.notes.clear();
    bench.key(1);
    EXPECT_EQ(countOf(bench.notes, 6, XGFourCC("more")), 1);
    // The key sets the button's toggle even though nothing hovers 1001, which is not marked as
    // used either.
    EXPECT_EQ(more->toggle, bench.toggle(1001));
    bench.key(1, 2);   // with Control: nothing
    // The count is still 1 from the plain key, since the notes were not cleared in between.
    EXPECT_EQ(countOf(bench.notes, 6, XGFourCC("more")), 1);
}

TEST(KaCtrlAssignSelector, PopupShowsNoButtonAndEscapeClosesItsLayer) {
    SelectorBench bench("ctrlAssignPopup.xml", "capu");
    ASSERT_NE(bench.selector, nullptr);
    KaCtrlAssignSelector& s = *bench.selector;
    // Marked and hovered would bring up the button in the panel's selector; the popup form has
    // none to show.
    bench.toggle(1002)->setMarked(true);
    bench.port.mouse(5, 0, bench.centreInRoot(bench.toggle(1002)), 0);
    EXPECT_EQ(s.moreButton(), nullptr);

    // In a popup layer, Escape closes it; 'A' does nothing.
    XGRootWidget* root = bench.port.rootWidget();
    // The selector's parent must be the widget that was added to the root, since it is removed
    // from there next.
    XGWidget* top = s.getParent();
    // The widget has to leave the window before it can be added to the popup layer.
    root->removeChild(top, false);
    XGModalLayer* layer = root->openPopupLayer();
    ASSERT_NE(layer, nullptr);
    layer->addChild(top, false);
    root->setFocusWidget(&s, false);
    bench.notes.clear();
    bench.key(1);
    // Other notifications are allowed; only code 6, the request for the table, must be absent.
    for (const Note& n : bench.notes) EXPECT_NE(n.code, 6);
    bench.key(50);
    // Escape must remove the whole layer, not just hide the selector.
    EXPECT_EQ(root->getModalLayer(), nullptr);
    // A closed layer hands its children back to their owner, this test.
    if (XGWidget* parked = top->getParent()) parked->removeChild(top, false);
    // It is no longer in the window's tree, so the window will not delete it. The bench's selector
    // lies inside it and must not be used after this.
    delete top;
}

// ---- the table ------------------------------------------------------------------------

TEST(KaCtrlAssignTable, StyleAndTheDeleteButtonFollowingTheRow) {
    loadBundle();
    KaWidgetFactory factory(kLayouts);
    xgtesting::OffscreenPort port(500, 300);
    int32_t status = -1;
    XGWidget* top = factory.loadLayout("ctrlAssignTable.xml", nullptr, &status);
    ASSERT_EQ(status, 0);
    port.rootWidget()->addChild(top, false);
    auto* table = dynamic_cast<KaCtrlAssignTable*>(top->findChild(XGFourCC("catv"), true));
    ASSERT_NE(table, nullptr);
    auto* content = dynamic_cast<KaCtrlAssignTableContent*>(table->content());
    ASSERT_NE(content, nullptr);
    // The row height is used in the pointer positions below; a different height in the layout
    // would break them too.
    EXPECT_EQ(content->rowHeight(), 25u);
    EXPECT_EQ(content->cellFontSize(), 12);
    EXPECT_STREQ(content->cellFont().name, "Roboto");
    EXPECT_EQ(content->rowColor(0), (XGColor{0x0C, 0x0C, 0x0C, 255}));
    EXPECT_EQ(content->rowColor(1), (XGColor{0x4B, 0x4D, 0x4F, 255}));
    EXPECT_EQ(content->textColor(2), (XGColor{0xD0, 0xD0, 0xD0, 255}));
    EXPECT_EQ(content->gridColor(), (XGColor{0x28, 0x28, 0x2A, 255}));

    table->insertColumn(0, 150, 0, 1, "Model", 0, 0);
    table->insertColumn(1, 150, 0, 2, "Parameter", 0, 0);
    // Three rows, indexes 0 to 2, fill the heights from 0 to 75.
    for (int i = 0; i < 3; ++i) table->insertRow(-1, nullptr, "row", 0, false);
    table->updateLayout(false);
    port.paintAll();

    KaCtrlAssignTableDeleteButton* del = content->deleteButton();
    ASSERT_NE(del, nullptr);
    EXPECT_EQ(del->getId(), XGFourCC("catd"));
    EXPECT_FALSE(del->isVisible(false));
    // Row -1 means that the button stands over no row.
    EXPECT_EQ(del->row, -1);

    const XGPoint origin = content->getOriginInRoot();
    std::vector<Note> notes;
    content->setCallback(record, &notes);
    // The order moves the pointer down and then up past a row, so the button has to follow in both
    // directions.
    for (int row : {1, 2, 0}) {
        // Adding 12 aims at the middle of a row: for row 2 the offset is 62, within 50 to 75.
        port.mouse(5, 0, XGPoint{origin.x + 60, origin.y + row * 25 + 12}, 0);
        EXPECT_TRUE(del->isVisible(false));
        EXPECT_EQ(del->row, row);
        EXPECT_EQ(del->getFrame().left, 0);
        // Centred in its row: a button 15 high over row 2 would have its top at 50 + 5 = 55.
        EXPECT_EQ(del->getFrame().top, row * 25 + (25 - del->getFrame().height()) / 2);
    }
    // Below the last row: hidden.
    port.mouse(5, 0, XGPoint{origin.x + 60, origin.y + 3 * 25 + 10}, 0);
    EXPECT_FALSE(del->isVisible(false));
    EXPECT_EQ(del->row, -1);

    // Over row 2 again, a click on the button notifies 6 from "catd".
    port.mouse(5, 0, XGPoint{origin.x + 60, origin.y + 2 * 25 + 12}, 0);
    // Read only after the hover above, because the button's frame depends on the row it was last
    // moved to.
    const XGRect b = del->getFrameInRoot();
    const XGPoint on{(b.left + b.right) / 2, (b.top + b.bottom) / 2};
    // Moving onto the button itself must not count as leaving the row, or the button would vanish
    // before it could be clicked.
    port.mouse(5, 0, on, 0);
    EXPECT_EQ(del->row, 2);
    port.mouse(1, 0, on, 0);
    port.mouse(2, 0, on, 0);
    EXPECT_EQ(countOf(notes, 6, XGFourCC("catd")), 1);

    // Leaving the table hides it and forgets the row.
    port.mouse(5, 0, XGPoint{495, 295}, 0);
    EXPECT_FALSE(del->isVisible(false));
    EXPECT_EQ(del->row, -1);
}

// Checks the record as constructed, with no layout applied. Of each colour array only one entry is
// sampled.
TEST(KaCtrlAssignTable, DefaultStyleRecord) {
    const KaAssignTableStyle s;
    EXPECT_EQ(s.background, (XGColor{0, 0, 0, 255}));
    EXPECT_EQ(s.headerHeight, 25);
    EXPECT_EQ(s.headerFontSize, 10);
    EXPECT_EQ(s.headerBackground[1], (XGColor{128, 128, 128, 255}));
    EXPECT_EQ(s.rowBackground[2], (XGColor{192, 192, 192, 255}));
    EXPECT_EQ(s.cellText[0], (XGColor{255, 255, 255, 255}));
    EXPECT_EQ(s.scrollArrowButtonSize, -1);
    EXPECT_EQ(s.scrollBarThickness, 12);
    EXPECT_EQ(s.rowHeight, 25u);
    EXPECT_EQ(s.redrawInterval, 0);
}

}  // namespace

namespace {

// The build tree's test-artifacts folder for the editor's widgets.
std::string artifactsFolder() {
    // Creates missing parent folders as well and accepts a folder that already exists. This
    // overload throws if it fails, which fails the test.
    std::filesystem::create_directories(KASMO_TEST_ARTIFACTS_DIR);
    return KASMO_TEST_ARTIFACTS_DIR;
}

// The assignment panel's selector for a person to look at: FS2 selected with
// its LED colour, FS3 and EXP 1 marked as used, the keyboard mark on FS3.
TEST(KaCtrlAssignSelector, Screenshot) {
    SelectorBench bench("view_ctrlAssign.xml", "csel");
    ASSERT_NE(bench.selector, nullptr);
    KaCtrlAssignSelector& s = *bench.selector;
    s.setBypassMode(true);
    // Selecting 1002 before the focus is set matters: the mark starts on the selected toggle, so
    // the single step right below brings it to 1003.
    s.setValue(1002, 0, true);
    s.setToggleLedColor(1002, 0xFF2D00);
    s.setToggleLedColor(1003, 0x0032FF);
    bench.toggle(1003)->setMarked(true);
    bench.toggle(1010)->setMarked(true);
    bench.port.rootWidget()->setFocusWidget(&s, false);
    bench.key(62);
    bench.port.paintAll();
    XGImage* image = bench.port.surface()->createImage();
    ASSERT_NE(image, nullptr);
    // Only the writing of the file is checked. The picture is not compared with a reference, so a
    // change in looks does not fail the test.
    EXPECT_TRUE(xgtesting::writePng(artifactsFolder() + "/ctrl_assign_selector.png", image));
    // The image came from createImage() and is given back here, once the file has been written.
    image->release();
}

}  // namespace

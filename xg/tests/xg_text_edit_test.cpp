// Text widgets, text-edit widgets and the edit field the port lays over them.

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "clipboard/Clipboard.h"
#include "clipboard/ClipboardTesting.h"
#include "xg/graphics/XGMemoryDrawContext.h"
#include "xg/window/XGTextEditOverlay.h"
#include "xg/widgets/XGTextWidget.h"
#include "xg/testing/OffscreenPort.h"
#include "xg/testing/PixelProbe.h"
#include "DrawTestSupport.h"

namespace {

using EditNotes = std::vector<std::string>;

// "n<code>" with the reason of 17 and the text of 18.
void recordTextEdit(int code, XGWidget* source, void* data, void* user) {
    auto* notes = static_cast<EditNotes*>(user);
    std::string e = "n" + std::to_string(code);
    // The data has a different type for each code, so it is read only where the type is known: an
    // int for the end of an edit, a C string for a secure commit.
    if (code == kXGNotifyEditEnded) e += "r" + std::to_string(*static_cast<int*>(data));
    if (code == kXGNotifySecureCommitted) e += "[" + std::string(static_cast<const char*>(data)) + "]";
    // Keeps 3 and everything from 16 up and leaves out the rest, so tests can compare the whole
    // list exactly. An edit of widget 1 ended by Return gives "1:n17r0".
    if (code == 3 || code >= 16) notes->push_back(std::to_string(source->getId()) + ":" + e);
}

using xgtest::kBlack;
using xgtest::kWhite;

// With keep set, the widget also reports 16 while text is typed, and it commits on ways out that
// would otherwise discard.
XGTextEditWidget* makeEdit(uint32_t id, const XGRect& frame, const char* text = "", bool keep = false) {
    return new XGTextEditWidget(id, frame, text, XGFont("DejaVu Sans", 2, 0), 14, kBlack, kWhite, nullptr, keep);
}

void putClipboardText(const std::string& text) {
    std::u16string u = XGUtf8ToUtf16(text);
    u.push_back(u'\0');
    // A failed ASSERT leaves only this helper, not the test that called it.
    ASSERT_TRUE(clipboard::openClipboard());
    clipboard::emptyClipboard();
    // The size is in bytes and includes the closing zero, hence twice the number of units.
    clipboard::setClipboardData(clipboard::kFormatUnicodeText, u.data(), u.size() * 2);
    clipboard::closeClipboard();
}

std::string clipboardText() {
    std::vector<uint8_t> bytes;
    // The marked texts tell a clipboard that will not open, or has no text, from one that holds an
    // empty text.
    if (!clipboard::openClipboard()) return "<closed>";
    bool ok = clipboard::getClipboardData(clipboard::kFormatUnicodeText, bytes);
    // Closed before the result is looked at, so both outcomes release the clipboard and the next
    // open can succeed.
    clipboard::closeClipboard();
    if (!ok) return "<none>";
    std::u16string u(bytes.size() / 2, u'\0');
    // Copied as bytes, because a byte buffer may not simply be read as 16-bit units.
    std::memcpy(u.data(), bytes.data(), u.size() * 2);
    return XGUtf16ToUtf8(u);
}

struct EditFixture : ::testing::Test {
    EditNotes notes;  // outlives the port, whose end may still notify
    xgtesting::OffscreenPort port{320, 120};
    XGRootWidget* root = port.rootWidget();
    void SetUp() override {
        // Keeps the tests on a clipboard within the process. Together with the reset before and
        // after each test, no text passes from one test to the next.
        clipboard::testing::useInProcess(true);
        clipboard::testing::reset();
        root->setBackgroundColor(kWhite, false);
    }
    void TearDown() override { clipboard::testing::reset(); }
    XGTextEditWidget* add(uint32_t id, const XGRect& frame, const char* text = "", bool keep = false) {
        XGTextEditWidget* e = makeEdit(id, frame, text, keep);
        root->addChild(e, false);
        // Set after the widget has joined the root, so that joining leaves no notes.
        e->setCallback(recordTextEdit, &notes);
        return e;
    }
};

}  // namespace

// ---- text widgets ----

TEST_F(EditFixture, TextRectInsetsAndFocusability) {
    auto* t = new XGTextWidget(1, XGRect{0, 0, 100, 40}, "x", XGFont{}, 12, kBlack, kWhite, nullptr);
    root->addChild(t, false);
    t->setBorderThickness(2, false);
    t->setBorderColor(kBlack, false);
    t->setCornerRadius(3, false);
    // Border 2 and corner radius 3 add up to 5 on each side. The rectangle is in the widget's own
    // coordinates.
    EXPECT_EQ(t->getTextRect(), (XGRect{5, 5, 95, 35}));
    EXPECT_FALSE(t->getFlags() & kXGWidgetFocusable);

    auto* e = add(2, XGRect{0, 50, 100, 80});
    EXPECT_TRUE(e->getFlags() & kXGWidgetFocusable);
    // The one pixel inset leaves room for the focus frame. It disappears below when the foreground
    // colour, which draws that frame, is reset.
    EXPECT_EQ(e->getTextRect(), (XGRect{1, 1, 99, 29}));
    e->setForegroundColor(XGColor{}, false);
    EXPECT_EQ(e->getTextRect(), (XGRect{0, 0, 100, 30}));
}

TEST_F(EditFixture, SecureTextShowsSevenAsterisksAndTheCopiesFollowTheSettings) {
    auto* e = add(1, XGRect{0, 0, 100, 30}, "abc", true);
    EXPECT_STREQ(e->getText(), "abc");
    // Switching to secure empties both the label and the kept text, so a text that was readable
    // does not stay behind. A caller has to set the text after the switch.
    e->setSecure(true, false);
    EXPECT_STREQ(e->label().getText(), "");
    EXPECT_EQ(e->activeText(), nullptr);
    e->setText("pw", false);
    // Seven asterisks for a text of two characters: the display does not give the length away.
    // Only an empty text shows as empty.
    EXPECT_STREQ(e->label().getText(), "*******");
    e->setText("", false);
    EXPECT_STREQ(e->label().getText(), "");
    e->setSecure(false, false);
    e->setText("plain", false);
    EXPECT_STREQ(e->getText(), "plain");
    // The same pointer changes nothing; null frees.
    e->setActiveText(e->activeText());
    EXPECT_STREQ(e->activeText(), "plain");
    e->setActiveText(nullptr);
    EXPECT_STREQ(e->getText(), "");
}

// Every way out of an edit, against the three settings that decide whether
// the typed text is committed.
TEST_F(EditFixture, EndingAnEditCommitsOrDiscardsByTheRules) {
    enum End { Return, Tab, ShiftTab, Escape, Click };
    const char* names[] = {"Return", "Tab", "ShiftTab", "Escape", "Click"};
    // Five ways out times eight settings make 40 runs, each with a port and notes of its own.
    for (int end = Return; end <= Click; ++end) {
        for (int bits = 0; bits < 8; ++bits) {
            const bool wantsReturn = bits & 1, keep = bits & 2, secure = bits & 4;
            SCOPED_TRACE(std::string(names[end]) + " wantsReturn=" + std::to_string(wantsReturn) +
                         " keep=" + std::to_string(keep) + " secure=" + std::to_string(secure));
            // Declared before the port, so it is still there if the port's end sends a
            // notification.
            EditNotes n;
            xgtesting::OffscreenPort p(320, 120);
            XGRootWidget* r = p.rootWidget();
            auto* before = makeEdit(3, XGRect{10, 5, 110, 30});
            auto* e = makeEdit(1, XGRect{10, 40, 110, 65}, "", keep);
            auto* after = makeEdit(2, XGRect{10, 80, 110, 105});
            // Tab follows the order of adding, not the ids: 3, then 1, then 2.
            r->addChild(before, false);
            r->addChild(e, false);
            r->addChild(after, false);
            e->setWantsReturn(wantsReturn);
            e->setSecure(secure, false);
            // Comes after setSecure, which would empty it, and before the callback, so it leaves
            // no note.
            e->setText("old", false);
            e->setCallback(recordTextEdit, &n);
            p.paintAll();
            e->setFocus(true, false);
            ASSERT_TRUE(e->beginEditing());
            // Typing replaces "old": the commits below expect "ab" and not "oldab", so the edit
            // opens with its text selected.
            p.text("ab");
            switch (end) {
            case Return: p.key(1, 52, 0); break;
            case Tab: p.key(1, 49, 0); break;
            case ShiftTab: p.key(1, 49, 1); break;
            case Escape: p.key(1, 50, 0); break;
            // The point is right of all three fields, so the click ends the edit without handing
            // the focus to another field.
            case Click: p.mouse(1, 0, XGPoint{300, 110}, 0); break;
            }
            // Return commits in every setting. The other ways discard only when the field wants
            // Return and does not keep: Tab with wantsReturn=1 and keep=0 leaves "old", and with
            // keep=1 it leaves "ab".
            const bool commit = end == Return || !wantsReturn || keep;
            EditNotes expected;
            // One 16 for each of the two typed characters, and none for a secure field, whose text
            // must not be announced while it is typed.
            if (keep && !secure) expected = {"1:n16", "1:n16"};
            // A secure field hands its text over in 18, an ordinary one sends 3. Either comes
            // before the 17, so an owner has the new text when it hears of the end.
            if (commit) expected.push_back(secure ? "1:n18[ab]" : "1:n3");
            // Reason 0 is Return; Tab, Shift+Tab, Escape and a click elsewhere share reason 1.
            expected.push_back(std::string("1:n17r") + (end == Return ? "0" : "1"));
            if (end == Escape) expected.push_back("1:n20");   // the key goes on to the window
            EXPECT_EQ(n, expected);
            EXPECT_FALSE(e->isEditing());
            EXPECT_FALSE(p.editOverlay().isOpen());
            // A secure field shows the same asterisks after a discard, since the old text was not
            // empty either.
            const char* shown = secure ? "*******" : commit ? "ab" : "old";
            EXPECT_STREQ(e->label().getText(), shown);
            if (keep && !secure) {
                EXPECT_STREQ(e->getText(), commit ? "ab" : "old");
            }
            XGWidget* focus = r->getFocusWidget();
            // Only the two Tab keys move the focus; after Return, Escape and the click it stays on
            // the field.
            XGWidget* wanted = end == Tab ? after : end == ShiftTab ? before : e;
            EXPECT_EQ(focus, wanted);
        }
    }
}

// A field whose edit the program opens without giving it the focus (as a
// dialog does at open) holds the keyboard while typed in, unless another
// widget already does or it is a focusable whole's own editor: Tab then
// commits it and moves on from it.
TEST_F(EditFixture, AFieldEditedWhileNothingHasTheFocusTakesItAndTabMovesOn) {
    enum Holder { Nobody, Another, FocusableParent };
    // The last number is the id that has the focus at the end, 0 for none: 2 and 3 are the
    // neighbours, 1 the field itself, 9 the other holder. Key 49 is Tab and 52 is Return.
    const struct { Holder holder; bool activateOnFocus; int key; uint32_t modifiers; uint32_t focusAfter; } cases[] = {
        {Nobody, false, 49, 0, 2},  {Nobody, false, 49, 1, 3},  {Nobody, true, 49, 0, 2},
        {Nobody, false, 52, 0, 1},  {Another, false, 49, 0, 9}, {Another, false, 52, 0, 9},
        {FocusableParent, false, 52, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << "holder " << c.holder << " activate " << c.activateOnFocus << " key "
                                          << c.key << " modifiers " << c.modifiers);
        EditNotes n;
        xgtesting::OffscreenPort p(320, 200);
        XGRootWidget* r = p.rootWidget();
        r->setVisible(true, false);
        auto* before = makeEdit(3, XGRect{10, 5, 110, 30});
        auto* e = makeEdit(1, XGRect{10, 40, 110, 65}, "old");
        auto* after = makeEdit(2, XGRect{10, 80, 110, 105});
        auto* holder = makeEdit(9, XGRect{10, 120, 110, 145});
        // A focusable whole (a list, a menu) with the field as its own editor.
        auto* whole = new XGPanelWidget(8, XGRect{0, 35, 120, 70}, kWhite, nullptr);
        whole->setFlags(kXGWidgetFocusable, true, false);
        r->addChild(before, false);
        if (c.holder == FocusableParent) {
            r->addChild(whole, false);
            // Relative to the whole at 0, 35, this puts the field at the same place in the port as
            // in the other cases.
            e->setFrame(XGRect{10, 5, 110, 30}, false);
            whole->addChild(e, false);
        } else {
            // It never got a parent in this case, so it is freed here.
            delete whole;
            r->addChild(e, false);
        }
        r->addChild(after, false);
        r->addChild(holder, false);
        e->setActivateOnFocus(c.activateOnFocus);
        e->setCallback(recordTextEdit, &n);
        p.paintAll();
        if (c.holder == Another) holder->setFocus(true, false);
        // No setFocus before this, unlike in the test above: the edit itself has to decide about
        // the focus.
        ASSERT_TRUE(e->beginEditing());
        // Inside a focusable whole nobody gets the focus, neither the field nor the whole, so null
        // is expected.
        XGWidget* holding = c.holder == Nobody ? static_cast<XGWidget*>(e) : c.holder == Another ? holder : nullptr;
        EXPECT_EQ(r->getFocusWidget(), holding);
        p.text("ab");
        p.key(1, c.key, c.modifiers);
        EXPECT_FALSE(p.editOverlay().isOpen());
        EXPECT_STREQ(e->label().getText(), "ab");
        // One edit, ended once: taking the focus opened no second one.
        EXPECT_EQ(n, (EditNotes{"1:n3", std::string("1:n17r") + (c.key == 52 ? "0" : "1")}));
        XGWidget* focus = r->getFocusWidget();
        EXPECT_EQ(focus ? focus->getId() : 0u, c.focusAfter);
    }
}

// Escape ends the edit, then reaches the window as a key of its own (a dialog
// cancels on it); Return ends the edit and goes no further.
TEST_F(EditFixture, EscapeLeavesTheFieldAndGoesOnToTheWindow) {
    struct Keys {
        std::vector<int> down;
        static void record(int code, XGWidget*, void* data, void* user) {
            // The key code is in the low 16 bits, so the mask takes off whatever is packed above
            // it.
            if (code == kXGNotifyKeyDown && data)
                static_cast<Keys*>(user)->down.push_back(int(*static_cast<uint32_t*>(data) & 0xFFFF));
        }
    };
    // Both keys run in the fixture's one port, so the field is taken out and deleted at the end of
    // each round, while the record its callback points to is still alive.
    for (const int key : {50, 52}) {
        SCOPED_TRACE(key);
        Keys keys;
        auto* e = makeEdit(1, XGRect{10, 40, 110, 65});
        root->addChild(e, false);
        e->setCallback(&Keys::record, &keys);
        port.paintAll();
        e->setFocus(true, false);
        ASSERT_TRUE(e->beginEditing());
        port.text("ab");
        port.key(1, key, 0);
        EXPECT_FALSE(port.editOverlay().isOpen());
        // Both keys commit here, so what tells them apart is whether the key travels on.
        EXPECT_STREQ(e->label().getText(), "ab");
        EXPECT_EQ(keys.down, key == 50 ? std::vector<int>{50} : std::vector<int>{});
        root->removeChild(e, false);
        delete e;
    }
}

TEST_F(EditFixture, ThePortEndingTheEditCommitsNothing) {
    auto* e = add(1, XGRect{10, 10, 200, 40}, "old");
    ASSERT_TRUE(e->beginEditing());
    port.text("new");
    // Ends the edit from the port's side. Reason 2 stands alone, without a 3: even a field that
    // would commit on Tab or a click keeps "old" here.
    root->resetState(0x2);
    EXPECT_EQ(notes, (EditNotes{"1:n17r2"}));
    EXPECT_STREQ(e->getText(), "old");
    EXPECT_FALSE(port.editOverlay().isOpen());
}

TEST_F(EditFixture, ASecondEditAndAClippedFieldAreRefused) {
    auto* a = add(1, XGRect{10, 10, 100, 40});
    auto* b = add(2, XGRect{10, 50, 100, 80});
    ASSERT_TRUE(a->beginEditing());
    // The port has one edit field. The refusal tells the second widget with reason 4 and leaves
    // the first edit running, as the list holds no end for widget 1.
    EXPECT_FALSE(b->beginEditing());
    EXPECT_EQ(notes, (EditNotes{"2:n17r4"}));
    EXPECT_FALSE(b->isEditing());
    // The first edit has to be over before the next part, otherwise it could be the cause of the
    // refusals there.
    root->resetState(0x2);
    notes.clear();

    auto* panel = new XGPanelWidget(9, XGRect{150, 10, 200, 60}, kWhite, nullptr);
    root->addChild(panel, false);
    // The panel is 50 wide and the field reaches to 80, so 30 pixels would be cut off.
    auto* clipped = makeEdit(3, XGRect{20, 10, 80, 30});
    panel->addChild(clipped, false);
    clipped->setCallback(recordTextEdit, &notes);
    const int begun = port.beginTextEditCount();
    EXPECT_FALSE(clipped->beginEditing());
    // Being clipped is refused silently and before the port is asked, as the count shows; a busy
    // port and a missing one answer with reason 4.
    EXPECT_TRUE(notes.empty());
    EXPECT_EQ(port.beginTextEditCount(), begun);

    // Without a parent there is no port to open the field in.
    auto* loose = makeEdit(4, XGRect{0, 0, 10, 10});
    loose->setCallback(recordTextEdit, &notes);
    EXPECT_FALSE(loose->beginEditing());
    EXPECT_EQ(notes, (EditNotes{"4:n17r4"}));
    delete loose;
}

TEST_F(EditFixture, ActivationByFocusClickAndDoubleClick) {
    auto* e = add(1, XGRect{10, 10, 100, 40});
    e->onDoubleClick(XGPoint{5, 5}, 0, 0);
    EXPECT_TRUE(e->isEditing());
    root->resetState(0x2);
    EXPECT_TRUE(e->isRootFocus());  // the edit took the free focus and keeps it
    // Takes the focus away, so that the setFocus below is a real change and can open the edit.
    root->setFocusWidget(nullptr, false);
    e->setActivateOnFocus(true);
    // With activation by focus on, the double click itself opens nothing.
    e->onDoubleClick(XGPoint{5, 5}, 0, 0);
    EXPECT_FALSE(e->isEditing());
    e->setFocus(true, false);
    EXPECT_TRUE(e->isEditing());
    root->resetState(0x2);
    // The field still has the focus after the reset, so no focus change can open it; the press has
    // to do it.
    e->onMouseDown(XGPoint{5, 5}, 0, 0);
    EXPECT_TRUE(e->isEditing());
}

// The field lies over the text only: the border and the focus frame stay
// whole around it, and nothing outside the widget is painted.
TEST_F(EditFixture, TheOpenFieldLeavesTheBorderAndFocusFrameWhole) {
    // The red parts are 90, 220 and 0 for black, so comparing that one channel is enough to tell
    // the three colours apart.
    const XGColor grey{90, 90, 90, 255}, red{220, 0, 0, 255};
    root->setBackgroundColor(grey, false);
    auto* e = add(1, XGRect{20, 20, 200, 42}, "Kasmo Backup");
    e->setBorderColor(red, false);
    e->setBorderThickness(1, false);
    e->setActivateOnFocus(true);
    e->setFocus(true, false);
    ASSERT_TRUE(e->isEditing());
    port.paintAll();
    xgtesting::PixelProbe probe(port.surface());
    // The widget covers y 20 to 41. Leaving out two rows at the top and two at the bottom keeps
    // the horizontal border and frame lines out of the columns probed.
    for (int y = 22; y < 40; ++y) {
        SCOPED_TRACE(y);
        EXPECT_EQ(probe.colorAt(19, y).r, grey.r);     // outside the widget
        EXPECT_EQ(probe.colorAt(20, y).r, red.r);      // the border
        EXPECT_EQ(probe.colorAt(21, y).r, kBlack.r);   // the focus frame, in the text colour
        // The right side mirrors the left: the border is at 199 and the frame at 198.
        EXPECT_EQ(probe.colorAt(198, y).r, kBlack.r);
    }
}

// ---- the field ----

TEST(EditField, KeysAgainstTextAndSelection) {
    // The anchor is the end that stays and the caret the end that moves, so a selection may run
    // backwards, as in 4, 1. Modifier 1 is Shift and 2 is Control.
    struct Case {
        const char* name;
        int anchor, caret, key;
        uint32_t mods;
        const char* text;
        int wantAnchor, wantCaret;
    };
    // Plain moves collapse a selection to its edge whichever way it runs: 4, 1 with the right key
    // ends at 4, not one step from the caret. Deleting 4, 2 removes "cd" and leaves both ends at
    // 2.
    const Case cases[] = {
        {"left", 3, 3, 61, 0, "abcde", 2, 2},
        {"left at start", 0, 0, 61, 0, "abcde", 0, 0},
        {"left collapses a selection to its start", 1, 4, 61, 0, "abcde", 1, 1},
        {"right collapses a selection to its end", 4, 1, 62, 0, "abcde", 4, 4},
        {"right at end", 5, 5, 62, 0, "abcde", 5, 5},
        {"shift left grows", 3, 3, 61, 1, "abcde", 3, 2},
        {"shift right shrinks back", 3, 2, 62, 1, "abcde", 3, 3},
        {"home", 3, 3, 55, 0, "abcde", 0, 0},
        {"end", 1, 1, 56, 0, "abcde", 5, 5},
        {"shift home", 3, 3, 55, 1, "abcde", 3, 0},
        {"shift end", 1, 1, 56, 1, "abcde", 1, 5},
        {"backspace", 3, 3, 51, 0, "abde", 2, 2},
        {"backspace at start", 0, 0, 51, 0, "abcde", 0, 0},
        {"backspace a selection", 1, 4, 51, 0, "ae", 1, 1},
        {"delete", 1, 1, 54, 0, "acde", 1, 1},
        {"delete at end", 5, 5, 54, 0, "abcde", 5, 5},
        {"delete a selection", 4, 2, 54, 0, "abe", 2, 2},
        {"select all", 2, 2, 1, 2, "abcde", 0, 5},
        {"a plain A is not a key of the field", 2, 2, 1, 0, "abcde", 2, 2},
    };
    XGDrawContext* dc = XGCreateMemoryDrawContext(XGSize{10, 10});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new field per case, so no selection carries over. The text goes in before select,
        // since the positions refer to it.
        XGEditField f;
        f.setRect(XGRect{0, 0, 200, 20});
        f.setText("abcde");
        f.select(c.anchor, c.caret);
        f.key(c.key, c.mods, dc);
        EXPECT_EQ(f.text(), c.text);
        EXPECT_EQ(f.anchor(), c.wantAnchor);
        EXPECT_EQ(f.caret(), c.wantCaret);
    }
    XGDestroyDrawContext(dc);
}

TEST(EditField, MultiLineWrapsAndMovesByLines) {
    XGDrawContext* dc = XGCreateMemoryDrawContext(XGSize{10, 10});
    XGEditField f;
    XGEditField::Style st;
    st.font = XGFont("DejaVu Sans", 2, 0);
    st.size = 12;
    // The text has no line breaks, so the lines come from wrapping at the width of 80.
    st.multiLine = true;
    f.setStyle(st);
    f.setRect(XGRect{0, 0, 80, 200});
    f.setText("alpha beta gamma delta epsilon");
    // Lines are counted after a layout, which needs the context to measure the text.
    f.layout(dc);
    EXPECT_GE(f.lineCount(), 3);
    f.select(0, 0);
    f.key(60, 0, dc);  // down
    EXPECT_GT(f.caret(), 0);
    // A place on the second line, kept as the start for the End key below.
    const int second = f.caret();
    f.key(59, 0, dc);  // up
    EXPECT_EQ(f.caret(), 0);
    f.select(second, second);
    // End stops where the wrapped line stops, short of the text's length; only with Control does
    // it go to the very end.
    f.key(56, 0, dc);  // end of that line only
    EXPECT_LT(f.caret(), static_cast<int>(f.length()));
    f.key(56, 2, dc);  // control+end: the end of the text
    EXPECT_EQ(f.caret(), static_cast<int>(f.length()));
    XGDestroyDrawContext(dc);
}

TEST(EditField, TheLimitCountsCharactersAndCutsInsertions) {
    XGEditField f;
    XGEditField::Style st;
    // Counts characters, not bytes: the four kept letters take 8 bytes, and the x would be the
    // fifth character.
    st.limit = 4;
    f.setStyle(st);
    f.setText("\xC3\xA4\xC3\xB6\xC3\xBC\xC3\x9F" "x");  // äöüßx
    EXPECT_EQ(f.text(), "\xC3\xA4\xC3\xB6\xC3\xBC\xC3\x9F");
    EXPECT_FALSE(f.insert("y"));
    // Replacing two characters frees two places, so "123" goes in as "12". The call answers true
    // although the text was cut; false, as above, means that nothing went in.
    f.select(0, 2);
    EXPECT_TRUE(f.insert("123"));
    EXPECT_EQ(f.text(), "12\xC3\xBC\xC3\x9F");
    EXPECT_EQ(f.caret(), 2);
    // A broken sequence ends what is taken.
    for (const char* bad : {"ok\xE2\x82", "ok\xC0\xAF", "ok\xF0\x80\x98\x9F", "ok\xED\xA0\x80", "ok\xF4\x90\x80\x80",
                            "ok\xFF"}) {
        XGEditField g;  // cut, overlong, surrogate, past U+10FFFF, no lead byte
        // What comes before the broken bytes is kept, so the result is "ok" and not an empty
        // field.
        g.insert(bad);
        EXPECT_EQ(g.text(), "ok") << bad;
    }
}

TEST_F(EditFixture, PasteLongerThanTheLimitIsCutAndCutCopyPasteUseTheClipboard) {
    auto* e = add(1, XGRect{10, 10, 300, 40}, "ab");
    e->setTextLimit(5);
    ASSERT_TRUE(e->beginEditing());
    // The edit opens with all its text selected; without this key the paste would replace "ab"
    // instead of following it.
    port.key(1, 56, 0);  // end: "ab|"
    putClipboardText("123456789");
    port.key(1, 22, 2);  // Ctrl+V
    // Two of the five places are taken, so three of the nine pasted characters fit.
    EXPECT_EQ(port.editOverlay().field().text(), "ab123");
    port.key(1, 1, 2);  // select all
    port.key(1, 24, 2);  // Ctrl+X
    // Cut both empties the field and fills the clipboard, so each is checked.
    EXPECT_EQ(port.editOverlay().field().text(), "");
    EXPECT_EQ(clipboardText(), "ab123");
    port.text("q");
    port.key(1, 61, 1);  // shift+left selects the q
    port.key(1, 3, 2);  // Ctrl+C
    EXPECT_EQ(clipboardText(), "q");
    port.key(1, 53, 1);  // Shift+Insert pastes over the selection
    // The pasted q takes the place of the selected one; without replacing, the text would be "qq".
    EXPECT_EQ(port.editOverlay().field().text(), "q");
    port.key(1, 52, 0);
    EXPECT_STREQ(e->getText(), "q");
}

TEST_F(EditFixture, APasswordIsNeverCopied) {
    auto* e = add(1, XGRect{10, 10, 300, 40});
    e->setSecure(true, false);
    // A known text, so that finding it again shows that neither copy nor cut wrote anything.
    putClipboardText("before");
    ASSERT_TRUE(e->beginEditing());
    port.text("secret");
    port.key(1, 1, 2);
    port.key(1, 3, 2);
    port.key(1, 24, 2);
    EXPECT_EQ(clipboardText(), "before");
    // A cut that may not copy must not delete either, or the text would be lost.
    EXPECT_EQ(port.editOverlay().field().text(), "secret");
    port.key(1, 52, 0);
    // The typed text leaves the field in the 18 alone; the widget itself goes on showing
    // asterisks.
    EXPECT_EQ(notes, (EditNotes{"1:n18[secret]", "1:n17r0"}));
    EXPECT_STREQ(e->getText(), "*******");
}

TEST_F(EditFixture, Utf8WithCombiningMarksAndAstralCharactersRoundTrips) {
    const std::string typed = "e\xCC\x81 \xF0\x9F\x98\x80 \xE6\x97\xA5";  // e + U+0301, U+1F600, U+65E5
    auto* e = add(1, XGRect{10, 10, 300, 40});
    ASSERT_TRUE(e->beginEditing());
    port.text(typed.c_str());
    // e, combining mark, space, U+1F600, space, U+65E5: the mark counts as a character of its own,
    // and the four-byte one as a single character.
    EXPECT_EQ(port.editOverlay().field().length(), 6u);
    port.key(1, 1, 2);
    port.key(1, 3, 2);
    EXPECT_EQ(clipboardText(), typed);
    port.key(1, 56, 0);
    // Two steps left from 6 put the caret at 4, right behind U+1F600, so backspace removes it and
    // the two spaces meet.
    port.key(1, 61, 0);
    port.key(1, 61, 0);
    port.key(1, 51, 0);  // the astral character goes whole
    EXPECT_EQ(port.editOverlay().field().text(), "e\xCC\x81  \xE6\x97\xA5");
    port.key(1, 52, 0);
    EXPECT_STREQ(e->getText(), "e\xCC\x81  \xE6\x97\xA5");
    // U+1F600 needs two UTF-16 units, so the conversion there and back has to split it and join it
    // again.
    EXPECT_EQ(XGUtf16ToUtf8(XGUtf8ToUtf16(typed)), typed);
}

TEST_F(EditFixture, MouseDragAndShiftClickSelect) {
    auto* e = add(1, XGRect{10, 10, 300, 40}, "hello world");
    ASSERT_TRUE(e->beginEditing());
    XGEditField& f = port.editOverlay().field();
    // The field's rectangle is in the port's coordinates, so its edges serve directly as mouse
    // points.
    const XGRect r = f.rect();
    const int mid = (r.top + r.bottom) / 2;
    port.mouse(1, 0, XGPoint{r.left + 1, mid}, 0);
    EXPECT_EQ(f.caret(), 0);
    EXPECT_EQ(f.anchor(), 0);
    // Event 5 is a move with the button held: the anchor stays at 0 and the caret follows to the
    // end.
    port.mouse(5, 0, XGPoint{r.right - 2, mid}, 0);
    port.mouse(2, 0, XGPoint{r.right - 2, mid}, 0);
    EXPECT_EQ(f.selectedText(), "hello world");
    // A plain click first drops the dragged selection, so the Shift press after it has to build a
    // new one.
    port.mouse(1, 0, XGPoint{r.left + 1, mid}, 0);
    port.mouse(2, 0, XGPoint{r.left + 1, mid}, 0);
    port.mouse(1, 0, XGPoint{r.right - 2, mid}, 1);
    EXPECT_EQ(f.selectedText(), "hello world");
    EXPECT_TRUE(port.editOverlay().isOpen());
    // Clicks inside the field neither end the edit nor commit, unlike a click beside it.
    EXPECT_TRUE(notes.empty());
}

TEST_F(EditFixture, TheCaretBlinksOnThePortClock) {
    auto* e = add(1, XGRect{10, 10, 300, 40});
    ASSERT_TRUE(e->beginEditing());
    XGTextEditOverlay& o = port.editOverlay();
    EXPECT_TRUE(o.caretShown());
    // The value is the time on the clock, not the time passed since the last tick: the next call
    // is one millisecond later.
    port.tick(XGTextEditOverlay::kBlinkMs - 1);
    EXPECT_TRUE(o.caretShown());
    port.tick(XGTextEditOverlay::kBlinkMs);
    EXPECT_FALSE(o.caretShown());
    port.text("x");  // typing shows it again
    EXPECT_TRUE(o.caretShown());
    // The x was typed at one blink interval and started a new one, so the caret goes off at the
    // second.
    port.tick(2 * XGTextEditOverlay::kBlinkMs);
    EXPECT_FALSE(o.caretShown());
}

TEST_F(EditFixture, FontOfTheField) {
    auto* e = add(1, XGRect{10, 10, 300, 40});
    // The style adds bold (1, weight 700) and italic (2), so 3 is both. Families 0 and 7 have no
    // pitch value of their own and give 0.
    struct Case {
        int family, style, pitch, weight;
        bool italic;
    } cases[] = {{1, 0, 0x31, 400, false}, {2, 1, 0x01, 700, false}, {3, 2, 0x12, 400, true},
                 {4, 3, 0x22, 700, true}, {0, 0, 0, 400, false}, {7, 0, 0, 400, false}};
    for (const Case& c : cases) {
        e->label().setFont(XGFont("An Exceedingly Long Font Family Name Here", c.family, c.style), false);
        ASSERT_TRUE(e->beginEditing());
        EXPECT_EQ(port.editOverlay().pitchAndFamily(), c.pitch);
        EXPECT_EQ(port.editOverlay().fontWeight(), c.weight);
        EXPECT_EQ(port.editOverlay().fontItalic(), c.italic);
        // The name is cut to its first 31 characters, so the word "Name" and what follows are
        // gone.
        EXPECT_EQ(port.editOverlay().faceName(), "An Exceedingly Long Font Family");
        // Each case opens the edit anew; with the last one still open, beginEditing would be
        // refused.
        root->resetState(0x2);
    }
}

namespace {
// The darkest grey level inside r (glyph stems reach the full colour).
int darkest(xgtesting::OffscreenPort& port, const XGRect& r) {
    XGImage* img = port.captureImage(r);
    // Built before the release, because the pixels are read from the probe after the image has
    // been given back.
    xgtesting::PixelProbe probe(img);
    if (img) img->release();
    // Starts at white, so an area without pixels reads as white. The green channel is enough,
    // since the colours in question are greys.
    int best = 255;
    for (int y = 0; y < probe.height(); ++y)
        for (int x = 0; x < probe.width(); ++x) best = std::min<int>(best, probe.colorAt(x, y).g);
    return best;
}
}  // namespace

TEST_F(EditFixture, CueColoursByPixelProbes) {
    // At size 36 the stems of the H cover whole pixels, so the darkest one has the full text
    // colour and not a smoothed edge.
    auto* e = new XGTextEditWidget(1, XGRect{10, 10, 300, 60}, "", XGFont("DejaVu Sans", 2, 0), 36, kBlack, kWhite,
                                   nullptr, false);
    root->addChild(e, false);
    // Takes the focus frame away, which would otherwise be the darkest thing in the area.
    e->setForegroundColor(XGColor{}, false);
    e->setCueText("HHH", 0.4f, false);
    // 0.4 * 255 = 102. Black at that alpha over white leaves 255 - 102 = 153.
    EXPECT_EQ(e->cueLabel().getColor().a, 102);
    port.paintAll();
    // Black at alpha 102 over white.
    EXPECT_NEAR(darkest(port, XGRect{10, 10, 300, 60}), 153, 1);
    e->setText("HHH", false);
    port.paintAll();
    EXPECT_EQ(darkest(port, XGRect{10, 10, 300, 60}), 0);  // the text, no cue
    e->setText("", false);
    e->setEnabled(false, false);
    port.paintAll();
    EXPECT_EQ(darkest(port, XGRect{10, 10, 300, 60}), 255);  // disabled: no cue
    e->setEnabled(true, false);

    // The field blends its cue over the background: alpha 128 gives 127.
    e->setCueText("HHH", 128.0f / 255.0f, false);
    EXPECT_EQ(e->cueLabel().getColor().a, 128);
    ASSERT_TRUE(e->beginEditing());
    const XGColor cue = port.editOverlay().field().style().cue;
    // The field's own cue colour is opaque: the blend 255 - 128 = 127 is worked out beforehand and
    // not left to drawing.
    EXPECT_EQ(cue, (XGColor{127, 127, 127, 255}));
    // A visible caret would add pixels of its own and could hide the level of the cue.
    port.tick(XGTextEditOverlay::kBlinkMs);  // caret off
    ASSERT_FALSE(port.editOverlay().caretShown());
    EXPECT_EQ(darkest(port, port.editOverlay().field().rect()), 127);
    port.text("H");
    // Typing restarted the blink at one interval, so the caret is off again just past the second.
    port.tick(2 * XGTextEditOverlay::kBlinkMs + 10);
    ASSERT_FALSE(port.editOverlay().caretShown());
    EXPECT_EQ(darkest(port, port.editOverlay().field().rect()), 0);
}

TEST_F(EditFixture, TheFieldSitsOnTheLabelsBaseline) {
    auto* e = add(1, XGRect{20, 30, 220, 70}, "Hx");
    // Middle alignment moves the text away from the top of its rectangle, so a field that ignored
    // the alignment would be seen.
    e->label().setAlignment(kXGAlignMiddle, false);
    // Read before the edit opens, as the place where the label draws its text.
    const XGPoint origin = e->textOrigin();
    ASSERT_TRUE(e->beginEditing());
    XGDrawContext* dc = XGCreateMemoryDrawContext(XGSize{1, 1});
    dc->setFont(e->label().getFont(), e->label().getFontSize());
    const int ascent = static_cast<int>(std::lround(dc->fontAscent()));
    XGDestroyDrawContext(dc);
    const XGRect tr = e->getTextRect();
    const XGRect fr = port.editOverlay().field().rect();
    // Both sides are the baseline in the port: the field's top plus the font's ascent, against the
    // widget's top of 30, its text inset and the label's own offset. Were they different, the text
    // would jump when the edit opens.
    EXPECT_EQ(fr.top + ascent, 30 + tr.top + origin.y);
    // The field begins its inner margin further left, so that the first letter stays where the
    // label had it.
    EXPECT_EQ(fr.left + XGEditField::kLeftMargin, 20 + tr.left + origin.x);
}

/*
 * Runs tables of native key, mouse and wheel messages through the translators and compares the XG
 * events that come out. Key and wheel cases stand alone. Mouse translation also reads and updates
 * an XGMouseButtons that remembers the held button, so its messages must come in order, with one
 * such object per sequence. An event type of 0 means that the message yields no event.
 */
#include <gtest/gtest.h>

#include "platform/window/Messages.h"
#include "xg/window/XGInputTranslate.h"

using namespace platform::window;

TEST(XGTranslateVirtualKey, Table) {
    // Key codes run on without gaps inside a group, A to Z as 1 to 26 and 0 to 9 as 27 to 36. Code
    // 0 means no key, as for Shift and the left Windows key.
    struct Case { uint32_t vk; bool ext; int key; } cases[] = {
        {kVkA, false, 1}, {kVkA + 25, false, 26}, {kVk0, false, 27}, {kVk0 + 9, false, 36},
        {kVkSpace, false, 37}, {kVkOem3, false, 38}, {kVkOem2, false, 48},
        {kVkReturn, false, 52}, {kVkReturn, true, 80},
        {kVkHome, true, 55}, {kVkHome, false, 55},  // the bit matters only for Return
        {kVkUp, true, 59}, {kVkRight, true, 62}, {kVkClear, false, 63},
        {kVkNumpad0 + 9, false, 74}, {kVkDivide, true, 75}, {kVkDecimal, false, 79},
        {kVkF1, false, 81}, {kVkF24, false, 104},
        {kVkCapital, false, 105}, {kVkScroll, false, 107},
        {kVkSnapshot, true, 108}, {kVkPrint, false, 108}, {kVkPause, false, 109},
        {kVkSleep, false, 110}, {kVkApps, true, 111},
        {kVkShift, false, 0}, {kVkLWin, true, 0}, {kVkSeparator, false, 0}, {0xFF, false, 0},
    };
    for (const auto& c : cases) EXPECT_EQ(XGTranslateVirtualKey(c.vk, c.ext), c.key) << std::hex << c.vk;
}

TEST(XGTranslateKeyMessage, TypesAndModifiers) {
    // Types are 1 for down, 2 for up and 3 for repeat. The third row lacks the previous-down bit,
    // but its repeat count of 2 makes it a repeat too. System key messages add Alt to the held
    // modifiers.
    struct Case { uint32_t msg; uint32_t vk; uint32_t lParam; uint32_t held; int type; int key; uint32_t mods; } cases[] = {
        {kMsgKeyDown, kVkA, 1, 0, 1, 1, 0},
        {kMsgKeyDown, kVkA, 1 | kKeyPreviousDownBit, 0, 3, 1, 0},  // auto-repeat: the key was down
        {kMsgKeyDown, kVkA, 2, 0, 3, 1, 0},
        {kMsgKeyUp, kVkA, 1, 0, 2, 1, 0},
        {kMsgSysKeyDown, kVkF1, 1, 0, 1, 81, kXGModAlt},
        {kMsgSysKeyUp, kVkF1, 1, kXGModShift, 2, 81, kXGModAlt | kXGModShift},
        {kMsgKeyDown, kVkReturn, 1 | kKeyExtendedBit, kXGModControl | kXGModWindows, 1, 80,
         kXGModControl | kXGModWindows},
        {kMsgKeyDown, kVkShift, 1, kXGModShift, 1, 0, kXGModShift},  // no code: not delivered
        {kMsgChar, 'a', 1, 0, 0, 0, 0},
    };
    for (const auto& c : cases) {
        XGKeyEvent e = XGTranslateKeyMessage(c.msg, c.vk, c.lParam, c.held);
        EXPECT_EQ(e.type, c.type) << std::hex << c.msg << " " << c.vk;
        EXPECT_EQ(e.key, c.key) << std::hex << c.msg << " " << c.vk;
        EXPECT_EQ(e.modifiers, c.mods) << std::hex << c.msg << " " << c.vk;
    }
}

TEST(XGTranslateMouseMessage, OneButtonAtATime) {
    // One button state runs through all rows, so a row's result depends on those before it and
    // rows can't be moved freely.
    struct Step { uint32_t msg; int type; int button; } steps[] = {
        {kMsgLButtonDown, 1, 0},
        {kMsgRButtonDown, 0, 0},    // right while left held: ignored
        {kMsgRButtonUp, 0, 0},
        {kMsgRButtonDblClk, 0, 0},
        {kMsgLButtonUp, 2, 0},
        {kMsgLButtonUp, 0, 0},      // nothing held
        {kMsgRButtonDown, 1, 1},
        {kMsgLButtonDown, 0, 0},
        {kMsgLButtonDblClk, 0, 0},
        {kMsgMouseMove, 5, 0},
        {kMsgRButtonUp, 2, 1},
        {kMsgRButtonDblClk, 3, 1},
        {kMsgMButtonDown, 0, 0},    // the middle button is not translated
        {kMsgMouseWheel, 4, 0},
    };
    XGMouseButtons buttons;
    int i = 0;
    for (const auto& s : steps) {
        XGMouseEvent e = XGTranslateMouseMessage(s.msg, 0, buttons, false, false);
        EXPECT_EQ(e.type, s.type) << "step " << i;
        EXPECT_EQ(e.button, s.button) << "step " << i;
        ++i;
    }
}

TEST(XGTranslateMouseMessage, DoubleClickSequenceLeavesTheNativeReleaseUnheard) {
    // The port follows a double click with a release of its own, so the
    // native release after it finds no button held.
    XGMouseButtons b;
    EXPECT_EQ(XGTranslateMouseMessage(kMsgLButtonDown, 0, b, false, false).type, 1);
    EXPECT_EQ(XGTranslateMouseMessage(kMsgLButtonUp, 0, b, false, false).type, 2);
    EXPECT_EQ(XGTranslateMouseMessage(kMsgLButtonDblClk, 0, b, false, false).type, 3);
    EXPECT_EQ(XGTranslateMouseMessage(kMsgLButtonUp, 0, b, false, false).type, 0);
}

TEST(XGTranslateMouseMessage, Modifiers) {
    XGMouseButtons b;
    // Control and Shift come from the message's own flags, Alt and Windows from the two bools. A
    // button flag such as kMkLButton is no modifier and gives 0.
    EXPECT_EQ(XGTranslateMouseMessage(kMsgMouseMove, kMkControl | kMkShift, b, true, true).modifiers,
              uint32_t(kXGModControl | kXGModShift | kXGModAlt | kXGModWindows));
    EXPECT_EQ(XGTranslateMouseMessage(kMsgMouseMove, kMkLButton, b, false, false).modifiers, 0u);
}

TEST(XGWheelNotches, TruncatesTowardZero) {
    struct Case { int delta; int notches; } cases[] = {
        {120, 1}, {-120, -1}, {60, 0}, {-60, 0}, {240, 2}, {-359, -2}, {0, 0},
    };
    // The delta sits in the high word as a signed 16-bit number, 120 to a notch: -359 / 120 is
    // about -2.99 and gives -2, and 60 gives 0.
    for (const auto& c : cases) EXPECT_EQ(XGWheelNotches(makeLong(0, c.delta)), c.notches) << c.delta;
}

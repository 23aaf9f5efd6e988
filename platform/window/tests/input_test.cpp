/*
 * Checks the translation of GDK key values, modifier masks, button presses and scroll amounts into
 * virtual keys, flag bits and mouse messages. The tests pass plain numbers and need no window.
 * KeyStateTracker, ClickSynthesizer and WheelAccumulator remember earlier calls, so the order of
 * calls inside a test is part of what it checks, and a table case gets a fresh object to keep its
 * history apart.
 */
#include <gtest/gtest.h>

#include <gdk/gdk.h>
#include <gdk/gdkkeysyms.h>

#include "platform/window/Input.h"

using namespace platform::window;

TEST(TranslateKeyval, Table) {
    // The extended flag separates keys that share a virtual key: GDK_KEY_Home has it and
    // GDK_KEY_KP_Home does not, while for Return it is the keypad's key that has it. Shifted
    // symbols map to the key that types them, so parenleft gives the 9 key. A key value without a
    // counterpart, such as eacute, gives kVkNone.
    struct Case { uint32_t keyval; uint32_t vk; bool extended; } cases[] = {
        {GDK_KEY_a, kVkA, false},
        {GDK_KEY_Z, kVkA + 25, false},
        {GDK_KEY_0, kVk0, false},
        {GDK_KEY_parenleft, kVk0 + 9, false},
        {GDK_KEY_Return, kVkReturn, false},
        {GDK_KEY_KP_Enter, kVkReturn, true},
        {GDK_KEY_KP_7, kVkNumpad0 + 7, false},
        {GDK_KEY_KP_Home, kVkHome, false},
        {GDK_KEY_Home, kVkHome, true},
        {GDK_KEY_Left, kVkLeft, true},
        {GDK_KEY_KP_Divide, kVkDivide, true},
        {GDK_KEY_F1, kVkF1, false},
        {GDK_KEY_F24, kVkF24, false},
        {GDK_KEY_ISO_Left_Tab, kVkTab, false},
        {GDK_KEY_question, kVkOem2, false},
        {GDK_KEY_Control_R, kVkControl, true},
        {GDK_KEY_Menu, kVkApps, true},
        {GDK_KEY_Print, kVkSnapshot, true},
        {GDK_KEY_eacute, kVkNone, false},
        {GDK_KEY_VoidSymbol, kVkNone, false},
    };
    for (const auto& c : cases) {
        KeyTranslation t = translateKeyval(c.keyval);
        EXPECT_EQ(t.virtualKey, c.vk) << std::hex << c.keyval;
        EXPECT_EQ(t.extended, c.extended) << std::hex << c.keyval;
    }
}

TEST(KeyStateTracker, SecondPressOfAHeldKeyIsARepeat) {
    KeyStateTracker keys;
    // press returns one packed word: a count of 1 in the low 16 bits, the third argument (38 here)
    // in bits 16 to 23, and flag bits beside them.
    uint32_t first = keys.press(kVkA, false, 38);
    EXPECT_EQ(first & 0xFFFF, 1u);
    EXPECT_EQ(first & kKeyPreviousDownBit, 0u);
    EXPECT_EQ((first >> 16) & 0xFF, 38u);
    uint32_t repeat = keys.press(kVkA, false, 38);
    EXPECT_NE(repeat & kKeyPreviousDownBit, 0u);
    uint32_t up = keys.release(kVkA, false, 38);
    EXPECT_NE(up & kKeyTransitionBit, 0u);
    EXPECT_EQ(keys.press(kVkA, false, 38) & kKeyPreviousDownBit, 0u);
    EXPECT_NE(keys.press(kVkReturn, true, 104) & kKeyExtendedBit, 0u);
    // kVkA is down again from the press made after its release, so clear() has a held key to
    // forget.
    keys.clear();
    EXPECT_FALSE(keys.isDown(kVkA));
}

// Held modifiers follow the state an event carries, whichever way the
// tracker went stale; a held modifier stays held, so its auto-repeat still
// reads as a repeat.
TEST(KeyStateTracker, ModifiersFollowTheEventsState) {
    constexpr uint32_t kSuper = GDK_SUPER_MASK | GDK_MOD4_MASK;
    struct Case {
        const char* name;
        std::vector<uint32_t> held;   // before the event
        // superBits names the state bits that stand for the Windows keys. When it is 0 the state
        // says nothing about them, so a held kVkLWin stays held even though state is 0.
        uint32_t state, superBits;
        // The refresh may add keys as well as drop them: with nothing held, Mod1 in the state
        // makes kVkMenu read as down. Keys that are not modifiers, such as kVkA, are left alone.
        std::vector<uint32_t> heldAfter;
        std::vector<uint32_t> upAfter;
    } cases[] = {
        {"Alt released in a menu", {kVkMenu, kVkA}, 0, kSuper, {kVkA}, {kVkMenu}},
        {"Shift and Control released elsewhere", {kVkShift, kVkControl}, 0, kSuper, {}, {kVkShift, kVkControl}},
        {"Alt pressed elsewhere and still held", {}, GDK_MOD1_MASK, kSuper, {kVkMenu}, {}},
        {"Control held through", {kVkControl}, GDK_CONTROL_MASK, kSuper, {kVkControl}, {kVkShift, kVkMenu}},
        {"AltGr held sets Mod5, not Mod1", {kVkMenu}, GDK_MOD5_MASK, kSuper, {kVkMenu}, {}},
        {"a Windows key released elsewhere", {kVkLWin, kVkRWin}, 0, kSuper, {}, {kVkLWin, kVkRWin}},
        {"a Windows key held", {kVkLWin}, GDK_MOD4_MASK, kSuper, {kVkLWin}, {}},
        {"Windows keys that set no state bit", {kVkLWin}, 0, 0, {kVkLWin}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        KeyStateTracker keys;
        for (uint32_t vk : c.held) keys.press(vk, false, 0);
        keys.refreshModifiers(c.state, c.superBits);
        for (uint32_t vk : c.heldAfter) EXPECT_TRUE(keys.isDown(vk)) << std::hex << vk;
        for (uint32_t vk : c.upAfter) EXPECT_FALSE(keys.isDown(vk)) << std::hex << vk;
    }
    // Alt's own auto-repeat carries Mod1: still a repeat.
    KeyStateTracker keys;
    // An X key event carries the state from just before it, so Alt's first press comes with 0 and
    // must not yet read as held.
    keys.refreshModifiers(0, kSuper);
    EXPECT_EQ(keys.press(kVkMenu, false, 64) & kKeyPreviousDownBit, 0u);
    keys.refreshModifiers(GDK_MOD1_MASK, kSuper);
    EXPECT_NE(keys.press(kVkMenu, false, 64) & kKeyPreviousDownBit, 0u);
}

TEST(ClickSynthesizer, Table) {
    struct Step { MouseButton b; uint32_t t; int x, y; uint32_t msg; };
    struct Case { const char* name; std::vector<Step> steps; } cases[] = {
        {"double within time and box", {{MouseButton::Left, 1000, 10, 10, kMsgLButtonDown},
                                        {MouseButton::Left, 1400, 12, 8, kMsgLButtonDblClk}}},
        {"third press starts over", {{MouseButton::Left, 0, 0, 0, kMsgLButtonDown},
                                     {MouseButton::Left, 100, 0, 0, kMsgLButtonDblClk},
                                     {MouseButton::Left, 200, 0, 0, kMsgLButtonDown}}},
        {"too slow", {{MouseButton::Left, 0, 0, 0, kMsgLButtonDown},
                      {MouseButton::Left, 501, 0, 0, kMsgLButtonDown}}},
        {"exactly the time", {{MouseButton::Right, 0, 0, 0, kMsgRButtonDown},
                              {MouseButton::Right, 500, 0, 0, kMsgRButtonDblClk}}},
        {"too far", {{MouseButton::Left, 0, 0, 0, kMsgLButtonDown},
                     {MouseButton::Left, 10, 3, 0, kMsgLButtonDown}}},
        {"other button", {{MouseButton::Left, 0, 0, 0, kMsgLButtonDown},
                          {MouseButton::Right, 10, 0, 0, kMsgRButtonDown}}},
        {"tick count wraps", {{MouseButton::Left, 0xFFFFFF00u, 5, 5, kMsgLButtonDown},
                              {MouseButton::Left, 0x10u, 5, 5, kMsgLButtonDblClk}}},
    };
    for (const auto& c : cases) {
        // Limits are 500 in time, inclusive, and a 4 by 4 box, which reaches 2 to either side of
        // the first press: (12, 8) after (10, 10) still pairs, 3 across does not. Time is compared
        // by unsigned difference, so 0x10 after 0xFFFFFF00 is 0x110 = 272 and counts as a double
        // click.
        ClickSynthesizer clicks(500, 4, 4);
        for (const auto& s : c.steps) EXPECT_EQ(clicks.press(s.b, s.t, s.x, s.y), s.msg) << c.name;
    }
}

TEST(WheelAccumulator, SmoothScrollingSumsIntoWholeNotches) {
    WheelAccumulator w;
    EXPECT_EQ(w.smooth(0.5), 0);
    EXPECT_EQ(w.smooth(0.5), -kWheelDelta);  // down is negative
    EXPECT_EQ(w.smooth(-0.3), 0);
    EXPECT_EQ(w.smooth(-0.3), 0);
    EXPECT_EQ(w.smooth(-0.4), kWheelDelta);
    // Two whole notches go out and half a notch upwards stays behind for the next call.
    EXPECT_EQ(w.smooth(-2.5), 2 * kWheelDelta);
    EXPECT_EQ(w.smooth(0.6), 0);  // the half left upwards is dropped on reversal
    // 0.6 + 0.4 completes a notch only if the upward half was dropped; had it been kept, the sum
    // would be 0.5 and the result 0.
    EXPECT_EQ(w.smooth(0.4), -kWheelDelta);
    // Ten additions of 0.1 in double arithmetic give 0.9999999999999999, so the tenth call must
    // complete the notch despite the rounding.
    for (int i = 0; i < 9; ++i) EXPECT_EQ(w.smooth(0.1), 0);
    EXPECT_EQ(w.smooth(0.1), -kWheelDelta);
    EXPECT_EQ(WheelAccumulator::step(true), 120);
    EXPECT_EQ(WheelAccumulator::step(false), -120);
}

TEST(MouseKeyState, FromModifierMask) {
    EXPECT_EQ(mouseKeyState(0), 0u);
    // These are the X state bits: 1 is Shift, 4 is Control, and bits 8, 9 and 10 are buttons 1, 2
    // and 3, that is left, middle and right.
    EXPECT_EQ(mouseKeyState(1u | 4u | (1u << 8) | (1u << 10)), kMkShift | kMkControl | kMkLButton | kMkRButton);
    EXPECT_EQ(mouseKeyState(1u << 9), kMkMButton);
}

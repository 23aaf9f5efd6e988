// Input routing of the root widget: mouse, keys, text, timers, focus, the
// modal and popup layers and the size limits, driven through an off-screen port.

#include <gtest/gtest.h>

#include <functional>

#include "WidgetTestSupport.h"
#include "platform/clock/Clock.h"
#include "xg/testing/OffscreenPort.h"

using namespace xgtest;
using xgtesting::OffscreenPort;

namespace {

constexpr uint32_t kRoot = XGRootWidget::kRootId;

class RootTest : public ::testing::Test {
protected:
    RootTest() : port(200, 200), root(port.rootWidget()) {
        root->setVisible(true, false);
        root->setCallback(recordNotify, &log);
        button = new LoggingWidget(&log, 2, {10, 10, 60, 60});
        button->setFlags(kXGWidgetFocusable | kXGWidgetWheelTarget, true, false);
        root->addChild(button, false);
        other = new LoggingWidget(&log, 3, {100, 10, 150, 60});
        other->setFlags(kXGWidgetFocusable, true, false);
        root->addChild(other, false);
    }

    platform::clock::ScopedManual clock;
    Log log;
    OffscreenPort port;
    XGRootWidget* root;
    LoggingWidget* button;
    LoggingWidget* other;
};

TEST_F(RootTest, MouseSequenceNotifiesInOrder) {
    root->dispatchMouse(5, 0, {20, 20}, 0);
    root->dispatchMouse(1, 0, {20, 20}, 0);
    root->dispatchMouse(5, 0, {70, 75}, 0);  // captured: a drag, outside
    root->dispatchMouse(2, 0, {70, 75}, 0);
    root->dispatchMouse(3, 0, {21, 22}, 0);
    root->dispatchMouse(4, -2, {21, 22}, 0);  // the wheel notifies nobody
    root->dispatchMouse(5, 0, {110, 20}, 0);
    EXPECT_EQ(log, (Log{"2:enter(10,10)", "n9@2(10,10)", "2:move(10,10)",
                        "2:focus+", "n8@2", "2:down0(10,10)", "n11@2(10,10)",
                        "2:dragout(10,10)(60,65)",
                        "2:up0out(60,65)", "n12@2(60,65)",
                        "2:dbl(11,12)", "n15@2(11,12)",
                        "2:wheel-2(11,12)",
                        "2:leave(100,10)", "n10@2(100,10)", "3:enter(10,10)", "n9@3(10,10)", "3:move(10,10)"}));
    EXPECT_EQ(root->getCaptureWidget(), nullptr);
    EXPECT_EQ(root->getHoverWidget(), other);
}

TEST_F(RootTest, RightPressDoesNotCaptureAndReleaseCanDropTheNotification) {
    root->dispatchMouse(1, 1, {20, 20}, 0);
    EXPECT_EQ(root->getCaptureWidget(), nullptr);
    root->dispatchMouse(5, 0, {110, 20}, 0);  // the hover path, not a drag
    root->dispatchMouse(2, 1, {110, 20}, 0);
    EXPECT_EQ(log, (Log{"2:focus+", "n8@2", "2:down1(10,10)", "n13@2(10,10)", "3:enter(10,10)", "n9@3(10,10)",
                        "3:move(10,10)", "3:up1in(10,10)", "n14@3(10,10)"}));

    // A handler that releases the capture during its release gets no notification.
    log.clear();
    button->releaseCaptureOnUp = true;
    root->dispatchMouse(1, 0, {20, 20}, 0);
    log.clear();
    root->dispatchMouse(2, 0, {20, 20}, 0);
    EXPECT_EQ(log, (Log{"2:up0in(10,10)"}));
}

TEST_F(RootTest, DoubleClickAsPressAndNoHover) {
    button->setFlags(kXGWidgetDoubleClickAsPress, true, false);
    root->dispatchMouse(3, 0, {20, 20}, 0);
    EXPECT_EQ(log, (Log{"2:focus+", "n8@2", "2:down0(10,10)", "n11@2(10,10)"}));
    log.clear();
    other->setFlags(kXGWidgetNoHover, true, false);
    root->dispatchMouse(2, 0, {20, 20}, 0);
    log.clear();
    root->dispatchMouse(5, 0, {110, 20}, 0);
    EXPECT_TRUE(log.empty());
}

// The window pairs clicks by time and place alone. A second click over
// another widget than the first (a block clicked again as the window's
// content was rebuilt) is a press of its own, or neither click would do its
// work; over the same widget that missed the first (disabled a moment), the
// widget is given the press before the double click.
TEST_F(RootTest, DoubleClickPairsOnlyWithAPressOfTheSameWidget) {
    const auto firstThenSecond = [&](const std::function<void()>& between) {
        root->dispatchMouse(1, 0, {20, 20}, 0);
        root->dispatchMouse(2, 0, {20, 20}, 0);
        between();
        log.clear();
        root->dispatchMouse(3, 0, {20, 20}, 0);
        root->dispatchMouse(2, 0, {20, 20}, 0);
        const Log seen = log;
        root->setFocusWidget(nullptr, false);
        return seen;
    };
    // The first click reached the button: a double click.
    EXPECT_EQ(firstThenSecond([] {}), (Log{"2:dbl(10,10)", "n15@2(10,10)", "2:up0in(10,10)", "n12@2(10,10)"}));
    // It went to a widget since replaced by another in the same place.
    EXPECT_EQ(firstThenSecond([&] {
                  root->removeChild(button, false);
                  delete button;
                  button = new LoggingWidget(&log, 5, {10, 10, 60, 60});
                  button->setFlags(kXGWidgetFocusable, true, false);
                  root->addChild(button, false);
              }),
              (Log{"5:focus+", "n8@5", "5:down0(10,10)", "n11@5(10,10)", "5:up0in(10,10)", "n12@5(10,10)"}));
    // It came while the widget was disabled.
    button->setEnabled(false, false);
    EXPECT_EQ(firstThenSecond([&] { button->setEnabled(true, false); }),
              (Log{"5:focus+", "n8@5", "5:down0(10,10)", "n11@5(10,10)", "5:dbl(10,10)", "n15@5(10,10)",
                   "5:up0in(10,10)", "n12@5(10,10)"}));
}

// Clicks and keys given to an area busy a moment wait, in order, until no
// area is held; elsewhere they go at once. One that makes an area busy again
// leaves the rest waiting; dropped, they are gone.
TEST_F(RootTest, HeldInputWaitsForTheLastHeldArea) {
    button->setFocus(true, false);
    log.clear();
    root->holdInput(button, true);
    root->holdInput(other, true);
    root->dispatchMouse(1, 0, {20, 20}, 0);
    root->dispatchMouse(2, 0, {20, 20}, 0);
    root->dispatchKey(1, 13, 0);
    root->holdInput(button, false);
    EXPECT_TRUE(log.empty());
    root->holdInput(other, false);
    EXPECT_EQ(log, (Log{"2:down0(10,10)", "n11@2(10,10)", "2:up0in(10,10)", "n12@2(10,10)", "2:key13m0", "n20@2=13"}));

    // Beside the busy area a click goes at once.
    log.clear();
    root->holdInput(button, true);
    root->dispatchMouse(1, 0, {120, 20}, 0);
    root->dispatchMouse(2, 0, {120, 20}, 0);
    EXPECT_EQ(log, (Log{"2:focus-", "n8@2", "3:focus+", "n8@3", "3:down0(20,10)", "n11@3(20,10)", "3:up0in(20,10)",
                        "n12@3(20,10)"}));
    root->holdInput(button, false);

    // The press makes the area busy again: the release waits for it.
    log.clear();
    button->onDown = [&] { root->holdInput(button, true); };
    root->holdInput(button, true);
    root->dispatchMouse(1, 0, {20, 20}, 0);
    root->dispatchMouse(2, 0, {20, 20}, 0);
    root->holdInput(button, false);
    const Log pressed{"3:focus-", "n8@3", "2:focus+", "n8@2", "2:down0(10,10)", "n11@2(10,10)"};
    EXPECT_EQ(log, pressed);
    button->onDown = nullptr;
    root->holdInput(button, false);
    Log released = pressed;
    released.insert(released.end(), {"2:up0in(10,10)", "n12@2(10,10)"});
    EXPECT_EQ(log, released);

    log.clear();
    root->holdInput(button, true);
    root->dispatchMouse(1, 0, {20, 20}, 0);
    root->dropHeldInput();
    root->holdInput(button, false);
    EXPECT_TRUE(log.empty());
}

// A shortcut's command is kept only while an area is busy: behind held input
// even when it could run, and run in its turn; otherwise it is the caller's.
TEST_F(RootTest, CommandWaitsWithHeldInput) {
    button->setFocus(true, false);
    log.clear();
    const auto command = [&](const char* name) { return [&log = log, name] { log.push_back(name); }; };
    EXPECT_FALSE(root->holdCommand(command("free"), false));
    root->holdInput(button, true);
    EXPECT_FALSE(root->holdCommand(command("ready"), true));
    EXPECT_TRUE(root->holdCommand(command("first"), false));
    root->dispatchKey(1, 13, 0);
    EXPECT_TRUE(root->holdCommand(command("behind"), true));
    EXPECT_TRUE(log.empty());
    root->holdInput(button, false);
    EXPECT_EQ(log, (Log{"first", "2:key13m0", "n20@2=13", "behind"}));

    log.clear();
    root->holdInput(button, true);
    EXPECT_TRUE(root->holdCommand(command("dropped"), false));
    root->dropHeldInput();
    root->holdInput(button, false);
    EXPECT_TRUE(log.empty());
}

TEST_F(RootTest, DisabledButtonGetsNoNotificationAndNoFocus) {
    button->setEnabled(false, false);
    root->dispatchMouse(1, 0, {20, 20}, 0);
    root->dispatchMouse(2, 0, {20, 20}, 0);
    root->dispatchMouse(3, 0, {20, 20}, 0);
    EXPECT_TRUE(log.empty());
    EXPECT_EQ(root->getFocusWidget(), nullptr);
    button->setFlags(kXGWidgetMouseWhileDisabled, true, false);
    root->dispatchMouse(1, 0, {20, 20}, 0);
    EXPECT_EQ(log, (Log{"n11@2(10,10)"}));  // the notification only: no handler, no focus
    EXPECT_EQ(root->getFocusWidget(), nullptr);
}

TEST_F(RootTest, PressFocusesTheNearestFocusableAncestor) {
    auto* label = new LoggingWidget(&log, 4, {5, 5, 20, 20});
    button->addChild(label, false);
    root->dispatchMouse(1, 0, {20, 20}, 0);
    EXPECT_EQ(root->getFocusWidget(), button);
    EXPECT_EQ(root->getCaptureWidget(), label);
    EXPECT_EQ(log, (Log{"2:focus+", "n8@2", "4:down0(5,5)", "n11@4(5,5)"}));
}

TEST_F(RootTest, KeysGoToTheFocusAndTabMovesIt) {
    root->dispatchKey(1, 7, 0);  // no focus: the root itself
    EXPECT_EQ(log, (Log{"n20@" + std::to_string(kRoot) + "=7"}));
    log.clear();
    button->setFocus(true, false);
    log.clear();
    root->dispatchKey(1, 1, kXGModControl);
    root->dispatchKey(3, 1, kXGModControl);
    root->dispatchKey(2, 1, kXGModControl);
    const std::string data = "=" + std::to_string(1 + (kXGModControl << 16));
    EXPECT_EQ(log, (Log{"2:key1m2", "n20@2" + data, "2:keyrep1m2", "n21@2" + data, "2:keyup1", "n22@2" + data}));

    log.clear();
    root->dispatchKey(1, kXGKeyTab, 0);
    EXPECT_EQ(root->getFocusWidget(), other);
    EXPECT_EQ(log, (Log{"2:focus-", "n8@2", "3:focus+", "n8@3"}));
    log.clear();
    root->dispatchKey(1, kXGKeyTab, 0);  // the last focusable: Tab is delivered as a key
    EXPECT_EQ(root->getFocusWidget(), other);
    EXPECT_EQ(log, (Log{"3:key49m0", "n20@3=49"}));
    root->dispatchKey(1, kXGKeyTab, kXGModShift);
    EXPECT_EQ(root->getFocusWidget(), button);
    root->setTabNavigation(false);
    log.clear();
    root->dispatchKey(1, kXGKeyTab, 0);
    EXPECT_EQ(root->getFocusWidget(), button);
    EXPECT_EQ(log, (Log{"2:key49m0", "n20@2=49"}));
    root->setKeyboardEnabled(false);
    log.clear();
    root->dispatchKey(1, 5, 0);
    EXPECT_TRUE(log.empty());
}

// With no focus widget (a window just opened, nothing clicked) Tab enters
// the order at its first usable widget and Shift+Tab at its last; inside an
// open modal layer only the layer's widgets count.
TEST_F(RootTest, TabWithoutAFocusEntersTheOrderAtItsEnds) {
    auto* nested = new LoggingWidget(&log, 4, {5, 5, 20, 20});
    nested->setFlags(kXGWidgetFocusable, true, false);
    auto* tail = new LoggingWidget(&log, 5, {0, 100, 200, 200});  // not focusable, holds the last one
    root->addChild(tail, false);
    tail->addChild(nested, false);
    enum Setup { Plain, FirstDisabled, LastHidden, InLayer, NoneUsable };
    const struct { Setup setup; uint32_t modifiers; int focused; } cases[] = {
        {Plain, 0, 2},         {Plain, kXGModShift, 4},       {FirstDisabled, 0, 3},
        {LastHidden, kXGModShift, 3}, {InLayer, 0, 8},        {InLayer, kXGModShift, 8},
        {NoneUsable, 0, 0},    {NoneUsable, kXGModShift, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << "setup " << c.setup << " modifiers " << c.modifiers);
        root->setFocusWidget(nullptr, false);
        button->setEnabled(c.setup != FirstDisabled && c.setup != NoneUsable, false);
        other->setEnabled(c.setup != NoneUsable, false);
        nested->setVisible(c.setup != LastHidden && c.setup != NoneUsable, false);
        LoggingWidget* inLayer = nullptr;
        if (c.setup == InLayer) {
            XGModalLayer* layer = root->openModalLayer(0, true, false);
            inLayer = new LoggingWidget(&log, 8, {50, 50, 100, 100});
            inLayer->setFlags(kXGWidgetFocusable, true, false);
            layer->addChild(inLayer, false);
        }
        log.clear();
        root->dispatchKey(1, kXGKeyTab, c.modifiers);
        XGWidget* focus = root->getFocusWidget();
        EXPECT_EQ(focus ? static_cast<int>(focus->getId()) : 0, c.focused);
        if (c.focused == 0) {  // nothing to reach: the key goes to the root as before
            EXPECT_EQ(log, (Log{"n20@" + std::to_string(kRoot) + "=" + std::to_string(49 + (c.modifiers << 16))}));
        } else {
            EXPECT_EQ(log, (Log{std::to_string(c.focused) + ":focus+", "n8@" + std::to_string(c.focused)}));
        }
        if (inLayer) root->closeModalLayer(true);
    }
}

TEST_F(RootTest, TextBytesBelowSpaceAreDroppedButFour) {
    button->setFocus(true, false);
    log.clear();
    const struct {
        const char* text;
        int length;
        bool delivered;
    } cases[] = {{"\x1f", 1, false}, {"\x09", 1, true},   {"\x1b", 1, true},     {"\x08", 1, true},
                 {"\x0d", 1, true},  {"\x7f", 1, false},  {"\xc3", 1, false},    {"\x01", 1, false},
                 {"a", 1, true},     {"\xc3\xa9", 2, true}, {"ab\x1f", 3, true}, {"", 0, false}};
    for (const auto& c : cases) {
        log.clear();
        root->dispatchText(c.text, c.length);
        EXPECT_EQ(log.size(), c.delivered ? 1u : 0u) << int(uint8_t(c.text[0]));
    }
    root->setRawKeyReceiver(other);
    log.clear();
    root->dispatchRawKey(12, 0);
    EXPECT_EQ(log, (Log{"3:raw12"}));
}

TEST_F(RootTest, CursorIsAskedOnChangeOrAfterHalfASecond) {
    button->setCursor(false, kXGCursorHand);
    button->setCursor(true, kXGCursorGrabHand);
    root->dispatchMouse(5, 0, {20, 20}, 0);
    root->dispatchMouse(5, 0, {21, 20}, 0);
    platform::clock::advanceMs(400);
    root->dispatchMouse(5, 0, {22, 20}, 0);
    platform::clock::advanceMs(501);
    root->dispatchMouse(5, 0, {23, 20}, 0);
    root->dispatchMouse(1, 0, {23, 20}, 0);
    root->dispatchMouse(2, 0, {23, 20}, 0);
    root->dispatchMouse(5, 0, {180, 180}, 0);
    EXPECT_EQ(port.cursorRequests(), (std::vector<int>{kXGCursorHand, kXGCursorHand, kXGCursorGrabHand,
                                                       kXGCursorHand, kXGCursorArrow}));
}

TEST_F(RootTest, PopupClickOutsideClosesItAndReachesNothing) {
    button->setFocus(true, false);
    XGModalLayer* layer = root->openPopupLayer();
    ASSERT_NE(layer, nullptr);
    EXPECT_EQ(root->openModalLayer(0, true, false), layer);  // one layer at a time
    EXPECT_EQ(root->getFocusWidget(), nullptr);
    LoggingWidget menu(&log, 9, {100, 100, 150, 150});  // the popup's owner keeps it
    layer->addChild(&menu, false);
    log.clear();

    root->dispatchMouse(1, 0, {140, 20}, 0);  // over `other`, under the layer: closes it
    EXPECT_EQ(root->getModalLayer(), nullptr);
    EXPECT_EQ(root->getFocusWidget(), button);  // restored
    // The closed layer left the root before notifying, so the press reached nobody.
    EXPECT_EQ(log, (Log{"2:focus+", "n8@2", "9:dismissed"}));
    EXPECT_EQ(menu.getParent(), nullptr);  // the parked layer is gone at the press's end; the menu is ours

    log.clear();
    root->dispatchMouse(1, 0, {140, 20}, 0);
    EXPECT_EQ(log, (Log{"2:focus-", "n8@2", "3:focus+", "n8@3", "3:down0(40,10)", "n11@3(40,10)"}));
}

// A bar's layer (mode 2): a press beside the bar takes the layer away and
// reaches the widget beneath; a press on the bar is the bar's alone.
TEST_F(RootTest, BarLayerPressBesideItClosesItAndReachesTheWindow) {
    LoggingWidget bar(&log, 9, {0, 150, 200, 180});  // the owner keeps it
    const auto open = [&] {
        XGModalLayer* layer = root->openModalLayer(2, false, true);
        ASSERT_NE(layer, nullptr);
        layer->addChild(&bar, false);
        log.clear();
    };
    open();
    root->dispatchMouse(1, 0, {20, 160}, 0);
    EXPECT_NE(root->getModalLayer(), nullptr);
    EXPECT_EQ(log, (Log{"9:down0(20,10)", "n11@9(20,10)"}));
    root->dispatchMouse(2, 0, {20, 160}, 0);
    root->closeModalLayer(true);

    open();
    root->dispatchMouse(1, 0, {140, 20}, 0);  // over `other`
    EXPECT_EQ(root->getModalLayer(), nullptr);
    EXPECT_EQ(bar.getParent(), nullptr);
    EXPECT_EQ(root->getCaptureWidget(), other);
    EXPECT_EQ(log, (Log{"9:dismissed", "3:focus+", "n8@3", "3:down0(40,10)", "n11@3(40,10)"}));
}

// A resize takes a popup away, but a bar's message stays, at the window's new foot.
TEST_F(RootTest, ResizeClosesAPopupButKeepsABarAtTheNewFoot) {
    XGModalLayer* popup = root->openPopupLayer();
    ASSERT_NE(popup, nullptr);
    root->setFrame(XGRect{0, 0, 220, 220}, false);
    EXPECT_EQ(root->getModalLayer(), nullptr);

    LoggingWidget bar(&log, 9, {0, 0, 200, 30});  // the owner keeps it
    bar.setAnchor(1, 0, false);
    bar.setAnchor(2, 0, false);
    bar.setAnchor(3, 0, false);
    XGModalLayer* layer = root->openModalLayer(2, false, true);
    ASSERT_NE(layer, nullptr);
    layer->addChild(&bar, false);
    bar.applyLayout(false);
    EXPECT_EQ(bar.getFrame().bottom, 220);
    root->setFrame(XGRect{0, 0, 400, 300}, false);
    ASSERT_EQ(root->getModalLayer(), layer);
    EXPECT_EQ(layer->getFrame().width(), 400);
    EXPECT_EQ(bar.getFrame().bottom, 300);
    EXPECT_EQ(bar.getFrame().width(), 400);
    root->closeModalLayer(true);
}

TEST_F(RootTest, ModalLayerRoutesOnlyToItsChildrenAndQuietCloseRestoresNothing) {
    button->setFocus(true, false);
    XGModalLayer* layer = root->openModalLayer(0, true, true);
    auto* dialogButton = new LoggingWidget(&log, 8, {50, 50, 100, 100});
    dialogButton->setFlags(kXGWidgetFocusable, true, false);
    layer->addChild(dialogButton, false);
    log.clear();
    root->dispatchMouse(1, 0, {20, 20}, 0);  // mode 0: the layer takes it and stays
    EXPECT_EQ(log, (Log{"n11@0(20,20)"}));
    log.clear();
    EXPECT_NE(root->getModalLayer(), nullptr);
    root->dispatchMouse(1, 0, {60, 60}, 0);
    EXPECT_EQ(log, (Log{"8:focus+", "n8@8", "8:down0(10,10)", "n11@8(10,10)"}));
    root->dispatchMouse(2, 0, {60, 60}, 0);
    root->dispatchMouse(5, 0, {60, 61}, 0);
    log.clear();
    port.damage.clear();
    EXPECT_EQ(root->closeModalLayer(true), layer);
    EXPECT_EQ(root->getFocusWidget(), nullptr);  // quiet: nothing restored
    EXPECT_EQ(root->getCaptureWidget(), nullptr);
    EXPECT_TRUE(port.damage.empty());  // and nothing redrawn
    EXPECT_EQ(log, (Log{"8:focus-", "n8@8", "8:leave(-1,-1)", "n10@8(-1,-1)", "8:dismissed"}));
    EXPECT_EQ(root->closeModalLayer(false), nullptr);
}

TEST_F(RootTest, ResetStateBits) {
    root->openModalLayer(0, true, false);
    root->resetState(0x10);  // not a popup: stays
    EXPECT_NE(root->getModalLayer(), nullptr);
    root->resetState(0x1 | 0x2 | 0x4);
    EXPECT_EQ(root->getModalLayer(), nullptr);
    EXPECT_EQ(port.endTextEditCount(), 1);
    EXPECT_EQ(port.cancelDragCount(), 1);
    root->openPopupLayer();
    root->resetState(0x10);
    EXPECT_EQ(root->getModalLayer(), nullptr);
    root->dispatchMouse(1, 0, {20, 20}, 0);
    root->resetState(0x8);
    EXPECT_EQ(root->getCaptureWidget(), nullptr);
}

TEST_F(RootTest, RemovingASubtreeForgetsFocusCaptureAndHover) {
    auto* panel = new LoggingWidget(&log, 5, {0, 100, 200, 200});
    auto* inner = new LoggingWidget(&log, 6, {10, 10, 50, 50});
    inner->setFlags(kXGWidgetFocusable | kXGWidgetTimerTicks, true, false);
    panel->addChild(inner, false);
    root->addChild(panel, false);
    root->setRawKeyReceiver(inner);
    root->dispatchMouse(5, 0, {20, 120}, 0);
    root->dispatchMouse(1, 0, {20, 120}, 0);
    EXPECT_EQ(root->getFocusWidget(), inner);
    EXPECT_EQ(root->timerReceiverCount(), 1);
    ASSERT_TRUE(root->removeChild(panel, false));
    EXPECT_EQ(root->getFocusWidget(), nullptr);
    EXPECT_EQ(root->getCaptureWidget(), nullptr);
    EXPECT_EQ(root->getHoverWidget(), nullptr);
    EXPECT_EQ(root->getRawKeyReceiver(), nullptr);
    EXPECT_EQ(root->timerReceiverCount(), 0);
    delete panel;
    log.clear();
    root->dispatchMouse(2, 0, {20, 120}, 0);
    root->dispatchTimer(5);
    EXPECT_EQ(log, (Log{"n12@" + std::to_string(kRoot) + "(20,120)"}));  // the root itself, nothing removed

    // Deleting an attached subtree directly does the same.
    auto* again = new LoggingWidget(&log, 7, {0, 100, 50, 150});
    again->setFlags(kXGWidgetFocusable | kXGWidgetTimerTicks, true, false);
    root->addChild(again, false);
    root->dispatchMouse(1, 0, {10, 110}, 0);
    EXPECT_EQ(root->getFocusWidget(), again);
    delete again;
    EXPECT_EQ(root->getFocusWidget(), nullptr);
    EXPECT_EQ(root->getCaptureWidget(), nullptr);
    EXPECT_EQ(root->timerReceiverCount(), 0);
    root->dispatchMouse(2, 0, {10, 110}, 0);
}

TEST_F(RootTest, TimerReceiversReuseEmptySlots) {
    struct Counter : IXGTimerReceiver {
        std::vector<uint32_t> ticks;
        void onTimer(uint32_t clock) override { ticks.push_back(clock); }
    } a, b, c;
    root->setTimerReceiver(&a, true);
    root->setTimerReceiver(&b, true);
    root->setTimerReceiver(&a, true);  // no duplicates
    root->setTimerReceiver(&a, false);
    root->setTimerReceiver(&c, true);  // takes a's slot
    button->setFlags(kXGWidgetTimerTicks, true, false);
    log.clear();
    root->dispatchTimer(40);
    EXPECT_EQ(b.ticks, std::vector<uint32_t>{40});
    EXPECT_EQ(c.ticks, std::vector<uint32_t>{40});
    EXPECT_TRUE(a.ticks.empty());
    EXPECT_EQ(log, (Log{"2:timer40", "n23@2"}));
    button->setFlags(kXGWidgetTimerTicks, false, false);
    EXPECT_EQ(root->timerReceiverCount(), 2);
}

TEST_F(RootTest, SizeLimitsResizeRootAndPort) {
    log.clear();
    root->setMaximumSize(150, 120);
    EXPECT_EQ(root->getFrame(), (XGRect{0, 0, 150, 120}));
    EXPECT_EQ(port.width(), 150);
    EXPECT_EQ(port.height(), 120);
    EXPECT_EQ(log, (Log{"n25@" + std::to_string(kRoot)}));
    root->setMinimumSize(160, 10);
    EXPECT_EQ(root->getFrame(), (XGRect{0, 0, 150, 120}));  // the maximum is applied last
    root->setMinimumSize(100, 130);
    root->setMaximumSize(1000, 1000);
    root->setMinimumSize(100, 130);
    EXPECT_EQ(root->getFrame(), (XGRect{0, 0, 150, 130}));
    root->resizeTo({0, 0, 90, 90}, false);  // the window's own size: no clamping, no port resize
    EXPECT_EQ(root->getFrame(), (XGRect{0, 0, 90, 90}));
    EXPECT_EQ(port.width(), 150);
}

}  // namespace

// Tap estimation, the tempo button's gestures on the manual clock, and the
// two timers.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "editor/widgets/KaBasicTimer.h"
#include "editor/widgets/KaTapTempoButton.h"
#include "platform/clock/Clock.h"
#include "xg/testing/OffscreenPort.h"
#include "xg/widgets/XGNumberTextEditWidget.h"
#include "xg/widgets/XGRootWidget.h"

namespace {

// Feeds taps, mouse gestures and timer ticks at chosen clock values, so no test waits for real
// time. The estimator is called directly; the button runs in a fixture that moves the platform
// clock and the port's clock together and collects the tempos sent to its callback. The timers are
// driven by port ticks alone, and their notifications are gathered by a parent widget or a
// receiver object. Within a test the clock runs forward: each loop of ticks takes up where the one
// before ended.
TEST(KaTapTempoEstimator, Series) {
    // The two lists run in parallel, one entry per tap. The first gap is 0 because no tap comes
    // before it.
    struct Case {
        const char* what;
        std::vector<uint32_t> gaps;      // milliseconds between taps
        std::vector<float> estimates;    // the answer to each tap (0: none)
    };
    // An estimate is 60000 * n / the sum of the last n gaps, n up to 3: 510 + 520 + 530 = 1560 in
    // the last case. It is clamped to 20 to 240. A jump is judged by the newest gap alone: 300 ms
    // is 200 BPM, 80 away from 120, though the average would be about 138. The comparison uses the
    // clamped estimate, so 100 ms taps (600 BPM) jump away from 240, while 3900 ms taps (about 15
    // BPM) stay near 20.
    const Case cases[] = {
        {"steady 500 ms", {0, 500, 500, 500, 500}, {0, 120, 120, 120, 120}},
        {"a pause restarts", {0, 500, 4001, 500, 500}, {0, 120, 0, 120, 120}},
        {"4000 ms is no pause", {0, 4000}, {0, 20}},
        {"a jump of 80 BPM restarts unrecorded", {0, 500, 500, 300, 300}, {0, 120, 120, 0, 200}},
        {"fast taps clamp, then jump", {0, 100, 100, 100}, {0, 240, 0, 240}},
        {"slow taps clamp and stay", {0, 3900, 3900, 3900}, {0, 20, 20, 20}},
        {"averages the last three", {0, 500, 510, 520, 530}, {0, 120, 60000.0f * 2 / 1010, 60000.0f * 3 / 1530,
                                                                60000.0f * 3 / 1560}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        KaTapTempoEstimator estimator;
        // Starts well above 0, as a running clock would; the gaps are added to it, so the
        // estimates depend on differences alone.
        uint32_t t = 10000;
        for (size_t i = 0; i < c.gaps.size(); ++i) {
            t += c.gaps[i];
            EXPECT_FLOAT_EQ(estimator.tap(t), c.estimates[i]) << "tap " << i;
        }
    }
}

// Puts one button into an offscreen port and records each tempo it sends. The root widget owns the
// button; the pointer here is for access.
struct ButtonFixture : ::testing::Test {
    xgtesting::OffscreenPort port{300, 100};
    KaTapTempoButton* button = nullptr;
    std::vector<float> tempos;
    uint32_t portClock = 1000;

    // Static because the callback is a plain function; the list to fill comes in through the user
    // pointer. Other codes from the button are passed over.
    static void record(int code, XGWidget*, void* data, void* user) {
        if (code != KaTapTempoButton::kNotifyTempo) return;
        ASSERT_NE(data, nullptr);
        static_cast<std::vector<float>*>(user)->push_back(*static_cast<float*>(data));
    }
    void SetUp() override {
        button = new KaTapTempoButton(XGFourCC("tapt"));
        button->setFrame(XGRect{10, 10, 110, 40}, false);
        button->setCornerRadius(6, false);
        port.rootWidget()->addChild(button, false);
        // Sent before the tests reach for the label and the tempo box. The callback is set after
        // it, so the list starts with what a test does.
        button->broadcastCommand(kXGCommandLayoutBuilt, nullptr);
        button->setCallback(record, &tempos);
        port.paintAll();
    }
    // A left click at the current time, then time moves on.
    void click(uint32_t afterMs) {
        // Press (1) and release (2) at the same clock value, at a point inside the button, so a
        // click has no holding time. Two calls of click(500) therefore tap 500 ms apart.
        port.mouse(1, 0, XGPoint{50, 20}, 0);
        port.mouse(2, 0, XGPoint{50, 20}, 0);
        tick(afterMs);
    }
    void tick(uint32_t ms) {
        // One millisecond at a time, so that a timer sees each clock value and fires at its own
        // moment, not at the end of a long jump. The platform clock moves first, so whatever the
        // tick sets off reads the new time.
        for (uint32_t i = 0; i < ms; ++i) {
            platform::clock::advanceMs(1);
            port.tick(++portClock);
        }
    }
    // A null text becomes an empty string, as std::string must not be built from null.
    std::string text() { return button->label().getText() ? button->label().getText() : ""; }
};

TEST_F(ButtonFixture, TapsShowAndSendTheTempo) {
    EXPECT_EQ(text(), "--.--");
    EXPECT_EQ(button->label().getFontSize(), 15);
    click(500);
    // A single tap gives no tempo, so nothing is sent; the second, 500 ms later, gives 60000 / 500
    // = 120.
    EXPECT_TRUE(tempos.empty());
    click(500);
    ASSERT_EQ(tempos, (std::vector<float>{120.0f}));
    EXPECT_EQ(text(), "120.0");
    click(500);
    EXPECT_EQ(tempos.size(), 2u);
    EXPECT_FALSE(button->tempoEdit()->isVisible(false));   // short presses never open the box
}

TEST_F(ButtonFixture, HoldingOpensTheTempoBox) {
    port.mouse(1, 0, XGPoint{50, 20}, 0);
    tick(400);
    port.mouse(2, 0, XGPoint{50, 20}, 0);
    // Now 800 ms after the press, longer than the hold that opens the box below. It staying shut
    // shows that the release ended the hold.
    tick(400);
    EXPECT_FALSE(button->tempoEdit()->isVisible(false));

    // Unlike the tapped tempo, so the box cannot pass by showing this value. The earlier tap still
    // counts: 60000 / 800 = 75.
    button->setTempo(133.3f, false, false);
    port.mouse(1, 0, XGPoint{50, 20}, 0);
    tick(502);
    XGNumberTextEditWidget* edit = button->tempoEdit();
    EXPECT_TRUE(edit->isVisible(false));
    // The press itself tapped: 800 ms after the first press.
    EXPECT_FLOAT_EQ(button->tempo(), 75.0f);
    EXPECT_NEAR(edit->getDisplayValue(), 75.0f, 0.05f);
    // The mouse button is still down here: opening the box ends the press by itself and clears the
    // taps, so tapping starts anew afterwards.
    EXPECT_FALSE(button->isPressed());
    EXPECT_EQ(button->estimator().count, 0u);
    port.mouse(2, 0, XGPoint{50, 20}, 0);
}

TEST_F(ButtonFixture, RightClickOpensTheBoxAndTypedValuesAreLimited) {
    button->setTempo(100.0f, false, false);
    port.mouse(1, 1, XGPoint{50, 20}, 0);
    port.mouse(2, 1, XGPoint{50, 20}, 0);
    XGNumberTextEditWidget* edit = button->tempoEdit();
    ASSERT_TRUE(edit->isVisible(false));
    // The box keeps its range in tenths: 200 to 2400 stands for 20.0 to 240.0 BPM, which is why a
    // typed 300 comes out as 240.
    EXPECT_EQ(edit->getMinimum(), 200);
    EXPECT_EQ(edit->getMaximum(), 2400);
    edit->onEditCommitted("300");
    ASSERT_FALSE(tempos.empty());
    EXPECT_FLOAT_EQ(tempos.back(), 240.0f);
    edit->onEditCommitted("97.5");
    EXPECT_FLOAT_EQ(tempos.back(), 97.5f);
    EXPECT_EQ(text(), "97.5");
    edit->onEditEnded(kXGEditEndedByReturn);
    EXPECT_FALSE(edit->isVisible(false));
}

TEST_F(ButtonFixture, WheelNudgesWithinRange) {
    struct Case {
        float from;
        int notches;
        float to;
    };
    // A notch is 0.1 BPM. The last case would reach 20.1 - 0.3 = 19.8 and stops at 20.
    for (const Case& c : {Case{120.0f, 1, 120.1f}, Case{240.0f, 1, 240.0f}, Case{20.1f, -3, 20.0f}}) {
        button->setTempo(c.from, false, false);
        button->onMouseWheel(XGPoint{}, c.notches, 0);
        // The case before left 120.1 at the end of the list, so finding 240.0 there means that a
        // notch at the limit is still sent.
        EXPECT_FLOAT_EQ(tempos.back(), c.to);
        EXPECT_FLOAT_EQ(button->tempo(), c.to);
    }
}

TEST_F(ButtonFixture, ExternalClockOnlyTakesTheWheel) {
    // The true puts the button on the external clock: the label shows a fixed text in a smaller
    // size instead of the tempo.
    button->setTempo(128.0f, true, false);
    EXPECT_EQ(text(), "[External]");
    EXPECT_EQ(button->label().getFontSize(), 11);
    click(500);
    click(500);
    click(500);
    EXPECT_TRUE(tempos.empty());
    port.mouse(1, 0, XGPoint{50, 20}, 0);
    // Longer than the 502 ms that suffice to open the box when the clock is not external.
    tick(600);
    port.mouse(2, 0, XGPoint{50, 20}, 0);
    port.mouse(1, 1, XGPoint{50, 20}, 0);
    port.mouse(2, 1, XGPoint{50, 20}, 0);
    EXPECT_FALSE(button->tempoEdit()->isVisible(false));
    button->onMouseWheel(XGPoint{}, 2, 0);
    ASSERT_EQ(tempos.size(), 1u);
    EXPECT_NEAR(tempos[0], 128.2f, 1e-4);
    EXPECT_EQ(text(), "[External]");
}

// Keeps the codes its children send; a KaBasicTimer reports through its parent this way.
struct Parent : XGPanelWidget {
    Parent() : XGPanelWidget(1, XGRect{0, 0, 10, 10}, XGColor{}, nullptr) {}
    std::vector<int> codes;
    void onChildNotify(int code, XGWidget*, void*) override { codes.push_back(code); }
};

TEST(KaBasicTimer, OneShotAndRepeating) {
    for (bool repeat : {false, true}) {
        SCOPED_TRACE(repeat);
        xgtesting::OffscreenPort port(50, 50);
        auto* owner = new Parent;
        port.rootWidget()->addChild(owner, false);
        // The timer becomes a child of its owner, so it is not deleted here.
        auto* timer = new KaBasicTimer(owner, 50, repeat);
        EXPECT_EQ(timer->getParent(), owner);
        EXPECT_FALSE(timer->isRunning());
        for (uint32_t t = 1; t <= 100; ++t) port.tick(t);
        EXPECT_TRUE(owner->codes.empty());   // not started
        timer->setNotificationCode(7);
        timer->start();
        // With repeat: counting from 101 it fires at 152, starts over on the next tick, 153, and
        // fires at 204 and then 256; the fourth would come at 308, after this loop.
        for (uint32_t t = 101; t <= 300; ++t) port.tick(t);
        // First tick at 101 starts it; fires once more than 50 ms later.
        EXPECT_EQ(owner->codes.size(), repeat ? 3u : 1u);
        EXPECT_EQ(owner->codes[0], 7);
        EXPECT_EQ(timer->isRunning(), repeat);
        // The one-shot has already stopped by itself; stopping it again must change nothing.
        timer->stop();
        const size_t n = owner->codes.size();
        for (uint32_t t = 301; t <= 500; ++t) port.tick(t);
        EXPECT_EQ(owner->codes.size(), n);
    }
}

struct CountingReceiver : KaBasicTimer2::IReceiver {
    int ticks = 0;
    void onTimer(KaBasicTimer2*) override { ++ticks; }
};

TEST(KaBasicTimer2, PeriodsOneShotAndDestruction) {
    xgtesting::OffscreenPort port(50, 50);
    auto* widget = new XGPanelWidget(1, XGRect{0, 0, 10, 10}, XGColor{}, nullptr);
    port.rootWidget()->addChild(widget, false);
    // The root may have receivers of its own, so the checks compare against this count and not
    // against 0.
    const int base = port.rootWidget()->timerReceiverCount();
    CountingReceiver receiver;
    {
        // Lives in an inner block so that it is destroyed while still running, with widget and
        // port still there; its end must take it off the root's list.
        KaBasicTimer2 repeating(widget, &receiver, 3, 100, false);
        repeating.start();
        EXPECT_EQ(port.rootWidget()->timerReceiverCount(), base + 1);
        for (uint32_t t = 1; t <= 350; ++t) port.tick(t);
        EXPECT_EQ(receiver.ticks, 3);   // 101, 201, 301
        EXPECT_EQ(repeating.tickCount(), 3u);
    }
    // Gone: no longer ticked.
    EXPECT_EQ(port.rootWidget()->timerReceiverCount(), base);
    // Runs past 401, when a timer still on the list would have ticked a fourth time.
    for (uint32_t t = 351; t <= 500; ++t) port.tick(t);
    EXPECT_EQ(receiver.ticks, 3);

    KaBasicTimer2 once(widget, &receiver, 4, 100, true);
    once.start();
    // Counting starts at 501 and the one tick comes at 601; the time up to 900 would have room for
    // two more.
    for (uint32_t t = 501; t <= 900; ++t) port.tick(t);
    EXPECT_EQ(receiver.ticks, 4);
    EXPECT_FALSE(once.isRunning());
    EXPECT_EQ(port.rootWidget()->timerReceiverCount(), base);
}

// Ticked only at the deadlines the root names, both timers notify at the
// very clocks a tick every millisecond gives, with a small part of the ticks.
TEST(KaBasicTimer2, DeadlinesNamedToThePortKeepThePeriods) {
    // The notification carries no time, so the clock is read through a pointer to the loop's own
    // variable.
    struct Clocked : KaBasicTimer2::IReceiver {
        const uint32_t* now = nullptr;
        std::vector<uint32_t> at;
        void onTimer(KaBasicTimer2*) override { at.push_back(*now); }
    };
    struct Owner : XGPanelWidget {
        Owner() : XGPanelWidget(1, XGRect{0, 0, 10, 10}, XGColor{}, nullptr) {}
        const uint32_t* now = nullptr;
        std::vector<uint32_t> at;
        void onChildNotify(int code, XGWidget*, void*) override {
            // 100 is the code the timer sends here, where setNotificationCode was not called.
            if (code == 100) at.push_back(*now);
        }
    };
    // Runs both timers up to clock 1000 and returns when each notified, the receiver's clocks
    // first. The flag picks the steps: each millisecond, or straight to the next deadline.
    auto run = [](bool everyMillisecond, int* ticks) {
        xgtesting::OffscreenPort port(50, 50);
        auto* owner = new Owner;
        port.rootWidget()->addChild(owner, false);
        uint32_t now = 1;
        Clocked receiver;
        receiver.now = owner->now = &now;
        KaBasicTimer2 repeating(owner, &receiver, 3, 100, false);
        repeating.start();
        auto* basic = new KaBasicTimer(owner, 70, true);
        basic->start();
        *ticks = 0;
        while (now <= 1000) {
            port.tick(now);
            ++*ticks;
            // Asked after the tick, so that deadlines set by that tick are included. The answer
            // must be above 0, or the clock would stand still and the loop not end.
            now += everyMillisecond ? 1 : port.rootWidget()->timerDueIn(now);
        }
        std::vector<uint32_t> all = receiver.at;
        // A divider between the two lists: the clock starts at 1, so no notification can be
        // recorded as 0.
        all.push_back(0);
        all.insert(all.end(), owner->at.begin(), owner->at.end());
        return all;
    };
    int dense = 0, sparse = 0;
    // The dense run sets the standard: 101 to 901 in steps of 100 makes 9 entries, 72 to 936 in
    // steps of 72 makes 13, and the divider adds one.
    const std::vector<uint32_t> expected = run(true, &dense);
    EXPECT_EQ(run(false, &sparse), expected);
    // Every 100 ms; every 72 ms (the one-shot period restarts on the tick after it fires).
    EXPECT_EQ(expected.size(), 1u + 9 + 13);
    // The dense run takes 1000 ticks, so the sparse one must do with fewer than 100.
    EXPECT_LT(sparse * 10, dense);
}

}  // namespace

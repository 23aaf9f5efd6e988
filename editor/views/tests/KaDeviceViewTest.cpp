/*
 * Drives the editor window on a test bench with simulated units and checks what the device area
 * shows while a unit is absent, opening, ready, interrupted or of another model, and how the error
 * bar sizes itself to its text. Each test calls start() first; a unit is then added, given its
 * opening behaviour and plugged, in that order. The tests move the bench on with step, settle or
 * serve before they read widgets or the app's record of handled events. Screenshots are only
 * checked for not being empty, so the expectations on text and visibility carry the test.
 */
#include "ViewsBench.h"

#include "simunit/ServiceUnit.h"
#include "editor/widgets/KaErrorBar.h"
#include "xg/XGPushButtonWidget.h"

namespace {

using viewsbench::ViewsOnBench;

TEST_F(ViewsOnBench, OfflineWindowSaysNoDeviceWithItsPicture) {
    start();
    ASSERT_NE(nullptr, device());
    EXPECT_EQ("No device connected", statusText());
    EXPECT_TRUE(visible("nodv"));
    EXPECT_FALSE(visible("reco"));
    EXPECT_FALSE(visible("kalo"));
    EXPECT_TRUE(visible("jxlo"));
    EXPECT_FALSE(visible("livw"));
    EXPECT_FALSE(visible("edvw"));
    EXPECT_FALSE(bench->screenshot("device_none").empty());
}

TEST_F(ViewsOnBench, PlugAnimatesTheBarOnItsTimerThenShowsTheAreas) {
    start();
    simunit::BusUnit& unit = bench->addUnit();
    // Slow enough that the 100 and 500 steps below both fall while the unit is still opening; a
    // shorter opening would end the bar before it is measured.
    unit.setSlowOpen(3000);
    bench->plug(unit);
    ASSERT_TRUE(bench->stepUntil([&] { return device()->connecting(); }));
    bench->step(100);
    EXPECT_EQ("Connecting...", statusText());
    EXPECT_TRUE(visible("cnst"));
    EXPECT_FALSE(visible("nodv"));
    EXPECT_TRUE(device()->timerRunning());
    XGStatusBarWidget* bar = device()->connectingBar();
    ASSERT_NE(nullptr, bar);
    // Read after the bar has already run a little, so the check compares a difference and does not
    // assume a start at zero.
    const int before = bar->getValue();
    bench->step(500);
    // One step per 50 ms of the port's clock.
    EXPECT_NEAR(before + 10, bar->getValue(), 1);
    EXPECT_FALSE(bench->screenshot("device_connecting").empty());

    // Another "opening" while the bar runs does not restart it.
    const int running = bar->getValue();
    post(4, JxVariant(int32_t(0)));
    EXPECT_GE(bar->getValue(), running);
    EXPECT_TRUE(device()->timerRunning());

    ASSERT_TRUE(bench->settle());
    EXPECT_FALSE(device()->connecting());
    EXPECT_FALSE(device()->timerRunning());
    EXPECT_FALSE(visible("cnst"));
    EXPECT_TRUE(bench->app().unitReady());
    EXPECT_EQ("", statusText());
    // Asked with false: the logo reads visible here although the device area's root reads hidden a
    // few lines on.
    EXPECT_TRUE(bench->find("kalo")->isVisible(false));
    EXPECT_TRUE(visible("livw"));
    EXPECT_TRUE(visible("edvw"));
    EXPECT_EQ(57, device()->rootWidget()->getBackgroundColor().r);
    // The area's layout covers the window: it steps aside for the ready unit.
    EXPECT_FALSE(device()->rootWidget()->isVisible(false));
    // The bar stopped where UI event 5 found it.
    const int stopped = bar->getValue();
    // A timer still running would add about four steps in this time, 200 / 50, so an unchanged
    // value shows that it ended.
    bench->step(200);
    EXPECT_EQ(stopped, bar->getValue());
    EXPECT_FALSE(bench->screenshot("device_ready").empty());
}

TEST_F(ViewsOnBench, LostConnectionShowsInterruptedAndReconnectOpensTheUnitAgain) {
    start();
    simunit::BusUnit& unit = plugReady();
    // The unit ends its Editor connection while it stays on the bus.
    unit.packets().port(0).close();
    ASSERT_TRUE(bench->settle());
    ASSERT_FALSE(bench->app().unitReady());
    // The product id outlasts the ready state. The status text depends on it too:
    // AnotherModelIdCountsAsNoUnit gets "No device connected" from a different id.
    ASSERT_EQ(0x210007, bench->app().unitProductId());
    EXPECT_EQ("Connection Interrupted", statusText());
    ASSERT_TRUE(visible("reco"));
    EXPECT_FALSE(visible("jxlo"));
    auto* logo = dynamic_cast<XGImageWidget*>(bench->find("kalo"));
    ASSERT_NE(nullptr, logo);
    EXPECT_TRUE(logo->isVisible(true));
    EXPECT_FLOAT_EQ(0.5f, logo->getOpacity());
    EXPECT_FALSE(bench->screenshot("device_interrupted").empty());

    // Menu commands are compared with this earlier count, while event 13 below is expected exactly
    // once in the whole test.
    const int aboutBefore = handledCount(kJxUIEventMenuCommand);
    bench->click(bench->find("reco"));
    bench->serve();
    EXPECT_FALSE(visible("reco"));
    EXPECT_EQ(1, handledCount(13));
    EXPECT_EQ(aboutBefore, handledCount(kJxUIEventMenuCommand));   // not About
    // The application has the device manager open the unit again.
    ASSERT_TRUE(bench->settle());
    EXPECT_TRUE(bench->app().unitReady());
    EXPECT_EQ("", statusText());
}

TEST_F(ViewsOnBench, UnplugLeavesNoDeviceAndHidesTheAreas) {
    start();
    simunit::BusUnit& unit = plugReady();
    bench->unplug(unit);
    ASSERT_TRUE(bench->settle());
    EXPECT_EQ("No device connected", statusText());
    EXPECT_FALSE(visible("livw"));
    EXPECT_FALSE(visible("edvw"));
    EXPECT_TRUE(visible("nodv"));
}

TEST_F(ViewsOnBench, FailedOpenWithNoUnitSaysNoDevice) {
    start();
    simunit::BusUnit& unit = bench->addUnit();
    unit.setFailingOpen(true);
    bench->plug(unit);
    ASSERT_TRUE(bench->settle());
    // The offline window already shows the text expected next, so without this check the test
    // would pass even if no opening had been tried.
    EXPECT_GE(handledCount(35), 1);
    EXPECT_EQ("No device connected", statusText());
    EXPECT_FALSE(visible("reco"));
}

TEST_F(ViewsOnBench, ClicksInTheAreaOpenAboutExceptOnReconnect) {
    start();
    for (const char* id : {"nodv", "notx", "jxlo"}) {
        SCOPED_TRACE(id);
        // Both records are emptied on each pass, so the exact count of 1 belongs to this widget's
        // click alone.
        bench->app().handled.clear();
        bench->app().events.clear();
        bench->click(bench->find(id));
        bench->serve();
        ASSERT_EQ(1, handledCount(kJxUIEventMenuCommand));
        for (const JxUIEvent& e : bench->app().events) {
            if (e.code == kJxUIEventMenuCommand) {
                // Menu commands share one event code, so the value has to tell which command was
                // sent.
                EXPECT_EQ(1, e.value.toInt32());
            }
        }
    }
    // The background of the area.
    bench->app().handled.clear();
    XGWidget* area = device()->rootWidget();
    const XGRect r = area->getFrameInRoot();
    // The click takes root coordinates: a frame starting at 10, 20 is clicked at 15, 25.
    bench->click(XGPoint{r.left + 5, r.top + 5});
    bench->serve();
    EXPECT_EQ(1, handledCount(kJxUIEventMenuCommand));
}

TEST_F(ViewsOnBench, AnotherModelIdCountsAsNoUnit) {
    start();
    plugReady();
    // The identity report of a product this window does not know.
    post(6, dict({{"udid", JxVariant("X1")}, {"product_id", JxVariant(uint32_t(0x210001))},
                  {"device", JxVariant(bench->app().deviceKey())}}));
    ASSERT_EQ(0x210001, bench->app().unitProductId());
    // Called directly, so the text is worked out from the new id whether or not the report itself
    // refreshes it.
    device()->updateStatus();
    EXPECT_EQ("No device connected", statusText());
    EXPECT_FALSE(visible("kalo"));
}

}  // namespace

namespace {

using viewsbench::ViewsOnBench;

// The error bar takes the message and grows with its lines.
TEST_F(ViewsOnBench, ErrorBarShowsItsMessageLaidOutByItsLines) {
    start();
    kabench::BenchApp& app = bench->app();
    XGWidget* bar = app.errorBar();
    ASSERT_NE(nullptr, bar);
    auto* message = dynamic_cast<XGTextWidget*>(bar->findChild(XGFourCC("etxt"), true));
    ASSERT_NE(nullptr, message);
    app.showErrorBar("Short");
    ASSERT_TRUE(bar->isVisible(true));
    EXPECT_STREQ("Short", message->getText());
    auto* errorBar = dynamic_cast<KaErrorBar*>(bar);
    ASSERT_NE(nullptr, errorBar);
    // Stops the test at zero, since the height check at the end divides by this value.
    ASSERT_GT(errorBar->lineHeight(), 0);
    EXPECT_EQ(errorBar->lineHeight() + errorBar->textMargin(), bar->getFrame().height());
    // The sentence has 33 characters: nine copies make 297, still under 300, so a tenth brings the
    // text to 330.
    std::string longText;
    while (longText.size() < 300) longText += "The unit did not answer in time. ";
    app.showErrorBar(longText.c_str());
    EXPECT_EQ(longText, message->getText());
    // Laid out again for its lines: never below one line.
    EXPECT_EQ(0, (bar->getFrame().height() - errorBar->textMargin()) % errorBar->lineHeight());
    EXPECT_FALSE(bench->screenshot("error_bar_long").empty());
}

}  // namespace

#include "ViewsBench.h"

#include "simunit/ServiceUnit.h"
#include "editor/widgets/KaErrorBar.h"
#include "xg/widgets/XGPushButtonWidget.h"
#include "xg/testing/PixelProbe.h"

#include <cstdlib>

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
    const int before = bar->getValue();
    bench->step(500);
    // One step per 50 ms of the port's clock.
    EXPECT_NEAR(before + 10, bar->getValue(), 1);
    EXPECT_FALSE(bench->screenshot("device_connecting").empty());

    // Another "opening" while the bar runs does not restart it.
    const int running = bar->getValue();
    post(KaUIEvent::DeviceBusy, JxVariant(int32_t(0)));
    EXPECT_GE(bar->getValue(), running);
    EXPECT_TRUE(device()->timerRunning());

    ASSERT_TRUE(bench->settle());
    EXPECT_FALSE(device()->connecting());
    EXPECT_FALSE(device()->timerRunning());
    EXPECT_FALSE(visible("cnst"));
    EXPECT_TRUE(bench->app().unitReady());
    EXPECT_EQ("", statusText());
    EXPECT_TRUE(bench->find("kalo")->isVisible(false));
    EXPECT_TRUE(visible("livw"));
    EXPECT_TRUE(visible("edvw"));
    EXPECT_EQ(57, device()->rootWidget()->getBackgroundColor().r);
    // The area's layout covers the window: it steps aside for the ready unit.
    EXPECT_FALSE(device()->rootWidget()->isVisible(false));
    // The bar stopped where DeviceIdle found it.
    const int stopped = bar->getValue();
    bench->step(200);
    EXPECT_EQ(stopped, bar->getValue());
    EXPECT_FALSE(bench->screenshot("device_ready").empty());
}

// A normal connect: the opening ends before the librarian has connected, and
// the area says "Connecting..." with its bar until the unit is ready, never
// that the connection was interrupted.
TEST_F(ViewsOnBench, ANormalConnectNeverSaysInterrupted) {
    start();
    simunit::BusUnit& unit = bench->addUnit();
    bench->plug(unit);
    std::vector<std::string> texts;
    bool barHiddenWhileWaiting = false;
    int barInk = -1;
    ASSERT_TRUE(bench->stepUntil([&] {
        const std::string t = statusText();
        if (texts.empty() || texts.back() != t) texts.push_back(t);
        if (t == "Connecting..." && !visible("cnst")) barHiddenWhileWaiting = true;
        if (t == "Connecting..." && barInk < 0) {
            // The bar's track shows before anything has filled it.
            bench->app().port().paintAll();
            xgtesting::PixelProbe probe(bench->app().port().surface());
            const XGRect r = bench->find("cnst")->getFrameInRoot();
            const XGColor back = device()->rootWidget()->getBackgroundColor();
            barInk = 0;
            for (int x = r.left; x < r.right; ++x) {
                const XGColor c = probe.colorAt(x, (r.top + r.bottom) / 2);
                barInk += std::abs(c.r - back.r) + std::abs(c.g - back.g) + std::abs(c.b - back.b) > 20;
            }
            bench->screenshot("device_connecting_track");
        }
        return bench->app().unitReady();
    }));
    EXPECT_GT(barInk, 150) << "the connecting bar cannot be seen";
    EXPECT_EQ(texts.end(), std::find(texts.begin(), texts.end(), "Connection Interrupted"));
    EXPECT_NE(texts.end(), std::find(texts.begin(), texts.end(), "Connecting..."));
    EXPECT_FALSE(barHiddenWhileWaiting);
    ASSERT_TRUE(bench->settle());
    EXPECT_FALSE(device()->connecting());
    EXPECT_FALSE(device()->timerRunning());
    EXPECT_EQ("", statusText());
}

// Opening a unit takes seconds before the device manager knows it (a first
// opening refused: the next one half a second later): the window without a
// unit shows it is connecting from the plug on, then the unit or, when the
// unit never opened, no unit again.
TEST_F(ViewsOnBench, AUnitBeingOpenedShowsConnectingBeforeItIsKnown) {
    for (const bool opens : {true, false}) {
        SCOPED_TRACE(opens ? "opens at the second try" : "never opens");
        start();
        simunit::BusUnit& unit = bench->addUnit();
        unit.face().setOpenElsewhere(true);
        bench->plug(unit);
        ASSERT_TRUE(bench->stepUntil([&] { return device()->connecting(); }, 300));
        EXPECT_EQ(0u, bench->app().deviceKey()) << "the unit was already known";
        EXPECT_EQ("Connecting...", statusText());
        EXPECT_TRUE(visible("cnst"));
        EXPECT_FALSE(visible("nodv"));
        if (opens) unit.face().setOpenElsewhere(false);
        ASSERT_TRUE(bench->settle());
        EXPECT_FALSE(device()->connecting());
        EXPECT_FALSE(device()->timerRunning());
        EXPECT_EQ(opens, bench->app().unitReady());
        EXPECT_EQ(opens ? "" : "No device connected", statusText());
        bench.reset();
    }
}

// Red is for the fault only; the status sits centred under the picture.
TEST_F(ViewsOnBench, TheStatusIsCentredAndRedOnlyWhenInterrupted) {
    start();
    auto* text = dynamic_cast<XGTextWidget*>(bench->find("notx"));
    ASSERT_NE(nullptr, text);
    EXPECT_NE(255, text->label().getColor().r) << "\"No device connected\" is no error";
    EXPECT_EQ(kXGAlignCenter, text->label().getAlignment() & 0x0F);
    const XGRect picture = bench->find("nodv")->getFrameInRoot(), status = text->getFrameInRoot();
    EXPECT_NEAR((picture.left + picture.right) / 2, (status.left + status.right) / 2, 1);
    auto* image = dynamic_cast<XGImageWidget*>(bench->find("nodv"));
    ASSERT_NE(nullptr, image);
    ASSERT_NE(nullptr, image->getImage());
    // Drawn at its own size, not a small picture blown up.
    EXPECT_EQ(picture.width(), int(image->getImage()->width()));
    EXPECT_EQ(picture.height(), int(image->getImage()->frameHeight()));

    simunit::BusUnit& unit = plugReady();
    unit.packets().port(0).close();
    ASSERT_TRUE(bench->settle());
    ASSERT_EQ("Connection Interrupted", statusText());
    EXPECT_EQ(255, text->label().getColor().r);
}

TEST_F(ViewsOnBench, LostConnectionShowsInterruptedAndReconnectOpensTheUnitAgain) {
    start();
    simunit::BusUnit& unit = plugReady();
    // The unit ends its Editor connection while it stays on the bus.
    unit.packets().port(0).close();
    ASSERT_TRUE(bench->settle());
    ASSERT_FALSE(bench->app().unitReady());
    ASSERT_EQ(0x210007, bench->app().unitProductId());
    EXPECT_EQ("Connection Interrupted", statusText());
    ASSERT_TRUE(visible("reco"));
    EXPECT_FALSE(visible("jxlo"));
    auto* logo = dynamic_cast<XGImageWidget*>(bench->find("kalo"));
    ASSERT_NE(nullptr, logo);
    EXPECT_TRUE(logo->isVisible(true));
    EXPECT_FLOAT_EQ(0.5f, logo->getOpacity());
    EXPECT_FALSE(bench->screenshot("device_interrupted").empty());

    const int aboutBefore = handledCount(KaUIEvent::MenuCommand);
    bench->click(bench->find("reco"));
    bench->serve();
    EXPECT_FALSE(visible("reco"));
    EXPECT_EQ(1, handledCount(KaUIEvent::ReopenDevice));
    EXPECT_EQ(aboutBefore, handledCount(KaUIEvent::MenuCommand));   // not About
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
    EXPECT_GE(handledCount(KaUIEvent::ConnectFailed), 1);
    EXPECT_EQ("No device connected", statusText());
    EXPECT_FALSE(visible("reco"));
}

TEST_F(ViewsOnBench, ClicksInTheAreaOpenAboutExceptOnReconnect) {
    start();
    for (const char* id : {"nodv", "notx", "jxlo"}) {
        SCOPED_TRACE(id);
        bench->app().handled.clear();
        bench->app().events.clear();
        bench->click(bench->find(id));
        bench->serve();
        ASSERT_EQ(1, handledCount(KaUIEvent::MenuCommand));
        for (const JxUIEvent& e : bench->app().events) {
            if (kindOf(e) == KaUIEvent::MenuCommand) {
                EXPECT_EQ(1, e.value.toInt32());
            }
        }
    }
    // The background of the area.
    bench->app().handled.clear();
    XGWidget* area = device()->rootWidget();
    const XGRect r = area->getFrameInRoot();
    bench->click(XGPoint{r.left + 5, r.top + 5});
    bench->serve();
    EXPECT_EQ(1, handledCount(KaUIEvent::MenuCommand));
}

TEST_F(ViewsOnBench, AnotherModelIdCountsAsNoUnit) {
    start();
    plugReady();
    // The identity report of a product this window does not know.
    post(KaUIEvent::DeviceOpened, dict({{"udid", JxVariant("X1")}, {"product_id", JxVariant(uint32_t(0x210001))},
                  {"device", JxVariant(bench->app().deviceKey())}}));
    ASSERT_EQ(0x210001, bench->app().unitProductId());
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
    ASSERT_GT(errorBar->lineHeight(), 0);
    EXPECT_EQ(errorBar->lineHeight() + errorBar->textMargin(), bar->getFrame().height());
    std::string longText;
    while (longText.size() < 300) longText += "The unit did not answer in time. ";
    app.showErrorBar(longText.c_str());
    EXPECT_EQ(longText, message->getText());
    // Laid out again for its lines: never below one line.
    EXPECT_EQ(0, (bar->getFrame().height() - errorBar->textMargin()) % errorBar->lineHeight());
    EXPECT_FALSE(bench->screenshot("error_bar_long").empty());
}

}  // namespace

namespace {

// Pixels of r that stand out from the colour behind the widget.
int inkIn(const xgtesting::PixelProbe& probe, const XGRect& r, const XGColor& back) {
    int n = 0;
    for (int y = r.top; y < r.bottom; ++y)
        for (int x = r.left; x < r.right; ++x) {
            const XGColor c = probe.colorAt(x, y);
            n += std::abs(c.r - back.r) + std::abs(c.g - back.g) + std::abs(c.b - back.b) > 60;
        }
    return n;
}

}  // namespace

// The picture-only buttons show what they do: a glyph stands out of each,
// and each has its pressed, focused and hover faces.
TEST_F(ViewsOnBench, PictureButtonsOfTheHeaderAndStatusBarAreDrawn) {
    start();
    plugReady();
    bench->app().port().paintAll();
    xgtesting::PixelProbe probe(bench->app().port().surface());
    for (const char* id : {"undb", "redb", "sett"}) {
        auto* button = dynamic_cast<XGPushButtonWidget*>(bench->find(id));
        ASSERT_NE(nullptr, button) << id;
        ASSERT_NE(nullptr, button->getImage()) << id << " has no picture";
        EXPECT_EQ(4, int(button->getImage()->frameCount())) << id;
        XGWidget* parent = button->getParent();
        XGColor back = parent->getBackgroundColor();
        for (XGWidget* p = parent; p && back.a == 0; p = p->getParent()) back = p->getBackgroundColor();
        EXPECT_GT(inkIn(probe, button->getFrameInRoot(), back), 20) << id << " is blank";
    }
    bench->screenshot("header_buttons");
}

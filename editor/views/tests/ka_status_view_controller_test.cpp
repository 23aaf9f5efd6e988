// The status bar: its indicator through the update events, its buttons, the
// help menu's place and its dark look.

#include "editor/views/KaStatusViewController.h"

#include <memory>

#include "ViewRig.h"
#include "xg/testing/PixelProbe.h"
#include "xg/widgets/XGPopupMenuWidget.h"
#include "xg/widgets/XGTextMenuWidget.h"
#include "xg/widgets/XGToggleWidget.h"

using namespace viewrig;

namespace {

// The states a test can name before and after an event. Hidden depends on visibility alone, so a
// hidden indicator may carry any text or colour underneath.
enum Look { Hidden, Check, Available };

// Members are built in this order and destroyed in reverse, so the controller goes before the
// widget tree it works on, and the tree before the application. The tree belongs to owned; bar is
// a plain pointer to it, so a test that hangs bar under the root window takes it off again before
// it ends.
struct StatusFixture : ::testing::Test {
    ViewBench bench;
    std::unique_ptr<XGWidget> owned{bench.load("view_status.xml")};
    XGWidget* bar = owned.get();
    KaStatusViewController status{&bench.app, bar};

    // Visibility is judged first, then text and colour must agree: the right words in the wrong
    // colour match neither look. Such a mix adds a failure of its own, so returning Hidden cannot
    // let a case that expects Hidden pass.
    Look look() {
        XGToggleWidget* t = status.indicator();
        if (!t->isVisible(false)) return Hidden;
        const std::string text = t->label().getText();
        const XGColor c = t->label().getColor();
        if (text == "Update available!" && c == KaStatusViewController::kAvailableColor) return Available;
        if (text == "Check for updates" && c == KaStatusViewController::kCheckColor) return Check;
        ADD_FAILURE() << "unexpected look " << text;
        return Hidden;
    }
    // Available is reached through the controller's own ShowUpdateDialog handling, while Check is
    // written straight onto the label. Hidden leaves the label as the last case left it.
    void set(Look l) {
        status.indicator()->setVisible(l != Hidden, false);
        if (l == Available) status.handleAppEvent(uiEvent(KaUIEvent::ShowUpdateDialog));
        if (l == Check) {
            status.indicator()->label().setText("Check for updates", false);
            status.indicator()->label().setColor(KaStatusViewController::kCheckColor, false);
        }
    }
};

// Builds a dictionary with one entry, the form in which the update events carry their "error" or
// "result".
JxVariant with(const char* key, const JxVariant& value) {
    JxVariant v;
    v.makeDictionary();
    v[key] = value;
    return v;
}

// Each row sets a look and the application's two flags, sends one event and compares the look that
// results. The flags matter as much as the event: a failed ComponentSyncDone turns Available into
// Check while no check was done, but leaves Available alone once one was.
TEST_F(StatusFixture, TheIndicatorFollowsTheUpdateEvents) {
    ASSERT_NE(nullptr, status.indicator());
    ASSERT_NE(nullptr, status.helpMenu());
    struct Case {
        const char* what;
        bool available, checked;
        Look before;
        KaUIEvent code;
        JxVariant value;
        Look after;
    } cases[] = {
        {"DeviceClosed hides", false, false, Available, KaUIEvent::DeviceClosed, JxVariant(), Hidden},
        {"UnitReady with an update known", true, true, Hidden, KaUIEvent::UnitReady, JxVariant(), Available},
        {"UnitReady up to date after a check", false, true, Check, KaUIEvent::UnitReady, JxVariant(), Hidden},
        {"UnitReady before any check", false, false, Hidden, KaUIEvent::UnitReady, JxVariant(), Check},
        {"FirmwareUpdateEnded success", false, false, Check, KaUIEvent::FirmwareUpdateEnded, with("error", JxVariant(int32_t(0))), Hidden},
        {"FirmwareUpdateEnded negative, signed", false, false, Check, KaUIEvent::FirmwareUpdateEnded, with("error", JxVariant(int32_t(-5))), Check},
        {"FirmwareUpdateEnded top bit set, unsigned", false, false, Check, KaUIEvent::FirmwareUpdateEnded, with("error", JxVariant(0x80000005u)), Check},
        {"ComponentSyncDone ok with an update", true, true, Check, KaUIEvent::ComponentSyncDone, with("result", JxVariant(int32_t(0))), Available},
        {"ComponentSyncDone ok without one", false, true, Check, KaUIEvent::ComponentSyncDone, with("result", JxVariant(int32_t(0))), Hidden},
        {"ComponentSyncDone failed before any check", false, false, Available, KaUIEvent::ComponentSyncDone, with("result", JxVariant(int32_t(-2003))), Check},
        {"ComponentSyncDone failed after a check", false, true, Available, KaUIEvent::ComponentSyncDone, with("result", JxVariant(int32_t(-2003))), Available},
        {"ComponentSyncDone failed, hidden stays hidden", false, false, Hidden, KaUIEvent::ComponentSyncDone, with("result", JxVariant(int32_t(-1))), Hidden},
        {"ShowUpdateDialog keeps visibility", false, false, Check, KaUIEvent::ShowUpdateDialog, JxVariant(), Available},
    };
    // The rows share one controller, so every row sets its own starting look first. The error
    // 0x80000005 arrives unsigned but is -2147483643 as a signed 32-bit number, so it has to count
    // as a failure just like -5 and leave Check in place.
    for (Case& c : cases) {
        set(c.before);
        bench.app.updateAvailable = c.available;
        bench.app.updateCheckDone = c.checked;
        status.handleAppEvent(uiEvent(c.code, c.value));
        EXPECT_EQ(c.after, look()) << c.what;
    }
    // ShowUpdateDialog on a hidden indicator changes its text only.
    set(Hidden);
    status.handleAppEvent(uiEvent(KaUIEvent::ShowUpdateDialog));
    EXPECT_FALSE(status.indicator()->isVisible(false));
    EXPECT_STREQ("Update available!", status.indicator()->label().getText());
}

TEST_F(StatusFixture, ClicksBecomeApplicationEvents) {
    // Events queued while the bench was set up would spoil the counts below, so they are thrown
    // away first.
    bench.drain();
    // The indicator is a toggle and is heard through the value notification, whereas the buttons
    // below are heard through the click notification.
    status.widgetEvent(kXGNotifyValueByUser, status.indicator(), nullptr, nullptr);
    auto shown = bench.drainCode(KaUIEvent::ShowUpdateResult);
    ASSERT_EQ(1u, shown.size());
    EXPECT_TRUE(shown[0].value.isNull());
    status.widgetEvent(kXGNotifyClicked, bar->findChild(id("sett"), true), nullptr, nullptr);
    auto prefs = bench.drainCode(KaUIEvent::MenuCommand);
    ASSERT_EQ(1u, prefs.size());
    // The command number travels as the value of the MenuCommand event.
    EXPECT_EQ(2, prefs[0].value.toInt32());
    // Nothing in the bar takes the focus.
    EXPECT_FALSE(bar->findChild(id("hlpb"), true)->matchesFlags(kXGWidgetFocusable));
    // Other widgets' notifications are ignored.
    status.widgetEvent(kXGNotifyClicked, bar, nullptr, nullptr);
    // Draining without a code shows an event of any kind, so this covers more than the two codes
    // tested above.
    EXPECT_TRUE(bench.drain().empty());
}

TEST_F(StatusFixture, TheHelpMenuOpensBesideTheButtonCentreAndChoosesByCommand) {
    EXPECT_EQ(72, KaStatusViewController::helpMenuPoint(XGRect{50, 10, 90, 31}).x);   // 90 - 20 + 2
    // The rectangle is 31 - 10 = 21 high, and integer halving gives 10, not 10.5.
    EXPECT_EQ(18, KaStatusViewController::helpMenuPoint(XGRect{50, 10, 90, 31}).y);   // 10 + 10 - 2
    bench.app.rootWidget()->addChild(bar, false);
    XGWidget* button = bar->findChild(id("hlpb"), true);
    status.widgetEvent(kXGNotifyClicked, button, nullptr, nullptr);
    XGPopupMenuWidget* menu = status.helpMenu()->menu();
    EXPECT_TRUE(menu->isOpen());
    EXPECT_GE(menu->menuWidth(), 100);
    int left = 0, right = 0;
    // The margins start at 0 and this flag at true, the opposite of what is expected, so the
    // checks pass only if getMargins really writes all three.
    bool autoHide = true;
    menu->getMargins(&left, &right, &autoHide);
    EXPECT_EQ(16, left);
    EXPECT_EQ(16, right);
    EXPECT_FALSE(autoHide);
    menu->dismiss();
    bench.app.rootWidget()->removeChild(bar, false);
}

// The help menu wears the window's dark look (as the window layer's menus
// do): a dark face, light text on it and a hovered row that stands out.
TEST_F(StatusFixture, TheHelpMenuIsDarkWithLightText) {
    bench.app.rootWidget()->addChild(bar, false);
    status.widgetEvent(kXGNotifyClicked, bar->findChild(id("hlpb"), true), nullptr, nullptr);
    XGPopupMenuWidget* menu = status.helpMenu()->menu();
    ASSERT_TRUE(menu->isOpen());
    xgtesting::OffscreenPort& port = bench.app.port;
    const XGRect r = menu->getFrameInRoot();
    // The pixels are read from the port's surface, so a menu reaching past its right or bottom
    // edge has to stop the test before any pixel is read.
    ASSERT_LE(r.right, port.width());
    ASSERT_LE(r.bottom, port.height());
    // The mean of the three low bytes, from 0 to 255; the top byte is ignored. For example
    // 0x00303030 gives 48.
    auto brightness = [](uint32_t p) { return (((p >> 16) & 0xFF) + ((p >> 8) & 0xFF) + (p & 0xFF)) / 3.0; };
    // Repaints, then visits each pixel of the menu's frame, right and bottom edges excluded. It
    // yields the average brightness and the number of pixels brighter than 150.
    auto look = [&](double* mean, int* light) {
        port.paintAll();
        xgtesting::PixelProbe probe(port.surface());
        double sum = 0;
        *light = 0;
        for (int y = r.top; y < r.bottom; ++y)
            for (int x = r.left; x < r.right; ++x) {
                const double b = brightness(probe.at(x, y));
                sum += b;
                *light += b > 150;
            }
        *mean = sum / double(r.width() * r.height());
    };
    double mean = 0;
    int light = 0;
    look(&mean, &light);
    // Both checks are needed: a low average alone would also pass for dark text on a dark face,
    // which nobody could read.
    EXPECT_LT(mean, 110.0) << "a light menu on the dark window";
    EXPECT_GT(light, 100) << "no light text on the menu";

    // A row under the pointer: lighter than the menu's face around it.
    const XGRect row{r.left, r.top + 20, r.right, r.top + 40};
    port.mouse(5, 0, XGPoint{(row.left + row.right) / 2, (row.top + row.bottom) / 2}, 0);
    port.paintAll();
    xgtesting::PixelProbe probe(port.surface());
    // Both samples lie 4 pixels inside the right edge, one in the hovered row and one near the
    // bottom corner. With a face of 48 the row has to be brighter than 68.
    EXPECT_GT(brightness(probe.at(row.right - 4, (row.top + row.bottom) / 2)),
              brightness(probe.at(r.right - 4, r.bottom - 4)) + 20)
        << "the hovered row does not stand out";
    EXPECT_TRUE(bench.shot("help_menu"));
    menu->dismiss();
    bench.app.rootWidget()->removeChild(bar, false);
}

}  // namespace

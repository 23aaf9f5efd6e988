// The status bar: its indicator through the update events, its buttons and
// the help menu's place.

#include "editor/views/KaStatusViewController.h"

#include <memory>

#include "ViewRig.h"
#include "xg/widgets/XGPopupMenuWidget.h"
#include "xg/widgets/XGTextMenuWidget.h"
#include "xg/widgets/XGToggleWidget.h"

using namespace viewrig;

namespace {

enum Look { Hidden, Check, Available };

struct StatusFixture : ::testing::Test {
    ViewBench bench;
    std::unique_ptr<XGWidget> owned{bench.load("view_status.xml")};
    XGWidget* bar = owned.get();
    KaStatusViewController status{&bench.app, bar};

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
    void set(Look l) {
        status.indicator()->setVisible(l != Hidden, false);
        if (l == Available) status.handleAppEvent(uiEvent(KaUIEvent::ShowUpdateDialog));
        if (l == Check) {
            status.indicator()->label().setText("Check for updates", false);
            status.indicator()->label().setColor(KaStatusViewController::kCheckColor, false);
        }
    }
};

JxVariant with(const char* key, const JxVariant& value) {
    JxVariant v;
    v.makeDictionary();
    v[key] = value;
    return v;
}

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
    bench.drain();
    status.widgetEvent(kXGNotifyValueByUser, status.indicator(), nullptr, nullptr);
    auto shown = bench.drainCode(KaUIEvent::ShowUpdateResult);
    ASSERT_EQ(1u, shown.size());
    EXPECT_TRUE(shown[0].value.isNull());
    status.widgetEvent(kXGNotifyClicked, bar->findChild(id("sett"), true), nullptr, nullptr);
    auto prefs = bench.drainCode(KaUIEvent::MenuCommand);
    ASSERT_EQ(1u, prefs.size());
    EXPECT_EQ(2, prefs[0].value.toInt32());
    // Nothing in the bar takes the focus.
    EXPECT_FALSE(bar->findChild(id("hlpb"), true)->matchesFlags(kXGWidgetFocusable));
    // Other widgets' notifications are ignored.
    status.widgetEvent(kXGNotifyClicked, bar, nullptr, nullptr);
    EXPECT_TRUE(bench.drain().empty());
}

TEST_F(StatusFixture, TheHelpMenuOpensBesideTheButtonCentreAndChoosesByCommand) {
    EXPECT_EQ(72, KaStatusViewController::helpMenuPoint(XGRect{50, 10, 90, 31}).x);   // 90 - 20 + 2
    EXPECT_EQ(18, KaStatusViewController::helpMenuPoint(XGRect{50, 10, 90, 31}).y);   // 10 + 10 - 2
    bench.app.rootWidget()->addChild(bar, false);
    XGWidget* button = bar->findChild(id("hlpb"), true);
    status.widgetEvent(kXGNotifyClicked, button, nullptr, nullptr);
    XGPopupMenuWidget* menu = status.helpMenu()->menu();
    EXPECT_TRUE(menu->isOpen());
    EXPECT_GE(menu->menuWidth(), 100);
    int left = 0, right = 0;
    bool autoHide = true;
    menu->getMargins(&left, &right, &autoHide);
    EXPECT_EQ(16, left);
    EXPECT_EQ(16, right);
    EXPECT_FALSE(autoHide);
    menu->dismiss();
    bench.app.rootWidget()->removeChild(bar, false);
}

}  // namespace

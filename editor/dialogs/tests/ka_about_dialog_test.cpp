// The about dialog on the bench: the device line as units come and go, the
// firmware's version and build, the tabs and the legal page's scrolling.

#include <gtest/gtest.h>

#include <string>

#include "DialogOnBench.h"
#include "app/JxVersion.h"
#include "editor/dialogs/KaAboutDialogController.h"
#include "xg/graphics/XGMemoryDrawContext.h"
#include "xg/widgets/XGRadioWidget.h"
#include "xg/widgets/XGScrollablePanelWidget.h"
#include "xg/widgets/XGTextWidget.h"

namespace {

using dlgbench::Opened;
using kabench::KaBench;

std::string deviceText(Opened<KaAboutDialogController>& about) {
    auto* label = dynamic_cast<XGTextWidget*>(about.find("devv"));
    return label && label->getText() ? label->getText() : "<none>";
}
XGColor deviceColour(Opened<KaAboutDialogController>& about) {
    auto* label = dynamic_cast<XGTextWidget*>(about.find("devv"));
    return label ? label->label().getColor() : XGColor{};
}

// The string table's text for no unit ("No device connected." by default).
std::string noDevice(kabench::BenchApp& app) {
    return dlgbench::text(app.localizedString("device.status.none", "No device connected."));
}

// The identity the device manager posts for an opened unit, then ready.
void unitIdentity(kabench::BenchApp& app, uint32_t model, uint32_t version, uint32_t build) {
    // No simulated unit is involved: the events go straight to the application, which lets a test
    // use any model, version and build it likes. DeviceOpened carries the identity and has to come
    // before UnitReady.
    JxVariant v;
    v.makeDictionary();
    v["product_id"] = model;
    v["version"] = version;
    v["buildSha"] = build;
    app.handleUIEvent(uiEvent(KaUIEvent::DeviceOpened, v));
    app.handleUIEvent(uiEvent(KaUIEvent::UnitReady));
}

TEST(AboutDialog, DeviceLineFollowsTheUnitThroughUnplugAndReconnect) {
    dlgbench::EditorFactories factories;
    KaBench bench;
    ASSERT_TRUE(bench.settle());
    // Opened before any unit is plugged in and kept open to the end, so each later text must come
    // from the dialog following events and not from its first filling.
    Opened<KaAboutDialogController> about(bench.app(), "dlg_about.xml");
    ASSERT_TRUE(about.loaded);
    EXPECT_EQ(noDevice(bench.app()), deviceText(about));
    // Secondary text, not an error's red: no unit is no fault.
    EXPECT_EQ(XGColor(0xA2, 0xA7, 0xB0, 255), deviceColour(about));
    auto* app = dynamic_cast<XGTextWidget*>(about.find("appv"));
    ASSERT_NE(nullptr, app);
    EXPECT_EQ(dlgbench::text(bench.app().productName()) + ": " + dlgbench::text(formatVersion(bench.app().version())),
              app->getText());
    bench.screenshot("about_no_device");

    simunit::BusUnit& unit = bench.addUnit();
    bench.plug(unit);
    ASSERT_TRUE(bench.settle());
    ASSERT_TRUE(bench.app().unitReady());
    // Position 0 means that the line begins with this text. The version after it is the simulated
    // unit's own and is left open here; the next but one test checks the exact format.
    EXPECT_EQ(0u, deviceText(about).find("Kasmo Firmware: ")) << deviceText(about);
    EXPECT_EQ(XGColor(255, 255, 255, 0xCC), deviceColour(about));

    bench.unplug(unit);
    ASSERT_TRUE(bench.settle());
    EXPECT_EQ(noDevice(bench.app()), deviceText(about));
    EXPECT_EQ(XGColor(0xA2, 0xA7, 0xB0, 255), deviceColour(about));
    // The unit comes back while the box stays open: the line is current once
    // the unit is ready, not only at the next opening.
    bench.plug(unit);
    ASSERT_TRUE(bench.settle());
    ASSERT_TRUE(bench.app().unitReady());
    EXPECT_EQ(0u, deviceText(about).find("Kasmo Firmware: ")) << deviceText(about);
    bench.screenshot("about_with_unit");
    dlgbench::unplugAndSettle(bench, unit);
}

// The librarian's connection to the unit ends while the unit stays on the
// bus (its device not closed): the line no longer names it.
TEST(AboutDialog, DeviceLineSaysNoUnitOnceTheConnectionEndsWithTheUnitStillPlugged) {
    dlgbench::ReadyUnit f;
    Opened<KaAboutDialogController> about(f.bench.app(), "dlg_about.xml");
    ASSERT_TRUE(about.loaded);
    EXPECT_EQ(0u, deviceText(about).find("Kasmo Firmware: ")) << deviceText(about);
    // Only the connection is reported as ended; nothing is unplugged. The dialog therefore can't
    // wait for the device to close before it changes the line.
    f.bench.app().notify(JxString("EdLib_Disconnect"), JxVariant(), 0);
    ASSERT_TRUE(f.bench.settle());
    ASSERT_FALSE(f.bench.app().unitReady());
    EXPECT_EQ(noDevice(f.bench.app()), deviceText(about));
    EXPECT_EQ(XGColor(0xA2, 0xA7, 0xB0, 255), deviceColour(about));
}

TEST(AboutDialog, FirmwareVersionAndBuildAsTheUnitReportsThem) {
    dlgbench::EditorFactories factories;
    KaBench bench;
    ASSERT_TRUE(bench.settle());
    Opened<KaAboutDialogController> about(bench.app(), "dlg_about.xml");
    ASSERT_TRUE(about.loaded);
    // The minor number is printed with two digits and the third number only when it isn't zero: 3,
    // 1, 2 gives "3.01.2" and 3, 10, 0 gives "3.10". The build is always eight hex digits. A model
    // that isn't known has no product name, which leaves the leading space in the last case.
    struct Case {
        uint32_t model, version, build;
        const char* expected;
    } cases[] = {
        {0x210008, packVersion(3, 1, 2, 0), 0x1f, "Kasmo Wireless Firmware: 3.01.2 (Build 0000001f)"},
        {0x210008, packVersion(3, 10, 0, 0), 0x1f, "Kasmo Wireless Firmware: 3.10 (Build 0000001f)"},
        {0x210007, packVersion(1, 20, 1, 0), 0xdeadbeef, "Kasmo Firmware: 1.20.1 (Build deadbeef)"},
        {0x123456, packVersion(2, 0, 0, 0), 0, " Firmware: 2.00 (Build 00000000)"},
    };
    for (const Case& c : cases) {
        // The identities follow one another with no close between them, so each must fully replace
        // the line of the one before.
        unitIdentity(bench.app(), c.model, c.version, c.build);
        EXPECT_EQ(c.expected, deviceText(about));
    }
    bench.app().handleUIEvent(uiEvent(KaUIEvent::DeviceClosed));
    EXPECT_EQ(noDevice(bench.app()), deviceText(about));
}

TEST(AboutDialog, TabsSwitchPagesAndTheSelectedButtonIsWider) {
    dlgbench::EditorFactories factories;
    KaBench bench;
    ASSERT_TRUE(bench.settle());
    Opened<KaAboutDialogController> about(bench.app(), "dlg_about.xml");
    ASSERT_TRUE(about.loaded);
    auto* tabs = dynamic_cast<XGRadioWidget*>(about.find("tabs"));
    ASSERT_NE(nullptr, tabs);
    XGWidget* aboutPage = about.find("atvA");
    XGWidget* legalPage = about.find("atvL");
    EXPECT_TRUE(aboutPage->isVisible(false));
    EXPECT_FALSE(legalPage->isVisible(false));
    bench.click(tabs->buttonAt(1));
    EXPECT_EQ(1, tabs->getValue());
    EXPECT_FALSE(aboutPage->isVisible(false));
    EXPECT_TRUE(legalPage->isVisible(false));
    EXPECT_EQ(tabs->buttonAt(1)->getFrame().width(), tabs->buttonAt(0)->getFrame().width() + 2);
    // The selected button grows by 2, so its neighbour has to make room; this checks that the two
    // don't overlap.
    EXPECT_LE(tabs->buttonAt(0)->getFrame().right, tabs->buttonAt(1)->getFrame().left);
    bench.screenshot("about_legal");
    bench.click(tabs->buttonAt(0));
    EXPECT_TRUE(aboutPage->isVisible(false));
    EXPECT_EQ(tabs->buttonAt(0)->getFrame().width(), tabs->buttonAt(1)->getFrame().width() + 2);
}

TEST(AboutDialog, LegalTextScrollsByLinesAndEndsBelowItsLastLine) {
    dlgbench::EditorFactories factories;
    KaBench bench;
    ASSERT_TRUE(bench.settle());
    Opened<KaAboutDialogController> about(bench.app(), "dlg_about.xml");
    ASSERT_TRUE(about.loaded);
    auto* panel = dynamic_cast<XGScrollablePanelWidget*>(about.find("sv--"));
    auto* text = dynamic_cast<XGTextWidget*>(about.find("lgtx"));
    ASSERT_TRUE(panel && text && panel->content());
    const std::string credits = text->getText();
    for (const char* name : {"zlib", "libusb", "JsonCpp", "msgpack", "libxml2", "Expat", "GTK", "Roboto"})
        EXPECT_NE(std::string::npos, credits.find(name)) << name;

    // A context of one pixel is enough, as it only measures. It must have the label's own font and
    // size, or the line count and spacing would not match the dialog's.
    XGMemoryDrawContextGDIplus dc(XGSize{1, 1});
    dc.setFont(text->label().getFont(), text->label().getFontSize());
    // The text stands in its margins and ends left of the scroll bar.
    const XGRect at = text->getFrame();
    const int bar = panel->verticalScrollBar()->getFrame().width();
    ASSERT_GT(bar, 0);
    // The left margin is counted on both sides. With a panel 400 wide, a bar of 16 and a margin of
    // 10, the text gets 400 - 16 - 20 = 364.
    const int width = panel->getFrame().width() - bar - 2 * at.left;
    // The rectangle is made very tall so that only the width decides where lines break and none is
    // lost for want of height.
    const int lines = text->label().lineCount(&dc, XGRect{0, 0, width, 1 << 20});
    ASSERT_GT(lines, 10);
    // One ascent and descent are added below the last line, and 0.5 rounds to the nearest whole
    // number. For 12 lines with a spacing of 14, an ascent of 11 and a descent of 3 that is 168 +
    // 14 = 182.
    const int textHeight = static_cast<int>(lines * dc.lineSpacing() + dc.fontAscent() + dc.fontDescent() + 0.5f);
    const int expected = textHeight + 2 * at.top;
    EXPECT_EQ(expected, panel->content()->getFrame().height());
    EXPECT_EQ(width, at.width());
    EXPECT_EQ(textHeight, at.height());
    // `at` is relative to the scrolled content, while the bar's frame is relative to the panel, so
    // the text's bounds are converted before the two are compared.
    const XGRect textInPanel = text->getBoundsRelativeTo(panel);
    EXPECT_LE(textInPanel.right + at.left, panel->verticalScrollBar()->getFrame().left) << "text under the scroll bar";
    EXPECT_GT(expected, panel->getFrame().height());   // it does need scrolling
    int hLine = 0, hPage = 0, vLine = 0, vPage = 0;
    panel->getSteps(&hLine, &hPage, &vLine, &vPage);
    // One step of the scroll bar is one line of text, rounded to whole units: a spacing of 14.4
    // gives 14.
    EXPECT_EQ(static_cast<int>(dc.lineSpacing() + 0.5f), vLine);
}

}  // namespace

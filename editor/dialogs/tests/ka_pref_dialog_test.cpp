// The preferences dialog on the bench with the real librarian over the
// simulated unit: the pedal mode read and written as the unit's bool, the
// unit's pages following the unit, the factory reset.

#include <gtest/gtest.h>

#include <vector>

#include "DialogOnBench.h"
#include "edlib/audio/JxImpulseResponse.h"
#include "editor/dialogs/KaPrefDialogController.h"
#include "librarian/KasmoEditorLibrarian.h"
#include "xg/widgets/XGRadioWidget.h"
#include "xg/widgets/XGTextMenuWidget.h"
#include "xg/widgets/XGTextWidget.h"

namespace {

using dlgbench::Opened;
using kabench::KaBench;
using Value = simunit::EditorUnit::Value;

// The id under which the simulated unit keeps the setting that the librarian calls Exp2Mode. The
// first test below writes by that name and reads back by this id.
constexpr uint16_t kExp2ModeId = 123;

// Replaces finish with a recorder that does not call the base class, so a test can read which
// result codes the dialog ended with, and in what order.
class RecordingPrefs : public KaPrefDialogController {
public:
    using KaPrefDialogController::KaPrefDialogController;
    void finish(int32_t result) override { ends.push_back(result); }
    std::vector<int32_t> ends;
};

using Fixture = dlgbench::ReadyUnit;

// The unit is set before the dialog opens, so the menu's first value has to come from the unit;
// afterwards the menu is changed and the unit is read back. Menu value 0 stands for false and 1
// for true.
TEST(PrefsDialog, PedalModeIsTheUnitsBoolBothWays) {
    Fixture f;
    // Starts negative so that the check below fails unless the call really ran and returned a
    // status of 0 or more.
    int32_t status = -1;
    dlgbench::withClockRunning(
        [&] { status = f.bench.app().librarian()->setDeviceSetting(JxVariant("Exp2Mode"), JxVariant(true)); });
    ASSERT_GE(status, 0);
    ASSERT_TRUE(f.bench.settle());
    ASSERT_EQ(Value::boolean(true), f.unit.editor().setting(kExp2ModeId));
    Opened<RecordingPrefs> dlg(f.bench.app(), "dlg_prefs.xml");
    ASSERT_TRUE(dlg.loaded);
    auto* menu = dynamic_cast<XGTextMenuWidget*>(dlg.find("ltem"));
    ASSERT_NE(nullptr, menu);
    EXPECT_EQ(1, menu->getValue());

    // The menu already stands at 1, so going to 0 first and then back to 1 makes both steps real
    // changes, each of which must reach the unit.
    dlgbench::withClockRunning([&] { menu->setValueNotify(0, true, true); });
    ASSERT_TRUE(f.bench.settle());
    EXPECT_EQ(Value::boolean(false), f.unit.editor().setting(kExp2ModeId));
    dlgbench::withClockRunning([&] { menu->setValueNotify(1, true, true); });
    ASSERT_TRUE(f.bench.settle());
    EXPECT_EQ(Value::boolean(true), f.unit.editor().setting(kExp2ModeId));
}

// Only the notification carries the new value; the simulated unit's own setting is not touched.
// The menu's 1 therefore comes from the payload, and an unchanged request count shows that the
// dialog neither wrote the value back nor read it again.
TEST(PrefsDialog, PedalModeChangedOnTheUnitMovesTheMenuWithoutWritingBack) {
    Fixture f;
    Opened<RecordingPrefs> dlg(f.bench.app(), "dlg_prefs.xml");
    ASSERT_TRUE(dlg.loaded);
    // The unit's value arrives once it answers the dialog's read.
    ASSERT_TRUE(f.bench.settle());
    auto* menu = dynamic_cast<XGTextMenuWidget*>(dlg.find("ltem"));
    ASSERT_EQ(0, menu->getValue());
    // Counted after the bench has settled, so the requests made by opening the dialog are already
    // included and cannot be mistaken for a write back.
    const size_t requests = f.bench.editorRequests(f.unit).size();
    JxVariant payload;
    payload.makeDictionary();
    payload["setting"] = JxVariant("Exp2Mode");
    payload["value"] = JxVariant(true);
    payload["onDevice"] = JxVariant(true);
    payload["resetAll"] = JxVariant(false);
    f.bench.app().notify(JxString("Device_SettingChanged"), payload, 0);
    ASSERT_TRUE(f.bench.settle());
    EXPECT_EQ(1, menu->getValue());
    EXPECT_EQ(requests, f.bench.editorRequests(f.unit).size());
}

TEST(PrefsDialog, UnplugLeavesTheDevicePageAndReplugReloadsIt) {
    Fixture f;
    Opened<RecordingPrefs> dlg(f.bench.app(), "dlg_prefs.xml");
    ASSERT_TRUE(dlg.loaded);
    auto* tabs = dynamic_cast<XGRadioWidget*>(dlg.find("tabs"));
    auto* menu = dynamic_cast<XGTextMenuWidget*>(dlg.find("ltem"));
    XGWidget* check = dlg.find("chud");
    ASSERT_TRUE(tabs && menu && check);
    EXPECT_TRUE(tabs->buttonAt(2)->isEnabled(false));
    EXPECT_TRUE(check->isEnabled(false));
    // The Device page is opened first so that the unplug has a page to leave. Without this step,
    // tab 0 being selected afterwards would prove nothing.
    tabs->setValueNotify(2, true, true);
    EXPECT_TRUE(dlg.find("ptbD")->isVisible(false));
    f.bench.screenshot("prefs_device_page");

    f.bench.unplug(f.unit);
    // The result is carried out of the lambda and asserted outside, because an ASSERT inside would
    // return from the lambda only and let the test run on.
    bool settled = false;
    dlgbench::withClockRunning([&] { settled = f.bench.settle(); });
    ASSERT_TRUE(settled);
    EXPECT_EQ(0, tabs->getValue());
    EXPECT_TRUE(dlg.find("ptbV")->isVisible(false));
    EXPECT_FALSE(dlg.find("ptbD")->isVisible(false));
    EXPECT_FALSE(tabs->buttonAt(1)->isEnabled(false));
    EXPECT_FALSE(tabs->buttonAt(2)->isEnabled(false));
    EXPECT_FALSE(check->isEnabled(false));

    // Changed while away: the page shows the unit's value when it is back.
    f.unit.editor().setSetting(kExp2ModeId, Value::boolean(true));
    f.bench.plug(f.unit);
    // Cleared so that the true left by the unplug step cannot pass for this one.
    settled = false;
    dlgbench::withClockRunning([&] { settled = f.bench.settle(); });
    ASSERT_TRUE(settled);
    ASSERT_TRUE(f.bench.app().unitReady());
    EXPECT_TRUE(tabs->buttonAt(1)->isEnabled(false));
    EXPECT_TRUE(tabs->buttonAt(2)->isEnabled(false));
    EXPECT_TRUE(check->isEnabled(false));
    // The same widget pointers are used before and after the replug: the dialog stays open
    // throughout and refreshes the widgets it has.
    EXPECT_EQ(1, menu->getValue());
}

// The stereo import menu shows only its value, beside its own label, as the
// pedal menu of the Device page does; each item names the channel the
// import keeps for its value.
TEST(PrefsDialog, TheStereoIRMenuShowsItsValueBesideItsLabel) {
    struct Case { int32_t mode; const char* shown; };
    for (const Case c : {Case{JxImpulseResponse::kLeft, "Left Channel"}, Case{JxImpulseResponse::kRight, "Right Channel"},
                         Case{JxImpulseResponse::kAverage, "Sum to Mono"}}) {
        // Each mode gets a fresh bench and dialog, with the preference set before the dialog
        // opens, so the text shown comes from loading and not from a change made while it is open.
        Fixture f;
        f.bench.app().setPreference("StereoIRImport", JxVariant(c.mode));
        Opened<RecordingPrefs> dlg(f.bench.app(), "dlg_prefs.xml");
        ASSERT_TRUE(dlg.loaded);
        auto* simn = dynamic_cast<XGTextMenuWidget*>(dlg.find("simn"));
        ASSERT_TRUE(simn);
        EXPECT_STREQ(c.shown, simn->getText()) << "mode " << c.mode;
    }
    Fixture f;
    kabench::BenchApp& app = f.bench.app();
    app.setPreference("StereoIRImport", JxVariant(int32_t(1)));
    Opened<RecordingPrefs> dlg(app, "dlg_prefs.xml");
    ASSERT_TRUE(dlg.loaded);
    auto* simn = dynamic_cast<XGTextMenuWidget*>(dlg.find("simn"));
    auto* label = dynamic_cast<XGTextWidget*>(dlg.find("lsir"));
    ASSERT_TRUE(simn && label);
    EXPECT_STREQ("Stereo IRs:", label->getText());
    // The label must end strictly left of the menu, so the two cannot overlap. The next two checks
    // line both up with the label and menu of the pedal mode row.
    EXPECT_LT(label->getFrame().right, simn->getFrame().left);
    EXPECT_EQ(label->getFrame().left, dlg.find("ltel")->getFrame().left);
    EXPECT_EQ(simn->getFrame().left, dlg.find("ltem")->getFrame().left);
    // The pages are switched directly by visibility, not through the tabs, just to bring the
    // import row into the screenshot.
    dlg.find("ptbV")->setVisible(false, false);
    dlg.find("ptbP")->setVisible(true, true);
    ASSERT_TRUE(f.bench.settle());
    EXPECT_FALSE(f.bench.screenshot("prefs_presets_irs").empty());
}

// Every starting value differs from the one expected after the reset: import mode 2 becomes 0,
// block labels go from false to true, and the pedal mode from true to false. A reset that skips
// one of them fails.
TEST(PrefsDialog, FactoryResetSetsPreferencesAndTheUnitsPedalMode) {
    Fixture f;
    kabench::BenchApp& app = f.bench.app();
    app.setPreference("StereoIRImport", JxVariant(int32_t(2)));
    app.setPreference("ShowBlockLabels", JxVariant(false));
    f.unit.editor().setSetting(kExp2ModeId, Value::boolean(true));
    // The librarian imports impulse responses as the preference says.
    const auto importMode = [&] {
        JxVariant mode;
        // EXPECT is used because ASSERT cannot return from a lambda that yields a value. Property
        // 1 is read from the librarian itself, so the test sees whether a preference change
        // reached it and not just the stored preference.
        EXPECT_EQ(0, app.librarian()->getProperty(1, mode));
        return mode.toInt32();
    };
    EXPECT_EQ(2, importMode());
    Opened<RecordingPrefs> dlg(app, "dlg_prefs.xml");
    ASSERT_TRUE(dlg.loaded);
    auto* simn = dynamic_cast<XGTextMenuWidget*>(dlg.find("simn"));
    auto* ltem = dynamic_cast<XGTextMenuWidget*>(dlg.find("ltem"));
    ASSERT_TRUE(simn && ltem);
    EXPECT_EQ(2, simn->getValue());
    // The unit's pedal mode arrives once it answers the dialog's read.
    ASSERT_TRUE(f.bench.settle());
    EXPECT_EQ(1, ltem->getValue());
    dlgbench::withClockRunning([&] { f.bench.click(dlg.find("fact")); });
    ASSERT_TRUE(f.bench.settle());
    EXPECT_EQ(0, simn->getValue());
    EXPECT_EQ(0, ltem->getValue());
    // The fallback of -1 differs from the expected 0, so a preference that was removed instead of
    // set fails here. The block labels check below does the same with a fallback of false.
    EXPECT_EQ(0, app.getPreference("StereoIRImport", JxVariant(int32_t(-1))).toInt32());
    EXPECT_EQ(0, importMode());
    EXPECT_TRUE(app.getPreference("ShowBlockLabels", JxVariant(false)).toBool());
    EXPECT_EQ(Value::boolean(false), f.unit.editor().setting(kExp2ModeId));
}

TEST(PrefsDialog, CheckForUpdatesClosesFirstThenAsks) {
    Fixture f;
    Opened<RecordingPrefs> dlg(f.bench.app(), "dlg_prefs.xml");
    ASSERT_TRUE(dlg.loaded);
    // Remembers how many events exist before the click, so the scan below ignores those raised
    // while the dialog was opening.
    const size_t from = f.bench.app().events.size();
    f.bench.click(dlg.find("chud"));
    // Checked before the bench settles: the click alone must end the dialog, exactly once and with
    // result 2. The request for the update result is looked for only after settling.
    EXPECT_EQ(std::vector<int32_t>{2}, dlg.dialog->ends);
    ASSERT_TRUE(f.bench.settle());
    bool asked = false;
    for (size_t i = from; i < f.bench.app().events.size(); ++i) asked |= kindOf(f.bench.app().events[i]) == KaUIEvent::ShowUpdateResult;
    EXPECT_TRUE(asked);
}

}  // namespace

// The main dialog on GTK under the test's own Xvfb, with the simulated Kasmo
// in this process: opened for product 16967, the user's picks reach the unit
// at once and Cancel sends the saved values back.

#include <gtk/gtk.h>

#include "AsioHost.h"
#include "Screenshot.h"
#include "controlpanel/Applet.h"
#include "controlpanel/MainDialog.h"
#include "platform/dialogs/NativeControls.h"
#include "platform/window/testing/Xvfb.h"

namespace cp = controlpanel;
namespace pd = platform::dialogs;
namespace pw = platform::window;
using namespace cp::driverpage;
using namespace cp::maindialog;

namespace {

class MainDialogOnUnit : public asio_test::AsioHost {
protected:
    void SetUp() override {
        if (!pw::testing::ensureDisplay()) GTEST_SKIP() << "no X display (Xvfb missing)";
        AsioHost::SetUp();
        // A GTK main loop beside the simulation runs on real time.
        platform::clock::installReal();
    }
    GtkWidget* widget(cp::JxMainDialog& d, int32_t id) {
        return static_cast<GtkWidget*>(pd::controlWidget(static_cast<pd::ControlHandle>(d.controlHandle(id))));
    }
};

// The unit's own answers, beside the dialog's pipe.
struct UnitReading {
    uint32_t bits = 0, frames = 0, ppq = 0;
};
UnitReading readUnit() {
    UnitReading r;
    cp::MavlinDeviceBag bag;
    if (bag.count() != 1) return r;
    cp::MavlinDevice d(bag.library(), *bag.record(0));
    d.getAsioSettings(&r.bits, &r.frames);
    d.getPacketsPerQuantum(&r.ppq);
    return r;
}

}  // namespace

TEST_F(MainDialogOnUnit, PicksReachTheUnitAndCancelRestoresThem) {
    const UnitReading before = readUnit();
    ASSERT_EQ(before.bits, 24u);
    cp::JxMainDialog dialog(nullptr, nullptr, 16967);
    ASSERT_EQ(dialog.createModeless(true, nullptr, nullptr), 0);
    pw::processPending();

    IJxDlgCtrl& list = dialog.control(kDeviceList);
    EXPECT_EQ(list.getValue(), 0);
    EXPECT_TRUE(list.isVisible());
    EXPECT_FALSE(dialog.control(kNoDevices).isVisible());
    EXPECT_TRUE(dialog.tabHasPage(0));
    EXPECT_FALSE(dialog.control(kApply).isEnabled());
    EXPECT_TRUE(dialog.control(kSoundButton).isVisible());
    EXPECT_EQ(dialog.page().changedFlags(), 0);

    // The user picks 16 bits and moves the slider.
    GtkWidget* bits = widget(dialog, kAsioBits);
    ASSERT_TRUE(GTK_IS_COMBO_BOX(bits));
    gtk_combo_box_set_active(GTK_COMBO_BOX(bits), 0);
    GtkWidget* slider = widget(dialog, kSlider);
    ASSERT_TRUE(GTK_IS_RANGE(slider));
    const uint32_t newPpq = before.ppq == 6 ? 1 : 6;
    gtk_range_set_value(GTK_RANGE(slider), newPpq);
    pw::processPending();
    const UnitReading changed = readUnit();
    EXPECT_EQ(changed.bits, 16u);
    EXPECT_EQ(changed.ppq, newPpq);
    EXPECT_TRUE(dialog.control(kApply).isEnabled());
    keepScreenshot(dialog.windowHandle(), "controlpanel_main_dialog");

    // Cancel.
    gtk_button_clicked(GTK_BUTTON(widget(dialog, 2)));
    pw::processPending();
    EXPECT_EQ(dialog.windowHandle(), nullptr);
    const UnitReading after = readUnit();
    EXPECT_EQ(after.bits, before.bits);
    EXPECT_EQ(after.ppq, before.ppq);
    EXPECT_EQ(after.frames, before.frames);
}

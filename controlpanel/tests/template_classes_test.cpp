// Templates that name the applet's window classes: the controls become
// meter and grid windows, and the adapter factory wraps only the meters.

#include <gtest/gtest.h>

#include <memory>

#include "controlpanel/GridWindow.h"
#include "controlpanel/MeterAdapter.h"
#include "controlpanel/MeterWindow.h"
#include "platform/dialogs/DialogWindow.h"
#include "platform/dialogs/NativeControls.h"
#include "platform/window/Window.h"
#include "platform/window/testing/Xvfb.h"

namespace cp = controlpanel;
namespace pd = platform::dialogs;
namespace pw = platform::window;

namespace {

// The two meters spell their class in different case, and the Static entry stands for a native
// control that gets no window of its own. Positions and sizes are in dialog units, not pixels.
constexpr pd::ControlTemplate kControls[] = {
    {"jxMeter", 501, pd::kStyleVisible, 10, 10, 100, 10, ""},
    {"JxControlGrid", 502, pd::kStyleVisible, 10, 30, 150, 60, ""},
    {"Static", 503, pd::kStyleVisible, 10, 95, 100, 8, "label"},
    {"JXMETER", 504, pd::kStyleDisabled, 10, 110, 100, 10, ""},  // hidden and disabled
};
// The last value is the number of entries in kControls and has to change with that array.
constexpr pd::DialogTemplate kDialog{pd::kStylePopup, 0, 0, 200, 130, "MS Shell Dlg", 8, kControls, 4};

// Returns the first control with this id, or null when the dialog has none; the test asserts on
// all four handles before using them.
pd::ControlHandle byId(pw::WindowHandle dialog, int32_t id) {
    for (pd::ControlHandle c : pd::dialogControls(dialog))
        if (pd::controlId(c) == id) return c;
    return nullptr;
}

}  // namespace

TEST(TemplateClasses, RegisteredClassesBecomeChildWindowsAndMetersGetAdapters) {
    if (!pw::testing::ensureDisplay()) GTEST_SKIP() << "no X display (Xvfb missing)";
    // Both classes have to be registered before the controls are created, since the template
    // refers to them by name.
    ASSERT_TRUE(cp::registerMeterClass());
    ASSERT_TRUE(cp::registerGridClass());
    pw::WindowHandle dialog = pd::createDialogWindow(kDialog, nullptr, nullptr);
    ASSERT_NE(dialog, nullptr);
    pd::createTemplateControls(dialog, kDialog, [](const pd::ControlEvent&) {});

    pd::ControlHandle meter = byId(dialog, 501), grid = byId(dialog, 502), label = byId(dialog, 503),
                      hidden = byId(dialog, 504);
    ASSERT_TRUE(meter && grid && label && hidden);
    pw::WindowHandle meterWindow = pd::controlWindow(meter);
    ASSERT_NE(cp::meterStateOf(meterWindow), nullptr);
    EXPECT_EQ(pw::getControlId(meterWindow), 501u);
    EXPECT_EQ(pw::getParent(meterWindow), dialog);
    // cx and cy start as the meter's template size, 100 by 10, and are converted in place, so the
    // expected pixels come from the same conversion and not from fixed numbers.
    int width = 0, height = 0, cx = 100, cy = 10;
    pd::dialogUnitsToPixels(nullptr, nullptr, &cx, &cy);
    pw::getClientSize(meterWindow, &width, &height);
    EXPECT_EQ(width, cx);
    EXPECT_EQ(height, cy);
    // A grid placed without a creation record is an empty grid.
    EXPECT_EQ(pw::sendMessage(pd::controlWindow(grid), cp::kGridColumnCount, 0, 0), 0);
    EXPECT_EQ(pd::controlWindow(label), nullptr);
    EXPECT_TRUE(pd::isControlEnabled(meter));
    EXPECT_FALSE(pd::isControlEnabled(hidden));

    // Meters by class name in any case; nothing for a grid or a native control.
    std::unique_ptr<IJxDlgCtrl> adapter(cp::createMeterAdapter(meter, nullptr, nullptr));
    ASSERT_NE(adapter, nullptr);
    EXPECT_EQ(adapter->getId(), 501);
    // Set through the adapter but read back from the window by message, which shows that the value
    // reaches the window itself.
    adapter->setValue(6);
    EXPECT_EQ(pw::sendMessage(meterWindow, cp::kMeterGetValue, 0, 0), 6);
    EXPECT_EQ(cp::createMeterAdapter(grid, nullptr, nullptr), nullptr);
    EXPECT_EQ(cp::createMeterAdapter(label, nullptr, nullptr), nullptr);

    // The state is looked up again only after pending messages are processed, and the classes are
    // unregistered last, once their windows are gone. The adapter outlives its window here, as it
    // is deleted when the test body ends.
    pw::destroyWindow(dialog);
    pw::processPending();
    EXPECT_EQ(cp::meterStateOf(meterWindow), nullptr);
    cp::unregisterGridClass();
    cp::unregisterMeterClass();
}

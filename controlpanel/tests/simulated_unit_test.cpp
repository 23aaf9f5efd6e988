// The applet's logic against the simulated Kasmo: the installed Vuvizuvivi,
// its back-end and the USB audio driver, as the ASIO driver's test host holds them.

#include "AsioHost.h"
#include "Fakes.h"
#include "controlpanel/DriverPage.h"
#include "controlpanel/MavlinDevice.h"

namespace cp = controlpanel;
namespace vz = vuvizuvivi;
using namespace cp::driverpage;
namespace pa = platform::asio;

using ControlPanelOnUnit = asio_test::AsioHost;

TEST_F(ControlPanelOnUnit, ListsTheUnitAndEditsItsSettings) {
    cp::MavlinDeviceBag bag;
    ASSERT_GE(bag.status(), 0);
    ASSERT_EQ(bag.count(), 1u);
    EXPECT_EQ(bag.record(0)->productId & 0xFFFF, 0x4247u);
    cp::MavlinDevice device(bag.library(), *bag.record(0));
    ASSERT_TRUE(device.hasPipe());

    cp_test::FakeHost host;
    host.page.bindControls();
    host.device = &device;
    host.page.load();
    EXPECT_EQ(host.ctrl(kAsioBits).selectedData(), 24);
    const intptr_t buffer = host.ctrl(kAsioBuffer).selectedData();
    const int32_t ppq = host.ctrl(kSlider).value;
    // The audio driver refuses the default-format messages: the lists show the fallback.
    EXPECT_EQ(host.ctrl(kDefaultRate).selectedData(), 48000);
    EXPECT_EQ(host.ctrl(kDefaultBits).selectedData(), 24);
    EXPECT_GE(ppq, 1);
    EXPECT_LE(ppq, 6);

    host.userSelects(kAsioBits, 16);
    host.userSets(kSlider, ppq == 6 ? 1 : 6);
    uint32_t bits = 0, frames = 0, unitPpq = 0;
    ASSERT_EQ(device.getAsioSettings(&bits, &frames), 0);
    EXPECT_EQ(bits, 16u);
    ASSERT_EQ(device.getPacketsPerQuantum(&unitPpq), 0);
    EXPECT_EQ(unitPpq, ppq == 6 ? 1u : 6u);
    EXPECT_TRUE(host.applyEnabled);

    // The ASIO driver opened now sees the control panel's depth.
    createAndInit();
    pa::AsioChannelInfo info{0, 1, 0, 0, 0, {}};
    ASSERT_EQ(driver->getChannelInfo(&info), pa::ASE_OK);
    EXPECT_EQ(info.type, pa::ASIOSTInt16LSB);

    // The driver takes a new buffer size without writing a reply: a success.
    ASSERT_EQ(device.getAsioSettings(&bits, &frames), 0);
    EXPECT_EQ(device.setAsioSettings(16, frames), 0);

    host.page.commit(true);  // Cancel
    ASSERT_EQ(device.getAsioSettings(&bits, &frames), 0);
    EXPECT_EQ(bits, 24u);
    if (buffer) {
        EXPECT_EQ(frames, uint32_t(buffer));
    }
    ASSERT_EQ(device.getPacketsPerQuantum(&unitPpq), 0);
    EXPECT_EQ(unitPpq, uint32_t(ppq));
}

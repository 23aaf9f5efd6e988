#include <gtest/gtest.h>

#include <cstring>
#include <initializer_list>
#include <memory>
#include <vector>

#include "driverprotocol/DeviceControl.h"
#include "driverprotocol/Protocol.h"
#include "platform/deviceio/DeviceIo.h"
#include "platform/kernel/KernelSim.h"
#include "platform/usbtarget/UsbTargetTesting.h"
#include "platform/wdf/DriverIoHarness.h"
#include "simunit/UnitUsbFace.h"

namespace {

using namespace vuvizuvivi;
using namespace usbaudio::devicecontrol;
namespace dio = platform::deviceio;

// One harness record: op, handle, code, the words in, out bytes.
void addRecord(std::vector<uint8_t>& input, uint8_t op, uint8_t handle, uint32_t code,
               std::initializer_list<uint32_t> words, uint16_t out) {
    std::vector<uint8_t> in;
    for (uint32_t w : words) {
        const auto* b = reinterpret_cast<const uint8_t*>(&w);
        in.insert(in.end(), b, b + 4);
    }
    platform::wdf::appendRecord(input, op, handle, code, in, out);
}

// The driver on the simulated unit through the harness, as its message
// fuzz target drives it.
struct Rig {
    platform::usbsim::Bus bus;
    simunit::UnitUsbFace unit{platform::usbsim::Speed::High};
    std::unique_ptr<platform::usbtarget::DeviceIoSource> source;
    std::unique_ptr<platform::wdf::DriverIoHarness> harness;

    explicit Rig(bool restart) {
        unit.plug(bus);
        source = std::make_unique<platform::usbtarget::DeviceIoSource>(bus);
        platform::wdf::HarnessOptions options;
        options.library = KASMO_USBAUDIO_TEST_DRIVER;
        for (const auto& n : dio::presentDevices()) {
            if (n.instanceId.find("USB\\VID_0E41&PID_") == 0) {
                options.device.node = n;
            }
        }
        options.fileNames = {"", "\\VuvizuviviCallbackDevice"};
        options.restartDevice = restart;
        harness = std::make_unique<platform::wdf::DriverIoHarness>(options);
    }
    ~Rig() {
        harness.reset();
        source.reset();
        bus.stopScheduler();
        platform::kernel::stopDispatchWorkers();
        platform::usbtarget::releaseAll();
    }
};

}  // namespace

// An opener's application id and the ASIO format are answered the same
// alone and after inputs that reopened handles and set another format,
// once the harness starts the device anew after each input; without that,
// both carry over.
TEST(HarnessRestart, AnswersTheAppIdAndFormatAloneAsAfterOthers) {
    std::vector<uint8_t> probe;
    addRecord(probe, 0, 0, JX_IOCTL_GET_APP_CONTEXT, {}, 4);
    addRecord(probe, 0, 1, JX_IOCTL_GET_APP_CONTEXT, {}, 4);
    addRecord(probe, 0, 0, JX_IOCTL_MESSAGE, {12, IM_ASIO_GET_FORMAT, 0}, 64);
    std::vector<uint8_t> others;
    addRecord(others, 2, 0, 0, {}, 0);
    addRecord(others, 0, 0, JX_IOCTL_MESSAGE, {20, IM_ASIO_SET_FORMAT, 0, 16, 44100}, 0);
    for (const bool restart : {true, false}) {
        SCOPED_TRACE(restart);
        uint64_t alone = 0;
        {
            Rig rig(restart);
            ASSERT_TRUE(rig.harness->ready());
            ASSERT_TRUE(rig.harness->run(probe.data(), probe.size()).empty());
            alone = rig.harness->lastAnswers();
        }
        Rig rig(restart);
        ASSERT_TRUE(rig.harness->ready());
        for (int round = 0; round < 2; ++round) {
            ASSERT_TRUE(rig.harness->run(others.data(), others.size()).empty());
            ASSERT_TRUE(rig.harness->ready());
            ASSERT_TRUE(rig.harness->run(probe.data(), probe.size()).empty());
            EXPECT_EQ(rig.harness->lastAnswers() == alone, restart) << round;
        }
    }
    EXPECT_TRUE(platform::kernel::outstandingPool().empty());
}

// The AVStream driver stacked above the USB audio driver on the simulated
// unit: start against the real lower driver, and the Vuvizuvivi's opens
// through platform/deviceio still reaching the USB audio driver.

#include <gtest/gtest.h>

#include "AudioStackFixture.h"
#include "DriverFixture.h"
#include "driverprotocol/DeviceControl.h"
#include "platform/ks/FrameworkLower.h"
#include "platform/ks/KsHost.h"

namespace avstream {
namespace {

namespace ks = platform::ks;
namespace dio = platform::deviceio;
namespace clk = platform::clock;
using namespace usbaudio::internal;

class StackTest : public avstream_test::AudioStackFixture {
protected:
    // Published above too, as the device's interfaces are once it starts.
    void stack() {
        AudioStackFixture::stack();
        if (!HasFatalFailure()) {
            ks::publishAbove(avstream, top, dio::presentInterfaces(usbaudio::UsbAudioDeviceInterface));
        }
    }
    void TearDown() override {
        for (HANDLE h : handles) {
            dio::CloseHandle(h);
        }
        handles.clear();
        AudioStackFixture::TearDown();
    }
};

TEST_F(StackTest, StartLearnsTheUnitAndWritesHeadersTheUsbDriverAccepts) {
    stack();
    // Product 0x4247 has the MIDI filters: the product id came from below.
    EXPECT_EQ((std::vector<std::string>{"GLOBAL", "AudioRender", "MidiCapture", "MidiRender"}), avstream.factories(top));
    // The USB audio driver takes a ring only when its header is version 1.
    for (uint32_t kind : {AVSM_AUDIO_CAPTURE_PIN, AVSM_AUDIO_RENDER_PIN}) {
        Reply ready = internal(JX_IOCTL_MESSAGE, message(AVSM_SHARED_BUFFER_READY, {kind}), 0);
        EXPECT_TRUE(ready.ok) << kind;
    }
}

TEST_F(StackTest, VuvizuviviOpensStillReachTheUsbDriver) {
    stack();
    HANDLE h = open();
    Reply caps = control(h, JX_IOCTL_DEV_CAPS, {}, 200);
    ASSERT_TRUE(caps.ok) << caps.error;
    EXPECT_EQ(156u, caps.bytes.size());
    HANDLE callbacks = open("\\VuvizuviviCallbackDevice");
    EXPECT_NE(dio::INVALID_HANDLE_VALUE, callbacks);
    close(callbacks);
    // The requests do pass through the AVStream driver: once it lost its
    // device, the forwarded file's requests fail there.
    avstream.surpriseRemoval(top);
    EXPECT_FALSE(control(h, JX_IOCTL_DEV_CAPS, {}, 200).ok);
    close(h);
}

TEST_F(StackTest, VuvizuviviCallbacksStillArriveThroughTheStack) {
    stack();
    HANDLE h = open();
    const auto words = [](std::initializer_list<uint32_t> w) {
        std::vector<uint8_t> v;
        for (uint32_t x : w) {
            v.resize(v.size() + 4);
            vuvizuvivi::writeU32(v.data() + v.size() - 4, x);
        }
        return v;
    };
    Reply context = control(h, JX_IOCTL_GET_APP_CONTEXT, {}, 4);
    ASSERT_TRUE(context.ok);
    const uint32_t id = vuvizuvivi::readU32(context.bytes.data());
    EXPECT_FALSE(control(h, JX_IOCTL_CALLBACK, words({id}), 16).ok) << "the first request arms";
    usbaudio_test::PendingRequest pending(
        [&] { return control(h, JX_IOCTL_CALLBACK, words({id}), 16); });
    clk::sleepMs(20);
    EXPECT_FALSE(pending.done()) << "a callback request waits for an event";
    // The unit powering down sends the opener its terminate record, which
    // reaches it through the AVStream driver; the opener then lets go.
    clk::expectSimulationThread();
    std::thread closer([&] {
        clk::SimulationThread sim(true);
        const Reply record = pending.wait();
        EXPECT_TRUE(record.ok) << record.error;
        EXPECT_EQ(words({12, 1, 1}), record.bytes);
        close(h);
    });
    EXPECT_EQ(STATUS_SUCCESS, host->d0Exit(device, WdfPowerDeviceD3));
    closer.join();
    EXPECT_EQ(STATUS_SUCCESS, host->d0Entry(device, WdfPowerDeviceD3));
}

TEST_F(StackTest, FilterInterfacesArePublishedWhileStartedAndOpenThroughDeviceIo) {
    stack();
    const auto captures = dio::presentInterfaces(ks::KSCATEGORY_CAPTURE);
    ASSERT_EQ(1u, captures.size());
    EXPECT_EQ(node.instanceId, captures[0].instanceId);
    EXPECT_EQ(1u, dio::presentInterfaces(ks::KSCATEGORY_RENDER).size());
    // The two audio filters and the two MIDI filters.
    EXPECT_EQ(4u, dio::presentInterfaces(ks::KSCATEGORY_AUDIO).size());
    HANDLE h = dio::CreateFileA(captures[0].path.c_str(), dio::GENERIC_READ | dio::GENERIC_WRITE, 0, nullptr,
                                dio::OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(dio::INVALID_HANDLE_VALUE, h);
    // A property request from user mode reaches the capture filter.
    ks::KSP_PIN request{{ks::KSPROPSETID_Pin, ks::KSPROPERTY_PIN_GLOBALCINSTANCES, ks::KSPROPERTY_TYPE_GET}, 0, 0};
    ks::KSPIN_CINSTANCES answer{9, 9};
    dio::DWORD got = 0;
    ASSERT_TRUE(dio::DeviceIoControl(h, ks::IOCTL_KS_PROPERTY, &request, sizeof request, &answer, sizeof answer, &got,
                                     nullptr));
    EXPECT_EQ(8u, got);
    EXPECT_EQ(1u, answer.PossibleCount);
    EXPECT_EQ(0u, answer.CurrentCount);
    dio::CloseHandle(h);
    // Factories freed at stop take their interfaces with them.
    avstream.stop(top);
    EXPECT_TRUE(dio::presentInterfaces(ks::KSCATEGORY_CAPTURE).empty());
    ASSERT_EQ(STATUS_SUCCESS, avstream.start(top));
    EXPECT_EQ(1u, dio::presentInterfaces(ks::KSCATEGORY_CAPTURE).size());
}

}  // namespace
}  // namespace avstream

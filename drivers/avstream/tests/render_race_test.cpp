// The render pin's processing, started by a stream-pointer completion on one
// thread, against the pin being taken down (sleep) on another: processing
// must never write into a ring the state step has let go of, and a client
// polling the position meanwhile reads a consistent one.

#include <gtest/gtest.h>

#include <cstring>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

#include "driverprotocol/DeviceControl.h"
#include "platform/clock/Clock.h"
#include "platform/kernel/KernelSim.h"
#include "platform/ks/KsHost.h"

namespace avstream {
namespace {

using namespace platform::ks;
using namespace usbaudio::internal;
namespace clk = platform::clock;

// The USB audio driver: every message succeeds; stream-pointer requests are
// held while the test asks for it, else completed at once.
class HoldingUsbAudio : public LowerDevice {
public:
    HoldingUsbAudio() : buffer_(2 * 0x100000, 0) {}

    NTSTATUS dispatch(PIRP irp) override {
        PIO_STACK_LOCATION s = IoGetCurrentIrpStackLocation(irp);
        const ULONG code = s->DeviceIoControl.IoControlCode;
        ULONG_PTR info = 0;
        {
            std::lock_guard<std::mutex> hold(mutex_);
            if (code == JX_INTERNAL_IOCTL_AVSTREAM_AUDIO_RENDER_STREAMPOINTER && holding_) {
                held_.push_back(irp);
                return STATUS_PENDING;
            }
            if (s->MajorFunction == IRP_MJ_INTERNAL_DEVICE_CONTROL && code == JX_IOCTL_MESSAGE) {
                AvsmHeader h{};
                memcpy(&h, irp->SystemBuffer, sizeof h);
                const ULONG out = s->DeviceIoControl.OutputBufferLength;
                if (h.id == AVSM_GET_PID && out >= sizeof(AvsmPidReply)) {
                    const AvsmPidReply r{{16, h.id, 0}, 0x424B};
                    memcpy(irp->SystemBuffer, &r, sizeof r);
                    info = sizeof r;
                } else if (h.id == AVSM_GET_SHARED_BUFFER && out >= sizeof(AvsmSharedBufferReply)) {
                    const AvsmSharedBufferReply r{{24, h.id, 0}, static_cast<uint32_t>(buffer_.size()),
                                                  reinterpret_cast<uintptr_t>(buffer_.data())};
                    memcpy(irp->SystemBuffer, &r, sizeof r);
                    info = sizeof r;
                }
            }
        }
        irp->IoStatus.Status = STATUS_SUCCESS;
        irp->IoStatus.Information = info;
        IoCompleteRequest(irp, IO_NO_INCREMENT);
        return STATUS_SUCCESS;
    }

    void hold(bool on) {
        std::lock_guard<std::mutex> h(mutex_);
        holding_ = on;
    }
    // Stops holding and completes what was held, successfully.
    void release() {
        std::deque<PIRP> held;
        {
            std::lock_guard<std::mutex> h(mutex_);
            holding_ = false;
            held.swap(held_);
        }
        for (PIRP irp : held) {
            irp->IoStatus.Status = STATUS_SUCCESS;
            irp->IoStatus.Information = 0;
            IoCompleteRequest(irp, IO_NO_INCREMENT);
        }
    }

private:
    std::mutex mutex_;
    bool holding_ = false;
    std::deque<PIRP> held_;
    std::vector<uint8_t> buffer_;
};

// 4 channels, 24 bits, 48000 Hz: 5760 bytes a frame.
std::vector<uint8_t> renderFormat() {
    std::vector<uint8_t> f(104, 0);
    const KSDATAFORMAT h{104, 0, 12, 0, KSDATAFORMAT_TYPE_AUDIO, KSDATAFORMAT_SUBTYPE_PCM,
                         KSDATAFORMAT_SPECIFIER_WAVEFORMATEX};
    const WAVEFORMATEX w{WAVE_FORMAT_PCM, 4, 48000, 48000 * 12, 12, 24, 22};
    memcpy(f.data(), &h, sizeof h);
    memcpy(f.data() + 64, &w, sizeof w);
    return f;
}

constexpr ULONG kFrame = 5760;

// The written offset a client polls for; the pin writes it on other threads.
uint64_t writeOffset(KsHost& host, PKSDEVICE device, PFILE_OBJECT pin) {
    const KSPROPERTY request{KSPROPSETID_Audio, KSPROPERTY_AUDIO_POSITION, KSPROPERTY_TYPE_GET};
    KSAUDIO_POSITION position{};
    ULONG_PTR got = 0;
    host.property(device, pin, &request, sizeof request, &position, sizeof position, &got);
    return position.WriteOffset;
}

TEST(RenderRaceTest, CompletionStartedProcessingNeverWritesARingTheSleepReleased) {
    clk::ScopedDiscrete discrete{0};
    clk::SimulationThread me;
    KsHost host;
    ASSERT_EQ(STATUS_SUCCESS, host.load(KASMO_AVSTREAM_DRIVER));
    auto lower = std::make_shared<HoldingUsbAudio>();
    PKSDEVICE device = nullptr;
    ASSERT_EQ(STATUS_SUCCESS, host.addDevice(lower, &device));
    ASSERT_EQ(STATUS_SUCCESS, host.start(device));
    PFILE_OBJECT filter = nullptr, pin = nullptr;
    ASSERT_EQ(STATUS_SUCCESS, host.create(device, u"\\AudioRender", &filter));
    const std::vector<uint8_t> format = renderFormat();
    ASSERT_EQ(STATUS_SUCCESS,
              host.createPin(device, filter, 0, format.data(), static_cast<ULONG>(format.size()), &pin));
    ASSERT_EQ(STATUS_SUCCESS, host.setPinState(device, pin, KSSTATE_RUN));

    const std::vector<uint8_t> bytes(kFrame, 0x5A);
    size_t submitted = 0, completed = 0;
    for (int round = 0; round < 2000; ++round) {
        // One frame sent and held below; the next waits at the leading edge
        // (no clone for it), so the held request's completion processes it.
        lower->hold(true);
        ASSERT_EQ(STATUS_SUCCESS, host.submitFrame(pin, bytes.data(), kFrame, kFrame, nullptr));
        failNextStreamPointerClonesForTesting(1);
        ASSERT_EQ(STATUS_SUCCESS, host.submitFrame(pin, bytes.data(), kFrame, kFrame, nullptr));
        submitted += 2;
        std::thread completion([&] {
            clk::SimulationThread sim;
            lower->release();
        });
        uint64_t polled = 0;
        std::thread poller([&] {
            clk::SimulationThread sim;
            polled = writeOffset(host, device, pin);
        });
        host.setPower(device, PowerDeviceD3, PowerDeviceD0);
        completion.join();
        poller.join();
        // Whole frames only, never more than were sent.
        EXPECT_EQ(0u, polled % kFrame) << round;
        EXPECT_LE(polled, submitted * kFrame) << round;
        host.setPower(device, PowerDeviceD0, PowerDeviceD3);
        completed += host.takeCompletedFrames(pin).size();
    }
    // Stop lets every frame go: none is lost or left held.
    ASSERT_EQ(STATUS_SUCCESS, host.setPinState(device, pin, KSSTATE_STOP));
    completed += host.takeCompletedFrames(pin).size();
    EXPECT_EQ(submitted, completed);
    EXPECT_EQ(0u, host.queuedFrames(pin));
    host.close(device, pin);
    host.close(device, filter);
    host.removeDevice(device);
    host.unload();
    EXPECT_EQ(platform::kernel::takeViolations(), std::vector<std::string>{});
}

}  // namespace
}  // namespace avstream

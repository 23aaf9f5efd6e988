/*
 * Loads the AVStream driver into a simulated KS host and takes devices through start, stop, open,
 * timeout and removal above a fake lower device. The fixture loads the driver before a test and
 * unloads it afterwards, then expects no kernel violations to be left. A test builds the fake,
 * sets its failure switches before start, and compares the messages and file names recorded there
 * with the filter factories the host lists. Time runs on a discrete simulated clock that the
 * fixture holds, which lets the timeout case cover five seconds.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "driverprotocol/DeviceControl.h"
#include "drivers/avstream/DeviceSupport.h"
#include "platform/clock/Clock.h"
#include "platform/kernel/KernelSim.h"
#include "platform/ks/KsHost.h"

namespace avstream {
namespace {

using namespace platform::ks;
using namespace usbaudio::internal;
namespace clk = platform::clock;

// The USB audio driver as the AVStream driver sees it: answers the product
// id and shared-buffer messages, records what reaches it.
class FakeUsbAudio : public LowerDevice {
public:
    // The buffer has two halves of 0x10000 bytes. The tests read the capture header at offset 0
    // and the render header at size() / 2, which is 65536. It starts zeroed, so a header that was
    // not written shows as zeros.
    explicit FakeUsbAudio(uint32_t pid) : productId(pid), buffer(2 * 0x10000, 0) {}

    // Answers and completes the request before returning, except for a control message while hang
    // is set, which stays pending until its cancel routine completes it.
    NTSTATUS dispatch(PIRP irp) override {
        PIO_STACK_LOCATION s = IoGetCurrentIrpStackLocation(irp);
        std::lock_guard<std::mutex> hold(mutex);
        NTSTATUS status = STATUS_SUCCESS;
        ULONG_PTR info = 0;
        majors.push_back(s->MajorFunction);
        if (s->FileObject) {
            // FileName.Length counts bytes, hence the halving: the name \GLOBAL has length 14 and
            // gives 7 characters. A name is stored per request, not per open, so one handle's
            // create, control, cleanup and close add four entries.
            names.emplace_back(s->FileObject->FileName.Buffer, s->FileObject->FileName.Length / 2);
        }
        if (s->MajorFunction == IRP_MJ_INTERNAL_DEVICE_CONTROL && s->DeviceIoControl.IoControlCode == JX_IOCTL_MESSAGE) {
            AvsmHeader h{};
            // The same system buffer carries the message in and the reply out, so the header is
            // copied to a local before the reply overwrites it.
            memcpy(&h, irp->SystemBuffer, sizeof h);
            messages.push_back(h.id);
            if (hang) {
                held = irp;
                // The lambda captures nothing, so it converts to the plain function pointer that a
                // cancel routine must be. Completing the request here is what ends the wait of a
                // start that has given up on it.
                IoSetCancelRoutine(irp, [](PDEVICE_OBJECT, PIRP cancelled) {
                    cancelled->IoStatus.Status = STATUS_CANCELLED;
                    IoCompleteRequest(cancelled, IO_NO_INCREMENT);
                });
                return STATUS_PENDING;
            }
            const ULONG out = s->DeviceIoControl.OutputBufferLength;
            // Testing the output length before the copy keeps the reply inside what the caller
            // asked for; a shorter output buffer falls through to STATUS_INVALID_DEVICE_REQUEST.
            if (h.id == AVSM_GET_PID && out >= sizeof(AvsmPidReply)) {
                AvsmPidReply r{{16, h.id, 0}, productId};
                memcpy(irp->SystemBuffer, &r, sizeof r);
                info = failPid ? STATUS_UNSUCCESSFUL : sizeof r;
                status = failPid ? STATUS_INVALID_DEVICE_REQUEST : STATUS_SUCCESS;
            } else if (h.id == AVSM_GET_SHARED_BUFFER && out >= sizeof(AvsmSharedBufferReply)) {
                // The reply holds the address of the vector's own storage, so the headers the
                // driver writes land where the tests read them. Resizing buffer after this point
                // would leave the driver with a stale address.
                AvsmSharedBufferReply r{{24, h.id, 0}, static_cast<uint32_t>(buffer.size()),
                                        reinterpret_cast<uintptr_t>(buffer.data())};
                memcpy(irp->SystemBuffer, &r, sizeof r);
                info = sizeof r;
            } else {
                status = STATUS_INVALID_DEVICE_REQUEST;
            }
            if (failPid) info = 0;
        }
        irp->IoStatus.Status = status;
        irp->IoStatus.Information = info;
        IoCompleteRequest(irp, IO_NO_INCREMENT);
        // The status is returned from the local because the request belongs to its issuer again
        // once it has been completed.
        return status;
    }

    uint32_t productId;
    std::vector<uint8_t> buffer;
    std::mutex mutex;
    std::vector<UCHAR> majors;
    std::vector<std::u16string> names;
    std::vector<uint32_t> messages;
    // Both switches act while start is sending its product query, so a test sets them before it
    // calls start.
    bool failPid = false;
    bool hang = false;
    PIRP held = nullptr;
};

class DriverTest : public ::testing::Test {
protected:
    void SetUp() override {
        // A fatal failure in SetUp makes the test framework skip the test body, so no test runs
        // against a driver that did not load.
        ASSERT_EQ(STATUS_SUCCESS, host.load(KASMO_AVSTREAM_DRIVER));
    }
    void TearDown() override {
        // Unloading first means that violations raised by the unload itself are also seen by the
        // check below.
        host.unload();
        EXPECT_EQ(platform::kernel::takeViolations(), std::vector<std::string>{});
    }
    // The checks here are EXPECT because the ASSERT macros work only in functions that return
    // void. After a failed add the returned pointer may still be null.
    PKSDEVICE addStarted(const std::shared_ptr<FakeUsbAudio>& lower) {
        PKSDEVICE d = nullptr;
        EXPECT_EQ(STATUS_SUCCESS, host.addDevice(lower, &d));
        EXPECT_EQ(STATUS_SUCCESS, host.start(d));
        return d;
    }
    // Members are destroyed in reverse order of declaration, so the host goes first and the
    // simulated clock and thread registration outlast it.
    clk::ScopedDiscrete discrete{0};
    clk::SimulationThread me;
    KsHost host;
};

// The order of the two messages is part of the check: the product id is asked for before the
// shared buffer.
TEST_F(DriverTest, FirstStartWritesHeadersAndCreatesFactories) {
    auto lower = std::make_shared<FakeUsbAudio>(0x424B);
    PKSDEVICE d = addStarted(lower);
    EXPECT_EQ((std::vector<uint32_t>{AVSM_GET_PID, AVSM_GET_SHARED_BUFFER}), lower->messages);
    EXPECT_EQ((std::vector<std::string>{"GLOBAL", "AudioRender", "MidiCapture", "MidiRender"}), host.factories(d));
    AvstreamRingHeader capture, render;
    memcpy(&capture, lower->buffer.data(), sizeof capture);
    // The render header begins the second half of the buffer, at byte 65536. Copying it out avoids
    // reading a structure through a byte pointer.
    memcpy(&render, lower->buffer.data() + lower->buffer.size() / 2, sizeof render);
    EXPECT_EQ(kRingMagic, capture.magic);
    EXPECT_EQ(4u, capture.ringChannels);
    EXPECT_EQ(4u, render.ringChannels);
    // A second start while started asks nothing.
    EXPECT_EQ(STATUS_SUCCESS, host.start(d));
    EXPECT_EQ(2u, lower->messages.size());
}

// The render header carries the unit's capture channel count, 20, beside its own 2 ring channels,
// so the two fields must not be mixed up.
TEST_F(DriverTest, Product5059HasNoMidiAndTwentyTwoHeaders) {
    auto lower = std::make_shared<FakeUsbAudio>(0x5059);
    PKSDEVICE d = addStarted(lower);
    EXPECT_EQ((std::vector<std::string>{"GLOBAL", "AudioRender"}), host.factories(d));
    AvstreamRingHeader render;
    memcpy(&render, lower->buffer.data() + lower->buffer.size() / 2, sizeof render);
    EXPECT_EQ(20u, render.deviceCaptureChannels);
    EXPECT_EQ(2u, render.ringChannels);
}

// Stopping removes the factories, yet the following start brings back all four with the message
// count still at 2. The answers of the first start must therefore survive a stop.
TEST_F(DriverTest, RestartRecreatesFactoriesWithoutAskingAgain) {
    auto lower = std::make_shared<FakeUsbAudio>(0x424B);
    PKSDEVICE d = addStarted(lower);
    host.stop(d);
    EXPECT_TRUE(host.factories(d).empty());
    ASSERT_EQ(STATUS_SUCCESS, host.start(d));
    EXPECT_EQ(4u, host.factories(d).size());
    EXPECT_EQ(2u, lower->messages.size());
}

// Without a product id the driver does not go on to ask for the shared buffer, and the MIDI
// factories are left out, but start still succeeds.
TEST_F(DriverTest, FailedProductQueryStillCreatesAudioFactories) {
    auto lower = std::make_shared<FakeUsbAudio>(0x424B);
    lower->failPid = true;
    PKSDEVICE d = addStarted(lower);
    EXPECT_EQ((std::vector<uint32_t>{AVSM_GET_PID}), lower->messages);
    EXPECT_EQ((std::vector<std::string>{"GLOBAL", "AudioRender"}), host.factories(d));
    EXPECT_EQ(0u, lower->buffer[4]);  // no header
}

// The name decides where an open goes. Letter case is ignored and a path below the device name is
// forwarded, while a mere prefix such as \Vuviz is neither forwarded nor opened.
TEST_F(DriverTest, ForwardsTheUsbDriversOpensAndKeepsFilterOpens) {
    auto lower = std::make_shared<FakeUsbAudio>(0x424B);
    PKSDEVICE d = addStarted(lower);
    struct Case {
        std::u16string name;
        bool forwarded;
        NTSTATUS status;
    } cases[] = {
        {u"\\VuvizuviviDevice", true, STATUS_SUCCESS},
        {u"\\VUVIZUVIVIDEVICE", true, STATUS_SUCCESS},
        {u"\\VuvizuviviDevice\\VuvizuviviCallbackDevice", true, STATUS_SUCCESS},
        {u"\\GLOBAL", false, STATUS_SUCCESS},
        {u"\\AudioRender", false, STATUS_SUCCESS},
        {u"\\Vuviz", false, STATUS_OBJECT_NAME_NOT_FOUND},
        {u"\\interp", false, STATUS_OBJECT_NAME_NOT_FOUND},
    };
    for (const auto& c : cases) {
        // The fake's list grows over the whole loop, so each case is measured against its own
        // starting count.
        const size_t before = lower->names.size();
        PFILE_OBJECT file = nullptr;
        EXPECT_EQ(c.status, host.create(d, c.name, &file)) << std::string(c.name.begin(), c.name.end());
        EXPECT_EQ(c.forwarded ? before + 1 : before, lower->names.size());
        if (!file) {
            continue;
        }
        uint8_t in[4] = {1, 2, 3, 4};
        // The result is checked only for forwarded handles. For them the last recorded name must
        // equal the opened one, which shows that the control request went down with the same file
        // object.
        const NTSTATUS control = host.deviceControl(d, file, 0x80002004, in, 4, nullptr, 0, nullptr);
        if (c.forwarded) {
            EXPECT_EQ(STATUS_SUCCESS, control);
            EXPECT_EQ(c.name, lower->names.back());
        }
        EXPECT_EQ(STATUS_SUCCESS, host.close(d, file));
        if (c.forwarded) {
            // create, device control, cleanup, close: all went down
            EXPECT_EQ(before + 4, lower->names.size());
        }
    }
}

TEST_F(DriverTest, ForwardedRequestOfRemovedDeviceFails) {
    auto lower = std::make_shared<FakeUsbAudio>(0x424B);
    PKSDEVICE d = addStarted(lower);
    PFILE_OBJECT file = nullptr;
    ASSERT_EQ(STATUS_SUCCESS, host.create(d, u"\\VuvizuviviDevice", &file));
    host.surpriseRemoval(d);
    // Counted after the removal, so that whatever the removal itself sent down does not disturb
    // the comparison. An unchanged count then proves that the request was failed without reaching
    // the lower device.
    const size_t before = lower->names.size();
    EXPECT_EQ(STATUS_INVALID_DEVICE_REQUEST, host.deviceControl(d, file, 0x80002004, nullptr, 0, nullptr, 0, nullptr));
    EXPECT_EQ(before, lower->names.size());
    host.close(d, file);
}

// Ten devices fill the driver's table and the eleventh add is refused. Removing the first one, not
// the latest, shows that an entry in the middle of use can be taken again.
TEST_F(DriverTest, EleventhAddFailsAndRemovalFreesItsEntry) {
    std::vector<PKSDEVICE> devices;
    for (int i = 0; i < 10; ++i) {
        PKSDEVICE d = nullptr;
        ASSERT_EQ(STATUS_SUCCESS, host.addDevice(std::make_shared<FakeUsbAudio>(0x424B), &d));
        devices.push_back(d);
    }
    PKSDEVICE extra = nullptr;
    EXPECT_EQ(STATUS_INSUFFICIENT_RESOURCES, host.addDevice(std::make_shared<FakeUsbAudio>(0x424B), &extra));
    // An orderly removal (no surprise) frees the entry too.
    host.removeDevice(devices[0]);
    EXPECT_EQ(STATUS_SUCCESS, host.addDevice(std::make_shared<FakeUsbAudio>(0x424B), &extra));
}

TEST_F(DriverTest, TimedOutStartCancelsAndAwaitsItsRequest) {
    auto lower = std::make_shared<FakeUsbAudio>(0x424B);
    lower->hang = true;
    PKSDEVICE d = nullptr;
    ASSERT_EQ(STATUS_SUCCESS, host.addDevice(lower, &d));
    // The lower bound is tested against this moment because the wait is measured on the simulated
    // clock. Start may take longer than 5000 ms, but not less.
    const auto t0 = clk::nowMs();
    // The product query times out after 5 s of virtual time and is cancelled;
    // start goes on without a shared buffer.
    EXPECT_EQ(STATUS_SUCCESS, host.start(d));
    EXPECT_GE(clk::nowMs() - t0, 5000u);
    EXPECT_EQ((std::vector<uint32_t>{AVSM_GET_PID}), lower->messages);
    EXPECT_EQ((std::vector<std::string>{"GLOBAL", "AudioRender"}), host.factories(d));
}

}  // namespace
}  // namespace avstream

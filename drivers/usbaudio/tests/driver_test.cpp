/*
 * Exercises the USB audio driver from a client's side against a simulated unit and a simulated
 * driver host. The fixture plugs in the unit and starts the driver; the tests then open handles,
 * send control codes or messages and look at the reply, the stored parameters, the probe of the
 * engine's state or the packets that reached the unit. Streaming is switched by IM_GENERIC_DEBUG,
 * which toggles, so tests depend on how often they have sent it. Others inject faults, hold a
 * close or take the device away to check that counts return to zero and nothing is left behind.
 */
#include <algorithm>
#include <atomic>
#include <thread>

#include "DriverFixture.h"

namespace usbaudio_test {
namespace {

using DriverTest = DriverFixture;

TEST_F(DriverTest, AttachesToTheHostsUnitAndAnswersItsCapabilities) {
    plugAndStart();
    ASSERT_FALSE(interfacePath().empty());
    HANDLE h = open();
    // The reply is 156 bytes long. A buffer one byte shorter is refused, and a larger one of 200
    // still gets back only 156.
    Reply shortBuffer = control(h, JX_IOCTL_DEV_CAPS, {}, 155);
    EXPECT_FALSE(shortBuffer.ok);
    EXPECT_EQ(shortBuffer.error, dio::ERROR_INVALID_PARAMETER);

    Reply caps = control(h, JX_IOCTL_DEV_CAPS, {}, 200);
    ASSERT_TRUE(caps.ok);
    ASSERT_EQ(caps.bytes.size(), 156u);
    // The comparison covers the whole reply, so every byte outside the four fields written here
    // has to be zero.
    std::vector<uint8_t> expected(156, 0);
    writeU32(expected.data(), 156);
    writeU64(expected.data() + 4, 0xC);
    writeU64(expected.data() + 68, 0x80);
    writeU64(expected.data() + 76, 0x7FFE0E);
    EXPECT_EQ(caps.bytes, expected);
    EXPECT_EQ(probe().sampleRate, 48000u);  // asked of the unit's clock
}

TEST_F(DriverTest, WithoutAFamilyForTheUnitPrepareFailsAndNothingLeaks) {
    // A unit the driver recognises but has no family for.
    UnitSetup recognised;
    recognised.productId = 0x4241;
    plugAndAdd(recognised, KASMO_USBAUDIO_DRIVER);
    // The failed start must not leave a device interface behind that a client could open.
    EXPECT_EQ(host->start(device), STATUS_NO_MEMORY);
    EXPECT_TRUE(interfacePath().empty());
}

TEST_F(DriverTest, UnsupportedIdsAreRefusedBeforeAnyBufferCheck) {
    plugAndStart();
    HANDLE h = open();
    // 581 is a message id of the vocabulary the unit does not answer; with
    // a reply buffer large enough for anything it is still refused.
    for (uint32_t id : {581u, 576u, 640u, 0xF0000000u, 1216u}) {
        // The reply buffer of 64 bytes is the same for every id, so the error comes from the id
        // and not from a size.
        Reply r = send(h, message(id, {0, 0, 0}), 64);
        EXPECT_FALSE(r.ok) << id;
        EXPECT_EQ(r.error, dio::ERROR_INVALID_FUNCTION) << id;
    }
    // A message shorter than its header never reaches a handler.
    Reply tiny = control(h, JX_IOCTL_MESSAGE, {1, 2, 3, 4}, 4);
    EXPECT_FALSE(tiny.ok);
}

TEST_F(DriverTest, InternalCodesAreRefusedFromUserMode) {
    plugAndStart();
    HANDLE h = open();
    for (uint32_t code : {JX_INTERNAL_IOCTL_MIDI_ACTIVATE, JX_INTERNAL_IOCTL_AVSTREAM_AUDIO_CAPTURE_THRESHOLD,
                          JX_INTERNAL_IOCTL_AVSTREAM_AUDIO_RENDER_SET_CHANNEL_PARAMETERS,
                          JX_INTERNAL_IOCTL_MIDI_RETRIEVE, 0x80002FF0u}) {
        // Request and reply both get 64 bytes, which keeps a size check from being the reason for
        // the refusal. The expected error is the one for an unknown function.
        Reply r = control(h, code, std::vector<uint8_t>(64, 0), 64);
        EXPECT_FALSE(r.ok) << std::hex << code;
        EXPECT_EQ(r.error, dio::ERROR_INVALID_FUNCTION) << std::hex << code;
    }
}

TEST_F(DriverTest, UsbLibraryCodesReadTheDeviceDescriptorAndStatus) {
    plugAndStart();
    HANDLE h = open();
    Reply d = control(h, JX_USBLIB_IOCTL_GET_DEVICE_DESCRIPTOR, {}, 64);
    ASSERT_TRUE(d.ok);
    EXPECT_EQ(d.bytes, simunit::UnitUsbFace::deviceDescriptor());
    // A device descriptor is 18 bytes long, so 17 must fail.
    EXPECT_FALSE(control(h, JX_USBLIB_IOCTL_GET_DEVICE_DESCRIPTOR, {}, 17).ok);
    Reply s = control(h, JX_USBLIB_IOCTL_GET_DEVICE_STATUS, {}, 2);
    ASSERT_TRUE(s.ok);
    EXPECT_EQ(s.bytes.size(), 2u);
}

TEST_F(DriverTest, PacketsPerQuantumIsClampedAndWrittenBackAtOnce) {
    plugAndStart();
    HANDLE h = open();
    // Defaults written back at prepare.
    EXPECT_EQ(host->parameter("PacketsPerQuantum"), std::optional<ULONG>(1));
    EXPECT_EQ(host->parameter("TolerateShortTakeoff"), std::optional<ULONG>(0));
    // Pairs of the value asked for and the value stored, which is held between 1 and 6. The
    // message carries -3 as 0xFFFFFFFD, so the driver has to read it as signed: clamped as an
    // unsigned number it would end at 6 instead of 1.
    const std::pair<int32_t, uint32_t> cases[] = {{9, 6}, {0, 1}, {-3, 1}, {4, 4}, {6, 6}, {1, 1}};
    for (auto [asked, stored] : cases) {
        ASSERT_TRUE(send(h, message(IM_AUDIO_SET_PPQ, {static_cast<uint32_t>(asked)}), 16).ok);
        EXPECT_EQ(host->parameter("PacketsPerQuantum"), std::optional<ULONG>(stored)) << asked;
        Reply r = send(h, message(IM_AUDIO_GET_PPQ, {0}), 16);
        ASSERT_TRUE(r.ok);
        ASSERT_EQ(r.bytes.size(), 16u);
        // Layout of a reply: total size at 0, message id at 4 and the payload from 12, here a
        // single value, which makes 16 bytes.
        EXPECT_EQ(readU32(r.bytes.data()), 16u);
        EXPECT_EQ(readU32(r.bytes.data() + 4), IM_AUDIO_GET_PPQ);
        EXPECT_EQ(readU32(r.bytes.data() + 12), stored) << asked;
    }
    // Too short a request or reply buffer is refused.
    EXPECT_FALSE(send(h, message(IM_AUDIO_SET_PPQ), 16).ok);
    EXPECT_FALSE(send(h, message(IM_AUDIO_GET_PPQ, {0}), 15).ok);
    // The statistics are written back with the value.
    EXPECT_EQ(host->parameter("LateInterrupts"), std::optional<ULONG>(0));
}

TEST_F(DriverTest, EachOpenReloadsTheParametersAndEachCloseSavesTheStatistics) {
    plugAndStart();
    host->setParameter("PacketsPerQuantum", 3);
    // Nothing has streamed, so the driver's own count is 0. The 77 is a marker: it survives the
    // open, which only reads, and gives way to 0 when the close writes the statistics.
    host->setParameter("LateInterrupts", 77);
    HANDLE h = open();
    Reply r = send(h, message(IM_AUDIO_GET_PPQ, {0}), 16);
    ASSERT_TRUE(r.ok);
    EXPECT_EQ(readU32(r.bytes.data() + 12), 3u) << "read again when the handle opened";
    EXPECT_EQ(host->parameter("LateInterrupts"), std::optional<ULONG>(77));
    close(h);
    EXPECT_EQ(host->parameter("LateInterrupts"), std::optional<ULONG>(0)) << "written back at the close";
}

TEST_F(DriverTest, AStoredPacketsPerQuantumBeyondAUrbIsClamped) {
    // Has to be in place before plugAndStart, since this test is about a value the driver finds
    // already stored.
    parameters.push_back({"PacketsPerQuantum", 9});
    plugAndStart();
    HANDLE h = open();
    Reply r = send(h, message(IM_AUDIO_GET_PPQ, {0}), 16);
    ASSERT_TRUE(r.ok);
    EXPECT_EQ(readU32(r.bytes.data() + 12), 6u);
}

TEST_F(DriverTest, AudioFormatReportsTheDeviceFormat) {
    plugAndStart({usbsim::Speed::High, 96000});
    HANDLE h = open();
    Reply r = send(h, message(IM_AUDIO_GET_FORMAT), 20);
    ASSERT_TRUE(r.ok);
    ASSERT_EQ(r.bytes.size(), 20u);
    EXPECT_EQ(readU32(r.bytes.data()), 20u);
    EXPECT_EQ(readU32(r.bytes.data() + 12), 32u);
    EXPECT_EQ(readU32(r.bytes.data() + 16), 96000u);
    EXPECT_FALSE(send(h, message(IM_AUDIO_GET_FORMAT), 19).ok);
}

// Builds a control message: size at 0, id at 4, then the 8 setup bytes at 12 to 19 with their
// 16-bit fields in little-endian order, and the data from 20. A value of 0x0100 is stored as 00
// 01. length only fills the setup field and dataBytes sets the real size, so a test can make the
// two disagree.
std::vector<uint8_t> controlPacket(uint8_t type, uint8_t request, uint16_t value, uint16_t index, uint16_t length,
                                   size_t dataBytes) {
    std::vector<uint8_t> m(20 + dataBytes);
    writeU32(m.data(), static_cast<uint32_t>(m.size()));
    writeU32(m.data() + 4, IM_USB_CONTROL_PACKET);
    m[12] = type;
    m[13] = request;
    m[14] = static_cast<uint8_t>(value);
    m[15] = static_cast<uint8_t>(value >> 8);
    m[16] = static_cast<uint8_t>(index);
    m[17] = static_cast<uint8_t>(index >> 8);
    m[18] = static_cast<uint8_t>(length);
    m[19] = static_cast<uint8_t>(length >> 8);
    return m;
}

TEST_F(DriverTest, ControlPacketBothWays) {
    plugAndStart();
    HANDLE h = open();
    // Device to host: the device descriptor comes back after the header.
    Reply d = send(h, controlPacket(0x80, 6, 0x0100, 0, 18, 0), 30);
    ASSERT_TRUE(d.ok) << d.error;
    ASSERT_EQ(d.bytes.size(), 30u);
    EXPECT_EQ(readU32(d.bytes.data()), 30u);
    EXPECT_EQ(readU32(d.bytes.data() + 4), IM_USB_CONTROL_PACKET);
    EXPECT_EQ(std::vector<uint8_t>(d.bytes.begin() + 12, d.bytes.end()), simunit::UnitUsbFace::deviceDescriptor());
    // Host to device without data: clearing the playback endpoint's halt.
    Reply clear = send(h, controlPacket(0x02, 1, 0, 0x02, 0, 0), 20);
    EXPECT_TRUE(clear.ok) << clear.error;
    EXPECT_TRUE(clear.bytes.empty());
    // A request the unit stalls fails.
    EXPECT_FALSE(send(h, controlPacket(0xC0, 0x55, 0, 0, 4, 0), 16).ok);
}

TEST_F(DriverTest, ControlPacketShorterThanItsDataFails) {
    plugAndStart();
    HANDLE h = open();
    // Host to device: 8 data bytes announced, 4 sent.
    Reply out = send(h, controlPacket(0x21, 1, 0x0100, 0x1001, 8, 4), 24);
    EXPECT_FALSE(out.ok);
    EXPECT_EQ(out.error, dio::ERROR_INVALID_PARAMETER);
    // Device to host: no room for the 18 bytes asked.
    Reply in = send(h, controlPacket(0x80, 6, 0x0100, 0, 18, 0), 29);
    // One byte less than the 12 + 18 needed.
    EXPECT_FALSE(in.ok);
    EXPECT_EQ(in.error, dio::ERROR_INVALID_PARAMETER);
    // No setup packet at all.
    Reply none = send(h, message(IM_USB_CONTROL_PACKET, {0}), 16);
    EXPECT_FALSE(none.ok);
    EXPECT_EQ(none.error, dio::ERROR_INVALID_PARAMETER);
}

TEST_F(DriverTest, ASecondControlTransferWaitsForTheFirst) {
    plugAndStart();
    HANDLE first = open();
    HANDLE second = open();
    // The unit answers the next control request 300 ms late.
    usbsim::Fault slow;
    slow.kind = usbsim::Fault::Delay;
    slow.delayNs = 300'000'000;
    unit->device()->injectFault(0, slow);
    std::atomic<bool> done{false};
    Reply other{};
    // Announced here, before the thread is created, and taken up by the SimulationThread object at
    // the start of the thread. The test with parallel requests uses the same order.
    clk::expectSimulationThread();
    std::thread t([&] {
        clk::SimulationThread sim(true);
        other = send(second, controlPacket(0x80, 6, 0x0100, 0, 18, 0), 30);
        done = true;
    });
    Reply mine = send(first, controlPacket(0x80, 6, 0x0100, 0, 18, 0), 30);
    // Waits in simulated time and joins only once the other request is done, so the join itself
    // has nothing left to wait for. other is written before done is set. Which of the two requests
    // meets the delay is left open; both must succeed in full.
    while (!done) {
        clk::sleepMs(1);
    }
    t.join();
    EXPECT_TRUE(mine.ok) << mine.error;
    EXPECT_TRUE(other.ok) << other.error;
    EXPECT_EQ(mine.bytes.size(), 30u);
    EXPECT_EQ(other.bytes.size(), 30u);
}

TEST_F(DriverTest, DebugLoopbackEchoesTheRequest) {
    plugAndStart();
    HANDLE h = open();
    std::vector<uint8_t> m = message(IM_DEBUG_LOOPBACK, {1, 2, 3, 0xDEADBEEF});
    Reply r = send(h, m, 64);
    ASSERT_TRUE(r.ok);
    EXPECT_EQ(r.bytes, m);
    Reply small = send(h, m, static_cast<uint32_t>(m.size() - 1));
    EXPECT_FALSE(small.ok);
    EXPECT_EQ(small.error, dio::ERROR_INVALID_PARAMETER);
}

// Asks for the mapping of the timing ring on this handle and returns its address, or null if the
// reply does not have its 24 bytes: the header, the ring size at 12 and the address at 16. Callers
// must check for null before they touch the ring.
uint8_t* dashboard(DriverFixture& f, HANDLE h) {
    DriverFixture::Reply r = f.send(h, DriverFixture::message(IM_GET_DRIVER_DASHBOARD, {0, 0, 0}), 24);
    EXPECT_TRUE(r.ok);
    if (r.bytes.size() != 24) {
        return nullptr;
    }
    EXPECT_EQ(readU32(r.bytes.data() + 12), kTimingRingSize);
    // The whole 64-bit address, not a sign-extended low half.
    return reinterpret_cast<uint8_t*>(static_cast<uintptr_t>(readU64(r.bytes.data() + 16)));
}

TEST_F(DriverTest, EachOpenerMapsTheSameUserPool) {
    plugAndStart();
    HANDLE a = open();
    HANDLE b = open();
    uint8_t* ringA = dashboard(*this, a);
    uint8_t* ringB = dashboard(*this, b);
    ASSERT_NE(ringA, nullptr);
    ASSERT_NE(ringB, nullptr);
    EXPECT_NE(ringA, ringB);
    // The addresses differ but the memory is shared, so a write through one shows in the other.
    // The last byte is used to show that the mapping reaches the full size.
    ringA[kTimingRingSize - 1] = 0x5A;
    EXPECT_EQ(ringB[kTimingRingSize - 1], 0x5A);
    // The callback path, or any other name, gets no mapping: success
    // without a reply.
    for (const char* name : {"\\VuvizuviviCallbackDevice", "\\VuvizuviviDevicX", "\\Other"}) {
        HANDLE other = open(name);
        Reply r = send(other, message(IM_GET_DRIVER_DASHBOARD, {0, 0, 0}), 24);
        EXPECT_TRUE(r.ok) << name;
        EXPECT_TRUE(r.bytes.empty()) << name;
    }
}

TEST_F(DriverTest, TheUserPoolOutlivesReleaseWhileMapped) {
    plugAndStart();
    HANDLE h = open();
    uint8_t* ring = dashboard(*this, h);
    ASSERT_NE(ring, nullptr);
    // The order is that of a removal: leave the working state, release the hardware, and only then
    // close the handle and remove the device. The mapping is used between release and close, when
    // only the opener still holds the pool.
    ASSERT_EQ(host->d0Exit(device, WdfPowerDeviceD3Final), STATUS_SUCCESS);
    ASSERT_EQ(host->releaseHardware(device), STATUS_SUCCESS);
    EXPECT_EQ(kernel::takeViolations(), std::vector<std::string>{});
    // The opener's mapping still reaches live memory.
    ring[100] = 7;
    EXPECT_EQ(ring[100], 7);
    close(h);
    host->removeDevice(device);
    // The pool went with the last mapping: unload finds no leak (TearDown).
}

// The framework runs a handle's close beside the hardware release (as on a
// surprise removal): the release waits for the family's close to end before
// the family goes.
TEST_F(DriverTest, TheHardwareReleaseWaitsForACloseInsideTheFamily) {
    plugAndStart();
    auto holdClose = reinterpret_cast<UsbAudioTestHoldCloseFn>(symbol("usbaudioTestHoldClose"));
    ASSERT_NE(holdClose, nullptr);
    HANDLE h = open();
    ASSERT_NE(dashboard(*this, h), nullptr);
    // 0 arms the hold, 1 asks whether a close has arrived in it, and 2 lets it go on. The release
    // may start only after 1 has answered yes; otherwise it could finish before the close is
    // inside the family and the test would prove nothing.
    holdClose(0);
    PendingRequest closer([&] {
        close(h);
        return Reply{true, 0, {}};
    });
    while (!holdClose(1)) {
        clk::sleepMs(1);
    }
    ASSERT_EQ(host->d0Exit(device, WdfPowerDeviceD3Final), STATUS_SUCCESS);
    PendingRequest releaser([&] {
        const NTSTATUS s = host->releaseHardware(device);
        return Reply{NT_SUCCESS(s), static_cast<dio::DWORD>(s), {}};
    });
    // Longer than the family's own wait for its openers to go.
    clk::sleepMs(10000);
    EXPECT_FALSE(releaser.done()) << "the family went while its close still ran";
    holdClose(2);
    EXPECT_TRUE(closer.wait().ok);
    EXPECT_TRUE(releaser.wait().ok);
    EXPECT_EQ(kernel::takeViolations(), std::vector<std::string>{});
}

TEST_F(DriverTest, RequestsOutsideTheWorkingStateAreRefused) {
    plugAndStart();
    HANDLE h = open();
    ASSERT_TRUE(send(h, message(IM_AUDIO_GET_PPQ, {0}), 16).ok);
    // A plain D3 instead of the final one: the hardware stays prepared, and the same handle must
    // work again after the return to the working state.
    ASSERT_EQ(host->d0Exit(device, WdfPowerDeviceD3), STATUS_SUCCESS);
    Reply r = send(h, message(IM_AUDIO_GET_PPQ, {0}), 16);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.error, dio::ERROR_INVALID_FUNCTION);
    EXPECT_FALSE(control(h, JX_IOCTL_DEV_CAPS, {}, 156).ok);
    ASSERT_EQ(host->d0Entry(device, WdfPowerDeviceD3), STATUS_SUCCESS);
    EXPECT_TRUE(send(h, message(IM_AUDIO_GET_PPQ, {0}), 16).ok);
}

TEST_F(DriverTest, GenericDebugTogglesStreamingEvenWhenTooShort) {
    plugAndStart();
    HANDLE h = open();
    // The message has a header but no payload and is refused, yet it has already switched
    // streaming on. The next one switches it off, and its value of 7 plays no part in that.
    EXPECT_FALSE(send(h, message(IM_GENERIC_DEBUG), 12).ok);
    EXPECT_EQ(probe().streamState, 1u);
    clk::sleepMs(20);
    EXPECT_GT(probe().quanta, 10u);
    EXPECT_TRUE(send(h, message(IM_GENERIC_DEBUG, {7}), 16).ok);
    EXPECT_EQ(probe().streamState, 0u);
    EXPECT_EQ(probe().outstanding, 0);
}

TEST_F(DriverTest, AFailedUrbSendLeavesNoCountRaised) {
    plugAndStart({usbsim::Speed::Full});
    HANDLE h = open();
    // The third send is slot 1's OUT URB.
    wdf::injectFailure("WdfRequestSend", 3, STATUS_INSUFFICIENT_RESOURCES);
    ASSERT_TRUE(send(h, message(IM_GENERIC_DEBUG, {0}), 16).ok);
    clk::sleepMs(30);
    // A count raised for the failed send would never come down again, since no completion arrives
    // for it, and the stop would go on waiting. Hence the limit on the time and the check for 0
    // outstanding.
    const uint64_t before = clk::nowMs();
    ASSERT_TRUE(send(h, message(IM_GENERIC_DEBUG, {0}), 16).ok);
    // The stop waits only for URBs that are really out.
    EXPECT_LT(clk::nowMs() - before, 50u);
    EXPECT_EQ(probe().outstanding, 0);
    // And the engine starts again.
    ASSERT_TRUE(send(h, message(IM_GENERIC_DEBUG, {0}), 16).ok);
    EXPECT_EQ(probe().streamState, 1u);
    clk::sleepMs(10);
    ASSERT_TRUE(send(h, message(IM_GENERIC_DEBUG, {0}), 16).ok);
}

TEST_F(DriverTest, SurpriseRemovalEndsEverySlot) {
    plugAndStart();
    HANDLE h = open();
    ASSERT_TRUE(send(h, message(IM_GENERIC_DEBUG, {0}), 16).ok);
    clk::sleepMs(20);
    // Streaming is never switched off in this test. The engine has to notice by itself that its
    // URBs fail, end each slot in use and bring the count down to 0 before the host hears of the
    // removal.
    unit->unplug();
    clk::sleepMs(20);
    const UsbAudioTestProbe p = probe();
    EXPECT_EQ(p.endedSlots, p.slotsInUse);
    EXPECT_EQ(p.outstanding, 0);
    host->unplugDevice(device);
    // Unload after it finds no pool left behind (TearDown).
}

TEST_F(DriverTest, ReleaseWithHandlesOpenAfterStreaming) {
    plugAndStart();
    HANDLE h = open();
    open("\\VuvizuviviCallbackDevice");
    ASSERT_TRUE(send(h, message(IM_GENERIC_DEBUG, {0}), 16).ok);
    clk::sleepMs(20);
    host->removeDevice(device);  // streaming still on, two handles open
}

TEST_F(DriverTest, TheBaseTestToneHasItsPeriodAndLevel) {
    plugAndStart();
    auto tone = reinterpret_cast<UsbAudioTestToneFn>(symbol("usbaudioTestTone"));
    ASSERT_NE(tone, nullptr);
    std::vector<int32_t> s(2400);
    tone(device, s.data(), static_cast<uint32_t>(s.size()));
    // 80 Hz at 48 kHz: a period of 600 samples, rising through zero there.
    std::vector<size_t> rising;
    for (size_t i = 1; i < s.size(); ++i) {
        if (s[i - 1] < 0 && s[i] >= 0) {
            rising.push_back(i);
        }
    }
    // 2400 samples are four periods, but the start has no negative sample before it and the end
    // falls outside, which leaves the crossings near 600, 1200 and 1800.
    ASSERT_GE(rising.size(), 3u);
    for (size_t k = 1; k < rising.size(); ++k) {
        EXPECT_NEAR(static_cast<double>(rising[k] - rising[k - 1]), 600.0, 1.0);
    }
    const int32_t peak = *std::max_element(s.begin(), s.end());
    const int32_t trough = *std::min_element(s.begin(), s.end());
    // About half of 8388607, the largest 24-bit value.
    EXPECT_NEAR(peak, 4194303, 100);
    EXPECT_NEAR(trough, -4194303, 100);
}

TEST_F(DriverTest, TheBaseEngineSendsItsToneInPacketsOf288Bytes) {
    plugAndStart({usbsim::Speed::Full});
    auto mode = reinterpret_cast<UsbAudioTestModeFn>(symbol("usbaudioTestMode"));
    ASSERT_NE(mode, nullptr);
    // Selects the base engine, and has to come before the toggle that starts streaming.
    mode(device, false);
    HANDLE h = open();
    ASSERT_TRUE(send(h, message(IM_GENERIC_DEBUG, {0}), 16).ok);
    clk::sleepMs(30);
    ASSERT_TRUE(send(h, message(IM_GENERIC_DEBUG, {0}), 16).ok);
    const std::vector<uint32_t> lengths = audio->sink().packetLengths();
    ASSERT_GT(lengths.size(), 20u);
    EXPECT_TRUE(std::all_of(lengths.begin(), lengths.end(), [](uint32_t l) { return l == 288; }));
}

}  // namespace
}  // namespace usbaudio_test

namespace usbaudio_test {
namespace {

// Completions held back ten periods leave a gap that is very late (and asks
// the clients for a reset when told to).
TEST_F(DriverTest, ALateCompletionIsCountedAndAsksForAReset) {
    parameters.push_back({"DebugFlags", 0x20});
    plugAndStart({usbsim::Speed::Full});
    HANDLE h = open();
    ASSERT_TRUE(send(h, message(IM_GENERIC_DEBUG, {0}), 16).ok);
    clk::sleepMs(20);
    usbsim::Fault slow;
    slow.kind = usbsim::Fault::Delay;
    slow.delayNs = 10'000'000;  // after each URB's last packet
    // The fault stays until clearFaults. It begins after 20 ms of regular completions, so the
    // first delayed one leaves a gap against a steady rhythm.
    slow.count = -1;
    unit->device()->injectFault(simunit::UnitUsbFace::kCaptureIn, slow);
    clk::sleepMs(30);
    unit->device()->clearFaults(simunit::UnitUsbFace::kCaptureIn);
    ASSERT_TRUE(send(h, message(IM_GENERIC_DEBUG, {0}), 16).ok);
    const UsbAudioTestProbe p = probe();
    EXPECT_GE(p.veryLate, 1u);
    // A very late completion counts as late as well, so this count can never be the smaller one.
    EXPECT_GE(p.late, p.veryLate);
    // Streaming has stopped, so the counts no longer move and the stored value can be compared
    // with the probe exactly.
    ASSERT_TRUE(send(h, message(IM_AUDIO_SET_PPQ, {1}), 16).ok);  // writes the statistics back
    EXPECT_EQ(host->parameter("VeryLateInterrupts"), std::optional<ULONG>(p.veryLate));
    EXPECT_GE(host->parameter("ResetRequests").value_or(0), 1u);
    EXPECT_GE(host->parameter("MeasuredMaxIsocInterruptTime").value_or(0), 9u);
}

// Requests from several threads while the engine is started and stopped
// under them: every answer is whole and the engine ends idle.
TEST_F(DriverTest, ParallelRequestsWithStartStopRaces) {
    plugAndStart();
    HANDLE toggler = open();
    constexpr int kThreads = 3;
    std::atomic<int> finished{0};
    std::atomic<int> bad{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        HANDLE mine = open();
        clk::expectSimulationThread();
        // mine and t are captured by value because both change or end with the loop pass. finished
        // and bad are atomic and outlive the threads, which are joined below.
        threads.emplace_back([&, mine, t] {
            clk::SimulationThread sim(true);
            for (int i = 0; i < 40; ++i) {
                // Thread and pass number make each request different, so a reply that belongs to
                // another thread would not match.
                std::vector<uint8_t> m = message(IM_DEBUG_LOOPBACK, {static_cast<uint32_t>(t), static_cast<uint32_t>(i)});
                Reply r = send(mine, m, 64);
                if (!r.ok || r.bytes != m) {
                    ++bad;
                }
                Reply caps = control(mine, JX_IOCTL_DEV_CAPS, {}, 156);
                if (!caps.ok || caps.bytes.size() != 156) {
                    ++bad;
                }
                clk::sleepMs(1);
            }
            ++finished;
        });
    }
    // Waits of 3 to 6 ms make the toggles fall at changing points among the requests. They take 54
    // ms in all, while each thread sleeps for at least 40 ms.
    for (int i = 0; i < 12; ++i) {
        send(toggler, message(IM_GENERIC_DEBUG, {0}), 16);
        clk::sleepMs(3 + i % 4);
    }
    while (finished != kThreads) {
        clk::sleepMs(1);
    }
    for (auto& t : threads) {
        t.join();
    }
    EXPECT_EQ(bad, 0);
    const UsbAudioTestProbe p = probe();
    EXPECT_EQ(p.streamState, 0u);  // twelve toggles: stopped
    EXPECT_EQ(p.outstanding, 0);
    EXPECT_EQ(p.maxConcurrentQuanta, 1u);
}

}  // namespace
}  // namespace usbaudio_test

namespace usbaudio_test {
namespace {

// At high speed the base engine's 288-byte packets exceed the unit's
// playback endpoint: each is cut to the endpoint's size, inside the OUT
// buffer, and none reaches the bus over-long.
TEST_F(DriverTest, OutPacketsStayWithinTheEndpointAndTheBuffer) {
    plugAndStart({usbsim::Speed::High});
    auto mode = reinterpret_cast<UsbAudioTestModeFn>(symbol("usbaudioTestMode"));
    ASSERT_NE(mode, nullptr);
    // The base engine is chosen before streaming starts, as it is the one that sends 288 bytes
    // whatever the endpoint takes.
    mode(device, false);
    HANDLE h = open();
    ASSERT_TRUE(send(h, message(IM_GENERIC_DEBUG, {0}), 16).ok);
    clk::sleepMs(10);
    ASSERT_TRUE(send(h, message(IM_GENERIC_DEBUG, {0}), 16).ok);
    const uint32_t endpoint = unit->audioPacketSize();
    const std::vector<uint32_t> lengths = audio->sink().packetLengths();
    ASSERT_GT(lengths.size(), 40u);
    // Each packet must fill the endpoint exactly: a longer one would break the bus limit, and a
    // shorter one would mean that more was cut than necessary.
    EXPECT_TRUE(std::all_of(lengths.begin(), lengths.end(), [&](uint32_t l) { return l == endpoint; }));
    const simunit::CheckingSink::Report r = audio->sink().report();
    EXPECT_EQ(r.overLong, 0u);
    EXPECT_EQ(r.outsideBuffer, 0u);
}

}  // namespace
}  // namespace usbaudio_test

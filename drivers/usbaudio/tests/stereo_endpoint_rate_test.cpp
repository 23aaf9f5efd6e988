// The stereo endpoint-rate family in the real driver library on its
// simulated unit: the sample rate written to both endpoints before the
// streaming configuration, its latency report, stereo audio end to end, and
// the quantum path's limits.
#include "FamilyFixture.h"
#include "driverprotocol/DeviceControl.h"
#include "drivers/usbaudio/FamilyStreaming.h"

namespace usbaudio_test {
namespace {

namespace ua = usbaudio;

class StereoEndpointRateTest : public FamilyFixture {
protected:
    void start() { plugFamily({simunit::FamilyLayout::StereoEndpointRate, 0x5167}); }
};

TEST_F(StereoEndpointRateTest, AnswersItsMessagesAndReportsItsLatency) {
    EXPECT_EQ(ua::selectFamily(0x5167, false), ua::FamilyKind::StereoEndpointRate);
    EXPECT_EQ(ua::selectFamily(0x5167, true), ua::FamilyKind::None);
    start();
    HANDLE h = open();
    EXPECT_FALSE(send(h, message(IM_USB_CONTROL_PACKET, {0, 0}), 32).ok);
    std::vector<uint8_t> selector(8);
    EXPECT_FALSE(internal(ua::internal::JX_INTERNAL_IOCTL_MIDI_ACTIVATE, selector, 0).ok);
    // 48 kHz, two packets per quantum, idle at high speed.
    Reply r = send(h, message(IM_ASIO_GET_LATENCIES), 20);
    ASSERT_TRUE(r.ok);
    EXPECT_EQ(word(r, 12), 277u);
    EXPECT_EQ(word(r, 16), 821u);
    EXPECT_FALSE(send(h, message(IM_ASIO_GET_LATENCIES), 16).ok);
}

// The first start writes 48000 to the IN and then the OUT endpoint before
// the configuration is selected; the ramp comes back bit-exact; the stop
// selects all three interfaces at 0 again.
TEST_F(StereoEndpointRateTest, SetsTheRateThenStreamsBitExact) {
    start();
    HANDLE h = open();
    uint8_t* region = startAsio(h, 2, 128);
    ASSERT_NE(region, nullptr);
    const auto rates = family->rateRequests();
    ASSERT_EQ(rates.size(), 2u);
    EXPECT_EQ(rates[0].endpointNumber, family->captureEndpoint() & 0x7F);
    EXPECT_EQ(rates[1].endpointNumber, family->playbackEndpoint() & 0x7F);
    for (const auto& q : rates) {
        EXPECT_EQ(q.rate, 48000u);
        EXPECT_EQ(q.length, 4u);
        EXPECT_FALSE(q.streamingSelected);
    }
    EXPECT_EQ(family->device()->alternateSetting(1), 1u);
    EXPECT_EQ(family->device()->alternateSetting(2), 1u);
    AsioEcho echo(region, {2, 2, 128});
    echo.playFor(150);
    family->generator().inject(simunit::FamilyRamp::Fault::ZeroLength, 3);
    echo.playFor(250);
    ASSERT_TRUE(send(h, message(IM_ASIO_STOP), 12).ok);
    EXPECT_EQ(family->device()->alternateSetting(1), 0u);
    EXPECT_EQ(family->device()->alternateSetting(2), 0u);
    EXPECT_EQ(packetsIn20Ms(), 0u);
    const auto report = family->sink().report();
    EXPECT_TRUE(rampCameBack(report, 48u * 300, family->generator().framesLost()));
    EXPECT_EQ(report.overLong, 0u);
    EXPECT_GE(report.zeroLength, 3u);
    const std::vector<uint32_t> out = family->sink().packetLengths();
    ASSERT_GT(out.size(), 48u);
    EXPECT_TRUE(std::all_of(out.begin(), out.begin() + 48, [](uint32_t n) { return n == 48; }));
}

TEST_F(StereoEndpointRateTest, ARefusedRateLeavesTheStreamIdle) {
    start();
    family->failRateRequests(true);
    HANDLE h = open();
    ASSERT_NE(startAsio(h, 2, 128), nullptr) << "the start waits for the thread and reports success";
    EXPECT_EQ(family->rateRequests().size(), 1u);
    EXPECT_EQ(family->device()->alternateSetting(1), 0u);
    EXPECT_EQ(packetsIn20Ms(), 0u);
    ASSERT_TRUE(send(h, message(IM_ASIO_STOP), 12).ok);
    family->failRateRequests(false);
    ASSERT_TRUE(send(h, message(IM_ASIO_START), 12).ok);
    EXPECT_GT(packetsIn20Ms(), 0u);
    ASSERT_TRUE(send(h, message(IM_ASIO_STOP), 12).ok);
}

// Stopping one of two clients changes nothing at the bus; stopping the
// last selects every interface at setting 0 and the unit hears nothing more.
TEST_F(StereoEndpointRateTest, TheLastStopAloneReturnsToZeroBandwidth) {
    start();
    HANDLE h = open();
    ASSERT_NE(startAsio(h, 2, 128), nullptr);
    ASSERT_TRUE(internal(JX_IOCTL_MESSAGE, message(0x90000003, {1}), 16).ok);
    EXPECT_EQ(family->rateRequests().size(), 2u) << "the second start only counts";
    ASSERT_TRUE(send(h, message(IM_ASIO_STOP), 12).ok);
    EXPECT_EQ(family->device()->alternateSetting(1), 1u);
    EXPECT_EQ(family->device()->alternateSetting(2), 1u);
    EXPECT_GT(packetsIn20Ms(), 0u);
    ASSERT_TRUE(internal(JX_IOCTL_MESSAGE, message(0x90000004, {1}), 16).ok);
    EXPECT_EQ(family->device()->alternateSetting(1), 0u);
    EXPECT_EQ(family->device()->alternateSetting(2), 0u);
    EXPECT_EQ(packetsIn20Ms(), 0u);
    // A new start from idle writes the rate again.
    ASSERT_TRUE(send(h, message(IM_ASIO_START), 12).ok);
    EXPECT_EQ(family->rateRequests().size(), 4u);
    EXPECT_GT(packetsIn20Ms(), 0u);
    ASSERT_TRUE(send(h, message(IM_ASIO_STOP), 12).ok);
}

// Both clients' playback goes through the render mute and gain here: a
// muted channel 2 silences the ASIO client's channel 2 too.
TEST_F(StereoEndpointRateTest, ARenderMuteSilencesTheAsioChannel) {
    start();
    HANDLE h = open();
    ua::internal::ChannelParameters p{1, ua::internal::kChannelMuteValid, 1, {}, 0};
    std::vector<uint8_t> in(sizeof p);
    std::memcpy(in.data(), &p, sizeof p);
    ASSERT_TRUE(internal(ua::internal::JX_INTERNAL_IOCTL_AVSTREAM_AUDIO_RENDER_SET_CHANNEL_PARAMETERS, in, 0).ok);
    uint8_t* region = startAsio(h, 2, 128);
    ASSERT_NE(region, nullptr);
    AsioEcho echo(region, {2, 2, 128});
    echo.playFor(300);
    ASSERT_TRUE(send(h, message(IM_ASIO_STOP), 12).ok);
    EXPECT_GT(family->sink().nonZeroFrames(0), 48u * 200) << "channel 1 plays";
    EXPECT_EQ(family->sink().nonZeroFrames(1), 0u) << "channel 2 is muted";
}

// The shared quantum path: packets cut at the endpoint's largest packet and
// at the buffer, the quantum at the channel buffers' frames; the playback
// encoding silences what lies beyond its frames; a zero-length capture
// packet gives a zero-length playback packet.
TEST(FamilyStreamingTest, TheCaptureWalkStopsAtEveryLimit) {
    constexpr ua::WireSlots wire{2, 4, 3};
    std::vector<uint8_t> urbBytes(sizeof(URB_ISOCH_TRANSFER) + 8 * sizeof(USBD_ISO_PACKET_DESCRIPTOR));
    auto* urb = reinterpret_cast<URB_ISOCH_TRANSFER*>(urbBytes.data());
    std::vector<uint8_t> in(8 * 400), out(8 * 64, 0xEE);
    for (size_t i = 0; i < in.size(); ++i) {
        in[i] = static_cast<uint8_t>(i);
    }
    ua::TransferSlot slot{};
    slot.in.urb = urb;
    slot.in.buffer = in.data();
    slot.in.bufferLength = static_cast<uint32_t>(in.size());
    slot.out.buffer = out.data();
    slot.out.bufferLength = static_cast<uint32_t>(out.size());
    urb->NumberOfPackets = 3;
    urb->IsoPacket[0] = {0, 1000, 0};     // over the endpoint's 400: cut to 50 frames
    urb->IsoPacket[1] = {400, 0, 0};      // no frames
    urb->IsoPacket[2] = {3000, 400, 0};   // past the buffer's end: 25 frames
    std::vector<uint8_t> a(3 * 600), b(3 * 600);
    ua::AudioBlock block{};
    block.capture[0] = a.data();
    block.capture[1] = b.data();
    ASSERT_EQ(ua::decodeWire(&slot, &block, wire, 400, 512), STATUS_SUCCESS);
    EXPECT_EQ(block.frames, 75u);
    EXPECT_EQ(a[0], 1);
    EXPECT_EQ(b[2], 7);
    ASSERT_EQ(ua::decodeWire(&slot, &block, wire, 400, 60), STATUS_SUCCESS);
    EXPECT_EQ(block.frames, 60u) << "cut at the channel buffers";
    EXPECT_NE(ua::decodeWire(nullptr, &block, wire, 400, 60), STATUS_SUCCESS);

    block.playback[0] = a.data();
    block.playback[1] = b.data();
    ASSERT_EQ(ua::encodeWire(&slot, &block, wire, 3), STATUS_SUCCESS);
    EXPECT_EQ(out[0], 0);
    EXPECT_EQ(out[1], a[0]);
    EXPECT_EQ(out[5], b[0]);
    EXPECT_TRUE(std::all_of(out.begin() + 24, out.end(), [](uint8_t v) { return v == 0; }));

    ua::ByteFifo fifo;
    ASSERT_TRUE(fifo.create(7 * 4 + 4));
    EXPECT_NE(ua::noteCaptureLengths(&slot, &fifo, 400, {40, 48}), STATUS_SUCCESS);
    EXPECT_EQ(ua::nextPlaybackLength(&fifo, 48), 400u);
    EXPECT_EQ(ua::nextPlaybackLength(&fifo, 48), 0u) << "nothing captured there, nothing sent";
    EXPECT_EQ(ua::nextPlaybackLength(&fifo, 48), 400u);
    EXPECT_EQ(ua::nextPlaybackLength(&fifo, 48), 48u) << "empty: nominal";
}

}  // namespace
}  // namespace usbaudio_test

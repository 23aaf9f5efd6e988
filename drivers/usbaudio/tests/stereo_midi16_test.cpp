// The sixteen-bit stereo family in the real driver library on its simulated
// unit: its interface table, the endpoints' sampling frequency at every
// start, packed 16-bit audio end to end, and the units without audio.
#include "FamilyFixture.h"
#include "driverprotocol/DeviceControl.h"

namespace usbaudio_test {
namespace {

namespace ua = usbaudio;

class StereoMidi16Test : public FamilyFixture {
protected:
    // The ASIO client at the unit's own width: the samples pass unconverted.
    void stream(HANDLE h, int ms) {
        ASSERT_TRUE(send(h, message(IM_ASIO_SET_FORMAT, {16, 48000}), 20).ok);
        uint8_t* region = startAsio(h, 2, 128);
        ASSERT_NE(region, nullptr);
        AsioEcho echo(region, {2, 2, 128});
        for (int t = 0; t < ms; ++t) {
            if (t == 150) {
                family->generator().inject(simunit::FamilyRamp::Fault::ZeroLength, 3);
            }
            clk::sleepMs(1);
            echo.copy();
        }
        ASSERT_TRUE(send(h, message(IM_ASIO_STOP), 12).ok);
    }
    void expectRampBack() {
        const auto report = family->sink().report();
        EXPECT_TRUE(rampCameBack(report, 48u * 250, family->generator().framesLost() - lostBeforeRate()));
        EXPECT_EQ(report.overLong, 0u);
        EXPECT_EQ(report.partialBytes, 0u);
    }
    // Frames the unit held back before its rate was set, counted as lost by
    // the generator before the ramp reached the host.
    uint64_t lostBeforeRate() {
        uint64_t held = 0;
        for (uint32_t n : family->generator().packetLengths()) {
            if (n != 0) {
                break;
            }
            held += 6;
        }
        return held;
    }
};

// Units numbering their interfaces from 0 and from 1: the sampling
// frequency goes to the playback then the capture endpoint (2 bytes,
// 0x80 0xBB) once the streaming settings are in, and the packed 16-bit ramp
// comes back bit-exact through the ASIO rings.
class StereoMidi16NumberingTest : public StereoMidi16Test, public ::testing::WithParamInterface<int> {};

TEST_P(StereoMidi16NumberingTest, SetsTheRateAndStreamsPacked16BitSamples) {
    const uint8_t first = static_cast<uint8_t>(GetParam());
    plugFamily({simunit::FamilyLayout::SixteenBit, 0x5070, usbsim::Speed::High, 0, first});
    HANDLE h = open();
    Reply r = send(h, message(IM_AUDIO_GET_FORMAT), 20);
    EXPECT_EQ(word(r, 12), 16u);
    EXPECT_EQ(word(send(h, message(IM_AUDIO_GET_PPQ, {0}), 16), 12), 1u);
    stream(h, 400);
    expectRampBack();
    EXPECT_GE(family->sink().report().zeroLength, 3u);
    const auto rates = family->rateRequests();
    ASSERT_EQ(rates.size(), 2u);
    EXPECT_EQ(rates[0].endpointNumber, family->playbackEndpoint() & 0x7F);
    EXPECT_EQ(rates[1].endpointNumber, family->captureEndpoint() & 0x7F);
    for (const auto& q : rates) {
        EXPECT_EQ(q.rate, 48000u);
        EXPECT_EQ(q.length, 2u);
        EXPECT_TRUE(q.streamingSelected);
    }
    EXPECT_EQ(family->device()->alternateSetting(family->captureInterface()), 0u);
    EXPECT_EQ(family->device()->alternateSetting(family->playbackInterface()), 0u);
    // The first playback packets before capture lengths come back: 24 bytes.
    const std::vector<uint32_t> out = family->sink().packetLengths();
    ASSERT_GT(out.size(), 8u);
    EXPECT_TRUE(std::all_of(out.begin(), out.begin() + 8, [](uint32_t n) { return n == 24; }));
}

INSTANTIATE_TEST_SUITE_P(FirstInterface, StereoMidi16NumberingTest, ::testing::Values(0, 1));

TEST_F(StereoMidi16Test, AUnitNumberingItsInterfacesFromTwoIsRefused) {
    plugFamily({simunit::FamilyLayout::SixteenBit, 0x5068, usbsim::Speed::High, 0, 2}, false);
    EXPECT_EQ(host->start(device), STATUS_INVALID_DEVICE_REQUEST);
    EXPECT_TRUE(interfacePath().empty());
}

TEST_F(StereoMidi16Test, ReportsItsLatencyWithoutTheRateFactor) {
    plugFamily({simunit::FamilyLayout::SixteenBit, 0x5068});
    HANDLE h = open();
    // 149 + 64 input frames; the output adds one packet of three slots.
    Reply r = send(h, message(IM_ASIO_GET_LATENCIES), 20);
    ASSERT_TRUE(r.ok);
    EXPECT_EQ(word(r, 12), 213u);
    EXPECT_EQ(word(r, 16), 149u + 48u * 3);
    ASSERT_TRUE(send(h, message(IM_ASIO_SET_FORMAT, {24, 96000}), 20).ok);
    r = send(h, message(IM_ASIO_GET_LATENCIES), 20);
    EXPECT_EQ(word(r, 12), 298u + 64u);
}

TEST_F(StereoMidi16Test, AFailedRateRequestLeavesTheStreamIdleAtZeroBandwidth) {
    plugFamily({simunit::FamilyLayout::SixteenBit, 0x5069});
    family->failRateRequests(true);
    HANDLE h = open();
    ASSERT_NE(startAsio(h, 2, 128), nullptr) << "the start message waits for the thread and succeeds";
    EXPECT_EQ(packetsIn20Ms(), 0u);
    EXPECT_EQ(family->rateRequests().size(), 1u) << "the second request is not sent";
    EXPECT_EQ(family->device()->alternateSetting(family->captureInterface()), 0u);
    EXPECT_EQ(family->device()->alternateSetting(family->playbackInterface()), 0u);
    ASSERT_TRUE(send(h, message(IM_ASIO_STOP), 12).ok);
    // The next start, with the unit answering, streams.
    family->failRateRequests(false);
    stream(h, 300);
    EXPECT_GT(family->sink().report().rampFrames, 48u * 200);
}

// Two interfaces: MIDI only. The unit prepares, serves MIDI and refuses
// every start.
TEST_F(StereoMidi16Test, AUnitWithTwoInterfacesServesMidiWithoutAudio) {
    plugFamily({simunit::FamilyLayout::SixteenBitMidiOnly, 0x506E});
    HANDLE h = open();
    EXPECT_FALSE(send(h, message(IM_ASIO_START), 12).ok);
    EXPECT_FALSE(internal(JX_IOCTL_MESSAGE, message(0x90000003, {1}), 16).ok);
    std::vector<uint8_t> record(8);
    writeU32(record.data(), 1);
    record.insert(record.end(), {0x90, 0x40, 0x7F});
    ASSERT_TRUE(internal(ua::internal::JX_INTERNAL_IOCTL_MIDI_RENDER_STREAMPOINTER, record, 0).ok);
    std::optional<std::vector<uint8_t>> sent;
    for (int i = 0; i < 100 && !sent; ++i) {
        clk::sleepMs(1);
        sent = family->device()->takeOut(family->midiOut());
    }
    ASSERT_TRUE(sent.has_value());
    EXPECT_EQ(*sent, (std::vector<uint8_t>{0x09, 0x90, 0x40, 0x7F}));
}

// The System Exclusive message that switches these units' audio off blocks
// every later start on the product ids that know it, and only there.
TEST_F(StereoMidi16Test, TheAudioBlockingSystemExclusiveRefusesLaterStarts) {
    for (const auto& [pid, blocks] : {std::pair<uint16_t, bool>{0x506A, true}, {0x506D, false}}) {
        plugFamily({simunit::FamilyLayout::SixteenBit, pid});
        HANDLE h = open();
        std::vector<uint8_t> record(8);
        writeU32(record.data(), 1);
        record.insert(record.end(), {0xF0, 0x00, 0x2D, 0x5B, 0x22, 0x01, 0x7A, 0xF7});
        ASSERT_TRUE(internal(ua::internal::JX_INTERNAL_IOCTL_MIDI_RENDER_STREAMPOINTER, record, 0).ok);
        Reply r = send(h, message(IM_ASIO_GET_SHARED_BUFFER), 24);
        ASSERT_TRUE(r.ok);
        uint64_t address = 0;
        std::memcpy(&address, r.bytes.data() + 16, 8);
        layOutRegion(reinterpret_cast<uint8_t*>(static_cast<uintptr_t>(address)), {2, 2, 128});
        ASSERT_TRUE(send(h, message(IM_ASIO_SHARED_BUFFER_READY), 12).ok);
        EXPECT_EQ(send(h, message(IM_ASIO_START), 12).ok, !blocks) << std::hex << pid;
        EXPECT_EQ(packetsIn20Ms() > 0, !blocks) << std::hex << pid;
        TearDown();
    }
}

}  // namespace
}  // namespace usbaudio_test

// The eight-channel family in the real driver library on its simulated
// unit: eight channels each way in 32-byte frames, the supported family's
// messages, latency report and playback that follows the unit's clock.
#include "FamilyFixture.h"

namespace usbaudio_test {
namespace {

class EightChannelTest : public FamilyFixture {};

TEST_F(EightChannelTest, EveryProductIdGetsTheFamilyWithTheSupportedMessages) {
    for (uint16_t pid : {0x4246, 0x4248, 0x4249, 0x424A}) {
        EXPECT_EQ(usbaudio::selectFamily(pid, false), usbaudio::FamilyKind::EightChannel);
        EXPECT_EQ(usbaudio::selectFamily(pid, true), usbaudio::FamilyKind::EightChannel);
    }
    plugFamily({simunit::FamilyLayout::EightChannel, 0x4249});
    HANDLE h = open();
    const auto words = capsWords(h);
    EXPECT_EQ(words[0], 0xCu);
    EXPECT_EQ(words[8], 1ull << 7);
    EXPECT_EQ(words[9], 0xEull | (((1ull << 14) - 1) << 9));
    Reply r = send(h, message(IM_AUDIO_GET_FORMAT), 20);
    EXPECT_EQ(word(r, 12), 24u);
    EXPECT_EQ(word(r, 16), 48000u);
    // 149 - 23 + 128 input frames at 48 kHz, two packets per quantum.
    r = send(h, message(IM_ASIO_GET_LATENCIES), 20);
    ASSERT_TRUE(r.ok);
    EXPECT_EQ(word(r, 12), 254u);
    EXPECT_EQ(word(r, 16), 126u + 48u * 3 * 2);
}

// Eight channels of the unit's ramp through the ASIO rings and back out,
// bit-exact in every slot; zero-length capture packets send nothing in
// their place; the first playback packets go out at 192 bytes.
TEST_F(EightChannelTest, TheRampComesBackBitExactOnAllEightChannels) {
    plugFamily({simunit::FamilyLayout::EightChannel, 0x4248});
    HANDLE h = open();
    uint8_t* region = startAsio(h, 8, 128);
    ASSERT_NE(region, nullptr);
    AsioEcho echo(region, {8, 8, 128});
    echo.playFor(150);
    family->generator().inject(simunit::FamilyRamp::Fault::ZeroLength, 3);
    echo.playFor(250);
    ASSERT_TRUE(send(h, message(IM_ASIO_STOP), 12).ok);
    EXPECT_EQ(packetsIn20Ms(), 0u) << "stopped";
    const auto report = family->sink().report();
    EXPECT_TRUE(rampCameBack(report, 48u * 300, family->generator().framesLost()));
    EXPECT_GE(report.zeroLength, 3u);
    EXPECT_EQ(report.overLong, 0u);
    EXPECT_EQ(report.partialBytes, 0u);
    const std::vector<uint32_t> out = family->sink().packetLengths();
    ASSERT_GT(out.size(), 48u);
    EXPECT_TRUE(std::all_of(out.begin(), out.begin() + 48, [](uint32_t n) { return n == 192; }));
}

// The unit's clock off by 1000 ppm: 5- and 7-frame microframes (160 and
// 224 bytes), each playback packet the length of the capture packet in
// its place, nothing lost or repeated.
class EightChannelDriftTest : public FamilyFixture, public ::testing::WithParamInterface<double> {};

TEST_P(EightChannelDriftTest, PlaybackFollowsTheUnitClock) {
    const double ppm = GetParam();
    plugFamily({simunit::FamilyLayout::EightChannel, 0x4246, usbsim::Speed::High, ppm});
    HANDLE h = open();
    uint8_t* region = startAsio(h, 8, 128);
    ASSERT_NE(region, nullptr);
    AsioEcho echo(region, {8, 8, 128});
    echo.playFor(5000, 2);
    ASSERT_TRUE(send(h, message(IM_ASIO_STOP), 12).ok);
    const std::vector<uint32_t> in = family->generator().packetLengths();
    const std::vector<uint32_t> out = family->sink().packetLengths();
    EXPECT_GT(std::count(in.begin(), in.end(), ppm > 0 ? 224u : 160u), 10);
    const size_t lead = 3 * 16;
    ASSERT_GT(out.size(), lead + 8 * 4000);
    size_t mismatched = 0;
    for (size_t k = 0; k + lead < out.size() && k < in.size(); ++k) {
        mismatched += out[k + lead] != in[k] ? 1 : 0;
    }
    EXPECT_EQ(mismatched, 0u);
    const auto report = family->sink().report();
    EXPECT_TRUE(rampCameBack(report, 48000u * 4, 0u));
}

INSTANTIATE_TEST_SUITE_P(Ppm, EightChannelDriftTest, ::testing::Values(1000.0, -1000.0));

}  // namespace
}  // namespace usbaudio_test

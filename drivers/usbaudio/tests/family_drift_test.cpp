// The stereo families' units with their clocks off by 1000 ppm either way:
// their microframes carry one frame more or less now and then, and every
// playback packet takes the length of the capture packet in its place,
// with the ramp coming back whole.
#include "FamilyFixture.h"

namespace usbaudio_test {
namespace {

struct DriftCase {
    simunit::FamilyLayout layout;
    uint16_t productId;
    uint32_t asioBits;
    double ppm;
};

// Playback packets sent before the first capture lengths come back: three
// slots of sixteen microframes (the ASIO client's 128-frame buffers run two
// packets per quantum).
constexpr size_t kLead = 3 * 16;

class FamilyDriftTest : public FamilyFixture, public ::testing::WithParamInterface<DriftCase> {};

TEST_P(FamilyDriftTest, PlaybackFollowsTheUnitClockPacketForPacket) {
    const DriftCase& c = GetParam();
    plugFamily({c.layout, c.productId, usbsim::Speed::High, c.ppm});
    HANDLE h = open();
    ASSERT_TRUE(send(h, message(IM_ASIO_SET_FORMAT, {c.asioBits, 48000}), 20).ok);
    uint8_t* region = startAsio(h, 2, 128);
    ASSERT_NE(region, nullptr);
    AsioEcho echo(region, {2, 2, 128});
    echo.playFor(3000, 2);
    ASSERT_TRUE(send(h, message(IM_ASIO_STOP), 12).ok);
    const std::vector<uint32_t> in = family->generator().packetLengths();
    const std::vector<uint32_t> out = family->sink().packetLengths();
    const uint32_t frameBytes = static_cast<uint32_t>(family->wire().frameBytes());
    EXPECT_GT(std::count(in.begin(), in.end(), (c.ppm > 0 ? 7 : 5) * frameBytes), 5);
    ASSERT_GT(out.size(), kLead + 8 * 2500);
    EXPECT_TRUE(std::all_of(out.begin(), out.begin() + kLead, [&](uint32_t n) { return n == 6 * frameBytes; }));
    size_t mismatched = 0;
    for (size_t k = 0; k + kLead < out.size() && k < in.size(); ++k) {
        mismatched += out[k + kLead] != in[k] ? 1 : 0;
    }
    EXPECT_EQ(mismatched, 0u);
    const auto report = family->sink().report();
    EXPECT_TRUE(rampCameBack(report, 48000u * 2, 0u));
}

using L = simunit::FamilyLayout;
INSTANTIATE_TEST_SUITE_P(Families, FamilyDriftTest,
                         ::testing::Values(DriftCase{L::SixteenBit, 0x5068, 16, 1000.0},
                                           DriftCase{L::SixteenBit, 0x5068, 16, -1000.0},
                                           DriftCase{L::StereoMessage, 0x5061, 24, 1000.0},
                                           DriftCase{L::StereoMessage, 0x5061, 24, -1000.0},
                                           DriftCase{L::StereoEndpointRate, 0x5167, 24, 1000.0},
                                           DriftCase{L::StereoEndpointRate, 0x5167, 24, -1000.0}));

}  // namespace
}  // namespace usbaudio_test

namespace usbaudio_test {
namespace {

// At full speed: one packet of 48 frames a millisecond each way, the ramp
// back bit-exact on every family.
struct SpeedCase {
    simunit::FamilyLayout layout;
    uint16_t productId;
    uint32_t asioBits;
};

class FamilyFullSpeedTest : public FamilyFixture, public ::testing::WithParamInterface<SpeedCase> {};

TEST_P(FamilyFullSpeedTest, TheRampComesBackBitExact) {
    const SpeedCase& c = GetParam();
    plugFamily({c.layout, c.productId, usbsim::Speed::Full});
    HANDLE h = open();
    ASSERT_TRUE(send(h, message(IM_ASIO_SET_FORMAT, {c.asioBits, 48000}), 20).ok);
    const uint32_t channels = static_cast<uint32_t>(family->wire().channels);
    uint8_t* region = startAsio(h, channels, 128);
    ASSERT_NE(region, nullptr);
    AsioEcho echo(region, {channels, channels, 128});
    echo.playFor(400);
    ASSERT_TRUE(send(h, message(IM_ASIO_STOP), 12).ok);
    const auto report = family->sink().report();
    EXPECT_TRUE(rampCameBack(report, 48u * 300, 0u));
    EXPECT_EQ(report.overLong, 0u);
    const std::vector<uint32_t> out = family->sink().packetLengths();
    ASSERT_GT(out.size(), 4u);
    EXPECT_EQ(out[0], 48u * family->wire().frameBytes()) << "the nominal packet at full speed";
}

INSTANTIATE_TEST_SUITE_P(Families, FamilyFullSpeedTest,
                         ::testing::Values(SpeedCase{simunit::FamilyLayout::EightChannel, 0x424A, 24},
                                           SpeedCase{simunit::FamilyLayout::SixteenBit, 0x506B, 16},
                                           SpeedCase{simunit::FamilyLayout::StereoMessage, 0x5066, 24},
                                           SpeedCase{simunit::FamilyLayout::StereoEndpointRate, 0x5167, 24}));

}  // namespace
}  // namespace usbaudio_test

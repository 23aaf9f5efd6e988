/*
 * Checks the audio filter's property logic directly, with no driver or host: channel counts per
 * product, the volume and mute table, and the basic-support reply. A set call both stores the
 * value in the table and fills a parameter block for the unit, so the tests compare the two sides.
 * The reply tests pass buffers of growing size and read the result back by word offset.
 */
#include <gtest/gtest.h>

#include <vector>

#include "drivers/avstream/AudioFilter.h"

namespace avstream {
namespace {

using namespace usbaudio::internal;

// An unknown product id yields zero channels, not an error.
TEST(ChannelTableTest, ChannelCountsPerProduct) {
    EXPECT_EQ(4u, filterChannels(0x424B, FilterKind::Capture));
    EXPECT_EQ(20u, filterChannels(0x5059, FilterKind::Capture));
    EXPECT_EQ(2u, filterChannels(0x5059, FilterKind::Render));
    EXPECT_EQ(1u, filterChannels(0x4141, FilterKind::Render));
    EXPECT_EQ(0u, filterChannels(0x1234, FilterKind::Render));
}

TEST(ChannelTableTest, SetForEveryChannelFillsAllTwentyEntries) {
    ChannelTable t(FilterKind::Capture, 4);
    ChannelParameters down{};
    // Index -1 addresses every channel on a set, and all twenty entries are written although this
    // table has 4 channels. The second argument is the value's size in bytes: 3 is too small in
    // the get below.
    ASSERT_EQ(STATUS_SUCCESS, t.setVolume(-1, 4, -300000, &down));
    EXPECT_EQ(-1, down.channelIndex);
    EXPECT_EQ(kChannelVolumeValid, down.validFields);
    EXPECT_EQ(-300000, down.volume);
    for (int i = 0; i < kChannelTableEntries; ++i) EXPECT_EQ(-300000, t.entry(i).volume) << i;
    int32_t v = 0;
    EXPECT_EQ(STATUS_SUCCESS, t.getVolume(3, 4, &v));
    EXPECT_EQ(-300000, v);
    EXPECT_EQ(STATUS_INVALID_PARAMETER, t.getVolume(4, 4, &v));
    // A get refuses -1, since it can return only one value.
    EXPECT_EQ(STATUS_INVALID_PARAMETER, t.getVolume(-1, 4, &v));
    EXPECT_EQ(STATUS_BUFFER_TOO_SMALL, t.getVolume(0, 3, &v));
    EXPECT_EQ(STATUS_INVALID_PARAMETER, t.setVolume(4, 4, 0, &down));
    // Capture volumes are stored unclamped.
    ASSERT_EQ(STATUS_SUCCESS, t.setVolume(0, 4, 5 * 65536, &down));
    // The value 5 * 65536 is 327680. A render table would store 0 for it.
    EXPECT_EQ(5 * 65536, t.entry(0).volume);
}

// Only the exact value 1 mutes. This holds when a client sets 2 and also when an entry already
// contains 7.
TEST(ChannelTableTest, MuteIsOneOnlyForExactlyOne) {
    ChannelTable t(FilterKind::Render, 4);
    ChannelParameters down{};
    ASSERT_EQ(STATUS_SUCCESS, t.setMute(2, 4, 2, &down));
    EXPECT_EQ(0, down.mute);
    ASSERT_EQ(STATUS_SUCCESS, t.setMute(2, 4, 1, &down));
    EXPECT_EQ(1, down.mute);
    EXPECT_EQ(kChannelMuteValid, down.validFields);
    int32_t m = 0;
    ASSERT_EQ(STATUS_SUCCESS, t.getMute(2, 4, &m));
    EXPECT_EQ(1, m);
    t.entry(1).mute = 7;  // a stray byte from the unit reads as not muted
    ASSERT_EQ(STATUS_SUCCESS, t.getMute(1, 4, &m));
    EXPECT_EQ(0, m);
}

// Positive volumes become 0. kVolumeMinimum itself and the lower case, -40 * 65536, become
// kVolumeSilence, while one step above the minimum is kept as it is. The block for the unit must
// carry the clamped value too.
TEST(ChannelTableTest, RenderVolumeClamp) {
    struct Case {
        int32_t in, stored;
    } cases[] = {{5 * 65536, 0}, {0, 0}, {-65536, -65536}, {-40 * 65536, kVolumeSilence},
                 {kVolumeMinimum, kVolumeSilence}, {kVolumeMinimum + 1, kVolumeMinimum + 1}};
    for (const auto& c : cases) {
        ChannelTable t(FilterKind::Render, 4);
        ChannelParameters down{};
        ASSERT_EQ(STATUS_SUCCESS, t.setVolume(0, 4, c.in, &down));
        EXPECT_EQ(c.stored, t.entry(0).volume) << c.in;
        EXPECT_EQ(c.stored, down.volume) << c.in;
    }
}

// The reply depends on the room given: 3 bytes are refused, 20 get only the 4-byte flags, 40 get a
// header naming the full size, and 200 get everything. The full size is 40 + 16 + 16 per channel,
// so 120 for four channels and 88 for two.
TEST(BasicSupportTest, SizesAndRanges) {
    std::vector<uint8_t> out(200, 0xEE);
    uint32_t info = 0;
    EXPECT_EQ(STATUS_INVALID_PARAMETER, basicSupport(true, 4, out.data(), 3, &info));
    ASSERT_EQ(STATUS_SUCCESS, basicSupport(true, 4, out.data(), 20, &info));
    EXPECT_EQ(4u, info);
    EXPECT_EQ(0x203u, *reinterpret_cast<uint32_t*>(out.data()));
    ASSERT_EQ(STATUS_SUCCESS, basicSupport(true, 4, out.data(), 40, &info));
    EXPECT_EQ(40u, info);
    EXPECT_EQ(120u, *reinterpret_cast<uint32_t*>(out.data() + 4));  // the size needed
    ASSERT_EQ(STATUS_SUCCESS, basicSupport(true, 4, out.data(), 200, &info));
    EXPECT_EQ(120u, info);
    const auto* words = reinterpret_cast<const int32_t*>(out.data());
    EXPECT_EQ(4, words[12]);  // member count
    // Channel c starts at word 14 + 4c, which is byte 56 + 16c. Its third and fourth words are the
    // minimum and maximum.
    for (int c = 0; c < 4; ++c) {
        EXPECT_EQ(kVolumeMinimum, words[14 + 4 * c + 2]);
        EXPECT_EQ(0, words[14 + 4 * c + 3]);
    }
    // The first argument selects volume or mute; with false the range becomes 0 to 1.
    ASSERT_EQ(STATUS_SUCCESS, basicSupport(false, 2, out.data(), 200, &info));
    EXPECT_EQ(88u, info);
    EXPECT_EQ(0, words[14 + 2]);
    EXPECT_EQ(1, words[14 + 3]);
}

}  // namespace
}  // namespace avstream

/*
 * Checks the capability mask of VuvizuviviDevCaps, as 64-bit words and as raw record bytes, then
 * its behaviour for ids beyond the mask, and last the name lookup and internal-code test for
 * message ids.
 */
#include <gtest/gtest.h>

#include <string>

#include "vuvizuvivi/protocol/Protocol.h"

namespace {

using namespace vuvizuvivi;

TEST(Protocol, CapabilitiesMaskWordsAndBits) {
    VuvizuviviDevCaps caps{};
    for (uint32_t id : {2u, 3u, 519u, 577u, 578u, 579u}) {
        caps.declare(id);
    }
    for (uint32_t id = 585; id <= 598; ++id) {
        caps.declare(id);
    }
    // An id sets bit id % 64 of word id / 64: 519 = 8 * 64 + 7 gives 0x80 in word 8, and 585 to
    // 598 fill bits 9 to 22 of word 9.
    EXPECT_EQ(caps.supported[0], 0xCu);
    EXPECT_EQ(caps.supported[8], 0x80u);
    EXPECT_EQ(caps.supported[9], 0x7FFE0Eu);
    // The same words as bytes at their record offsets.
    const auto* bytes = reinterpret_cast<const uint8_t*>(&caps);
    // The mask must start at byte 4 without padding, so word 8 lies at 4 + 8 * 8 = 68.
    EXPECT_EQ(readU64(bytes + 4), 0xCu);
    EXPECT_EQ(readU64(bytes + 68), 0x80u);
    EXPECT_EQ(readU64(bytes + 76), 0x7FFE0Eu);
    EXPECT_FALSE(caps.supports(IM_AUDIO_GET_DEFAULT_FORMAT));
    EXPECT_TRUE(caps.supports(IM_ASIO_GET_LATENCIES));
}

TEST(Protocol, IdsOutsideTheMaskAreNeverSupported) {
    VuvizuviviDevCaps caps{};
    // With all bits set, only a range check can answer false; 19 words end at id 1215.
    std::memset(caps.supported, 0xFF, sizeof caps.supported);
    EXPECT_TRUE(caps.supports(1215));
    EXPECT_FALSE(caps.supports(1216));
    EXPECT_FALSE(caps.supports(IM_JX_COMPLETELY_UNKNOWN));
    EXPECT_FALSE(caps.supports(0xFFFFFFFFu));
    caps.declare(IM_JX_COMPLETELY_UNKNOWN);  // no bit to set, nothing overrun
    EXPECT_EQ(caps.size, 0u);
}

TEST(Protocol, NamesOfIdsAndTypes) {
    EXPECT_EQ(std::string(messageName(IM_ASIO_GET_LATENCIES)), "IM_ASIO_GET_LATENCIES");
    EXPECT_EQ(std::string(messageName(IM_CALLBACK_JXLSI)), "IM_CALLBACK_JXLSI");
    for (uint32_t unnamed : {6u, 7u, 511u, 599u, 0xF0000000u}) {
        EXPECT_EQ(std::string(messageName(unnamed)), "Unknown message") << unnamed;
    }
    EXPECT_TRUE(isInternalCode(JX_INTERNAL_IOCTL_MIDI_RETRIEVE));
    EXPECT_FALSE(isInternalCode(JX_IOCTL_MESSAGE));
}

}  // namespace

/*
 * Checks the capability mask and the id helpers of the driver protocol without a device. The mask
 * tests declare ids and read the result back as words, as raw bytes and through supports(),
 * including past the mask's end. The last test pins the names of ids and which codes count as
 * internal.
 */
#include <gtest/gtest.h>

#include <string>
#include <utility>

#include "driverprotocol/Protocol.h"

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
    // An id sets bit id % 64 of word id / 64: 519 is 8 * 64 + 7, so word 8 holds 0x80.
    EXPECT_EQ(caps.supported[0], 0xCu);
    EXPECT_EQ(caps.supported[8], 0x80u);
    // 577 to 579 give bits 1 to 3 (0xE), 585 to 598 bits 9 to 22 (0x7FFE00).
    EXPECT_EQ(caps.supported[9], 0x7FFE0Eu);
    // The same words as bytes at their record offsets.
    const auto* bytes = reinterpret_cast<const uint8_t*>(&caps);
    // The words start at byte 4, so word n lies at 4 + 8 * n: word 9 at 76.
    EXPECT_EQ(readU64(bytes + 4), 0xCu);
    EXPECT_EQ(readU64(bytes + 68), 0x80u);
    EXPECT_EQ(readU64(bytes + 76), 0x7FFE0Eu);
    EXPECT_FALSE(caps.supports(IM_AUDIO_GET_DEFAULT_FORMAT));
    EXPECT_TRUE(caps.supports(IM_ASIO_GET_LATENCIES));
}

TEST(Protocol, IdsOutsideTheMaskAreNeverSupported) {
    VuvizuviviDevCaps caps{};
    std::memset(caps.supported, 0xFF, sizeof caps.supported);
    // With every bit set, only the range check can refuse an id; 19 words of 64 bits end at 1215.
    EXPECT_TRUE(caps.supports(1215));
    EXPECT_FALSE(caps.supports(1216));
    EXPECT_FALSE(caps.supports(IM_JX_COMPLETELY_UNKNOWN));
    EXPECT_FALSE(caps.supports(0xFFFFFFFFu));
    caps.declare(IM_JX_COMPLETELY_UNKNOWN);  // no bit to set, nothing overrun
    EXPECT_EQ(caps.size, 0u);
}

TEST(Protocol, NamesOfIdsAndTypes) {
    const std::pair<uint32_t, const char*> named[] = {
        {0, "IM_CALLBACK_JXSPSI"},
        {6, "IM_CALLBACK_CONNECT_RECONNECT"},
        {7, "IM_CALLBACK_HEARTBEAT"},
        {511, "IM_CALLBACK_UNKNOWN"},
        {512, "IM_TOLMAR_MMREAD"},
        {516, "IM_TOLMAR_GETDECRYPTKEY"},
        {517, "IM_TOLMAR_GETSHARCFWVERSION"},
        {518, "IM_TOLMAR_RAWUSB"},
        {519, "IM_USB_CONTROL_PACKET"},
        {588, "IM_ASIO_GET_LATENCIES"},
        {598, "IM_BLOCK_AUDIO"},
        {642, "IM_HID_SET_ReadWrite_TIMEOUT"},
        {645, "IM_HID_EXCHANGE_REPORT"},
        {646, "IM_HWCFG_GET_BSP_MTU"},
        {1155, "IM_JX_BSP_RAW"},
        {0xF0000000u, "IM_JX_COMPLETELY_UNKNOWN"},
    };
    for (const auto& [id, name] : named) {
        EXPECT_EQ(std::string(messageName(id)), name) << id;
    }
    // Several of these sit right beside named ids, such as 8 after 7 and 510 before 511, so a
    // range widened by one fails here.
    for (uint32_t unnamed : {8u, 510u, 520u, 599u, 639u, 647u, 1000u, 1156u, 0xF0000001u}) {
        EXPECT_EQ(std::string(messageName(unnamed)), "Unknown message") << unnamed;
    }
    EXPECT_TRUE(isInternalCode(JX_INTERNAL_IOCTL_MIDI_RETRIEVE));
    EXPECT_FALSE(isInternalCode(JX_IOCTL_MESSAGE));
}

}  // namespace

/*
 * Checks the name test, the device table and the ring header writer as plain functions on ordinary
 * memory, with no driver loaded. The name and header tests run through tables of cases. The header
 * tests fill their buffers with a known byte first, so they can also show what was left untouched.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "drivers/avstream/DeviceSupport.h"

namespace avstream {
namespace {

using namespace usbaudio::internal;

// The cases show a prefix match that ignores letter case: the leading backslash and the whole
// device name are required, and more may follow.
TEST(ForwardedNameTest, Cases) {
    struct Case {
        std::u16string name;
        bool forwarded;
    } cases[] = {
        {u"\\VuvizuviviDevice", true},
        {u"\\VUVIZUVIVIDEVICE", true},
        {u"\\vuvizuvividevice\\VuvizuviviCallbackDevice", true},
        {u"\\VuvizuviviDevic", false},  // one short
        {u"\\Vuviz", false},
        {u"", false},
        {u"\\GLOBAL", false},
        {u"\\AudioRender", false},
        {u"\\interp", false},  // nothing opens it
        {u"VuvizuviviDevice", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.forwarded, forwardedName(c.name.data(), c.name.size()))
            << std::string(c.name.begin(), c.name.end());
    }
    // A null name must be refused even with a nonzero length, before any character is read.
    EXPECT_FALSE(forwardedName(nullptr, 40));
}

TEST(DeviceTableTest, TenEntriesRemovalAndReuse) {
    DeviceTable table;
    // The integers only supply eleven distinct addresses; their values play no part.
    std::vector<int> devices(11);
    for (int i = 0; i < 10; ++i) {
        ASSERT_EQ(STATUS_SUCCESS, table.add(&devices[i]));
    }
    EXPECT_EQ(STATUS_INSUFFICIENT_RESOURCES, table.add(&devices[10]));
    EXPECT_EQ(10u, table.count());
    // Takes an entry from the middle, so the checks below also show that its neighbour is still
    // found and that the gap can be filled again.
    table.remove(&devices[3]);
    table.remove(&devices[3]);  // twice: no effect
    EXPECT_EQ(9u, table.count());
    EXPECT_EQ(nullptr, table.find([&](void* d) { return d == &devices[3]; }));
    EXPECT_EQ(&devices[4], table.find([&](void* d) { return d == &devices[4]; }));
    EXPECT_EQ(STATUS_SUCCESS, table.add(&devices[10]));  // the freed entry
    EXPECT_EQ(&devices[10], table.find([&](void* d) { return d == &devices[10]; }));
}

TEST(RingHeadersTest, HeadersPerProduct) {
    struct Case {
        uint32_t pid;
        // The product with 20 capture and 2 render channels is the telling case, since it exposes
        // a header filled with the other direction's count.
        uint32_t capture, render;
    } cases[] = {{0x424B, 4, 4}, {0x5059, 20, 2}, {0x4241, 8, 8}, {0x5167, 2, 2}};
    for (const auto& c : cases) {
        std::vector<uint8_t> buffer(4096, 0xEE);
        ASSERT_EQ(STATUS_SUCCESS, writeRingHeaders(buffer.data(), 4096, c.pid));
        const RingHeaders h = ringHeaderAddresses(buffer.data(), 4096);
        ASSERT_EQ(reinterpret_cast<uint8_t*>(h.render), buffer.data() + 2048);
        for (auto* header : {h.capture, h.render}) {
            const uint32_t ring = header == h.capture ? c.capture : c.render;
            EXPECT_EQ(kRingVersion, header->version);
            EXPECT_EQ(kRingMagic, header->magic);
            // Still the fill byte, so the writer leaves this field alone.
            EXPECT_EQ(0xEEEEEEEEu, header->readyMark);  // the USB audio driver's field
            // Both headers carry the capture count here, while ringChannels follows each ring's
            // own direction.
            EXPECT_EQ(c.capture, header->deviceCaptureChannels);
            EXPECT_EQ(ring, header->ringChannels);
            EXPECT_EQ(60u, header->tableOffset);
            // Twelve bytes per channel after the 60-byte header: 20 channels end at 300, which
            // puts the working area at 16684 and the data at 33068.
            EXPECT_EQ(60 + 12 * ring, header->tableEnd);
            EXPECT_EQ(header->tableEnd + 0x4000, header->workingAreaOffset);
            EXPECT_EQ(header->workingAreaOffset + 0x4000, header->dataOffset);
            EXPECT_EQ(0xA00000u, header->capacity);
            EXPECT_EQ(0u, header->writeIndex);
            EXPECT_EQ(0u, header->readIndex);
            EXPECT_EQ(0u, header->position);
        }
    }
}

TEST(RingHeadersTest, RefusesUnknownProductAndTinyBuffers) {
    std::vector<uint8_t> buffer(4096, 0);
    EXPECT_EQ(STATUS_UNSUCCESSFUL, writeRingHeaders(buffer.data(), 4096, 0x1234));
    EXPECT_EQ(STATUS_UNSUCCESSFUL, writeRingHeaders(buffer.data(), 4096, 0));
    EXPECT_EQ(STATUS_UNSUCCESSFUL, writeRingHeaders(nullptr, 4096, 0x424B));
    EXPECT_EQ(STATUS_UNSUCCESSFUL, writeRingHeaders(buffer.data(), 100, 0x424B));  // halves too small
    // A size whose half is not aligned would put the render header astray.
    EXPECT_EQ(STATUS_UNSUCCESSFUL, writeRingHeaders(buffer.data(), 4095, 0x424B));
    // 4092 is a multiple of four, but its half, 2046, is not.
    EXPECT_EQ(STATUS_UNSUCCESSFUL, writeRingHeaders(buffer.data(), 4092, 0x424B));
    EXPECT_EQ(nullptr, ringHeaderAddresses(buffer.data() + 4, 2048).capture);
    // Still all zero, so the refused calls wrote nothing before failing.
    EXPECT_EQ(std::vector<uint8_t>(4096, 0), buffer);
}

}  // namespace
}  // namespace avstream

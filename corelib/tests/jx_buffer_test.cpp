/*
 * Checks how a byte buffer sizes, fills, copies and gives up its storage. Growth runs through
 * append(), reserve() and setLength(), with the growth policy and initial size picking the next
 * capacity, while a lock makes append(), reset() and setLength() fail. Length and capacity are
 * checked apart: bytesOf() reads the raw storage, so expectations can look past the length at the
 * tail.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "corelib/containers/JxBuffer.h"

namespace {

// The range is measured against the storage, not length(): `to` may pass the length but not the
// bytes held. A null data() gives an empty vector whatever the range.
std::vector<uint8_t> bytesOf(const JxBuffer& b, uint32_t from, uint32_t to) {
    const uint8_t* p = b.data();
    return p ? std::vector<uint8_t>(p + from, p + to) : std::vector<uint8_t>();
}

} // namespace

TEST(JxBuffer, DefaultGrowsByDoubling) {
    JxBuffer b;
    EXPECT_EQ(b.data(), nullptr);
    EXPECT_EQ(b.capacity(), 0u);
    const uint8_t one = 7;
    ASSERT_TRUE(b.append(&one, 1));
    EXPECT_EQ(b.capacity(), 256u);
    EXPECT_EQ(b.length(), 1u);
    EXPECT_EQ(b.data()[0], 7);

    // Appending 300 bytes to an empty buffer goes straight to 512, one byte
    // past a full 512 to 1024; the old bytes stay and the new tail is zero.
    std::vector<uint8_t> bytes(512);
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(i * 7 + 1);
    JxBuffer c;
    ASSERT_TRUE(c.append(bytes.data(), 300));
    EXPECT_EQ(c.capacity(), 512u);
    // 300 + 212 = 512 fills the block exactly, which must not yet trigger growth.
    ASSERT_TRUE(c.append(bytes.data() + 300, 212));
    EXPECT_EQ(c.capacity(), 512u);
    ASSERT_TRUE(c.append(&one, 1));
    EXPECT_EQ(c.capacity(), 1024u);
    EXPECT_EQ(c.length(), 513u);
    EXPECT_EQ(bytesOf(c, 0, 512), bytes);
    EXPECT_EQ(bytesOf(c, 513, 1024), std::vector<uint8_t>(511, 0));
}

TEST(JxBuffer, GrowthPolicies) {
    // Policy 0 doubles from the initial size until the need fits: 100, 200, 400 for 250. Policy 1
    // gives (need / 1024 + 1) * 1024, so 2047 gives 2048 but 2048 gives 3072. Policies 2 and 7
    // both give the need itself.
    struct Case {
        uint32_t policy, initialSize, capacityBefore, need, capacityAfter;
    } cases[] = {
        {0, 256, 0, 1, 256},
        {0, 256, 0, 257, 512},
        {0, 256, 0, 3000, 4096},
        {0, 100, 0, 250, 400},
        {0, 0, 0, 5, 8},        // no initial size: doubling starts at 1
        {0, 256, 256, 256, 256},
        {1, 256, 0, 1, 1024},
        {1, 256, 0, 2047, 2048},
        {1, 256, 0, 2048, 3072},  // always the next multiple above the need
        {2, 256, 0, 300, 300},
        {7, 256, 0, 1, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "policy " << c.policy << " initial " << c.initialSize
                                        << " need " << c.need);
        JxBuffer b;
        b.setInitialSize(c.initialSize);
        b.setGrowthPolicy(c.policy);
        if (c.capacityBefore) {
            ASSERT_TRUE(b.reserve(c.capacityBefore));
        }
        ASSERT_TRUE(b.reserve(c.need));
        EXPECT_EQ(b.capacity(), c.capacityAfter);
        EXPECT_EQ(b.length(), 0u);
    }
}

TEST(JxBuffer, AppendArguments) {
    JxBuffer b;
    const uint8_t x = 1;
    // A null source fails even for zero bytes, while a valid pointer with zero bytes succeeds and
    // allocates nothing.
    EXPECT_FALSE(b.append(nullptr, 0));
    EXPECT_FALSE(b.append(nullptr, 4));
    EXPECT_TRUE(b.append(&x, 0));
    EXPECT_EQ(b.length(), 0u);
    EXPECT_EQ(b.capacity(), 0u);
}

// A length that would pass 32 bits is refused before anything is touched,
// instead of wrapping to a small size and writing past the storage.
TEST(JxBuffer, SizesNeverWrap) {
    JxBuffer b;
    const uint8_t bytes[16] = {1, 2, 3};
    ASSERT_TRUE(b.append(bytes, 16));
    // 16 + (UINT32_MAX - 15) is exactly 2^32 and would wrap to 0; the next call would wrap to 15.
    // Either wrapped sum would seem to fit the 256 bytes already held.
    EXPECT_FALSE(b.append(bytes, UINT32_MAX - 15));
    EXPECT_FALSE(b.append(bytes, UINT32_MAX));
    EXPECT_EQ(b.length(), 16u);
    EXPECT_EQ(b.capacity(), 256u);
    EXPECT_EQ(bytesOf(b, 0, 3), (std::vector<uint8_t>{1, 2, 3}));
}

TEST(JxBuffer, LockedBufferRefusesChanges) {
    JxBuffer b;
    const uint8_t bytes[4] = {1, 2, 3, 4};
    ASSERT_TRUE(b.append(bytes, 4));
    // Kept to show that refused calls do not move the block: whoever holds this pointer relies on
    // that while the lock is on.
    uint8_t* p = b.data();
    b.setLocked(true);
    EXPECT_TRUE(b.isLocked());
    EXPECT_FALSE(b.append(bytes, 4));
    EXPECT_FALSE(b.reset());
    EXPECT_FALSE(b.setLength(100));
    EXPECT_FALSE(b.setLength(0));
    EXPECT_EQ(b.data(), p);
    EXPECT_EQ(b.length(), 4u);
    EXPECT_EQ(b.capacity(), 256u);
    p[0] = 9;  // the holder writes through the pointer meanwhile

    // A copy is never locked, and carries every byte of the storage.
    const JxBuffer copy(b);
    EXPECT_FALSE(copy.isLocked());
    EXPECT_EQ(copy.length(), 4u);
    EXPECT_EQ(copy.capacity(), 256u);
    EXPECT_NE(copy.data(), b.data());
    EXPECT_EQ(bytesOf(copy, 0, 256), bytesOf(b, 0, 256));

    b.setLocked(false);
    EXPECT_TRUE(b.append(bytes, 4));
    EXPECT_EQ(bytesOf(b, 0, 8), (std::vector<uint8_t>{9, 2, 3, 4, 1, 2, 3, 4}));
}

TEST(JxBuffer, SetLengthAndReset) {
    JxBuffer b;
    ASSERT_TRUE(b.setLength(10));
    EXPECT_EQ(bytesOf(b, 0, 10), std::vector<uint8_t>(10, 0));
    std::memset(b.data(), 0xAB, 10);
    ASSERT_TRUE(b.setLength(4));
    EXPECT_EQ(b.capacity(), 256u);
    EXPECT_EQ(b.length(), 4u);
    // The bytes past a shortened length are kept, and cleared again when it grows.
    EXPECT_EQ(bytesOf(b, 4, 10), std::vector<uint8_t>(6, 0xAB));
    ASSERT_TRUE(b.setLength(10));
    EXPECT_EQ(bytesOf(b, 0, 10), (std::vector<uint8_t>{0xAB, 0xAB, 0xAB, 0xAB, 0, 0, 0, 0, 0, 0}));

    // Length 0 drops the block but keeps the capacity figure, so a capacity above zero does not
    // prove that data() is non-null.
    ASSERT_TRUE(b.setLength(0));
    EXPECT_EQ(b.data(), nullptr);
    EXPECT_EQ(b.capacity(), 256u);

    ASSERT_TRUE(b.setLength(1000));
    // The capacity is past 256 by now; reset() takes it to the initial size set last, 64, and
    // allocate() keeps to that.
    b.setInitialSize(64);
    ASSERT_TRUE(b.reset());
    EXPECT_EQ(b.capacity(), 64u);
    EXPECT_EQ(b.length(), 0u);
    ASSERT_TRUE(b.allocate());
    EXPECT_EQ(b.capacity(), 64u);
}

TEST(JxBuffer, ConstructAssignMove) {
    const char text[] = "hello";
    JxBuffer a(text, 5);
    EXPECT_EQ(a.length(), 5u);
    EXPECT_EQ(a.capacity(), 256u);
    EXPECT_EQ(std::memcmp(a.data(), "hello", 5), 0);
    EXPECT_EQ(JxBuffer(nullptr, 5).length(), 0u);
    EXPECT_EQ(JxBuffer(text, 0).capacity(), 0u);

    JxBuffer b;
    // Differs from the default, so the assignment is seen to replace the policy along with the
    // bytes.
    b.setGrowthPolicy(1);
    b = a;
    EXPECT_EQ(b.growthPolicy(), 0u);
    EXPECT_EQ(std::memcmp(b.data(), "hello", 5), 0);
    b.data()[0] = 'j';
    EXPECT_EQ(a.data()[0], 'h');  // the copy has storage of its own
    // Self-assignment must keep the bytes; freeing the old block before copying would lose them.
    const JxBuffer& same = b;
    b = same;
    EXPECT_EQ(std::memcmp(b.data(), "jello", 5), 0);

    JxBuffer empty;
    b = empty;
    EXPECT_EQ(b.length(), 0u);
    EXPECT_EQ(b.capacity(), 0u);

    JxBuffer moved(std::move(a));
    EXPECT_EQ(moved.length(), 5u);
    EXPECT_EQ(a.length(), 0u);
    EXPECT_EQ(a.data(), nullptr);
    b = std::move(moved);
    EXPECT_EQ(std::memcmp(b.data(), "hello", 5), 0);
}

TEST(JxBuffer, BytesSurviveEveryGrowthAndTheTailIsZero) {
    // From the first block through the largest small one to ever larger
    // blocks, and a buffer made from bytes past its initial size.
    std::vector<uint8_t> bytes(20000);
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(i * 13 + 5);
    JxBuffer b;
    uint32_t written = 0;
    // The running totals are 100, 300, 3300, 4300, 8300, 17300 and 20000, so the capacity goes
    // 256, 512, 4096, 8192, 16384, 32768, and the last step fits without growth. The steps add up
    // to bytes.size(); a larger sum would read past its end.
    for (uint32_t step : {100u, 200u, 3000u, 1000u, 4000u, 9000u, 2700u}) {
        ASSERT_TRUE(b.append(bytes.data() + written, step));
        written += step;
        ASSERT_EQ(bytesOf(b, 0, written), std::vector<uint8_t>(bytes.begin(), bytes.begin() + written))
            << written << " bytes";
        ASSERT_EQ(bytesOf(b, written, b.capacity()), std::vector<uint8_t>(b.capacity() - written, 0));
    }
    EXPECT_EQ(b.capacity(), 32768u);

    const JxBuffer made(bytes.data(), 300);
    EXPECT_EQ(made.capacity(), 512u);
    EXPECT_EQ(bytesOf(made, 0, 300), std::vector<uint8_t>(bytes.begin(), bytes.begin() + 300));
    EXPECT_EQ(bytesOf(made, 300, 512), std::vector<uint8_t>(212, 0));
    JxBuffer copy;
    copy = made;
    EXPECT_EQ(bytesOf(copy, 0, 512), bytesOf(made, 0, 512));
}

TEST(JxBuffer, ByteSwap32) {
    // Going through memcpy compares bytes in memory order, so the expected result is the same on
    // little- and big-endian hosts. byteSwap32() changes its argument in place.
    const uint8_t in[4] = {0x11, 0x22, 0x33, 0x44};
    uint32_t v;
    std::memcpy(&v, in, 4);
    byteSwap32(v);
    uint8_t out[4];
    std::memcpy(out, &v, 4);
    EXPECT_EQ(std::vector<uint8_t>(out, out + 4), (std::vector<uint8_t>{0x44, 0x33, 0x22, 0x11}));
}

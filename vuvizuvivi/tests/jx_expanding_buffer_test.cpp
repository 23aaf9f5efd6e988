/*
 * Checks the capacity that each growth policy picks, first on fresh buffers and then on one
 * already allocated, and how length and content behave through append, resize and shrink.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "vuvizuvivi/JxExpandingBuffer.h"

using namespace jxdrv;

TEST(JxExpandingBuffer, GrowthPolicies)
{
    // Policy 1 moves to the next step of 1024, even from an exact multiple. Policy 0 doubles the
    // initial size, so 401 from 100 passes 200 and 400 to reach 800, and an initial size of 0
    // counts as 1. The values 2 and 7 both allocate exactly what is asked.
    struct { int32_t policy; uint32_t initial; uint32_t ask; uint32_t capacity; } cases[] = {
        {1, 1024, 1024, 2048}, {1, 1024, 1, 1024}, {1, 1024, 1023, 1024}, {1, 1024, 3000, 3072},
        {0, 100, 1, 100}, {0, 100, 101, 200}, {0, 100, 401, 800}, {0, 0, 3, 4},
        {2, 100, 77, 77}, {7, 100, 5000, 5000},
    };
    for (auto c : cases) {
        JxExpandingBuffer b(c.policy, c.initial);
        EXPECT_TRUE(b.reserve(c.ask));
        EXPECT_EQ(b.capacity(), c.capacity) << c.policy << " " << c.ask;
        EXPECT_EQ(b.length(), 0u);
    }
    JxExpandingBuffer d(0, 64);
    ASSERT_TRUE(d.reserve(100));
    EXPECT_EQ(d.capacity(), 128u);
    ASSERT_TRUE(d.reserve(129));   // doubles from the current capacity
    EXPECT_EQ(d.capacity(), 256u);
    EXPECT_TRUE(d.reserve(10));
    EXPECT_EQ(d.capacity(), 256u);
}

TEST(JxExpandingBuffer, AppendResizeShrink)
{
    JxExpandingBuffer b(1, 1024);
    // An empty append returns before it touches the pointer or allocates, so null is allowed.
    EXPECT_TRUE(b.append(nullptr, 0));
    EXPECT_EQ(b.capacity(), 0u);
    ASSERT_TRUE(b.append("abc", 3));
    ASSERT_TRUE(b.append("de", 2));
    EXPECT_EQ(b.length(), 5u);
    EXPECT_EQ(std::memcmp(b.data(), "abcde", 5), 0);
    b.shrink(2);
    EXPECT_EQ(b.length(), 2u);
    // shrink cannot lengthen the buffer.
    b.shrink(9);
    EXPECT_EQ(b.length(), 2u);
    ASSERT_TRUE(b.resize(4000));
    EXPECT_EQ(b.length(), 4000u);
    // 4000 / 1024 is 3, and one more step gives 4096.
    EXPECT_EQ(b.capacity(), 4096u);
    EXPECT_EQ(std::memcmp(b.data(), "ab", 2), 0);

    // A length that would pass 4 GiB is refused, not wrapped.
    JxExpandingBuffer big(2, 1);
    ASSERT_TRUE(big.resize(16));
    char byte = 'x';
    EXPECT_TRUE(big.append(&byte, 1));
    // 17 plus this count passes UINT32_MAX, so the call returns before reading the source, and a
    // single byte is enough here.
    EXPECT_FALSE(big.append(&byte, UINT32_MAX - 1));
    EXPECT_EQ(big.length(), 17u);
}

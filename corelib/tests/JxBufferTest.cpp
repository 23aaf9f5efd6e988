/*
 * Checks that a new buffer has no storage and one appended byte allocates 256.
 */
#include <gtest/gtest.h>

#include "corelib/JxBuffer.h"

TEST(JxBuffer, FirstAppendAllocatesInitialSize) {
    JxBuffer b;
    EXPECT_EQ(b.data(), nullptr);
    const uint8_t x = 7;
    ASSERT_TRUE(b.append(&x, 1));
    EXPECT_EQ(b.capacity(), 256u);
    EXPECT_EQ(b.length(), 1u);
    EXPECT_EQ(b.data()[0], 7);
}

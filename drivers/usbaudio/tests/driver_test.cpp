#include <algorithm>
#include <atomic>
#include <thread>

#include "DriverFixture.h"

namespace usbaudio_test {
namespace {

using DriverTest = DriverFixture;

TEST_F(DriverTest, AttachesToTheHostsUnitAndAnswersItsCapabilities) {
    plugAndStart();
    ASSERT_FALSE(interfacePath().empty());
    HANDLE h = open();
    Reply shortBuffer = control(h, JX_IOCTL_DEV_CAPS, {}, 155);
    EXPECT_FALSE(shortBuffer.ok);
    EXPECT_EQ(shortBuffer.error, dio::ERROR_INVALID_PARAMETER);

    Reply caps = control(h, JX_IOCTL_DEV_CAPS, {}, 200);
    ASSERT_TRUE(caps.ok);
    ASSERT_EQ(caps.bytes.size(), 156u);
    std::vector<uint8_t> expected(156, 0);
    writeU32(expected.data(), 156);
    writeU64(expected.data() + 4, 0xC);
    writeU64(expected.data() + 68, 0x80);
    writeU64(expected.data() + 76, 0x7FFE0E);
    EXPECT_EQ(caps.bytes, expected);
    EXPECT_EQ(probe().sampleRate, 48000u);  // asked of the unit's clock
}

}  // namespace
}  // namespace usbaudio_test

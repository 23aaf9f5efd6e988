/*
 * Checks how a four-part version is packed into 32 bits and how it is read from the running
 * program and from loaded libraries.
 */
#include <gtest/gtest.h>

#include "platform/modules/Module.h"
#include "platform/modules/ModuleVersion.h"
#include "vuvizuvivi/JxPlatformProbes.h"

using namespace jxdrv;

// Gives this test program its own version record, which reading with a null handle must find.
KASMO_MODULE_VERSION(1, 95, 0, 0);

TEST(JxPlatformProbes, PacksVersions)
{
    // Only the low byte of each part counts. The first three become two decimal digits each, so 95
    // is stored as 0x95. In the last byte 25 gives 0x79, 26 gives 0 and 27 starts over at 0x61.
    struct { uint16_t a, b, c, d; uint32_t packed; } cases[] = {
        {1, 95, 0, 0, 0x01950000}, {1, 95, 3, 27, 0x01950361}, {2, 5, 7, 26, 0x02050700},
        {1, 0, 0, 25, 0x01000079}, {0x101, 0x105, 0x102, 0x101, 0x01050261},
    };
    for (auto c : cases)
        EXPECT_EQ(packModuleVersion(c.a, c.b, c.c, c.d), c.packed) << c.a << "." << c.b;
}

TEST(JxPlatformProbes, ReadsTheVersionOfProgramsAndLibraries)
{
    EXPECT_EQ(readModuleVersion(nullptr), 0x01950000u);

    platform::modules::ModuleHandle h = nullptr;
    ASSERT_EQ(platform::modules::loadLibrary(KASMO_TEST_MODULE, &h), 0u);
    EXPECT_EQ(readModuleVersion(h), 0x01950361u);   // 1.95.3.27
    platform::modules::freeLibrary(h);

    // A library without our record has no version.
    ASSERT_EQ(platform::modules::loadLibrary("libexpat.so.1", &h), 0u);
    EXPECT_EQ(readModuleVersion(h), 0u);
    platform::modules::freeLibrary(h);

    EXPECT_EQ(is64BitOrWow64(), sizeof(void*) == 8 || platform::modules::isWow64Process());
}

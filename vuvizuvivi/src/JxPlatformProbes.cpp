/*
 * Reads a module's product version and packs it into 32 bits, and tells whether the process is
 * 64-bit or runs under WOW64. A version that cannot be read comes back as 0.
 */
#include "vuvizuvivi/JxPlatformProbes.h"

#include <string>

#include "platform/modules/Module.h"
#include "platform/modules/ModuleVersion.h"

namespace jxdrv {

namespace pm = platform::modules;

uint32_t packModuleVersion(uint16_t major, uint16_t minor, uint16_t third, uint16_t build)
{
    uint32_t m = minor & 0xFF;
    uint32_t letter = (build & 0xFF) % 26;
    // The minor number becomes two decimal digits and the build a lower-case letter: 3, 12, 5 and
    // build 2 give 0x03120562. A build of 26 leaves the low byte 0.
    return (uint32_t(major & 0xFF) << 24) | (((m / 10) & 0xF) << 20) | ((m % 10) << 16) |
           (uint32_t(third & 0xFF) << 8) | (letter ? 0x60 + letter : 0);
}

uint32_t readModuleVersion(void* module)
{
    std::string file;
    if (pm::getModuleFileName(module, file) != 0 || file.size() > 260)
        return 0;
    pm::ModuleVersionRecord r{};
    if (pm::getFileVersionInfo(file.c_str(), &r) != 0)
        return 0;
    return packModuleVersion(r.productVersion[0], r.productVersion[1], r.productVersion[2],
                             r.productVersion[3]);
}

bool is64BitOrWow64()
{
    return sizeof(void*) == 8 || pm::isWow64Process();
}

} // namespace jxdrv

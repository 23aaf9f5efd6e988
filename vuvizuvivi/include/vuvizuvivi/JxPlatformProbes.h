#pragma once
// Probes of the module and the process.
#include <cstdint>

namespace jxdrv {

// The product version from the module's version record, packed: major in the
// top byte, the minor version's tens and units digits as two 4-bit fields, the
// third number, and 0x60 + build mod 26 (0 when that is 0) in the low byte;
// each number taken from its low byte. A null module is the running program.
// 0 when any step fails.
uint32_t readModuleVersion(void* module);

// Packs four version numbers as readModuleVersion does (1.95.0.0 -> 0x01950000).
uint32_t packModuleVersion(uint16_t major, uint16_t minor, uint16_t third, uint16_t build);

// True in the 64-bit build; in a 32-bit build, whether the host is 64-bit.
bool is64BitOrWow64();

} // namespace jxdrv

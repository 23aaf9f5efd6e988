#pragma once

#include <cstdint>
#include <cstring>

#include "platform/kernel/Kernel.h"

namespace usbaudio {

constexpr NTSTATUS kNullArgument = kStatus(0x80000002);

inline void putU32(uint8_t* p, uint32_t v) { std::memcpy(p, &v, 4); }

// Waits on the kernel clock, as the driver's own waits do.
inline void sleepMs(uint32_t ms) {
    LARGE_INTEGER t;
    t.QuadPart = -static_cast<LONGLONG>(ms) * 10000;
    KeDelayExecutionThread(KernelMode, FALSE, &t);
}

}  // namespace usbaudio

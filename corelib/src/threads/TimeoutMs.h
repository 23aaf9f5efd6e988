#pragma once

#include <cstdint>

#include "platform/threads/Wait.h"

// Callers give time-outs as int32 with any negative value meaning no limit.
inline uint32_t toPlatformTimeout(int32_t timeoutMs) {
    return timeoutMs < 0 ? platform::kInfinite : static_cast<uint32_t>(timeoutMs);
}

#pragma once

#include <algorithm>
#include <cstdint>

#include "corelib/files/IJxFile.h"

// The seek target of the memory files: origin 1 from the start, 0 from the
// current position, any other value 0; clamped to [0, size].
inline int64_t memoryFileSeekTarget(int64_t position, int64_t offset, int32_t origin, int64_t size) {
    int64_t target = 0;
    if (origin == IJxFile::kSeekStart) target = offset;
    else if (origin == IJxFile::kSeekCurrent && __builtin_add_overflow(position, offset, &target))
        target = offset > 0 ? size : 0;
    return std::clamp<int64_t>(target, 0, size);
}

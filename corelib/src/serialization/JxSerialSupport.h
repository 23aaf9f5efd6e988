#pragma once

#include "corelib/containers/JxVariant.h"

// Readers know an array's length up front. A variant's array grows by a
// fixed step of 8, which for long arrays means a reallocation every few
// elements; a step sized to the array makes room for all in one growth.
inline void reserveElements(JxVariantArray& arr, uint32_t n) {
    if (n > 8) arr.assign(JxVariantArray(n - 8));
}

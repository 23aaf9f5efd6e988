#pragma once

#include <cstdint>

#include "corelib/containers/JxArray.h"

// What the librarian lists copied, for their Paste: the presets of one
// setlist and, apart from them, impulse-response slots.
struct KaLibrarianSelection {
    int32_t setlist = -1;
    JxArray<uint32_t> presets{8};
    JxArray<uint32_t> impulses{8};
};

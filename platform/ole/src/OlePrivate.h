#pragma once

#include <cstdint>
#include <vector>

#include "platform/ole/Ole.h"

namespace platform::ole {

struct BitmapObject {
    int width, height;
    std::vector<uint32_t> pixels;
};

// The registered format under which the drag-image service keeps a drag's
// picture on its data object: five little-endian int32 (width, height,
// hotspot x, hotspot y, colour key), then the pixels row by row.
uint16_t dragImageFormat();

}  // namespace platform::ole

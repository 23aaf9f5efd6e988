#pragma once

// The program's icon (resource 106), embedded at build time from
// res/icon/KasmoEdit_16.png and KasmoEdit_48.png. The bytes are the PNG
// files as they are; they live as long as the program.

#include <cstddef>

constexpr int kKaAppIconResourceId = 106;

struct KaAppIconImage {
    int size;                    // width and height in pixels
    const unsigned char* png;    // the PNG file's bytes
    std::size_t length;
};

// The icon at 16 or 48 pixels; null for any other size.
const KaAppIconImage* kaAppIcon(int size);

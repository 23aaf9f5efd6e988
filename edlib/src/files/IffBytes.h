#pragma once

#include <cstdint>

#include "corelib/text/JxFourCC.h"

// Byte-order helpers of the chunk layer and the audio files.
inline uint16_t iffLoad16(const uint8_t* p, bool bigEndian) {
    return bigEndian ? uint16_t((p[0] << 8) | p[1]) : uint16_t((p[1] << 8) | p[0]);
}

inline void iffStore32(uint8_t* p, uint32_t v, bool bigEndian) {
    for (int i = 0; i < 4; ++i) {
        const int shift = bigEndian ? 24 - 8 * i : 8 * i;
        p[i] = uint8_t(v >> shift);
    }
}

inline void iffStore16(uint8_t* p, uint16_t v, bool bigEndian) {
    p[bigEndian ? 0 : 1] = uint8_t(v >> 8);
    p[bigEndian ? 1 : 0] = uint8_t(v);
}

// Reverses each whole sample of bytesPerSample bytes (2 or 4; others untouched).
inline void iffSwapSamples(uint8_t* data, uint32_t size, uint32_t bytesPerSample) {
    if (bytesPerSample != 2 && bytesPerSample != 4) return;
    for (uint32_t i = 0; i + bytesPerSample <= size; i += bytesPerSample) {
        for (uint32_t a = i, b = i + bytesPerSample - 1; a < b; ++a, --b) {
            const uint8_t t = data[a];
            data[a] = data[b];
            data[b] = t;
        }
    }
}

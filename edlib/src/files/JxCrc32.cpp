/*
 * Computes the CRC-32 checksum of a byte run, one table lookup per byte.
 */
#include "edlib/files/JxCrc32.h"

#include <array>

namespace {

constexpr std::array<uint32_t, 256> makeTable() {
    std::array<uint32_t, 256> table{};
    for (uint32_t n = 0; n < 256; ++n) {
        uint32_t c = n;
        for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
        table[n] = c;
    }
    return table;
}

// Built at compile time: complete before any thread can read it.
constexpr std::array<uint32_t, 256> kTable = makeTable();

}  // namespace

// Null returns 0, which is also the result for an empty run, since the initial and final
// inversions cancel out.
uint32_t computeCrc32(const uint8_t* bytes, uint32_t length) {
    if (!bytes) return 0;
    uint32_t c = 0xFFFFFFFFu;
    for (uint32_t i = 0; i < length; ++i) c = kTable[(c ^ bytes[i]) & 0xFF] ^ (c >> 8);
    return c ^ 0xFFFFFFFFu;
}

#pragma once

#include <cstdint>
#include <span>

namespace controlpanel {

// One row of the applet's product table: lists end at the first kListEnd.
inline constexpr uint32_t kListEnd = 0xFFFFFFFFu;

struct ProductAudioRow {
    uint32_t productId;
    const char* picture;
    uint32_t pageFlag;  // 0: the "Driver" page shows
    uint32_t bitDepths[5];
    uint32_t sampleRates[5];
};

std::span<const ProductAudioRow> productAudioRows();
// By the low 16 bits; null for none.
const ProductAudioRow* findProductAudioRow(uint32_t productId);
// The row's values up to the end mark.
std::span<const uint32_t> rowBitDepths(const ProductAudioRow& row);
std::span<const uint32_t> rowSampleRates(const ProductAudioRow& row);

// Which unit to select when none was asked for: earlier ids win, the Kasmo's last.
std::span<const uint16_t> preferenceList();

}  // namespace controlpanel

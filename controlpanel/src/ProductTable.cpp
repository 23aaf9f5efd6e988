/*
 * Holds constant tables of product ids with their picture names, bit depths and sample rates, and
 * a separate list of ids in order of preference. Lookups scan the rows in order and return
 * pointers into static storage, which callers must not free.
 */
#include "controlpanel/ProductTable.h"

#include <array>

namespace controlpanel {

namespace {

// Pictures of other products are not shipped: their rows name none.
#define KASMO_ROW(id, picture) \
    ProductAudioRow{id, picture, 0, {16, 24, kListEnd, kListEnd, kListEnd}, {44100, 48000, kListEnd, kListEnd, kListEnd}}

// The size is written out, so it must change with the rows: too many do not compile, while too few
// leave zeroed rows that match id 0.
constexpr std::array<ProductAudioRow, 25> kRows{{
    KASMO_ROW(0x4247, "K52-1"), KASMO_ROW(0x424B, "K52-1"),
    KASMO_ROW(0x5057, nullptr),  KASMO_ROW(0x5058, nullptr),  KASMO_ROW(0x414D, nullptr),
    KASMO_ROW(0x4156, nullptr),  KASMO_ROW(0x4157, nullptr),  KASMO_ROW(0x5059, nullptr),
    KASMO_ROW(0x5167, nullptr),  KASMO_ROW(0x5061, nullptr),  KASMO_ROW(0x5062, nullptr),
    KASMO_ROW(0x5064, nullptr),  KASMO_ROW(0x5066, nullptr),  KASMO_ROW(0x5063, nullptr),
    KASMO_ROW(0x5065, nullptr),  KASMO_ROW(0x4248, nullptr), KASMO_ROW(0x4249, nullptr),
    KASMO_ROW(0x424A, nullptr), KASMO_ROW(0x5068, nullptr),  KASMO_ROW(0x5069, nullptr),
    KASMO_ROW(0x506A, nullptr),  KASMO_ROW(0x506B, nullptr),  KASMO_ROW(0x506C, nullptr),
    KASMO_ROW(0x506F, nullptr),  KASMO_ROW(0x4246, nullptr),
}};
#undef KASMO_ROW

// 0x4141 is listed here but has no row, so a lookup of it gives null.
constexpr std::array<uint16_t, 26> kPreference{
    0x5057, 0x5058, 0x414D, 0x4156, 0x4157, 0x4141, 0x5059, 0x5167, 0x5061, 0x5062, 0x5064, 0x5066, 0x5063,
    0x5065, 0x4248, 0x4249, 0x424A, 0x5068, 0x5069, 0x506A, 0x506B, 0x506C, 0x506F, 0x4246, 0x4247, 0x424B};

// {16, 24, kListEnd, ...} gives two values, and a full array stops at five. The span borrows the
// row's array, so the row must outlive it.
std::span<const uint32_t> untilEnd(const uint32_t (&values)[5]) {
    size_t n = 0;
    while (n < 5 && values[n] != kListEnd) ++n;
    return {values, n};
}

}  // namespace

std::span<const ProductAudioRow> productAudioRows() { return kRows; }

// The upper half of the id is ignored: 0x00014247 finds the row of 0x4247.
const ProductAudioRow* findProductAudioRow(uint32_t productId) {
    for (const ProductAudioRow& row : kRows)
        if (row.productId == (productId & 0xFFFF)) return &row;
    return nullptr;
}

std::span<const uint32_t> rowBitDepths(const ProductAudioRow& row) { return untilEnd(row.bitDepths); }
std::span<const uint32_t> rowSampleRates(const ProductAudioRow& row) { return untilEnd(row.sampleRates); }
std::span<const uint16_t> preferenceList() { return kPreference; }

}  // namespace controlpanel

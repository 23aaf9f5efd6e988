#pragma once
// One-to-one case foldings of the Basic Multilingual Plane (Unicode 5.1).
#include <cstdint>

namespace jxdrv {

struct CaseFoldPair {
    uint16_t upper;
    uint16_t lower;
};

// Pairs in ascending order of `upper`, ending with a {0, 0} pair.
extern const CaseFoldPair caseFoldingTable[];
// Number of pairs before the terminating zero pair.
extern const int caseFoldingTableSize;

// A-Z plus 0x20; otherwise the table's lower form, or the character itself.
uint16_t foldCodePoint(uint16_t c);

} // namespace jxdrv

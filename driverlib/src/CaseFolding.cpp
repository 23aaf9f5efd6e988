/*
 * Folds one character to lower case, by arithmetic for A-Z and by binary search otherwise.
 */
#include "driverlib/CaseFolding.h"

#include <algorithm>

namespace jxdrv {

uint16_t foldCodePoint(uint16_t c)
{
    if (c >= 'A' && c <= 'Z')
        return uint16_t(c + 0x20);
    const CaseFoldPair* end = caseFoldingTable + caseFoldingTableSize;
    const CaseFoldPair* it = std::lower_bound(
        caseFoldingTable, end, c, [](const CaseFoldPair& p, uint16_t v) { return p.upper < v; });
    // lower_bound may stop at a larger upper, hence the equality test.
    return (it != end && it->upper == c) ? it->lower : c;
}

} // namespace jxdrv

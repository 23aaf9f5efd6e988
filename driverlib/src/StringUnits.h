#pragma once
// Helpers shared by the JxStringEx sources; private to driverlib.
#include <cstdint>
#include <vector>

#include "driverlib/Utf8.h"

namespace jxdrv::detail {

// The 16-bit characters of UTF-8 text, stopping at its NUL or an invalid lead byte.
inline std::vector<uint16_t> decodeUnits(const char* p)
{
    std::vector<uint16_t> out;
    while (p && *p) {
        int len = 0;
        uint16_t c = utf8DecodeChar(p, &len);
        if (len == 0)
            break;
        out.push_back(c);
        p += len;
    }
    return out;
}

// 0..15 for a hex digit of either case, else -1.
inline int hexDigitValue(uint32_t c)
{
    if (c >= '0' && c <= '9') return int(c - '0');
    if (c >= 'a' && c <= 'f') return int(c - 'a' + 10);
    if (c >= 'A' && c <= 'F') return int(c - 'A' + 10);
    return -1;
}

} // namespace jxdrv::detail

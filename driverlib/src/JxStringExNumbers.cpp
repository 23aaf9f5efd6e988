// Number and boolean conversions of JxStringEx.
#include "driverlib/JxStringEx.h"
#include "StringUnits.h"

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace jxdrv {

namespace {
// Reading s[1] is fine for an empty string too, because the first comparison already fails on its
// NUL.
bool hasHexPrefix(const char* s) { return s[0] == '0' && (s[1] == 'x' || s[1] == 'X'); }

bool isHexLetter(char c) { return (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

} // namespace

// Converts in 64 bits and then clamps, so "3000000000" gives 2147483647 instead of wrapping. The
// hex prefix counts only at the very start: "0x10" gives 16, but "-0x10" is read as decimal and
// gives 0.
int32_t JxStringEx::toInt() const
{
    const char* s = c_str();
    if (!*s)
        return 0;
    long long v = std::strtoll(s, nullptr, hasHexPrefix(s) ? 16 : 10);
    if (v > INT32_MAX) return INT32_MAX;
    if (v < INT32_MIN) return INT32_MIN;
    return int32_t(v);
}

uint32_t JxStringEx::toUInt() const
{
    const char* s = c_str();
    while (*s == ' ' || (*s >= 9 && *s <= 13))
        ++s;
    // The sign is taken off by hand so that a hex prefix after it is seen, which makes "-0x10" a
    // hexadecimal number here.
    bool negative = false;
    if (*s == '-' || *s == '+') {
        negative = *s == '-';
        ++s;
    }
    // strtoull accepts a sign of its own, so a second one such as in "+-5" must be rejected before
    // the call.
    if (*s == '-' || *s == '+')
        return 0;
    unsigned long long v = std::strtoull(s, nullptr, hasHexPrefix(s) ? 16 : 10);
    // The limit is applied before negation: "-1" wraps to 4294967295, and "-5000000000" gives the
    // same value through this clamp.
    if (v > UINT32_MAX)
        return UINT32_MAX;
    return negative ? uint32_t(0u - uint32_t(v)) : uint32_t(v);
}

float JxStringEx::toFloat() const
{
    const char* s = c_str();
    return *s ? std::strtof(s, nullptr) : 0.0f;
}

// The match is exact and case-sensitive, so "True" counts and "true" does not.
bool JxStringEx::toBool() const
{
    static const char* const yes[] = {"True", "Yes", "Y", "T", "1"};
    const char* s = c_str();
    for (const char* y : yes)
        if (std::strcmp(s, y) == 0)
            return true;
    return false;
}

// Accepts forms such as "0x1F", "#1F" and "1Fh", all giving 31. One other character may precede
// the digits if a hex letter follows it. A character that is no hex digit makes the whole result
// 0.
uint32_t JxStringEx::parseHex() const
{
    const char* s = c_str();
    size_t n = std::strlen(s);
    if (n == 0)
        return 0;
    size_t start;
    if (hasHexPrefix(s))
        start = 2;
    else if ((s[0] >= '0' && s[0] <= '9') || isHexLetter(s[0]))
        start = 0;
    else if (s[0] == '#' && s[1] >= '0' && s[1] <= '9')
        start = 1;
    else if (n > 1 && isHexLetter(s[1]))
        start = 1;
    else
        return 0;
    uint32_t value = 0;
    unsigned digits = 0;
    for (size_t i = start; i < n; ++i) {
        // An 'h' is allowed as a suffix, so it is accepted in last position alone.
        if ((s[i] == 'h' || s[i] == 'H') && i == n - 1)
            break;
        int d = detail::hexDigitValue(s[i]);
        if (d < 0)
            return 0;
        value = (value << 4) + uint32_t(d);
        // From the ninth digit on the value is reset each time, so longer input ends as 0. Leading
        // zeros count as digits: "000000001" gives 0.
        if (++digits > 8)
            value = 0;
    }
    return value;
}

void JxStringEx::appendNumber(int32_t v) { char b[16]; std::snprintf(b, sizeof b, "%d", v); append(b); }
void JxStringEx::appendNumber(uint32_t v) { char b[16]; std::snprintf(b, sizeof b, "%u", v); append(b); }
void JxStringEx::appendNumber(int16_t v) { char b[16]; std::snprintf(b, sizeof b, "%d", int(v)); append(b); }
void JxStringEx::appendNumber(uint16_t v) { char b[16]; std::snprintf(b, sizeof b, "%u", unsigned(v)); append(b); }
void JxStringEx::appendNumber(bool v) { append(v ? "1" : "0"); }

void JxStringEx::appendNumber(float v)
{
    char b[64];   // "%f" of a large float is cut at 63 characters
    std::snprintf(b, sizeof b, "%f", double(v));
    append(b);
}

// Writes exactly digits uppercase characters, padding with zeros or dropping the high part: 0x1A2
// gives "01A2" for 4 and "A2" for 2. Widths other than 1, 2, 4 and 8 append nothing.
void JxStringEx::appendHex(uint32_t v, unsigned digits)
{
    static const char hex[] = "0123456789ABCDEF";
    if (digits != 1 && digits != 2 && digits != 4 && digits != 8)
        return;
    char b[9];
    // The highest requested digit comes first, so the shift falls from 4 * (digits - 1) to 0.
    for (unsigned i = 0; i < digits; ++i)
        b[i] = hex[(v >> (4 * (digits - 1 - i))) & 0xF];
    b[digits] = 0;
    append(b);
}

} // namespace jxdrv

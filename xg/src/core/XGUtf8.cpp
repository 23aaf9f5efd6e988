/*
 * Converts between UTF-8 and UTF-16 and measures single UTF-8 characters. Both converters size
 * their buffer for the worst case, fill it in one pass and replace ill-formed input with U+FFFD
 * instead of failing. The results come from malloc, so the caller releases them with free; null
 * means that the allocation failed.
 */
#include "xg/core/XGUtf8.h"

#include <cstdlib>
#include <cstring>

namespace {

// Decodes one well-formed scalar value from [p, end); *used bytes taken
// (at least 1). Overlong forms, surrogates and values past U+10FFFF are
// ill-formed.
uint32_t decodeOne(const unsigned char* p, const unsigned char* end, int* used) {
    // Reads the first byte unchecked, so p must be before end.
    unsigned char c = *p;
    *used = 1;
    if (c < 0x80) return c;
    int n;
    uint32_t v;
    if ((c & 0xE0) == 0xC0) n = 2, v = c & 0x1F;
    else if ((c & 0xF0) == 0xE0) n = 3, v = c & 0x0F;
    else if ((c & 0xF8) == 0xF0) n = 4, v = c & 0x07;
    else return 0xFFFD;
    for (int i = 1; i < n; ++i) {
        // A broken sequence consumes only the bytes before the offending one, which is then
        // decoded afresh: E2 82 41 gives U+FFFD and then 'A'.
        if (p + i >= end || (p[i] & 0xC0) != 0x80) {
            *used = i;
            return 0xFFFD;
        }
        v = (v << 6) | (p[i] & 0x3F);
    }
    *used = n;
    // Smallest value that needs each length, indexed by byte count. C0 80 decodes to 0, below
    // 0x80, so the whole pair becomes one U+FFFD.
    static const uint32_t kMin[5] = {0, 0, 0x80, 0x800, 0x10000};
    if (v < kMin[n] || v > 0x10FFFF || (v >= 0xD800 && v <= 0xDFFF)) return 0xFFFD;
    return v;
}

}  // namespace

// Length 0 means up to the NUL; a null text or a negative length gives an empty string.
char16_t* XGUtf8ToWide(int codePage, const char* text, int length) {
    (void)codePage;
    size_t n = 0;
    if (text && length == 0) n = std::strlen(text);
    else if (text && length > 0) n = static_cast<size_t>(length);
    // Never more units than bytes.
    auto* out = static_cast<char16_t*>(std::malloc((n + 1) * sizeof(char16_t)));
    if (!out) return nullptr;
    const auto* p = reinterpret_cast<const unsigned char*>(text);
    const unsigned char* end = p + n;
    size_t k = 0;
    while (p < end) {
        int used;
        uint32_t v = decodeOne(p, end, &used);
        p += used;
        if (v >= 0x10000) {
            // U+1F600 leaves 0xF600: the upper ten bits 0x3D give D83D, the lower ten 0x200 give
            // DE00.
            v -= 0x10000;
            out[k++] = char16_t(0xD800 + (v >> 10));
            out[k++] = char16_t(0xDC00 + (v & 0x3FF));
        } else {
            out[k++] = char16_t(v);
        }
    }
    out[k] = 0;
    return out;
}

char* XGWideToUtf8(int codePage, const char16_t* text, int length) {
    (void)codePage;
    size_t n = 0;
    if (text && length == 0) {
        while (text[n]) ++n;
    } else if (text && length > 0) {
        n = static_cast<size_t>(length);
    }
    // A unit needs at most three bytes; a surrogate pair takes four for its two units, so it fits
    // as well.
    auto* out = static_cast<char*>(std::malloc(n * 3 + 1));
    if (!out) return nullptr;
    size_t k = 0;
    for (size_t i = 0; i < n; ++i) {
        uint32_t c = text[i];
        // The test of i + 1 against n comes first, so a high surrogate at the very end never reads
        // past the given length.
        if (c >= 0xD800 && c <= 0xDBFF && i + 1 < n && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
            c = 0x10000 + ((c - 0xD800) << 10) + (text[i + 1] - 0xDC00);
            ++i;
        } else if (c >= 0xD800 && c <= 0xDFFF) {
            // An unpaired surrogate has no UTF-8 form, so converting back does not restore it.
            c = 0xFFFD;
        }
        if (c < 0x80) {
            out[k++] = char(c);
        } else if (c < 0x800) {
            out[k++] = char(0xC0 | (c >> 6));
            out[k++] = char(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            out[k++] = char(0xE0 | (c >> 12));
            out[k++] = char(0x80 | ((c >> 6) & 0x3F));
            out[k++] = char(0x80 | (c & 0x3F));
        } else {
            out[k++] = char(0xF0 | (c >> 18));
            out[k++] = char(0x80 | ((c >> 12) & 0x3F));
            out[k++] = char(0x80 | ((c >> 6) & 0x3F));
            out[k++] = char(0x80 | (c & 0x3F));
        }
    }
    out[k] = 0;
    return out;
}

// Returns 0 for null, for the NUL and for a malformed sequence, so a caller stepping by the result
// must handle 0 or it will not advance. Only the byte pattern is checked, not the decoded value.
int XGUtf8CharLength(const char* p) {
    if (!p) return 0;
    const auto c = static_cast<unsigned char>(*p);
    if (c == 0) return 0;
    if (c < 0x80) return 1;
    int n;
    if ((c & 0xE0) == 0xC0) n = 2;
    else if ((c & 0xF0) == 0xE0) n = 3;
    else if ((c & 0xF8) == 0xF0) n = 4;
    else return 0;  // continuation byte, 5- and 6-byte leads, 0xFE, 0xFF
    // Stops at the first byte that is not a continuation, the NUL included.
    for (int i = 1; i < n; ++i) {
        if ((static_cast<unsigned char>(p[i]) & 0xC0) != 0x80) return 0;
    }
    return n;
}

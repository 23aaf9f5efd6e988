/*
 * Converts between UTF-8 bytes and 16-bit characters and walks through UTF-8 text one character at
 * a time. utf8SequenceLength reads the lead byte, availableSpan shortens that length if the text
 * ends early, and utf8DecodeChar combines both for the counting, indexing and converting loops. A
 * length of 0 signals a null pointer or an invalid lead byte, and those loops must stop on it
 * because they could not advance.
 */
#include "driverlib/Utf8.h"

#include <cstring>

#include "driverlib/CaseFolding.h"

namespace jxdrv {

namespace {
// Bytes of the sequence at p that actually exist before the NUL.
int availableSpan(const char* p, int want)
{
    // Starts at 1 because the caller has already seen that p[0] is not the NUL. Stopping at the
    // NUL keeps a cut sequence from being read past the end of the text.
    int n = 1;
    while (n < want && p[n] != 0)
        ++n;
    return n;
}
} // namespace

int utf8SequenceLength(const char* p)
{
    if (!p)
        return 0;
    unsigned char b = static_cast<unsigned char>(*p);
    if (b < 0x80) return 1;
    if ((b & 0xE0) == 0xC0) return 2;
    if ((b & 0xF0) == 0xE0) return 3;
    if ((b & 0xF8) == 0xF0) return 4;
    if ((b & 0xFC) == 0xF8) return 5;
    if ((b & 0xFE) == 0xFC) return 6;
    // Continuation bytes 0x80 to 0xBF, and 0xFE and 0xFF, cannot start a character.
    return 0;
}

const char* utf8NextChar(const char* p)
{
    int len = utf8SequenceLength(p);
    if (len == 0)
        return nullptr;
    // At the NUL this steps past the terminator, so a loop must test for the end before calling.
    if (*p == 0)
        return p + 1;
    return p + availableSpan(p, len);
}

const char* utf8PreviousChar(const char* end, const char* begin)
{
    if (!end || !begin || end <= begin)
        return nullptr;
    const char* q = end - 1;
    while (q > begin && (static_cast<unsigned char>(*q) & 0xC0) == 0x80)
        --q;
    int len = utf8SequenceLength(q);
    // The sequence must end exactly at end; a cut character or stray continuation bytes give
    // nullptr.
    return (len != 0 && q + len == end) ? q : nullptr;
}

uint16_t utf8DecodeChar(const char* p, int* length)
{
    int len = utf8SequenceLength(p);
    if (len == 0) {
        if (length) *length = 0;
        return 0;
    }
    static const unsigned char leadMask[7] = {0, 0x7F, 0x1F, 0x0F, 0x07, 0x03, 0x01};
    int span = (*p == 0) ? 1 : availableSpan(p, len);
    uint32_t cp = static_cast<unsigned char>(p[0]) & leadMask[len];
    // A continuation byte 10xxxxxx has bit 6 clear, so this mask leaves its six data bits. C3 A9
    // gives 3, then (3 << 6) | 0x29 = 0xE9.
    for (int i = 1; i < span; ++i)
        cp = (cp << 6) | (static_cast<unsigned char>(p[i]) & 0x7F);
    if (length) *length = span;
    // Only the low 16 bits are returned, though length covers the whole sequence: F0 A2 B8 BD
    // decodes to 0x22E3D and returns 0x2E3D.
    return static_cast<uint16_t>(cp);
}

uint16_t utf8DecodeCharFolded(const char* p, int* length)
{
    uint16_t c = utf8DecodeChar(p, length);
    return foldCodePoint(c);
}

// Writes one to three bytes and no NUL, then returns the position after them. 0x20AC becomes E2 82
// AC.
char* utf8EncodeChar(uint16_t unit, char* out)
{
    if (!out)
        return nullptr;
    if (unit < 0x80) {
        *out++ = static_cast<char>(unit);
    } else if (unit < 0x800) {
        *out++ = static_cast<char>(0xC0 | (unit >> 6));
        *out++ = static_cast<char>(0x80 | (unit & 0x3F));
    } else {
        *out++ = static_cast<char>(0xE0 | (unit >> 12));
        *out++ = static_cast<char>(0x80 | ((unit >> 6) & 0x3F));
        *out++ = static_cast<char>(0x80 | (unit & 0x3F));
    }
    return out;
}

size_t utf16ToUtf8(size_t outSize, const char16_t* text, char* out)
{
    if (!out || outSize == 0)
        return 0;
    size_t used = 0;
    if (text) {
        for (; *text; ++text) {
            size_t need = size_t(utf8EncodedLength(*text));
            // Reserves one byte for the NUL and never splits a character. With outSize 4, "a" and
            // a two-byte character fit and the result is 3.
            if (used + need + 1 > outSize)
                break;
            utf8EncodeChar(*text, out + used);
            used += need;
        }
    }
    out[used] = 0;
    return used;
}

size_t utf8ToUtf16(char16_t* out, const char* text, size_t outCount)
{
    if (!out || outCount == 0)
        return 0;
    size_t n = 0;
    if (text) {
        while (*text && n + 1 < outCount) {
            int len = 0;
            uint16_t c = utf8DecodeChar(text, &len);
            if (len == 0)
                break;
            out[n++] = c;
            text += len;
        }
    }
    out[n] = 0;
    return n;
}

uint32_t utf8CharCount(const char* text)
{
    if (!text)
        return 0;
    uint32_t n = 0;
    while (*text) {
        int len = 0;
        utf8DecodeChar(text, &len);
        if (len == 0)
            break;
        text += len;
        ++n;
    }
    return n;
}

int utf8EncodedLength(uint16_t unit)
{
    return unit < 0x80 ? 1 : unit < 0x800 ? 2 : 3;
}

size_t utf8LengthOfUtf16(const char16_t* text)
{
    size_t n = 0;
    if (text)
        for (; *text; ++text)
            n += size_t(utf8EncodedLength(*text));
    return n;
}

// An index equal to the character count returns the position of the NUL; anything beyond it
// returns nullptr.
const char* utf8CharAt(const char* text, uint32_t index)
{
    if (!text)
        return nullptr;
    for (uint32_t i = 0; i < index; ++i) {
        if (*text == 0)
            return nullptr;
        int len = 0;
        utf8DecodeChar(text, &len);
        if (len == 0)
            return nullptr;
        text += len;
    }
    return text;
}

bool isDigitChar(uint32_t c) { return c >= '0' && c <= '9'; }
bool isLineEndChar(uint32_t c) { return c == 0 || c == '\n' || c == '\r'; }
bool isSpaceChar(uint32_t c) { return (c >= 9 && c <= 13) || c == ' '; }

// dst needs room for n + 1 bytes, since the NUL is written after up to n copied ones.
void copyBytesN(char* dst, const char* src, size_t n)
{
    if (!dst)
        return;
    size_t i = 0;
    if (src)
        for (; i < n && src[i]; ++i)
            dst[i] = src[i];
    dst[i] = 0;
}

size_t safeStrlen(const char* s) { return s ? std::strlen(s) : 0; }

} // namespace jxdrv

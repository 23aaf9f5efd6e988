// Base64, percent escapes, XML escapes and length-prefixed forms of JxStringEx.
#include "driverlib/JxStringEx.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "driverlib/Utf8.h"
#include "StringUnits.h"

namespace jxdrv {

// Encodes one byte per character, namely the low 8 bits of its decoded value, and not the stored
// UTF-8 bytes. An empty string gives an empty result.
JxStringEx JxStringEx::toBase64() const
{
    static const char alphabet[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::vector<uint16_t> chars = detail::decodeUnits(data_);
    std::string out;
    size_t i = 0;
    for (; i + 3 <= chars.size(); i += 3) {
        // Three bytes form a 24-bit value that is read out as four 6-bit indexes: "Man" is
        // 0x4D616E, giving 19, 22, 5 and 46, or "TWFu".
        uint32_t v = (uint32_t(chars[i] & 0xFF) << 16) | (uint32_t(chars[i + 1] & 0xFF) << 8)
                   | uint32_t(chars[i + 2] & 0xFF);
        out += alphabet[(v >> 18) & 63];
        out += alphabet[(v >> 12) & 63];
        out += alphabet[(v >> 6) & 63];
        out += alphabet[v & 63];
    }
    size_t rest = chars.size() - i;
    // One or two bytes are left over; the missing ones count as zero and '=' pads the group to
    // four characters. "Ma" gives "TWE=" and "M" gives "TQ==".
    if (rest > 0) {
        uint32_t v = uint32_t(chars[i] & 0xFF) << 16;
        if (rest == 2)
            v |= uint32_t(chars[i + 1] & 0xFF) << 8;
        out += alphabet[(v >> 18) & 63];
        out += alphabet[(v >> 12) & 63];
        out += rest == 2 ? alphabet[(v >> 6) & 63] : '=';
        out += '=';
    }
    JxStringEx result;
    if (!out.empty())
        result.assign(out.c_str());
    return result;
}

void JxStringEx::percentCode(bool encode, const char* set)
{
    std::vector<uint16_t> text = detail::decodeUnits(data_);
    std::vector<uint16_t> special = detail::decodeUnits(set);
    std::u16string out;
    if (encode && set) {
        for (uint16_t c : text) {
            // The percent sign is escaped even if set does not list it, since decoding would
            // otherwise take a literal one for the start of an escape.
            bool escape = c == '%';
            for (uint16_t s : special)
                escape = escape || s == c;
            if (escape) {
                char b[8];
                // Escapes have four lowercase hex digits, so '%' itself becomes "%0025".
                std::snprintf(b, sizeof b, "%%%04x", unsigned(c));
                for (const char* p = b; *p; ++p)
                    out.push_back(char16_t(*p));
            } else {
                out.push_back(char16_t(c));
            }
        }
    } else {
        for (size_t i = 0; i < text.size(); ++i) {
            // A percent sign without a hex digit after it is ordinary text and is copied.
            if (text[i] != '%' || i + 1 >= text.size() || detail::hexDigitValue(text[i + 1]) < 0) {
                out.push_back(char16_t(text[i]));
                continue;
            }
            uint32_t v = 0;
            size_t j = i + 1;
            // Takes one to four hex digits, so "%41" and "%0041" both give 'A', while "%41BC" is
            // the single unit 0x41BC.
            for (; j < text.size() && j < i + 5 && detail::hexDigitValue(text[j]) >= 0; ++j)
                v = (v << 4) | uint32_t(detail::hexDigitValue(text[j]));
            out.push_back(char16_t(v));
            // The loop's own increment then moves to the first character after the escape.
            i = j - 1;
        }
    }
    // The result is passed as a terminated string, so a decoded zero ends the text there.
    if (data_)
        assign(out.c_str());
}

JxStringEx JxStringEx::xmlEscape() const
{
    // Characters that need no escape keep their own bytes, so text beyond the
    // 16-bit range passes through whole instead of becoming a lone surrogate.
    std::string out;
    const char* p = data_;
    while (p && *p) {
        int len = 0;
        uint16_t c = utf8DecodeChar(p, &len);
        // A length of 0 means the bytes could not be decoded; stopping here also prevents an
        // endless loop, as p would not advance.
        if (len == 0)
            break;
        switch (c) {
        case '"': out += "&quot;"; break;
        case '&': out += "&amp;"; break;
        case '\'': out += "&apos;"; break;
        case '-': out += "&#x2D;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '\t': out += "&#x09;"; break;
        case '\n': out += "&#x0A;"; break;
        case '\r': out += "&#x0D;"; break;
        default:
            // Control characters below 0x20 that have no case above are left out of the result.
            if (len > 1 || c >= 0x20)
                out.append(p, size_t(len));
        }
        p += len;
    }
    JxStringEx result;
    result.assign(out.c_str());
    return result;
}

bool JxStringEx::toPascal(uint8_t* out) const
{
    return toPascalString(c_str(), out);
}

// Writes a length byte followed by the text, without a NUL. Provide 256 bytes for the longest
// case. Text over 255 bytes is cut by bytes, not characters, and reported as false.
bool toPascalString(const char* text, uint8_t* out)
{
    if (!out)
        return false;
    size_t n = safeStrlen(text);
    size_t kept = n > 255 ? 255 : n;
    out[0] = uint8_t(kept);
    if (kept)
        std::memcpy(out + 1, text, kept);
    return n <= 255;
}

// The length byte decides how much is copied, so out needs in[0] + 1 bytes, at most 256. A null
// input gives an empty string.
void fromPascalString(const uint8_t* in, char* out)
{
    if (!out)
        return;
    size_t n = in ? in[0] : 0;
    if (n)
        std::memcpy(out, in + 1, n);
    out[n] = 0;
}

} // namespace jxdrv

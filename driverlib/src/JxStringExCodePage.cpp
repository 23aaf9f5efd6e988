// Code-page conversions of JxStringEx through the C library's iconv.
#include "driverlib/JxStringEx.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <iconv.h>
#include <string>

namespace jxdrv {

namespace {
// The iconv name of a Windows code page. The host's narrow encoding (the
// "ANSI" and "OEM" code pages 0, 1 and 3) is UTF-8.
std::string codePageName(uint32_t cp)
{
    switch (cp) {
    case 0: case 1: case 3: case 65001: return "UTF-8";
    case 1200: return "UTF-16LE";
    case 1201: return "UTF-16BE";
    case 20127: return "ASCII";
    case 20866: return "KOI8-R";
    case 21866: return "KOI8-U";
    case 65000: return "UTF-7";
    default: break;
    }
    // The ISO 8859 pages are numbered in sequence, so the part number is the offset: 28591 gives
    // ISO-8859-1 and 28605 gives ISO-8859-15.
    if (cp >= 28591 && cp <= 28606)
        return "ISO-8859-" + std::to_string(cp - 28590);
    // Other numbers are passed on as they are, for example 1252 as "CP1252"; a name iconv does not
    // know shows up as a failed Converter.
    return "CP" + std::to_string(cp);
}

// Owns one iconv descriptor for the length of a scope. Test ok() before get(), and do not copy an
// instance, since each destructor closes the descriptor it holds.
class Converter {
public:
    Converter(const std::string& to, const std::string& from)
        : cd_(iconv_open(to.c_str(), from.c_str())) {}
    ~Converter() { if (ok()) iconv_close(cd_); }
    // iconv_open reports failure as (iconv_t)-1, not as null.
    bool ok() const { return cd_ != reinterpret_cast<iconv_t>(-1); }
    iconv_t get() const { return cd_; }
private:
    iconv_t cd_;
};
} // namespace

// Decodes NUL-terminated text to UTF-16 and then stores it as UTF-8 through assign. Null text or
// an unsupported code page leaves the string empty.
JxStringEx::JxStringEx(const char* text, uint32_t codePage)
{
    if (!text)
        return;
    Converter cv("UTF-16LE", codePageName(codePage));
    if (!cv.ok())
        return;
    size_t inLeft = std::strlen(text);
    char* in = const_cast<char*>(text);
    std::u16string units;
    char16_t chunk[256];
    while (inLeft > 0) {
        char* out = reinterpret_cast<char*>(chunk);
        size_t outLeft = sizeof chunk;
        size_t r = iconv(cv.get(), &in, &inLeft, &out, &outLeft);
        // Whatever was converted is kept before the error is looked at, as iconv can fill part of
        // the chunk and still return -1. Bytes are halved to get units.
        units.append(chunk, (sizeof chunk - outLeft) / 2);
        if (r == size_t(-1)) {
            // A full chunk is no failure: iconv has moved in and inLeft forward, so the next round
            // resumes there.
            if (errno == E2BIG)
                continue;
            if (errno == EILSEQ) {   // an unmappable byte becomes U+FFFD
                units.push_back(u'\uFFFD');
                ++in;
                --inLeft;
                continue;
            }
            break;                   // incomplete sequence at the end
        }
    }
    assign(units.c_str());
}

// Returns a new array that the caller releases with freeConverted, or null if the code page is
// unsupported or the UTF-16 copy cannot be allocated.
char* JxStringEx::toCodePage(uint32_t codePage) const
{
    Converter cv(codePageName(codePage), "UTF-16LE");
    if (!cv.ok())
        return nullptr;
    char16_t* units = toUtf16();
    if (!units)
        return nullptr;
    // Counts units up to the terminator, which stays out of the conversion; the result gets its
    // own below.
    size_t count = 0;
    while (units[count])
        ++count;
    std::string result;
    char* in = reinterpret_cast<char*>(units);
    size_t inLeft = count * 2;
    char chunk[512];
    while (inLeft > 0) {
        char* out = chunk;
        size_t outLeft = sizeof chunk;
        size_t r = iconv(cv.get(), &in, &inLeft, &out, &outLeft);
        result.append(chunk, sizeof chunk - outLeft);
        if (r == size_t(-1)) {
            if (errno == E2BIG)
                continue;
            if (errno == EILSEQ || errno == EINVAL) {   // no mapping: the default character
                result.push_back('?');
                in += 2;
                // One 16-bit unit is skipped for each '?', and the guard keeps inLeft from
                // wrapping below zero.
                inLeft -= inLeft >= 2 ? 2 : inLeft;
                continue;
            }
            break;
        }
    }
    freeConverted(units);
    // Two NULs so that a UTF-16 target is terminated too.
    char* out = new char[result.size() + 2];
    std::memcpy(out, result.data(), result.size());
    out[result.size()] = 0;
    out[result.size() + 1] = 0;
    return out;
}

} // namespace jxdrv

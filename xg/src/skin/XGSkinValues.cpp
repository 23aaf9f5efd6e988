/*
 * Turns the text of skin attributes and elements into numbers, colours, identifiers and
 * enumeration indexes. XGSReadValue fetches the raw text into a caller's buffer, and the parsers
 * work on such terminated strings. They report no errors: a number without digits gives 0, and an
 * unknown keyword gives index 0. The parsers don't check for null, so callers must pass a real
 * string.
 */
#include <cstdlib>
#include <cstring>

#include "xg/skin/XGSkin.h"

// Conversion stops at the first character that doesn't fit, so "12px" gives 12 and "px" gives 0.
int32_t XGSParseInt(const char* s) { return static_cast<int32_t>(std::strtol(s, nullptr, 10)); }
uint32_t XGSParseUInt(const char* s) { return static_cast<uint32_t>(std::strtoul(s, nullptr, 10)); }
float XGSParseFloat(const char* s) { return static_cast<float>(std::strtod(s, nullptr)); }
uint32_t XGSParseHex(const char* s) { return static_cast<uint32_t>(std::strtoul(s, nullptr, 16)); }

// The top byte moves to the end: 0x80112233 becomes {0x11, 0x22, 0x33, 0x80}.
XGColor XGSMakeColor(uint32_t argb) {
    return XGColor{uint8_t(argb >> 16), uint8_t(argb >> 8), uint8_t(argb), uint8_t(argb >> 24)};
}

bool XGSParseBool(const char* s) {
    return std::strcmp(s, "yes") == 0 || std::strcmp(s, "YES") == 0 || std::strcmp(s, "Yes") == 0;
}

namespace {

bool printable(char c) {
    const auto u = static_cast<unsigned char>(c);
    return u >= 32 && u <= 127;
}

bool fourPrintable(const char* s) {
    // A terminator isn't printable, so a short string ends the loop before anything past its end
    // is read.
    for (int i = 0; i < 4; ++i)
        if (!printable(s[i])) return false;
    return true;
}

// The keyword's index when s is one of its three spellings, else 0.
int keyword(const char* s, const char* const (*spellings)[3], int count) {
    // Whole strings are compared, so mixed spellings such as "lEFT" don't match. The row number is
    // the result, which makes row order part of each table's meaning and row 0 its fallback.
    for (int i = 0; i < count; ++i)
        for (int j = 0; j < 3; ++j)
            if (std::strcmp(s, spellings[i][j]) == 0) return i;
    return 0;
}

}  // namespace

bool XGSIsFourCharCode(const char* s) {
    const size_t n = std::strlen(s);
    if (n == 4) {
        if (!fourPrintable(s)) return false;
        // Four digits are a plain number, so "1234" is refused here while "ab12" is accepted.
        // Quotes force the code reading: "'1234'" passes below.
        for (int i = 0; i < 4; ++i)
            if (s[i] < '0' || s[i] > '9') return true;
        return false;
    }
    return n == 6 && s[0] == '\'' && s[5] == '\'' && fourPrintable(s + 1);
}

// Packs the first character into the highest byte, so "ab12" gives 0x61623132. Needs at least four
// characters after any opening quote, which XGSIsFourCharCode ensures for XGSParseId.
uint32_t XGSParseFourCharCode(const char* s) {
    if (s[0] == '\'' && std::strlen(s) == 6) ++s;
    return (uint32_t(uint8_t(s[0])) << 24) | (uint32_t(uint8_t(s[1])) << 16) | (uint32_t(uint8_t(s[2])) << 8) |
           uint32_t(uint8_t(s[3]));
}

uint32_t XGSParseId(const char* s) { return XGSIsFourCharCode(s) ? XGSParseFourCharCode(s) : XGSParseUInt(s); }

int XGSParseHAlign(const char* s) {
    static const char* const k[][3] = {
        {"left", "Left", "LEFT"}, {"center", "Center", "CENTER"}, {"right", "Right", "RIGHT"}};
    return keyword(s, k, 3);
}

int XGSParseVAlign(const char* s) {
    static const char* const k[][3] = {
        {"top", "Top", "TOP"}, {"middle", "Middle", "MIDDLE"}, {"bottom", "Bottom", "BOTTOM"}};
    return keyword(s, k, 3);
}

int XGSParseScaleMode(const char* s) {
    static const char* const k[][3] = {
        {"none", "None", "NONE"}, {"stretch", "Stretch", "STRETCH"}, {"keep_aspect", "Keep_Aspect", "KEEP_ASPECT"}};
    return keyword(s, k, 3);
}

int XGSParseFontStyle(const char* s) {
    // The combined style is one keyword, so "italic,bold" falls back to 0.
    static const char* const k[][3] = {{"normal", "Normal", "NORMAL"},
                                       {"bold", "Bold", "BOLD"},
                                       {"italic", "Italic", "ITALIC"},
                                       {"bold,italic", "Bold,Italic", "BOLD,ITALIC"}};
    return keyword(s, k, 4);
}

int XGSParseFontFamily(const char* s) {
    static const char* const k[][3] = {{"none", "None", "NONE"},
                                       {"fixed,serifs", "Fixed,Serifs", "FIXED,SERIFS"},
                                       {"fixed", "Fixed", "FIXED"},
                                       {"variable,serifs", "Variable,Serifs", "VARIABLE,SERIFS"},
                                       {"variable", "Variable", "VARIABLE"}};
    return keyword(s, k, 5);
}

void XGSReadValue(IXGS_XMLEngine* engine, XGSElement element, const char* attribute, char* buffer, int size) {
    if (size <= 0) return;
    // Leaves an empty string when there is no engine or element.
    buffer[0] = '\0';
    if (!engine || !element) return;
    if (attribute) engine->getAttribute(element, attribute, buffer, size);
    else engine->getText(element, buffer, size);
    if (std::memchr(buffer, '\0', static_cast<size_t>(size))) return;
    // Cut: terminate, and drop a character the cut split.
    int end = size - 1;
    // Step back over at most three UTF-8 continuation bytes to reach the lead byte of the last
    // character.
    int lead = end;
    while (lead > 0 && (static_cast<unsigned char>(buffer[lead - 1]) & 0xC0) == 0x80 && end - lead < 3) --lead;
    if (lead > 0) {
        const auto c = static_cast<unsigned char>(buffer[lead - 1]);
        const int need = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 1;
        // With size 4 and bytes 'a', 'b', 0xC3, 0xA9, end is 3 and the lead at index 2 needs two
        // bytes; 2 + 2 exceeds 3, so end becomes 2 and "ab" remains.
        if (need > 1 && (lead - 1) + need > end) end = lead - 1;
    }
    buffer[end] = '\0';
}

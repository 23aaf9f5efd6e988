/*
 * Converts bytes to Base64 text and back. The encoder writes padded, terminated text into a buffer
 * the caller sizes with base64EncodedLength. Decoding takes two steps: base64Clean drops foreign
 * characters in place, then base64Decode reads groups of four by position, so stray characters
 * left in would shift every later group.
 */
#include "edlib/files/JxBase64.h"

namespace {

const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

bool isBase64Char(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
           c == '+' || c == '/' || c == '=';
}

// Padding and any unknown character count as zero bits; nothing is rejected here.
uint32_t sixBits(char c) {
    if (c >= 'A' && c <= 'Z') return static_cast<uint32_t>(c - 'A');
    if (c >= 'a' && c <= 'z') return static_cast<uint32_t>(c - 'a') + 26;
    if (c >= '0' && c <= '9') return static_cast<uint32_t>(c - '0') + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return 0;
}

}  // namespace

uint64_t base64EncodedLength(uint64_t n) {
    // Rounds up to whole groups and leaves out the terminator: 4 bytes give (4 + 2) / 3 = 2
    // groups, so 8 characters.
    return 4 * ((n + 2) / 3);
}

int32_t base64Encode(const uint8_t* bytes, uint32_t length, char* out) {
    if (!out || (!bytes && length)) return -4;
    uint32_t i = 0;
    for (; i + 3 <= length; i += 3) {
        uint32_t v = (uint32_t(bytes[i]) << 16) | (uint32_t(bytes[i + 1]) << 8) | bytes[i + 2];
        *out++ = kAlphabet[(v >> 18) & 63];
        *out++ = kAlphabet[(v >> 12) & 63];
        *out++ = kAlphabet[(v >> 6) & 63];
        *out++ = kAlphabet[v & 63];
    }
    uint32_t rest = length - i;
    // One or two leftover bytes still fill a group: the single byte 0x4D becomes "TQ==".
    if (rest) {
        uint32_t v = uint32_t(bytes[i]) << 16;
        if (rest == 2) v |= uint32_t(bytes[i + 1]) << 8;
        *out++ = kAlphabet[(v >> 18) & 63];
        *out++ = kAlphabet[(v >> 12) & 63];
        *out++ = rest == 2 ? kAlphabet[(v >> 6) & 63] : '=';
        *out++ = '=';
    }
    *out = '\0';
    return 0;
}

// Compacts in place, which works because w never passes r. No terminator is written, so use
// cleanedLength afterwards.
int32_t base64Clean(char* text, uint32_t length, uint32_t& cleanedLength) {
    cleanedLength = 0;
    if (!text) return length ? -4 : 0;
    uint32_t w = 0;
    for (uint32_t r = 0; r < length; ++r)
        if (isBase64Char(text[r])) text[w++] = text[r];
    cleanedLength = w;
    return 0;
}

// The output needs room for the size before padding is dropped: "TQ==" writes 3 bytes, then drops
// 2 and reports 1.
uint32_t base64Decode(const char* text, uint32_t length, uint8_t* out, uint32_t& decodedLength) {
    decodedLength = 0;
    if (!text || !out) return 0;
    // Exactly (length * 6) / 8 bytes come out: 3 per whole group, and 0, 1 or
    // 2 for a trailing group of 1, 2 or 3 characters.
    const uint32_t size = static_cast<uint32_t>((uint64_t(length) * 6) / 8);
    uint32_t w = 0;
    for (uint32_t i = 0; i < length; i += 4) {
        uint32_t n = length - i < 4 ? length - i : 4;
        uint32_t v = 0;
        for (uint32_t k = 0; k < 4; ++k) v = (v << 6) | (k < n ? sixBits(text[i + k]) : 0);
        uint32_t produce = (n * 6) / 8;
        for (uint32_t k = 0; k < produce; ++k) out[w++] = static_cast<uint8_t>(v >> (16 - 8 * k));
    }
    uint32_t drop = 0;
    if (length >= 2 && text[length - 2] == '=') drop = 2;
    else if (length >= 1 && text[length - 1] == '=') drop = 1;
    if (drop > size) drop = size;
    for (uint32_t k = size - drop; k < size; ++k) out[k] = 0;
    decodedLength = size - drop;
    return decodedLength;
}

#pragma once

#include <cstdint>
#include <cstring>

#include "corelib/text/JxString.h"

// Hashes of key text for the preset's own indexes: the bytes and length
// read a word at a time (the last word overlapping the one before), never
// past the text. Never stored, so free to change.
namespace presetkeys {

inline uint64_t load64(const char* p) {
    uint64_t w;
    std::memcpy(&w, p, 8);
    return w;
}

inline uint32_t textHash(const char* data, uint32_t length) {
    constexpr uint64_t kMul = 0xFF51AFD7ED558CCDull;
    uint64_t h = (0x9E3779B97F4A7C15ull ^ length) * kMul;
    if (length >= 8) {
        for (uint32_t i = 0; i + 8 < length; i += 8) h = (h ^ load64(data + i)) * kMul;
        h = (h ^ load64(data + length - 8)) * kMul;
    } else if (length >= 4) {
        uint32_t a, b;
        std::memcpy(&a, data, 4);
        std::memcpy(&b, data + length - 4, 4);
        h = (h ^ (uint64_t(a) << 32 | b)) * kMul;
    } else if (length > 0) {
        const auto* u = reinterpret_cast<const unsigned char*>(data);
        h = (h ^ (u[0] | uint32_t(u[length >> 1]) << 8 | uint32_t(u[length - 1]) << 16)) * kMul;
    }
    h ^= h >> 33;
    return static_cast<uint32_t>(h ^ (h >> 17));
}

// The same bytes in both, a word at a time (keys are short: no call to
// memcmp); short texts in owned bodies are one masked word.
inline bool sameText(const JxString::Body& p, const JxString::Body& q) {
    if (&p == &q) return true;
    const uint32_t n = p.byteLength;
    if (n != q.byteLength) return false;
    if (n >= 8) {
        for (uint32_t i = 0; i + 8 < n; i += 8)
            if (load64(p.data + i) != load64(q.data + i)) return false;
        return load64(p.data + n - 8) == load64(q.data + n - 8);
    }
    if (n == 0) return true;
    if (p.capacity >= 8 && q.capacity >= 8) return ((load64(p.data) ^ load64(q.data)) & (~0ull >> (8 * (8 - n)))) == 0;
    return std::memcmp(p.data, q.data, n) == 0;
}

}  // namespace presetkeys

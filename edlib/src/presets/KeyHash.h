#pragma once

#include <cstdint>
#include <cstring>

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

}  // namespace presetkeys

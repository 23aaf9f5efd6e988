#pragma once

#include <cstdint>

// Four-character codes and the chunk-header words both chunk readers (the
// editor's audio files and the device library's firmware files) decode.

// A four-character code as a 32-bit value whose top byte is the first character.
constexpr uint32_t jxFourCC(const char (&code)[5]) {
    return (uint32_t(uint8_t(code[0])) << 24) | (uint32_t(uint8_t(code[1])) << 16) |
           (uint32_t(uint8_t(code[2])) << 8) | uint32_t(uint8_t(code[3]));
}

constexpr uint32_t kFourCCRiff = jxFourCC("RIFF");
constexpr uint32_t kFourCCForm = jxFourCC("FORM");
constexpr uint32_t kFourCCList = jxFourCC("LIST");

// The ids that open a container (a form type follows their header).
constexpr bool iffIsContainer(uint32_t id) {
    return id == kFourCCRiff || id == kFourCCForm || id == kFourCCList;
}

inline uint32_t iffLoad32(const uint8_t* p, bool bigEndian) {
    return bigEndian ? (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | p[3]
                     : (uint32_t(p[3]) << 24) | (uint32_t(p[2]) << 16) | (uint32_t(p[1]) << 8) | p[0];
}

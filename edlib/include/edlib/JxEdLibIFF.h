#pragma once

#include <cstdint>

#include "corelib/IJxFile.h"

// Shared names of the IFF chunk reader and writer and the audio files built on them.

// Statuses of the chunk layer and the audio files.
constexpr int32_t kIffNotExpectedContainer = -8400;   // descendInto: other id or form type
constexpr int32_t kIffPastContainerEnd = -8401;       // a read would cross the innermost container's end
constexpr int32_t kAudioNotAudioFile = -8402;         // not RIFF/WAVE or FORM/AIFF, or a broken chunk layout
constexpr int32_t kAudioUnsupportedFormat = -8403;    // a sample format the editor does not handle

// A four-character code as a 32-bit value whose top byte is the first character.
constexpr uint32_t jxFourCC(const char (&code)[5]) {
    return (uint32_t(uint8_t(code[0])) << 24) | (uint32_t(uint8_t(code[1])) << 16) |
           (uint32_t(uint8_t(code[2])) << 8) | uint32_t(uint8_t(code[3]));
}

constexpr uint32_t kFourCCRiff = jxFourCC("RIFF");
constexpr uint32_t kFourCCForm = jxFourCC("FORM");
constexpr uint32_t kFourCCList = jxFourCC("LIST");

inline bool iffIsContainer(uint32_t id) {
    return id == kFourCCRiff || id == kFourCCForm || id == kFourCCList;
}

// True when the file's first 12 bytes are a chunk header with containerId and
// then formType (the size is not looked at). Leaves the position at 0.
bool checkIffHeader(IJxFile& file, uint32_t containerId, uint32_t formType);

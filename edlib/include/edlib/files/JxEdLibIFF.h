#pragma once

#include <cstdint>

#include "corelib/files/IJxFile.h"
#include "corelib/text/JxFourCC.h"

// Shared names of the IFF chunk reader and writer and the audio files built on them.

// Statuses of the chunk layer and the audio files.
constexpr int32_t kIffNotExpectedContainer = -8400;   // descendInto: other id or form type
constexpr int32_t kIffPastContainerEnd = -8401;       // a read would cross the innermost container's end
constexpr int32_t kAudioNotAudioFile = -8402;         // not RIFF/WAVE or FORM/AIFF, or a broken chunk layout
constexpr int32_t kAudioUnsupportedFormat = -8403;    // a sample format the editor does not handle

// True when the file's first 12 bytes are a chunk header with containerId and
// then formType (the size is not looked at). Leaves the position at 0.
bool checkIffHeader(IJxFile& file, uint32_t containerId, uint32_t formType);

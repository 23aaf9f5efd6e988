#pragma once

// Audio data ranges of the streaming and bridge pins, their adjustment to
// the unit's product, the intersection handler both streaming pins use and
// the format check their SetDataFormat runs. Pure code: no KS glue.

#include <cstddef>
#include <cstdint>

#include "platform/ks/KsTypes.h"

namespace avstream {

using platform::ks::KSDATARANGE;
using platform::ks::KSDATARANGE_AUDIO;

struct ProductChannels {
    uint32_t capture = 0;
    uint32_t render = 0;
    bool known = false;
};

// Capture and render channel counts by USB product id (unknown: 0, 0).
ProductChannels productChannels(uint32_t productId);
// Whether the product has the MIDI filters.
bool productHasMidi(uint32_t productId);

constexpr size_t kAudioRangeCount = 4;

// The ranges one device offers. Each device keeps its own copy, so a second
// unit's start never changes the formats of a unit already streaming.
struct AudioRanges {
    AudioRanges();
    // Adjusts both pins' ranges to the product; STATUS_UNSUCCESSFUL for an
    // unknown one (its ranges then keep MaximumChannels 0). Product 0 (the
    // query failed) changes nothing.
    NTSTATUS adjust(uint32_t productId);

    KSDATARANGE_AUDIO capture[kAudioRangeCount];
    KSDATARANGE_AUDIO render[kAudioRangeCount];
};

// The bridge pins' analog range.
const KSDATARANGE& bridgeRange();

constexpr ULONG kWaveFormatExFormatSize = 104;
constexpr ULONG kDsoundFormatSize = 112;

// Data intersection of a caller's range with one of the pin's ranges
// (descriptorSize: 64 for the bridge range, 88 for an audio range).
// bufferSize 0 asks for the size.
NTSTATUS intersectAudio(const void* callerRange, size_t callerSize, const void* descriptorRange,
                        size_t descriptorSize, ULONG bufferSize, void* buffer, ULONG* outSize);

// Checks a proposed format against a data range. streamingPin: pin id 0 or
// 1 and that pin is the filter's streaming pin. osMajor above 5 checks
// against the range; 5 or less allows only 24 bits at 48000 Hz.
NTSTATUS checkAudioFormat(bool streamingPin, const void* format, size_t formatSize, const KSDATARANGE_AUDIO& range,
                          ULONG osMajor);

}  // namespace avstream

/*
 * Decides which audio formats a product offers and accepts. The product id selects channel counts,
 * MIDI support and rate limits; AudioRanges starts with general ranges and adjust narrows them for
 * the product. intersectAudio then builds a concrete format from a caller's range and one of
 * these, and checkAudioFormat judges a finished format against a range. Both compare with the
 * range they are handed, so adjust has to run before the answers fit the product.
 */
#include "drivers/avstream/AudioFormats.h"

#include <algorithm>
#include <cstring>

#include "drivers/avstream/Trace.h"

namespace avstream {

using namespace platform::ks;

namespace {

bool inRange(uint32_t v, uint32_t lo, uint32_t hi) { return v >= lo && v <= hi; }

bool oneOf(uint32_t v, std::initializer_list<uint32_t> list) {
    return std::find(list.begin(), list.end(), v) != list.end();
}

bool standardRate(uint32_t rate) { return oneOf(rate, {44100, 48000, 88200, 96000}); }

// The wildcard works one way: a null GUID from the caller matches anything, a null GUID in the
// descriptor matches only a null one.
bool matchOrWildcard(const GUID& caller, const GUID& descriptor) {
    return caller == kGuidNull || caller == descriptor;
}

KSDATARANGE_AUDIO audioRange(const GUID& specifier) {
    KSDATARANGE_AUDIO r{};
    r.DataRange.FormatSize = sizeof(KSDATARANGE_AUDIO);
    r.DataRange.MajorFormat = KSDATAFORMAT_TYPE_AUDIO;
    r.DataRange.SubFormat = KSDATAFORMAT_SUBTYPE_PCM;
    r.DataRange.Specifier = specifier;
    // With 0 channels the range matches no real format: intersectAudio finds no channel mask and
    // checkAudioFormat refuses a format with one channel or more. adjust puts in the product's
    // count.
    r.MaximumChannels = 0;
    r.MinimumBitsPerSample = 16;
    r.MaximumBitsPerSample = 24;
    r.MinimumSampleFrequency = 44100;
    r.MaximumSampleFrequency = 96000;
    return r;
}

// Gives the speaker mask for a channel count, with as many bits set as there are channels: 0x107
// has four. For a count not listed it returns false, leaves *mask alone and intersectAudio reports
// no match.
bool channelMask(uint32_t channels, uint32_t* mask) {
    switch (channels) {
        case 1: *mask = 0x4; return true;
        case 2: *mask = 0x3; return true;
        case 4: *mask = 0x107; return true;
        case 6: *mask = 0x3F; return true;
        case 8: *mask = 0xFF; return true;
        case 18: *mask = 0x3FFFF; return true;
        default: return false;
    }
}

}  // namespace

// Returns capture channels, render channels and whether the product is known. An unlisted id,
// 0x5067 for example, gets zero channels and known false, and PnpStart then sets no ring pointers.
ProductChannels productChannels(uint32_t p) {
    if (oneOf(p, {0x4241, 0x4242, 0x4244, 0x4246}) || inRange(p, 0x4248, 0x424A)) {
        return {8, 8, true};
    }
    if (p == 0x4247 || p == 0x424B) {
        return {4, 4, true};
    }
    if (p == 0x5059) {
        return {20, 2, true};
    }
    if (inRange(p, 0x5061, 0x5066) || inRange(p, 0x5068, 0x5070) || p == 0x5167) {
        return {2, 2, true};
    }
    return {};
}

bool productHasMidi(uint32_t p) {
    return oneOf(p, {0x4241, 0x4242, 0x4244}) || inRange(p, 0x4246, 0x424B) || inRange(p, 0x5068, 0x5070);
}

AudioRanges::AudioRanges() {
    for (size_t i = 0; i < kAudioRangeCount; ++i) {
        // Entries come in pairs, the even one for WaveFormatEx and the odd one for DirectSound
        // with the same limits. A limit meant for both kinds has to be set on both entries of a
        // pair.
        const GUID& spec = (i % 2 == 0) ? KSDATAFORMAT_SPECIFIER_WAVEFORMATEX : KSDATAFORMAT_SPECIFIER_DSOUND;
        capture[i] = audioRange(spec);
        render[i] = audioRange(spec);
    }
}

// Narrows the ranges in place, since the filter descriptors hold pointers to them. Id 0 changes
// nothing. For 0x4241, entries 0 and 1 get 8 channels, while entries 2 and 3 are brought down to
// stereo.
NTSTATUS AudioRanges::adjust(uint32_t p) {
    if (p == 0) {
        return STATUS_UNSUCCESSFUL;
    }
    const ProductChannels ch = productChannels(p);
    for (size_t i = 0; i < kAudioRangeCount; ++i) {
        capture[i].MaximumChannels = ch.capture;
        render[i].MaximumChannels = ch.render;
    }
    // These ids stop at 48 kHz, so checkAudioFormat refuses 96000 for 0x5061 although the general
    // range allows it.
    if (oneOf(p, {0x5167, 0xFFFF, 0x506F}) || inRange(p, 0x5061, 0x5066) || inRange(p, 0x5068, 0x506C)) {
        for (size_t i = 0; i < kAudioRangeCount; ++i) {
            capture[i].MaximumSampleFrequency = 48000;
            render[i].MaximumSampleFrequency = 48000;
        }
    }
    if (oneOf(p, {0x5059, 0x4241, 0x4244, 0x4246, 0x4248, 0x424A, 0x4247, 0x424B})) {
        capture[2].MaximumChannels = capture[3].MaximumChannels = 2;
    }
    // This list also has 0x4242 and 0x4249, which the capture list lacks: their capture entries
    // keep 8 channels while render offers a stereo pair.
    if (oneOf(p, {0x5059, 0x4241, 0x4242, 0x4244, 0x4246, 0x4248, 0x4249, 0x424A, 0x4247, 0x424B})) {
        render[2].MaximumChannels = render[3].MaximumChannels = 2;
    }
    for (size_t i = 0; i < kAudioRangeCount; ++i) {
        traceRange("capture", capture[i]);
        traceRange("render", render[i]);
    }
    return ch.known ? STATUS_SUCCESS : STATUS_UNSUCCESSFUL;
}

const KSDATARANGE& bridgeRange() {
    // A static object, because the bridge pins' descriptors keep its address for as long as the
    // driver is loaded.
    static const KSDATARANGE range{sizeof(KSDATARANGE), 0, 0, 0, KSDATAFORMAT_TYPE_AUDIO, KSDATAFORMAT_SUBTYPE_ANALOG,
                                   KSDATAFORMAT_SPECIFIER_NONE};
    return range;
}

// Picks the best format that both ranges allow and writes it to buffer. It is meant to be called
// twice: with a buffer size of 0 it returns the size needed and STATUS_BUFFER_OVERFLOW, then it
// fills the buffer. The size is reported before channels, rate and bits are compared, so the
// second call may still find no match.
NTSTATUS intersectAudio(const void* callerRange, size_t callerSize, const void* descriptorRange, size_t descriptorSize,
                        ULONG bufferSize, void* buffer, ULONG* outSize) {
    if (!callerRange || !descriptorRange || !outSize || callerSize < sizeof(KSDATARANGE_AUDIO) ||
        descriptorSize < sizeof(KSDATARANGE)) {
        return STATUS_NO_MATCH;
    }
    KSDATARANGE_AUDIO caller;
    memcpy(&caller, callerRange, sizeof caller);
    KSDATARANGE_AUDIO desc{};
    // A descriptor may be a plain KSDATARANGE without the audio limits. Only its own size is
    // copied, and the remaining fields stay zero.
    memcpy(&desc, descriptorRange, std::min(descriptorSize, sizeof desc));
    const KSDATARANGE& c = caller.DataRange;
    const KSDATARANGE& d = desc.DataRange;
    if (!matchOrWildcard(c.MajorFormat, d.MajorFormat) || !matchOrWildcard(c.SubFormat, d.SubFormat) ||
        !matchOrWildcard(c.Specifier, d.Specifier)) {
        return STATUS_NO_MATCH;
    }
    ULONG needed = 0;
    // An offset of 0 means that the result has no wave format, as with the bridge range.
    size_t waveOffset = 0;
    if (d.Specifier == KSDATAFORMAT_SPECIFIER_NONE) {
        needed = sizeof(KSDATARANGE);
    } else if (d.Specifier == KSDATAFORMAT_SPECIFIER_WAVEFORMATEX) {
        needed = kWaveFormatExFormatSize;
        waveOffset = sizeof(KSDATAFORMAT);
    } else if (d.Specifier == KSDATAFORMAT_SPECIFIER_DSOUND) {
        needed = kDsoundFormatSize;
        waveOffset = sizeof(KSDATAFORMAT) + sizeof(KSDSOUND_BUFFERDESC_HEADER);
    } else {
        return STATUS_NO_MATCH;
    }
    if (waveOffset && descriptorSize < sizeof(KSDATARANGE_AUDIO)) {
        return STATUS_NO_MATCH;  // an audio specifier on a plain range
    }
    if (bufferSize == 0) {
        *outSize = needed;
        return STATUS_BUFFER_OVERFLOW;
    }
    if (bufferSize < needed || !buffer) {
        return STATUS_BUFFER_TOO_SMALL;
    }
    if (!waveOffset) {
        memcpy(buffer, &d, sizeof(KSDATARANGE));
        *outSize = needed;
        return STATUS_SUCCESS;
    }
    // The defaults for a caller with a null specifier: the descriptor's full channel count at 48
    // kHz and 24 bits.
    uint32_t channels = desc.MaximumChannels, rate = 48000, bits = 24;
    if (!(c.Specifier == kGuidNull)) {
        // A caller that leaves the channel count open also gets 48 kHz and 24 bits, provided its
        // rate and bit ranges overlap the descriptor's.
        const bool any = caller.MaximumChannels == 0xFFFFFFFF;
        channels = any ? desc.MaximumChannels : std::min(caller.MaximumChannels, desc.MaximumChannels);
        if (caller.MaximumSampleFrequency < desc.MinimumSampleFrequency ||
            caller.MinimumSampleFrequency > desc.MaximumSampleFrequency) {
            return STATUS_NO_MATCH;
        }
        // The highest common rate is taken and must be a standard one. A caller maximum of 192000
        // against 96000 gives 96000, while a maximum of 50000 gives 50000 and is refused.
        rate = any ? 48000 : std::min(caller.MaximumSampleFrequency, desc.MaximumSampleFrequency);
        if (!standardRate(rate)) {
            return STATUS_NO_MATCH;
        }
        if (caller.MaximumBitsPerSample < desc.MinimumBitsPerSample ||
            caller.MinimumBitsPerSample > desc.MaximumBitsPerSample) {
            return STATUS_NO_MATCH;
        }
        bits = any ? 24 : std::min(caller.MaximumBitsPerSample, desc.MaximumBitsPerSample);
    }
    uint32_t mask = 0;
    if (!channelMask(channels, &mask)) {
        return STATUS_NO_MATCH;
    }
    KSDATAFORMAT header = d;
    header.FormatSize = needed;
    WAVEFORMATEXTENSIBLE wave{};
    wave.Format.wFormatTag = WAVE_FORMAT_EXTENSIBLE;
    wave.Format.nChannels = static_cast<uint16_t>(channels);
    wave.Format.nSamplesPerSec = rate;
    wave.Format.wBitsPerSample = static_cast<uint16_t>(bits);
    // Two channels of 24 bits make 2 * 24 / 8 = 6 bytes per frame, which at 48000 Hz is 288000
    // bytes per second.
    wave.Format.nBlockAlign = static_cast<uint16_t>(channels * bits / 8);
    wave.Format.nAvgBytesPerSec = rate * wave.Format.nBlockAlign;
    // The 22 bytes by which WAVEFORMATEXTENSIBLE extends WAVEFORMATEX.
    wave.Format.cbSize = 22;
    wave.wValidBitsPerSample = static_cast<uint16_t>(bits);
    wave.dwChannelMask = mask;
    wave.SubFormat = KSDATAFORMAT_SUBTYPE_PCM;
    header.SampleSize = wave.Format.nBlockAlign;
    auto* out = static_cast<uint8_t*>(buffer);
    memcpy(out, &header, sizeof header);
    // Only the DirectSound layout has a buffer description between header and wave format. It is
    // zeroed so that the caller gets no leftover bytes.
    if (waveOffset > sizeof header) {
        memset(out + sizeof header, 0, sizeof(KSDSOUND_BUFFERDESC_HEADER));
    }
    memcpy(out + waveOffset, &wave, sizeof wave);
    *outSize = needed;
    return STATUS_SUCCESS;
}

// Judges a complete format. Unlike intersectAudio it accepts no wildcards: the three GUIDs must
// equal those of the range. Anything that does not fit gives STATUS_NO_MATCH.
NTSTATUS checkAudioFormat(bool streamingPin, const void* format, size_t formatSize, const KSDATARANGE_AUDIO& range,
                          ULONG osMajor) {
    if (!streamingPin || !format || formatSize < sizeof(KSDATAFORMAT)) {
        return STATUS_NO_MATCH;
    }
    KSDATAFORMAT f;
    memcpy(&f, format, sizeof f);
    const KSDATARANGE& d = range.DataRange;
    if (!(f.MajorFormat == d.MajorFormat) || !(f.SubFormat == d.SubFormat) || !(f.Specifier == d.Specifier)) {
        return STATUS_NO_MATCH;
    }
    GUID base = f.SubFormat;
    base.Data1 &= 0xFFFF0000u;  // only the first 16 bits may differ
    if (!(base == kWaveFormatSubtypeBase)) {
        return STATUS_NO_MATCH;
    }
    size_t waveOffset = 0;
    const bool waveEx = f.Specifier == KSDATAFORMAT_SPECIFIER_WAVEFORMATEX;
    if (waveEx) {
        waveOffset = sizeof(KSDATAFORMAT);
    } else if (f.Specifier == KSDATAFORMAT_SPECIFIER_DSOUND) {
        waveOffset = sizeof(KSDATAFORMAT) + sizeof(KSDSOUND_BUFFERDESC_HEADER);
    } else {
        return STATUS_NO_MATCH;
    }
    // The declared size must cover the wave format, and so must the buffer.
    if (f.FormatSize < waveOffset + sizeof(WAVEFORMATEX) || formatSize < waveOffset + sizeof(WAVEFORMATEX)) {
        return STATUS_NO_MATCH;
    }
    WAVEFORMATEX w;
    memcpy(&w, static_cast<const uint8_t*>(format) + waveOffset, sizeof w);
    if (w.nChannels > range.MaximumChannels) {
        return STATUS_NO_MATCH;
    }
    // Above major version 5 the whole range is open. Up to 5 nothing but 24 bits at 48000 Hz
    // passes.
    if (osMajor > 5) {
        if (!inRange(w.wBitsPerSample, range.MinimumBitsPerSample, range.MaximumBitsPerSample) ||
            !inRange(w.nSamplesPerSec, range.MinimumSampleFrequency, range.MaximumSampleFrequency)) {
            return STATUS_NO_MATCH;
        }
        // The standard rates bind WaveFormatEx alone: 50000 Hz lies within 44100..96000 and passes
        // as DirectSound but not here.
        if (waveEx && !standardRate(w.nSamplesPerSec)) {
            return STATUS_NO_MATCH;
        }
    } else if (w.wBitsPerSample != 24 || w.nSamplesPerSec != 48000) {
        return STATUS_NO_MATCH;
    }
    // For PCM and extensible formats the frame size must agree with its parts: 2 channels of 24
    // bits require a block of 6 bytes.
    if ((w.wFormatTag == WAVE_FORMAT_PCM || w.wFormatTag == WAVE_FORMAT_EXTENSIBLE) &&
        w.nBlockAlign != w.nChannels * (w.wBitsPerSample / 8)) {
        return STATUS_NO_MATCH;
    }
    return STATUS_SUCCESS;
}

}  // namespace avstream

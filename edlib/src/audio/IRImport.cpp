#include <cmath>
#include <cstring>
#include <new>

#include "edlib/audio/JxImpulseResponse.h"
#include "edlib/audio/RateConvert.h"
#include "edlib/files/JxEdLibIFF.h"

namespace {

// An integer sample of bits bits, left-justified in a little-endian
// container of n bytes (12 bits in 2, 20 in 3; the padding bits are not
// read), as an unsigned value scaled to -1 .. 1.
void decodeInteger(const uint8_t* data, uint32_t count, uint32_t n, uint32_t bits, bool isSigned, float* out) {
    const double full = double((uint64_t(1) << bits) - 1);
    const uint64_t signBit = uint64_t(1) << (bits - 1);
    const uint32_t padding = 8 * n - bits;
    for (uint32_t i = 0; i < count; ++i, data += n) {
        uint64_t u = 0;
        for (uint32_t b = 0; b < n; ++b) u |= uint64_t(data[b]) << (8 * b);
        u >>= padding;
        if (isSigned) u ^= signBit;
        out[i] = float(double(u) / full * 2.0 - 1.0);
    }
}

// False for NaN too.
bool allWithinRange(const float* samples, size_t count) {
    for (size_t i = 0; i < count; ++i)
        if (!(std::fabs(samples[i]) <= kIRMaxMagnitude)) return false;
    return true;
}

}  // namespace

uint64_t importDataBytes(JxAudioFile& audio) {
    const uint32_t bits = audio.getBitsPerSample();
    const uint32_t channels = audio.getChannels();
    const uint32_t size = audio.getDataSize();
    if (bits < 8 || (channels != 1 && channels != 2)) return size;
    // Every sample fills whole bytes: a depth that is not a multiple of 8 is
    // carried left-justified in the next whole byte count.
    const uint32_t bytesPerSample = (bits + 7) / 8;
    uint64_t count = size / bytesPerSample;
    // Only the first 2048 samples at 48000 Hz are kept: just the input they depend on.
    const uint32_t rate = audio.getSampleRate();
    const uint64_t needed = rate == kIRSampleRate ? kIRFrames
                                                  : RateConvert::inputNeededFor(kIRFrames, float(rate), float(kIRSampleRate));
    if (needed && needed * channels < count) count = needed * channels;
    return count * bytesPerSample;
}

void fadeOutTail(float* samples) {
    if (samples[kIRFrames - 1] == 0.0f) return;
    constexpr int32_t kWindow = 240;
    for (int32_t i = 0; i < kWindow / 2; ++i) {
        const double w = 0.5 - 0.5 * std::cos(2.0 * M_PI * i / (kWindow - 1));
        float& s = samples[kIRFrames - 1 - i];
        s = float(double(s) * w);
    }
}

int32_t JxImpulseResponse::importSamples(int32_t channelMode, uint32_t& frames, uint32_t& channels,
                                         std::vector<float>& samples) const {
    frames = channels = 0;
    samples.clear();
    if (!audio_) return 0;
    if (channelMode < kLeft || channelMode > kAverage) return -4;
    JxAudioFile& audio = *audio_;
    const uint32_t bits = audio.getBitsPerSample();
    const uint32_t channelCount = audio.getChannels();
    if (bits < 8 || (channelCount != 1 && channelCount != 2)) return kAudioUnsupportedFormat;
    const uint32_t bytesPerSample = (bits + 7) / 8;
    const uint32_t rate = audio.getSampleRate();
    uint32_t count = uint32_t(importDataBytes(audio) / bytesPerSample);
    // Deferred data are fetched only as far as the import reads them.
    const uint8_t* data = count ? audio.fetchData(count * bytesPerSample) : nullptr;
    if (!data || audio.getDataSize() < count * bytesPerSample) return kAudioUnsupportedFormat;

    std::vector<float> decoded;
    try {
        decoded.resize(count);
    } catch (const std::bad_alloc&) {
        return -2;
    }
    switch (audio.getSampleFormat()) {
        case JxAudioFile::kFormatSignedPcm:
        case JxAudioFile::kFormatUnsigned8:
            if (bytesPerSample > 4) return kAudioUnsupportedFormat;
            decodeInteger(data, count, bytesPerSample, bits,
                          audio.getSampleFormat() == JxAudioFile::kFormatSignedPcm, decoded.data());
            break;
        case JxAudioFile::kFormatFloat:
            if (bytesPerSample == 4) {
                std::memcpy(decoded.data(), data, size_t(count) * 4);
            } else if (bytesPerSample == 8) {
                for (uint32_t i = 0; i < count; ++i) {
                    double d;
                    std::memcpy(&d, data + size_t(i) * 8, 8);
                    decoded[i] = float(d);
                }
            } else {
                return kAudioUnsupportedFormat;
            }
            break;
        default:
            return kAudioUnsupportedFormat;
    }

    if (channelCount == 2) {
        count /= 2;   // a trailing odd sample is dropped
        for (uint32_t i = 0; i < count; ++i) {
            const float left = decoded[2 * i], right = decoded[2 * i + 1];
            decoded[i] = channelMode == kLeft ? left : channelMode == kRight ? right : 0.5f * right + 0.5f * left;
        }
        decoded.resize(count);
    }

    if (rate != kIRSampleRate) {
        // Only the first 2048 outputs are kept, so only their input is converted.
        std::vector<float> converted;
        const int32_t status = resampleTo48k(decoded.data(), count, rate, converted, kIRFrames);
        if (status) return status;
        if (converted.empty()) return -2;
        decoded.swap(converted);
    }
    if (decoded.size() < kIRFrames) {
        try {
            decoded.resize(kIRFrames, 0.0f);
        } catch (const std::bad_alloc&) {
            return -2;
        }
    }
    // A float file of NaN, infinities or absurd magnitudes would reach the
    // unit as not a sound at all.
    if (!allWithinRange(decoded.data(), kIRFrames)) return kAudioUnsupportedFormat;
    fadeOutTail(decoded.data());
    samples.swap(decoded);
    frames = kIRFrames;
    channels = 1;
    return 0;
}

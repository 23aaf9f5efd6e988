#pragma once

// The stereo sample-rate converters between an audio client's format and the
// device's: a 36-phase windowed-sinc interpolator with linear weighting
// between neighbouring phases, its fixed-frame variant for the playback side,
// the filter design, the edge conversions, and the mixing helpers.
// Plain C++: no kernel calls, no allocation while streaming.

#include <cstdint>

#include "drivers/usbaudio/UsbDeviceBase.h"

namespace usbaudio {

constexpr int kConverterPhases = 36;
constexpr int kConverterTaps = 36;
constexpr int kConverterCoefficients = kConverterPhases * kConverterTaps;  // 1296
constexpr int kConverterFrames = 40960;  // per channel, input and output

class FilterDesigner {
public:
    virtual ~FilterDesigner() = default;
    // kind 'h' is a high-pass (odd count only), any other a low-pass.
    int designLowPassOrHighPass(float* h, int count, float cutoff, char kind) const;
    void applyBlackmanWindow(float* h, int count) const;
};

class SampleRateConverter {
public:
    SampleRateConverter();
    virtual ~SampleRateConverter() = default;
    virtual void reset();

    bool configure(const AudioFormat& source, const AudioFormat& destination);
    // Takes other's configuration (filter, widths, rates) and starts afresh:
    // what configure with other's formats gives, without designing the
    // filter again.
    void configureAs(const SampleRateConverter& other);
    bool setWidths(uint32_t inputBits, uint32_t outputBits);
    // Whether setWidths takes both.
    static bool takesWidths(uint32_t inputBits, uint32_t outputBits);
    bool setRates(float inputRate, float outputRate);

    // Converts n frames of one channel pair; outputFrames receives how many
    // frames were written to each destination (0 when the call is refused).
    void convert(const uint8_t* sourceA, const uint8_t* sourceB, uint32_t n, uint8_t* destinationA,
                 uint8_t* destinationB, uint32_t& outputFrames);

    int step() const { return step_; }
    float stepFraction() const { return stepFraction_; }
    int needed() const { return needed_; }
    int phase() const { return phase_; }
    float cutoff() const { return cutoff_; }
    uint32_t inputBits() const { return inputBits_; }
    uint32_t outputBits() const { return outputBits_; }
    const float* coefficients() const { return coefficients_; }

protected:
    // Runs the conversion into output_ (or notes a passthrough); returns the
    // number of frames made, 0 for a refused call.
    uint32_t produce(const uint8_t* sourceA, const uint8_t* sourceB, uint32_t n, bool& passthrough);
    // Writes frames [first, first + count) of what produce made.
    void writeOut(const uint8_t* sourceA, const uint8_t* sourceB, bool passthrough, uint32_t first,
                  uint32_t count, uint8_t* destinationA, uint8_t* destinationB) const;
    uint32_t outputBytes() const;

    float coefficients_[kConverterCoefficients];
    int inputWidth_ = 0;
    float inputRate_ = 0.0f;
    float outputRate_ = 0.0f;
    int phase_ = 18;
    float fraction_ = 1e-15f;
    float bufferB_[kConverterFrames];
    float bufferA_[kConverterFrames];
    float output_[2 * kConverterFrames];
    int outputWidth_ = 0;
    uint32_t inputBits_ = 0;
    uint32_t outputBits_ = 0;
    int step_ = 0;
    float stepFraction_ = 0.0f;
    int needed_ = 19;
    float cutoff_ = 0.0f;
    FilterDesigner window_;

private:
    uint32_t interpolate(uint32_t n);
};

class FixedFrameConverter : public SampleRateConverter {
public:
    void reset() override;
    // Fills exactly wanted frames of each destination: frames short are
    // silence at the start, frames over are carried (up to 24 bytes per
    // channel) into the next call. Each destination holds wanted frames.
    void convertExact(const uint8_t* sourceA, const uint8_t* sourceB, uint32_t n, uint8_t* destinationA,
                      uint8_t* destinationB, uint32_t wanted);
    uint32_t carryFrames() const { return carryFrames_; }

private:
    uint8_t carryA_[96] = {};
    uint8_t carryB_[96] = {};
    uint32_t carryFrames_ = 0;
};

void mixWithGain(uint8_t* destination, const uint8_t* source, uint32_t bits, uint32_t frames, float gain,
                 bool muted);
float decibelsToGain(int32_t level);
int32_t floatToInt16(float x);
int32_t floatToInt24(float x);

}  // namespace usbaudio

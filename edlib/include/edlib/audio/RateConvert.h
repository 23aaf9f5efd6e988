#pragma once

#include <cstdint>
#include <memory>
#include <vector>

// Polyphase windowed-sinc sample-rate converter for mono 32-bit float
// samples: 1152 phases of 1152 taps, linear interpolation between adjacent
// phases, single-precision arithmetic with a floor of 1e-15 in every
// accumulator and in the initial history. The prototype filter (1,327,104
// taps, about 5 MB) is designed by init, or shared with converters of the
// same rate pair: the last two pairs' filters stay for the process. One
// thread at a time per converter; converters on several threads may share filters.
class RateConvert {
public:
    static constexpr int32_t kPhases = 1152;
    static constexpr int32_t kTaps = 1152;
    static constexpr uint32_t kLength = uint32_t(kPhases) * kTaps;
    static constexpr uint32_t kChunkLimit = 40960;   // inputs, and outputs, per process call
    static constexpr uint32_t kFlush = kTaps / 2;    // zeros that flush the filter
    static constexpr float kFloor = 1e-15f;
    static constexpr float kMinRate = 100.0f;
    static constexpr float kMaxRate = 300000.0f;

    RateConvert();
    virtual ~RateConvert();
    RateConvert(const RateConvert&) = delete;
    RateConvert& operator=(const RateConvert&) = delete;

    // Checks both rates (finite, normal, 100 to 300000 Hz, inRate * 1152 /
    // outRate at least 1), designs the filter and resets. False leaves the
    // converter undesigned (process then produces nothing); also false when
    // the table cannot be allocated.
    bool init(float inRate, float outRate);
    // Back to the start of a stream: history 1e-15, phase 576.
    virtual void reset();

    // Inputs one call accepts: count <= 40960 and count * outRate / inRate <= 40960.
    bool accepts(uint32_t count) const;
    // Converts the next chunk of the stream into output (room for 40960, or
    // for outputCapacity when smaller) and sets produced. A chunk that is not
    // accepted produces nothing and changes nothing. Stopping at
    // outputCapacity drops the outputs after it: reset before going on.
    void process(const float* input, uint32_t count, float* output, uint32_t& produced,
                 uint32_t outputCapacity = kChunkLimit);
    // The largest chunk that accepts() takes.
    uint32_t maxChunk() const;

    // An upper bound on the input samples that the first outputs outputs of a
    // stream from inRate to outRate depend on (0 when the rates are refused).
    static uint64_t inputNeededFor(uint32_t outputs, float inRate, float outRate);

    bool isDesigned() const { return designed_; }
    int32_t intStep() const { return intStep_; }
    float fracStep() const { return fracStep_; }

private:
    float dot(const float* taps, const float* x) const;

    std::shared_ptr<const float[]> table_;   // shared, never changed; phase-major: table_[p * kTaps + k] = h[p + kPhases * k]
    std::unique_ptr<float[]> work_;       // kTaps history samples, then one chunk
    float inRate_ = 0, outRate_ = 0;
    int32_t intStep_ = 0;
    float fracStep_ = 0;
    int32_t phase_ = 0;
    float fraction_ = 0;
    int64_t windowStart_ = 0;             // index in work_ of the window's first sample
    bool designed_ = false;
};

// Converts a whole mono stream from inRate to 48000 Hz: chunks as large as
// process accepts, then kFlush zeros. out receives at most count samples when
// downsampling, else trunc(count * 48000 / inRate + 0.5), and at most
// maxOutputs; a conversion that only needs the first maxOutputs feeds only
// the input those depend on, with the same samples as a whole conversion.
// 0; -4 when the rate is refused; -2 out of memory.
int32_t resampleTo48k(const float* samples, uint32_t count, uint32_t inRate, std::vector<float>& out,
                      uint32_t maxOutputs = UINT32_MAX);

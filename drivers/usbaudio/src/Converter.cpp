/*
 * Converts two-channel audio between sample rates and sample widths, and holds helpers for
 * rounding, mixing and decibel gain. configure() sets widths and rates and designs a windowed-sinc
 * low-pass, or takes it from a small table shared by the converters. produce() then unpacks input
 * into float buffers behind the history of earlier calls and interpolates into output_, and
 * writeOut() packs those frames. The two are separate so that the fixed-frame converter can split
 * one result between the destination and its carry. History and phase run on from call to call, so
 * blocks must come in stream order until reset().
 */
#include "drivers/usbaudio/Converter.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <iterator>

namespace usbaudio {

namespace {

constexpr float kTiny = 1e-15f;  // keeps silence out of denormals
constexpr float kPi = 3.1415927f;
constexpr int kHistory = 36;

int widthCode(uint32_t bits) {
    switch (bits) {
    case 16: return 0;
    case 24: return 1;
    case 32: return 2;
    default: return -1;
    }
}

// Codes 0, 1 and 2 give 2, 3 and 4 bytes. The -1 of widthCode() must not get here: it would give
// 1.
uint32_t widthBytes(int code) { return static_cast<uint32_t>(code) + 2; }

// Integer samples are divided by their largest positive value, so -32768 comes out slightly below
// -1. A 32-bit sample is a float here, not an integer.
float readSample(const uint8_t* p, int code) {
    switch (code) {
    case 0: {
        int16_t v;
        std::memcpy(&v, p, 2);
        return static_cast<float>(v) * (1.0f / 32767.0f);
    }
    case 1: {
        int32_t v = static_cast<int32_t>(static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
                                         static_cast<uint32_t>(p[2]) << 16);
        // Bit 23 is the sign: 0xFFFFFF reads as 16777215, and taking off 0x1000000 gives -1.
        if (v & 0x800000) v -= 0x1000000;
        return static_cast<float>(v) * (1.0f / 8388607.0f);
    }
    default: {
        float v;
        std::memcpy(&v, p, 4);
        // A non-finite input would stay in the history until the next reset.
        return std::isfinite(v) ? v : 0.0f;
    }
    }
}

void writeSample(uint8_t* p, int code, float x) {
    switch (code) {
    case 0: {
        const auto v = static_cast<int16_t>(floatToInt16(x));
        std::memcpy(p, &v, 2);
        break;
    }
    case 1: {
        const auto v = static_cast<uint32_t>(floatToInt24(x));
        p[0] = static_cast<uint8_t>(v);
        p[1] = static_cast<uint8_t>(v >> 8);
        p[2] = static_cast<uint8_t>(v >> 16);
        break;
    }
    default:
        std::memcpy(p, &x, 4);
        break;
    }
}

// Filters designed, by cutoff: a design costs thousands of sines and
// cosines, and every device start asks for the same few again. An entry is
// written once, by whoever claims it first, and read only once complete;
// when all are taken, filters are designed as before.
struct DesignedFilter {
    std::atomic<int> state{0};  // 0 free, 1 being written, 2 complete
    uint32_t cutoff = 0;        // the cutoff's bits
    float coefficients[kConverterCoefficients];
};
DesignedFilter designedFilters[4];

uint32_t bitsOf(float v) {
    uint32_t b;
    std::memcpy(&b, &v, sizeof b);
    return b;
}

// Cutoffs must match bit for bit. The acquire load pairs with the release store in keepDesign():
// whoever sees state 2 also sees the finished cutoff and coefficients, so no lock is needed.
bool takeDesign(float cutoff, float* coefficients) {
    for (const DesignedFilter& d : designedFilters) {
        if (d.state.load(std::memory_order_acquire) == 2 && d.cutoff == bitsOf(cutoff)) {
            std::memcpy(coefficients, d.coefficients, sizeof d.coefficients);
            return true;
        }
    }
    return false;
}

void keepDesign(float cutoff, const float* coefficients) {
    for (DesignedFilter& d : designedFilters) {
        int free = 0;
        // A failed exchange writes the current state into free, and only if that is 2 may the
        // cutoff be read. An entry still being written is passed over, so two converters can store
        // the same design twice, which costs an entry but no correctness. The strong form matters:
        // a spurious failure would leave free at 0 and skip an open entry.
        if (d.state.compare_exchange_strong(free, 1, std::memory_order_acquire)) {
            d.cutoff = bitsOf(cutoff);
            std::memcpy(d.coefficients, coefficients, sizeof d.coefficients);
            d.state.store(2, std::memory_order_release);
            return;
        }
        if (free == 2 && d.cutoff == bitsOf(cutoff)) {
            return;  // kept by another converter meanwhile
        }
    }
}

}  // namespace

// ---- filter design ----

int FilterDesigner::designLowPassOrHighPass(float* h, int count, float cutoff, char kind) const {
    // Samples a sinc centred on the middle of the taps, with the cutoff relative to half the
    // sampling rate. At t = 0 the quotient would be 0/0, so its limit, the cutoff, is used.
    // Returns 0 on success and 1 when no filter could be made; a kind other than 'h' gives a
    // low-pass.
    const float middle = static_cast<float>(count - 1) / 2.0f;
    if (kind == 'h') {
        // The high-pass is a low-pass subtracted from a single middle tap, which only an odd count
        // has: with 5 taps it is tap 2.
        if (count % 2 == 0) {
            std::fill(h, h + count, 0.0f);
            return 1;
        }
        double sum = 0.0;
        for (int i = 0; i < count; ++i) {
            const float t = static_cast<float>(i) - middle;
            h[i] = t == 0.0f ? -cutoff : -cutoff * std::sin(kPi * cutoff * t) / (kPi * t);
            sum += h[i];
        }
        if (sum == 0.0 || !std::isfinite(sum)) return 1;
        // The taps are a negated low-pass. Dividing by -sum makes them add up to -1, and the 1
        // added to the middle tap brings the total to 0, so a constant signal is blocked.
        for (int i = 0; i < count; ++i) h[i] = static_cast<float>(h[i] / -sum);
        h[(count - 1) / 2] += 1.0f;
        return 0;
    }
    double sum = 0.0;
    for (int i = 0; i < count; ++i) {
        const float t = static_cast<float>(i) - middle;
        h[i] = t == 0.0f ? cutoff : cutoff * std::sin(kPi * cutoff * t) / (kPi * t);
        sum += h[i];
    }
    if (sum == 0.0 || !std::isfinite(sum)) return 1;
    for (int i = 0; i < count; ++i) h[i] = static_cast<float>(h[i] / sum);
    return 0;
}

void FilterDesigner::applyBlackmanWindow(float* h, int count) const {
    if (count <= 1) return;
    const double span = count - 1;
    for (int i = 0; i < count; ++i) {
        // The weight runs from 0 at both ends (0.42 - 0.5 + 0.08) to 1 in the middle (0.42 + 0.5 +
        // 0.08). A single tap would make span 0, hence the early return.
        const double w = 0.42 - 0.5 * std::cos(2.0 * M_PI * i / span) + 0.08 * std::cos(4.0 * M_PI * i / span);
        h[i] = static_cast<float>(h[i] * w);
    }
}

// ---- the converter ----

SampleRateConverter::SampleRateConverter() {
    // One call, not a loop: a device start constructs sixty of them.
    std::memset(coefficients_, 0, sizeof coefficients_);
    SampleRateConverter::reset();
}

void SampleRateConverter::reset() {
    // needed_ counts the input frames still missing for the next output frame. At 19 the first
    // input lands at position 37 - 19 = 18, and the 18 places before it hold near-silence.
    phase_ = 18;
    fraction_ = kTiny;
    needed_ = 19;
    // Only the history is read before a call writes it: every later input
    // position and every output frame is written before it is read, so
    // filling the whole buffers (640 KB) would only slow each prepare.
    std::fill(bufferA_, bufferA_ + kHistory + 1, kTiny);
    std::fill(bufferB_, bufferB_ + kHistory + 1, kTiny);
}

bool SampleRateConverter::setWidths(uint32_t inputBits, uint32_t outputBits) {
    inputBits_ = inputBits;
    outputBits_ = outputBits;
    const int in = widthCode(inputBits);
    const int out = widthCode(outputBits);
    // A refused width leaves the earlier code in place; -1 is never stored, since widthBytes() and
    // readSample() rely on a valid code.
    if (in >= 0) inputWidth_ = in;
    if (out >= 0) outputWidth_ = out;
    return in >= 0 && out >= 0;
}

bool SampleRateConverter::takesWidths(uint32_t inputBits, uint32_t outputBits) {
    return widthCode(inputBits) >= 0 && widthCode(outputBits) >= 0;
}

bool SampleRateConverter::setRates(float inputRate, float outputRate) {
    // The negated form also refuses NaN, for which every comparison is false.
    if (!(inputRate >= 100.0f && inputRate <= 300000.0f && outputRate >= 100.0f && outputRate <= 300000.0f))
        return false;
    // Filter phases to move on per output frame, split into a whole and a fractional part: 44100
    // to 48000 gives 33.075, so 33 and 0.075. Refusing values below 1 limits the output rate to 36
    // times the input rate.
    const float d = inputRate * 36.0f / outputRate;
    if (!(d >= 1.0f)) return false;
    step_ = static_cast<int>(d);
    stepFraction_ = d - static_cast<float>(step_);
    inputRate_ = inputRate;
    outputRate_ = outputRate;
    return true;
}

bool SampleRateConverter::configure(const AudioFormat& source, const AudioFormat& destination) {
    const auto plain = [](float v) {
        const int c = std::fpclassify(v);
        return c == FP_NORMAL || c == FP_ZERO;
    };
    bool ok = plain(source.sampleRate) && plain(destination.sampleRate);
    // The setters stand left of && so that both run even when an earlier check has failed.
    ok = setWidths(source.bitsPerSample, destination.bitsPerSample) && ok;
    ok = setRates(source.sampleRate, destination.sampleRate) && ok;
    // The filter works at 36 times the input rate and cuts at half the lower of the two rates.
    // Raising a whole-number rate always gives 1/36, so such conversions share one stored design;
    // 48000 to 44100 gives about 0.0255.
    cutoff_ = inputRate_ > 0.0f ? std::min(inputRate_, outputRate_) / (36.0f * inputRate_) : 0.0f;
    if (ok && takeDesign(cutoff_, coefficients_)) {
        reset();
        return true;
    }
    if (ok && window_.designLowPassOrHighPass(coefficients_, kConverterCoefficients, cutoff_, 'l') != 0) ok = false;
    window_.applyBlackmanWindow(coefficients_, kConverterCoefficients);
    double sum = 0.0;
    for (float c : coefficients_) sum += c;
    if (sum != 0.0 && std::isfinite(sum)) {
        // The window has changed the sum, so the taps are scaled again. A total of 36 spread over
        // 36 phases leaves about 1 for each, which keeps the level of the signal.
        const double scale = 36.0 / sum;
        for (float& c : coefficients_) c = static_cast<float>(c * scale);
    }
    if (ok) {
        keepDesign(cutoff_, coefficients_);
    }
    reset();
    return ok;
}

// Copies settings and coefficients only. The other converter's history and phase belong to its own
// stream, so this one starts afresh.
void SampleRateConverter::configureAs(const SampleRateConverter& other) {
    std::copy(std::begin(other.coefficients_), std::end(other.coefficients_), std::begin(coefficients_));
    inputWidth_ = other.inputWidth_;
    outputWidth_ = other.outputWidth_;
    inputBits_ = other.inputBits_;
    outputBits_ = other.outputBits_;
    inputRate_ = other.inputRate_;
    outputRate_ = other.outputRate_;
    step_ = other.step_;
    stepFraction_ = other.stepFraction_;
    cutoff_ = other.cutoff_;
    reset();
}

uint32_t SampleRateConverter::outputBytes() const { return widthBytes(outputWidth_); }

uint32_t SampleRateConverter::interpolate(uint32_t n) {
    const int available = static_cast<int>(n);
    uint32_t m = 0;
    int j = 1;
    // One pass makes one output frame for both channels, which share phase and position. It stops
    // when the next frame would need input that has not arrived.
    while (needed_ <= available) {
        const int p = phase_;
        int q = p + 1;
        int jq = j;
        // The phase after the last one is phase 0 of the window one frame earlier. Since j starts
        // at 1, jq is never below 0.
        if (q == kConverterPhases) {
            q = 0;
            jq = j - 1;
        }
        float sA = kTiny, tA = kTiny, sB = kTiny, tB = kTiny;
        const float* a = bufferA_;
        const float* b = bufferB_;
        for (int k = 0; k < kConverterTaps; ++k) {
            const float cp = coefficients_[p + kConverterPhases * k];
            const float cq = coefficients_[q + kConverterPhases * k];
            sA += a[j + k] * cp + kTiny;
            tA += a[jq + k] * cq + kTiny;
            sB += b[j + k] * cp + kTiny;
            tB += b[jq + k] * cq + kTiny;
        }
        // Blends two neighbouring phases, with fraction_ as the weight of the upper one, because
        // the output position usually falls between them.
        output_[2 * m] = (1.0f - fraction_) * sA + fraction_ * tA;
        output_[2 * m + 1] = (1.0f - fraction_) * sB + fraction_ * tB;
        ++m;
        // The phase counts down as time moves on. With a step of 33.075 from phase 18, the
        // fraction borrows one phase and becomes about 0.925, then 17 - 33 = -16 wraps to 20 and
        // the window moves on by one input frame.
        fraction_ -= stepFraction_;
        if (fraction_ < 0.0f) {
            phase_ -= 1;
            fraction_ += 1.0f;
        }
        phase_ -= step_;
        while (phase_ < 0) {
            phase_ += kConverterPhases;
            ++needed_;
            ++j;
        }
    }
    needed_ -= available;
    return m;
}

uint32_t SampleRateConverter::produce(const uint8_t* sourceA, const uint8_t* sourceB, uint32_t n,
                                      bool& passthrough) {
    passthrough = false;
    // This and the other refusals come before the buffers are written, so a refused call leaves
    // history and phase as they were.
    if (n > static_cast<uint32_t>(kConverterFrames)) return 0;
    if (inputRate_ == outputRate_ && inputWidth_ == outputWidth_) {
        // Nothing is stored in this case: writeOut() copies straight from the sources, so they
        // must stay valid until it has run.
        passthrough = true;
        return n;
    }
    if (step_ < 1 || inputRate_ <= 0.0f) return 0;
    // Room for every frame this call can make, with a margin for the phase
    // the previous call left and for rounding of the step.
    const double estimate = std::ceil(static_cast<double>(n) * outputRate_ / inputRate_) + 2.0;
    // For 480 frames from 44100 to 48000 the estimate is 523 + 2 = 525.
    if (estimate > kConverterFrames) return 0;
    // New input goes from 37 - needed on; samples that would land before
    // the buffer are never read, and the end must fit.
    const int64_t base = 37 - static_cast<int64_t>(needed_);
    const int64_t end = base + n;
    if (end > kConverterFrames) return 0;
    const uint32_t width = widthBytes(inputWidth_);
    for (uint32_t i = 0; i < n; ++i) {
        const int64_t at = base + i;
        if (at < 0) continue;
        bufferA_[at] = readSample(sourceA + static_cast<size_t>(i) * width, inputWidth_);
        bufferB_[at] = readSample(sourceB + static_cast<size_t>(i) * width, inputWidth_);
    }
    const int oldNeeded = needed_;
    const uint32_t m = interpolate(n);
    // Without output the history stays put, and the smaller needed_ makes the next input follow
    // on: 10 frames after a reset land at 18 to 27, and the next call starts at 28.
    if (m > 0) {
        // Keep the history the next window starts in; positions past what
        // was written are rewritten by the next call's input.
        const int64_t from = static_cast<int64_t>(n) - oldNeeded + needed_;
        // from is the number of frames the window moved on, so each value is read at or after the
        // place it is written to and the upward copy is correct in place. Copying 36 values is
        // enough: needed_ is at least 1 after interpolate(), so the next input starts at position
        // 36 or earlier.
        for (int k = 0; k < kHistory; ++k) {
            const int64_t at = from + k;
            const bool written = at >= 0 && at < end;
            bufferA_[k] = written ? bufferA_[at] : kTiny;
            bufferB_[k] = written ? bufferB_[at] : kTiny;
        }
    }
    return m;
}

void SampleRateConverter::writeOut(const uint8_t* sourceA, const uint8_t* sourceB, bool passthrough,
                                   uint32_t first, uint32_t count, uint8_t* destinationA,
                                   uint8_t* destinationB) const {
    if (count == 0) return;
    if (passthrough) {
        const size_t width = widthBytes(inputWidth_);
        // memmove lets a destination overlap its own source.
        std::memmove(destinationA, sourceA + first * width, count * width);
        std::memmove(destinationB, sourceB + first * width, count * width);
        return;
    }
    const uint32_t width = outputBytes();
    for (uint32_t i = 0; i < count; ++i) {
        writeSample(destinationA + static_cast<size_t>(i) * width, outputWidth_, output_[2 * (first + i)]);
        writeSample(destinationB + static_cast<size_t>(i) * width, outputWidth_, output_[2 * (first + i) + 1]);
    }
}

void SampleRateConverter::convert(const uint8_t* sourceA, const uint8_t* sourceB, uint32_t n,
                                  uint8_t* destinationA, uint8_t* destinationB, uint32_t& outputFrames) {
    bool passthrough = false;
    outputFrames = produce(sourceA, sourceB, n, passthrough);
    writeOut(sourceA, sourceB, passthrough, 0, outputFrames, destinationA, destinationB);
}

// ---- the fixed-frame converter ----

void FixedFrameConverter::reset() {
    // Frames carried over from the old stream must not lead the new one.
    carryFrames_ = 0;
    SampleRateConverter::reset();
}

void FixedFrameConverter::convertExact(const uint8_t* sourceA, const uint8_t* sourceB, uint32_t n,
                                       uint8_t* destinationA, uint8_t* destinationB, uint32_t wanted) {
    bool passthrough = false;
    const uint32_t m = produce(sourceA, sourceB, n, passthrough);
    // In a passthrough the frames keep the input width.
    const uint32_t width = passthrough ? widthBytes(inputWidth_) : outputBytes();
    // The carry takes 24 bytes per channel: 12, 8 or 6 frames at 2, 3 or 4 bytes each. Later
    // frames that do not fit are dropped.
    const uint32_t limit = 24 / width;
    const uint32_t carried = carryFrames_;
    uint8_t oldA[96], oldB[96];
    // Copied out first, because the loop below writes the new carry while it still reads the old
    // one.
    std::memcpy(oldA, carryA_, sizeof oldA);
    std::memcpy(oldB, carryB_, sizeof oldB);

    // The stream of this call is the carried frames, then the new ones; it
    // ends at the end of the destination when it is short.
    const uint64_t total = static_cast<uint64_t>(carried) + m;
    // With nothing carried, 470 new frames and 480 wanted, the shift is 10, so ten frames of
    // silence come first.
    const uint64_t shift = total < wanted ? wanted - total : 0;
    std::memset(destinationA, 0, shift * width);
    std::memset(destinationB, 0, shift * width);

    uint32_t newCarry = 0;
    // Carried frames: positions shift .. shift + carried.
    for (uint32_t i = 0; i < carried; ++i) {
        const uint64_t at = shift + i;
        if (at < wanted) {
            std::memcpy(destinationA + at * width, oldA + i * width, width);
            std::memcpy(destinationB + at * width, oldB + i * width, width);
        } else if (at - wanted < limit) {
            std::memcpy(carryA_ + (at - wanted) * width, oldA + i * width, width);
            std::memcpy(carryB_ + (at - wanted) * width, oldB + i * width, width);
            newCarry = static_cast<uint32_t>(at - wanted + 1);
        }
    }
    // New frames: positions shift + carried on.
    const uint64_t start = shift + carried;
    const uint32_t intoDestination =
        start >= wanted ? 0 : static_cast<uint32_t>(std::min<uint64_t>(m, wanted - start));
    writeOut(sourceA, sourceB, passthrough, 0, intoDestination, destinationA + start * width,
             destinationB + start * width);
    // With 3 frames carried and 478 new ones for 480 wanted, 477 new frames fit and the last one
    // becomes the next carry.
    if (intoDestination < m) {
        const uint64_t firstAt = start + intoDestination;  // >= wanted
        const uint64_t offset = firstAt - wanted;
        if (offset < limit) {
            const uint32_t room = static_cast<uint32_t>(limit - offset);
            const uint32_t count = std::min(room, m - intoDestination);
            writeOut(sourceA, sourceB, passthrough, intoDestination, count, carryA_ + offset * width,
                     carryB_ + offset * width);
            newCarry = static_cast<uint32_t>(offset + count);
        }
    }
    carryFrames_ = newCarry;
}

// ---- edges and mixing ----

int32_t floatToInt16(float x) {
    // NaN would slip past both bounds, and converting it to an integer is undefined. Infinities
    // are caught by the bounds.
    if (std::isnan(x)) return 0;
    float y = x * 32767.0f;
    if (y > 32767.0f) y = 32767.0f;
    if (y < -32767.0f) y = -32767.0f;
    // In the default rounding mode ties go to the even number: 0.5 gives 16383.5 and so 16384.
    return static_cast<int32_t>(std::nearbyint(y));
}

int32_t floatToInt24(float x) {
    if (std::isnan(x)) return 0;
    float y = x * 8388607.0f;
    // The bounds are not symmetric: 1.0 gives 8388606, -1.0 gives -8388607.
    if (y > 8388606.0f) y = 8388606.0f;
    if (y < -8388607.0f) y = -8388607.0f;
    return static_cast<int32_t>(std::nearbyint(y));
}

void mixWithGain(uint8_t* destination, const uint8_t* source, uint32_t bits, uint32_t frames, float gain,
                 bool muted) {
    if (muted) return;
    // A gain that is infinite or NaN counts as 0, which leaves the destination unchanged.
    const double g = std::isfinite(gain) ? gain : 0.0;
    const auto scaled = [g](int64_t s) {
        double v = std::trunc(static_cast<double>(s) * g);
        // Bounded before the cast, since converting a double beyond the range of int64_t is
        // undefined. Adding a 32-bit sample to the result cannot overflow either.
        v = std::clamp(v, -4294967296.0, 4294967296.0);
        return static_cast<int64_t>(v);
    };
    switch (bits) {
    case 16:
        for (uint32_t i = 0; i < frames; ++i) {
            int16_t s, d;
            std::memcpy(&s, source + 2 * i, 2);
            std::memcpy(&d, destination + 2 * i, 2);
            // The sum saturates instead of wrapping: 30000 plus 10000 at gain 0.5 is 35000, stored
            // as 32767.
            const auto r = static_cast<int16_t>(std::clamp<int64_t>(d + scaled(s), -32768, 32767));
            std::memcpy(destination + 2 * i, &r, 2);
        }
        break;
    case 24:
        for (uint32_t i = 0; i < frames; ++i) {
            const auto read = [](const uint8_t* p) {
                int32_t v = static_cast<int32_t>(static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
                                                 static_cast<uint32_t>(p[2]) << 16);
                return v & 0x800000 ? v - 0x1000000 : v;
            };
            const int64_t r = std::clamp<int64_t>(read(destination + 3 * i) + scaled(read(source + 3 * i)),
                                                  -8388608, 8388607);
            const auto u = static_cast<uint32_t>(static_cast<int32_t>(r));
            destination[3 * i] = static_cast<uint8_t>(u);
            destination[3 * i + 1] = static_cast<uint8_t>(u >> 8);
            destination[3 * i + 2] = static_cast<uint8_t>(u >> 16);
        }
        break;
    // Here 32-bit samples are integers, while readSample() takes them as floats.
    case 32:
        for (uint32_t i = 0; i < frames; ++i) {
            int32_t s, d;
            std::memcpy(&s, source + 4 * i, 4);
            std::memcpy(&d, destination + 4 * i, 4);
            const auto r = static_cast<int32_t>(std::clamp<int64_t>(d + scaled(s), -2147483647, 2147483647));
            std::memcpy(destination + 4 * i, &r, 4);
        }
        break;
    default:
        break;
    }
}

float decibelsToGain(int32_t level) {
    // The level counts steps of 1/65536 dB: -393216 is -6 dB, a gain of about 0.501, and 0 gives
    // exactly 1.
    const double db = static_cast<double>(level) / 65536.0;
    return static_cast<float>(std::pow(10.0, db / 20.0));
}

}  // namespace usbaudio

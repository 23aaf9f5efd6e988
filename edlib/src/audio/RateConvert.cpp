/*
 * Converts a mono float stream from one sample rate to another with a windowed-sinc filter split
 * into phases. init() obtains the filter table, shared through a small cache, and sets the step
 * between outputs; process() then takes the stream chunk by chunk. The phase, the fraction, the
 * window position and the last kTaps samples carry over between calls, so chunks must arrive in
 * order and reset() starts a new stream. resampleTo48k() drives this for a whole buffer and
 * flushes the end with zeros.
 */
#include "edlib/audio/RateConvert.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <mutex>
#include <new>

#include "FirWindowedSinc.h"

namespace {
constexpr uint32_t kWorkSize = 122880;

bool rateAccepted(float rate) {
    return std::isnormal(rate) && rate >= RateConvert::kMinRate && rate <= RateConvert::kMaxRate;
}
}  // namespace

RateConvert::RateConvert() = default;
RateConvert::~RateConvert() = default;

namespace {

std::shared_ptr<const float[]> designTable(float inRate, float outRate) {
    std::shared_ptr<float[]> table(new (std::nothrow) float[RateConvert::kLength], std::default_delete<float[]>());
    if (!table) return nullptr;
    constexpr uint32_t phases = RateConvert::kPhases, taps = RateConvert::kTaps;
    // The Nyquist frequency of the lower rate, as a fraction of inRate * 1152.
    const float cutoff = std::min(inRate, outRate) * 0.5f * 2.0f / (float(phases) * inRate);
    FirWindowedSinc sinc;
    sinc.fillSinc(table.get(), phases, taps, cutoff);
    const double sum = applyBlackmanWindow(table.get(), phases, taps);
    // Each phase then sums to about 1.
    const float scale = float(double(phases) / sum);
    for (uint32_t i = 0; i < RateConvert::kLength; ++i) table[i] *= scale;
    return table;
}

// Designing a filter costs far more than one import's conversion, and
// imports keep to a few rates: the last rate pairs' filters are kept.
std::shared_ptr<const float[]> cachedTable(float inRate, float outRate) {
    // Entries are kept with the most recently used first. The shared pointer keeps a table alive
    // for the converters using it even after its entry is dropped.
    struct Entry {
        float in, out;
        std::shared_ptr<const float[]> table;
    };
    constexpr size_t kKept = 2;   // about 5 MB each
    static std::mutex lock;
    static std::vector<Entry> entries;
    {
        std::lock_guard<std::mutex> guard(lock);
        for (size_t i = 0; i < entries.size(); ++i) {
            if (entries[i].in != inRate || entries[i].out != outRate) continue;
            // Moves the hit to the front and shifts the entries before it back by one, so that
            // pop_back() drops the least recently used pair.
            std::rotate(entries.begin(), entries.begin() + i, entries.begin() + i + 1);
            return entries.front().table;
        }
    }
    // The design runs without the lock, so other threads can still fetch their tables meanwhile.
    // Two threads may then design the same pair; both tables are valid and the lookup takes the
    // first.
    std::shared_ptr<const float[]> table = designTable(inRate, outRate);
    if (!table) return nullptr;
    std::lock_guard<std::mutex> guard(lock);
    // Running out of memory here only means that the table is not cached; the caller still gets
    // it.
    try {
        if (entries.size() == kKept) entries.pop_back();
        entries.insert(entries.begin(), Entry{inRate, outRate, table});
    } catch (const std::bad_alloc&) {
    }
    return table;
}

}  // namespace

bool RateConvert::init(float inRate, float outRate) {
    // Cleared first, so that after a failed init() accepts() refuses every chunk and process()
    // produces nothing.
    designed_ = false;
    if (!rateAccepted(inRate) || !rateAccepted(outRate)) return false;
    const float ratio = inRate * float(kPhases) / outRate;
    if (ratio < 1.0f) return false;
    if (!work_) work_.reset(new (std::nothrow) float[kWorkSize]);
    if (!work_) return false;
    table_ = cachedTable(inRate, outRate);
    if (!table_) return false;

    inRate_ = inRate;
    outRate_ = outRate;
    // The step between outputs, counted in phases of an input sample. From 44100 to 48000 it is
    // 44100 * 1152 / 48000 = 1058.4, split into 1058 and 0.4.
    intStep_ = int32_t(ratio);
    fracStep_ = ratio - float(intStep_);
    designed_ = true;
    reset();
    return true;
}

void RateConvert::reset() {
    phase_ = int32_t(kTaps * 0.5);
    fraction_ = kFloor;
    // The window starts 575 samples before the stream: history index kTaps - 575.
    windowStart_ = kTaps - (kTaps / 2 - 1);
    if (work_) std::fill(work_.get(), work_.get() + kWorkSize, kFloor);
}

uint64_t RateConvert::inputNeededFor(uint32_t outputs, float inRate, float outRate) {
    if (!rateAccepted(inRate) || !rateAccepted(outRate)) return 0;
    const float ratio = inRate * float(kPhases) / outRate;
    if (ratio < 1.0f) return 0;
    // Each output lowers the phase by at most intStep + 1, and the window
    // moves one sample per kPhases; output j reads up to window start + kTaps - 1.
    const uint64_t step = uint64_t(ratio) + 1;
    // An upper bound, not an exact count. For 1000 outputs at equal rates the step is 1153 and the
    // advance 1002, so 2154 samples are asked for.
    const uint64_t advance = (uint64_t(outputs) * step + kPhases - 1) / kPhases + 1;
    return advance + kTaps;
}

bool RateConvert::accepts(uint32_t count) const {
    // Both the input and the expected output must fit kChunkLimit, so raising the rate shortens
    // the longest chunk. designed_ is tested first because the rates are set only by init().
    return designed_ && count <= kChunkLimit && float(count) * outRate_ / inRate_ <= float(kChunkLimit);
}

uint32_t RateConvert::maxChunk() const {
    if (!designed_) return 0;
    uint32_t n = kChunkLimit;
    while (n > 0 && !accepts(n)) --n;
    return n;
}

float RateConvert::dot(const float* taps, const float* x) const {
    // Eight running sums in a fixed order: the same result every time, and fast.
    float acc[8] = {kFloor, 0, 0, 0, 0, 0, 0, 0};
    // Works in groups of eight, so kTaps must be a multiple of 8.
    for (int32_t k = 0; k < kTaps; k += 8)
        for (int32_t j = 0; j < 8; ++j) acc[j] += taps[k + j] * x[k + j];
    return ((acc[0] + acc[1]) + (acc[2] + acc[3])) + ((acc[4] + acc[5]) + (acc[6] + acc[7]));
}

void RateConvert::process(const float* input, uint32_t count, float* output, uint32_t& produced,
                          uint32_t outputCapacity) {
    produced = 0;
    if (!accepts(count)) return;
    outputCapacity = std::min(outputCapacity, kChunkLimit);
    float* x = work_.get();
    // The work buffer holds kTaps samples of history followed by the new chunk, so kWorkSize must
    // be at least kTaps + kChunkLimit.
    if (count) std::memcpy(x + kTaps, input, count * sizeof(float));
    const int64_t available = int64_t(kTaps) + count;

    while (windowStart_ + kTaps <= available && produced < outputCapacity) {
        const float* window = x + windowStart_;
        const float a = dot(table_.get() + size_t(phase_) * kTaps, window);
        // The neighbour of the last phase is phase 0 one input sample earlier, hence window - 1.
        const float b = phase_ + 1 < kPhases ? dot(table_.get() + size_t(phase_ + 1) * kTaps, window)
                                             : dot(table_.get(), window - 1);
        output[produced++] = (1.0f - fraction_) * a + fraction_ * b;
        fraction_ -= fracStep_;
        if (fraction_ < 0) {
            phase_ -= 1;
            fraction_ += 1.0f;
        }
        phase_ -= intStep_;
        if (phase_ < 0) {
            // Rounds up to the whole input samples needed to bring the phase back to 0 or above.
            // From 96000 to 48000, phase 576 drops by 2304 to -1728; (1728 + 1151) / 1152 = 2
            // wraps restore 576 and move the window by 2.
            const int32_t wraps = (-phase_ + kPhases - 1) / kPhases;
            phase_ += wraps * kPhases;
            windowStart_ += wraps;
        }
    }
    // Keep the last kTaps samples as the history of the next chunk.
    if (count) std::memmove(x, x + count, kTaps * sizeof(float));
    // Follows the shift of the samples. When the loop ended for lack of input, windowStart_ was
    // above count and so stays at least 1, which keeps window - 1 inside the buffer.
    windowStart_ -= count;
}

int32_t resampleTo48k(const float* samples, uint32_t count, uint32_t inRate, std::vector<float>& out,
                      uint32_t maxOutputs) {
    out.clear();
    constexpr float kOutRate = 48000.0f;
    std::unique_ptr<RateConvert> converter(new (std::nothrow) RateConvert);
    if (!converter) return -2;
    const float in = float(inRate);
    // Tested before init() so that a refused rate gives -4, while a failure of init() itself can
    // be reported as -2.
    if (!rateAccepted(in) || in * float(RateConvert::kPhases) / kOutRate < 1.0f) return -4;
    if (!converter->init(in, kOutRate)) return -2;

    // When the rate falls, the input count is a sufficient allocation. Otherwise the length is
    // scaled and rounded: 44100 samples at 44100 Hz give 48000.
    uint64_t capacity = in > kOutRate ? count : uint64_t(double(count) * kOutRate / in + 0.5);
    capacity = std::min<uint64_t>(capacity, maxOutputs);
    std::vector<float> spill;
    try {
        out.resize(size_t(capacity));
        // Reserved inside the try block so that the resize in feed, which runs outside it, needs
        // no allocation.
        spill.reserve(RateConvert::kChunkLimit);
    } catch (const std::bad_alloc&) {
        return -2;
    }

    // Outputs beyond the allocation are dropped, never written past it.
    uint64_t produced = 0;
    auto feed = [&](const float* input, uint32_t n) {
        uint32_t got = 0;
        const uint64_t room = capacity - produced;
        // process() writes at most kChunkLimit samples, so with that much room it can write
        // straight into out.
        if (room >= RateConvert::kChunkLimit) {
            converter->process(input, n, out.data() + produced, got);
        } else {
            spill.resize(RateConvert::kChunkLimit);
            converter->process(input, n, spill.data(), got, uint32_t(room));
            std::copy(spill.data(), spill.data() + got, out.data() + produced);
        }
        produced += got;
    };
    // process() silently drops a chunk that accepts() refuses, so the input is cut to the longest
    // accepted one.
    const uint32_t chunk = converter->maxChunk();
    for (uint32_t fed = 0; fed < count && produced < capacity;) {
        const uint32_t n = std::min(chunk, count - fed);
        feed(samples + fed, n);
        fed += n;
    }
    // The window reaches ahead of the output position, so the last outputs appear only after more
    // samples follow; zeros stand in for them.
    if (produced < capacity) {
        const float zeros[RateConvert::kFlush] = {};
        feed(zeros, RateConvert::kFlush);
    }
    out.resize(size_t(produced));
    return 0;
}

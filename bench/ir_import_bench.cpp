// Impulse-response import speed, and the converter's quality next to libsamplerate.
#include <benchmark/benchmark.h>
#include <samplerate.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include "corelib/containers/JxBuffer.h"
#include "corelib/containers/JxVariant.h"
#include "corelib/files/JxMemoryFile.h"
#include "edlib/audio/JxImpulseResponse.h"
#include "edlib/audio/JxWAVFile.h"
#include "edlib/audio/RateConvert.h"

namespace {

// The input rate must differ from 48000, or the conversions below would have no rate to change.
constexpr uint32_t kRate = 44100;
constexpr uint32_t kSeconds = 10;

// A 10-second 16-bit stereo WAV of a decaying noise burst, made once.
const JxBuffer& longWav() {
    // Built on the first call and kept. BM_ImportIR makes that call before its loop, so generating
    // the file is not part of the measured time.
    static JxBuffer bytes = [] {
        const uint32_t frames = kRate * kSeconds;
        std::vector<int16_t> pcm(size_t(frames) * 2);
        uint32_t seed = 1;
        for (uint32_t i = 0; i < frames; ++i) {
            // A linear congruential step that relies on uint32_t wrapping modulo 2^32. The fixed
            // seed gives the same samples on every run, so timings stay comparable.
            seed = seed * 1664525u + 1013904223u;
            // Falls by e^-3 each second. The left channel's 30000 drops below 1 after ln(30000)/3,
            // about 3.4 s, and the cast then truncates to 0, so the rest of the ten seconds is
            // silence.
            const double decay = std::exp(-double(i) / kRate * 3.0);
            // Left takes only its sign from the top 16 bits, giving full-height steps of either
            // sign; right uses bits 8 to 23 as a value from -32768 to 32767.
            pcm[2 * i] = int16_t(int32_t(seed >> 16) - 32768 > 0 ? 30000 * decay : -30000 * decay);
            pcm[2 * i + 1] = int16_t(double(int32_t(seed >> 8 & 0xFFFF) - 32768) * decay);
        }
        JxWAVFile wav;
        wav.setChannels(2);
        wav.setSampleRate(kRate);
        // The length is in bytes: 441,000 frames x 2 channels x 2 bytes = 1,764,000.
        wav.setData(pcm.data(), uint32_t(pcm.size() * 2));
        JxMemoryFile file;
        file.open(false, true, true);
        wav.write(file);
        return JxBuffer(file.data(), file.length());
    }();
    return bytes;
}

void BM_ImportIR(benchmark::State& state) {
    const JxBuffer& wav = longWav();
    for (auto _ : state) {
        // Fresh objects in each iteration, so every import starts from nothing and their
        // construction is timed too.
        JxImpulseResponse ir;
        JxBuffer record;
        JxVariant info;
        ir.readWav(wav.data(), wav.length(), "bench");
        if (ir.writeDeviceRecord(record, info, JxImpulseResponse::kAverage) != 0) state.SkipWithError("import failed");
        benchmark::DoNotOptimize(record.data());
    }
}
BENCHMARK(BM_ImportIR)->Unit(benchmark::kMillisecond)->MinTime(2.0);

// The same samples through a conversion of the whole file, for comparison.
void BM_ConvertWholeFile(benchmark::State& state) {
    // One channel only: 441,000 samples of a plain sine, not the stereo burst of longWav().
    const uint32_t count = kRate * kSeconds;
    std::vector<float> in(count);
    for (uint32_t i = 0; i < count; ++i) in[i] = float(std::sin(i * 0.01));
    for (auto _ : state) {
        std::vector<float> out;
        resampleTo48k(in.data(), count, kRate, out);
        benchmark::DoNotOptimize(out.data());
    }
}
BENCHMARK(BM_ConvertWholeFile)->Unit(benchmark::kMillisecond)->Iterations(2);

void BM_DesignFilter(benchmark::State& state) {
    // Constructed outside the loop, so only init() is timed.
    RateConvert converter;
    for (auto _ : state) benchmark::DoNotOptimize(converter.init(44100.0f, 48000.0f));
}
BENCHMARK(BM_DesignFilter)->Unit(benchmark::kMillisecond);

// SNR of a 1 kHz sine after conversion: a least-squares fit of a 1 kHz sine
// (any phase, plus an offset) over the settled middle, against the residual.
double sineSnrDb(const std::vector<float>& y, double rate) {
    // The first and last quarters are left out because a converter's filter runs in and out there.
    // For 48,000 samples this keeps 12,000 to 35,999, which is 500 whole cycles of 48 samples.
    const size_t begin = y.size() / 4, end = y.size() * 3 / 4;
    double m[3][3] = {}, r[3] = {};
    for (size_t n = begin; n < end; ++n) {
        // The rate must be that of y, not of the converter's input; otherwise the fitted frequency
        // misses the tone and the tone itself counts as noise.
        const double w = 2.0 * M_PI * 1000.0 * double(n) / rate;
        const double basis[3] = {std::sin(w), std::cos(w), 1.0};
        for (int i = 0; i < 3; ++i) {
            // Sums for the normal equations m c = r. Over those 24,000 samples m is close to
            // diag(12000, 12000, 24000), so the solve is well conditioned; an empty y would leave
            // m zero and the result not a number.
            r[i] += basis[i] * y[n];
            for (int j = 0; j < 3; ++j) m[i][j] += basis[i] * basis[j];
        }
    }
    // Solve the 3x3 normal equations (Cramer's rule).
    auto det = [](double a[3][3]) {
        return a[0][0] * (a[1][1] * a[2][2] - a[1][2] * a[2][1]) - a[0][1] * (a[1][0] * a[2][2] - a[1][2] * a[2][0]) +
               a[0][2] * (a[1][0] * a[2][1] - a[1][1] * a[2][0]);
    };
    const double d = det(m);
    double c[3];
    for (int k = 0; k < 3; ++k) {
        double t[3][3];
        // Each unknown needs an untouched copy of m, since column k is overwritten with r.
        std::memcpy(t, m, sizeof t);
        for (int i = 0; i < 3; ++i) t[i][k] = r[i];
        c[k] = det(t) / d;
    }
    double signal = 0, noise = 0;
    for (size_t n = begin; n < end; ++n) {
        const double w = 2.0 * M_PI * 1000.0 * double(n) / rate;
        // Sine and cosine weights together absorb any delay and gain of the converter, and c[2]
        // any offset, so none of these counts as noise.
        const double fit = c[0] * std::sin(w) + c[1] * std::cos(w) + c[2];
        signal += fit * fit;
        noise += (y[n] - fit) * (y[n] - fit);
    }
    // A ratio of powers, hence 10 and not 20: a residual 10^10 times weaker than the fit gives 100
    // dB.
    return 10.0 * std::log10(signal / noise);
}

std::vector<float> sineInput() {
    std::vector<float> in(kRate);   // one second
    for (uint32_t i = 0; i < kRate; ++i) in[i] = float(0.5 * std::sin(2.0 * M_PI * 1000.0 * i / kRate));
    return in;
}

void BM_SnrRateConvert(benchmark::State& state) {
    const std::vector<float> in = sineInput();
    // Declared outside the loop because the SNR is taken from it afterwards, untimed.
    std::vector<float> out;
    for (auto _ : state) resampleTo48k(in.data(), uint32_t(in.size()), kRate, out);
    state.counters["snr_db"] = sineSnrDb(out, 48000.0);
}
BENCHMARK(BM_SnrRateConvert)->Unit(benchmark::kMillisecond)->Iterations(1);

void BM_SnrLibsamplerateBest(benchmark::State& state) {
    const std::vector<float> in = sineInput();
    // Room for twice the input, 88,200 frames, where the ratio of about 1.088 yields some 48,000.
    std::vector<float> out(in.size() * 2);
    SRC_DATA data{};
    for (auto _ : state) {
        data.data_in = in.data();
        data.input_frames = long(in.size());
        data.data_out = out.data();
        data.output_frames = long(out.size());
        data.src_ratio = 48000.0 / kRate;
        data.end_of_input = 1;
        if (src_simple(&data, SRC_SINC_BEST_QUALITY, 1) != 0) state.SkipWithError("src_simple failed");
    }
    // Cuts the unused zeros off the end. Left in, they would reach into the middle half that
    // sineSnrDb() fits (22,050 to 66,149 of 88,200) and ruin the figure.
    out.resize(size_t(data.output_frames_gen));
    state.counters["snr_db"] = sineSnrDb(out, 48000.0);
}
BENCHMARK(BM_SnrLibsamplerateBest)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace

/*
 * Checks a sample-rate converter and its one-call wrapper, from step arithmetic and refused rates
 * to the converted samples. Input is seeded noise, a constant or a sine, and sine quality is
 * measured by fitting a sine to the output and weighing what is left over. Several tests ask for
 * exact float equality, because limiting the output, cutting the input into chunks or reusing a
 * filter must not alter a sample. A converter needs a successful init before process, then takes
 * its chunks in stream order, with zeros last to flush the filter.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

#include "edlib/audio/RateConvert.h"

namespace {

std::vector<float> noise(uint32_t count, uint32_t seed) {
    std::mt19937 random(seed);
    std::uniform_real_distribution<float> value(-1.0f, 1.0f);
    std::vector<float> out(count);
    for (float& v : out) v = value(random);
    return out;
}

// Residual of a least-squares fit of a sine of frequency f (any phase and
// offset) over y[begin, end), relative to the fitted sine's power, in dB.
double sineResidualDb(const std::vector<float>& y, double f, double rate, size_t begin, size_t end) {
    // Collects the normal equations m * c = r for sine, cosine and constant. Sine and cosine
    // together cover any phase, so no phase estimate is needed.
    double m[3][3] = {}, r[3] = {};
    auto basis = [&](size_t n, double b[3]) {
        const double w = 2.0 * M_PI * f * double(n) / rate;
        b[0] = std::sin(w);
        b[1] = std::cos(w);
        b[2] = 1.0;
    };
    for (size_t n = begin; n < end; ++n) {
        double b[3];
        basis(n, b);
        for (int i = 0; i < 3; ++i) {
            r[i] += b[i] * y[n];
            for (int j = 0; j < 3; ++j) m[i][j] += b[i] * b[j];
        }
    }
    // Gaussian elimination of the 3x3 normal equations.
    for (int i = 0; i < 3; ++i)
        for (int k = i + 1; k < 3; ++k) {
            // Works without row swaps because m is a sum of outer products: its pivots stay
            // positive while the range tells the three functions apart. A frequency of 0 would
            // make the first pivot zero.
            const double q = m[k][i] / m[i][i];
            for (int j = 0; j < 3; ++j) m[k][j] -= q * m[i][j];
            r[k] -= q * r[i];
        }
    double c[3];
    for (int i = 2; i >= 0; --i) {
        c[i] = r[i];
        for (int j = i + 1; j < 3; ++j) c[i] -= m[i][j] * c[j];
        c[i] /= m[i][i];
    }
    double signal = 0, residual = 0;
    for (size_t n = begin; n < end; ++n) {
        double b[3];
        basis(n, b);
        const double fit = c[0] * b[0] + c[1] * b[1] + c[2];
        signal += fit * fit;
        residual += (y[n] - fit) * (y[n] - fit);
    }
    // A ratio of powers, hence the factor 10: a residual of 1e-8 of the signal gives -80 dB.
    return 10.0 * std::log10(residual / signal);
}

}  // namespace

TEST(RateConvert, StepsAndLengthFor44100To48000) {
    RateConvert converter;
    ASSERT_TRUE(converter.init(44100.0f, 48000.0f));
    // The step counts phases of 1/1152 input sample per output: 44100 * 1152 / 48000 = 1058.4,
    // kept as 1058 and a fraction. Equal rates step by exactly 1152.
    EXPECT_EQ(converter.intStep(), 1058);
    // Exact equality holds only if both sides are computed in float, since the rounding of 1058.4
    // is part of the expected fraction.
    EXPECT_EQ(converter.fracStep(), 44100.0f * 1152.0f / 48000.0f - 1058.0f);
    EXPECT_NEAR(converter.fracStep(), 0.4f, 1e-4f);

    std::vector<float> out;
    const std::vector<float> in = noise(1000, 1);
    ASSERT_EQ(resampleTo48k(in.data(), 1000, 44100, out), 0);
    EXPECT_EQ(out.size(), 1088u);

    RateConvert same;
    ASSERT_TRUE(same.init(48000.0f, 48000.0f));
    EXPECT_EQ(same.intStep(), 1152);
}

TEST(RateConvert, RefusesRatesOutsideItsRange) {
    // NaN compares false with every number, so a range check has to ask whether a rate is inside,
    // not whether it is outside.
    const float bad[] = {50.0f, 99.0f, 300001.0f, 384000.0f, 0.0f, -44100.0f,
                         std::numeric_limits<float>::infinity(), std::numeric_limits<float>::quiet_NaN(),
                         std::numeric_limits<float>::denorm_min()};
    for (float rate : bad) {
        RateConvert in, out;
        EXPECT_FALSE(in.init(rate, 48000.0f)) << rate;
        EXPECT_FALSE(out.init(48000.0f, rate)) << rate;
        EXPECT_FALSE(in.isDesigned());
    }
    RateConvert converter;
    // 100 * 1152 / 300000 = 0.384, a step of less than one phase.
    EXPECT_FALSE(converter.init(100.0f, 300000.0f)) << "fewer than one phase per output";
    EXPECT_TRUE(converter.init(100.0f, 100.0f));

    const float one = 1.0f;
    // Starts nonzero so that a process call which forgets to set the count is noticed.
    uint32_t produced = 7;
    RateConvert undesigned;
    undesigned.process(&one, 1, nullptr, produced);
    EXPECT_EQ(produced, 0u);

    std::vector<float> out{1.0f};
    for (uint32_t rate : {0u, 50u, 384000u}) EXPECT_EQ(resampleTo48k(&one, 1, rate, out), -4) << rate;
    EXPECT_TRUE(out.empty());
}

TEST(RateConvert, ChunkLimits) {
    RateConvert up;
    ASSERT_TRUE(up.init(44100.0f, 48000.0f));
    EXPECT_EQ(up.maxChunk(), 37632u) << "40960 outputs' worth of input";
    std::vector<float> in(40961, 0.5f), out(RateConvert::kChunkLimit);
    uint32_t produced = 1;
    // 37633 * 48000 / 44100 is about 40961.1 outputs, just past the limit. The same converter then
    // accepts 37632, so a refusal does not block later calls.
    up.process(in.data(), 37633, out.data(), produced);
    EXPECT_EQ(produced, 0u) << "more than 40960 outputs' worth is refused";
    up.process(in.data(), 37632, out.data(), produced);
    EXPECT_GT(produced, 40000u);

    RateConvert down;
    ASSERT_TRUE(down.init(96000.0f, 48000.0f));
    // At two inputs per output, 40960 outputs would allow 81920 inputs; the cap on the input count
    // applies first.
    EXPECT_EQ(down.maxChunk(), 40960u);
    down.process(in.data(), 40961, out.data(), produced);
    EXPECT_EQ(produced, 0u);
}

TEST(RateConvert, ConstantInputSettlesAtOne) {
    // Longer than one chunk at every rate (37632 inputs per chunk at 44100).
    const std::vector<float> ones(45000, 1.0f);
    for (uint32_t rate : {22050u, 44100u, 48000u, 96000u}) {
        std::vector<float> out;
        ASSERT_EQ(resampleTo48k(ones.data(), uint32_t(ones.size()), rate, out), 0);
        // At 44100 this is 48979.6 + 0.5, cut to 48980. The output may be up to two samples short
        // but not longer.
        const size_t expected = size_t(ones.size() * 48000.0 / rate + 0.5);
        EXPECT_LE(out.size(), expected) << rate;
        EXPECT_GE(out.size(), expected - 2) << rate;
        // Away from the start (history 1e-15) and the end (flush zeros).
        for (size_t i = 1200; i + 1200 < out.size(); ++i) ASSERT_NEAR(out[i], 1.0f, 2e-3f) << rate << " at " << i;
    }
}

TEST(RateConvert, KeepsASinePure) {
    // 1 kHz at 44100 Hz for one second; the converted sine at 48000 Hz, away
    // from both ends, leaves a residual far below the signal.
    std::vector<float> in(44100);
    for (size_t i = 0; i < in.size(); ++i) in[i] = float(0.5 * std::sin(2.0 * M_PI * 1000.0 * double(i) / 44100.0));
    std::vector<float> out;
    ASSERT_EQ(resampleTo48k(in.data(), uint32_t(in.size()), 44100, out), 0);
    EXPECT_LT(sineResidualDb(out, 1000.0, 48000.0, 2000, out.size() - 2000), -80.0);
}

TEST(RateConvert, FirstOutputsNeedOnlyTheirInput) {
    // Converting only what the first 2048 outputs depend on gives them sample
    // for sample as the whole conversion does.
    for (uint32_t rate : {8000u, 22050u, 44100u, 88200u, 96000u, 192000u}) {
        const uint64_t needed = RateConvert::inputNeededFor(2048, float(rate), 48000.0f);
        const std::vector<float> in = noise(uint32_t(needed * 3), rate);
        std::vector<float> whole, limited, prefix;
        ASSERT_EQ(resampleTo48k(in.data(), uint32_t(in.size()), rate, whole), 0);
        ASSERT_EQ(resampleTo48k(in.data(), uint32_t(in.size()), rate, limited, 2048), 0);
        // Beyond the needed samples this run has no noise to read, while the whole conversion
        // does. If inputNeededFor returned too few, the last of the 2048 outputs would differ.
        ASSERT_EQ(resampleTo48k(in.data(), uint32_t(needed), rate, prefix, 2048), 0);
        ASSERT_EQ(limited.size(), 2048u);
        ASSERT_EQ(prefix.size(), 2048u);
        for (size_t i = 0; i < 2048; ++i) {
            ASSERT_EQ(limited[i], whole[i]) << rate << " at " << i;
            ASSERT_EQ(prefix[i], whole[i]) << rate << " at " << i;
        }
    }
}

TEST(RateConvert, ChunkSizesDoNotChangeTheStream) {
    // The stream crosses the 37632-sample chunk of resampleTo48k; fed in
    // chunks of 997 samples it must come out the same.
    const std::vector<float> in = noise(40000, 3);
    std::vector<float> whole;
    ASSERT_EQ(resampleTo48k(in.data(), uint32_t(in.size()), 44100, whole), 0);

    RateConvert converter;
    ASSERT_TRUE(converter.init(44100.0f, 48000.0f));
    std::vector<float> pieces, chunk(RateConvert::kChunkLimit);
    auto feed = [&](const float* x, uint32_t n) {
        uint32_t produced = 0;
        converter.process(x, n, chunk.data(), produced);
        pieces.insert(pieces.end(), chunk.begin(), chunk.begin() + produced);
    };
    // 40000 samples make 40 full chunks and a last one of 120.
    for (size_t at = 0; at < in.size(); at += 997) feed(in.data() + at, uint32_t(std::min<size_t>(997, in.size() - at)));
    const std::vector<float> zeros(RateConvert::kFlush, 0.0f);
    feed(zeros.data(), RateConvert::kFlush);

    // The flush may yield more samples than resampleTo48k keeps, so only the length of whole is
    // compared.
    ASSERT_GE(pieces.size(), whole.size());
    for (size_t i = 0; i < whole.size(); ++i) ASSERT_EQ(pieces[i], whole[i]) << i;
}

TEST(RateConvert, SharedFiltersGiveTheSamplesOfAFreshDesign) {
    // Digests of the first 4096 outputs of 20000 noise samples, taken when
    // every conversion designed its own filter.
    struct Case {
        uint32_t rate;
        uint64_t digest;
    };
    const Case designed[] = {{44100, 0xaaec6994874a891cull}, {96000, 0x44354e2f68f4c62full},
                             {22050, 0x2fd48c54699e0c80ull}};
    std::mt19937 random(7);
    // The standard fixes the sequence of mt19937 but not how this distribution maps it to floats,
    // so the digests also depend on the standard library.
    std::uniform_real_distribution<float> value(-1.0f, 1.0f);
    std::vector<float> in(20000);
    for (float& v : in) v = value(random);
    auto digest = [&](uint32_t rate) {
        std::vector<float> out;
        EXPECT_EQ(resampleTo48k(in.data(), uint32_t(in.size()), rate, out, 4096), 0);
        EXPECT_EQ(out.size(), 4096u);
        uint64_t h = 1469598103934665603ull;
        for (float f : out) {
            uint32_t b;
            std::memcpy(&b, &f, 4);
            // Shifting takes the lowest byte first on any machine, so the digest does not depend
            // on byte order. A change in the last bit of one sample already changes the result.
            for (int i = 0; i < 4; ++i) {
                h ^= (b >> (8 * i)) & 0xFF;
                h *= 1099511628211ull;
            }
        }
        return h;
    };
    // Designed, kept, dropped for others and designed again, in turns.
    for (int round = 0; round < 2; ++round)
        for (const Case& c : designed) {
            EXPECT_EQ(digest(c.rate), c.digest) << c.rate << " round " << round;
            EXPECT_EQ(digest(c.rate), c.digest) << c.rate << " again";
        }
}

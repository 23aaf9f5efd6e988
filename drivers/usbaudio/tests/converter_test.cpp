/*
 * Drives the sample rate converter and its fixed-frame variant through their public calls and
 * compares the frames that come back. A converter is configured for a source and a destination
 * format and then fed byte pointers for two separate channels. convert reports how many frames it
 * made, while convertExact is told how many are wanted and carries a surplus into the next call.
 * History, phase and carry live in the converter between calls, so the order of calls within a
 * test matters. The last tests cover the free functions for sample conversion, mixing and gain.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

#include "drivers/usbaudio/Converter.h"

namespace {

using namespace usbaudio;

// Fills in only the rate and the width; the braces zero the other fields. The byte count is an
// integer division, so the refused width of 20 bits gives 2 bytes.
AudioFormat format(float rate, uint32_t bits) {
    AudioFormat f{};
    f.sampleRate = rate;
    f.bitsPerSample = bits;
    f.bytesPerSample = bits / 8;
    return f;
}

// One row of the table. A step of 0 means that step and fraction are not checked, as in the rows
// whose rates are refused. Rows refused only for a width still expect a step of 36, so the step is
// worked out even then.
struct ConfigureCase {
    float in, out;
    uint32_t inBits, outBits;
    bool ok;
    int step;
    float fraction;
};

TEST(ConverterTest, ConfigureTable) {
    // The step is 36 * in / out, split into a whole part and a fraction: 36 * 44100 / 48000 =
    // 33.075 gives 33 and 0.075, and 48000 to 96000 gives 18. Rates of 100 and 300000 are still
    // accepted, 99 and 300001 are not, and neither is a step below 1.
    const ConfigureCase cases[] = {
        {44100, 48000, 24, 24, true, 33, 0.075f},
        {48000, 48000, 24, 24, true, 36, 0.0f},
        {48000, 96000, 32, 16, true, 18, 0.0f},
        {100, 100, 16, 16, true, 36, 0.0f},
        {300000, 300000, 16, 16, true, 36, 0.0f},
        {8000, 300000, 16, 16, false, 0, 0.0f},  // d = 0.96
        {99, 48000, 16, 16, false, 0, 0.0f},
        {48000, 300001, 16, 16, false, 0, 0.0f},
        {48000, 48000, 20, 24, false, 36, 0.0f},
        {48000, 48000, 24, 8, false, 36, 0.0f},
        {1e-40f, 48000, 16, 16, false, 0, 0.0f},  // denormal rate
    };
    for (const auto& c : cases) {
        auto conv = std::make_unique<SampleRateConverter>();
        SCOPED_TRACE(testing::Message() << c.in << " -> " << c.out << " " << c.inBits << "/" << c.outBits);
        EXPECT_EQ(conv->configure(format(c.in, c.inBits), format(c.out, c.outBits)), c.ok);
        EXPECT_EQ(conv->inputBits(), c.inBits);
        EXPECT_EQ(conv->outputBits(), c.outBits);
        if (c.step != 0) {
            EXPECT_EQ(conv->step(), c.step);
            EXPECT_NEAR(conv->stepFraction(), c.fraction, 1e-3);
        }
        // Checked for refused rows too, like the widths above: after any configure in the table,
        // 19 frames are needed before the first output and the phase is 18.
        EXPECT_EQ(conv->needed(), 19);
        EXPECT_EQ(conv->phase(), 18);
        if (c.ok) {
            double sum = 0;
            // The step counts 36 positions per input frame, so a total of 36 leaves about 1 for
            // the weights of a single output, and a constant input keeps its level.
            for (int i = 0; i < kConverterCoefficients; ++i) sum += conv->coefficients()[i];
            EXPECT_NEAR(sum, 36.0, 1e-3);
        }
    }
}

TEST(ConverterTest, EqualRatesAndWidthsCopyBytesUnchanged) {
    for (uint32_t bits : {16u, 24u, 32u}) {
        auto conv = std::make_unique<SampleRateConverter>();
        ASSERT_TRUE(conv->configure(format(48000, bits), format(48000, bits)));
        const uint32_t n = 37;
        std::vector<uint8_t> a(n * bits / 8), b(n * bits / 8);
        for (size_t i = 0; i < a.size(); ++i) {
            // The pattern ignores sample values. At 32 bits the bytes form arbitrary floats, which
            // filtering or clamping would change, and the channels differ so that a swap would
            // show.
            a[i] = static_cast<uint8_t>(i * 7 + 1);
            b[i] = static_cast<uint8_t>(0xff - i);
        }
        std::vector<uint8_t> da(a.size()), db(b.size());
        uint32_t m = 0;
        conv->convert(a.data(), b.data(), n, da.data(), db.data(), m);
        EXPECT_EQ(m, n);
        EXPECT_EQ(da, a);
        EXPECT_EQ(db, b);
    }
}

TEST(ConverterTest, FirstOutputAfterNineteenFrames) {
    auto conv = std::make_unique<SampleRateConverter>();
    ASSERT_TRUE(conv->configure(format(44100, 32), format(48000, 32)));
    float in = 0.25f;
    float outA[8], outB[8];
    uint32_t total = 0;
    for (int frame = 1; frame <= 18; ++frame) {
        // Starts at 1 so that a call which makes nothing has to write 0; a count left as it was
        // would add up in total.
        uint32_t m = 1;
        conv->convert(reinterpret_cast<uint8_t*>(&in), reinterpret_cast<uint8_t*>(&in), 1,
                      reinterpret_cast<uint8_t*>(outA), reinterpret_cast<uint8_t*>(outB), m);
        total += m;
    }
    EXPECT_EQ(total, 0u);
    uint32_t m = 0;
    conv->convert(reinterpret_cast<uint8_t*>(&in), reinterpret_cast<uint8_t*>(&in), 1,
                  reinterpret_cast<uint8_t*>(outA), reinterpret_cast<uint8_t*>(outB), m);
    EXPECT_GE(m, 1u);
}

// Runs a sine through the converter in chunks of the given sizes (cycled)
// and returns the first channel's output.
std::vector<float> runSine(float inRate, float outRate, double hz, uint32_t frames,
                           const std::vector<uint32_t>& chunks) {
    auto conv = std::make_unique<SampleRateConverter>();
    EXPECT_TRUE(conv->configure(format(inRate, 32), format(outRate, 32)));
    std::vector<float> a(frames), b(frames);
    for (uint32_t i = 0; i < frames; ++i) {
        a[i] = static_cast<float>(0.8 * std::sin(2 * M_PI * hz * i / inRate));
        b[i] = -a[i];
    }
    std::vector<float> out;
    // Enough for a doubling of the rate, the largest ratio used with this helper. Each call writes
    // from the start again, so its frames are copied to out before the next one.
    std::vector<float> da(2 * frames + 4), db(2 * frames + 4);
    uint32_t at = 0;
    size_t c = 0;
    while (at < frames) {
        // The sizes repeat in turn and the last is cut to what is left. {48, 1, 336, 7, 128, 19}
        // adds up to 539, so seven rounds take 3773 of 4000 frames; 48 and 1 follow, and 336
        // shrinks to 178.
        const uint32_t n = std::min(chunks[c++ % chunks.size()], frames - at);
        uint32_t m = 0;
        conv->convert(reinterpret_cast<const uint8_t*>(a.data() + at), reinterpret_cast<const uint8_t*>(b.data() + at),
                      n, reinterpret_cast<uint8_t*>(da.data()), reinterpret_cast<uint8_t*>(db.data()), m);
        for (uint32_t i = 0; i < m; ++i) {
            EXPECT_FLOAT_EQ(db[i], -da[i]);
            out.push_back(da[i]);
        }
        at += n;
    }
    return out;
}

// Largest difference from the ideal sine over the settled part, at the best
// delay (the filter's own latency).
double sineError(const std::vector<float>& out, double outRate, double hz) {
    double best = 1e9;
    for (double delay = -5; delay < 60; delay += 0.01) {
        double worst = 0;
        // Leaves out 200 samples at the start, where the filter is still filling, and 50 at the
        // end. out must hold more than 50 samples because the subtraction is unsigned. The scan
        // drops a delay as soon as it is no better than the best so far, which cannot change the
        // minimum.
        for (size_t i = 200; i < out.size() - 50 && worst < best; ++i) {
            const double ideal = 0.8 * std::sin(2 * M_PI * hz * (static_cast<double>(i) - delay) / outRate);
            worst = std::max(worst, std::abs(out[i] - ideal));
        }
        best = std::min(best, worst);
    }
    return best;
}

TEST(ConverterTest, SineStaysWithinItsBoundAtEveryCallBoundary) {
    struct Case {
        float in, out;
    } cases[] = {{44100, 48000}, {48000, 96000}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.in << " -> " << c.out);
        // The same signal in one call and in uneven pieces. The history and phase kept between
        // calls must make the piece boundaries vanish.
        const auto whole = runSine(c.in, c.out, 1000.0, 4000, {4000});
        const auto quanta = runSine(c.in, c.out, 1000.0, 4000, {48, 1, 336, 7, 128, 19});
        ASSERT_EQ(whole.size(), quanta.size());
        for (size_t i = 0; i < whole.size(); ++i) ASSERT_NEAR(whole[i], quanta[i], 1e-6) << i;
        // 4000 frames from 44100 to 48000 are about 4354 outputs. The first 18 frames make none,
        // which costs 36 outputs when the rate doubles, so the tolerance is 40.
        EXPECT_NEAR(static_cast<double>(whole.size()), 4000.0 * c.out / c.in, 40.0);
        // Measured baseline about 1.2e-4 of full scale; a glitch or a wrong
        // phase step is far above it.
        const double error = sineError(quanta, c.out, 1000.0);
        EXPECT_LT(error, 5e-4);
    }
}

TEST(ConverterTest, IntegerWidthsRoundTripThroughTheEdges) {
    auto conv = std::make_unique<SampleRateConverter>();
    ASSERT_TRUE(conv->configure(format(48000, 16), format(48000, 24)));
    // A constant settles to the same level in the other width.
    std::vector<int16_t> a(200, 16384), b(200, -16384);
    std::vector<uint8_t> da(200 * 3), db(200 * 3);
    uint32_t m = 0;
    conv->convert(reinterpret_cast<uint8_t*>(a.data()), reinterpret_cast<uint8_t*>(b.data()), 200, da.data(),
                  db.data(), m);
    ASSERT_GT(m, 100u);
    const auto at = [](const std::vector<uint8_t>& v, size_t i) {
        // Joins three little-endian bytes and extends the sign by hand: 0xC00000 is 12582912 with
        // bit 23 set, and taking off 0x1000000 gives -4194304.
        int32_t x = v[3 * i] | v[3 * i + 1] << 8 | v[3 * i + 2] << 16;
        return x & 0x800000 ? x - 0x1000000 : x;
    };
    // The expected level is about 4194431. A plain shift by 8 bits would give 4194304, only 127
    // away, so the tolerance accepts either scaling.
    EXPECT_NEAR(at(da, m - 1), 16384.0 / 32767 * 8388607, 2000);
    EXPECT_NEAR(at(db, m - 1), -16384.0 / 32767 * 8388607, 2000);
}

TEST(ConverterTest, ConvertExactFillsTheWantedFramesWithItsCarry) {
    auto conv = std::make_unique<FixedFrameConverter>();
    // Equal formats are copied byte for byte, so every output can be traced to its input: a[i] is
    // 100 + i, b[i] is -100 - i.
    ASSERT_TRUE(conv->configure(format(48000, 16), format(48000, 16)));
    std::vector<int16_t> a(64), b(64);
    for (int i = 0; i < 64; ++i) {
        a[i] = static_cast<int16_t>(100 + i);
        b[i] = static_cast<int16_t>(-100 - i);
    }
    std::vector<int16_t> da(40, 7), db(40, 7);
    const auto run = [&](int first, uint32_t n, uint32_t wanted) {
        std::fill(da.begin(), da.end(), 7);
        std::fill(db.begin(), db.end(), 7);
        conv->convertExact(reinterpret_cast<uint8_t*>(a.data() + first), reinterpret_cast<uint8_t*>(b.data() + first),
                           n, reinterpret_cast<uint8_t*>(da.data()), reinterpret_cast<uint8_t*>(db.data()), wanted);
    };
    // One frame too few: one frame of silence first.
    run(0, 9, 10);
    EXPECT_EQ(da[0], 0);
    EXPECT_EQ(db[0], 0);
    EXPECT_EQ(da[1], 100);
    EXPECT_EQ(da[9], 108);
    EXPECT_EQ(da[10], 7) << "nothing past the wanted frames";
    EXPECT_EQ(conv->carryFrames(), 0u);
    // Two over: carried into the next call.
    run(9, 12, 10);
    EXPECT_EQ(da[0], 109);
    EXPECT_EQ(da[10], 7);
    EXPECT_EQ(conv->carryFrames(), 2u);
    run(21, 8, 10);
    // The carried 119 and 120 come first, then the 8 new frames 121 to 128. That makes exactly 10,
    // with no silence and no new carry.
    EXPECT_EQ(da[0], 119);
    EXPECT_EQ(da[1], 120);
    EXPECT_EQ(da[2], 121);
    EXPECT_EQ(db[9], -128);
    EXPECT_EQ(conv->carryFrames(), 0u);
    // Twenty over: only 24 bytes (12 frames) are kept, and nothing is
    // written past the wanted frames.
    run(29, 30, 10);
    // Frames 129 to 138 go out and 139 to 158 are left over. The oldest 12 of them, up to 150, are
    // kept and the last 8 are dropped.
    EXPECT_EQ(da[9], 138);
    EXPECT_EQ(da[10], 7);
    EXPECT_EQ(conv->carryFrames(), 12u);
    // No new input: the 12 carried frames are two short of 14, so two frames of silence go in
    // front of 139 to 150.
    run(0, 0, 14);
    EXPECT_EQ(da[0], 0);
    EXPECT_EQ(da[1], 0);
    EXPECT_EQ(da[2], 139);
    EXPECT_EQ(da[13], 150);
    EXPECT_EQ(conv->carryFrames(), 0u);
}

TEST(ConverterTest, ConvertExactResamplesToExactlyTheQuantum) {
    auto conv = std::make_unique<FixedFrameConverter>();
    ASSERT_TRUE(conv->configure(format(44100, 32), format(48000, 32)));
    std::vector<float> in(441, 0.5f), da(48 + 1, 9.0f), db(48 + 1, 9.0f);
    for (int call = 0; call < 100; ++call) {
        // 441 frames at 44100 last as long as 480 at 48000. Nine calls of 44 and one of 45
        // therefore feed ten outputs of 48, and the carry has no reason to grow.
        const uint32_t n = call % 10 == 9 ? 45 : 44;  // 441 per ten quanta
        conv->convertExact(reinterpret_cast<uint8_t*>(in.data()), reinterpret_cast<uint8_t*>(in.data()), n,
                           reinterpret_cast<uint8_t*>(da.data()), reinterpret_cast<uint8_t*>(db.data()), 48);
        EXPECT_EQ(da[48], 9.0f);
        // The same 24 bytes of carry as at 16 bits hold only 6 frames of 4 bytes.
        EXPECT_LE(conv->carryFrames(), 6u);
        if (call > 20) {
            EXPECT_NEAR(da[47], 0.5f, 0.01f);
        }
    }
}

// A reset quiets only the history the next call reads before it writes:
// with the rest of the buffers poisoned after every reset, conversions of
// every ratio, chunk size and restart match those of a converter whose
// buffers are quiet throughout.
template <class Base>
struct Buffers : Base {
    float fill = 1e-15f;
    size_t from = 0;
    // The tests never call this themselves; it takes effect when configure resets the converter.
    // Base::reset has to run first, because the fill replaces what it left behind position from,
    // while the frames before that keep the values it gave them.
    void reset() override {
        Base::reset();
        std::fill(std::begin(this->bufferA_) + from, std::end(this->bufferA_), fill);
        std::fill(std::begin(this->bufferB_) + from, std::end(this->bufferB_), fill);
        std::fill(std::begin(this->output_), std::end(this->output_), fill);
    }
};

// Runs a quiet and a poisoned converter side by side on the same input. convert makes one call and
// returns all it produced as a single vector. A NaN that is read spreads through every sum it
// enters and so shows up as a difference.
template <class Base, class Convert>
void expectPoisonUnread(Convert convert) {
    struct Ratio {
        float in, out;
    } ratios[] = {{44100, 48000}, {48000, 44100}, {8000, 96000}, {96000, 8000}, {288000, 8000}, {48000, 48000}};
    std::srand(7);
    for (const auto& r : ratios) {
        SCOPED_TRACE(testing::Message() << r.in << " -> " << r.out);
        auto quiet = std::make_unique<Buffers<Base>>();
        auto poisoned = std::make_unique<Buffers<Base>>();
        poisoned->fill = std::nanf("");
        poisoned->from = 37;  // the history and the first new position
        std::vector<float> a(4000), b(4000);
        for (size_t i = 0; i < a.size(); ++i) {
            a[i] = static_cast<float>(std::rand() % 2001 - 1000) / 1000.0f;
            b[i] = -a[i] / 2;
        }
        // Sizes near the 19 frames of the first output and the 37 positions left unpoisoned are
        // mixed with large ones. They add up to 2278, so the 4000 frames of input are enough.
        const uint32_t chunks[] = {1, 19, 480, 3, 36, 1000, 2, 37, 700};
        for (int restart = 0; restart < 2; ++restart) {
            ASSERT_TRUE(quiet->configure(format(r.in, 32), format(r.out, 32)));
            ASSERT_TRUE(poisoned->configure(format(r.in, 32), format(r.out, 32)));
            uint32_t at = 0;
            for (uint32_t n : chunks) {
                n = std::min<uint32_t>(n, static_cast<uint32_t>(a.size()) - at);
                const auto q = convert(*quiet, a.data() + at, b.data() + at, n);
                const auto p = convert(*poisoned, a.data() + at, b.data() + at, n);
                ASSERT_EQ(q.size(), p.size()) << at;
                // Compares bits, which needs the equal sizes checked above. With == a 0 would
                // match a -0.
                ASSERT_EQ(std::memcmp(q.data(), p.data(), q.size() * sizeof(float)), 0) << at;
                at += n;
            }
        }
    }
}

TEST(ConverterTest, ResetLeavesNothingUnwrittenToBeRead) {
    expectPoisonUnread<SampleRateConverter>([](SampleRateConverter& c, const float* a, const float* b, uint32_t n) {
        // The steepest ratio, 8000 to 96000, makes 12 frames from one, so 13 * n + 64 leaves room
        // to spare.
        std::vector<float> da(13 * n + 64), db(13 * n + 64);
        uint32_t m = 0;
        c.convert(reinterpret_cast<const uint8_t*>(a), reinterpret_cast<const uint8_t*>(b), n,
                  reinterpret_cast<uint8_t*>(da.data()), reinterpret_cast<uint8_t*>(db.data()), m);
        da.resize(m);
        da.insert(da.end(), db.begin(), db.begin() + m);
        return da;
    });
    expectPoisonUnread<FixedFrameConverter>([](FixedFrameConverter& c, const float* a, const float* b, uint32_t n) {
        std::vector<float> da(48), db(48);
        c.convertExact(reinterpret_cast<const uint8_t*>(a), reinterpret_cast<const uint8_t*>(b), n,
                       reinterpret_cast<uint8_t*>(da.data()), reinterpret_cast<uint8_t*>(db.data()), 48);
        da.insert(da.end(), db.begin(), db.end());
        return da;
    });
}

// A converter configured as another converts as one configured with the
// same formats, through a run of formats that includes refused ones (which
// keep part of the previous configuration).
TEST(ConverterTest, ConfigureAsMatchesConfigure) {
    struct Step {
        AudioFormat source, destination;
    } steps[] = {{format(44100, 32), format(48000, 24)}, {format(48000, 20), format(50, 16)},
                 {format(96000, 16), format(48000, 32)}, {format(48000, 32), format(48000, 32)},
                 {format(8000, 24), format(96000, 32)}};
    auto direct = std::make_unique<FixedFrameConverter>();
    auto copy = std::make_unique<FixedFrameConverter>();
    std::vector<float> a(480), b(480);
    for (size_t i = 0; i < a.size(); ++i) {
        a[i] = static_cast<float>(std::sin(0.05 * static_cast<double>(i)));
        b[i] = a[i] / 3;
    }
    for (const auto& step : steps) {
        SCOPED_TRACE(testing::Message() << step.source.sampleRate << " -> " << step.destination.sampleRate);
        // The result is left unchecked because the second step is refused, for its width of 20 as
        // well as its rate of 50. The copy has to follow into that state too.
        direct->configure(step.source, step.destination);
        // Fed first so that configureAs has a state of its own to drop.
        std::vector<uint8_t> scratch(4 * 96 * 2);
        copy->convertExact(reinterpret_cast<uint8_t*>(a.data()), reinterpret_cast<uint8_t*>(b.data()), 40,
                           scratch.data(), scratch.data() + 4 * 96, 96);
        copy->configureAs(*direct);
        EXPECT_EQ(copy->step(), direct->step());
        EXPECT_EQ(copy->stepFraction(), direct->stepFraction());
        EXPECT_EQ(copy->cutoff(), direct->cutoff());
        EXPECT_EQ(copy->inputBits(), direct->inputBits());
        EXPECT_EQ(copy->outputBits(), direct->outputBits());
        EXPECT_EQ(std::memcmp(copy->coefficients(), direct->coefficients(), kConverterCoefficients * sizeof(float)),
                  0);
        for (uint32_t n : {44u, 45u, 90u}) {
            // Both vectors start as zeros, so bytes that neither converter writes compare equal at
            // any output width. Sources of 16 or 24 bits read the bytes of the floats as integers,
            // alike on both sides.
            std::vector<uint8_t> d(4 * 96 * 2), c(4 * 96 * 2);
            direct->convertExact(reinterpret_cast<uint8_t*>(a.data()), reinterpret_cast<uint8_t*>(b.data()), n,
                                 d.data(), d.data() + 4 * 96, 96);
            copy->convertExact(reinterpret_cast<uint8_t*>(a.data()), reinterpret_cast<uint8_t*>(b.data()), n,
                               c.data(), c.data() + 4 * 96, 96);
            EXPECT_EQ(d, c) << n;
            EXPECT_EQ(copy->carryFrames(), direct->carryFrames());
        }
    }
}

// A filter designed once is handed to later converters of the same cutoff:
// each pair of rates gets its own filter again, bit for bit, however the
// pairs interleave, and also the pairs beyond those kept.
TEST(ConverterTest, RepeatedRatesGetTheirOwnFilterBack) {
    const float rates[][2] = {{48000, 44100}, {96000, 48000}, {48000, 22050}, {48000, 32000},
                              {44100, 8000},  {96000, 32000}, {44100, 48000}};
    constexpr size_t kBytes = kConverterCoefficients * sizeof(float);
    auto conv = std::make_unique<SampleRateConverter>();
    std::vector<std::vector<float>> first;
    for (const auto& r : rates) {
        ASSERT_TRUE(conv->configure(format(r[0], 32), format(r[1], 32)));
        first.emplace_back(conv->coefficients(), conv->coefficients() + kConverterCoefficients);
    }
    for (size_t i = 0; i < first.size(); ++i) {
        // The filters must differ from each other, or the comparison further down could not tell
        // when a wrong one is handed back.
        for (size_t j = i + 1; j < first.size(); ++j) {
            EXPECT_NE(first[i], first[j]) << i << " " << j;
        }
    }
    for (int round = 0; round < 2; ++round) {
        for (size_t i = std::size(rates); i-- > 0;) {
            // Another object asks for the reverse pair in between, so requests from two converters
            // interleave. The widths differ from the first pass as well, since the filter has to
            // depend on the rates alone.
            auto other = std::make_unique<FixedFrameConverter>();
            ASSERT_TRUE(other->configure(format(rates[i][1], 16), format(rates[i][0], 24)));
            ASSERT_TRUE(conv->configure(format(rates[i][0], 24), format(rates[i][1], 16)));
            EXPECT_EQ(std::memcmp(conv->coefficients(), first[i].data(), kBytes), 0) << round << " " << i;
            EXPECT_EQ(conv->inputBits(), 24u);
            EXPECT_EQ(conv->outputBits(), 16u);
        }
    }
}

// The new input must fit behind the history, and the frames made must fit
// the output; both are refused rather than written past the buffers.
TEST(ConverterTest, InputAndOutputBoundsAreKept) {
    {
        auto conv = std::make_unique<SampleRateConverter>();
        ASSERT_TRUE(conv->configure(format(48000, 32), format(44100, 32)));
        std::vector<float> in(kConverterFrames, 0.1f), out(kConverterFrames);
        uint32_t m = 1;
        auto* i8 = reinterpret_cast<uint8_t*>(in.data());
        auto* o8 = reinterpret_cast<uint8_t*>(out.data());
        conv->convert(i8, i8, kConverterFrames, o8, o8, m);
        EXPECT_EQ(m, 0u) << "19 still needed: 18 + 40960 does not fit";
        // 18 + 40942 = 40960 just fits, and about 40942 * 44100 / 48000 = 37615 frames come out.
        conv->convert(i8, i8, kConverterFrames - 18, o8, o8, m);
        EXPECT_GT(m, 37000u);
        conv->convert(i8, i8, kConverterFrames - 36, o8, o8, m);
        EXPECT_GT(m, 37000u);
    }
    {
        // 36 times the rate: each input frame makes 36 output frames.
        auto conv = std::make_unique<SampleRateConverter>();
        ASSERT_TRUE(conv->configure(format(100, 32), format(3600, 32)));
        std::vector<float> in(2000, 0.1f), out(kConverterFrames);
        auto* i8 = reinterpret_cast<uint8_t*>(in.data());
        auto* o8 = reinterpret_cast<uint8_t*>(out.data());
        uint32_t m = 0;
        // 1138 * 36 = 40968 exceeds the 40960 frames of output, while 1137 * 36 = 40932 does not.
        // The refusal holds even though a fresh converter makes nothing from its first 18 frames.
        conv->convert(i8, i8, 1138, o8, o8, m);
        EXPECT_EQ(m, 0u);
        for (int call = 0; call < 3; ++call) {
            conv->convert(i8, i8, 1137, o8, o8, m);
            EXPECT_LE(m, static_cast<uint32_t>(kConverterFrames));
        }
        EXPECT_GT(m, 40000u);
    }
    {
        // The widest step: most input is skipped, never read or moved past
        // what was written.
        auto conv = std::make_unique<SampleRateConverter>();
        ASSERT_TRUE(conv->configure(format(300000, 16), format(100, 16)));
        std::vector<int16_t> in(kConverterFrames - 40, 1000), out(64);
        auto* i8 = reinterpret_cast<uint8_t*>(in.data());
        auto* o8 = reinterpret_cast<uint8_t*>(out.data());
        uint32_t made = 0;
        for (int call = 0; call < 20; ++call) {
            uint32_t m = 0;
            conv->convert(i8, i8, static_cast<uint32_t>(in.size()), o8, o8, m);
            made += m;
        }
        // One output for 3000 inputs: 20 calls of 40920 frames make about 273, roughly 14 a call.
        // The distance to the next output must survive from call to call, or each call would lose
        // part of a frame.
        EXPECT_NEAR(made, 20.0 * in.size() / 3000, 2);
    }
}

TEST(ConverterTest, NonFiniteFloatInputDoesNotPoisonTheHistory) {
    auto conv = std::make_unique<SampleRateConverter>();
    ASSERT_TRUE(conv->configure(format(44100, 32), format(48000, 16)));
    std::vector<float> in(100, 0.5f);
    in[30] = std::nanf("");
    in[31] = INFINITY;
    std::vector<int16_t> out(200);
    uint32_t m = 0;
    for (int call = 0; call < 3; ++call) {
        conv->convert(reinterpret_cast<uint8_t*>(in.data()), reinterpret_cast<uint8_t*>(in.data()), 100,
                      reinterpret_cast<uint8_t*>(out.data()), reinterpret_cast<uint8_t*>(out.data()), m);
        // Only the first call sees the NaN and the infinity; the other two feed a plain 0.5. If
        // either value stayed behind, the last output could not settle near 0.5 * 32768 = 16384.
        in[30] = in[31] = 0.5f;
    }
    EXPECT_NEAR(out[m - 1], 16384, 200);
}

TEST(ConverterTest, EdgeConversionsSaturate) {
    const struct {
        float x;
        int32_t i16, i24;
    } cases[] = {
        {1.0f, 32767, 8388606}, {-1.0f, -32767, -8388607}, {2.0f, 32767, 8388606},
        {-2.0f, -32767, -8388607}, {0.0f, 0, 0}, {0.5f, 16384, 4194304},
        {std::nanf(""), 0, 0},
    };
    // 0.5 * 32767 = 16383.5 is rounded to 16384. Inputs beyond 1 end where 1 does, and NaN becomes
    // 0. At 24 bits the positive end is 8388606, one short of the negative end.
    for (const auto& c : cases) {
        EXPECT_EQ(floatToInt16(c.x), c.i16) << c.x;
        EXPECT_EQ(floatToInt24(c.x), c.i24) << c.x;
    }
}

TEST(ConverterTest, MixWithGainSaturatesPerWidth) {
    {
        int16_t d[3] = {30000, -30000, 100};
        const int16_t s[3] = {10000, -10000, 51};
        mixWithGain(reinterpret_cast<uint8_t*>(d), reinterpret_cast<const uint8_t*>(s), 16, 3, 1.0f, false);
        EXPECT_EQ(d[0], 32767);
        EXPECT_EQ(d[1], -32768);
        EXPECT_EQ(d[2], 151);
        mixWithGain(reinterpret_cast<uint8_t*>(d), reinterpret_cast<const uint8_t*>(s), 16, 3, 0.5f, false);
        EXPECT_EQ(d[2], 176) << "25.5 truncated toward zero";
        // The last argument silences the source: the gain is 1.0, yet the destination stays at
        // 176.
        mixWithGain(reinterpret_cast<uint8_t*>(d), reinterpret_cast<const uint8_t*>(s), 16, 3, 1.0f, true);
        EXPECT_EQ(d[2], 176);
    }
    {
        // 24 bits: 8000000 + 1000000 saturates; -1 + -2 = -3.
        uint8_t d[6] = {0x00, 0x12, 0x7a, 0xff, 0xff, 0xff};
        const uint8_t s[6] = {0x40, 0x42, 0x0f, 0xfe, 0xff, 0xff};
        mixWithGain(d, s, 24, 2, 1.0f, false);
        EXPECT_EQ(d[0] | d[1] << 8 | d[2] << 16, 0x7fffff);
        EXPECT_EQ(d[3] | d[4] << 8 | d[5] << 16, 0xfffffd);
    }
    {
        int32_t d[2] = {-2147483647, 2000000000};
        const int32_t s[2] = {-100, 2000000000};
        mixWithGain(reinterpret_cast<uint8_t*>(d), reinterpret_cast<const uint8_t*>(s), 32, 2, 1.0f, false);
        // The lower limit at 32 bits is -2147483647, one above the smallest int32_t, whereas 16
        // bits go down to -32768.
        EXPECT_EQ(d[0], -2147483647);
        EXPECT_EQ(d[1], 2147483647);
        mixWithGain(reinterpret_cast<uint8_t*>(d), reinterpret_cast<const uint8_t*>(s), 32, 2, NAN, false);
        EXPECT_EQ(d[1], 2147483647);
    }
    {
        int16_t d = 5;
        const int16_t s = 5;
        mixWithGain(reinterpret_cast<uint8_t*>(&d), reinterpret_cast<const uint8_t*>(&s), 20, 1, 1.0f, false);
        EXPECT_EQ(d, 5);
    }
}

TEST(ConverterTest, DecibelsToGain) {
    // The argument counts 1/65536 of a decibel: -393216 / 65536 is -6 dB, a factor of 0.501187,
    // and 20 dB is a factor of 10.
    EXPECT_FLOAT_EQ(decibelsToGain(0), 1.0f);
    EXPECT_NEAR(decibelsToGain(-393216), 0.501187f, 1e-5);
    EXPECT_NEAR(decibelsToGain(20 * 65536), 10.0f, 1e-4);
}

}  // namespace

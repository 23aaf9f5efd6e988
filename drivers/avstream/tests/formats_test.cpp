/*
 * Tests how audio formats are offered, negotiated and accepted. A product id adjusts the channel
 * and rate limits of a set of ranges; intersecting a caller's range with one of them produces a
 * concrete format, and a separate check accepts or refuses a finished format. The helpers build
 * caller ranges and formats as raw bytes, since the functions under test work on sized buffers.
 * The wave part begins at byte 64, or at byte 72 for DSOUND.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "drivers/avstream/AudioFormats.h"

namespace avstream {
namespace {

using namespace platform::ks;

// The defaults describe 16 to 24 bits at 44100 to 96000 Hz, so a case needs to name only what it
// varies.
KSDATARANGE_AUDIO callerRange(ULONG channels, ULONG minRate = 44100, ULONG maxRate = 96000,
                              const GUID& specifier = KSDATAFORMAT_SPECIFIER_WAVEFORMATEX) {
    KSDATARANGE_AUDIO r{};
    r.DataRange.FormatSize = sizeof r;
    r.DataRange.MajorFormat = KSDATAFORMAT_TYPE_AUDIO;
    r.DataRange.SubFormat = KSDATAFORMAT_SUBTYPE_PCM;
    r.DataRange.Specifier = specifier;
    r.MaximumChannels = channels;
    r.MinimumBitsPerSample = 16;
    r.MaximumBitsPerSample = 24;
    r.MinimumSampleFrequency = minRate;
    r.MaximumSampleFrequency = maxRate;
    return r;
}

// Header and wave are filled only on success; after a failure they stay zero.
struct Result {
    NTSTATUS status;
    ULONG size;
    KSDATAFORMAT header;
    WAVEFORMATEXTENSIBLE wave;
};

Result intersect(const KSDATARANGE_AUDIO& caller, const KSDATARANGE_AUDIO& desc, ULONG bufferSize = 200) {
    // At least one byte is allocated so that data() is usable for a size of 0. The 0xCC fill makes
    // bytes that were not written stand out from zeros.
    std::vector<uint8_t> buffer(std::max<ULONG>(bufferSize, 1), 0xCC);
    Result r{};
    r.status = intersectAudio(&caller, sizeof caller, &desc, sizeof desc, bufferSize, buffer.data(), &r.size);
    if (r.status == STATUS_SUCCESS) {
        memcpy(&r.header, buffer.data(), sizeof r.header);
        // A plain result is 64 + 40 = 104 bytes and a DSOUND result is 72 + 40 = 112. The size
        // therefore tells where the wave format starts.
        const size_t off = r.size == kDsoundFormatSize ? 72 : 64;
        memcpy(&r.wave, buffer.data() + off, sizeof r.wave);
        if (off == 72) {
            // The 8 bytes between the DSOUND header and its wave format must have been written as
            // zero, not left at 0xCC.
            EXPECT_EQ(0u, buffer[64] | buffer[65] | buffer[66] | buffer[67] | buffer[68] | buffer[69] | buffer[70] |
                              buffer[71]);
        }
    }
    return r;
}

// The four ranges of a direction go in pairs, 1 with 2 and 3 with 4, and the channel limits differ
// by pair. Product 0xFFFF lowers the top rate to 48000 even though adjust reports failure, while
// 0x1234 leaves it at 96000.
TEST(AudioRangesTest, AdjustsChannelsAndRatesPerProduct) {
    struct Case {
        uint32_t pid;
        ULONG capture12, capture34, render12, render34, maxRate;
        NTSTATUS status;
    } cases[] = {
        {0x424B, 4, 2, 4, 2, 96000, STATUS_SUCCESS},
        {0x4247, 4, 2, 4, 2, 96000, STATUS_SUCCESS},
        {0x5059, 20, 2, 2, 2, 96000, STATUS_SUCCESS},
        {0x4249, 8, 8, 8, 2, 96000, STATUS_SUCCESS},
        {0x5061, 2, 2, 2, 2, 48000, STATUS_SUCCESS},
        {0x506D, 2, 2, 2, 2, 96000, STATUS_SUCCESS},
        {0xFFFF, 0, 0, 0, 0, 48000, STATUS_UNSUCCESSFUL},
        {0x1234, 0, 0, 0, 0, 96000, STATUS_UNSUCCESSFUL},
    };
    for (const auto& c : cases) {
        // A new object for each row, because adjust changes the ranges in place and an earlier
        // product would show through.
        AudioRanges r;
        EXPECT_EQ(c.status, r.adjust(c.pid)) << std::hex << c.pid;
        EXPECT_EQ(c.capture12, r.capture[0].MaximumChannels) << std::hex << c.pid;
        EXPECT_EQ(c.capture12, r.capture[1].MaximumChannels) << std::hex << c.pid;
        EXPECT_EQ(c.capture34, r.capture[2].MaximumChannels) << std::hex << c.pid;
        EXPECT_EQ(c.capture34, r.capture[3].MaximumChannels) << std::hex << c.pid;
        EXPECT_EQ(c.render12, r.render[0].MaximumChannels) << std::hex << c.pid;
        EXPECT_EQ(c.render34, r.render[3].MaximumChannels) << std::hex << c.pid;
        EXPECT_EQ(c.maxRate, r.render[1].MaximumSampleFrequency) << std::hex << c.pid;
        EXPECT_EQ(c.maxRate, r.capture[2].MaximumSampleFrequency) << std::hex << c.pid;
    }
}

// The limits belong to the object, not to shared tables. A failed adjust(0) leaves the channels at
// 0, and the same object can still be adjusted later.
TEST(AudioRangesTest, FailedQueryAndSecondDeviceLeaveRangesAlone) {
    AudioRanges first, second;
    ASSERT_EQ(STATUS_SUCCESS, first.adjust(0x424B));
    EXPECT_EQ(STATUS_UNSUCCESSFUL, second.adjust(0));
    EXPECT_EQ(0u, second.capture[0].MaximumChannels);
    ASSERT_EQ(STATUS_SUCCESS, second.adjust(0x5061));
    // Another unit's start never changes the first unit's formats.
    EXPECT_EQ(4u, first.capture[0].MaximumChannels);
    EXPECT_EQ(96000u, first.render[0].MaximumSampleFrequency);
}

// An unlimited channel count takes the range's own maximum at 48000 Hz, while a caller limited to
// two channels gets 96000 Hz. A null specifier sets the caller's limits aside: one channel at 8000
// Hz still yields four at 48000. The span 44100 to 50000 is refused although it contains 44100 and
// 48000.
TEST(IntersectionTest, CasesForProduct4247) {
    AudioRanges ranges;
    ranges.adjust(0x4247);
    struct Case {
        const char* name;
        KSDATARANGE_AUDIO caller;
        size_t range;
        NTSTATUS status;
        ULONG size, channels, rate, bits, mask;
    } cases[] = {
        {"any channels", callerRange(0xFFFFFFFF), 0, STATUS_SUCCESS, 104, 4, 48000, 24, 0x107},
        {"range 3", callerRange(0xFFFFFFFF), 2, STATUS_SUCCESS, 104, 2, 48000, 24, 0x3},
        {"two channels", callerRange(2), 0, STATUS_SUCCESS, 104, 2, 96000, 24, 0x3},
        {"dsound", callerRange(2, 44100, 96000, KSDATAFORMAT_SPECIFIER_DSOUND), 1, STATUS_SUCCESS, 112, 2, 96000, 24,
         0x3},
        {"wildcard specifier", callerRange(1, 8000, 8000, kGuidNull), 0, STATUS_SUCCESS, 104, 4, 48000, 24, 0x107},
        {"22050 only", callerRange(2, 8000, 22050), 0, STATUS_NO_MATCH, 0, 0, 0, 0, 0},
        {"odd rate", callerRange(2, 44100, 50000), 0, STATUS_NO_MATCH, 0, 0, 0, 0, 0},
        {"three channels", callerRange(3), 0, STATUS_NO_MATCH, 0, 0, 0, 0, 0},
        {"specifier differs", callerRange(2, 44100, 96000, KSDATAFORMAT_SPECIFIER_DSOUND), 0, STATUS_NO_MATCH, 0, 0,
         0, 0, 0},
    };
    for (const auto& c : cases) {
        const Result r = intersect(c.caller, ranges.capture[c.range]);
        // Fatal on purpose: with an unexpected failure the fields compared below would just be
        // zeros.
        ASSERT_EQ(c.status, r.status) << c.name;
        if (c.status != STATUS_SUCCESS) {
            continue;
        }
        EXPECT_EQ(c.size, r.size) << c.name;
        EXPECT_EQ(c.size, r.header.FormatSize) << c.name;
        EXPECT_EQ(c.channels, r.wave.Format.nChannels) << c.name;
        EXPECT_EQ(c.rate, r.wave.Format.nSamplesPerSec) << c.name;
        EXPECT_EQ(c.bits, r.wave.Format.wBitsPerSample) << c.name;
        EXPECT_EQ(c.mask, r.wave.dwChannelMask) << c.name;
        EXPECT_EQ(WAVE_FORMAT_EXTENSIBLE, r.wave.Format.wFormatTag) << c.name;
        // A WAVEFORMATEXTENSIBLE is 40 bytes and cbSize counts those after the 18-byte
        // WAVEFORMATEX, which leaves 22.
        EXPECT_EQ(22, r.wave.Format.cbSize) << c.name;
        EXPECT_EQ(c.channels * c.bits / 8, r.wave.Format.nBlockAlign) << c.name;
        EXPECT_EQ(r.wave.Format.nBlockAlign, r.header.SampleSize) << c.name;
        EXPECT_EQ(c.rate * r.wave.Format.nBlockAlign, r.wave.Format.nAvgBytesPerSec) << c.name;
        EXPECT_TRUE(r.wave.SubFormat == KSDATAFORMAT_SUBTYPE_PCM) << c.name;
    }
    // The first case in full: 12-byte frames, 576000 bytes a second.
    const Result r = intersect(callerRange(0xFFFFFFFF), ranges.capture[0]);
    // Four channels of 24 bits make 4 * 24 / 8 = 12 bytes per frame, and 48000 * 12 = 576000 bytes
    // a second.
    EXPECT_EQ(12, r.wave.Format.nBlockAlign);
    EXPECT_EQ(576000u, r.wave.Format.nAvgBytesPerSec);
}

// A zero-length buffer is a size query: it returns STATUS_BUFFER_OVERFLOW and sets the size
// needed. A buffer that is present but short returns STATUS_BUFFER_TOO_SMALL, here with 111 bytes
// for a 112-byte result.
TEST(IntersectionTest, BufferSizesAndBridgeRange) {
    AudioRanges ranges;
    ranges.adjust(0x424B);
    const auto caller = callerRange(0xFFFFFFFF);
    ULONG size = 0;
    EXPECT_EQ(STATUS_BUFFER_OVERFLOW, intersectAudio(&caller, sizeof caller, &ranges.render[0], 88, 0, nullptr, &size));
    EXPECT_EQ(104u, size);
    const auto ds = callerRange(0xFFFFFFFF, 44100, 96000, KSDATAFORMAT_SPECIFIER_DSOUND);
    EXPECT_EQ(STATUS_BUFFER_OVERFLOW, intersectAudio(&ds, sizeof ds, &ranges.render[1], 88, 0, nullptr, &size));
    EXPECT_EQ(112u, size);
    uint8_t small[111];
    EXPECT_EQ(STATUS_BUFFER_TOO_SMALL, intersectAudio(&ds, sizeof ds, &ranges.render[1], 88, sizeof small, small, &size));
    // A caller range shorter than an audio range never matches.
    EXPECT_EQ(STATUS_NO_MATCH, intersectAudio(&caller, 64, &ranges.render[0], 88, 200, small, &size));

    // The bridge range is a bare 64-byte data range without audio limits. Null subformat and
    // specifier match it, and the result is an exact copy of the range.
    auto analog = callerRange(0, 0, 0, kGuidNull);
    analog.DataRange.SubFormat = kGuidNull;
    EXPECT_EQ(STATUS_BUFFER_OVERFLOW, intersectAudio(&analog, sizeof analog, &bridgeRange(), 64, 0, nullptr, &size));
    EXPECT_EQ(64u, size);
    EXPECT_EQ(STATUS_BUFFER_TOO_SMALL, intersectAudio(&analog, sizeof analog, &bridgeRange(), 64, 63, small, &size));
    uint8_t out[64];
    ASSERT_EQ(STATUS_SUCCESS, intersectAudio(&analog, sizeof analog, &bridgeRange(), 64, 64, out, &size));
    EXPECT_EQ(0, memcmp(out, &bridgeRange(), 64));
}

// A format has to carry a speaker mask, and twenty channels have none, so the first range cannot
// match. The third range of the same product is limited to two channels and does.
TEST(IntersectionTest, TwentyChannelsHaveNoMask) {
    AudioRanges ranges;
    ranges.adjust(0x5059);
    EXPECT_EQ(STATUS_NO_MATCH, intersect(callerRange(0xFFFFFFFF), ranges.capture[0]).status);
    EXPECT_EQ(STATUS_SUCCESS, intersect(callerRange(0xFFFFFFFF), ranges.capture[2]).status);
}

// Builds a consistent format: two channels of 16 bits give a block align of 4. Only the 18-byte
// WAVEFORMATEX is written, so the extension bytes after it stay zero even for the extensible tag.
std::vector<uint8_t> format(uint16_t tag, uint16_t channels, uint32_t rate, uint16_t bits,
                            const GUID& specifier = KSDATAFORMAT_SPECIFIER_WAVEFORMATEX) {
    const bool ds = specifier == KSDATAFORMAT_SPECIFIER_DSOUND;
    std::vector<uint8_t> f(ds ? 112 : 104, 0);
    KSDATAFORMAT h{static_cast<ULONG>(f.size()), 0, 0, 0, KSDATAFORMAT_TYPE_AUDIO, KSDATAFORMAT_SUBTYPE_PCM,
                   specifier};
    memcpy(f.data(), &h, sizeof h);
    WAVEFORMATEX w{tag, channels, rate, 0, static_cast<uint16_t>(channels * bits / 8), bits, 22};
    w.nAvgBytesPerSec = rate * w.nBlockAlign;
    memcpy(f.data() + (ds ? 72 : 64), &w, sizeof w);
    return f;
}

// The last argument of the check changes what is accepted: with 5, the 16-bit 44.1 kHz format is
// refused, while 24 bits at 48 kHz pass. The format tag is not a ground for refusal, as tag 3
// shows.
TEST(FormatCheckTest, Cases) {
    AudioRanges ranges;
    ranges.adjust(0x424B);
    const auto& r1 = ranges.capture[0];
    struct Case {
        const char* name;
        std::vector<uint8_t> f;
        ULONG os;
        NTSTATUS status;
    } cases[] = {
        {"4ch 24 48k", format(0xFFFE, 4, 48000, 24), 6, STATUS_SUCCESS},
        {"2ch 16 44.1k", format(1, 2, 44100, 16), 6, STATUS_SUCCESS},
        {"os5 16 44.1k", format(1, 2, 44100, 16), 5, STATUS_NO_MATCH},
        {"os5 24 48k", format(1, 4, 48000, 24), 5, STATUS_SUCCESS},
        {"5 channels", format(1, 5, 48000, 24), 6, STATUS_NO_MATCH},
        {"32 bits", format(1, 2, 48000, 32), 6, STATUS_NO_MATCH},
        {"odd rate", format(1, 2, 50000, 16), 6, STATUS_NO_MATCH},
        {"tag 3 passes", format(3, 2, 48000, 24), 6, STATUS_SUCCESS},
    };
    for (auto& c : cases) {
        EXPECT_EQ(c.status, checkAudioFormat(true, c.f.data(), c.f.size(), r1, c.os)) << c.name;
    }
    auto bad = format(1, 2, 48000, 24);
    // Block align sits 12 bytes into WAVEFORMATEX, after two 16-bit and two 32-bit fields. Two
    // channels of 24 bits need 6, so 5 contradicts the other fields.
    bad[64 + 12] = 5;  // block align
    EXPECT_EQ(STATUS_NO_MATCH, checkAudioFormat(true, bad.data(), bad.size(), r1, 6));
    auto good = format(1, 2, 48000, 24);
    EXPECT_EQ(STATUS_NO_MATCH, checkAudioFormat(false, good.data(), good.size(), r1, 6));
    // The smallest complete format is 64 + 18 = 82 bytes, so 81 is one short. The next case puts
    // the same 81 into FormatSize while the buffer itself is long enough, because both lengths are
    // checked.
    EXPECT_EQ(STATUS_NO_MATCH, checkAudioFormat(true, good.data(), 81, r1, 6));  // truncated buffer
    reinterpret_cast<KSDATAFORMAT*>(good.data())->FormatSize = 81;
    EXPECT_EQ(STATUS_NO_MATCH, checkAudioFormat(true, good.data(), good.size(), r1, 6));
    auto ds = format(1, 2, 50000, 16, KSDATAFORMAT_SPECIFIER_DSOUND);  // DSOUND: no fixed-rate list
    EXPECT_EQ(STATUS_SUCCESS, checkAudioFormat(true, ds.data(), ds.size(), ranges.capture[1], 6));
    EXPECT_EQ(STATUS_NO_MATCH, checkAudioFormat(true, ds.data(), ds.size(), r1, 6));  // specifier differs
}

}  // namespace
}  // namespace avstream

/*
 * Checks the path from WAV, AIFF and JxIR bytes to the 2048 mono samples at 48000 Hz that a device
 * record holds, and back. Reading keeps the audio in its own format; decoding, channel choice,
 * rate conversion, fading and the limits on samples come into play when samples are imported or a
 * record is written. The refusal tests for formats and sample values therefore load a file first
 * and expect the failure from the write. Input bytes come from the library's writers or are laid
 * out by hand, and expected samples are mostly compared exactly.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "audio_Tools.h"
#include "corelib/files/JxMemoryFile.h"
#include "corelib/files/JxMemoryFileStatic.h"
#include "edlib/audio/JxAIFFFile.h"
#include "edlib/audio/JxImpulseResponse.h"
#include "edlib/audio/JxWAVFile.h"
#include "edlib/audio/RateConvert.h"
#include "edlib/files/JxEdLibIFF.h"

using audiotest::Bytes;

namespace {

// Tests fill this by position in brace lists, so reordering the fields could still compile and
// change what a case means. In WAV, tag 1 is PCM and 3 is IEEE float.
struct Audio {
    uint16_t tag = 1;
    uint32_t channels = 1, rate = 48000, bits = 16;
    Bytes data;
    const char* name = "";
};

template <class T>
Bytes bytesOfSamples(const std::vector<T>& v) {
    // Copies the samples in the host's byte order, which matches WAV's little-endian layout only
    // on a little-endian host.
    Bytes b(v.size() * sizeof(T));
    std::memcpy(b.data(), v.data(), b.size());
    return b;
}

Bytes wavBytes(const Audio& a) {
    JxWAVFile wav;
    wav.setFormatTag(a.tag);
    wav.setChannels(a.channels);
    wav.setSampleRate(a.rate);
    wav.setBitsPerSample(a.bits);
    wav.setData(a.data.data(), uint32_t(a.data.size()));
    wav.setName(a.name);
    JxMemoryFile file;
    file.open(false, true, true);
    EXPECT_EQ(wav.write(file), 0);
    return audiotest::bytesOf(file);
}

// Checks the fixed shape of an import and cuts the vector to its frame count, so callers can
// compare it whole. A failure skips both and is reported only through status.
std::vector<float> imported(JxImpulseResponse& ir, int32_t mode = 0, int32_t* status = nullptr) {
    uint32_t frames = 0, channels = 0;
    std::vector<float> samples;
    const int32_t s = ir.importSamples(mode, frames, channels, samples);
    if (status) *status = s;
    if (s == 0) {
        EXPECT_EQ(frames, 2048u);
        EXPECT_EQ(channels, 1u);
        samples.resize(frames);
    }
    return samples;
}

std::vector<float> floatsAt(const Bytes& record, size_t offset, size_t count) {
    std::vector<float> out(count);
    std::memcpy(out.data(), record.data() + offset, count * 4);
    return out;
}

}  // namespace

TEST(IrImport, ShortMonoAt48kIsPaddedWithZeros) {
    std::vector<int16_t> pcm(1000);
    for (size_t i = 0; i < pcm.size(); ++i) pcm[i] = int16_t(int(i) * 61 - 30000);
    JxImpulseResponse ir;
    const Bytes file = wavBytes({1, 1, 48000, 16, bytesOfSamples(pcm)});
    ASSERT_EQ(ir.readWav(file.data(), uint32_t(file.size()), "short"), 0);
    const std::vector<float> s = imported(ir);
    ASSERT_EQ(s.size(), 2048u);
    // Flipping the top bit moves -32768..32767 to 0..65535, which is then spread over -1..1. The
    // work is done in double and rounded to float once; rounding at other steps could break the
    // exact match.
    for (size_t i = 0; i < 1000; ++i)
        ASSERT_EQ(s[i], float((uint16_t(pcm[i]) ^ 0x8000) / 65535.0 * 2.0 - 1.0)) << i;
    // Padding is exactly 0.0, whereas a 16-bit sample of 0 decodes to 32768 / 65535 x 2 - 1, about
    // 0.0000153. Padding with zero samples before decoding would fail here.
    for (size_t i = 1000; i < 2048; ++i) ASSERT_EQ(s[i], 0.0f) << i;
}

TEST(IrImport, DecodesEachSampleFormat) {
    struct Case {
        const char* what;
        uint16_t tag;
        uint32_t bits;
        Bytes sample;
        double expected;
    };
    const double half = 0.30000001192092896;   // 0.3 as a float
    // Integers of n bits are shifted to unsigned and divided by 2^n - 1, so both ends reach -1 and
    // 1 exactly and no integer gives exactly 0. In 32 bits, -1 becomes 2147483647 and lands just
    // below 0. WAV's 8-bit samples are unsigned already and need no shift.
    const Case cases[] = {
        {"8-bit 128", 1, 8, {128}, 128 / 255.0 * 2 - 1},
        {"8-bit 0", 1, 8, {0}, -1.0},
        {"8-bit 255", 1, 8, {255}, 1.0},
        {"16-bit 0", 1, 16, {0, 0}, 32768 / 65535.0 * 2 - 1},
        {"16-bit -32768", 1, 16, {0x00, 0x80}, -1.0},
        {"16-bit 32767", 1, 16, {0xFF, 0x7F}, 1.0},
        {"24-bit -8388608", 1, 24, {0x00, 0x00, 0x80}, -1.0},
        {"24-bit 1", 1, 24, {0x01, 0x00, 0x00}, 8388609 / 16777215.0 * 2 - 1},
        {"24-bit 8388607", 1, 24, {0xFF, 0xFF, 0x7F}, 1.0},
        {"32-bit minimum", 1, 32, {0, 0, 0, 0x80}, -1.0},
        {"32-bit -1", 1, 32, {0xFF, 0xFF, 0xFF, 0xFF}, 2147483647 / 4294967295.0 * 2 - 1},
        {"float 0.25", 3, 32, {0x00, 0x00, 0x80, 0x3E}, 0.25},
        {"double 0.3", 3, 64, {0x33, 0x33, 0x33, 0x33, 0x33, 0x33, 0xD3, 0x3F}, half},
    };
    for (const Case& c : cases) {
        JxImpulseResponse ir;
        const Bytes file = wavBytes({c.tag, 1, 48000, c.bits, c.sample});
        ASSERT_EQ(ir.readWav(file.data(), uint32_t(file.size()), ""), 0) << c.what;
        const std::vector<float> s = imported(ir);
        ASSERT_FALSE(s.empty()) << c.what;
        EXPECT_EQ(s[0], float(c.expected)) << c.what;
    }

    // AIFF samples are signed, 8-bit ones too.
    JxAIFFFile aiff;
    aiff.setSampleRate(48000);
    aiff.setBitsPerSample(8);
    // As a signed byte, 0 is the middle and becomes 128 after the shift; the same byte in a WAV
    // gives -1.0 above.
    const uint8_t zero = 0;
    aiff.setData(&zero, 1);
    JxMemoryFile file;
    file.open(false, true, true);
    ASSERT_EQ(aiff.write(file), 0);
    JxImpulseResponse ir;
    ASSERT_EQ(ir.readAiff(file.data(), file.length(), ""), 0);
    EXPECT_EQ(imported(ir)[0], float(128 / 255.0 * 2 - 1));
}

TEST(IrImport, ChannelModes) {
    // Five 16-bit samples: two frames and a trailing odd sample.
    const std::vector<int16_t> pcm = {16384, -16384, 8192, 0, 32767};
    const Bytes file = wavBytes({1, 2, 48000, 16, bytesOfSamples(pcm)});
    auto decode = [](int16_t v) { return float((uint16_t(v) ^ 0x8000) / 65535.0 * 2.0 - 1.0); };
    JxImpulseResponse ir;
    ASSERT_EQ(ir.readWav(file.data(), uint32_t(file.size()), ""), 0);
    for (int32_t mode : {0, 1, 2}) {
        const std::vector<float> s = imported(ir, mode);
        ASSERT_EQ(s.size(), 2048u);
        for (int frame = 0; frame < 2; ++frame) {
            const float left = decode(pcm[2 * frame]), right = decode(pcm[2 * frame + 1]);
            // Mode 0 takes the left channel, 1 the right and 2 the average. In frame 0, 16384 and
            // -16384 decode to about 0.500023 and -0.499992, so their average is about 0.0000153
            // and not 0.
            const float expected = mode == 0 ? left : mode == 1 ? right : 0.5f * right + 0.5f * left;
            EXPECT_EQ(s[frame], expected) << "mode " << mode << " frame " << frame;
        }
        EXPECT_EQ(s[2], 0.0f) << "the odd sample is ignored";
    }
    int32_t status = 0;
    imported(ir, 3, &status);
    EXPECT_EQ(status, -4);
}

TEST(IrImport, ConvertsMixesAndFadesLikeAWholeConversion) {
    // 24-bit stereo at 44100 Hz, longer than the 2048 samples kept.
    const uint32_t frames = 9000;
    Bytes data;
    std::vector<float> average(frames);
    uint32_t seed = 5;
    auto decode24 = [](int32_t v) { return float(double((uint32_t(v) & 0xFFFFFF) ^ 0x800000) / 16777215.0 * 2.0 - 1.0); };
    for (uint32_t i = 0; i < frames; ++i) {
        int32_t lr[2];
        for (int32_t& v : lr) {
            // Unsigned arithmetic wraps modulo 2^32, so the sequence is the same on each run. The
            // top 24 bits minus 2^23 cover -8388608 to 8388607, the full range of a 24-bit sample.
            seed = seed * 1664525u + 1013904223u;
            v = int32_t(seed >> 8) - (1 << 23);
            data.insert(data.end(), {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16)});
        }
        average[i] = 0.5f * decode24(lr[1]) + 0.5f * decode24(lr[0]);
    }
    JxImpulseResponse ir;
    const Bytes file = wavBytes({1, 2, 44100, 24, data});
    ASSERT_EQ(ir.readWav(file.data(), uint32_t(file.size()), ""), 0);
    const std::vector<float> s = imported(ir, JxImpulseResponse::kAverage);

    std::vector<float> whole;
    // 9000 frames at 44100 Hz become about 9796 at 48000 Hz, of which the import keeps 2048. The
    // whole signal is converted here, so an import that converts only a part must still give the
    // same samples, those near its cut included.
    ASSERT_EQ(resampleTo48k(average.data(), frames, 44100, whole), 0);
    ASSERT_GT(whole.size(), 2048u);
    std::vector<float> expected(whole.begin(), whole.begin() + 2048);
    fadeOutTail(expected.data());
    for (size_t i = 0; i < 2048; ++i) ASSERT_EQ(s[i], expected[i]) << i;
    EXPECT_EQ(s[2047], 0.0f);
    // Samples 1928 to 2047 are faded and 1927 must be untouched. A straight ramp over 120 steps
    // would give 119 / 120 = 0.9917 here, so the curve has to start much more gently.
    EXPECT_NEAR(s[2047 - 119] / whole[2047 - 119], 0.99996f, 1e-5f);
    EXPECT_EQ(s[2047 - 120], whole[2047 - 120]) << "the fade covers 120 samples";
}

TEST(IrImport, DeviceRecord) {
    std::vector<float> samples(3000);
    for (size_t i = 0; i < samples.size(); ++i) samples[i] = float(std::sin(double(i))) * 0.5f;
    const Bytes file = wavBytes({3, 1, 48000, 32, bytesOfSamples(samples), "Room"});
    JxImpulseResponse ir;
    ASSERT_EQ(ir.readWav(file.data(), uint32_t(file.size()), "default"), 0);
    EXPECT_EQ(ir.getName(), "Room");

    JxBuffer out;
    // Two bytes already in the buffer show that the record is appended and does not overwrite
    // them, which is why it is read from offset 2 below.
    out.append("xy", 2);
    JxVariant info;
    ASSERT_EQ(ir.writeDeviceRecord(out, info, 0), 0);
    // The record is a 32-byte name, a 4-byte frame count, a 4-byte channel count and 2048 floats
    // of 4 bytes.
    ASSERT_EQ(out.length(), 2u + 40 + 8192);
    const Bytes record(out.data() + 2, out.data() + out.length());
    Bytes name(32, 0);
    std::memcpy(name.data(), "Room", 4);
    EXPECT_EQ(Bytes(record.begin(), record.begin() + 32), name);
    EXPECT_EQ(audiotest::load32(&record[32], false), 2048u);
    EXPECT_EQ(audiotest::load32(&record[36], false), 1u);
    EXPECT_EQ(floatsAt(record, 40, 2048), imported(ir));
    EXPECT_EQ(info["name"].toString(), "Room");

    // Back to a WAV: 32-bit float, 48000 Hz, the record's name and samples.
    JxWAVFile wav;
    ASSERT_EQ(deviceIRRecordToWav(record.data(), uint32_t(record.size()), wav), 0);
    EXPECT_EQ(wav.getSampleFormat(), JxAudioFile::kFormatFloat);
    EXPECT_EQ(wav.getBitsPerSample(), 32u);
    EXPECT_EQ(wav.getSampleRate(), 48000u);
    EXPECT_EQ(wav.getChannels(), 1u);
    EXPECT_EQ(wav.getName(), "Room");
    EXPECT_EQ(Bytes(wav.getData(), wav.getData() + wav.getDataSize()), Bytes(record.begin() + 40, record.end()));

    // A stereo record carries frames x 2 samples; records that are too short
    // or of other channel counts are refused and leave the WAV alone.
    Bytes stereo(record.begin(), record.begin() + 40 + 4 * 2 * 4);
    // The count 2048 is stored as 00 08 00 00, so these two bytes turn it into 4 frames. With 2
    // channels that needs 40 + 4 x 2 x 4 = 72 bytes, exactly what was copied.
    stereo[32] = 4, stereo[33] = 0, stereo[36] = 2;
    ASSERT_EQ(deviceIRRecordToWav(stereo.data(), uint32_t(stereo.size()), wav), 0);
    EXPECT_EQ(wav.getChannels(), 2u);
    EXPECT_EQ(wav.getDataSize(), 32u);
    EXPECT_EQ(deviceIRRecordToWav(stereo.data(), uint32_t(stereo.size() - 1), wav), -4);
    EXPECT_EQ(deviceIRRecordToWav(stereo.data(), 39, wav), -4);
    stereo[36] = 3;
    EXPECT_EQ(deviceIRRecordToWav(stereo.data(), uint32_t(stereo.size()), wav), -4);
    EXPECT_EQ(wav.getDataSize(), 32u);
}

TEST(IrImport, RecordNamesAreCutToWholeCharacters) {
    struct Case {
        std::string name, written;
    };
    const std::string forty(40, 'a');
    const std::string accented = std::string(30, 'b') + "\xC3\xA9";   // 32 bytes, the last character 2 bytes
    // The name field has 32 bytes and keeps one for the terminator, leaving 31. A cut at 31 would
    // split the two-byte last character of accented, so that name drops to 30 bytes.
    for (const Case& c : {Case{forty, forty.substr(0, 31)}, Case{accented, accented.substr(0, 30)}}) {
        const Bytes file = wavBytes({1, 1, 48000, 16, {0, 0}, c.name.c_str()});
        JxImpulseResponse ir;
        ASSERT_EQ(ir.readWav(file.data(), uint32_t(file.size()), ""), 0);
        JxBuffer device, jxir;
        JxVariant info;
        ASSERT_EQ(ir.writeDeviceRecord(device, info, 0), 0);
        ASSERT_EQ(ir.writeJxIR(jxir, 0), 0);
        EXPECT_STREQ(reinterpret_cast<const char*>(device.data()), c.written.c_str());
        EXPECT_STREQ(reinterpret_cast<const char*>(jxir.data() + 12), c.written.c_str());
    }
}

TEST(IrImport, JxIRRecordRoundTrip) {
    std::vector<int16_t> pcm(500, 1000);
    const Bytes file = wavBytes({1, 1, 48000, 16, bytesOfSamples(pcm), "Plate"});
    JxImpulseResponse ir;
    ASSERT_EQ(ir.readWav(file.data(), uint32_t(file.size()), ""), 0);
    JxBuffer out;
    ASSERT_EQ(ir.writeJxIR(out, 0), 0);
    // A 64-byte header comes before the 2048 floats. The size field at offset 8 counts the header
    // too, so it equals the whole length of 8256.
    ASSERT_EQ(out.length(), 64u + 8192);
    const Bytes record(out.data(), out.data() + out.length());
    EXPECT_EQ(audiotest::fourcc(record.data()), "JxIR");
    EXPECT_EQ(audiotest::load32(&record[4], false), 1u);
    EXPECT_EQ(audiotest::load32(&record[8], false), 64u + 8192);
    EXPECT_STREQ(reinterpret_cast<const char*>(&record[12]), "Plate");
    EXPECT_EQ(Bytes(record.begin() + 44, record.begin() + 56), Bytes(12, 0));
    EXPECT_EQ(audiotest::load32(&record[56], false), 2048u);
    EXPECT_EQ(audiotest::load32(&record[60], false), 1u);
    const std::vector<float> samples = floatsAt(record, 64, 2048);
    EXPECT_EQ(samples, imported(ir));

    JxImpulseResponse back;
    ASSERT_EQ(back.readJxIR(record.data(), uint32_t(record.size())), 0);
    ASSERT_NE(back.audio(), nullptr);
    EXPECT_EQ(back.getName(), "Plate");
    EXPECT_EQ(back.audio()->getSampleFormat(), JxAudioFile::kFormatFloat);
    EXPECT_EQ(back.audio()->getSampleRate(), 48000u);
    EXPECT_EQ(imported(back), samples) << "imports to the same samples";

    Bytes other = record;
    other[4] = 7;   // version is not checked
    EXPECT_EQ(back.readJxIR(other.data(), uint32_t(other.size())), 0);
    other[60] = 2;   // stereo: 2048 frames need twice the samples the record has
    EXPECT_EQ(back.readJxIR(other.data(), uint32_t(other.size())), kIRBadRecord);
    other[56] = 0, other[57] = 4;   // 1024 stereo frames fit
    // The count is now 0x400 = 1024, and 1024 x 2 x 4 is again the 8192 bytes present. This also
    // shows that the failed read just before did not make the object unusable.
    ASSERT_EQ(back.readJxIR(other.data(), uint32_t(other.size())), 0);
    EXPECT_EQ(back.audio()->getChannels(), 2u);
    EXPECT_EQ(back.audio()->getDataSize(), 8192u);
    other[60] = 3;
    EXPECT_EQ(back.readJxIR(other.data(), uint32_t(other.size())), kIRBadRecord);
    // Unlike deviceIRRecordToWav, which leaves its WAV alone, a refused JxIR record drops what the
    // object held. audio() can therefore be null after a failed read and has to be checked before
    // use.
    EXPECT_EQ(back.audio(), nullptr) << "the old audio is gone";
    EXPECT_EQ(back.readJxIR(record.data(), uint32_t(record.size() - 1)), kIRBadRecord);
    EXPECT_EQ(back.readJxIR(record.data(), 63), kIRBadRecord);
    other = record;
    other[0] = 'X';
    EXPECT_EQ(back.readJxIR(other.data(), uint32_t(other.size())), kIRBadRecord);
}

TEST(IrImport, Pcm32) {
    const std::vector<float> values = {-1.0f, 0.0f, 1.0f, 2.0f, -3.0f, 0.5f};
    const Bytes file = wavBytes({3, 1, 48000, 32, bytesOfSamples(values)});
    JxImpulseResponse ir;
    ASSERT_EQ(ir.readWav(file.data(), uint32_t(file.size()), ""), 0);
    uint32_t size = 0;
    std::vector<int32_t> pcm;
    JxString name;
    ASSERT_EQ(ir.toPcm32(size, pcm, "/irs/Small Hall.wav", name, 0), 0);
    EXPECT_EQ(size, 2048u * 4);
    ASSERT_EQ(pcm.size(), 2048u);
    // Values beyond -1..1 stop at the ends of the integer range and do not wrap. 0.5 gives
    // 1073741823, one below 2^30, as full scale 1.0 maps to 2147483647 and not to 2^31.
    const std::vector<int32_t> expected = {INT32_MIN, 0, INT32_MAX, INT32_MAX, INT32_MIN, 1073741823};
    EXPECT_EQ(std::vector<int32_t>(pcm.begin(), pcm.begin() + 6), expected);
    // With no name in the file the path supplies it: the extension goes, the directories stay.
    EXPECT_EQ(name, "/irs/Small Hall");

    const Bytes named = wavBytes({3, 1, 48000, 32, bytesOfSamples(values), "Named"});
    ASSERT_EQ(ir.readWav(named.data(), uint32_t(named.size()), ""), 0);
    ASSERT_EQ(ir.toPcm32(size, pcm, "/irs/other.wav", name, 0), 0);
    EXPECT_EQ(name, "Named");
}

TEST(IrImport, Failures) {
    JxImpulseResponse empty;
    JxBuffer out;
    JxVariant info;
    uint32_t size = 0;
    std::vector<int32_t> pcm;
    JxString name;
    // With no audio read yet, the writers return -1 and must leave out empty. importSamples treats
    // the same state as success with 0 frames, so its callers have to look at the count as well as
    // the status.
    EXPECT_EQ(empty.writeDeviceRecord(out, info, 0), -1);
    EXPECT_EQ(empty.writeJxIR(out, 0), -1);
    EXPECT_EQ(empty.toPcm32(size, pcm, "", name, 0), -1);
    EXPECT_EQ(empty.writeToBuffer(out, info), -1);
    EXPECT_EQ(out.length(), 0u);
    uint32_t frames = 1, channels = 1;
    std::vector<float> samples;
    EXPECT_EQ(empty.importSamples(0, frames, channels, samples), 0);
    EXPECT_EQ(frames + channels, 0u);

    const uint8_t byte = 0;
    EXPECT_EQ(empty.readAudio(nullptr, 10, 0, ""), -4);
    EXPECT_EQ(empty.readAudio(&byte, 0, 0, ""), -4);
    // Pointer and size are acceptable here; it is the value 2 for the third argument that is
    // refused.
    EXPECT_EQ(empty.readAudio(&byte, 1, 2, ""), -4);
    EXPECT_EQ(empty.readWav(&byte, 1, ""), kAudioNotAudioFile);
    ASSERT_NE(empty.audio(), nullptr) << "an empty audio file stays after a failed read";
    EXPECT_EQ(empty.audio()->getDataSize(), 0u);

    struct Case {
        const char* what;
        Audio audio;
        int32_t status;
    };
    // Twelve bytes are two whole frames even with three 16-bit channels, so that refusal does not
    // come from missing data. The last two cases have a plain mono format and differ only in their
    // rate, which gives -4 and not the format status.
    const Case cases[] = {
        {"three channels", {1, 3, 48000, 16, Bytes(12, 0)}, kAudioUnsupportedFormat},
        {"no channels", {1, 0, 48000, 16, Bytes(12, 0)}, kAudioUnsupportedFormat},
        {"4-bit samples", {1, 1, 48000, 4, Bytes(12, 0)}, kAudioUnsupportedFormat},
        {"a rate below the converter's range", {1, 1, 50, 16, Bytes(12, 0)}, -4},
        {"a rate above it", {1, 1, 384000, 16, Bytes(12, 0)}, -4},
    };
    for (const Case& c : cases) {
        JxWAVFile wav;
        wav.setChannels(c.audio.channels);
        wav.setSampleRate(c.audio.rate);
        wav.setBitsPerSample(c.audio.bits);
        wav.setData(c.audio.data.data(), uint32_t(c.audio.data.size()));
        JxMemoryFile file;
        file.open(false, true, true);
        if (wav.write(file) != 0) {
            ADD_FAILURE() << c.what;
            continue;
        }
        JxImpulseResponse ir;
        // Reading has to accept the file, because the format is judged only when samples are
        // needed. A refusal here would leave the status below untested.
        ASSERT_EQ(ir.readWav(file.data(), file.length(), ""), 0) << c.what;
        JxBuffer record;
        EXPECT_EQ(ir.writeDeviceRecord(record, info, 0), c.status) << c.what;
        EXPECT_EQ(record.length(), 0u) << c.what;
    }

    // A file whose data chunk is empty.
    const Bytes oneSample = wavBytes({1, 1, 48000, 16, {0, 0}});
    audiotest::ByteWriter noSamples;
    // The fmt body is taken from a good file: 12 bytes of RIFF header and 8 of chunk header put it
    // at 20, and a plain PCM body is 16 bytes long.
    noSamples.text("RIFF").u32(0).text("WAVE").chunk("fmt ", Bytes(oneSample.begin() + 20, oneSample.begin() + 36));
    noSamples.chunk("data", {});
    noSamples.patchSize(0);
    JxImpulseResponse silent;
    ASSERT_EQ(silent.readWav(noSamples.bytes.data(), uint32_t(noSamples.size()), ""), 0);
    EXPECT_EQ(silent.writeDeviceRecord(out, info, 0), kAudioUnsupportedFormat);

    JxVariant v = 5;
    // The call reports -3 and still turns the 5 into an empty dictionary, so a caller loses what
    // the variant held.
    EXPECT_EQ(empty.toVariant(v), -3);
    EXPECT_EQ(v.type(), JxVariant::kDictionary);
    EXPECT_EQ(v.count(), 0u);
    EXPECT_EQ(empty.fromVariant(v), -3);
}

TEST(IrImport, WritesTheAudioInItsOwnFormat) {
    const Bytes wav = wavBytes({1, 1, 44100, 16, {1, 2, 3, 4}, "Spring"});
    JxImpulseResponse ir;
    ASSERT_EQ(ir.readWav(wav.data(), uint32_t(wav.size()), ""), 0);
    JxBuffer out;
    out.append("old", 3);
    JxVariant info;
    ASSERT_EQ(ir.writeToBuffer(out, info), 0);
    // The result equals the WAV alone, so writeToBuffer replaces the old contents, while
    // writeDeviceRecord adds to them.
    EXPECT_EQ(Bytes(out.data(), out.data() + out.length()), wav);
    EXPECT_EQ(info["name"].toString(), "Spring");
    EXPECT_EQ(info["type"].type(), JxVariant::kInt32);
    EXPECT_EQ(info["type"].toInt32(), 7);

    JxAIFFFile aiff;
    aiff.setData("\x01\x02", 2);
    JxMemoryFile file;
    file.open(false, true, true);
    ASSERT_EQ(aiff.write(file), 0);
    ASSERT_EQ(ir.readAiff(file.data(), file.length(), ""), 0);
    ASSERT_EQ(ir.writeToBuffer(out, info), 0);
    EXPECT_EQ(Bytes(out.data(), out.data() + out.length()), audiotest::bytesOf(file));
}

namespace {

// A PCM WAV as a writer of depths that are not a multiple of 8 makes it:
// each sample in whole bytes, left-justified, blockAlign = channels x bytes.
Bytes packedWav(uint16_t bits, uint16_t container, const std::vector<int32_t>& samples) {
    audiotest::ByteWriter w;
    w.text("RIFF").u32(0).text("WAVE");
    audiotest::ByteWriter fmt;
    fmt.u16(1).u16(1).u32(48000).u32(48000 * container).u16(container).u16(bits);
    w.chunk("fmt ", fmt.bytes);
    Bytes data;
    for (int32_t s : samples) {
        // With 12 bits in 2 bytes the shift is 4: 2047 becomes 0x7FF0, stored as F0 7F. Casting to
        // unsigned first keeps the shift well defined for negative samples; -2048 ends as 0x8000
        // in the two bytes kept.
        const uint32_t justified = uint32_t(s) << (8 * container - bits);
        for (uint16_t b = 0; b < container; ++b) data.push_back(uint8_t(justified >> (8 * b)));
    }
    w.chunk("data", data);
    w.patchSize(0);
    return w.bytes;
}

// The same samples as an extensible WAV of valid bits in a container of whole bytes.
Bytes extensibleWav(uint16_t bits, uint16_t container, const std::vector<int32_t>& samples) {
    Bytes plain = packedWav(bits, container, samples);
    audiotest::ByteWriter w;
    w.text("RIFF").u32(0).text("WAVE");
    audiotest::ByteWriter fmt;
    // The depth field holds the container's 16 or 24 bits here, and the true depth follows as
    // valid bits. A reader going by the depth field alone would step correctly from sample to
    // sample but scale them wrongly.
    fmt.u16(0xFFFE).u16(1).u32(48000).u32(48000 * container).u16(container).u16(uint16_t(8 * container));
    // 22 counts the bytes that follow: 2 for the valid bits, 4 for the channel mask and 16 for the
    // format id, which starts with the PCM tag 1.
    fmt.u16(22).u16(bits).u32(0).u32(1);
    fmt.raw({0x00, 0x00, 0x10, 0x00, 0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71});
    w.chunk("fmt ", fmt.bytes);
    // In plain the data chunk starts at 36, after the RIFF header and a fmt chunk of 8 + 16 bytes,
    // and is copied with its own header.
    w.raw(Bytes(plain.begin() + 12 + 8 + 16, plain.end()));   // the "data" chunk
    w.patchSize(0);
    return w.bytes;
}

// The same samples as an AIFF: big-endian, left-justified in whole bytes.
Bytes packedAiff(uint16_t bits, uint16_t container, const std::vector<int32_t>& samples) {
    audiotest::ByteWriter w;
    w.bigEndian = true;
    w.text("FORM").u32(0).text("AIFF");
    audiotest::ByteWriter comm;
    comm.bigEndian = true;
    comm.u16(1).u32(uint32_t(samples.size())).u16(bits).raw({0x40, 0x0E, 0xBB, 0x80, 0, 0, 0, 0, 0, 0});
    w.chunk("COMM", comm.bytes);
    audiotest::ByteWriter ssnd;
    ssnd.bigEndian = true;
    ssnd.u32(0).u32(0);
    for (int32_t s : samples) {
        const uint32_t justified = uint32_t(s) << (8 * container - bits);
        // High byte first. b is unsigned, so it is tested before the decrement; a loop running
        // while b >= 0 would not end.
        for (uint16_t b = container; b-- > 0;) ssnd.u8(uint8_t(justified >> (8 * b)));
    }
    w.chunk("SSND", ssnd.bytes);
    w.patchSize(0);
    return w.bytes;
}

}  // namespace

TEST(IrImport, DepthsBetweenWholeBytesAreReadFromTheirContainer) {
    enum Form { kPlain, kExtensible, kAiff };
    struct Case {
        uint16_t bits, container;
        Form form;
    };
    const Case cases[] = {{12, 2, kPlain},      {20, 3, kPlain},      {10, 2, kPlain}, {18, 3, kPlain},
                          {12, 2, kExtensible}, {20, 3, kExtensible}, {12, 2, kAiff},  {10, 2, kAiff}};
    for (const Case c : cases) {
        SCOPED_TRACE(std::to_string(c.bits) + " bits, form " + std::to_string(c.form));
        const int32_t top = (1 << (c.bits - 1)) - 1;
        // Half scale, full scale both ways, zero: the depth's own values.
        const std::vector<int32_t> values = {top / 2, top, -top - 1, 0, -top / 2};
        JxImpulseResponse ir;
        if (c.form == kAiff) {
            const Bytes file = packedAiff(c.bits, c.container, values);
            ASSERT_EQ(ir.readAiff(file.data(), uint32_t(file.size()), ""), 0);
        } else {
            const Bytes file = c.form == kPlain ? packedWav(c.bits, c.container, values)
                                                : extensibleWav(c.bits, c.container, values);
            ASSERT_EQ(ir.readWav(file.data(), uint32_t(file.size()), ""), 0);
        }
        const std::vector<float> s = imported(ir);
        ASSERT_EQ(s.size(), 2048u);
        // The scale must come from the depth and not from the container. At 12 bits, 2047 becomes
        // 4095 / 4095 and gives 1.0; taken as 16 bits, 0x7FF0 would give 65520 / 65535 x 2 - 1,
        // about 0.99954.
        const double full = double((uint64_t(1) << c.bits) - 1);
        for (size_t i = 0; i < values.size(); ++i) {
            const double u = double(uint32_t(values[i] + top + 1));
            EXPECT_EQ(s[i], float(u / full * 2.0 - 1.0)) << "sample " << i;
        }
        // Frames must be counted in whole containers. Five 12-bit samples take 10 bytes, and
        // dividing those 80 bits by 12 would find a sixth sample where padding belongs.
        EXPECT_EQ(s[values.size()], 0.0f);
    }
}

TEST(IrImport, SamplesThatAreNotFiniteNeverReachTheUnit) {
    const float inf = std::numeric_limits<float>::infinity();
    const float nan = std::numeric_limits<float>::quiet_NaN();
    struct Case {
        const char* what;
        uint32_t rate;
        std::vector<float> samples;
    };
    const Case cases[] = {
        {"NaN, infinities and 3e38 at 44100 Hz", 44100, {nan, inf, -inf, 3e38f, 0.5f}},
        {"NaN at 48000 Hz", 48000, {0.5f, nan, 0.25f}},
        {"+Inf at 48000 Hz", 48000, {inf}},
        {"-1e300 in a double, -Inf as a float", 48000, {}},
    };
    for (const Case& c : cases) {
        JxImpulseResponse ir;
        // An empty list marks the double case. -1e300 is finite as a double but outside float's
        // range, so the value has to be judged after narrowing.
        const Bytes file = c.samples.empty()
                               ? wavBytes({3, 1, c.rate, 64, bytesOfSamples(std::vector<double>{0.5, -1e300})})
                               : wavBytes({3, 1, c.rate, 32, bytesOfSamples(c.samples)});
        ASSERT_EQ(ir.readWav(file.data(), uint32_t(file.size()), "bad"), 0) << c.what;
        JxBuffer record;
        JxVariant info;
        // Reading accepted these samples; both record writers must refuse them and append nothing,
        // so the caller's buffer never holds part of a record.
        EXPECT_EQ(ir.writeDeviceRecord(record, info, 0), kAudioUnsupportedFormat) << c.what;
        EXPECT_EQ(record.length(), 0u) << c.what;
        EXPECT_EQ(ir.writeJxIR(record, 0), kAudioUnsupportedFormat) << c.what;
        EXPECT_EQ(record.length(), 0u) << c.what;
    }
    // A "JxIR" record holding a NaN is refused when it is sent on.
    std::vector<float> good(2048, 0.125f);
    JxImpulseResponse source;
    const Bytes file = wavBytes({3, 1, 48000, 32, bytesOfSamples(good)});
    ASSERT_EQ(source.readWav(file.data(), uint32_t(file.size()), ""), 0);
    JxBuffer jxir;
    ASSERT_EQ(source.writeJxIR(jxir, 0), 0);
    // Overwrites sample 10, at 10 x 4 bytes past the header, after writing, because writeJxIR
    // itself would refuse a NaN.
    std::memcpy(jxir.data() + kJxIRHeaderSize + 40, &nan, 4);
    JxImpulseResponse back;
    ASSERT_EQ(back.readJxIR(jxir.data(), jxir.length()), 0);
    JxBuffer record;
    JxVariant info;
    EXPECT_EQ(back.writeDeviceRecord(record, info, 0), kAudioUnsupportedFormat);
}

TEST(IrImport, SampleMagnitudeIsBoundedAtTheLimit) {
    const float limit = kIRMaxMagnitude;
    // The next float above the limit. The limit must lie below 100, or this step would go down.
    const float past = std::nextafter(limit, 100.0f);
    struct Case {
        const char* what;
        uint32_t bits;    // 32 float, 64 double
        double value;     // at sample 100 of 2500 half-scale sines
        size_t at;
        bool accepted;
    };
    // Samples are judged as floats, before the fade, and only among the 2048 kept. The fade brings
    // sample 2047 to 0, so a later check could miss 3e38 there, while sample 2200 does not reach
    // the record. The double just past the limit rounds back to the limit and passes; the one
    // holding the next float stays above it and fails.
    const Case cases[] = {
        {"the limit", 32, limit, 100, true},
        {"minus the limit", 32, -limit, 100, true},
        {"just past the limit", 32, past, 100, false},
        {"just past minus the limit", 32, -past, 100, false},
        {"3e38", 32, 3e38, 100, false},
        {"3e38 in the faded tail", 32, 3e38, 2047, false},
        {"3e38 after the kept samples", 32, 3e38, 2200, true},
        {"the limit in a double", 64, limit, 100, true},
        {"just past the limit in a double", 64, std::nextafter(double(limit), 100.0), 100, true},
        {"just past the limit's float in a double", 64, past, 100, false},
        {"1e30 in a double", 64, 1e30, 100, false},
    };
    for (const Case& c : cases) {
        std::vector<double> sine(2500);
        for (size_t i = 0; i < sine.size(); ++i) sine[i] = 0.5 * std::sin(double(i) * 0.1);
        sine[c.at] = c.value;
        Bytes data;
        if (c.bits == 64) {
            data = bytesOfSamples(sine);
        } else {
            data = bytesOfSamples(std::vector<float>(sine.begin(), sine.end()));
        }
        const Bytes file = wavBytes({3, 1, 48000, c.bits, data});
        JxImpulseResponse ir;
        ASSERT_EQ(ir.readWav(file.data(), uint32_t(file.size()), "loud"), 0) << c.what;
        JxBuffer record;
        JxVariant info;
        const int32_t status = ir.writeDeviceRecord(record, info, 0);
        if (!c.accepted) {
            EXPECT_EQ(status, kAudioUnsupportedFormat) << c.what;
            EXPECT_EQ(record.length(), 0u) << c.what;
            continue;
        }
        ASSERT_EQ(status, 0) << c.what;
        const std::vector<float> s = floatsAt(Bytes(record.data(), record.data() + record.length()), 40, 2048);
        // Sample 2200 is not in the record, so it has no value to compare. Sample 100 lies before
        // the fade and must come through unchanged.
        if (c.at < 2048) {
            EXPECT_EQ(s[c.at], float(c.value)) << c.what;
        }
        for (float v : s) ASSERT_LE(std::fabs(v), limit) << c.what;
    }
}

/*
 * Checks JxAIFFFile against sox and against files built byte by byte from COMM, SSND and other
 * chunks. AIFF stores samples big-endian while the object holds them little-endian, so the tests
 * compare swapped bytes on the way in and out. Reading is tried both with the samples loaded at
 * once and with them deferred until getData, which needs the source file to be still there.
 * Refused files must also leave the object's earlier name and data alone.
 */
#include <gtest/gtest.h>

#include <string>

#include "audio_Tools.h"
#include "corelib/files/JxMemoryFile.h"
#include "corelib/files/JxMemoryFileStatic.h"
#include "edlib/audio/JxAIFFFile.h"
#include "edlib/files/JxEdLibIFF.h"

using audiotest::ByteWriter;
using audiotest::Bytes;
using audiotest::TempFolder;
using audiotest::dataOf;
using audiotest::readBytes;
using audiotest::writeBytes;

namespace {

// The rate is an 80-bit extended float: exponent 0x400E less the bias 16383 is 15, so the top 16
// mantissa bits, 0xAC44, are 44100 itself.
const Bytes kRate44100 = {0x40, 0x0E, 0xAC, 0x44, 0, 0, 0, 0, 0, 0};

// Builds a COMM body of 2 + 4 + 2 + 10 = 18 bytes. The rate is passed as raw bytes so that a test
// can give one no setter would produce.
Bytes comm(uint16_t channels, uint32_t frames, uint16_t bits, const Bytes& rate = kRate44100) {
    ByteWriter w;
    w.bigEndian = true;
    w.u16(channels).u32(frames).u16(bits).raw(rate);
    return w.bytes;
}

// The offset is just written into the header, followed by a block size of 0. A caller that gives a
// nonzero offset must put the bytes to be skipped at the front of samples itself.
Bytes ssnd(uint32_t offset, const Bytes& samples) {
    ByteWriter w;
    w.bigEndian = true;
    w.u32(offset).u32(0).raw(samples);
    return w.bytes;
}

// The container size is unknown until the chunks are in, so it starts as 0 and patchSize fills in
// the total less the 8 header bytes.
Bytes form(const std::vector<std::pair<const char*, Bytes>>& chunks, const char* type = "AIFF") {
    ByteWriter w;
    w.bigEndian = true;
    w.text("FORM").u32(0).text(type);
    for (const auto& [id, data] : chunks) w.chunk(id, data);
    w.patchSize(0);
    return w.bytes;
}

}  // namespace

// sox makes the files and their little-endian raw samples.
TEST(AudioAiff, ReadsAndWritesSoxFiles) {
    struct Case {
        uint32_t bits, channels, rate;
    };
    TempFolder dir;
    // 24 bits is missing here because the reader refuses it, as checked after the loop.
    for (const Case& c : {Case{8, 1, 44100}, Case{16, 2, 48000}, Case{32, 1, 96000}}) {
        SCOPED_TRACE(c.bits);
        const std::string synth = c.channels == 2 ? "synth 0.05 sine 1000 sine 300" : "synth 0.05 sine 1000";
        ASSERT_EQ(dir.run("sox -n -r " + std::to_string(c.rate) + " -c " + std::to_string(c.channels) + " -b " +
                          std::to_string(c.bits) + " in.aiff " + synth),
                  0);
        // -L asks sox for little-endian output, the order the object holds, so the bytes can be
        // compared without swapping.
        ASSERT_EQ(dir.run("sox in.aiff -t raw -L -e signed-integer in.raw"), 0);
        const Bytes file = dir.readBytes("in.aiff");
        const Bytes raw = dir.readBytes("in.raw");
        // dataOf gives an empty result when there is no data, so an empty reference would match a
        // failed load.
        ASSERT_FALSE(raw.empty());

        JxAIFFFile loaded;
        ASSERT_EQ(readBytes(loaded, file), 0);
        EXPECT_EQ(loaded.getChannels(), c.channels);
        EXPECT_EQ(loaded.getSampleRate(), c.rate);
        EXPECT_EQ(loaded.getBitsPerSample(), c.bits);
        EXPECT_EQ(loaded.getSampleFormat(), JxAudioFile::kFormatSignedPcm);
        EXPECT_EQ(dataOf(loaded), raw);

        // The samples are fetched inside dataOf, so source has to live until then. readBytes would
        // not do here, as its memory file is gone when it returns.
        JxAIFFFile deferred;
        JxMemoryFileStatic source(file.data(), uint32_t(file.size()));
        ASSERT_EQ(deferred.read(source, false, ""), 0);
        EXPECT_EQ(dataOf(deferred), raw);

        dir.write("ours.aiff", writeBytes(loaded));
        ASSERT_EQ(dir.run("sox ours.aiff -t raw -L -e signed-integer ours.raw"), 0);
        EXPECT_EQ(dir.readBytes("ours.raw"), raw);
        std::string soxi;
        ASSERT_EQ(dir.run("soxi -c ours.aiff; soxi -r ours.aiff; soxi -s ours.aiff", &soxi), 0);
        // soxi -s counts frames: 0.05 s of 16-bit stereo at 48000 Hz is 9600 raw bytes, and 9600 /
        // 2 / 2 = 2400.
        EXPECT_EQ(soxi, std::to_string(c.channels) + "\n" + std::to_string(c.rate) + "\n" +
                            std::to_string(raw.size() / (c.bits / 8) / c.channels) + "\n");
    }
    ASSERT_EQ(dir.run("sox -n -r 44100 -b 24 in24.aiff synth 0.01 sine 1000"), 0);
    JxAIFFFile aiff24;
    EXPECT_EQ(readBytes(aiff24, dir.readBytes("in24.aiff")), kAudioUnsupportedFormat);
}

TEST(AudioAiff, SampleRateAsExtended) {
    JxAIFFFile aiff;
    aiff.setSampleRate(48000);
    EXPECT_EQ(Bytes(aiff.common().sampleRate, aiff.common().sampleRate + 10),
              (Bytes{0x40, 0x0E, 0xBB, 0x80, 0, 0, 0, 0, 0, 0}));
    // The 64-bit mantissa holds each 32-bit integer exactly, so the rates must come back equal, up
    // to the largest uint32_t, which needs 32 mantissa bits.
    for (uint32_t rate : {2u, 3u, 100u, 11025u, 44100u, 48000u, 96000u, 192000u, 4294967295u}) {
        aiff.setSampleRate(rate);
        EXPECT_EQ(aiff.getSampleRate(), rate);
    }
}

TEST(AudioAiff, WritesNamedFileWithCurrentFrameCount) {
    JxAIFFFile aiff;
    aiff.setChannels(2);
    aiff.setSampleRate(22050);
    const Bytes samples = {0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08};   // 16-bit little-endian
    aiff.setData(samples.data(), uint32_t(samples.size()));
    aiff.setName("Odd");
    int32_t status = 1;
    const Bytes bytes = writeBytes(aiff, &status);
    ASSERT_EQ(status, 0);
    // NAME counts its 3 letters without the pad byte after them; SSND counts 8 header bytes and 8
    // sample bytes.
    EXPECT_EQ(audiotest::chunkList(bytes, true), (std::vector<std::string>{"COMM:18", "NAME:3", "SSND:16"}));
    EXPECT_EQ(audiotest::load32(&bytes[4], true), bytes.size() - 8);
    // The frame count sits at 22: 12 bytes of FORM header, 8 of COMM header and 2 for the
    // channels. Eight bytes of 16-bit stereo make two frames.
    EXPECT_EQ(audiotest::load32(&bytes[22], true), 2u) << "two frames";
    const Bytes ssndBody(bytes.end() - 16, bytes.end());
    // Offset and block size are zero, then each 16-bit sample has its two bytes swapped.
    EXPECT_EQ(ssndBody, (Bytes{0, 0, 0, 0, 0, 0, 0, 0, 0x02, 0x01, 0x04, 0x03, 0x06, 0x05, 0x08, 0x07}));
    EXPECT_EQ(dataOf(aiff), samples) << "the object's own bytes stay little-endian";

    TempFolder dir;
    dir.write("odd.aiff", bytes);
    std::string soxi;
    ASSERT_EQ(dir.run("soxi -s odd.aiff; soxi -r odd.aiff", &soxi), 0);
    EXPECT_EQ(soxi, "2\n22050\n");

    JxAIFFFile back;
    ASSERT_EQ(readBytes(back, bytes), 0);
    EXPECT_EQ(back.getName(), "Odd");
    EXPECT_EQ(back.getChannels(), 2u);
    EXPECT_EQ(back.getSampleRate(), 22050u);
    EXPECT_EQ(dataOf(back), samples);
    EXPECT_EQ(writeBytes(back), bytes) << "COMM, NAME and SSND come back the same";

    // Fewer samples than the frame count the file had: the count follows the data.
    back.setData(samples.data(), 4);
    // Four bytes of 16-bit stereo are one frame. The object's own COMM is checked before any
    // write, so setData must already have updated it.
    EXPECT_EQ(back.common().numSampleFrames, 1u);
    EXPECT_EQ(audiotest::load32(&writeBytes(back)[22], true), 1u);
}

TEST(AudioAiff, ReadsSamplesAfterOddChunksAndAnOffset) {
    // The 3-byte ANNO is followed by a pad byte that must be skipped to find NAME. The SSND offset
    // of 3 passes over the nines, leaving 0x1234 and 0x5678, which are held as 34 12 78 56.
    const Bytes bytes = form({{"COMM", comm(1, 2, 16)},
                              {"ANNO", {'x', 'y', 'z'}},
                              {"NAME", {'H', 'a', 'l', 'l'}},
                              {"SSND", ssnd(3, {9, 9, 9, 0x12, 0x34, 0x56, 0x78})}});
    for (bool loadData : {true, false}) {
        JxAIFFFile aiff;
        JxMemoryFileStatic file(bytes.data(), uint32_t(bytes.size()));
        ASSERT_EQ(aiff.read(file, loadData, ""), 0) << loadData;
        EXPECT_EQ(aiff.getName(), "Hall");
        EXPECT_EQ(dataOf(aiff), (Bytes{0x34, 0x12, 0x78, 0x56})) << loadData;
    }
    // Without "SSND" there is no sound: refused, as a WAV without "data" is.
    JxAIFFFile noSound;
    // COMM promises zero frames here, and the missing SSND is still refused.
    for (bool loadData : {true, false})
        EXPECT_EQ(readBytes(noSound, form({{"COMM", comm(1, 0, 16)}}), loadData), kAudioNotAudioFile) << loadData;
    EXPECT_EQ(noSound.getDataSize(), 0u);
}

TEST(AudioAiff, DepthsBetweenWholeBytesAreReadFromTheirContainer) {
    struct Case {
        uint16_t bits;
        Bytes file, held;   // big-endian in the file, little-endian once read
    };
    // A depth is rounded up to whole bytes: 9 and 12 bits take 2, 25 bits take 4. The sample sits
    // at the top of its container, as 0x123 in 0x1230, and the whole container is reversed, unused
    // low bits included.
    const Case cases[] = {
        {12, {0x12, 0x30, 0xAB, 0xC0}, {0x30, 0x12, 0xC0, 0xAB}},
        {9, {0x12, 0x80, 0xAB, 0x00}, {0x80, 0x12, 0x00, 0xAB}},
        {25, {0x12, 0x34, 0x56, 0x80}, {0x80, 0x56, 0x34, 0x12}},
    };
    for (const Case& c : cases) {
        for (bool loadData : {true, false}) {
            SCOPED_TRACE(std::to_string(c.bits) + " bits, loadData " + std::to_string(loadData));
            // The 4 sample bytes are two frames in 2-byte containers and one frame at 25 bits.
            const Bytes bytes = form({{"COMM", comm(1, 4 / ((c.bits + 7) / 8), c.bits)}, {"SSND", ssnd(0, c.file)}});
            JxAIFFFile aiff;
            JxMemoryFileStatic file(bytes.data(), uint32_t(bytes.size()));
            ASSERT_EQ(aiff.read(file, loadData, ""), 0);
            EXPECT_EQ(aiff.getBitsPerSample(), c.bits);
            EXPECT_EQ(dataOf(aiff), c.held);
            // Written back with the file's bytes and frame count.
            EXPECT_EQ(writeBytes(aiff), bytes);
        }
    }
}

TEST(AudioAiff, RefusesBrokenAndUnsupportedFiles) {
    const Bytes samples = {1, 2, 3, 4};
    Bytes huge = form({{"COMM", comm(1, 2, 16)}, {"SSND", ssnd(0, samples)}});
    // SSND starts at 4 + 8 + 26 = 38 and its big-endian size at 42, so the size 12 becomes
    // 0x7000000C.
    huge[4 + 8 + 26 + 4] = 0x70;   // SSND size far beyond the file
    struct Case {
        const char* what;
        Bytes file;
        int32_t status;
    };
    // The files with a bad COMM have no SSND, yet they must answer kAudioUnsupportedFormat, so the
    // COMM verdict wins over the missing chunk. Depths of 17, 20 and 24 bits need 3-byte
    // containers and 33 bits needs 5. Of the rates, exponent 0x403F means 2 to the 64th, beyond 32
    // bits, 0x3FFE means one half, and 0xC00E is 44100 with the sign bit set.
    const Case cases[] = {
        {"a WAV file", Bytes{'R', 'I', 'F', 'F', 4, 0, 0, 0, 'W', 'A', 'V', 'E'}, kAudioNotAudioFile},
        {"AIFC", form({{"COMM", comm(1, 2, 16)}}, "AIFC"), kAudioNotAudioFile},
        {"COMM of 16 bytes", form({{"COMM", Bytes(16, 0)}}), kAudioUnsupportedFormat},
        {"7-bit samples", form({{"COMM", comm(1, 2, 7)}}), kAudioUnsupportedFormat},
        {"17-bit samples", form({{"COMM", comm(1, 2, 17)}}), kAudioUnsupportedFormat},
        {"20-bit samples", form({{"COMM", comm(1, 2, 20)}}), kAudioUnsupportedFormat},
        {"24-bit samples", form({{"COMM", comm(1, 2, 24)}}), kAudioUnsupportedFormat},
        {"33-bit samples", form({{"COMM", comm(1, 2, 33)}}), kAudioUnsupportedFormat},
        {"rate exponent too large", form({{"COMM", comm(1, 2, 16, {0x40, 0x3F, 0x80, 0, 0, 0, 0, 0, 0, 0})}}),
         kAudioUnsupportedFormat},
        {"rate of 0.5 Hz", form({{"COMM", comm(1, 2, 16, {0x3F, 0xFE, 0x80, 0, 0, 0, 0, 0, 0, 0})}}),
         kAudioUnsupportedFormat},
        {"negative rate", form({{"COMM", comm(1, 2, 16, {0xC0, 0x0E, 0xAC, 0x44, 0, 0, 0, 0, 0, 0})}}),
         kAudioUnsupportedFormat},
        {"SSND offset past its end", form({{"COMM", comm(1, 2, 16)}, {"SSND", ssnd(5, samples)}}), kAudioNotAudioFile},
        {"SSND of 6 bytes", form({{"COMM", comm(1, 2, 16)}, {"SSND", Bytes(6, 0)}}), kAudioNotAudioFile},
        {"a chunk larger than the file", huge, kAudioNotAudioFile},
    };
    for (const Case& c : cases) {
        for (bool loadData : {true, false}) {
            JxAIFFFile aiff;
            // Gives the object contents of its own, so that a refused read which had already
            // stored something would show.
            aiff.setName("before");
            aiff.setData(samples.data(), 2);
            EXPECT_EQ(readBytes(aiff, c.file, loadData), c.status) << c.what << " loadData " << loadData;
            EXPECT_EQ(aiff.getName(), "before") << c.what;
            EXPECT_EQ(aiff.getDataSize(), 2u) << c.what;
        }
    }
    // Deferred data: an SSND header cut short by the end of the file.
    Bytes cut = form({{"COMM", comm(1, 2, 16)}, {"SSND", ssnd(0, samples)}});
    // The SSND chunk is 20 bytes long, so cutting 10 leaves its id, its size and 2 of the 8 header
    // bytes.
    cut.resize(cut.size() - 10);
    JxAIFFFile aiff;
    EXPECT_EQ(readBytes(aiff, cut, false), -405);
}

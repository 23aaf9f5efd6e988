/*
 * Checks JxWAVFile against sox, Python's wave module and hand-made RIFF files. The builders give
 * format records whose fields can be made to disagree, and riff wraps them with other chunks into
 * a whole file. The tests follow a file through reading, at once or deferred, and back through
 * writing, where the extensible format turns into the plain one. They also pin down what a failure
 * leaves behind: a refused read keeps the object's earlier contents, while a failed deferred fetch
 * leaves no data.
 */
#include <gtest/gtest.h>

#include <string>

#include "audio_Tools.h"
#include "corelib/files/JxMemoryFile.h"
#include "corelib/files/JxMemoryFileStatic.h"
#include "edlib/audio/JxWAVFile.h"
#include "edlib/files/JxEdLibIFF.h"

using audiotest::ByteWriter;
using audiotest::Bytes;
using audiotest::TempFolder;
using audiotest::dataOf;
using audiotest::readBytes;
using audiotest::writeBytes;

namespace {

// A "fmt " record of 16 bytes.
Bytes fmt16(uint16_t tag, uint16_t channels, uint32_t rate, uint16_t bits) {
    // Byte rate and frame size follow from the other fields: 16-bit mono at 44100 Hz gives 88200
    // bytes a second in 2-byte frames.
    ByteWriter w;
    w.u16(tag).u16(channels).u32(rate).u32(rate * channels * bits / 8).u16(uint16_t(channels * bits / 8)).u16(bits);
    return w.bytes;
}

// A "fmt " record of 16 bytes with the frame size given.
Bytes fmtAligned(uint16_t tag, uint16_t channels, uint16_t bits, uint16_t blockAlign) {
    // The byte rate is worked out from blockAlign, so a frame size that does not fit channels and
    // bits is the one thing wrong with the record.
    ByteWriter w;
    w.u16(tag).u16(channels).u32(48000).u32(48000u * blockAlign).u16(blockAlign).u16(bits);
    return w.bytes;
}

// An extensible "fmt " of 40 bytes; guidTail replaces the standard GUID tail when given.
Bytes fmtExtensible(uint16_t bits, uint32_t subFormat, uint16_t cbSize = 22, uint16_t validBits = 0,
                    uint8_t guidByte = 0x71) {
    // The layout is 16 + 2 + 2 + 4 + 4 + 12 = 40 bytes, whatever cbSize claims. A validBits of 0
    // stands for the container's depth, so a file with a true zero has to be patched afterwards.
    // Changing guidByte alters just the last byte of the GUID.
    ByteWriter w;
    w.raw(fmt16(0xFFFE, 2, 44100, bits)).u16(cbSize).u16(validBits ? validBits : bits).u32(3).u32(subFormat);
    w.raw({0x00, 0x00, 0x10, 0x00, 0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, guidByte});
    return w.bytes;
}

// ByteWriter is little-endian unless told otherwise, as RIFF needs. The outer size is patched in
// once the chunks and their pad bytes are there.
Bytes riff(const std::vector<std::pair<const char*, Bytes>>& chunks) {
    ByteWriter w;
    w.text("RIFF").u32(0).text("WAVE");
    for (const auto& [id, data] : chunks) w.chunk(id, data);
    w.patchSize(0);
    return w.bytes;
}

}  // namespace

TEST(AudioWav, NewObjectDefaults) {
    JxWAVFile wav;
    EXPECT_EQ(wav.getSampleFormat(), JxAudioFile::kFormatSignedPcm);
    EXPECT_EQ(wav.getChannels(), 1u);
    EXPECT_EQ(wav.getSampleRate(), 44100u);
    EXPECT_EQ(wav.getBitsPerSample(), 16u);
    EXPECT_EQ(wav.getDataSize(), 0u);
    EXPECT_EQ(wav.getData(), nullptr);
    // Starts at 0 so that the -2 must come from the writer.
    int32_t status = 0;
    writeBytes(wav, &status);
    EXPECT_EQ(status, -2) << "nothing to write";
}

// sox makes each file and its raw samples; we read the file (loaded and
// deferred), check format and bytes, write it back and have sox read ours.
TEST(AudioWav, ReadsAndWritesSoxFiles) {
    struct Case {
        const char* options;
        uint32_t channels, rate, bits;
        int32_t sampleFormat;
        uint16_t fileTag;   // the tag sox writes
    };
    // sox writes 24-bit PCM as extensible unless the type is wavpcm, so the two 24-bit rows cover
    // both forms of the format record.
    const Case cases[] = {
        {"-b 8 -e unsigned-integer", 1, 44100, 8, JxAudioFile::kFormatUnsigned8, 1},
        {"-b 16 -e signed-integer", 2, 48000, 16, JxAudioFile::kFormatSignedPcm, 1},
        {"-b 24 -e signed-integer", 2, 96000, 24, JxAudioFile::kFormatSignedPcm, 0xFFFE},
        {"-t wavpcm -b 24 -e signed-integer", 1, 44100, 24, JxAudioFile::kFormatSignedPcm, 1},
        {"-b 32 -e signed-integer", 1, 48000, 32, JxAudioFile::kFormatSignedPcm, 0xFFFE},
        {"-b 32 -e floating-point", 2, 44100, 32, JxAudioFile::kFormatFloat, 3},
        {"-b 64 -e floating-point", 1, 96000, 64, JxAudioFile::kFormatFloat, 3},
    };
    TempFolder dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.options);
        const std::string synth = c.channels == 2 ? "synth 0.05 sine 1000 sine 300" : "synth 0.05 sine 1000";
        ASSERT_EQ(dir.run("sox -n -r " + std::to_string(c.rate) + " -c " + std::to_string(c.channels) + " " +
                          c.options + " in.wav " + synth), 0);
        const Bytes fileBytes = dir.readBytes("in.wav");
        // Makes sure the fixed index below is inside the file. The "fmt " body starts at 12 + 8 =
        // 20, and the low 16 bits of the little-endian word there are the tag.
        ASSERT_GT(fileBytes.size(), 44u);
        ASSERT_EQ(audiotest::load32(&fileBytes[20], false) & 0xFFFF, c.fileTag);
        // With no format options sox keeps the encoding and depth of the input, so this is the
        // data chunk's content as it stands.
        ASSERT_EQ(dir.run("sox in.wav -t raw in.raw"), 0);
        const Bytes raw = dir.readBytes("in.raw");

        JxWAVFile loaded;
        ASSERT_EQ(readBytes(loaded, fileBytes), 0);
        EXPECT_EQ(loaded.getChannels(), c.channels);
        EXPECT_EQ(loaded.getSampleRate(), c.rate);
        EXPECT_EQ(loaded.getBitsPerSample(), c.bits);
        EXPECT_EQ(loaded.getSampleFormat(), c.sampleFormat);
        EXPECT_EQ(dataOf(loaded), raw);

        // This file must stay alive for the deferred fetches in dataOf, which is why readBytes
        // with its local file is not used.
        JxMemoryFileStatic source(fileBytes.data(), uint32_t(fileBytes.size()));
        JxWAVFile deferred;
        ASSERT_EQ(deferred.read(source, false, ""), 0);
        // The size is known from the chunk header, before any sample has been fetched.
        EXPECT_EQ(deferred.getDataSize(), raw.size());
        EXPECT_EQ(dataOf(deferred), raw);
        EXPECT_EQ(dataOf(deferred), raw) << "a second fetch gives the same bytes";

        dir.write("ours.wav", writeBytes(loaded));
        ASSERT_EQ(dir.run("sox ours.wav -t raw ours.raw"), 0);
        EXPECT_EQ(dir.readBytes("ours.raw"), raw);
        std::string soxi;
        ASSERT_EQ(dir.run("soxi -c ours.wav && soxi -r ours.wav && soxi -b ours.wav", &soxi), 0);
        EXPECT_EQ(soxi, std::to_string(c.channels) + "\n" + std::to_string(c.rate) + "\n" + std::to_string(c.bits) + "\n");
        // Extensible files are written back as a plain 18-byte "fmt ".
        const Bytes ours = dir.readBytes("ours.wav");
        EXPECT_EQ(audiotest::chunkList(ours, false)[0], "fmt :18");
        // The written tag is 3 or 1, so a file that came in with 0xFFFE must not go out with it.
        EXPECT_EQ(audiotest::load32(&ours[20], false) & 0xFFFF, c.sampleFormat == 3 ? 3u : 1u);
    }
}

TEST(AudioWav, WritesNameThatOthersRead) {
    JxWAVFile wav;
    wav.setChannels(2);
    wav.setSampleRate(48000);
    const Bytes samples = {1, 0, 2, 0, 3, 0, 0xFF, 0xFF};
    wav.setData(samples.data(), uint32_t(samples.size()));
    wav.setName("Room");
    int32_t status = 1;
    const Bytes bytes = writeBytes(wav, &status);
    ASSERT_EQ(status, 0);
    // LIST holds "INFO" (4), the INAM header (8), "Room" with its zero (5) and a pad byte (1), 18
    // in all. The pad counts towards LIST but not towards INAM's own size of 5.
    EXPECT_EQ(audiotest::chunkList(bytes, false), (std::vector<std::string>{"fmt :18", "data:8", "LIST:18"}));
    // The INAM chunk is the last 14 bytes of the file, so its id starts 13 before the last byte
    // and its size 9 before it.
    EXPECT_EQ(audiotest::fourcc(&bytes.back() - 13), "INAM");
    EXPECT_EQ(audiotest::load32(&bytes.back() - 9, false), 5u) << "INAM holds Room and its zero";
    EXPECT_EQ(bytes.back(), 0) << "and a pad byte";

    TempFolder dir;
    dir.write("room.wav", bytes);
    std::string out;
    // Nine frames are asked for but the file has two, so the list shows the whole data chunk and
    // that nothing follows it.
    ASSERT_EQ(dir.run(testsupport::python3() +
                          " -c \"import wave; w = wave.open('room.wav'); "
                          "print(w.getnchannels(), w.getframerate(), w.getsampwidth(), list(w.readframes(9)))\"",
                      &out),
              0);
    EXPECT_EQ(out, "2 48000 2 [1, 0, 2, 0, 3, 0, 255, 255]\n");

    JxWAVFile back;
    ASSERT_EQ(readBytes(back, bytes, true, "default"), 0);
    EXPECT_EQ(back.getName(), "Room");

    // An empty name writes no LIST at all. Reading such a file then takes the default name, even
    // over the "Room" that back still holds.
    wav.setName("");
    EXPECT_EQ(audiotest::chunkList(writeBytes(wav), false), (std::vector<std::string>{"fmt :18", "data:8"}));
    EXPECT_EQ(readBytes(back, writeBytes(wav), true, "default"), 0);
    EXPECT_EQ(back.getName(), "default");
}

TEST(AudioWav, SkipsOddAndEmptyChunksBeforeData) {
    // ICMT has 3 bytes and a pad, so INAM is found only if padding is also respected inside the
    // LIST.
    ByteWriter info;
    info.text("INFO").chunk("ICMT", {'a', 'b', 'c'}).chunk("INAM", {'H', 'a', 'l', 'l', 0});
    // The reader must step over a 1-byte chunk with its pad and a chunk with no body at all before
    // it gets to data.
    const Bytes bytes = riff({{"fmt ", fmt16(1, 1, 22050, 16)},
                              {"LIST", info.bytes},
                              {"junk", {7}},
                              {"zero", {}},
                              {"data", {0x10, 0x20, 0x30}}});
    JxWAVFile wav;
    ASSERT_EQ(readBytes(wav, bytes, true, "default"), 0);
    EXPECT_EQ(wav.getName(), "Hall");
    EXPECT_EQ(wav.getSampleRate(), 22050u);
    // Three bytes are one and a half 16-bit frames; they are kept whole, not cut to full frames.
    EXPECT_EQ(dataOf(wav), (Bytes{0x10, 0x20, 0x30}));
}

TEST(AudioWav, RefusesBrokenAndUnsupportedFiles) {
    const Bytes pcm = fmt16(1, 1, 44100, 16);
    const Bytes data = {1, 2, 3, 4};
    const Bytes extensible16 = fmtExtensible(16, 1);
    Bytes noValidBits = extensible16;
    // The valid bits follow the 16 plain bytes and the 2 of cbSize, at 18 and 19. fmtExtensible
    // cannot write a zero there itself.
    noValidBits[18] = noValidBits[19] = 0;
    Bytes truncated = riff({{"fmt ", pcm}, {"data", Bytes(100, 1)}});
    // The data chunk still claims 100 bytes, but 50 are left.
    truncated.resize(truncated.size() - 50);
    Bytes hugeChunk = riff({{"fmt ", pcm}, {"data", data}});
    // The data chunk starts at 12 + 8 + 16 = 36, so its little-endian size takes bytes 40 to 43.
    hugeChunk[40] = 0xFF;   // data size 0x7F0000FF, far beyond the file
    hugeChunk[43] = 0x7F;
    ByteWriter aiff;
    aiff.text("FORM").u32(4).text("AIFF");
    ByteWriter hugeName;   // an INAM that claims 2 GB inside a LIST that holds 4 bytes of it
    hugeName.text("INFO").text("INAM").u32(0x7FFFFFF0).text("Hall");
    struct Case {
        const char* what;
        Bytes file;
        int32_t status;
    };
    // A missing chunk, a plain "fmt " that is too short or a size beyond the file means
    // kAudioNotAudioFile; a complete record the reader cannot use means kAudioUnsupportedFormat. A
    // frame must be the channels times the depth rounded up to whole bytes: 2 for mono at 12 or 16
    // bits, 4 for stereo at 16 bits or mono 32-bit float. An extensible record cut to 36 bytes
    // counts as unsupported, unlike the 14-byte plain one.
    const Case cases[] = {
        {"an AIFF file", aiff.bytes, kAudioNotAudioFile},
        {"no fmt", riff({{"data", data}}), kAudioNotAudioFile},
        {"no data", riff({{"fmt ", pcm}}), kAudioNotAudioFile},
        {"fmt of 14 bytes", riff({{"fmt ", Bytes(pcm.begin(), pcm.begin() + 14)}, {"data", data}}), kAudioNotAudioFile},
        {"a chunk larger than the file", hugeChunk, kAudioNotAudioFile},
        {"a name larger than the file", riff({{"fmt ", pcm}, {"LIST", hugeName.bytes}, {"data", data}}),
         kAudioNotAudioFile},
        {"ADPCM", riff({{"fmt ", fmt16(2, 1, 44100, 4)}, {"data", data}}), kAudioUnsupportedFormat},
        {"16-bit float", riff({{"fmt ", fmt16(3, 1, 44100, 16)}, {"data", data}}), kAudioUnsupportedFormat},
        {"extensible, foreign GUID", riff({{"fmt ", fmtExtensible(16, 1, 22, 0, 0x72)}, {"data", data}}),
         kAudioUnsupportedFormat},
        {"extensible, cbSize 20", riff({{"fmt ", fmtExtensible(16, 1, 20)}, {"data", data}}), kAudioUnsupportedFormat},
        {"extensible float, 24 valid bits of 32", riff({{"fmt ", fmtExtensible(32, 3, 22, 24)}, {"data", data}}),
         kAudioUnsupportedFormat},
        {"extensible, 17 valid bits of 16", riff({{"fmt ", fmtExtensible(16, 1, 22, 17)}, {"data", data}}),
         kAudioUnsupportedFormat},
        {"extensible, 0 valid bits", riff({{"fmt ", noValidBits}, {"data", data}}), kAudioUnsupportedFormat},
        {"16-bit PCM in 4-byte frames", riff({{"fmt ", fmtAligned(1, 1, 16, 4)}, {"data", data}}),
         kAudioUnsupportedFormat},
        {"16-bit PCM in 1-byte frames", riff({{"fmt ", fmtAligned(1, 1, 16, 1)}, {"data", data}}),
         kAudioUnsupportedFormat},
        {"stereo 16-bit PCM in 2-byte frames", riff({{"fmt ", fmtAligned(1, 2, 16, 2)}, {"data", data}}),
         kAudioUnsupportedFormat},
        {"12-bit PCM in 1-byte frames", riff({{"fmt ", fmtAligned(1, 1, 12, 1)}, {"data", data}}),
         kAudioUnsupportedFormat},
        {"float in 8-byte frames", riff({{"fmt ", fmtAligned(3, 1, 32, 8)}, {"data", data}}), kAudioUnsupportedFormat},
        {"extensible, subformat 2", riff({{"fmt ", fmtExtensible(16, 2)}, {"data", data}}), kAudioUnsupportedFormat},
        {"extensible, 36 bytes", riff({{"fmt ", Bytes(extensible16.begin(), extensible16.end() - 4)}, {"data", data}}),
         kAudioUnsupportedFormat},
    };
    for (const Case& c : cases) {
        JxWAVFile wav;
        wav.setName("before");
        // Two channels differ from the mono of the plain PCM files above, so a format stored
        // before the refusal would show.
        wav.setChannels(2);
        wav.setData(data.data(), 2);
        EXPECT_EQ(readBytes(wav, c.file), c.status) << c.what;
        EXPECT_EQ(wav.getName(), "before") << c.what;
        EXPECT_EQ(wav.getChannels(), 2u) << c.what;
        EXPECT_EQ(wav.getDataSize(), 2u) << c.what;
    }
    JxWAVFile wav;
    // Any negative status will do except the one for an unsupported format, since the format
    // record here is a good one.
    const int32_t status = readBytes(wav, truncated);
    EXPECT_LT(status, 0) << "data cut short by the end of the file";
    EXPECT_NE(status, kAudioUnsupportedFormat);

    JxWAVFile extensible;
    // The same builder with fitting fields is accepted, so the refusals above come from the field
    // each row changes. The tag then reads as the subformat, 1, and not as 0xFFFE.
    ASSERT_EQ(readBytes(extensible, riff({{"fmt ", fmtExtensible(16, 3 - 2)}, {"data", data}})), 0);
    EXPECT_EQ(extensible.format().formatTag, 1);
}

// Above 8-bit containers, the valid depth is kept when it rounds up to the container's own size:
// 17 bits need 3 bytes and fit a 24-bit container. 24 bits would also need 3, so in a 4-byte
// container they cannot be told in the plain form without changing the frame size, and the depth
// reads as 32.
TEST(AudioWav, ExtensiblePcmWithFewerValidBitsReadsAsThePlainDepth) {
    struct Case {
        uint16_t container, valid, bits, blockAlign;
    };
    // Containers of 2 and 3 bytes narrow to the valid depth; an 8-bit
    // container stays unsigned bytes; 24 bits in 4 read as 32.
    for (const Case c : {Case{16, 12, 12, 4}, Case{24, 20, 20, 6}, Case{24, 17, 17, 6}, Case{16, 9, 9, 4},
                         Case{32, 24, 32, 8}, Case{8, 4, 8, 2}, Case{16, 16, 16, 4}}) {
        SCOPED_TRACE(std::to_string(c.valid) + " of " + std::to_string(c.container));
        // Three stereo frames. Narrowing changes the reported depth alone, so these bytes must
        // come through untouched.
        const Bytes data(c.blockAlign * 3, 0x40);
        JxWAVFile wav;
        ASSERT_EQ(readBytes(wav, riff({{"fmt ", fmtExtensible(c.container, 1, 22, c.valid)}, {"data", data}})), 0);
        EXPECT_EQ(wav.format().formatTag, 1);
        EXPECT_EQ(wav.getBitsPerSample(), c.bits);
        EXPECT_EQ(dataOf(wav), data);
        // Written back as the plain form, with the container's frame size.
        const Bytes plain = writeBytes(wav);
        // The RIFF header, the chunk header and the 18-byte "fmt " body make 38 bytes, which
        // covers the fixed indices below.
        ASSERT_GE(plain.size(), 12u + 8 + 18);
        // The frame size is at 12 and the byte rate at 8 within the "fmt " body. Both must follow
        // the container: 12 bits in 16 gives 4-byte frames and 176400 bytes a second, where
        // counting just the valid bits would give 3 and 132300.
        EXPECT_EQ(plain[20 + 12] | plain[20 + 13] << 8, c.blockAlign);
        EXPECT_EQ(audiotest::load32(&plain[20 + 8], false), 44100u * c.blockAlign);
        JxWAVFile back;
        ASSERT_EQ(readBytes(back, plain), 0);
        EXPECT_EQ(back.getBitsPerSample(), c.bits);
        EXPECT_EQ(dataOf(back), data);
    }
}

TEST(AudioWav, DeferredFetchThatFailsLeavesNoData) {
    const Bytes bytes = riff({{"fmt ", fmt16(1, 1, 44100, 16)}, {"data", {1, 2, 3, 4}}});
    // A JxMemoryFile is used because the source has to be shortened after the read.
    JxMemoryFile file;
    file.open(false, true, true);
    file.write(bytes.data(), uint32_t(bytes.size()));
    // Writing left the position at the end, so the file is handed to the reader from its start.
    file.seek(0, IJxFile::kSeekStart);
    JxWAVFile wav;
    ASSERT_EQ(wav.read(file, false, ""), 0);
    EXPECT_EQ(wav.getDataSize(), 4u);
    file.setLength(uint32_t(bytes.size() - 2));   // the source lost its last bytes
    // The fetch happens in this call, so it has to come before the size check: until it fails,
    // getDataSize still gives the 4 from the chunk header.
    EXPECT_EQ(wav.getData(), nullptr);
    EXPECT_EQ(wav.getDataSize(), 0u);
}

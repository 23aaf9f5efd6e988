/*
 * Runs the IFF chunk reader, writer and header check on small RIFF and FORM images held in memory.
 * The reader keeps a stack of open containers: descend steps past a 12-byte container header,
 * reads and skips move over one chunk with its pad byte, and ascend jumps to the container's end.
 * Several refused calls are followed by a check that the position or the stack is as before.
 * Writer output is compared with bytes or sizes worked out separately.
 */
#include <gtest/gtest.h>

#include "audio_Tools.h"
#include "corelib/files/JxMemoryFile.h"
#include "corelib/files/JxMemoryFileStatic.h"
#include "edlib/files/JxEdLibIFF.h"
#include "edlib/files/JxEdLibIFFReader.h"
#include "edlib/files/JxEdLibIFFWriter.h"

using audiotest::ByteWriter;
using audiotest::Bytes;

namespace {

constexpr uint32_t kWave = jxFourCC("WAVE");

// RIFF/WAVE holding "odd " (3 bytes, padded), "zero" (0 bytes), LIST/INFO with
// "INAM" (5 bytes, padded) and "data" (4 bytes).
Bytes sampleRiff() {
    // Offsets in the result: RIFF 0, "odd " 12, "zero" 24, LIST 32, INAM 44, "data" 58, end 70.
    // Position checks in the tests rest on this layout.
    ByteWriter w;
    w.text("RIFF").u32(0).text("WAVE");
    w.chunk("odd ", {1, 2, 3});
    w.chunk("zero", {});
    // The list's offset is kept because its size is known only once INAM is written. It is patched
    // before "data" is appended, so the list ends at 58.
    const size_t list = w.size();
    w.text("LIST").u32(0).text("INFO").chunk("INAM", {'R', 'o', 'o', 'm', 0});
    w.patchSize(list);
    w.chunk("data", {9, 8, 7, 6});
    w.patchSize(0);
    return w.bytes;
}

struct Peeked {
    uint32_t id = 0, size = 0, form = 0;
};

Peeked peek(JxEdLibIFFReader& r, int32_t* status = nullptr) {
    Peeked p;
    const int32_t s = r.peekChunk(&p.id, &p.size, &p.form);
    if (status) *status = s;
    return p;
}

}  // namespace

TEST(IffReader, WalksPaddedChunksAndContainers) {
    const Bytes bytes = sampleRiff();
    JxMemoryFileStatic file(bytes.data(), uint32_t(bytes.size()));
    JxEdLibIFFReader reader(file, false);
    ASSERT_EQ(reader.descendInto(kFourCCRiff, kWave), 0);
    EXPECT_EQ(file.tell(), 12);

    Peeked p = peek(reader);
    EXPECT_EQ(p.id, jxFourCC("odd "));
    EXPECT_EQ(p.size, 3u);
    EXPECT_EQ(file.tell(), 12) << "peek restores the position";
    ASSERT_EQ(reader.skipChunk(), 0);
    EXPECT_EQ(file.tell(), 12 + 8 + 4) << "an odd chunk is followed by its pad byte";

    EXPECT_EQ(peek(reader).id, jxFourCC("zero"));
    ASSERT_EQ(reader.skipChunk(), 0);

    p = peek(reader);
    EXPECT_EQ(p.id, kFourCCList);
    EXPECT_EQ(p.form, jxFourCC("INFO"));
    // The list begins at 32. Ascending must land on 32 + 26 = 58: its own 12-byte header, INAM's
    // 8-byte header and 6 bytes of padded text.
    const int64_t listStart = file.tell();
    ASSERT_EQ(reader.descend(), 0);
    char name[5];
    uint32_t size = 0;
    ASSERT_EQ(reader.readChunk(name, sizeof name, &size), 0);
    EXPECT_EQ(size, 5u);
    EXPECT_STREQ(name, "Room");
    EXPECT_NE(peek(reader).id, jxFourCC("data")) << "the walk stays inside the LIST";
    ASSERT_EQ(reader.ascend(), 0);
    EXPECT_EQ(file.tell(), listStart + 8 + 4 + 8 + 6);

    uint8_t data[4];
    ASSERT_EQ(reader.readChunk(data, sizeof data), 0);
    EXPECT_EQ(data[0], 9);
    EXPECT_EQ(data[3], 6);
    int32_t status = 0;
    peek(reader, &status);
    EXPECT_NE(status, 0) << "nothing after the last chunk";

    // Ascending from a container whose sub-chunks were only partly visited.
    ASSERT_EQ(file.seek(0, IJxFile::kSeekStart), int64_t(bytes.size()));
    // No ascend has closed the RIFF opened at the top, so this enters the same container a second
    // time. Skipping only "odd " leaves the position at 24, and ascend still has to land on 70.
    ASSERT_EQ(reader.descend(), 0);
    ASSERT_EQ(reader.skipChunk(), 0);
    ASSERT_EQ(reader.ascend(), 0);
    EXPECT_EQ(file.tell(), int64_t(bytes.size()));
}

TEST(IffReader, ContainerEndBoundsReads) {
    // The RIFF size covers "fmt " (8 + 4) exactly; "data" lies beyond it.
    ByteWriter w;
    w.text("RIFF").u32(4 + 12).text("WAVE").chunk("fmt ", {1, 2, 3, 4}).chunk("data", {5, 6, 7, 8});
    JxMemoryFileStatic file(w.bytes.data(), uint32_t(w.size()));
    JxEdLibIFFReader reader(file, false);
    ASSERT_EQ(reader.descend(), 0);
    uint8_t buffer[4];
    EXPECT_EQ(reader.readChunk(buffer, 4), 0) << "a chunk ending exactly at the end reads";
    EXPECT_EQ(reader.readChunk(buffer, 4), kIffPastContainerEnd);
    EXPECT_EQ(file.tell(), 24) << "a failed read leaves the position at the header";

    // A RIFF size one byte short makes the first chunk cross the end.
    w.bytes[4] = 4 + 11;
    // With a size of 15 the container ends at 23, one byte before "fmt " does. Changing the low
    // byte alone is enough because the size is little-endian and below 256.
    JxMemoryFileStatic shortFile(w.bytes.data(), uint32_t(w.size()));
    JxEdLibIFFReader shortReader(shortFile, false);
    ASSERT_EQ(shortReader.descend(), 0);
    EXPECT_EQ(shortReader.readChunk(buffer, 4), kIffPastContainerEnd);
}

TEST(IffReader, RefusalsLeaveThePositionAndStack) {
    ByteWriter aiff;
    aiff.bigEndian = true;
    aiff.text("FORM").u32(4 + 12).text("AIFF").chunk("COMM", {0, 1, 0, 0});
    JxMemoryFileStatic file(aiff.bytes.data(), uint32_t(aiff.size()));
    JxEdLibIFFReader reader(file, true);

    EXPECT_EQ(reader.descendInto(kFourCCRiff, kWave), kIffNotExpectedContainer);
    // Here the id matches and only the form type differs, so both are compared before anything is
    // opened.
    EXPECT_EQ(reader.descendInto(kFourCCForm, kWave), kIffNotExpectedContainer);
    EXPECT_EQ(file.tell(), 0);
    EXPECT_EQ(reader.ascend(), -405) << "nothing open";

    ASSERT_EQ(reader.descendInto(kFourCCForm, jxFourCC("AIFF")), 0);
    EXPECT_EQ(reader.descend(), -405) << "COMM is not a container";
    EXPECT_EQ(file.tell(), 12);
    uint8_t small[3];
    // The chunk holds 4 bytes, the buffer 3. The read is refused as a whole, not cut short, and
    // the position stays at the chunk header.
    EXPECT_EQ(reader.readChunk(small, sizeof small), -2);
    EXPECT_EQ(file.tell(), 12);
    ASSERT_EQ(reader.ascend(), 0);
    EXPECT_EQ(reader.ascend(), -405) << "the failed descend pushed nothing";
}

TEST(IffReader, FileEndingEarlyIsAnError) {
    // A chunk claims 100 bytes, the file ends after 4: no success with unfilled bytes.
    ByteWriter w;
    w.text("data").u32(100).raw({1, 2, 3, 4});
    JxMemoryFileStatic file(w.bytes.data(), uint32_t(w.size()));
    // No container is open, so only the file's length can stop this read. The buffer holds the
    // claimed 100 bytes, which rules out the refusal for a small buffer.
    JxEdLibIFFReader reader(file, false);
    uint8_t buffer[100];
    EXPECT_EQ(reader.readChunk(buffer, sizeof buffer), -405);
    EXPECT_EQ(file.tell(), 0);

    // A header cut short: peek fails with all outputs 0 and the position kept.
    JxMemoryFileStatic cut(w.bytes.data(), 6);
    JxEdLibIFFReader cutReader(cut, false);
    // Starting at 1 exposes a peek that leaves its outputs untouched. Six bytes cannot hold the
    // 8-byte chunk header.
    uint32_t id = 1, size = 1, form = 1;
    EXPECT_EQ(cutReader.peekChunk(&id, &size, &form), -405);
    EXPECT_EQ(id + size + form, 0u);
    EXPECT_EQ(cutReader.skipChunk(), -405);
    EXPECT_EQ(cut.tell(), 0);
}

TEST(IffWriter, ContainerSizesInEitherByteOrder) {
    struct Case {
        bool bigEndian;
        Bytes sizeBytes;
    };
    // 4 (form type) + 8 (header) + 3 (data) + 1 (pad byte) = 16.
    for (const Case& c : {Case{true, {0, 0, 0, 16}}, Case{false, {16, 0, 0, 0}}}) {
        JxMemoryFile file;
        ASSERT_EQ(file.open(false, true, true), 0);
        JxEdLibIFFWriter writer(file, c.bigEndian);
        ASSERT_EQ(writer.beginContainer(kFourCCForm, jxFourCC("AIFF")), 0);
        ASSERT_EQ(writer.writeChunk(jxFourCC("NAME"), "abc", 3), 0);
        ASSERT_EQ(writer.endContainer(), 0);
        EXPECT_EQ(writer.endContainer(), -405) << "nothing open";

        ByteWriter expected;
        expected.bigEndian = c.bigEndian;
        expected.text("FORM").raw(c.sizeBytes).text("AIFF").text("NAME").u32(3).text("abc").u8(0);
        EXPECT_EQ(audiotest::bytesOf(file), expected.bytes) << "bigEndian " << c.bigEndian;
    }
}

TEST(IffWriter, NestedContainerSizesCountPadBytes) {
    JxMemoryFile file;
    ASSERT_EQ(file.open(false, true, true), 0);
    JxEdLibIFFWriter writer(file, false);
    ASSERT_EQ(writer.beginContainer(kFourCCRiff, kWave), 0);
    ASSERT_EQ(writer.beginContainer(kFourCCList, jxFourCC("INFO")), 0);
    ASSERT_EQ(writer.writeChunk(jxFourCC("INAM"), "Hall", 5), 0);
    ASSERT_EQ(writer.endContainer(), 0);
    ASSERT_EQ(writer.writeChunk(jxFourCC("data"), "\x01\x02", 2), 0);
    ASSERT_EQ(writer.endContainer(), 0);
    const Bytes bytes = audiotest::bytesOf(file);
    // LIST counts 4 for the form type, 8 for INAM's header, 5 for the text with its terminator and
    // 1 for the pad byte, 18 in all. RIFF then holds 4 + 26 + 10 = 40 of the 48 bytes.
    EXPECT_EQ(audiotest::chunkList(bytes, false), (std::vector<std::string>{"LIST:18", "data:2"}));
    EXPECT_EQ(audiotest::load32(&bytes[4], false), bytes.size() - 8);
}

TEST(IffHeader, ChecksIdAndFormType) {
    const Bytes riff = sampleRiff();
    JxMemoryFileStatic file(riff.data(), uint32_t(riff.size()));
    // Starting away from 0 shows that the check reads from the file's beginning and leaves the
    // position there.
    file.seek(5, IJxFile::kSeekStart);
    EXPECT_TRUE(checkIffHeader(file, kFourCCRiff, kWave));
    EXPECT_EQ(file.tell(), 0);
    EXPECT_FALSE(checkIffHeader(file, kFourCCForm, kWave));
    EXPECT_FALSE(checkIffHeader(file, kFourCCRiff, jxFourCC("AIFF")));

    JxMemoryFileStatic shortFile(riff.data(), 11);
    EXPECT_FALSE(checkIffHeader(shortFile, kFourCCRiff, kWave));
    EXPECT_EQ(shortFile.tell(), 0);
}

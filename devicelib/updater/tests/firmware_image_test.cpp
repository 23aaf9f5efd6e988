/*
 * Tests the firmware image readers and the chunk reader under them on files built in memory. Good
 * files must give back the header, records and payload that went in, plain and compressed. Damaged
 * ones must return exact error codes, which differ between readFirmwareImage() and
 * readFirmwareDataInfo() for the same file. The reader tests cover unpadded chunks, both byte
 * orders and the position after a failed call.
 */
#include <gtest/gtest.h>

#include "devicelib/updater/testing/ImageBytes.h"
#include "corelib/files/JxMemoryFileStatic.h"
#include "devicelib/updater/FirmwareImage.h"
#include "devicelib/updater/JxDevLibIFFReader.h"

using namespace imagebytes;

namespace {

// Seven bytes, an odd length, so the plain data chunk ends on an odd boundary.
const Bytes kPayload = {1, 2, 3, 4, 5, 6, 7};

TEST(FirmwareImage, ReadsHeaderRecordsAndPayload) {
    for (bool zlib : {false, true}) {
        // The ranges meet without a gap, and the last one is empty and begins right at the
        // payload's end.
        Bytes file = imageFile(kPayload, {dinf(1, 2, 0, 3), dinf(3, 4, 3, 4), dinf(5, 6, 7, 0)}, zlib);
        FirmwareHeader h;
        JxArray<DataInfo> records;
        Bytes payload;
        ASSERT_EQ(readFirmwareImage(file.data(), uint32_t(file.size()), h, records, payload), 0) << zlib;
        EXPECT_EQ(h.word0, 0x11111111u);
        EXPECT_EQ(h.deviceId, 0x1234u);
        EXPECT_EQ(h.compression, zlib ? 1u : 0u);
        EXPECT_EQ(h.uncompressedSize, kPayload.size());
        EXPECT_EQ(h.word36, 0x01020304u);
        // The filler byte that head() writes between the fifth word and offset 36.
        EXPECT_EQ(h.reserved1[0], 0xEE);
        ASSERT_EQ(records.count(), 3u);
        EXPECT_EQ(records.at(1).a, 3u);
        EXPECT_EQ(records.at(1).offset, 3u);
        EXPECT_EQ(records.at(1).length, 4u);
        EXPECT_EQ(records.at(2).a, 5u);
        EXPECT_EQ(payload, kPayload);

        Bytes again;
        // Reading the payload by itself must agree with the combined call.
        ASSERT_EQ(readFirmwarePayload(file.data(), uint32_t(file.size()), h, again), 0);
        EXPECT_EQ(again, kPayload);
    }
}

// One refused file with the code expected from each of the two readers.
struct Case {
    const char* name;
    Bytes file;
    int32_t image;    // readFirmwareImage
    int32_t records;  // readFirmwareDataInfo
};

TEST(FirmwareImage, RefusedFiles) {
    Bytes notForm = imageFile(kPayload);
    std::copy_n("LIST", 4, notForm.begin());
    Bytes wrongType = imageFile(kPayload);
    // The form type sits at offset 8, behind the FORM id and its size.
    std::copy_n("JxFX", 4, wrongType.begin() + 8);
    auto withHead = [](uint32_t size) {
        // The header announces 1 byte and the data chunk has 1, so the header's length is the sole
        // defect.
        Bytes body = chunk("HEAD", head(1, 0, 1, size));
        append(body, chunk("data", {9}));
        return form("JxFF", body);
    };
    Bytes firstNotHead = form("JxFF", chunk("data", {9}));
    // The data inflates to 7 bytes while the header says 8.
    Bytes offByOne = imageFile(kPayload, {}, true, +1);
    // Nothing follows the record, so the search for the next chunk runs into the end and gives
    // -10001 instead of -10000.
    Bytes dinfToEnd = form("JxFF", [] {
        Bytes b = chunk("HEAD", head(1, 0, 0));
        append(b, chunk("dinf", dinf(0, 0, 0, 0)));
        return b;
    }());
    // The data chunk claims more bytes than the block holds.
    Bytes shortData = imageFile(kPayload);
    // Cuts the file without touching the sizes stored in it, so the FORM and the data chunk both
    // claim 2 bytes too many.
    shortData.resize(shortData.size() - 2);
    Bytes noData = imageFile(kPayload, {dinf(0, 0, 0, 1)}, false, 0, false);
    {
        Bytes body = chunk("HEAD", head(1, 0, 0));
        append(body, chunk("dinf", dinf(0, 0, 0, 1)));
        // A foreign chunk behind the record ends the list properly: the records read well, and the
        // image fails with -10000 for want of data.
        append(body, chunk("note", {1}));
        noData = form("JxFF", body);
    }

    const Case cases[] = {
        {"not FORM", notForm, -10000, -10000},
        {"not JxFF", wrongType, -10000, -10000},
        {"HEAD 51", withHead(51), -2, -10000},
        {"HEAD 53", withHead(53), -2, -10000},
        {"first chunk not HEAD", firstNotHead, -10000, -10000},
        {"inflated size off by one", offByOne, -2, -10000},
        {"dinf to the end of the FORM", dinfToEnd, -10001, -10001},
        {"data past the block", shortData, -10001, -10000},
        {"no data chunk", noData, -10000, 0},
        {"dinf then nothing", imageFile(kPayload, {dinf(0, 0, 0, 1)}, false, 0, false), -10001, -10001},
        {"empty block", {}, -10000, -10000},
    };
    for (const Case& c : cases) {
        FirmwareHeader h;
        JxArray<DataInfo> records;
        Bytes payload;
        EXPECT_EQ(readFirmwareImage(c.file.data(), uint32_t(c.file.size()), h, records, payload), c.image) << c.name;
        // A refused file must not hand back part of a payload.
        EXPECT_TRUE(payload.empty()) << c.name;
        EXPECT_EQ(readFirmwareDataInfo(c.file.data(), uint32_t(c.file.size()), records), c.records) << c.name;
    }
}

TEST(FirmwareImage, WithoutRecordsImageSucceedsButDataInfoDoesNot) {
    Bytes file = imageFile(kPayload);
    FirmwareHeader h;
    JxArray<DataInfo> records;
    // A leftover entry, to show that the call empties the array even when the file has no records.
    records.append({1, 1, 1, 1});
    Bytes payload;
    EXPECT_EQ(readFirmwareImage(file.data(), uint32_t(file.size()), h, records, payload), 0);
    EXPECT_EQ(records.count(), 0u);
    EXPECT_EQ(payload, kPayload);
    EXPECT_EQ(readFirmwareDataInfo(file.data(), uint32_t(file.size()), records), -10000);
}

TEST(FirmwareImage, HugeInflatedSizeRefusedWithoutAllocating) {
    // The stated size becomes 7 + 0x7FFFFFF0 = 0x7FFFFFF7, almost 2 GiB, for a few bytes of
    // compressed data.
    Bytes file = imageFile(kPayload, {}, true, 0x7FFFFFF0);
    FirmwareHeader h;
    JxArray<DataInfo> records;
    Bytes payload;
    EXPECT_EQ(readFirmwareImage(file.data(), uint32_t(file.size()), h, records, payload), -2);
}

TEST(DevLibIFFReader, OddChunkIsFollowedDirectlyByTheNext) {
    // Three bytes with no padding: a reader that skipped a pad byte, as standard IFF has it, would
    // miss the next chunk's id.
    Bytes body = chunk("odd ", {1, 2, 3});
    append(body, chunk("next", {4, 5}));
    Bytes file = form("TEST", body);
    JxMemoryFileStatic f(file.data(), uint32_t(file.size()));
    ASSERT_EQ(f.open(true, false, false), 0);
    JxDevLibIFFReader reader(f, true);
    ASSERT_EQ(reader.descend(), 0);
    ASSERT_EQ(reader.findNextChunk(jxFourCC("next")), 0);
    uint8_t data[2];
    ASSERT_EQ(reader.readChunkOf(jxFourCC("next"), data, 2), 0);
    EXPECT_EQ(data[0], 4);
    // Past the last chunk: not found, and the position is where the search began.
    const int64_t at = reader.position();
    EXPECT_EQ(reader.findNextChunk(jxFourCC("none")), -10000);
    EXPECT_EQ(reader.position(), at);
    EXPECT_EQ(reader.readBytes(data, 1), -10001);
}

TEST(DevLibIFFReader, LittleEndianSizesAndRefusals) {
    // The size bytes 2, 0, 0, 0 mean 2 in little-endian order; read big-endian they would be
    // 0x02000000.
    Bytes file = {'a', 'b', 'c', 'd', 2, 0, 0, 0, 7, 8};
    JxMemoryFileStatic f(file.data(), uint32_t(file.size()));
    ASSERT_EQ(f.open(true, false, false), 0);
    JxDevLibIFFReader reader(f, false);
    // type starts at 9 so that the 0 expected for a chunk without a form type must have been
    // written by the call.
    uint32_t id = 0, size = 0, type = 9;
    ASSERT_EQ(reader.peekChunk(&id, &size, &type), 0);
    EXPECT_EQ(id, jxFourCC("abcd"));
    EXPECT_EQ(size, 2u);
    EXPECT_EQ(type, 0u);
    EXPECT_EQ(reader.descend(), -405);
    uint8_t small[1];
    EXPECT_EQ(reader.readChunk(small, 1), -2);
    // The refused read must leave the position at the chunk's start, so that the calls below can
    // try it again.
    EXPECT_EQ(reader.position(), 0);
    EXPECT_EQ(reader.readChunkOf(jxFourCC("abcd"), small, 1), -2);
    // The buffer size fits here, so the differing id alone causes the refusal, and its code is not
    // the one for a wrong size.
    EXPECT_EQ(reader.readChunkOf(jxFourCC("abce"), small, 2), -10000);
}

}  // namespace

/*
 * Checks how an archive of device images is parsed, written back and refused, and the item rules
 * of the in-memory streams beneath it. A builder assembles the bytes field by field, so a test can
 * spoil one field and keep the rest valid; readArchive then parses them through the stream that
 * reverses the bytes of an item. The stream test at the end works on five raw bytes and shows that
 * reversal beside the plain stream.
 */
#include <gtest/gtest.h>

#include "devicelib/updater/testing/ImageBytes.h"
#include "devicelib/updater/ImageArchive.h"

using namespace imagebytes;
using JxUUE::ImageArchive;

namespace {

// One node with one image of 2-byte words 0x0102, 0x0304.
Bytes archive(uint32_t version, uint32_t wordSize = 2, uint32_t wordCount = 2, Bytes words = {1, 2, 3, 4}) {
    Bytes b = {'J', 'x', 'I', 'A'};
    be32(b, version);
    be32(b, 1);           // nodes
    be32(b, 0xA);         // word A
    be32(b, 0xB);         // word B
    be32(b, 1);           // images
    // The id is 7, the type 3 and attribute2 the closing 6. Word size and count are parameters so
    // that they can disagree with the words appended below.
    for (uint32_t v : {7u, 3u, 2u, wordSize, wordCount, 5u, 6u}) be32(b, v);
    if (version > 1) {
        be32(b, 0x10);    // flags
        be32(b, 2);       // properties
        for (uint32_t v : {1u, 100u, 2u, 200u}) be32(b, v);
    }
    append(b, words);
    return b;
}

ImageArchive readArchive(const Bytes& bytes) {
    InStreamGlue in(bytes.data(), uint32_t(bytes.size()));
    ImageArchive a;
    a.read(in);
    return a;
}

TEST(ImageArchive, ReadsVersionsOneAndTwo) {
    for (uint32_t version : {1u, 2u}) {
        ImageArchive a = readArchive(archive(version));
        ASSERT_EQ(a.nodes.size(), 1u);
        EXPECT_EQ(a.nodes[0]->wordA, 0xAu);
        ASSERT_EQ(a.nodes[0]->images.size(), 1u);
        const auto& im = *a.nodes[0]->images[0];
        EXPECT_EQ(im.id, 7u);
        EXPECT_EQ(im.type, uint32_t(JxUUE::kImageType_MainCode));
        EXPECT_EQ(im.attribute2, 6u);
        // Words are stored high byte first and held in host order.
        EXPECT_EQ(im.words, (Bytes{2, 1, 4, 3}));
        if (version == 1) {
            EXPECT_EQ(im.flags, 0u);
            EXPECT_TRUE(im.properties.empty());
        } else {
            EXPECT_EQ(im.flags, 0x10u);
            EXPECT_EQ(im.properties, (std::map<uint32_t, uint32_t>{{1, 100}, {2, 200}}));
        }
    }
}

TEST(ImageArchive, WritesWhatItReads) {
    // Three-byte words show that the reversal goes by the word size and not by a fixed pair: 1, 2,
    // 3 becomes 3, 2, 1 in memory and must be turned back on writing.
    Bytes bytes = archive(2, 3, 2, {1, 2, 3, 4, 5, 6});
    ImageArchive a = readArchive(bytes);
    EXPECT_EQ(a.nodes[0]->images[0]->words, (Bytes{3, 2, 1, 6, 5, 4}));
    OutStreamGlue out;
    a.write(out);
    EXPECT_EQ(out.bytes(), bytes);
}

TEST(ImageArchive, RefusedArchives) {
    Bytes badMagic = archive(2);
    badMagic[3] = 'B';
    Bytes shortWords = archive(2);
    shortWords.pop_back();
    // The count takes bytes 8 to 11, after magic and version, so setting its outer two bytes gives
    // 0xFF0000FF nodes.
    Bytes hugeCount = archive(2);
    hugeCount[11] = 0xFF;   // node count low byte
    hugeCount[8] = 0xFF;
    // Ten bytes end halfway through the node count.
    Bytes cut = archive(2);
    cut.resize(10);
    // In the overflow row 0x10000 times 0x10000 is 2^32, which is 0 in 32 bits, so a product taken
    // at that width would seem to fit the empty data.
    const struct {
        const char* name;
        Bytes bytes;
        const char* text;
    } cases[] = {
        {"magic", badMagic, "Invalid file format!"},
        {"version 3", archive(3), "Invalid file format version!"},
        {"last word short", shortWords, "Truncated archive!"},
        {"word count past the end", archive(2, 2, 3), "Truncated archive!"},
        {"size times count overflows", archive(2, 0x10000, 0x10000, {}), "Truncated archive!"},
        {"words of no bytes", archive(2, 0, 5, {}), "Truncated archive!"},
        {"node count past the end", hugeCount, "Truncated archive!"},
        {"cut in the header", cut, "Truncated archive!"},
    };
    for (const auto& c : cases) {
        try {
            readArchive(c.bytes);
            ADD_FAILURE() << c.name;
        } catch (const JxUUE::Exception& e) {
            EXPECT_STREQ(e.what(), c.text) << c.name;
        }
    }
}

TEST(ImageArchive, TypeNames) {
    EXPECT_STREQ(JxUUE::imageTypeName(7), "kImageType_UserData");
    EXPECT_STREQ(JxUUE::imageTypeName(1), "kImageType_Boot");
    EXPECT_STREQ(JxUUE::imageTypeName(0), "kImageType_Unknown");
    EXPECT_STREQ(JxUUE::imageTypeName(8), "kImageType_Unknown");
}

TEST(InStreams, ReadRules) {
    const uint8_t data[] = {1, 2, 3, 4, 5};
    MemoryInStream m(data, 5);
    uint16_t w[4] = {};
    // Four items of two bytes need eight, but five are there: two items are copied and the odd
    // byte stays, too little for the next read.
    EXPECT_EQ(m.read(w, 2, 4), 2);   // only whole items
    EXPECT_EQ(w[0], 0x0201);
    EXPECT_EQ(m.read(w, 2, 1), -1);  // one byte left
    EXPECT_EQ(m.read(w, 2, 0), 0);
    EXPECT_EQ(m.read(w, 0, 1), -1);

    InStreamGlue g(data, 5);
    EXPECT_EQ(g.read(w, 2, 1), 1);
    EXPECT_EQ(w[0], 0x0102);

    MemoryInStream c(data, 5);
    uint32_t wide[2] = {0xFFFFFFFF, 0xFFFFFFFF};
    EXPECT_EQ(c.readConverted(wide, 4, 2, 2), 2);   // narrower wire items are zero-filled
    EXPECT_EQ(wide[0], 0x0201u);
    EXPECT_EQ(wide[1], 0x0403u);
    uint8_t narrow = 0;
    MemoryInStream d(data, 5);
    EXPECT_EQ(d.readConverted(&narrow, 1, 2, 1), 1);  // wider ones keep their first bytes
    EXPECT_EQ(narrow, 1);
}

}  // namespace

/*
 * Tests the container that carries a drag's payload: chains of byte blocks, one chain for each
 * format, with formats and blocks kept in the order they were added. The helpers flatten a
 * container into strings, so a whole payload can be compared at once, before and after copying,
 * clearing or sorting.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "xg/core/XGTypes.h"
#include "xg/window/XGDragData.h"

namespace {

// A missing block, one without data and one of size 0 all come out as an empty string;
// everything() adds ":null" to tell missing data apart.
std::string blockBytes(const XGDragData::Block* b) {
    return b && b->data ? std::string(static_cast<const char*>(b->data), b->size) : std::string();
}

std::vector<std::string> formatBlocks(const XGDragData& d, uint32_t format) {
    std::vector<std::string> out;
    for (const XGDragData::Block* b = d.find(format); b; b = b->next) out.push_back(blockBytes(b));
    return out;
}

const uint32_t kFilesFormat = XGFourCC("XGFI");
const uint32_t kOther = XGFourCC("blck");

// Every block as a drop reads it: format by format, block by block.
std::vector<std::string> everything(const XGDragData& d) {
    // Writes both the format asked for and the one stored in the block, so a block hanging in the
    // wrong chain would show.
    std::vector<std::string> out;
    std::vector<uint32_t> formats(d.formatCount());
    d.listFormats(formats.data());
    for (uint32_t f : formats)
        for (const XGDragData::Block* b = d.find(f); b; b = b->next)
            out.push_back(std::to_string(f) + "/" + std::to_string(b->format) + ":" + blockBytes(b) + ":" +
                          std::to_string(b->size) + ":" + std::to_string(b->tag1) + ":" + std::to_string(b->tag2) +
                          (b->data ? "" : ":null"));
    return out;
}

}  // namespace

TEST(XGDragDataTest, BlocksAndFormatsKeepTheOrderTheyWereAddedIn) {
    XGDragData d;
    // The two formats are added in turns: each chain must skip the other's blocks, and a format's
    // place is set by its first block.
    d.add(kFilesFormat, "A", 1, 1, 5);
    d.add(kOther, "C", 1, 0, 0);
    d.add(kFilesFormat, "B", 1, 0, 6);
    d.add(kFilesFormat, nullptr, 0, 1, 2);
    EXPECT_EQ(blockBytes(d.find(kFilesFormat)), "A");
    EXPECT_EQ(formatBlocks(d, kFilesFormat), (std::vector<std::string>{"A", "B", ""}));
    ASSERT_EQ(d.formatCount(), 2u);
    uint32_t formats[2];
    d.listFormats(formats);
    EXPECT_EQ(formats[0], kFilesFormat);
    EXPECT_EQ(formats[1], kOther);
}

TEST(XGDragDataTest, ACopyEqualsItsSourceAndOwnsItsBytes) {
    XGDragData d;
    d.add(kFilesFormat, "/x/one.kap", 10, 1, 2);
    d.add(kOther, "row5", 4, 0, 0);
    d.add(kFilesFormat, "/x/two.kap", 10, 1, 3);
    d.add(kOther, "row6", 4, 0, -1);
    d.add(kOther, nullptr, 0, 1, 9);
    const std::vector<std::string> source = everything(d);
    ASSERT_EQ(source.size(), 5u);

    XGDragData copy;
    // Old contents, one format shared with the source and one not: assign has to replace them, not
    // add to them.
    copy.add(kOther, "stale", 5, 0, 0);
    copy.add(XGFourCC("gone"), "x", 1, 0, 0);
    copy.assign(d);
    EXPECT_EQ(everything(copy), source);
    EXPECT_FALSE(copy.hasFormat(XGFourCC("gone")));
    EXPECT_NE(copy.find(kFilesFormat)->data, d.find(kFilesFormat)->data);
    // A copy of a copy is the same again; the source can go first.
    XGDragData again;
    again.assign(copy);
    // Clearing the middle copy would spoil the last one if they shared bytes.
    copy.clear();
    EXPECT_EQ(everything(again), source);
    // Blocks added to a copy go after the copied ones.
    again.add(kOther, "row7", 4, 0, 0);
    EXPECT_EQ(formatBlocks(again, kOther), (std::vector<std::string>{"row5", "row6", "", "row7"}));

    // Assigning to itself must not empty the container before reading from it.
    d.assign(d);
    EXPECT_EQ(everything(d), source);
}

TEST(XGDragDataTest, EmptyBlocksAndUnknownFormats) {
    XGDragData d;
    // Data and size are made to agree: null with size 10 is stored as size 0, and "x" with size 0
    // as null. Both still count as blocks.
    XGDragData::Block* none = d.add(kFilesFormat, nullptr, 10, 0, 0);
    XGDragData::Block* zero = d.add(kFilesFormat, "x", 0, 0, 0);
    EXPECT_EQ(none->data, nullptr);
    EXPECT_EQ(none->size, 0u);
    EXPECT_EQ(zero->data, nullptr);
    EXPECT_EQ(zero->size, 0u);
    EXPECT_EQ(d.blockCount(kFilesFormat), 2u);
    EXPECT_EQ(d.blockCount(kOther), 0u);
    EXPECT_FALSE(d.hasFormat(kOther));
    EXPECT_EQ(d.find(kOther), nullptr);
    d.clear();
    EXPECT_EQ(d.formatCount(), 0u);
    EXPECT_FALSE(d.hasFormat(kFilesFormat));
}

TEST(XGDragDataTest, SortBlocksRelinksInOrder) {
    XGDragData d;
    // Added unsorted and without the terminating zero, as the comparison goes by the stored size.
    for (const char* path : {"/b", "/c", "/a", "/d"}) d.add(kFilesFormat, path, uint32_t(std::strlen(path)), 0, 0);
    d.sortBlocks(kFilesFormat, [](const XGDragData::Block* a, const XGDragData::Block* b) {
        return blockBytes(a).compare(blockBytes(b));
    });
    EXPECT_EQ(formatBlocks(d, kFilesFormat), (std::vector<std::string>{"/a", "/b", "/c", "/d"}));
    // Sorting relinks the chain, and add must still find its end afterwards.
    d.add(kFilesFormat, "/0", 2, 0, 0);   // after the sorted ones
    EXPECT_EQ(formatBlocks(d, kFilesFormat), (std::vector<std::string>{"/a", "/b", "/c", "/d", "/0"}));
    d.sortBlocks(kOther, nullptr);  // no blocks: nothing happens
    EXPECT_EQ(d.formatCount(), 1u);
}

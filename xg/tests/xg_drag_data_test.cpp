#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "xg/core/XGTypes.h"
#include "xg/window/XGDragData.h"

namespace {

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

}  // namespace

TEST(XGDragDataTest, NewestFirstAndAssignReverses) {
    XGDragData d;
    d.add(kFilesFormat, "A", 1, 1, 5);
    d.add(kFilesFormat, "B", 1, 0, 6);
    d.add(kOther, "C", 1, 0, 0);
    EXPECT_EQ(blockBytes(d.find(kFilesFormat)), "B");
    EXPECT_EQ(formatBlocks(d, kFilesFormat), (std::vector<std::string>{"B", "A"}));
    ASSERT_EQ(d.formatCount(), 2u);
    uint32_t formats[2];
    d.listFormats(formats);
    EXPECT_EQ(formats[0], kOther);
    EXPECT_EQ(formats[1], kFilesFormat);

    XGDragData copy;
    copy.add(kOther, "stale", 5, 0, 0);
    copy.assign(d);
    EXPECT_EQ(formatBlocks(copy, kFilesFormat), (std::vector<std::string>{"A", "B"}));
    EXPECT_EQ(formatBlocks(copy, kOther), (std::vector<std::string>{"C"}));
    copy.listFormats(formats);
    EXPECT_EQ(formats[0], kFilesFormat);
    EXPECT_EQ(copy.find(kFilesFormat)->tag1, 1);
    EXPECT_EQ(copy.find(kFilesFormat)->tag2, 0);  // the owner's tag is not copied
    EXPECT_NE(copy.find(kFilesFormat)->data, d.find(kFilesFormat)->next->data);

    d.assign(d);
    EXPECT_EQ(formatBlocks(d, kFilesFormat), (std::vector<std::string>{"B", "A"}));
}

TEST(XGDragDataTest, EmptyBlocksAndUnknownFormats) {
    XGDragData d;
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
    for (const char* path : {"/b", "/c", "/a", "/d"}) d.add(kFilesFormat, path, uint32_t(std::strlen(path)), 0, 0);
    d.sortBlocks(kFilesFormat, [](const XGDragData::Block* a, const XGDragData::Block* b) {
        return blockBytes(a).compare(blockBytes(b));
    });
    EXPECT_EQ(formatBlocks(d, kFilesFormat), (std::vector<std::string>{"/a", "/b", "/c", "/d"}));
    d.sortBlocks(kOther, nullptr);  // no blocks: nothing happens
    EXPECT_EQ(d.formatCount(), 1u);
}

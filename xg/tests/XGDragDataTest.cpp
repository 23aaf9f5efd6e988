/*
 * Fixes the order, copying and empty-block rules of XGDragData. Blocks of a format are reached
 * through find and next, and the helpers flatten that chain into strings so that a whole order is
 * compared at once.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "xg/XGDragData.h"
#include "xg/XGTypes.h"

namespace {

// A null block and a block without data both read as empty, so tests that care about the
// difference look at the pointers.
std::string bytesOf(const XGDragData::Block* b) {
    return b && b->data ? std::string(static_cast<const char*>(b->data), b->size) : std::string();
}

std::vector<std::string> blocksOf(const XGDragData& d, uint32_t format) {
    std::vector<std::string> out;
    for (const XGDragData::Block* b = d.find(format); b; b = b->next) out.push_back(bytesOf(b));
    return out;
}

const uint32_t kFiles = XGFourCC("XGFI");
const uint32_t kOther = XGFourCC("blck");

}  // namespace

TEST(XGDragDataTest, NewestFirstAndAssignReverses) {
    XGDragData d;
    d.add(kFiles, "A", 1, 1, 5);
    d.add(kFiles, "B", 1, 0, 6);
    d.add(kOther, "C", 1, 0, 0);
    EXPECT_EQ(bytesOf(d.find(kFiles)), "B");
    EXPECT_EQ(blocksOf(d, kFiles), (std::vector<std::string>{"B", "A"}));
    ASSERT_EQ(d.formatCount(), 2u);
    uint32_t formats[2];
    d.listFormats(formats);
    EXPECT_EQ(formats[0], kOther);
    EXPECT_EQ(formats[1], kFiles);

    XGDragData copy;
    // Must be gone after assign, which shows that the old content is replaced and not added to.
    copy.add(kOther, "stale", 5, 0, 0);
    copy.assign(d);
    EXPECT_EQ(blocksOf(copy, kFiles), (std::vector<std::string>{"A", "B"}));
    EXPECT_EQ(blocksOf(copy, kOther), (std::vector<std::string>{"C"}));
    copy.listFormats(formats);
    // The order of formats turns round as well: the source lists kOther first, the copy kFiles.
    EXPECT_EQ(formats[0], kFiles);
    EXPECT_EQ(copy.find(kFiles)->tag1, 1);
    // The front block of the copy is "A", added with tags 1 and 5, so a zero here means the 5 was
    // dropped.
    EXPECT_EQ(copy.find(kFiles)->tag2, 0);  // the owner's tag is not copied
    // In the source "A" is the second block, hence next. Equal bytes at different addresses show
    // that the data was duplicated.
    EXPECT_NE(copy.find(kFiles)->data, d.find(kFiles)->next->data);

    // Assigning to itself must neither empty nor reverse the list.
    d.assign(d);
    EXPECT_EQ(blocksOf(d, kFiles), (std::vector<std::string>{"B", "A"}));
}

TEST(XGDragDataTest, EmptyBlocksAndUnknownFormats) {
    XGDragData d;
    // A null pointer with size 10 must store size 0, or readers would run over missing data. Both
    // empty blocks still count below.
    XGDragData::Block* none = d.add(kFiles, nullptr, 10, 0, 0);
    XGDragData::Block* zero = d.add(kFiles, "x", 0, 0, 0);
    EXPECT_EQ(none->data, nullptr);
    EXPECT_EQ(none->size, 0u);
    EXPECT_EQ(zero->data, nullptr);
    EXPECT_EQ(zero->size, 0u);
    EXPECT_EQ(d.blockCount(kFiles), 2u);
    EXPECT_EQ(d.blockCount(kOther), 0u);
    EXPECT_FALSE(d.hasFormat(kOther));
    EXPECT_EQ(d.find(kOther), nullptr);
    d.clear();
    EXPECT_EQ(d.formatCount(), 0u);
    EXPECT_FALSE(d.hasFormat(kFiles));
}

TEST(XGDragDataTest, SortBlocksRelinksInOrder) {
    XGDragData d;
    for (const char* path : {"/b", "/c", "/a", "/d"}) d.add(kFiles, path, uint32_t(std::strlen(path)), 0, 0);
    // The comparison returns negative, zero or positive, as string compare does. The blocks stand
    // as /d, /a, /c, /b beforehand, newest first.
    d.sortBlocks(kFiles, [](const XGDragData::Block* a, const XGDragData::Block* b) {
        return bytesOf(a).compare(bytesOf(b));
    });
    EXPECT_EQ(blocksOf(d, kFiles), (std::vector<std::string>{"/a", "/b", "/c", "/d"}));
    d.sortBlocks(kOther, nullptr);  // no blocks: nothing happens
    EXPECT_EQ(d.formatCount(), 1u);
}

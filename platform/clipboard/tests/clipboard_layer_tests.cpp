/*
 * Checks the clipboard's contract through its public calls: registering a format name yields an
 * id, and data is put and read under that id between open and close. Each test starts from reset()
 * and registers its own formats. Ownership is tested per thread and against a simulated other
 * program.
 */
#include <gtest/gtest.h>

#include <thread>

#include "clipboard/Clipboard.h"
#include "clipboard/ClipboardTesting.h"

namespace {

class ClipboardLayer : public ::testing::Test {
protected:
    void SetUp() override { clipboard::testing::reset(); }
    // Also runs when a failed ASSERT leaves a test before its closeClipboard().
    void TearDown() override { clipboard::testing::reset(); }
};

TEST_F(ClipboardLayer, FormatIdsAreStablePerName) {
    uint32_t a = clipboard::registerClipboardFormat("layer.test.a");
    uint32_t b = clipboard::registerClipboardFormat("layer.test.b");
    EXPECT_GE(a, 0xC000u);
    EXPECT_NE(a, b);
    EXPECT_EQ(clipboard::registerClipboardFormat("layer.test.a"), a);
    // 0 is the failure result, below the 0xC000 where valid ids start.
    EXPECT_EQ(clipboard::registerClipboardFormat(""), 0u);
    EXPECT_EQ(clipboard::registerClipboardFormat(nullptr), 0u);
}

TEST_F(ClipboardLayer, ItemsOfOtherFormatsStayWhenOneIsPut) {
    uint32_t a = clipboard::registerClipboardFormat("layer.test.a");
    uint32_t b = clipboard::registerClipboardFormat("layer.test.b");
    ASSERT_TRUE(clipboard::openClipboard());
    ASSERT_TRUE(clipboard::setClipboardData(a, "one", 3));
    ASSERT_TRUE(clipboard::setClipboardData(b, "two", 3));
    // The second put under a replaces "one" only; b must still read "two".
    ASSERT_TRUE(clipboard::setClipboardData(a, "three", 5));
    std::vector<uint8_t> got;
    ASSERT_TRUE(clipboard::getClipboardData(a, got));
    EXPECT_EQ(std::string(got.begin(), got.end()), "three");
    // Reuses got, so the read must replace the old "three" rather than append to it.
    ASSERT_TRUE(clipboard::getClipboardData(b, got));
    EXPECT_EQ(std::string(got.begin(), got.end()), "two");
    EXPECT_FALSE(clipboard::setClipboardData(0xFFFF, "x", 1));   // never registered
    EXPECT_TRUE(clipboard::closeClipboard());
}

TEST_F(ClipboardLayer, OnlyTheHolderUsesAnOpenClipboard) {
    uint32_t a = clipboard::registerClipboardFormat("layer.test.a");
    // Closed: nothing may be put or taken.
    std::vector<uint8_t> got{9};
    EXPECT_FALSE(clipboard::setClipboardData(a, "x", 1));
    // The 9 placed in got shows whether a failed read touches the caller's buffer.
    EXPECT_FALSE(clipboard::getClipboardData(a, got));
    EXPECT_EQ(got, std::vector<uint8_t>{9});
    EXPECT_FALSE(clipboard::closeClipboard());

    ASSERT_TRUE(clipboard::openClipboard());
    // Both start true, so only a refused call can turn them false.
    bool otherOpened = true, otherClosed = true;
    std::thread([&] {
        otherOpened = clipboard::openClipboard();
        otherClosed = clipboard::closeClipboard();
    }).join();
    EXPECT_FALSE(otherOpened);
    EXPECT_FALSE(otherClosed);
    // Succeeds only if the other thread's refused close left this thread's hold intact.
    EXPECT_TRUE(clipboard::closeClipboard());

    clipboard::testing::holdOpenByOtherProgram(true);
    EXPECT_FALSE(clipboard::openClipboard());
    clipboard::testing::holdOpenByOtherProgram(false);
    EXPECT_TRUE(clipboard::openClipboard());
    EXPECT_TRUE(clipboard::closeClipboard());
}

}  // namespace

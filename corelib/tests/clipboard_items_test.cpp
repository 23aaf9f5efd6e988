/*
 * Tests the functions that put an integer and a byte buffer on the clipboard as one item under a
 * named format. A format has to be registered before it can be written, so the fixture resets the
 * clipboard state and registers kFormat ahead of each test. The cases cover the round trip,
 * outputs left unchanged when a read fails, formats kept side by side, and a clipboard held open
 * by another program.
 */
#include <gtest/gtest.h>

#include <string>
#include <thread>

#include "clipboard/Clipboard.h"
#include "clipboard/ClipboardTesting.h"
#include "corelib/system/JxClipboard.h"
#include "buffer_text.h"

namespace {

const char* const kFormat = "com.jexar.kasmo.sfobject";

class ClipboardItems : public ::testing::Test {
protected:
    void SetUp() override {
        clipboard::testing::reset();
        ASSERT_TRUE(registerClipboardFormat(kFormat));
    }
    void TearDown() override { clipboard::testing::reset(); }
};

TEST_F(ClipboardItems, RegisteredNamesHaveStableIds) {
    // An id of 0 means that the name is not registered; registering it again succeeds and keeps
    // the same id.
    uint32_t id = clipboardFormatId(kFormat);
    EXPECT_NE(id, 0u);
    EXPECT_TRUE(registerClipboardFormat(kFormat));
    EXPECT_EQ(clipboardFormatId(kFormat), id);
    EXPECT_EQ(clipboardFormatId("never.registered"), 0u);
    EXPECT_FALSE(registerClipboardFormat(""));
    EXPECT_EQ(clipboardFormatId(""), 0u);
}

TEST_F(ClipboardItems, ItemsReadBackAsWritten) {
    const struct {
        int32_t value;
        std::string bytes;
    } cases[] = {
        {3, "abc"},
        {0, ""},                                  // 4 bytes on the clipboard, empty buffer back
        {-1, std::string("\0x\0", 3)},            // value sign and zero bytes survive
        {0x7FFFFFFF, std::string(70000, 'q')},
    };
    // The value takes 4 bytes of the item, so "abc" makes 7 bytes and an empty buffer still makes
    // 4.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        JxBuffer in(c.bytes.data(), static_cast<uint32_t>(c.bytes.size()));
        ASSERT_EQ(writeClipboardData(kFormat, c.value, in), 0);
        // Differs from every value in the cases, so a read that leaves it unset is noticed.
        int32_t value = 12345;
        JxBuffer out;
        ASSERT_EQ(readClipboardData(kFormat, value, out), 0);
        EXPECT_EQ(value, c.value);
        EXPECT_TRUE(text(out) == c.bytes);
    }
}

TEST_F(ClipboardItems, ReadAppendsToTheBytesGiven) {
    ASSERT_EQ(writeClipboardData(kFormat, 1, JxBuffer("def", 3)), 0);
    int32_t value = 0;
    // Unlike JxFileArchive's readNode, a read here keeps what the buffer already holds.
    JxBuffer out("abc", 3);
    ASSERT_EQ(readClipboardData(kFormat, value, out), 0);
    EXPECT_EQ(text(out), "abcdef");
}

TEST_F(ClipboardItems, MissingItemsAndUnknownFormatsLeaveTheOutputsAlone) {
    int32_t value = 77;
    JxBuffer out("keep", 4);
    EXPECT_EQ(readClipboardData(kFormat, value, out), kJxClipboardNoItem);   // nothing put yet
    EXPECT_EQ(readClipboardData("never.registered", value, out), kJxClipboardNoItem);
    EXPECT_EQ(writeClipboardData("never.registered", 1, JxBuffer("x", 1)), kJxClipboardNotPut);

    // An item of another program's format that is too short to carry a value.
    uint32_t shortFormat = clipboard::registerClipboardFormat("short.item");
    // The name is registered through this function too, so that the read below fails for the
    // item's length and not for an unknown format.
    ASSERT_TRUE(registerClipboardFormat("short.item"));
    ASSERT_TRUE(clipboard::openClipboard());
    // Three bytes are one short of the 4 that the value needs.
    ASSERT_TRUE(clipboard::setClipboardData(shortFormat, "abc", 3));
    ASSERT_TRUE(clipboard::closeClipboard());
    EXPECT_EQ(readClipboardData("short.item", value, out), kJxClipboardNoItem);

    EXPECT_EQ(value, 77);
    EXPECT_EQ(text(out), "keep");
}

TEST_F(ClipboardItems, OtherFormatsStayOnTheClipboard) {
    ASSERT_TRUE(registerClipboardFormat("other.format"));
    ASSERT_EQ(writeClipboardData("other.format", 9, JxBuffer("other", 5)), 0);
    // The second write must replace only its own format's item, not empty the clipboard.
    ASSERT_EQ(writeClipboardData(kFormat, 1, JxBuffer("mine", 4)), 0);
    int32_t value = 0;
    JxBuffer out;
    ASSERT_EQ(readClipboardData("other.format", value, out), 0);
    EXPECT_EQ(value, 9);
    EXPECT_EQ(text(out), "other");
}

TEST_F(ClipboardItems, AClipboardHeldElsewhereIsRefused) {
    ASSERT_EQ(writeClipboardData(kFormat, 5, JxBuffer("old", 3)), 0);
    clipboard::testing::holdOpenByOtherProgram(true);
    int32_t value = 0;
    JxBuffer out;
    EXPECT_EQ(writeClipboardData(kFormat, 6, JxBuffer("new", 3)), kJxClipboardOpenFailed);
    EXPECT_EQ(readClipboardData(kFormat, value, out), kJxClipboardOpenFailed);
    // Registering a new format fails as well while the clipboard is held.
    EXPECT_FALSE(registerClipboardFormat("late.format"));
    clipboard::testing::holdOpenByOtherProgram(false);

    // Each operation closed the clipboard again: another thread can open it.
    bool otherThreadOpened = false;
    // Joined at once, so the flag is written before it is checked.
    std::thread([&] {
        otherThreadOpened = clipboard::openClipboard();
        clipboard::closeClipboard();
    }).join();
    EXPECT_TRUE(otherThreadOpened);
    // The refused write left the earlier item in place.
    ASSERT_EQ(readClipboardData(kFormat, value, out), 0);
    EXPECT_EQ(value, 5);
    EXPECT_EQ(text(out), "old");
}

TEST_F(ClipboardItems, ALockedBufferTakesNothingAndIsReported) {
    ASSERT_EQ(writeClipboardData(kFormat, 8, JxBuffer("data", 4)), 0);
    int32_t value = 1;
    JxBuffer out("x", 1);
    out.setLocked(true);
    // The item is present, so the failure comes from the append to the locked buffer; the value
    // must then stay unset too, leaving no half-read result.
    EXPECT_EQ(readClipboardData(kFormat, value, out), -2);
    EXPECT_EQ(value, 1);
    out.setLocked(false);
    EXPECT_EQ(text(out), "x");
}

}  // namespace

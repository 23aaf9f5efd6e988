/*
 * Tests the clipboard calls in two settings: the first fixture covers format ids, replacing items,
 * who may hold the clipboard and emptying it, and the second runs the same calls over a real X
 * selection. The desktop test also talks to GTK directly, playing the other program that reads our
 * items and later takes the selection away. Both fixtures reset the shared clipboard state around
 * each test, but registered formats last for the whole process.
 */
#include <gtest/gtest.h>

#include <thread>

#include "clipboard/Clipboard.h"
#include "clipboard/ClipboardTesting.h"
#include "platform/window/testing/Xvfb.h"

#include <gtk/gtk.h>

namespace {

// A test that stops at a failed ASSERT can leave the clipboard open, so it is closed and emptied
// both before and after each one.
class ClipboardLayer : public ::testing::Test {
protected:
    void SetUp() override { clipboard::testing::reset(); }
    void TearDown() override { clipboard::testing::reset(); }
};

TEST_F(ClipboardLayer, FormatIdsAreStablePerName) {
    uint32_t a = clipboard::registerClipboardFormat("layer.test.a");
    uint32_t b = clipboard::registerClipboardFormat("layer.test.b");
    // Only the lower bound and the difference are checked, since the exact ids depend on what
    // earlier tests registered.
    EXPECT_GE(a, 0xC000u);
    EXPECT_NE(a, b);
    EXPECT_EQ(clipboard::registerClipboardFormat("layer.test.a"), a);
    EXPECT_EQ(clipboard::registerClipboardFormat(""), 0u);
    EXPECT_EQ(clipboard::registerClipboardFormat(nullptr), 0u);
}

TEST_F(ClipboardLayer, ItemsOfOtherFormatsStayWhenOneIsPut) {
    uint32_t a = clipboard::registerClipboardFormat("layer.test.a");
    uint32_t b = clipboard::registerClipboardFormat("layer.test.b");
    ASSERT_TRUE(clipboard::openClipboard());
    ASSERT_TRUE(clipboard::setClipboardData(a, "one", 3));
    ASSERT_TRUE(clipboard::setClipboardData(b, "two", 3));
    // The second put is longer than the first, so reading back "three" shows that both bytes and
    // length were replaced.
    ASSERT_TRUE(clipboard::setClipboardData(a, "three", 5));
    std::vector<uint8_t> got;
    ASSERT_TRUE(clipboard::getClipboardData(a, got));
    EXPECT_EQ(std::string(got.begin(), got.end()), "three");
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
    EXPECT_FALSE(clipboard::getClipboardData(a, got));
    // The 9 put in beforehand shows that a refused read leaves the output alone.
    EXPECT_EQ(got, std::vector<uint8_t>{9});
    EXPECT_FALSE(clipboard::closeClipboard());

    ASSERT_TRUE(clipboard::openClipboard());
    bool otherOpened = true, otherClosed = true;
    // This needs a second thread, because opening again on the holder's own thread succeeds. Both
    // flags start as true, so the checks pass only if the calls really returned false.
    std::thread([&] {
        otherOpened = clipboard::openClipboard();
        otherClosed = clipboard::closeClipboard();
    }).join();
    EXPECT_FALSE(otherOpened);
    EXPECT_FALSE(otherClosed);
    // Still succeeds, so the other thread's refused close did not end this session.
    EXPECT_TRUE(clipboard::closeClipboard());

    clipboard::testing::holdOpenByOtherProgram(true);
    EXPECT_FALSE(clipboard::openClipboard());
    clipboard::testing::holdOpenByOtherProgram(false);
    EXPECT_TRUE(clipboard::openClipboard());
    EXPECT_TRUE(clipboard::closeClipboard());
}

TEST_F(ClipboardLayer, EmptyingAndTheStandardTextFormat) {
    uint32_t a = clipboard::registerClipboardFormat("layer.test.a");
    EXPECT_FALSE(clipboard::emptyClipboard());  // not open
    ASSERT_TRUE(clipboard::openClipboard());
    // The array includes its terminator, so sizeof gives 6 bytes: two units and the NUL.
    const char16_t text[] = u"hi";
    EXPECT_TRUE(clipboard::setClipboardData(clipboard::kFormatUnicodeText, text, sizeof text));
    EXPECT_TRUE(clipboard::setClipboardData(a, "x", 1));
    // Neither 13 nor in the registered range that starts at 0xC000, so it is refused even with the
    // clipboard open.
    EXPECT_FALSE(clipboard::setClipboardData(12, "x", 1));  // another standard format
    std::vector<uint8_t> got;
    ASSERT_TRUE(clipboard::getClipboardData(clipboard::kFormatUnicodeText, got));
    EXPECT_EQ(got.size(), sizeof text);
    EXPECT_TRUE(clipboard::emptyClipboard());
    EXPECT_FALSE(clipboard::getClipboardData(a, got));
    EXPECT_FALSE(clipboard::getClipboardData(clipboard::kFormatUnicodeText, got));
    EXPECT_TRUE(clipboard::closeClipboard());
}

// The desktop's CLIPBOARD selection behind the same calls.
class DesktopClipboard : public ::testing::Test {
protected:
    // Skips where no display can be had. Switching the backing before the test opens the clipboard
    // matters, as the choice is made at opening.
    void SetUp() override {
        if (!platform::window::testing::ensureDisplay()) GTEST_SKIP() << "no X display (Xvfb missing)";
        clipboard::testing::useInProcess(false);
        clipboard::testing::reset();
    }
    // Goes back to in-process rather than to the default, because the display stays open and later
    // tests on this thread would otherwise use the desktop selection.
    void TearDown() override {
        clipboard::testing::useInProcess(true);
        clipboard::testing::reset();
    }
};

TEST_F(DesktopClipboard, ItemsAreOfferedAsTargetsAndReadBack) {
    uint32_t blob = clipboard::registerClipboardFormat("com.example.layer-blob");
    // Has a letter outside ASCII and one outside the 16-bit range, which takes a surrogate pair: 8
    // units with the terminator, 16 bytes.
    const char16_t text[] = u"caf\u00e9 \U0001F600";
    ASSERT_TRUE(clipboard::openClipboard());
    ASSERT_TRUE(clipboard::emptyClipboard());
    ASSERT_TRUE(clipboard::setClipboardData(clipboard::kFormatUnicodeText, text, sizeof text));
    // The zero byte in the middle shows that the length comes from the size given and not from a
    // terminator.
    ASSERT_TRUE(clipboard::setClipboardData(blob, "\x01\x00\x02", 3));
    // Nothing reaches the selection until this close, so the GTK reads below must come after it.
    ASSERT_TRUE(clipboard::closeClipboard());

    // What other programs get from the selection.
    GtkClipboard* selection = gtk_clipboard_get(GDK_SELECTION_CLIPBOARD);
    gchar* utf8 = gtk_clipboard_wait_for_text(selection);
    ASSERT_NE(utf8, nullptr);
    // The UTF-8 form of the same text, without the stored NUL: é becomes two bytes and the emoji
    // four.
    EXPECT_STREQ(utf8, "caf\xC3\xA9 \xF0\x9F\x98\x80");
    g_free(utf8);
    GtkSelectionData* data =
        gtk_clipboard_wait_for_contents(selection, gdk_atom_intern("com.example.layer-blob", FALSE));
    ASSERT_NE(data, nullptr);
    ASSERT_EQ(gtk_selection_data_get_length(data), 3);
    EXPECT_EQ(gtk_selection_data_get_data(data)[2], 2);
    gtk_selection_data_free(data);

    // And the calls read the same back.
    std::vector<uint8_t> got;
    // We still own the selection, so opening copies our published items into the session and both
    // reads are answered from there, without asking GTK.
    ASSERT_TRUE(clipboard::openClipboard());
    ASSERT_TRUE(clipboard::getClipboardData(blob, got));
    EXPECT_EQ(got, (std::vector<uint8_t>{1, 0, 2}));
    ASSERT_TRUE(clipboard::getClipboardData(clipboard::kFormatUnicodeText, got));
    EXPECT_EQ(got.size(), sizeof text);
    ASSERT_TRUE(clipboard::closeClipboard());

    // Another program takes the selection: our items are gone.
    gtk_clipboard_set_text(selection, "theirs", -1);
    // Setting the text took the selection from us, which runs our clear callback; clearing it then
    // leaves no owner. The read below therefore finds nothing staged, asks the desktop and gets no
    // data.
    gtk_clipboard_clear(selection);
    ASSERT_TRUE(clipboard::openClipboard());
    EXPECT_FALSE(clipboard::getClipboardData(blob, got));
    ASSERT_TRUE(clipboard::closeClipboard());
}

}  // namespace

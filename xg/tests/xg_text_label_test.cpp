// Text labels: wrapping, alignment, trimming, path shortening and the
// character-counting UTF-8 functions.

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "WidgetTestSupport.h"
#include "xg/graphics/XGMemoryDrawContext.h"
#include "xg/widgets/XGTextLabel.h"
#include "xg/testing/OffscreenPort.h"
#include "xg/testing/PixelProbe.h"
#include "xg/testing/RecordingDrawContext.h"
#include "DrawTestSupport.h"

using xgtesting::PixelProbe;
using xgtesting::RecordingDrawContext;

namespace {

using xgtest::kWhite;
const XGFont kSans("DejaVu Sans", 0, 0);

using xgtest::Context;

// Collects the text of both drawing calls in the order they were made, so a test can compare what
// was drawn without caring whether the label chose drawText or drawTextInWidth.
std::vector<std::string> drawnTexts(const RecordingDrawContext& rec) {
    std::vector<std::string> out;
    for (const auto& c : rec.calls)
        if (c.op == "drawText" || c.op == "drawTextInWidth") out.push_back(c.text);
    return out;
}

// 6 pixels a byte in the recording context.
TEST(XGTextLabelWrap, WrappingTable) {
    // A line may be exactly as wide as the box: at 42 pixels "aaa bbb" is 7 x 6 = 42 and stays
    // whole, while the full text needs 11 x 6 = 66. The space or newline at a break is dropped,
    // but only that one character, so "aaaa  bbbb" leaves "aaaa " with its first space (5 x 6 =
    // 30).
    const struct {
        const char* what;
        const char* text;
        int width;
        std::vector<std::string> lines;
    } cases[] = {
        {"two words fit, the third wraps", "aaa bbb ccc", 42, {"aaa bbb", "ccc"}},
        {"fits on one line", "aaa bbb ccc", 66, {"aaa bbb ccc"}},
        {"newlines, the middle line empty", "a\n\nb", 100, {"a", "", "b"}},
        {"an over-long word stands alone, uncut", "a verylongword b", 30, {"a", "verylongword", "b"}},
        {"a newline after a break candidate", "aa bb cc\ndd", 30, {"aa bb", "cc", "dd"}},
        {"double spaces", "aaaa  bbbb", 30, {"aaaa ", "bbbb"}},
        {"each word on its own line", "aaaa bbbb cccc", 24, {"aaaa", "bbbb", "cccc"}},
    };
    for (const auto& c : cases) {
        RecordingDrawContext rec;
        XGTextLabel label(nullptr, c.text, kSans, 12, kWhite, kXGAlignMultiLine);
        const XGRect rect{0, 0, c.width, 200};
        // Counting and drawing have to agree on the breaks. Both calls use the same recorder, so
        // the comparison of drawn texts below also fails if lineCount draws text itself.
        EXPECT_EQ(label.lineCount(&rec, rect), static_cast<int>(c.lines.size())) << c.what;
        EXPECT_EQ(label.draw(&rec, rect, true), static_cast<int>(c.lines.size())) << c.what;
        EXPECT_EQ(drawnTexts(rec), c.lines) << c.what;
    }
    // Without the multi-line flag everything is one line, drawn in the box.
    RecordingDrawContext rec;
    XGTextLabel single(nullptr, "aaa bbb ccc", kSans, 12, kWhite, 0);
    // The text is 66 pixels wide in a box of 10, yet without the flag it still counts as one line.
    // Empty and null text both count as no lines at all.
    EXPECT_EQ(single.draw(&rec, {0, 0, 10, 20}, true), 1);
    EXPECT_EQ(rec.callsOf("drawTextInWidth").size(), 1u);
    XGTextLabel empty(nullptr, "", kSans, 12, kWhite, 0);
    EXPECT_EQ(empty.draw(&rec, {0, 0, 10, 20}, true), 0);
    XGTextLabel none(nullptr, nullptr, kSans, 12, kWhite, 0);
    EXPECT_EQ(none.lineCount(&rec, {0, 0, 10, 20}), 0);
}

TEST(XGTextLabelWrap, LinesAreAlignedAndSpaced) {
    RecordingDrawContext rec;
    // In a box from 10 to 52, "aaa bbb" takes 42 pixels and "ccc" takes 18, so each line gets its
    // own left edge, 11 and 35 with the offset of 1. The second baseline lies one line height of
    // 14 below the first, 85 + 14 = 99.
    XGTextLabel label(nullptr, "aaa bbb ccc", kSans, 12, kWhite, kXGAlignMultiLine | kXGAlignRight | kXGAlignBottom);
    label.setOffset(1, 2, false);
    label.draw(&rec, {10, 0, 52, 100}, true);
    const auto texts = rec.callsOf("drawText");
    ASSERT_EQ(texts.size(), 2u);
    // Block height 14 x 1 + 9 + 3 = 26; the block's top 74, first baseline 74 + 9 + 2.
    EXPECT_EQ(texts[0].rect.left, 52 - 42 + 1);
    EXPECT_EQ(texts[0].rect.top, 85);
    EXPECT_EQ(texts[1].rect.left, 52 - 18 + 1);  // flush right: no trailing space
    EXPECT_EQ(texts[1].rect.top, 99);
}

TEST(XGTextLabelDraw, AlignmentTrimmingAndDisabledAlpha) {
    RecordingDrawContext rec;
    XGTextLabel label(nullptr, "0123456789", kSans, 12, kWhite, kXGAlignCenter | kXGAlignMiddle);
    label.draw(&rec, {10, 30, 40, 50}, false);  // 60 wide in 30: trimming 1 starts at the left edge
    auto calls = rec.callsOf("drawTextInWidth");
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].rect.left, 10);
    EXPECT_EQ(calls[0].rect.width(), 40 - 10 + 1);
    // The recorder has no field of its own for trimming. For drawTextInWidth it is read back from
    // radius.
    EXPECT_EQ(calls[0].radius, 1);  // the trimming passed on
    EXPECT_EQ(calls[0].rect.top, 30 + 4 + 9);  // (20 - 12) / 2 below the top, then the ascent
    EXPECT_EQ(calls[0].colour.a, 84);         // 255 x 0.33, rounded

    rec.clear();
    label.setTrimming(0, true);
    label.draw(&rec, {10, 30, 40, 50}, true);
    calls = rec.callsOf("drawTextInWidth");
    // With trimming 0 the centring is kept even when the text is too wide, which gives a left edge
    // of 10 - 15 = -5, outside the box. The clip rectangle checked below is what keeps the
    // overflow from showing.
    EXPECT_EQ(calls[0].rect.left, 10 + (30 - 60) / 2);  // centred, overflowing both sides
    EXPECT_EQ(calls[0].radius, 0);
    EXPECT_EQ(calls[0].colour.a, 255);
    EXPECT_EQ(rec.callsOf("pushClipRect")[0].rect, (XGRect{10, 30, 40, 50}));

    // Opacities outside 0 to 1 are clamped to the nearer end and not rejected.
    label.setDisabledOpacity(7.0f, false);
    EXPECT_EQ(label.getDisabledOpacity(), 1.0f);
    label.setDisabledOpacity(-1.0f, false);
    EXPECT_EQ(label.getDisabledOpacity(), 0.0f);
}

TEST(XGTextLabelDraw, TextOriginFollowsVerticalAlignment) {
    XGTextLabel label(nullptr, "x", kSans, 12, kWhite, kXGAlignRight);
    label.setOffset(3, 1, false);
    // textOrigin takes no context, so the test measures the same font and size itself. The
    // expected values then follow the metrics of the installed font and need no fixed numbers.
    Context dc(XGCreateMemoryDrawContext({1, 1}));
    dc->setFont(kSans, 12);
    const float ascent = dc->fontAscent(), h = dc->fontAscent() + dc->fontDescent();
    const XGRect rect{5, 10, 50, 40};
    // The x value is just the offset of 3, although the label is aligned right: horizontal
    // alignment plays no part here. The y value is a baseline relative to the rectangle's top,
    // rounded by adding 0.5 and truncating.
    EXPECT_EQ(label.textOrigin(rect), (XGPoint{3, int(ascent + 1 + 0.5f)}));
    label.setAlignment(kXGAlignMiddle, false);
    // Rounding happens with the rectangle's top included, and the top of 10 is subtracted
    // afterwards. The test keeps that order of steps so that it rounds the same sum.
    EXPECT_EQ(label.textOrigin(rect).y, int(ascent + 1 + ((30 - h) * 0.5f + 10) + 0.5f) - 10);
    label.setAlignment(kXGAlignBottom, false);
    EXPECT_EQ(label.textOrigin(rect).y, int(ascent + 1 + (40 - h) + 0.5f) - 10);
}

// Real glyphs: whatever the trimming, a cut line's ink stays in the box.
TEST(XGTextLabelDraw, TrimmedInkStaysInsideTheBox) {
    const char* text = "The quick brown fox jumps over the lazy dog";
    const XGRect box{20, 4, 120, 28};
    for (int trimming : {1, 4}) {
        // The context is wider and taller than the box, so ink that escapes has somewhere to show
        // up. Each trimming gets a new one, since ink left from the previous pass would widen the
        // measured bounds.
        Context dc(XGCreateMemoryDrawContext({200, 32}));
        XGTextLabel label(nullptr, text, kSans, 13, kWhite, kXGAlignCenter | kXGAlignMiddle);
        label.setTrimming(trimming, true);
        label.draw(dc.get(), box, true);
        PixelProbe probe(dc.get());
        const XGRect ink = probe.inkBounds();
        ASSERT_FALSE(ink.isEmpty()) << trimming;
        EXPECT_GE(ink.left, box.left) << trimming;
        EXPECT_LE(ink.right, box.right) << trimming;
        EXPECT_LE(ink.left, box.left + 2) << trimming;  // a cut line starts at the left edge
    }
    Context dc(XGCreateMemoryDrawContext({200, 32}));
    XGTextLabel uncut(nullptr, text, kSans, 13, kWhite, kXGAlignCenter | kXGAlignMiddle);
    uncut.setTrimming(0, true);
    uncut.draw(dc.get(), box, true);
    PixelProbe probe(dc.get());
    const XGRect ink = probe.inkBounds();
    EXPECT_EQ(ink.left, box.left);  // centred and overflowing: clipped on both sides
    EXPECT_EQ(ink.right, box.right);
}

TEST(XGTextLabelText, LimitCountsCharacters) {
    XGTextLabel label(nullptr, nullptr, kSans, 12, kWhite, 0);
    label.setTextLimit(5);
    // The literal is split after the two-byte character because a hex escape takes in every hex
    // digit that follows, and "b", "c" and "d" are hex digits. The limit of 5 keeps five
    // characters, which here are six bytes.
    label.setText("a\xc3\xa9" "bcdefghij", false);  // eleven characters, the second two bytes
    EXPECT_STREQ(label.getText(), "a\xc3\xa9" "bcd");
    label.setText(nullptr, false);
    EXPECT_EQ(label.getText(), nullptr);

    xgtesting::OffscreenPort port(100, 100);
    port.rootWidget()->setVisible(true, false);
    auto* owner = new XGPanelWidget(1, {10, 10, 50, 30}, kWhite, nullptr);
    port.rootWidget()->addChild(owner, false);
    XGTextLabel owned(owner, "abcdef", kSans, 12, kWhite, 0);
    // Adding the panel may already have recorded damage, so the list is emptied first. Lowering
    // the limit then cuts the text already held, and the owner's frame is the one rectangle
    // damaged.
    port.damage.clear();
    owned.setTextLimit(3);
    EXPECT_STREQ(owned.getText(), "abc");
    ASSERT_EQ(port.damage.size(), 1u);
    EXPECT_EQ(port.damage[0], (XGRect{10, 10, 50, 30}));
    // Taking the limit away does not bring back the characters that were cut. This call and the
    // colour change after it add one damage rectangle between them.
    owned.setTextLimit(0);
    EXPECT_STREQ(owned.getText(), "abc");
    owned.setColor(kWhite, true);
    EXPECT_EQ(port.damage.size(), 2u);

    XGTextLabel copy(owned);
    EXPECT_STREQ(copy.getText(), "abc");
    EXPECT_EQ(copy.getTrimming(), 0);
    EXPECT_EQ(copy.getOwner(), owner);
    XGTextLabel other(nullptr, nullptr, kSans, 10, kWhite, 0);
    other.copyFrom(owned, nullptr);
    EXPECT_STREQ(other.getText(), "abc");
    XGTextLabel keeps(nullptr, "mine", kSans, 10, kWhite, 0);
    keeps.copyFrom(other, nullptr);
    XGTextLabel textless(nullptr, nullptr, kSans, 10, kWhite, 0);
    // A source without text leaves the target's text alone. "mine" was replaced by "abc" in the
    // first copy, and "abc" survives the second.
    keeps.copyFrom(textless, nullptr);
    EXPECT_STREQ(keeps.getText(), "abc");
}

TEST(XGUtf8Chars, LengthCopyAndFind) {
    // Counting stops at the first malformed byte and returns the characters before it, so
    // "ab\x80z" gives 2 and the valid "z" is not reached. The third row has characters of two,
    // three and four bytes, nine bytes in all, and gives 3.
    const struct {
        const char* text;
        unsigned length;
    } lengths[] = {
        {"", 0},
        {"abc", 3},
        {"\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80", 3},
        {"a\xc3", 1},              // cut by the NUL
        {"ab\xe2\x82", 2},         // cut three-byte sequence
        {"ab\x80z", 2},            // stray continuation byte
        {"a\xff", 1},
        {"a\xf8\x88\x80\x80\x80", 1},  // five-byte leads are no UTF-8
        {"a\xc3(", 1},             // a lead without its continuation
    };
    for (const auto& c : lengths) EXPECT_EQ(XGUtf8Length(c.text), c.length) << c.text;
    EXPECT_EQ(XGUtf8Length(nullptr), 0u);

    char out[16];
    // The filler makes an untouched buffer visible: a limit of 0 must not even write a terminator.
    std::memset(out, 'x', sizeof out);
    EXPECT_EQ(XGUtf8CopyChars(out, "abc", 0), 0u);
    EXPECT_EQ(out[0], 'x');  // nothing written
    EXPECT_EQ(XGUtf8CopyChars(nullptr, "abc", 2), 0u);
    // The limit and the result are in characters, not bytes. Two characters take three bytes here
    // plus the terminator, so a caller must size the buffer for bytes.
    EXPECT_EQ(XGUtf8CopyChars(out, "\xc3\xa9z\xe2\x82\xac", 2), 2u);
    EXPECT_STREQ(out, "\xc3\xa9z");
    EXPECT_EQ(XGUtf8CopyChars(out, "ab", 5), 2u);
    EXPECT_STREQ(out, "ab");
    EXPECT_EQ(XGUtf8CopyChars(out, "ab\xe2\x82", 5), 0u);  // malformed: what was copied, and 0
    EXPECT_STREQ(out, "ab");

    const char* text = "\xc3\xa9 b\nc";
    // The result points into the text by bytes: the space is the second character but sits at
    // offset 2, after the two-byte character.
    EXPECT_EQ(XGUtf8FindAnyOf(text, " \n"), text + 2);
    EXPECT_EQ(XGUtf8FindAnyOf(text + 3, " \n"), text + 4);
    EXPECT_EQ(XGUtf8FindAnyOf("abc", " "), nullptr);
    EXPECT_EQ(XGUtf8FindAnyOf("a\xff b", " "), nullptr);  // the scan stops at the bad byte
    EXPECT_EQ(XGUtf8FindAnyOf("a\xc3", " "), nullptr);
}

TEST(XGCompactPathTest, StepsOfShortening) {
    RecordingDrawContext rec;  // 6 pixels a byte
    // The path has 34 bytes. Parts go from the left, starting after the first one, and a single
    // "..." stands for the whole run; the first part goes last. Dropping "Users" gives 34 - 5 + 3
    // = 32 bytes, or 192 pixels, which fits only from 193 on.
    const char* path = "C:/Users/me/Documents/Presets/file";
    const struct {
        int width;
        const char* expect;
    } steps[] = {
        {6 * 32 + 1, "C:/.../me/Documents/Presets/file"},
        {6 * 29 + 1, "C:/.../Documents/Presets/file"},
        {6 * 19 + 1, "C:/.../Presets/file"},
        {6 * 11 + 1, "C:/.../file"},
        {6 * 8 + 1, ".../file"},
        {6 * 8, nullptr},  // strictly narrower than the width
    };
    for (const auto& s : steps) {
        char* shortened = XGCompactPath(&rec, path, s.width);
        if (s.expect) {
            ASSERT_NE(shortened, nullptr) << s.width;
            EXPECT_STREQ(shortened, s.expect);
        } else {
            EXPECT_EQ(shortened, nullptr);
        }
        // The caller owns the result and releases it with free, which accepts null for the widths
        // where nothing fits.
        std::free(shortened);
    }
    EXPECT_EQ(XGCompactPath(&rec, "file", 1000), nullptr);  // one part: nothing to remove
    EXPECT_EQ(XGCompactPath(&rec, "///", 1000), nullptr);
    // At least one part is removed even when the whole path would fit, so a caller has to check
    // the full width first. The leading slash is kept, and "home" counts as the first part.
    char* leading = XGCompactPath(&rec, "/home/me/x", 1000);
    EXPECT_STREQ(leading, "/home/.../x");
    std::free(leading);
}

// Removed parts shorter than "..." join into more than the path's length.
TEST(XGCompactPathTest, JoinLongerThanThePathIsComplete) {
    RecordingDrawContext rec;
    // Replacing "a" by "..." turns 16 bytes into 18, so a buffer sized by the path's own length
    // would be too small.
    const char* path = "x/a/b/c/yyyyyyyy";
    char* shortened = XGCompactPath(&rec, path, 1000);
    ASSERT_NE(shortened, nullptr);
    EXPECT_STREQ(shortened, "x/.../b/c/yyyyyyyy");
    EXPECT_GT(std::strlen(shortened), std::strlen(path));
    std::free(shortened);

    // Null entries mark removed parts, and neighbouring ones share a single "...". If the buffer
    // cannot hold the text and its terminator, the join fails and leaves an empty string, not a
    // cut one.
    const char* parts[] = {"x", nullptr, nullptr, "c"};
    char small[6];
    EXPECT_FALSE(XGJoinPathParts(&rec, parts, 4, 1000, small, sizeof small));  // "x/.../c" needs 8
    EXPECT_STREQ(small, "");
    char room[8];
    EXPECT_TRUE(XGJoinPathParts(&rec, parts, 4, 1000, room, sizeof room));
    EXPECT_STREQ(room, "x/.../c");
}

TEST(XGCompactPathTest, LabelDrawsTheShortFormOrTheWholePath) {
    RecordingDrawContext rec;
    XGTextLabel label(nullptr, "C:/Users/me/Documents/Presets/file", kSans, 12, kWhite, 0);
    label.setTrimming(4, true);
    // The inner width is 125 - 10 = 115, just above the 114 pixels of the 19 characters, as the
    // strict comparison demands.
    label.draw(&rec, {0, 0, 6 * 19 + 11, 20}, true);  // room for 19 characters once 10 are kept back
    EXPECT_EQ(drawnTexts(rec), std::vector<std::string>{"C:/.../Presets/file"});
    rec.clear();
    // Only 30 pixels remain, and even ".../file" needs more than 48. The label then falls back to
    // drawText with the full path.
    label.draw(&rec, {0, 0, 40, 20}, true);  // nothing fits: the whole path, clipped
    EXPECT_EQ(drawnTexts(rec), std::vector<std::string>{"C:/Users/me/Documents/Presets/file"});
    EXPECT_EQ(rec.callsOf("drawText").size(), 1u);
    rec.clear();
    label.draw(&rec, {0, 0, 400, 20}, true);  // fits: drawn in the box
    EXPECT_EQ(rec.callsOf("drawTextInWidth").size(), 1u);
}

TEST(XGTextLabelDraw, ScreenshotOfLabels) {
    Context dc(XGCreateMemoryDrawContext({240, 100}));
    dc->fillRect({0, 0, 240, 100}, XGColor{0x27, 0x2a, 0x30, 255});
    XGTextLabel wrapped(nullptr, "Wrapped text in a narrow box,\nwith a second paragraph.", kSans, 12,
                        XGColor{0xe8, 0xe8, 0xea, 255}, kXGAlignMultiLine);
    // The line count depends on the real font, so only a minimum is checked: two paragraphs, at
    // least one of them wrapped.
    EXPECT_GE(wrapped.draw(dc.get(), {8, 8, 120, 92}, true), 3);
    XGTextLabel cut(nullptr, "A long single line that is cut", kSans, 12, XGColor{0xa2, 0xa7, 0xb0, 255},
                    kXGAlignCenter | kXGAlignMiddle);
    cut.draw(dc.get(), {128, 8, 232, 32}, true);
    XGTextLabel off(nullptr, "Disabled", kSans, 12, XGColor{0xe8, 0xe8, 0xea, 255}, kXGAlignRight | kXGAlignBottom);
    off.draw(dc.get(), {128, 40, 232, 92}, false);
    XGImage* shot = dc->createImage();
    ASSERT_NE(shot, nullptr);
    // The picture is written for a person to look at; its pixels are not compared. The directory
    // has to exist before the file is written, and the image is released afterwards.
    std::filesystem::create_directories(KASMO_TEST_ARTIFACTS_DIR);
    EXPECT_TRUE(xgtesting::writePng(KASMO_TEST_ARTIFACTS_DIR "/labels.png", shot));
    shot->release();
}

}  // namespace

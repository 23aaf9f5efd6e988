#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>

#include "testsupport/TempFolder.h"
#include "xg/graphics/XGDrawContext.h"
#include "xg/graphics/XGImage.h"
#include "xg/graphics/XGMemoryDrawContext.h"
#include "xg/core/XGUtf8.h"
#include "xg/testing/PixelProbe.h"
#include "DrawTestSupport.h"

using xgtesting::PixelProbe;

namespace {

using xgtest::kBlack;
const char* kMono = "/usr/share/fonts/truetype/dejavu/DejaVuSansMono.ttf";

using xgtest::Context;

Context textContext(int w, int h, const char* font, int size) {
    Context dc(XGCreateMemoryDrawContext({w, h}));
    dc->setFont(XGFont(font, 0, 0), size);
    return dc;
}

using xgtest::readAll;

void put16(std::string& s, size_t at, uint32_t v) {
    s[at] = char(v >> 8);
    s[at + 1] = char(v);
}
void put32(std::string& s, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) s[at + size_t(i)] = char(v >> (24 - 8 * i));
}
uint32_t get16(const std::string& s, size_t at) { return (uint8_t(s[at]) << 8) | uint8_t(s[at + 1]); }

// The font file with a new name table naming it family (Windows records only).
std::string renamed(const std::string& ttf, const std::string& family) {
    std::string out = ttf;
    while (out.size() % 4) out += '\0';
    const uint32_t nameOffset = uint32_t(out.size());
    const struct { uint32_t id; std::string text; } records[] = {{1, family}, {2, "Book"}, {4, family}};
    std::string strings, table(6 + 12 * 3, '\0');
    put16(table, 0, 0);
    put16(table, 2, 3);
    put16(table, 4, uint32_t(table.size()));
    for (int i = 0; i < 3; ++i) {
        std::string utf16be;
        for (char c : records[i].text) utf16be += std::string{'\0', c};
        const size_t r = 6 + 12 * size_t(i);
        put16(table, r, 3);
        put16(table, r + 2, 1);
        put16(table, r + 4, 0x409);
        put16(table, r + 6, records[i].id);
        put16(table, r + 8, uint32_t(utf16be.size()));
        put16(table, r + 10, uint32_t(strings.size()));
        strings += utf16be;
    }
    table += strings;
    out += table;
    const uint32_t tables = get16(ttf, 4);
    for (uint32_t t = 0; t < tables; ++t) {
        const size_t rec = 12 + 16 * t;
        if (ttf.compare(rec, 4, "name") == 0) {
            put32(out, rec + 8, nameOffset);
            put32(out, rec + 12, uint32_t(table.size()));
        }
    }
    return out;
}

}  // namespace

TEST(XGTextTest, DefaultNamesResolveThroughThePinnedAliases) {
    for (const char* name : {"Helvetica", "Verdana", "Liberation Sans", "DejaVu Serif"}) {
        SCOPED_TRACE(name);
        Context dc = textContext(1, 1, name, 12);
        EXPECT_GT(dc->measureText("Kasmo", 0), 20u);
        EXPECT_GT(dc->fontAscent(), 9.0f);
        EXPECT_EQ(dc->fontBaseline(), dc->fontAscent());
        EXPECT_GT(dc->lineSpacing(), dc->fontAscent() + dc->fontDescent() - 0.01f);
    }
    // Helvetica is Liberation Sans here, Verdana DejaVu Sans: different widths.
    Context h = textContext(1, 1, "Helvetica", 20);
    Context v = textContext(1, 1, "Verdana", 20);
    EXPECT_NE(h->measureText("Kasmo Edit", 0), v->measureText("Kasmo Edit", 0));

    // A name found nowhere draws nothing and measures 0.
    Context none = textContext(40, 40, "No Such Family", 12);
    EXPECT_EQ(none->measureText("abc", 0), 0u);
    none->drawText({2, 20}, "abc", 0, kBlack);
    EXPECT_EQ(PixelProbe(none.get()).inkCount(), 0);
    EXPECT_EQ(none->fontAscent(), 12.0f);  // without a family the ratio is 1
}

TEST(XGTextTest, MeasuringFollowsLengthRulesAndSize) {
    Context dc = textContext(1, 1, "Verdana", 12);
    EXPECT_EQ(dc->measureText("", 0), 0u);  // empty text: 0, not a wrapped negative
    EXPECT_EQ(dc->measureText("abc", -1), 0u);
    EXPECT_EQ(dc->measureText(nullptr, 0), 0u);
    const unsigned abc = dc->measureText("abc", 0);
    EXPECT_EQ(dc->measureText("abcdef", 3), abc);
    // Widths grow with the size; the family is kept while the font stays.
    dc->setFont(XGFont("Verdana", 0, 0), 24);
    const unsigned twice = dc->measureText("abc", 0);
    EXPECT_NEAR(double(twice), 2.0 * abc, 2.0);
    dc->setFont(XGFont("Verdana", 0, 1), 24);  // bold is wider
    EXPECT_GT(dc->measureText("abc", 0), twice);
}

TEST(XGTextTest, BaselineLandsOnThePoint) {
    for (const char* font : {"Helvetica", "Verdana"}) {
        SCOPED_TRACE(font);
        Context dc = textContext(120, 40, font, 20);
        dc->drawText({10, 20}, "HHH", 0, kBlack);
        const XGRect ink = PixelProbe(dc.get()).inkBounds(96);
        EXPECT_EQ(ink.bottom, 20);        // capitals sit on the baseline
        EXPECT_NEAR(ink.left, 11, 1.5);   // the point is the left end of the baseline
        EXPECT_NEAR(ink.top, 20 - 14, 1.5);
        // Ink starts near the point whatever the size: the padding is taken back.
        Context big = textContext(200, 80, font, 40);
        big->drawText({10, 60}, "HHH", 0, kBlack);
        const XGRect bigInk = PixelProbe(big.get()).inkBounds(96);
        EXPECT_EQ(bigInk.bottom, 60);
        EXPECT_NEAR(bigInk.left, 12, 2.5);
    }
}

TEST(XGTextTest, TrimmingKeepsTheTextInsideTheBox) {
    const char* text = "A label far too long for its little box";
    Context full = textContext(400, 40, "Verdana", 14);
    full->drawTextInWidth({10, 20}, text, 0, kBlack, 80, 0, true);  // trim 0: not cut
    EXPECT_GT(PixelProbe(full.get()).inkBounds(64).right, 200);

    Context ellipsis = textContext(400, 40, "Verdana", 14);
    ellipsis->drawTextInWidth({10, 20}, text, 0, kBlack, 80, 1, true);
    const XGRect e = PixelProbe(ellipsis.get()).inkBounds(64);
    EXPECT_LE(e.right, 10 + 80);
    EXPECT_GT(e.right, 10 + 40);
    EXPECT_EQ(e.bottom, 20 + 0);  // no descenders in "A label far t...": baseline kept

    Context cut = textContext(400, 40, "Verdana", 14);
    cut->drawTextInWidth({10, 20}, text, 0, kBlack, 80, 1, false);
    const XGRect c = PixelProbe(cut.get()).inkBounds(64);
    EXPECT_LE(c.right, 10 + 80);
    EXPECT_GT(c.right, 10 + 40);

    // The ellipsis shows: the two cut drawings differ.
    PixelProbe pe(ellipsis.get()), pc(cut.get());
    int differ = 0;
    for (int y = 0; y < 40; ++y)
        for (int x = 0; x < 400; ++x) differ += pe.alphaAt(x, y) != pc.alphaAt(x, y);
    EXPECT_GT(differ, 0);
}

// A private font file wins over an installed family of the same name; a
// name differing only in case goes to the installed fonts.
TEST(XGTextTest, PrivateFontPrecedence) {
    testsupport::TempFolder folder("xgfonts");
    // The monospaced face, renamed to the proportional family's name.
    folder.write("impostor.ttf", renamed(readAll(kMono), "DejaVu Sans"));
    const std::string path = folder / "impostor.ttf";
    char16_t* wide = XGUtf8ToWide(kXGCodePageUtf8, path.c_str(), 0);
    ASSERT_TRUE(XGAddFontFileW(wide));
    std::free(wide);
    EXPECT_FALSE(XGAddFontFileW(u"/nonexistent/font.ttf"));

    Context priv = textContext(1, 1, "DejaVu Sans", 20);
    EXPECT_EQ(priv->measureText("iiii", 0), priv->measureText("MMMM", 0));  // monospaced

    Context installed = textContext(1, 1, "dejavu sans", 20);
    EXPECT_LT(installed->measureText("iiii", 0) + 10, installed->measureText("MMMM", 0));

    // Changing the font drops the family; the same font with a new size keeps it.
    priv->setFont(XGFont("dejavu sans", 0, 0), 20);
    EXPECT_LT(priv->measureText("iiii", 0) + 10, priv->measureText("MMMM", 0));
}

// Measured widths agree with what is drawn, and plain ASCII (shaped on its
// own) agrees with text that goes through the full layout.
TEST(XGTextTest, MeasuredWidthMatchesDrawing) {
    for (const char* font : {"Helvetica", "Verdana"}) {
        SCOPED_TRACE(font);
        Context dc = textContext(300, 40, font, 18);
        const char* label = "Kasmo Edit 12 Amp";
        const float advance = float(dc->measureText(label, 0)) - 18.0f / 6.0f;
        dc->drawText({10, 25}, label, 0, kBlack);
        const XGRect ink = PixelProbe(dc.get()).inkBounds(32);
        EXPECT_GE(float(ink.right), 10 + advance - 3);
        EXPECT_LE(float(ink.right), 10 + advance + 1.5f);
        // e and e-acute have the same advance in both families.
        EXPECT_NEAR(double(dc->measureText("Kasmo Edite", 0)), double(dc->measureText("Kasmo Edit\xC3\xA9", 0)), 1.0);
    }
}

// A character the font lacks comes from another installed font.
TEST(XGTextTest, MissingGlyphsFallBackToAnotherFont) {
    Context dc = textContext(60, 40, "Helvetica", 20);  // Liberation Sans has no U+2605
    const char* star = "\xE2\x98\x85";
    EXPECT_GT(dc->measureText(star, 0), 10u);
    dc->drawText({10, 25}, star, 0, kBlack);
    const XGRect ink = PixelProbe(dc.get()).inkBounds(64);
    EXPECT_GT(ink.width(), 8);
    EXPECT_GT(ink.height(), 8);
}

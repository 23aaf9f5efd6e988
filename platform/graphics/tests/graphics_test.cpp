/*
 * Drives the graphics library through its free functions and checks what comes back: status codes,
 * pixel values, font metrics and, for private fonts, Fontconfig's own list of application fonts.
 * Drawing tests paint on a bitmap laid over a caller's pixel array, then sync before looking,
 * because painted pixels reach that array only by a write-back. Font tests run between startup and
 * shutdown and lean on process-wide state, namely the file-open counter and the current Fontconfig
 * configuration. Sharing of that configuration is chosen before startup and switched off again
 * after shutdown, so that one test's choice does not carry into the next.
 */
#include <fontconfig/fontconfig.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <thread>
#include <vector>

#include "platform/graphics/Graphics.h"

using namespace platform::graphics;

namespace {

// A bitmap over caller pixels with a graphics on it.
struct Canvas {
    // The stride is in bytes, four per pixel with no padding, which is what lets at() index by
    // width. The checks are EXPECT because gtest's ASSERT macros return from the function and
    // cannot be used in a constructor.
    explicit Canvas(int w, int h) : width(w), pixels(size_t(w) * size_t(h), 0) {
        EXPECT_EQ(createBitmapFromScan0(w, h, w * 4, pixels.data(), &bitmap), Status::Ok);
        EXPECT_EQ(createGraphicsForBitmap(bitmap, &g), Status::Ok);
    }
    // The graphics goes before the bitmap it draws on. The pixel vector is a member, so it is
    // destroyed after this body and outlives both.
    ~Canvas() {
        deleteGraphics(g);
        deleteBitmap(bitmap);
    }
    // Coordinates are not checked: x must be below width and y below the height, or the index runs
    // into another row or past the vector.
    Argb at(int x, int y) {
        syncBitmapPixels(bitmap);
        return pixels[size_t(y) * size_t(width) + size_t(x)];
    }
    // Counts pixels that are not fully zero, whatever their colour. A pixel painted twice counts
    // once, and a partly covered one counts as much as a solid one.
    int ink() {
        syncBitmapPixels(bitmap);
        int n = 0;
        for (Argb p : pixels) n += p != 0;
        return n;
    }
    int width;
    std::vector<Argb> pixels;
    Bitmap* bitmap = nullptr;
    Graphics* g = nullptr;
};

}  // namespace

// Strokes sit on pixel centres, fills between edges.
TEST(PlatformGraphics, PixelModel) {
    Canvas c(12, 12);
    Pen pen;
    pen.color = 0xFFFF0000;
    pen.startCap = pen.endCap = LineCap::Square;
    // Both end points are pixel centres, so 0 to 9 covers ten pixels, the last being (9,0).
    drawLine(c.g, pen, 0, 0, 9, 0);
    EXPECT_EQ(c.ink(), 10);
    EXPECT_EQ(c.at(9, 0), 0xFFFF0000u);
    // The rectangle covers columns 0 to 9 and rows 2 to 11, clear of the line in row 0, so the ink
    // is 10 + 100 = 110. Its last pixel is (9,11), and column 10 stays untouched.
    fillRectangle(c.g, 0xFF0000FF, 0, 2, 10, 10);
    EXPECT_EQ(c.ink(), 110);
    EXPECT_EQ(c.at(9, 11), 0xFF0000FFu);
    EXPECT_EQ(c.at(10, 11), 0u);

    // A hairline pen still draws one pixel wide, antialiased or not.
    Canvas thin(12, 12);
    setSmoothingMode(thin.g, SmoothingMode::AntiAlias);
    pen.width = 0.01f;
    // The square caps set above still apply. Columns 2 to 8 give seven pixels, and full alpha
    // shows that the tiny width does not thin the coverage.
    drawLine(thin.g, pen, 2, 5, 8, 5);
    EXPECT_EQ(thin.ink(), 7);
    EXPECT_EQ(thin.at(5, 5) >> 24, 255u);
}

TEST(PlatformGraphics, RestoreDiscardsLaterStates) {
    Canvas c(10, 10);
    GraphicsState outer = 0, inner = 0;
    ASSERT_EQ(saveGraphics(c.g, &outer), Status::Ok);
    setClipRect(c.g, 0, 0, 2, 2, CombineMode::Intersect);
    setSmoothingMode(c.g, SmoothingMode::AntiAlias);
    ASSERT_EQ(saveGraphics(c.g, &inner), Status::Ok);
    setClipRect(c.g, 0, 0, 1, 1, CombineMode::Intersect);
    // Going back to the outer state drops the inner one saved after it, so its handle is refused
    // next. Both clips and the smoothing mode were set after the outer save, so all of them are
    // undone.
    ASSERT_EQ(restoreGraphics(c.g, outer), Status::Ok);
    EXPECT_EQ(restoreGraphics(c.g, inner), Status::InvalidParameter);  // discarded with it
    SmoothingMode mode;
    getSmoothingMode(c.g, &mode);
    EXPECT_EQ(mode, SmoothingMode::None);
    fillRectangle(c.g, 0xFF00FF00, 0, 0, 10, 10);
    // With either clip still in force the fill would leave 4 pixels or 1 instead of all 100.
    EXPECT_EQ(c.ink(), 100);
}

TEST(PlatformGraphics, ClipPathsUseTheAlternateRule) {
    Canvas c(10, 10);
    Path* path = nullptr;
    ASSERT_EQ(createPath(FillMode::Alternate, &path), Status::Ok);
    addPathRectangle(path, 0, 0, 6, 6);
    addPathRectangle(path, 4, 4, 6, 6);  // the overlap is outside
    setClipPath(c.g, path, CombineMode::Intersect);
    fillRectangle(c.g, 0xFF000000, 0, 0, 10, 10);
    // The squares share columns and rows 4 to 5, which is 4 pixels. Those are counted in both 36s
    // and belong to neither under the alternate rule, so 8 come off and 64 remain.
    EXPECT_EQ(c.ink(), 36 + 36 - 2 * 4);
    EXPECT_EQ(c.at(5, 5), 0u);
    resetClip(c.g);
    setClipPath(c.g, path, CombineMode::Replace);
    // Excluding the path from a clip equal to it leaves an empty clip, which must block all
    // drawing and not act as no clip. The white fill therefore leaves the earlier black at (0,0).
    setClipPath(c.g, path, CombineMode::Exclude);  // nothing left
    fillRectangle(c.g, 0xFFFFFFFF, 0, 0, 10, 10);
    EXPECT_EQ(c.at(0, 0), 0xFF000000u);
    deletePath(path);
}

TEST(PlatformGraphics, BitmapsKeepStraightAlphaAndCloneAreas) {
    // Translucent values show whether straight alpha survives: 0x80FF0000 held premultiplied would
    // be 0x80800000 and has to be divided back on reading.
    std::vector<Argb> px = {0x80FF0000, 0x00000000, 0xFF102030, 0x40FFFFFF};
    Bitmap* b = nullptr;
    ASSERT_EQ(createBitmapFromScan0(2, 2, 8, px.data(), &b), Status::Ok);
    std::vector<Argb> back;
    ASSERT_EQ(readBitmapPixels(b, &back), Status::Ok);
    EXPECT_EQ(back, px);
    Bitmap* part = nullptr;
    ASSERT_EQ(cloneBitmapArea(b, 0, 1, 2, 1, &part), Status::Ok);
    readBitmapPixels(part, &back);
    EXPECT_EQ(back, (std::vector<Argb>{0xFF102030, 0x40FFFFFF}));
    deleteBitmap(part);
    // Columns 1 and 2 are asked of a bitmap two wide, so the area is refused rather than trimmed.
    // The output still held the deleted clone's pointer, so the null checked next was put there by
    // the failing call.
    EXPECT_EQ(cloneBitmapArea(b, 1, 1, 2, 1, &part), Status::InvalidParameter);
    EXPECT_EQ(part, nullptr);
    deleteBitmap(b);
    deleteBitmap(nullptr);
    EXPECT_EQ(createBitmap(0, 5, &b), Status::InvalidParameter);
}


// Over pixels the caller says are cleared nothing is read: the bitmap starts
// transparent whatever they hold, and draws and writes back as any other.
TEST(PlatformGraphics, BitmapsOverClearedPixelsStartTransparent) {
    // The filler is opaque and non-zero, so any of it that was read into the bitmap would show up
    // in the final comparison.
    std::vector<Argb> px(12, 0xFF123456);
    Bitmap* b = nullptr;
    ASSERT_EQ(createBitmapFromClearedScan0(4, 3, 16, px.data(), &b), Status::Ok);
    Graphics* g = nullptr;
    ASSERT_EQ(createGraphicsForBitmap(b, &g), Status::Ok);
    fillRectangle(g, 0xFF00FF00, 1, 1, 2, 1);
    ASSERT_EQ(syncBitmapPixels(b), Status::Ok);
    // Row 1 starts at index 4, so columns 1 and 2 are indices 5 and 6. The other ten must have
    // been overwritten with zero by the sync.
    for (int i = 0; i < 12; ++i) EXPECT_EQ(px[size_t(i)], i == 5 || i == 6 ? 0xFF00FF00u : 0u) << i;
    deleteGraphics(g);
    deleteBitmap(b);
    EXPECT_EQ(createBitmapFromClearedScan0(0, 3, 16, px.data(), &b), Status::InvalidParameter);
    EXPECT_EQ(createBitmapFromClearedScan0(4, 3, 16, nullptr, &b), Status::InvalidParameter);
}

// A part written back changes the caller's pixels there and nowhere else,
// whatever part of the area lies outside the bitmap.
TEST(PlatformGraphics, PartsWrittenBackStayInsideTheArea) {
    struct Case {
        Rect area;
        // Right and bottom are exclusive, and four zeros describe an empty region that no pixel
        // matches.
        int left, top, right, bottom;   // what must change, or nothing
    };
    // The second area runs from -3 to 2 across and -3 to 1 down, so only columns 0 and 1 of row 0
    // remain. The largest int as a size must clip to 5 by 4. The last two are empty: one has no
    // width, the other starts just past the right edge.
    const Case cases[] = {
        {{1, 1, 2, 2}, 1, 1, 3, 3},
        {{-3, -3, 5, 4}, 0, 0, 2, 1},
        {{3, 2, 100, 100}, 3, 2, 5, 4},
        {{0, 0, 2147483647, 2147483647}, 0, 0, 5, 4},
        {{2, 1, 0, 3}, 0, 0, 0, 0},
        {{5, 0, 3, 3}, 0, 0, 0, 0},
    };
    for (const Case& c : cases) {
        std::vector<Argb> px(20, 0);
        Bitmap* b = nullptr;
        Graphics* g = nullptr;
        ASSERT_EQ(createBitmapFromScan0(5, 4, 20, px.data(), &b), Status::Ok);
        ASSERT_EQ(createGraphicsForBitmap(b, &g), Status::Ok);
        // The whole bitmap is painted while the caller's pixels are still zero, so a pixel that
        // stays zero was not written back.
        fillRectangle(g, 0x80FF0000, 0, 0, 5, 4);
        ASSERT_EQ(syncBitmapPixels(b, c.area), Status::Ok);
        for (int y = 0; y < 4; ++y)
            for (int x = 0; x < 5; ++x) {
                const bool inside = x >= c.left && x < c.right && y >= c.top && y < c.bottom;
                EXPECT_EQ(px[size_t(y * 5 + x)], inside ? 0x80FF0000u : 0u)
                    << "area " << c.area.x << "," << c.area.y << " " << c.area.width << "x" << c.area.height
                    << " at " << x << "," << y;
            }
        deleteGraphics(g);
        deleteBitmap(b);
    }
    EXPECT_EQ(syncBitmapPixels(nullptr, Rect{0, 0, 1, 1}), Status::InvalidParameter);
}
// While the hook is off, creation, decoding and startup all report NotAvailable, even for input
// that gets a different error once graphics is on.
TEST(PlatformGraphics, TheTestHookTurnsGraphicsOff) {
    setAvailableForTesting(false);
    Bitmap* b = nullptr;
    EXPECT_EQ(createBitmap(4, 4, &b), Status::NotAvailable);
    DecodedImage d;
    const unsigned char png[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    EXPECT_EQ(decodeImage(png, sizeof png, &d), Status::NotAvailable);
    EXPECT_EQ(startup(), Status::NotAvailable);
    // Besides allowing the next checks, this has to be undone before the test ends, or later tests
    // would find graphics off.
    setAvailableForTesting(true);
    // Eight signature bytes are enough to be recognised as PNG but hold no image, hence a general
    // failure. The GIF header below gets the unknown-format status instead.
    EXPECT_EQ(decodeImage(png, sizeof png, &d), Status::GenericError);
    EXPECT_EQ(decodeImage("GIF89a..", 8, &d), Status::UnknownImageFormat);
}

namespace {

// Everything starts at zero, so a face that could not be read shows as an em of 0. The defaulted
// comparison covers all four values.
struct FaceMetrics {
    uint16_t em = 0, ascent = 0, descent = 0, spacing = 0;
    bool operator==(const FaceMetrics&) const = default;
};

// Makes and deletes its own family on every call, so anything reused between two calls must be
// kept outside the family. If the name is not found it records a failure and returns zeros.
FaceMetrics readFace(const char16_t* name, FontCollection* collection, int style) {
    FaceMetrics m;
    FontFamily* family = nullptr;
    EXPECT_EQ(createFontFamilyFromName(name, collection, &family), Status::Ok);
    if (!family) return m;
    EXPECT_EQ(getEmHeight(family, style, &m.em), Status::Ok);
    EXPECT_EQ(getCellAscent(family, style, &m.ascent), Status::Ok);
    EXPECT_EQ(getCellDescent(family, style, &m.descent), Status::Ok);
    EXPECT_EQ(getLineSpacing(family, style, &m.spacing), Status::Ok);
    deleteFontFamily(family);
    return m;
}

}  // namespace

// Each draw context makes its own family: the font file of a face is read
// once for the process, again only when the fonts change.
TEST(PlatformGraphics, FontFacesAreReadOncePerProcess) {
    ASSERT_EQ(startup(), Status::Ok);
    // The counter runs for the whole process and earlier tests may have raised it, so only
    // differences from this value are checked.
    const uint64_t before = fontFileOpensForTesting();
    const FaceMetrics regular = readFace(u"DejaVu Serif", nullptr, 0);
    EXPECT_NE(regular.em, 0);
    EXPECT_EQ(fontFileOpensForTesting(), before + 1);
    // A different letter case names the same face and must not open the file again, whereas the
    // bold style below is another face and costs one more opening.
    EXPECT_EQ(readFace(u"dejavu serif", nullptr, 0), regular);
    EXPECT_EQ(fontFileOpensForTesting(), before + 1);
    readFace(u"DejaVu Serif", nullptr, FontStyleBold);
    EXPECT_EQ(fontFileOpensForTesting(), before + 2);

    // Families made on several threads at once share the one reading.
    std::vector<FaceMetrics> seen(4);
    std::vector<std::thread> threads;
    // The vector has its full size before any thread starts, so the captured references stay
    // valid, and each thread writes only its own element. The joins come before the results are
    // read.
    for (FaceMetrics& m : seen) threads.emplace_back([&m] { m = readFace(u"DejaVu Serif", nullptr, FontStyleItalic); });
    for (std::thread& t : threads) t.join();
    EXPECT_EQ(fontFileOpensForTesting(), before + 3);
    for (const FaceMetrics& m : seen) EXPECT_EQ(m, seen[0]);

    // A private file registers a new face: the names and faces are looked up again.
    FontCollection* collection = nullptr;
    ASSERT_EQ(newPrivateFontCollection(&collection), Status::Ok);
    ASSERT_EQ(privateAddFontFile(collection, "/usr/share/fonts/truetype/dejavu/DejaVuSerif.ttf"), Status::Ok);
    EXPECT_EQ(readFace(u"DejaVu Serif", collection, 0), regular);
    EXPECT_EQ(readFace(u"DejaVu Serif", nullptr, 0), regular);
    // The count was before + 3 ahead of the private add and rises by two over the add and both
    // lookups, although the metrics match the first reading.
    EXPECT_EQ(fontFileOpensForTesting(), before + 5);
    deletePrivateFontCollection(collection);
    shutdown();
}

// Drawn rows are handed out only where every pixel of the area is opaque or
// clear, and then they hold exactly the straight pixels a write-back gives.
TEST(PlatformGraphics, OpaqueAndClearAreasHandOutTheDrawnRows) {
    Canvas c(8, 4);
    // Opaque but for (4,3), drawn translucent over nothing; columns 6 and 7
    // never drawn.
    fillRectangle(c.g, 0xFF336699, 0, 0, 6, 3);
    fillRectangle(c.g, 0xFF336699, 0, 3, 4, 1);
    fillRectangle(c.g, 0xFF336699, 5, 3, 1, 1);
    // The fills above skip (4,3), so this one lands on a clear pixel and stays translucent. Over
    // an opaque pixel the result would be opaque and the area would qualify.
    fillRectangle(c.g, 0x80FF0000, 4, 3, 1, 1);
    struct Case {
        Rect area;
        bool handed;
    };
    // Areas are clipped to the bitmap first: {-5,-5,9,8} becomes columns 0 to 3 of rows 0 to 2,
    // all opaque. Opaque and clear may mix, as in {5,3,3,1}. Any area reaching (4,3) is refused,
    // and so are the two empty ones at the end.
    const Case cases[] = {
        {{0, 0, 4, 4}, true},     {{0, 0, 6, 3}, true},   {{-5, -5, 9, 8}, true},
        {{6, 0, 2, 4}, true},     {{4, 0, 100, 3}, true}, {{5, 3, 3, 1}, true},
        {{4, 3, 1, 1}, false},    {{0, 0, 8, 4}, false},  {{3, 2, 100, 100}, false},
        {{2, 1, 0, 3}, false},    {{8, 0, 2, 2}, false},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(testing::Message() << k.area.x << "," << k.area.y << " " << k.area.width << "x" << k.area.height);
        int stride = 0;
        // The returned pointer is to the bitmap's own origin, not the area's corner, so rows are
        // indexed with bitmap coordinates. The stride is in bytes, hence the division by 4.
        const uint32_t* rows = straightBitmapPixels(c.bitmap, k.area, &stride);
        ASSERT_EQ(rows != nullptr, k.handed);
        if (!rows) continue;
        // Clamps the area to the 8 by 4 bitmap, since the rows hold nothing outside it. Each at()
        // call syncs the bitmap, so the handed-out rows are also expected to stay readable across
        // a sync.
        for (int y = std::max(k.area.y, 0); y < std::min(k.area.y + k.area.height, 4); ++y)
            for (int x = std::max(k.area.x, 0); x < std::min(k.area.x + k.area.width, 8); ++x)
                EXPECT_EQ(rows[size_t(y) * size_t(stride / 4) + size_t(x)], c.at(x, y)) << x << "," << y;
    }
    int stride = 0;
    EXPECT_EQ(straightBitmapPixels(nullptr, Rect{0, 0, 1, 1}, &stride), nullptr);
}

// A file the process holds already gives the private faces without a second
// scan: each private add registers the file's face once under a private
// name, whichever came first, and never copies a private face again.
TEST(PlatformGraphics, PrivateFacesOfAFileAreRegisteredOnceWhateverTheProcessHolds) {
    // Counts the application fonts registered from one file, either those whose first family name
    // carries the 14-character private prefix or those without it. The font set may be null, and
    // the strings belong to the patterns, so they are not freed.
    const auto faces = [](const char* path, bool privateNames) {
        int n = 0;
        FcFontSet* app = FcConfigGetFonts(FcConfigGetCurrent(), FcSetApplication);
        for (int i = 0; app && i < app->nfont; ++i) {
            FcChar8* file = nullptr;
            FcChar8* family = nullptr;
            if (FcPatternGetString(app->fonts[i], FC_FILE, 0, &file) != FcResultMatch ||
                std::strcmp(reinterpret_cast<const char*>(file), path) != 0 ||
                FcPatternGetString(app->fonts[i], FC_FAMILY, 0, &family) != FcResultMatch)
                continue;
            if ((std::strncmp(reinterpret_cast<const char*>(family), "kasmo-private-", 14) == 0) == privateNames) ++n;
        }
        return n;
    };
    const struct {
        const char* path;
        bool processFirst;
    } cases[] = {{"/usr/share/fonts/truetype/dejavu/DejaVuSansMono-Oblique.ttf", false},
                 {"/usr/share/fonts/truetype/dejavu/DejaVuSansMono-BoldOblique.ttf", true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        // Sharing has to be on before startup, because faces() looks only in the process's current
        // configuration.
        shareProcessFontConfig(true);
        ASSERT_EQ(startup(), Status::Ok);
        FontCollection* collection = nullptr;
        ASSERT_EQ(newPrivateFontCollection(&collection), Status::Ok);
        if (c.processFirst) {
            ASSERT_EQ(addProcessFontFile(c.path), Status::Ok);
        }
        // Private faces go 1, then 2, one per add. If the second add also copied the first one's
        // private face there would be 3. The ordinary registration stays at 1 or 0, depending on
        // whether the process added the file itself.
        for (int add = 1; add <= 2; ++add) {
            ASSERT_EQ(privateAddFontFile(collection, c.path), Status::Ok);
            EXPECT_EQ(faces(c.path, true), add);
            EXPECT_EQ(faces(c.path, false), c.processFirst ? 1 : 0);
        }
        EXPECT_NE(readFace(u"DejaVu Sans Mono", collection, FontStyleItalic).em, 0);
        deletePrivateFontCollection(collection);
        shutdown();
        shareProcessFontConfig(false);
    }
}

// The drawing memory spans every row a paint reads, and is what drawing writes.
TEST(PlatformGraphics, DrawingMemorySpansTheRowsDrawnInto) {
    Canvas c(8, 5);
    // Paints the very last pixel, so finding it later proves that the memory reaches the end of
    // the bottom row. The rest stays clear, which lets the rows be handed out below.
    fillRectangle(c.g, 0xFF102030, 7, 4, 1, 1);
    int stride = 0;
    const uint32_t* rows = straightBitmapPixels(c.bitmap, Rect{0, 0, 8, 5}, &stride);
    ASSERT_NE(rows, nullptr);
    size_t bytes = 0;
    void* memory = bitmapDrawingMemory(c.bitmap, &bytes);
    EXPECT_EQ(memory, static_cast<const void*>(rows));
    EXPECT_EQ(bytes, size_t(stride) * 5);
    // Four full rows plus 8 pixels of 4 bytes is the least that holds pixel (7,4). This is an
    // ASSERT so that the copy below cannot read past the end.
    ASSERT_GE(bytes, size_t(4) * stride + 8 * 4);
    uint32_t last = 0;
    std::memcpy(&last, static_cast<char*>(memory) + 4 * size_t(stride) + 7 * 4, 4);
    EXPECT_EQ(last, 0xFF102030u);
    // A non-zero start shows that the failing call itself sets the size to 0.
    bytes = 7;
    EXPECT_EQ(bitmapDrawingMemory(nullptr, &bytes), nullptr);
    EXPECT_EQ(bytes, 0u);
    EXPECT_EQ(bitmapDrawingMemory(c.bitmap, nullptr), nullptr);
}

// The program's text and the toolkit read the font configuration once: a
// private face lands in the process's configuration only when it is shared.
TEST(PlatformGraphics, PrivateFacesGoToTheSharedConfigurationOnlyWhenShared) {
    // Tells whether the current configuration lists this exact path among its application fonts. A
    // null font set counts as not found.
    const auto inProcessConfig = [](const char* path) {
        FcFontSet* app = FcConfigGetFonts(FcConfigGetCurrent(), FcSetApplication);
        for (int i = 0; app && i < app->nfont; ++i) {
            FcChar8* file = nullptr;
            if (FcPatternGetString(app->fonts[i], FC_FILE, 0, &file) == FcResultMatch &&
                std::strcmp(reinterpret_cast<const char*>(file), path) == 0)
                return true;
        }
        return false;
    };
    // The bool picks the entry, false being 0 and true 1. Each pass has its own file, so a
    // registration left by one could not satisfy the other's check.
    const char* const paths[] = {"/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf",
                                 "/usr/share/fonts/truetype/dejavu/DejaVuSerif-Bold.ttf"};
    const char16_t* const families[] = {u"DejaVu Sans", u"DejaVu Serif"};
    for (bool shared : {false, true}) {
        SCOPED_TRACE(shared ? "shared" : "own");
        const char* path = paths[shared];
        shareProcessFontConfig(shared);
        ASSERT_EQ(startup(), Status::Ok);
        FontCollection* collection = nullptr;
        ASSERT_EQ(newPrivateFontCollection(&collection), Status::Ok);
        ASSERT_EQ(privateAddFontFile(collection, path), Status::Ok);
        EXPECT_EQ(inProcessConfig(path), shared);
        // Text through the collection finds the face either way.
        EXPECT_NE(readFace(families[shared], collection, FontStyleBold).em, 0);
        deletePrivateFontCollection(collection);
        shutdown();
        shareProcessFontConfig(false);
    }
}

// Text finds a face added to the fonts whether or not text was measured or
// drawn before the file came, and measures and draws it as the same face
// installed.
TEST(PlatformGraphics, TextUsesAFontFileAddedBeforeOrAfterTextWasLaidOut) {
    const char* const path = "/usr/share/fonts/truetype/dejavu/DejaVuSansMono.ttf";
    struct Seen {
        float asciiWidth = 0, layoutWidth = 0;
        int ink = 0;
    };
    // Measures and draws on a fresh canvas, so the ink belongs to this family alone. The second
    // string has one character outside ASCII, so both kinds of text are compared.
    const auto see = [](FontFamily* family) {
        Seen s;
        Canvas c(200, 40);
        const Font font{family, 20, FontStyleRegular};
        RectF box;
        EXPECT_EQ(measureString(c.g, u"iiii", 4, font, &box), Status::Ok);
        s.asciiWidth = box.width;
        EXPECT_EQ(measureString(c.g, u"ii\u00e9i", 4, font, &box), Status::Ok);
        s.layoutWidth = box.width;
        EXPECT_EQ(drawString(c.g, u"iiii", 4, font, RectF{}, nullptr, 0xFF000000), Status::Ok);
        s.ink = c.ink();
        return s;
    };
    for (bool textFirst : {false, true}) {
        SCOPED_TRACE(textFirst ? "text laid out before the file came" : "file added first");
        ASSERT_EQ(startup(), Status::Ok);
        FontFamily* installed = nullptr;
        Seen expected;
        // An ASSERT in a lambda leaves only the lambda, so the test goes on after a failure here.
        // That is why the pointer is checked again before it is used.
        const auto seeInstalled = [&] {
            ASSERT_EQ(createFontFamilyFromName(u"DejaVu Sans Mono", nullptr, &installed), Status::Ok);
            expected = see(installed);
        };
        // Exactly one of the two calls runs in each pass, placing the first layout before or after
        // the file is added.
        if (textFirst) seeInstalled();
        FontCollection* collection = nullptr;
        ASSERT_EQ(newPrivateFontCollection(&collection), Status::Ok);
        ASSERT_EQ(privateAddFontFile(collection, path), Status::Ok);
        if (!textFirst) seeInstalled();
        ASSERT_NE(installed, nullptr);
        FontFamily* added = nullptr;
        ASSERT_EQ(createFontFamilyFromName(u"DejaVu Sans Mono", collection, &added), Status::Ok);
        const Seen seen = see(added);
        // A monospaced "iiii" is far wider than the proportional fallback's.
        EXPECT_GT(expected.asciiWidth, 40);
        EXPECT_FLOAT_EQ(seen.asciiWidth, expected.asciiWidth);
        EXPECT_FLOAT_EQ(seen.layoutWidth, expected.layoutWidth);
        EXPECT_EQ(seen.ink, expected.ink);
        // Families go first, then the collection one of them came from, and shutdown last, so the
        // next pass begins with a new startup.
        deleteFontFamily(added);
        deleteFontFamily(installed);
        deletePrivateFontCollection(collection);
        shutdown();
    }
}

/*
 * Draws shapes, images, clips and paths into small in-memory contexts and checks the pixels that
 * come out, so a change in extents, rounding, antialiasing or clip nesting shows up as a wrong
 * count or colour. A test typically makes a context, draws into it and reads it back through a
 * PixelProbe; after further drawing a new probe is made instead of reading the earlier one.
 * Rectangles are half-open, so right and bottom lie one past the last inked pixel. Other tests
 * cover images copied out of a context, contexts without a bitmap, the window back buffer and a
 * panel's rounded background.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>

#include "xg/graphics/XGDrawContext.h"
#include "xg/graphics/XGImage.h"
#include "xg/graphics/XGMemoryDrawContext.h"
#include "xg/widgets/XGPanelWidget.h"
#include "xg/window/XGWindowPort.h"
#include "xg/testing/PixelProbe.h"
#include "DrawTestSupport.h"

using xgtesting::PixelProbe;

namespace {

const XGColor kRed(255, 0, 0, 255);
const XGColor kBlue(0, 0, 255, 255);
using xgtest::kWhite;

using xgtest::Context;

// Sets antialiasing explicitly, so the result does not depend on the toolkit flag that is in force
// when the context is made. When creation fails, the empty pointer is handed back without being
// touched.
Context makeContext(int w, int h, bool antialias) {
    Context dc(XGCreateMemoryDrawContext({w, h}));
    if (dc) dc->setAntialias(antialias);
    return dc;
}

// Images are reference counted, so the smart pointer gives back its one reference through
// release() and leaves the object's end to the count.
struct ImageReleaser {
    void operator()(XGImage* i) const {
        if (i) i->release();
    }
};
using Image = std::unique_ptr<XGImage, ImageReleaser>;

// An image of w x h pixels from a function of the position.
template <class F>
Image makeImage(int w, int h, unsigned rows, unsigned cols, F colour) {
    // Four bytes per pixel, with the sizes widened to size_t before multiplying so that the
    // product is not computed in int. The buffer goes on to XGImage::create and is not freed here.
    auto* px = static_cast<uint32_t*>(std::malloc(size_t(w) * size_t(h) * 4));
    // Rows run from the top down without padding between them, so pixel (x, y) sits at y * w + x.
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) px[y * w + x] = colour(x, y);
    return Image(XGImage::create(px, w, h, rows, cols, false));
}

// The generator's 2 x 2 grid: red, green, blue, white frames of 8 x 8.
Image gridImage() {
    // Frames count from left to right, then down: pixel (9, 3) gives 0 * 2 + 1 = 1, green, and
    // pixel (2, 12) gives 1 * 2 + 0 = 2, blue. The frame numbers in FrameChoice rely on this
    // order.
    return makeImage(16, 16, 2, 2, [](int x, int y) {
        static const uint32_t c[4] = {0xFFFF0000, 0xFF00FF00, 0xFF0000FF, 0xFFFFFFFF};
        return c[(y / 8) * 2 + x / 8];
    });
}

}  // namespace

// A one-pixel frame and a fill of the same rectangle must cover the same extents with antialiasing
// on and off. The frame inks 100 - 8 * 8 = 36 pixels, the fill the full 100; a smeared edge would
// raise either count.
TEST(XGDrawContextTest, FrameAgainstFillExtents) {
    for (bool aa : {false, true}) {
        SCOPED_TRACE(aa ? "antialias" : "aliased");
        Context dc = makeContext(20, 20, aa);
        dc->frameRect({0, 0, 10, 10}, kRed, 1);
        {
            PixelProbe probe(dc.get());
            EXPECT_EQ(probe.inkBounds(), (XGRect{0, 0, 10, 10}));
            EXPECT_EQ(probe.inkCount(), 36);  // the 10 x 10 outline only
            EXPECT_EQ(probe.at(0, 0), 0xFFFF0000u);
            EXPECT_EQ(probe.at(9, 9), 0xFFFF0000u);
            EXPECT_EQ(probe.at(5, 5), 0u);
        }
        Context fill = makeContext(20, 20, aa);
        fill->fillRect({0, 0, 10, 10}, kBlue);
        PixelProbe probe(fill.get());
        EXPECT_EQ(probe.inkBounds(), (XGRect{0, 0, 10, 10}));
        EXPECT_EQ(probe.inkCount(), 100);
    }
}

TEST(XGDrawContextTest, ZeroWidthLineToItselfBlendsOnePixel) {
    Context dc = makeContext(8, 8, true);
    // An opaque background gives the blend known old values: 100, 50, 200 is 0x64, 0x32, 0xC8, the
    // constant the loop below compares with.
    dc->fillRect({0, 0, 8, 8}, XGColor(100, 50, 200, 255));
    // Blending at alpha 128 gives red 38300 / 255 = 150, green 38350 / 255 = 150 and blue 25400 /
    // 255 = 99.6. Blue is the channel that tells truncation (99) from rounding (100).
    dc->drawLine({3, 4}, {3, 4}, XGColor(200, 250, 0, 128), 0);
    PixelProbe probe(dc.get());
    int changed = 0;
    // The comparison adds 1 for a pixel that no longer has the background colour, so a line that
    // spilled onto a neighbour would give more than 1.
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 8; ++x) changed += probe.at(x, y) != 0xFF6432C8u;
    EXPECT_EQ(changed, 1);
    // (old x (255 - a) + new x a) / 255, truncated
    EXPECT_EQ(probe.colorAt(3, 4), XGColor((100 * 127 + 200 * 128) / 255, (50 * 127 + 250 * 128) / 255,
                                           (200 * 127) / 255, 255));

    // Opaque blends set the pixel; the point goes through the origin.
    dc->setOrigin({2, 2});
    // With the origin at (2, 2) the point (1, 1) lands on pixel (3, 3), which is the one read
    // below.
    dc->blendPixel({1, 1}, kWhite);
    PixelProbe after(dc.get());
    EXPECT_EQ(after.at(3, 3), 0xFFFFFFFFu);
}

// The context has antialiasing on, yet a line of width 0 must give fully opaque pixels in a single
// row.
TEST(XGDrawContextTest, ZeroWidthOutlinesAreOnePixelAndAliased) {
    Context dc = makeContext(20, 20, true);
    dc->drawLine({2, 5}, {12, 5}, kRed, 0);
    PixelProbe probe(dc.get());
    // Both end points are inked: x runs from 2 to 12, eleven pixels, so the exclusive right edge
    // is 13.
    EXPECT_EQ(probe.inkBounds(), (XGRect{2, 5, 13, 6}));
    for (int x = 2; x <= 12; ++x) EXPECT_EQ(probe.alphaAt(x, 5), 255) << x;
}

TEST(XGDrawContextTest, ClipStackStaysBalanced) {
    Context dc = makeContext(10, 10, false);
    // The downcast relies on XGCreateMemoryDrawContext returning this class, since static_cast
    // checks nothing at run time. The inner context is the one that reports the depth of the clip
    // stack.
    auto& inner = static_cast<XGMemoryDrawContextGDIplus*>(dc.get())->inner();
    dc->pushClipRect({0, 0, 5, 5});
    dc->pushClipRects(nullptr, 0);  // pushes nothing
    // The depth is the index of the newest entry, so 0 means that one clip is held. An empty push
    // that counted would give 1 here.
    EXPECT_EQ(inner.stateDepth(), 0);
    dc->popClip();  // pops the rectangle
    dc->fillRect({0, 0, 10, 10}, kRed);
    PixelProbe whole(dc.get());
    // With the 5 x 5 clip still in force the count would be 25. The full 100 shows that the single
    // pop removed the rectangle and not an empty entry above it.
    EXPECT_EQ(whole.inkCount(), 100);

    Context two = makeContext(10, 10, false);
    const XGRect rects[2] = {{0, 0, 2, 2}, {8, 8, 10, 10}};
    // The rectangles form one clip made of their union, so a single popClip undoes them and the
    // fill inks 4 + 4 = 8 pixels.
    two->pushClipRects(rects, 2);
    two->fillRect({0, 0, 10, 10}, kRed);
    two->popClip();
    PixelProbe parts(two.get());
    EXPECT_EQ(parts.inkCount(), 8);
    EXPECT_EQ(parts.alphaAt(9, 9), 255);

    Context ex = makeContext(10, 10, false);
    // The excluded square runs from 2 to 7 in both directions, which leaves a hole of 6 * 6 = 36
    // pixels in the fill.
    ex->pushExcludeClipRect({2, 2, 8, 8});
    ex->fillRect({0, 0, 10, 10}, kRed);
    ex->popClip();
    PixelProbe hole(ex.get());
    EXPECT_EQ(hole.inkCount(), 100 - 36);
    EXPECT_EQ(hole.alphaAt(5, 5), 0);
}

// Past the stack's room a push is refused and its pop does nothing.
TEST(XGDrawContextTest, DeepClipNestingIsRefusedNotLost) {
    Context dc = makeContext(10, 10, false);
    auto& inner = static_cast<XGMemoryDrawContextGDIplus*>(dc.get())->inner();
    dc->pushClipRect({0, 0, 5, 5});
    // Together with the first clip this is more than the stack holds, so the later pushes are
    // refused. These rectangles cover the whole context, which leaves the first clip as the one
    // that limits the drawing.
    for (int i = 0; i < 1100; ++i) dc->pushClipRect({0, 0, 10, 10});
    EXPECT_EQ(inner.stateDepth(), XGDrawContextGDIplus::kStateStackSize - 1);
    // There are as many pops as pushes in the loop above, refused ones included. If the pop of a
    // refused push removed a real entry, the first clip would be gone before the fill below.
    for (int i = 0; i < 1100; ++i) dc->popClip();
    EXPECT_EQ(inner.stateDepth(), 0);
    dc->fillRect({0, 0, 10, 10}, kRed);  // still inside the first clip
    {
        PixelProbe probe(dc.get());
        EXPECT_EQ(probe.inkBounds(), (XGRect{0, 0, 5, 5}));
    }
    dc->popClip();
    // With the first clip popped as well, blue reaches pixel (9, 9), which the 5 x 5 clip had kept
    // empty.
    dc->fillRect({0, 0, 10, 10}, kBlue);
    PixelProbe probe(dc.get());
    EXPECT_EQ(probe.at(9, 9), 0xFF0000FFu);
}

TEST(XGDrawContextTest, RoundRectDiameters) {
    // Radius 1: arcs of diameter 1, corners practically square.
    Context small = makeContext(12, 12, false);
    small->fillRoundRect({0, 0, 10, 10}, kRed, 1);
    PixelProbe sq(small.get());
    EXPECT_EQ(sq.inkBounds(), (XGRect{0, 0, 10, 10}));
    EXPECT_EQ(sq.alphaAt(0, 0), 255);

    // Radius 20 on 10 x 6: the diameter becomes 5 (height - 1).
    Context big = makeContext(12, 8, false);
    big->fillRoundRect({0, 0, 10, 6}, kRed, 20);
    PixelProbe round(big.get());
    EXPECT_EQ(round.inkBounds(), (XGRect{0, 0, 10, 6}));
    // The bounds still span the full 10 x 6, because the straight edges touch all four sides, so
    // the cut corners have to be probed one by one.
    EXPECT_EQ(round.alphaAt(0, 0), 0);
    EXPECT_EQ(round.alphaAt(9, 5), 0);
    EXPECT_EQ(round.alphaAt(1, 0), 255);  // inside a circle of diameter 5
    EXPECT_EQ(round.alphaAt(0, 2), 255);
    EXPECT_EQ(round.alphaAt(5, 0), 255);

    // Radius 0 is a plain fill; an outline of radius 0 a plain frame.
    Context plain = makeContext(12, 12, true);
    plain->fillRoundRect({0, 0, 10, 10}, kRed, 0);
    // Drawn after the fill, so the opaque frame covers (0, 0), while (1, 1), just inside its
    // one-pixel border, still shows the red fill.
    plain->drawRoundRect({0, 0, 12, 12}, kBlue, 1, 0);
    PixelProbe p(plain.get());
    EXPECT_EQ(p.at(0, 0), 0xFF0000FFu);
    EXPECT_EQ(p.at(1, 1), 0xFFFF0000u);
    EXPECT_EQ(p.at(11, 11), 0xFF0000FFu);
}

// The same ellipse and rounded rectangle of 10 x 10 are expected to span 10 pixels when aliased
// and 9 when antialiased. A change to either rule moves the right and bottom edges of these
// shapes.
TEST(XGDrawContextTest, AntialiasedFillsAreOnePixelSmaller) {
    for (bool aa : {false, true}) {
        SCOPED_TRACE(aa);
        Context e = makeContext(12, 12, aa);
        e->fillEllipse({0, 0, 10, 10}, kRed);
        PixelProbe ellipse(e.get());
        EXPECT_EQ(ellipse.inkBounds(16), aa ? (XGRect{0, 0, 9, 9}) : (XGRect{0, 0, 10, 10}));
        Context r = makeContext(12, 12, aa);
        r->fillRoundRect({0, 0, 10, 10}, kRed, 3);
        PixelProbe rr(r.get());
        EXPECT_EQ(rr.inkBounds(16), aa ? (XGRect{0, 0, 9, 9}) : (XGRect{0, 0, 10, 10}));
    }
    // The toolkit flag sets the default; restoreAntialias goes back to it.
    XGSetToolkitFlags(kXGFlagNoAntialias);
    // Created directly, because makeContext would overwrite the default that the toolkit flag has
    // just set.
    Context off(XGCreateMemoryDrawContext({12, 12}));
    off->fillEllipse({0, 0, 10, 10}, kRed);
    EXPECT_EQ(PixelProbe(off.get()).inkBounds(16), (XGRect{0, 0, 10, 10}));
    // The flags belong to the toolkit and outlast this test. They are cleared before the context
    // named on is created, so that it starts antialiased and later tests do not inherit the flag.
    XGSetToolkitFlags(0);
    off->restoreAntialias();
    off->fillRect({0, 0, 12, 12}, XGColor());
    Context on(XGCreateMemoryDrawContext({12, 12}));
    on->fillEllipse({0, 0, 10, 10}, kRed);
    EXPECT_EQ(PixelProbe(on.get()).inkBounds(16), (XGRect{0, 0, 9, 9}));
}

TEST(XGDrawContextTest, PolygonsAndChevrons) {
    Context dc = makeContext(20, 20, false);
    const XGPoint tri[3] = {{2, 2}, {10, 2}, {2, 10}};
    // Vertices name pixels that are themselves inked: (10, 2) and (2, 10) belong to the shape,
    // which puts the exclusive right and bottom edges at 11.
    dc->fillPolygon(tri, 3, kRed);
    PixelProbe probe(dc.get());
    // The aliased fill is outlined first, so its edges are all inked.
    EXPECT_EQ(probe.inkBounds(), (XGRect{2, 2, 11, 11}));
    EXPECT_EQ(probe.alphaAt(10, 2), 255);
    EXPECT_EQ(probe.alphaAt(2, 10), 255);
    // The slanted edge runs where x + y = 12. At (9, 9) the sum is 18, well outside the triangle
    // although inside its bounding box.
    EXPECT_EQ(probe.alphaAt(9, 9), 0);

    // Both values must give a shape with the same bounds, 9 wide and 5 high. An origin left moved
    // by the drawing would show in getOrigin.
    for (int direction : {0, 7}) {
        SCOPED_TRACE(direction);
        Context c = makeContext(20, 20, false);
        XGDrawChevron(c.get(), {10, 10}, direction, 5, kBlue);
        EXPECT_EQ(c->getOrigin(), (XGPoint{0, 0}));  // both translations undone
        EXPECT_EQ(PixelProbe(c.get()).inkBounds(), (XGRect{6, 8, 15, 13}));
    }
    Context down = makeContext(20, 20, false);
    // For this direction the test fixes just the size, 9 by 5 as above, and leaves the position
    // open.
    XGDrawChevron(down.get(), {10, 10}, 2, 5, kBlue);
    const XGRect b = PixelProbe(down.get()).inkBounds();
    EXPECT_EQ(b.width(), 9);
    EXPECT_EQ(b.height(), 5);
}

TEST(XGDrawContextTest, PathsNeedBeginAndIgnoreASecondOne) {
    Context dc = makeContext(20, 20, false);
    // No beginPath has run, so this point has no figure to join, and neither the stroke nor the
    // fill below may ink a pixel.
    dc->pathLineTo({10, 10});
    dc->strokePath(kRed, 1, false);  // no path open: nothing
    dc->fillPath(kRed);
    EXPECT_EQ(PixelProbe(dc.get()).inkCount(), 0);

    dc->beginPath({2, 2});
    dc->pathLineTo({12, 2});
    dc->beginPath({0, 19});  // ignored: the figure goes on
    dc->pathLineTo({12, 12});
    dc->pathLineTo({2, 12});
    // Filling joins the last point (2, 12) back to (2, 2) by itself. Had the second beginPath
    // taken effect, its point (0, 19) would have pulled the bounds away from the square checked
    // below.
    dc->fillPath(kRed);
    PixelProbe probe(dc.get());
    EXPECT_EQ(probe.inkBounds(), (XGRect{2, 2, 12, 12}));

    Context s = makeContext(20, 20, false);
    s->beginPath({2, 5});
    s->pathLineTo({12, 5});
    s->newFigure({2, 9});
    // The points of this curve share y = 9, so it collapses to a straight row and can be checked
    // at one pixel like the line above it.
    s->pathBezierTo({12, 9}, {5, 9}, {9, 9});
    s->strokePath(kBlue, 1, false);
    PixelProbe lines(s.get());
    EXPECT_EQ(lines.alphaAt(7, 5), 255);
    EXPECT_EQ(lines.alphaAt(7, 9), 255);
    EXPECT_EQ(lines.alphaAt(7, 7), 0);  // two figures, nothing joins them
    // Square caps reach half the width past each end.
    EXPECT_EQ(lines.inkBounds().left, 2);
    EXPECT_EQ(lines.inkBounds().right, 13);
}

TEST(XGDrawContextTest, FrameChoice) {
    Image grid = gridImage();
    struct Case {
        int frame;
        uint32_t topLeft, bottomRight;
        int width;
    } cases[] = {
        {7, 0xFFFF0000, 0xFFFFFFFF, 16},   // past the last frame: the whole image
        {-1, 0xFFFF0000, 0xFFFFFFFF, 16},  // negative: the whole image
        {3, 0xFFFFFFFF, 0xFFFFFFFF, 8},    // bottom-right frame
        {1, 0xFF00FF00, 0xFF00FF00, 8},
    };
    // The image is drawn unscaled at (4, 4), so its last pixel is at 4 + width - 1. For the whole
    // image that is (19, 19), which belongs to the white frame, and for a single frame it is (11,
    // 11).
    for (const Case& c : cases) {
        SCOPED_TRACE(c.frame);
        Context dc = makeContext(32, 32, true);
        dc->drawImageAt(grid.get(), {4, 4}, c.frame, 1.0f);
        PixelProbe probe(dc.get());
        EXPECT_EQ(probe.inkBounds(), (XGRect{4, 4, 4 + c.width, 4 + c.width}));
        EXPECT_EQ(probe.at(4, 4), c.topLeft);
        EXPECT_EQ(probe.at(3 + c.width, 3 + c.width), c.bottomRight);
    }
    ASSERT_NE(grid->bitmap()->cached, nullptr);  // the first whole draw made it

    // Stretched: frame 2 (blue) fills the destination; half opacity halves alpha.
    Context dc = makeContext(32, 32, true);
    // An 8 x 8 frame is stretched to 24 x 24. Pure blue at both far corners shows that no colour
    // of the neighbouring frames bleeds in at the edges.
    dc->drawImage(grid.get(), {0, 0, 24, 24}, 2, 1.0f);
    dc->drawImage(grid.get(), {24, 24, 32, 32}, 1, 0.5f);
    PixelProbe probe(dc.get());
    EXPECT_EQ(probe.at(0, 0), 0xFF0000FFu);
    EXPECT_EQ(probe.at(23, 23), 0xFF0000FFu);
    // Half of 255 is 127.5, so the tolerance of 1 admits either rounding. The green channel stays
    // at 255 because the colour is read back with straight alpha.
    EXPECT_NEAR(probe.alphaAt(28, 28), 128, 1);
    EXPECT_EQ(probe.colorAt(28, 28).g, 255);
    // A frame past the last in drawImage draws nothing.
    Context none = makeContext(32, 32, true);
    // This differs from drawImageAt, where frame 7 of the same grid falls back to the whole image.
    none->drawImage(grid.get(), {0, 0, 16, 16}, 9, 1.0f);
    EXPECT_EQ(PixelProbe(none.get()).inkCount(), 0);

    // Below full opacity, drawImageAt goes through the alpha scale too.
    Context faint = makeContext(32, 32, true);
    faint->drawImageAt(grid.get(), {0, 0}, 3, 0.25f);
    PixelProbe fp(faint.get());
    EXPECT_EQ(fp.inkBounds(), (XGRect{0, 0, 8, 8}));
    // A quarter of 255 is 63.75, hence 64 with a tolerance of 1.
    EXPECT_NEAR(fp.alphaAt(3, 3), 64, 1);
}

TEST(XGDrawContextTest, RotationTurnsCounterClockwiseAboutThePivot) {
    // Left half red, right half blue, 8 x 4.
    Image image = makeImage(8, 4, 1, 1, [](int x, int) { return x < 4 ? 0xFFFF0000u : 0xFF0000FFu; });
    Context dc = makeContext(20, 20, false);
    // The image's centre (4, 2) is placed on (10, 10). The middle of its right edge lies 4 to the
    // right of the pivot, and the turn carries it 4 above, to y = 6. The bounds are therefore 10 -
    // 2 to 10 + 2 across and 10 - 4 to 10 + 4 down.
    dc->drawImageRotated(image.get(), {10, 10}, {4, 2}, 90.0f, 1.0f);
    PixelProbe probe(dc.get());
    // Turned a quarter counter-clockwise: 4 wide, 8 high, centred on (10, 10),
    // the right half (blue) now on top.
    EXPECT_EQ(probe.inkBounds(128), (XGRect{8, 6, 12, 14}));
    EXPECT_EQ(probe.colorAt(10, 7), kBlue);
    EXPECT_EQ(probe.colorAt(10, 12), kRed);
    // The world transform is back: a later fill lands where it should.
    dc->fillRect({0, 0, 1, 1}, kWhite);
    EXPECT_EQ(PixelProbe(dc.get()).at(0, 0), 0xFFFFFFFFu);
}

TEST(XGDrawContextTest, OriginAndTranslate) {
    Context dc = makeContext(20, 20, false);
    dc->setOrigin({5, 5});
    dc->translate({2, 3});
    // The translation adds to the origin: 5 + 2 = 7 and 5 + 3 = 8.
    EXPECT_EQ(dc->getOrigin(), (XGPoint{7, 8}));
    dc->fillRect({0, 0, 2, 2}, kRed);
    dc->resetTransform();
    EXPECT_EQ(dc->getOrigin(), (XGPoint{7, 8}));  // only the transform was reset
    // The recorded origin still says (7, 8), but with the transform reset the drawing lands at (0,
    // 0). Code that reads getOrigin after resetTransform cannot use it as the place where drawing
    // goes.
    dc->fillRect({0, 0, 1, 1}, kBlue);
    PixelProbe probe(dc.get());
    EXPECT_EQ(probe.at(7, 8), 0xFFFF0000u);
    EXPECT_EQ(probe.at(8, 9), 0xFFFF0000u);
    EXPECT_EQ(probe.at(0, 0), 0xFF0000FFu);
    // Four red pixels from (7, 8) to (8, 9) plus one blue one. Overlapping or misplaced fills
    // would change the sum.
    EXPECT_EQ(probe.inkCount(), 5);
}

TEST(XGMemoryDrawContextTest, CreateImage) {
    Context blank = makeContext(4, 4, true);
    Image first(blank->createImage());
    ASSERT_NE(first, nullptr);
    EXPECT_FALSE(first->isOpaque());
    const auto* bytes = reinterpret_cast<const uint8_t*>(first->pixels());
    // 4 x 4 pixels of 4 bytes are 64 bytes. The assertion stops at the first non-zero one instead
    // of reporting them all.
    for (int i = 0; i < 64; ++i) ASSERT_EQ(bytes[i], 0) << i;

    Context dc = makeContext(2, 2, true);
    dc->fillRect({0, 0, 2, 2}, XGColor(10, 20, 30, 255));
    Image opaque(dc->createImage());
    EXPECT_TRUE(opaque->isOpaque());
    // Index 3 is the last pixel of the 2 x 2 image. The colour 10, 20, 30 is 0x0A, 0x14, 0x1E.
    EXPECT_EQ(opaque->pixels()[3], 0xFF0A141Eu);
    dc->fillRect({0, 0, 1, 1}, XGColor(0, 0, 0, 0));  // transparent over: no change
    dc->blendPixel({0, 0}, XGColor(200, 0, 0, 255));
    // Taken after the pixel at (0, 0) was changed. The earlier image must keep its old value
    // there, which proves that createImage copies the pixels instead of sharing them.
    Image second(dc->createImage());
    EXPECT_EQ(opaque->pixels()[0], 0xFF0A141Eu);  // the first image did not change
    EXPECT_EQ(second->pixels()[0], 0xFFC80000u);
    // A new image carries one reference, and it belongs to the caller; the Image wrapper gives it
    // back.
    EXPECT_EQ(second->refCount(), 1);

    // Straight alpha comes back out of the drawing: half-transparent red.
    Context half = makeContext(1, 1, false);
    half->fillRect({0, 0, 1, 1}, XGColor(255, 0, 0, 128));
    Image h(half->createImage());
    // Red stays 0xFF beside alpha 0x80. Premultiplied pixels would show red at about 0x80 instead.
    EXPECT_EQ(h->pixels()[0], 0x80FF0000u);
    EXPECT_FALSE(h->isOpaque());
    // The image draws back to what it holds.
    Context back = makeContext(2, 2, false);
    back->drawImageAt(opaque.get(), {0, 0}, -1, 1.0f);
    EXPECT_EQ(PixelProbe(back.get()).at(1, 1), 0xFF0A141Eu);
}

TEST(XGMemoryDrawContextTest, WithoutABitmapNothingHappens) {
    // A size of 0 x 0 still yields a context object, but one without a bitmap. Callers therefore
    // get a usable pointer, and the calls below must do nothing or answer with 0 or null.
    Context dc(XGCreateMemoryDrawContext({0, 0}));
    ASSERT_NE(dc, nullptr);
    EXPECT_FALSE(static_cast<XGMemoryDrawContextGDIplus*>(dc.get())->hasBitmap());
    dc->fillRect({0, 0, 4, 4}, kRed);
    dc->setFont(XGFont("Verdana", 0, 0), 12);
    EXPECT_EQ(dc->measureText("abc", 0), 0u);
    EXPECT_EQ(dc->createImage(), nullptr);
    XGDestroyDrawContext(nullptr);
}

namespace {

// A port that only knows its content size.
class SizedPort : public XGWindowPort {
public:
    // The answers of null and false below are stand-alone stubs; the back buffer test needs no
    // more from the port than its size.
    void* nativeWindow() override { return nullptr; }
    void* nativeView() override { return nullptr; }
    XGRootWidget* rootWidget() override { return nullptr; }
    void setContentSize(int, int) override {}
    // 300 x 200 differs from the 64 x 32 that the test passes explicitly, so the resulting size
    // tells which of the two was used.
    void getContentSize(int* w, int* h) override { *w = 300, *h = 200; }
    XGDrawContext* beginDraw() override { return nullptr; }
    void endDraw() override {}
    void invalidateRect(const XGRect*) override {}
    void runDrag(XGDragData*, uint32_t, XGImage*, float, const XGPoint&) override {}
    void cancelDrag() override {}
    void setDropTargetEnabled(const uint32_t*, int) override {}
    bool postDeferred(uint32_t, uint32_t) override { return false; }
    void setMsgHandler(IMsgHandler*, void*) override {}
    void setPostCallback(PostCallback, void*) override {}
    XGImage* captureImage(const XGRect&) override { return nullptr; }
    bool beginTextEdit(XGTextEditWidget*) override { return false; }
    void endTextEdit() override {}
    void setCursor(int) override {}
    void setKeyboardDiverted(bool) override {}
};

}  // namespace

// A null size pointer makes the buffer ask the port for its content size, while a given size wins
// over the port's.
TEST(XGMemoryDrawContextTest, BackBufferTakesTheWindowSizeUnlessGiven) {
    SizedPort port;
    XGBackBuffer fromWindow(&port, nullptr);
    EXPECT_EQ(fromWindow.size(), (XGSize{300, 200}));
    ASSERT_NE(fromWindow.graphics(), nullptr);
    const XGSize given{64, 32};
    XGBackBuffer sized(&port, &given);
    EXPECT_EQ(sized.size(), given);

    // A context attached to it paints and is restored at detach.
    XGDrawContextGDIplus dc;
    dc.attachGraphics(sized.graphics());
    // This clip is still pushed when the context is detached, so detachGraphics also has to deal
    // with a clip that was not popped.
    dc.pushClipRect({0, 0, 1, 1});
    dc.detachGraphics();
    EXPECT_EQ(dc.graphics(), nullptr);
    dc.fillRect({0, 0, 4, 4}, kRed);  // detached: nothing, no crash
}

// Every outline of a 10 x 10 box keeps to the same pixels as frameRect.
TEST(XGDrawContextTest, OutlinesKeepToTheFrameExtents) {
    const XGRect box{2, 2, 12, 12};
    // Polygon points name the outermost pixels, so the far corner is 11, one less than the
    // exclusive 12 of the box.
    const XGPoint square[4] = {{2, 2}, {11, 2}, {11, 11}, {2, 11}};
    struct Case {
        const char* name;
        // A plain function pointer is enough because the lambdas below capture nothing; kRed has
        // namespace scope and can be used without a capture.
        void (*draw)(XGDrawContext*, const XGRect&, const XGPoint*);
    } cases[] = {
        {"frameRect", [](XGDrawContext* dc, const XGRect& r, const XGPoint*) { dc->frameRect(r, kRed, 1); }},
        {"drawEllipse", [](XGDrawContext* dc, const XGRect& r, const XGPoint*) { dc->drawEllipse(r, kRed, 1); }},
        {"drawRoundRect", [](XGDrawContext* dc, const XGRect& r, const XGPoint*) { dc->drawRoundRect(r, kRed, 1, 3); }},
        {"drawPolygon", [](XGDrawContext* dc, const XGRect&, const XGPoint* p) { dc->drawPolygon(p, 4, kRed, 1); }},
        {"closed strokePath",
         [](XGDrawContext* dc, const XGRect&, const XGPoint* p) {
             dc->beginPath(p[0]);
             for (int i = 1; i < 4; ++i) dc->pathLineTo(p[i]);
             // The true closes the figure, drawing the left side from the fourth point back to the
             // first, so three pathLineTo calls suffice.
             dc->strokePath(kRed, 1, true);
         }},
    };
    for (const Case& c : cases) {
        for (bool aa : {false, true}) {
            SCOPED_TRACE(std::string(c.name) + (aa ? " antialiased" : " aliased"));
            Context dc = makeContext(16, 16, aa);
            c.draw(dc.get(), box, square);
            PixelProbe probe(dc.get());
            EXPECT_EQ(probe.inkBounds(64), box);
            // The centre is empty for an outline, while a shape filled by mistake would pass the
            // bounds check above.
            EXPECT_EQ(probe.alphaAt(7, 7), 0);  // outlines only
        }
    }
    // A Bezier from corner to corner bulging to the control points stays between them.
    Context dc = makeContext(16, 16, false);
    // The second argument is the end point: the curve runs from (2, 2) to (11, 2) and sags towards
    // the control points at y = 11. Halfway along, y is 2 + 9 * 3 / 4 = 8.75, hence a bottom
    // between 7 and 12. Reading the last point as the end would bring the bottom down to 12.
    dc->drawBezier({2, 2}, {11, 2}, {2, 11}, {11, 11}, kRed, 0);
    const XGRect b = PixelProbe(dc.get()).inkBounds();
    EXPECT_EQ(b.left, 2);
    EXPECT_EQ(b.right, 12);
    EXPECT_EQ(b.top, 2);
    EXPECT_LT(b.bottom, 12);
    EXPECT_GT(b.bottom, 7);
}

TEST(XGDrawContextTest, ExcludingSeveralRectangles) {
    Context dc = makeContext(10, 10, false);
    const XGRect holes[2] = {{0, 0, 2, 2}, {8, 8, 10, 10}};
    // Two holes of 2 x 2 leave 100 - 4 - 4 = 92 pixels, and the two rectangles are undone by one
    // pop.
    dc->pushExcludeClipRects(holes, 2);
    dc->fillRect({0, 0, 10, 10}, kRed);
    dc->popClip();
    dc->pushExcludeClipRects(holes, 0);  // nothing pushed: the next pop is harmless
    dc->popClip();
    PixelProbe probe(dc.get());
    EXPECT_EQ(probe.inkCount(), 92);
    EXPECT_EQ(probe.alphaAt(0, 0), 0);
    EXPECT_EQ(probe.alphaAt(9, 9), 0);
    EXPECT_EQ(probe.alphaAt(5, 5), 255);
}

// A rounded background is smooth and alike at its four corners: the curve
// of each meets the straight edges beside it.
TEST(XGWidgetBackground, RoundedCornersAreAntialiasedAndAlike) {
    constexpr int kW = 40, kH = 20, kRadius = 4;
    XGPanelWidget panel(1, {0, 0, kW, kH}, XGColor{47, 127, 208, 255}, nullptr);
    panel.setCornerRadius(kRadius, false);
    // Created without makeContext, so the corners are tested with the antialiasing a context has
    // by default.
    Context dc(XGCreateMemoryDrawContext({kW, kH}));
    ASSERT_TRUE(dc);
    panel.drawBackground(dc.get(), false);
    PixelProbe probe(dc.get());
    EXPECT_EQ(probe.inkBounds(), (XGRect{0, 0, kW, kH}));
    int partial = 0;
    for (int y = 0; y < kRadius; ++y)
        for (int x = 0; x < kRadius; ++x) {
            SCOPED_TRACE(testing::Message() << "corner pixel " << x << "," << y);
            const int a = probe.alphaAt(x, y);
            partial += a > 0 && a < 255;
            // The pixel is compared with its mirror images: (1, 0) goes with (38, 0), (1, 19) and
            // (38, 19). The tolerance of 48 allows for small differences in coverage while still
            // catching a corner that is cut or shifted.
            EXPECT_NEAR(probe.alphaAt(kW - 1 - x, y), a, 48);
            EXPECT_NEAR(probe.alphaAt(x, kH - 1 - y), a, 48);
            EXPECT_NEAR(probe.alphaAt(kW - 1 - x, kH - 1 - y), a, 48);
        }
    EXPECT_GT(partial, 1) << "the corners are not antialiased";
    // Next to each corner square the edges are full.
    EXPECT_EQ(probe.alphaAt(kRadius, kH - 1), 255);
    // With radius 4, (4, 19) and (39, 4) are the first pixels past the corner squares on the
    // bottom and right edges. A curve that ended short of the straight edge would leave them
    // partly covered.
    EXPECT_EQ(probe.alphaAt(kW - 1, kRadius), 255);
}

// Painting and immediate redraw: what a redraw paints, in what order
// (recording context), and what ends up in the pixels (off-screen port).

#include <gtest/gtest.h>

#include <filesystem>

#include "WidgetTestSupport.h"
#include "xg/graphics/XGImage.h"
#include "xg/testing/OffscreenPort.h"
#include "xg/testing/PixelProbe.h"
#include "xg/testing/RecordingDrawContext.h"
#include "testsupport/Joined.h"

using namespace xgtest;
using xgtesting::OffscreenPort;
using xgtesting::PixelProbe;
using xgtesting::RecordingDrawContext;

namespace {

// Scene::order() recognises a widget by its fill colour alone, so these must stay different from
// one another. They must also keep alpha 255, because a panel with less is not opaque and is
// painted by another path.
const XGColor kBack{0, 0, 0, 255};
const XGColor kA{200, 0, 0, 255};
const XGColor kB{0, 200, 0, 255};
const XGColor kC{0, 0, 200, 255};
const XGColor kD{200, 200, 0, 255};

// Packs to 0xAARRGGBB, so kA becomes 0xFFC80000. Alpha is widened to unsigned before the shift, as
// 255 << 24 does not fit a signed int.
uint32_t argb(const XGColor& c) { return (uint32_t(c.a) << 24) | (c.r << 16) | (c.g << 8) | c.b; }

// root (black) > a (0..150) > b (10..60), c overlapping b, d apart from b.
struct Scene {
    OffscreenPort port{200, 200};
    // Read from the port, so port has to be declared before it.
    XGRootWidget* root = port.rootWidget();
    // Frames are in the parent's coordinates. In the root, a starts at (20,20), b covers 30 to 80,
    // c 60 to 110 and d 120 to 160 on both axes, so b and c share the square from 60 to 80.
    XGPanelWidget* a = new XGPanelWidget(1, {20, 20, 170, 170}, kA, nullptr);
    XGPanelWidget* b = new XGPanelWidget(2, {10, 10, 60, 60}, kB, nullptr);
    XGPanelWidget* c = new XGPanelWidget(3, {40, 40, 90, 90}, kC, nullptr);
    XGPanelWidget* d = new XGPanelWidget(4, {100, 100, 140, 140}, kD, nullptr);
    RecordingDrawContext rec;

    Scene() {
        root->addChild(a, false);
        // The order of adding is the painting order: c comes after b and therefore lies over it.
        a->addChild(b, false);
        a->addChild(c, false);
        a->addChild(d, false);
        root->setVisible(true, false);
    }
    void record() {
        // From here on drawing goes to the recorder and not to the surface. Clearing it drops
        // calls left from before.
        port.setDrawContextOverride(&rec);
        rec.clear();
    }
    void pixels() { port.setDrawContextOverride(nullptr); }
    std::string order() const {
        std::string out;
        for (const auto& call : rec.calls) {
            // Only fills count. A rounded widget gives two letters, one fillRect for its corners
            // and one fillRoundRect for its body.
            if (call.op != "fillRect" && call.op != "fillRoundRect") continue;
            if (call.colour == kBack) out += "R";
            else if (call.colour == kA) out += "a";
            else if (call.colour == kB) out += "b";
            else if (call.colour == kC) out += "c";
            else if (call.colour == kD) out += "d";
            else out += "?";
        }
        return out;
    }
};

TEST(XGRedraw, OpaqueWidgetRepaintsOnlyItsSubtreeAndOverlappingLaterSiblings) {
    Scene s;
    s.record();
    s.b->invalidate();
    EXPECT_EQ(s.order(), "bc");  // c overlaps b and is later; d does not
    EXPECT_EQ(s.rec.clipDepth, 0);
    ASSERT_EQ(s.port.damage.size(), 1u);
    // The damage is b's frame moved by a's offset: 10 + 20 = 30 to 60 + 20 = 80. Painting c over
    // it adds no damage of its own.
    EXPECT_EQ(s.port.damage[0], (XGRect{30, 30, 80, 80}));
    // b drew at its origin in the root, c translated by its offset from b.
    const auto fills = s.rec.callsOf("fillRect");
    EXPECT_EQ(fills[0].origin, (XGPoint{30, 30}));
    EXPECT_EQ(fills[1].origin, (XGPoint{60, 60}));

    s.rec.clear();
    s.c->invalidate();  // the last child: nothing after it, and opaque
    EXPECT_EQ(s.order(), "c");
}

TEST(XGRedraw, RoundedWidgetPaintsItsParentsFirst) {
    Scene s;
    // Rounded corners let the background through, so the redraw has to begin at the nearest opaque
    // ancestor, here a. It still leaves out d, which does not touch c.
    s.c->setCornerRadius(4, false);
    s.record();
    s.c->invalidate();
    EXPECT_EQ(s.order(), "abcc");  // a, b behind it (earlier, overlapping), then c's corners and body
    s.a->setCornerRadius(6, false);
    s.rec.clear();
    s.c->invalidate();
    EXPECT_EQ(s.order(), "Raabcc");  // a is not opaque either: the root, then a's corners and body
    EXPECT_EQ(s.rec.clipDepth, 0);
}

TEST(XGRedraw, AncestorOverlaysAreDrawnLast) {
    Scene s;
    s.a->setEnabled(false, false);  // a's overlay: the disabled tint
    s.record();
    s.b->invalidate();
    // b and c are panels under a disabled panel and tint themselves; a's tint comes last.
    const auto fills = s.rec.callsOf("fillRect");
    // The five are b, its tint, c, its tint and then a's tint. The check must stop the test on
    // fewer, since the lines below index up to 4.
    ASSERT_EQ(fills.size(), 5u);
    // The tint of a panel whose disabled colour was never set.
    const XGColor tint{128, 128, 128, 64};
    EXPECT_EQ(fills[0].colour, kB);
    EXPECT_EQ(fills[1].colour, tint);
    EXPECT_EQ(fills[2].colour, kC);
    EXPECT_EQ(fills[4].colour, tint);
    EXPECT_EQ(fills[4].origin, (XGPoint{20, 20}));  // drawn in a's coordinates
    EXPECT_EQ(fills[4].rect, (XGRect{0, 0, 150, 150}));
}

TEST(XGRedraw, InvalidateInsideAnotherDrawDoesNothing) {
    Scene s;
    s.record();
    // Opens a draw by hand, so the invalidate below arrives in the middle of one. It must leave
    // neither recorded calls nor damage.
    ASSERT_EQ(s.port.beginDraw(), &s.rec);
    s.b->invalidate();
    s.port.endDraw();
    EXPECT_TRUE(s.rec.calls.empty());
    EXPECT_TRUE(s.port.damage.empty());
    XGPanelWidget detached(9, {0, 0, 5, 5}, kA, nullptr);
    detached.invalidate();  // no root, no port: nothing
    EXPECT_TRUE(s.rec.calls.empty());
}

TEST(XGRedraw, OpacityAndCornerSquares) {
    XGPanelWidget w(1, {0, 0, 30, 20}, kA, nullptr);
    EXPECT_TRUE(w.isOpaque());
    w.setCornerRadius(4, false);
    EXPECT_FALSE(w.isOpaque());
    // With no corner selected the radius of 4 has no effect, and the panel covers its whole frame
    // again.
    w.setCornerMask(0, false);
    EXPECT_TRUE(w.isOpaque());
    w.setBackgroundColor(XGColor{1, 1, 1, 254}, false);
    EXPECT_FALSE(w.isOpaque());

    w.setCornerRadius(6, false);
    // Mask 5 has bits 0 and 2 set and yields the two left corners. In a panel 20 high with radius
    // 6 the lower square starts at y = 20 - 6 = 14.
    w.setCornerMask(5, false);
    XGRect rects[4];
    int n = 0;
    w.getCornerRects(rects, &n);
    ASSERT_EQ(n, 2);
    EXPECT_EQ(rects[0], (XGRect{0, 0, 6, 6}));
    EXPECT_EQ(rects[1], (XGRect{0, 14, 6, 20}));
}

TEST(XGRedraw, HiddenWidgetShowsItsParentBeneath) {
    Scene s;
    s.port.paintAll();
    {
        PixelProbe before(s.port.surface());
        EXPECT_EQ(before.at(35, 35), argb(kB));
    }
    // Hiding must repaint the area b covered. (35,35) lay in b alone and now shows a, while
    // (75,75) lies in both b and c and must still show c.
    s.b->setVisible(false, true);
    PixelProbe after(s.port.surface());
    EXPECT_EQ(after.at(35, 35), argb(kA));
    EXPECT_EQ(after.at(75, 75), argb(kC));  // c, overlapping b, still on top
    EXPECT_EQ(after.at(25, 25), argb(kA));
}

TEST(XGRedraw, PopupPixelsSurviveARedrawBelowThem) {
    Scene s;
    XGModalLayer* layer = s.root->openPopupLayer();
    // A local, so it has to be taken out of the layer before the test ends.
    XGPanelWidget menu(7, {50, 50, 80, 80}, kD, nullptr);
    layer->addChild(&menu, false);
    s.port.paintAll();
    // b covers 30 to 80 in the root and the menu 50 to 80, so repainting b passes right under the
    // menu. (55,55) lies in both, (32,32) in b only.
    s.b->setBackgroundColor(XGColor{255, 255, 255, 255}, true);
    PixelProbe probe(s.port.surface());
    EXPECT_EQ(probe.at(55, 55), argb(kD));                          // the popup, untouched
    EXPECT_EQ(probe.at(32, 32), argb(XGColor{255, 255, 255, 255}));  // b, repainted beside it
    s.root->closeModalLayer(true);
    layer->removeChild(&menu, false);
}

TEST(XGRedraw, SquareBorderCoversExactlyItsThickness) {
    OffscreenPort port(60, 60);
    XGRootWidget* root = port.rootWidget();
    auto* panel = new XGPanelWidget(1, {10, 10, 50, 50}, XGColor{0, 0, 255, 255}, nullptr);
    panel->setBorderColor(XGColor{255, 0, 0, 255}, false);
    panel->setBorderThickness(3, false);
    root->addChild(panel, false);
    port.paintAll();
    PixelProbe probe(port.surface());
    const uint32_t red = 0xFFFF0000u, blue = 0xFF0000FFu, black = 0xFF000000u;
    // The panel spans 10 to 50 with the far edge exclusive. Its border is therefore pixels 10 to
    // 12 and 47 to 49, the fill starts at 13 and ends at 46, and 9 and 50 lie outside.
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(probe.at(10 + i, 30), red) << i;
        EXPECT_EQ(probe.at(49 - i, 30), red) << i;
        EXPECT_EQ(probe.at(30, 10 + i), red) << i;
        EXPECT_EQ(probe.at(30, 49 - i), red) << i;
    }
    EXPECT_EQ(probe.at(13, 30), blue);
    EXPECT_EQ(probe.at(46, 30), blue);
    EXPECT_EQ(probe.at(30, 13), blue);
    EXPECT_EQ(probe.at(9, 30), black);
    EXPECT_EQ(probe.at(50, 30), black);
}

TEST(XGRedraw, DisabledPanelIsTintedOverItsChildren) {
    OffscreenPort port(40, 40);
    auto* panel = new XGPanelWidget(1, {0, 0, 40, 40}, XGColor{0, 0, 0, 255}, nullptr);
    auto* child = new XGPanelWidget(2, {10, 10, 30, 30}, XGColor{255, 255, 255, 255}, nullptr);
    panel->addChild(child, false);
    port.rootWidget()->addChild(panel, false);
    // An opaque tint hides whatever was painted before it. Red at (20,20), inside the white child,
    // shows that the tint came after the children.
    panel->setDisabledColor(XGColor{255, 0, 0, 255}, false);
    panel->setEnabled(false, false);
    port.paintAll();
    PixelProbe probe(port.surface());
    EXPECT_EQ(probe.at(20, 20), 0xFFFF0000u);
    EXPECT_EQ(probe.at(2, 2), 0xFFFF0000u);
}

TEST(XGRedraw, ImageWidgetFramesAndOpacity) {
    XGImage* strip = XGImage::load(KASMO_TEST_DATA_DIR, "strip4_opaque.png", 0, 0, 1, 4);
    ASSERT_NE(strip, nullptr);
    OffscreenPort port(40, 20);
    auto* image = new XGImageWidget(1, XGPoint{0, 0}, strip, 1.0f, XGImageWidget::kScaleNone);
    EXPECT_EQ(image->getFrame(), (XGRect{0, 0, 8, 8}));
    EXPECT_EQ(image->getMaximum(), 3);
    // The 16 x 16 rectangle doubles the 8 x 8 frame, so the pixel at (25,15) is the last one it
    // covers.
    auto* stretched = new XGImageWidget(2, XGRect{10, 0, 26, 16}, strip, 1.0f, XGImageWidget::kScaleStretch);
    port.rootWidget()->addChild(image, false);
    port.rootWidget()->addChild(stretched, false);
    image->setValue(2, 0, false);
    stretched->setValue(3, 0, false);
    port.paintAll();
    {
        PixelProbe probe(port.surface());
        EXPECT_EQ(probe.colorAt(0, 0).r, 170);   // frame 2
        EXPECT_EQ(probe.colorAt(11, 1).r, 255);  // frame 3, stretched twice
        EXPECT_EQ(probe.colorAt(25, 15).r, 255);
    }
    // The wider range lets the value pass the last frame index 3, so that 7 tests the fallback to
    // frame 0.
    image->setRange(0, 10, false);
    image->setValue(7, 0, true);  // past the frames: frame 0
    {
        PixelProbe probe(port.surface());
        EXPECT_EQ(probe.colorAt(0, 0).r, 0);
    }
    image->setValue(3, 0, false);
    // Frame 3 has red 255 here; half of it over black gives about 128.
    image->setEnabled(false, true);  // half the opacity over the black root
    {
        PixelProbe probe(port.surface());
        EXPECT_NEAR(probe.colorAt(0, 0).r, 128, 2);
    }
    // Without an image there are no frames, so both the range of 0 to 10 and the value 3 go back
    // to 0.
    image->setImage(nullptr, true);
    EXPECT_EQ(image->getMaximum(), 0);
    EXPECT_EQ(image->getValue(), 0);
    XGWidget* copy = stretched->clone(false);
    EXPECT_EQ(copy->typeCode(), XGFourCC("imag"));
    EXPECT_EQ(static_cast<XGImageWidget*>(copy)->getScaleMode(), XGImageWidget::kScaleStretch);
    delete copy;
    strip->release();
}

// A picture of a small screen for a person to look at.
TEST(XGRedraw, ScreenshotOfPanelsAndImages) {
    OffscreenPort port(240, 120);
    XGRootWidget* root = port.rootWidget();
    root->setBackgroundColor(XGColor{0x1d, 0x1f, 0x23, 255}, false);
    auto* panel = new XGPanelWidget(1, {8, 8, 232, 112}, XGColor{0x27, 0x2a, 0x30, 255}, nullptr);
    panel->setCornerRadius(4, false);
    panel->setBorderColor(XGColor{0x3d, 0x42, 0x4b, 255}, false);
    root->addChild(panel, false);
    auto* raised = new XGPanelWidget(2, {16, 16, 112, 56}, XGColor{0x34, 0x38, 0x41, 255}, nullptr);
    raised->setCornerRadius(4, false);
    raised->setBorderColor(XGColor{0x4c, 0x9f, 0xfe, 255}, false);
    raised->setBorderThickness(2, false);
    panel->addChild(raised, false);
    XGImage* strip = XGImage::load(KASMO_TEST_DATA_DIR, "strip4_translucent.png", 0, 0, 1, 4);
    ASSERT_NE(strip, nullptr);
    panel->addChild(new XGImageWidget(3, XGRect{128, 16, 208, 96}, strip, 1.0f, XGImageWidget::kScaleFit), false);
    // The test drops its reference at once, although painting comes later: the widget has to keep
    // the image alive itself.
    strip->release();
    XGImage* grip = XGImage::load(KASMO_TEST_DATA_DIR, "grip.png", 0, 0, 1, 1);
    ASSERT_NE(grip, nullptr);
    root->setSizeGrip(12, 12, grip);
    grip->release();
    port.paintAll();
    XGImage* shot = port.captureImage(XGRect{0, 0, 240, 120});
    ASSERT_NE(shot, nullptr);
    std::filesystem::create_directories(KASMO_TEST_ARTIFACTS_DIR);
    EXPECT_TRUE(xgtesting::writePng(KASMO_TEST_ARTIFACTS_DIR "/panels.png", shot));
    PixelProbe probe(shot);
    // One point for each level: (2,2) is root outside the panel, (60,80) is panel below the raised
    // one, which ends at 8 + 56 = 64, and (60,36) is inside the raised one.
    EXPECT_EQ(probe.at(2, 2), 0xFF1D1F23u);
    EXPECT_EQ(probe.at(60, 80), 0xFF272A30u);
    EXPECT_EQ(probe.at(60, 36), 0xFF343841u);
    shot->release();
}

}  // namespace

namespace {

TEST(XGRedraw, ClipIsCutByEveryAncestorsDrawBounds) {
    Scene s;
    auto* wide = new XGPanelWidget(5, {120, -10, 200, 30}, kB, nullptr);  // past a's right edge and top
    s.a->addChild(wide, false);
    s.record();
    wide->invalidate();
    const auto clips = s.rec.callsOf("pushClipRect");
    ASSERT_GE(clips.size(), 1u);
    // In a's coordinates the visible part is x 120 to 150 and y 0 to 30. Taking off wide's origin
    // (120,-10) gives 0 to 30 and 10 to 40.
    EXPECT_EQ(clips[0].rect, (XGRect{0, 10, 30, 40}));  // a's 150 x 150 in wide's coordinates
    EXPECT_EQ(clips[0].origin, (XGPoint{140, 10}));

    s.rec.clear();
    // Five pixels beyond b's 50 x 50 frame on each side. That still fits inside a, so the clip
    // comes through uncut.
    s.b->setDrawBounds({-5, -5, 55, 55});  // a widget may draw past its frame
    s.b->invalidate();
    EXPECT_EQ(s.rec.callsOf("pushClipRect")[0].rect, (XGRect{-5, -5, 55, 55}));
}

TEST(XGRedraw, RedrawInContextPaintsAtTheGivenOrigin) {
    Scene s;
    s.c->setCornerRadius(3, false);
    RecordingDrawContext rec;
    // The context's origin stands for c's corner. As c sits at (40,40) in a, the parent behind it
    // must be painted at 500 - 40 = 460, and the origin put back afterwards.
    rec.setOrigin({500, 500});
    s.c->redrawInContext(&rec);
    EXPECT_EQ(rec.getOrigin(), (XGPoint{500, 500}));
    EXPECT_EQ(rec.clipDepth, 0);
    const auto fills = rec.callsOf("fillRect");
    ASSERT_FALSE(fills.empty());
    EXPECT_EQ(fills[0].colour, kA);  // the parent behind the rounded corners
    EXPECT_EQ(fills[0].origin, (XGPoint{460, 460}));
    EXPECT_TRUE(s.port.damage.empty());  // no port involved
}

TEST(XGRedraw, PanelWithAnImageHasNoBorderAndSizeGripIsDrawnLast) {
    XGImage* strip = XGImage::load(KASMO_TEST_DATA_DIR, "strip2_opaque.png", 0, 0, 1, 2);
    ASSERT_NE(strip, nullptr);
    XGPanelWidget panel(1, {0, 0, 10, 10}, kA, nullptr);
    panel.setBorderColor(kB, false);
    EXPECT_TRUE(panel.hasBorder());
    // The border colour stays set, but an image takes the border away.
    panel.setImage(strip, false);
    EXPECT_FALSE(panel.hasBorder());
    EXPECT_TRUE(panel.isOpaque());

    OffscreenPort port(40, 30);
    port.rootWidget()->setSizeGrip(8, 8, strip);
    EXPECT_EQ(port.rootWidget()->getSizeGripRect(), (XGRect{32, 22, 40, 30}));
    port.paintAll();
    PixelProbe probe(port.surface());
    // The 8 x 8 grip sits in the lower right corner of the 40 x 30 root, so it begins at (32,22).
    // One pixel to the left is still the black root.
    EXPECT_EQ(probe.at(32, 22), strip->pixels()[0]);  // frame 0's corner at the grip's corner
    EXPECT_EQ(probe.at(31, 22), 0xFF000000u);
    strip->release();
}

TEST(XGOffscreenPortTest, PostsCaptureAndResize) {
    OffscreenPort port(20, 10);
    struct Handler : XGWindowPort::IMsgHandler {
        std::vector<std::string> seen;
        void onPortMessage(uint32_t w, uint32_t l, void* context) override {
            seen.push_back(
                testsupport::joined({"h", std::to_string(w), ",", std::to_string(l), static_cast<const char*>(context)}));
        }
    } handler;
    std::vector<std::string> callbacks;
    // The context comes back with each message and is appended to the text, hence the "!" in the
    // expected strings. The cast only satisfies the void* parameter; the handler just reads it.
    port.setMsgHandler(&handler, const_cast<char*>("!"));
    port.setPostCallback(
        [](uint32_t w, uint32_t, void* user) { static_cast<std::vector<std::string>*>(user)->push_back(std::to_string(w)); },
        &callbacks);
    EXPECT_TRUE(port.postDeferred(1, 2));
    EXPECT_TRUE(port.postDeferred(3, 4));
    EXPECT_TRUE(handler.seen.empty());  // queued until drained
    // Each post goes to both the callback and the handler, in the order posted, and the return
    // value counts posts rather than deliveries.
    EXPECT_EQ(port.drainPosts(), 2);
    EXPECT_EQ(callbacks, (std::vector<std::string>{"1", "3"}));
    EXPECT_EQ(handler.seen, (std::vector<std::string>{"h1,2!", "h3,4!"}));

    port.surface()->fillRect({0, 0, 20, 10}, XGColor{10, 20, 30, 255});
    port.setContentSize(30, 15);
    int w = 0, h = 0;
    port.getContentSize(&w, &h);
    EXPECT_EQ(w, 30);
    EXPECT_EQ(h, 15);
    // The capture starts at (15,5), still inside the old 20 x 10 surface, so its first pixel keeps
    // the fill 0x0A141E (10, 20, 30). Its last pixel is (24,14) in the port, which only exists
    // since the resize.
    XGImage* part = port.captureImage({15, 5, 25, 15});
    ASSERT_NE(part, nullptr);
    EXPECT_EQ(part->width(), 10);
    PixelProbe probe(part);
    EXPECT_EQ(probe.at(0, 0), 0xFF0A141Eu);  // kept from the smaller surface
    EXPECT_EQ(probe.at(9, 9), 0u);           // new area: transparent
    part->release();
    // The rectangle lies wholly outside the 30 x 15 content, so there is nothing to capture.
    EXPECT_EQ(port.captureImage({40, 40, 50, 50}), nullptr);
}

}  // namespace

namespace {

TEST(XGRedraw, ImageWidgetFitsAWideFrameCentred) {
    XGImage* wide = XGImage::load(KASMO_TEST_DATA_DIR, "wide3_opaque.png", 0, 0, 1, 3);
    ASSERT_NE(wide, nullptr);
    OffscreenPort port(60, 40);
    // A frame is 16 x 8, so the limit is the width: 40 / 16 = 2.5 gives 40 x 20. Centred in 40
    // rows, that leaves 10 above and 10 below and fills rows 10 to 29.
    auto* fit = new XGImageWidget(1, XGRect{0, 0, 40, 40}, wide, 1.0f, XGImageWidget::kScaleFit);
    auto* plain = new XGImageWidget(2, XGPoint{44, 0}, wide, 1.0f, XGImageWidget::kScaleNone);
    port.rootWidget()->addChild(fit, false);
    port.rootWidget()->addChild(plain, false);
    EXPECT_EQ(plain->getFrame(), (XGRect{44, 0, 60, 8}));
    fit->setValue(1, 0, false);
    port.paintAll();
    {
        PixelProbe probe(port.surface());
        EXPECT_EQ(probe.at(20, 9), 0xFF000000u);  // above the 40 x 20 fitted frame
        EXPECT_EQ(probe.at(20, 10), 0xFF00FF00u);
        EXPECT_EQ(probe.at(20, 29), 0xFF00FF00u);
        EXPECT_EQ(probe.at(20, 30), 0xFF000000u);
        EXPECT_EQ(probe.at(50, 4), 0xFFFF0000u);  // frame 0 at its own size
    }
    fit->setScaleMode(7, true);  // an unknown mode draws nothing: the root shows through
    PixelProbe probe(port.surface());
    EXPECT_EQ(probe.at(20, 20), 0xFF000000u);
    wide->release();
}

}  // namespace

namespace {

// Drawn at half opacity, a frame must not blend over the frame before it.
TEST(XGRedraw, TranslucentImageWidgetRedrawsOverItsParent) {
    XGImage* wide = XGImage::load(KASMO_TEST_DATA_DIR, "wide3_opaque.png", 0, 0, 1, 3);
    ASSERT_NE(wide, nullptr);
    OffscreenPort port(20, 10);
    auto* image = new XGImageWidget(1, XGPoint{0, 0}, wide, 0.5f, XGImageWidget::kScaleNone);
    port.rootWidget()->addChild(image, false);
    EXPECT_FALSE(image->isOpaque());
    port.paintAll();
    uint32_t first;
    {
        PixelProbe probe(port.surface());
        first = probe.at(5, 5);
    }
    // Frame 1 is drawn and then frame 0 again. Had either been blended over the pixels already
    // there, the result would still carry some of them and differ from the first paint, so the
    // parent has to be painted afresh each time.
    image->setValue(1, 0, true);
    image->setValue(0, 0, true);
    PixelProbe probe(port.surface());
    EXPECT_EQ(probe.at(5, 5), first);
    image->setOpacity(1.0f, false);
    EXPECT_TRUE(image->isOpaque());
    // Fitting can leave bands beside the frame where the parent shows, so the widget does not
    // count as opaque even at full opacity.
    image->setScaleMode(XGImageWidget::kScaleFit, false);
    EXPECT_FALSE(image->isOpaque());
    wide->release();
}

}  // namespace

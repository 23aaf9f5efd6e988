// The header's snapshot and tempo-mode selectors as the program draws them:
// the snapshot selector pictures the current snapshot's number, the tempo
// mode selector keeps its current item's text clear of its outline image.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "InspectorBench.h"
#include "editor/widgets/KaPopupMenu.h"
#include "xg/testing/OffscreenPort.h"
#include "xg/testing/PixelProbe.h"

namespace {

using viewsbench::InspectorOnBench;

class HeaderSelectors : public InspectorOnBench {
protected:
    // The widget's pixels, row by row, after a whole repaint.
    std::vector<uint32_t> pixelsOf(XGWidget* w) {
        bench->app().port().paintAll();
        xgtesting::PixelProbe probe(bench->app().port().surface());
        const XGRect r = w->getFrameInRoot();
        std::vector<uint32_t> out;
        for (int y = r.top; y < r.bottom; ++y)
            for (int x = r.left; x < r.right; ++x) out.push_back(probe.at(x, y));
        return out;
    }
    static int whitePixels(const std::vector<uint32_t>& px) {
        int n = 0;
        for (uint32_t p : px) n += ((p >> 16) & 0xFF) > 235 && ((p >> 8) & 0xFF) > 235 && (p & 0xFF) > 235;
        return n;
    }
};

TEST_F(HeaderSelectors, SnapshotSelectorShowsTheCurrentSnapshotsNumber) {
    start();
    plugReady();
    auto* sspu = dynamic_cast<KaPopupMenu*>(bench->find("sspu"));
    ASSERT_NE(nullptr, sspu);
    ASSERT_EQ(4, sspu->itemCount());
    std::vector<std::vector<uint32_t>> shown;
    for (int snapshot = 0; snapshot < 4; ++snapshot) {
        sspu->markValueDirty();
        sspu->setValue(snapshot, 0, true);
        shown.push_back(pixelsOf(sspu));
        // The number's strokes are drawn in white.
        EXPECT_GE(whitePixels(shown.back()), 8) << snapshot;
        for (int before = 0; before < snapshot; ++before)
            EXPECT_NE(shown[size_t(before)], shown.back()) << before << " and " << snapshot << " look the same";
    }
    sspu->markValueDirty();
    sspu->setValue(0, 0, true);
    bench->screenshot("header_selectors");
}

TEST_F(HeaderSelectors, TempoModeTextIsNotCoveredByItsImage) {
    start();
    plugReady();
    auto* tsel = dynamic_cast<KaPopupMenu*>(bench->find("tsel"));
    ASSERT_NE(nullptr, tsel);
    ASSERT_EQ(3, tsel->itemCount());
    ASSERT_NE(nullptr, tsel->getText());
    EXPECT_FALSE(std::string(tsel->getText()).empty());
    // Drawn without its text, the button's middle is one clear colour: the image over it is an outline, not a face hiding the text.
    const std::string text = tsel->getText();
    tsel->label().setText("", false);
    const std::vector<uint32_t> px = pixelsOf(tsel);
    tsel->label().setText(text.c_str(), true);
    const XGRect r = tsel->getFrameInRoot();
    const int w = r.width();
    const uint32_t middle = px[size_t((r.height() / 2) * w + w / 2)];
    int same = 0, inner = 0;
    for (int y = 4; y < r.height() - 4; ++y)
        for (int x = 8; x < w - 20; ++x, ++inner) same += px[size_t(y * w + x)] == middle;
    EXPECT_EQ(inner, same) << "the button's inside is not one clear background";
    // The button is clear: the header's own background shows there.
    const XGColor header = bench->find("hdvw")->getBackgroundColor();
    EXPECT_EQ(header.r, uint8_t((middle >> 16) & 0xFF));
    EXPECT_EQ(header.b, uint8_t(middle & 0xFF));
}

}  // namespace

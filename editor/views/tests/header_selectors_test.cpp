// The header's snapshot and tempo-mode selectors as the program draws them:
// the snapshot selector pictures the current snapshot's number, its box whole in
// the button and in the list; the tempo mode selector shows each mode's text
// whole, clear of its outline image and its arrow.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "InspectorBench.h"
#include "LayoutProbe.h"
#include "editor/widgets/KaPopupMenu.h"
#include "xg/graphics/XGImage.h"
#include "xg/graphics/XGImageDB.h"
#include "xg/testing/OffscreenPort.h"
#include "xg/testing/PixelProbe.h"
#include "xg/testing/RecordingDrawContext.h"

namespace {

using viewsbench::InspectorOnBench;

class HeaderSelectors : public InspectorOnBench {
protected:
    // The widget's pixels, row by row, after a whole repaint.
    std::vector<uint32_t> pixelsOf(XGWidget* w) {
        bench->app().port().paintAll();
        return xgtesting::PixelProbe(bench->app().port().surface()).pixelsIn(w->getFrameInRoot());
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

// The selector's picture lies wholly inside the button and inside each row
// of its list, in both snapshot modes: the number's box is never cut.
TEST_F(HeaderSelectors, SnapshotPictureIsWholeInTheButtonAndTheList) {
    start();
    plugReady();
    auto* sspu = dynamic_cast<KaPopupMenu*>(bench->find("sspu"));
    ASSERT_NE(nullptr, sspu);
    for (uint32_t key : {55u, 54u}) {
        SCOPED_TRACE(key);
        sspu->setImages(key, 55, true);
        XGImage* picture = XGImageDB::instance()->imageForKey(key);
        ASSERT_NE(nullptr, picture);
        const XGRect b = sspu->getLocalBounds();
        xgtesting::RecordingDrawContext rec;
        sspu->draw(&rec);
        const auto drawn = rec.callsOf("drawImageAt");
        ASSERT_FALSE(drawn.empty());
        EXPECT_GE(drawn.back().rect.left, b.left);
        EXPECT_LE(drawn.back().rect.left + int(picture->frameWidth()), b.right);

        XGImage* row = XGImageDB::instance()->imageForKey(55);
        ASSERT_NE(nullptr, row);
        XGPopupMenuWidget::DRAWITEMINFO info{};
        rec.clear();
        info.dc = &rec;
        info.item = sspu->itemAt(1);
        // The narrowest row the list has: the items' texts are empty.
        int left = 0, right = 0;
        bool autoHide = false;
        sspu->menu()->getMargins(&left, &right, &autoHide);
        info.itemRect = XGRect{0, 0, left + right, 22};
        ASSERT_TRUE(sspu->drawItem(sspu->menu(), &info));
        const auto item = rec.callsOf("drawImageAt");
        ASSERT_EQ(1u, item.size());
        EXPECT_GE(item[0].rect.left, info.itemRect.left);
        EXPECT_LE(item[0].rect.left + int(row->frameWidth()), info.itemRect.right);
    }

    // As drawn: the box's left and right sides both show as straight runs of
    // its colour, the number's white strokes between them.
    sspu->setImages(55, 55, true);
    sspu->markValueDirty();
    sspu->setValue(1, 0, true);
    const std::vector<uint32_t> px = pixelsOf(sspu);
    const XGRect r = sspu->getFrameInRoot();
    const int w = r.width(), h = r.height();
    auto coloured = [&](int x, int y) {
        const uint32_t p = px[size_t(y * w + x)];
        const int c[3] = {int((p >> 16) & 0xFF), int((p >> 8) & 0xFF), int(p & 0xFF)};
        return std::max({c[0], c[1], c[2]}) - std::min({c[0], c[1], c[2]}) > 60;
    };
    auto run = [&](int x) {
        int n = 0;
        for (int y = 0; y < h; ++y) n += coloured(x, y);
        return n;
    };
    // The arrow is grey: only the box is coloured.
    int first = -1, last = -1;
    for (int x = 0; x < w; ++x)
        if (run(x) > 0) {
            if (first < 0) first = x;
            last = x;
        }
    ASSERT_GE(first, 0) << "no outline drawn";
    EXPECT_GE(run(first), h / 2) << "the box's left side is cut off";
    EXPECT_GE(run(last), h / 2) << "the box's right side is cut off";
    int whiteInside = 0;
    for (int y = 0; y < h; ++y)
        for (int x = first + 1; x < last; ++x) {
            const uint32_t p = px[size_t(y * w + x)];
            whiteInside += ((p >> 16) & 0xFF) > 235 && ((p >> 8) & 0xFF) > 235 && (p & 0xFF) > 235;
        }
    EXPECT_GE(whiteInside, 8);
}

// The selector's arrow sits right after the number's box, not apart from it
// at the far end of an empty button.
TEST_F(HeaderSelectors, SnapshotArrowSitsBesideItsBox) {
    start();
    plugReady();
    auto* sspu = dynamic_cast<KaPopupMenu*>(bench->find("sspu"));
    ASSERT_NE(nullptr, sspu);
    const std::vector<uint32_t> px = pixelsOf(sspu);
    const int w = sspu->getFrameInRoot().width(), h = sspu->getFrameInRoot().height();
    std::vector<bool> ink(size_t(w), false);
    for (int x = 0; x < w; ++x)
        for (int y = 0; y < h; ++y) {
            const uint32_t p = px[size_t(y * w + x)];
            if (std::max({(p >> 16) & 0xFF, (p >> 8) & 0xFF, p & 0xFF}) > 110) ink[size_t(x)] = true;
        }
    // Runs of inked columns: the box first, the arrow last.
    std::vector<std::pair<int, int>> runs;
    for (int x = 0; x < w; ++x) {
        if (!ink[size_t(x)]) continue;
        if (runs.empty() || runs.back().second != x - 1) runs.push_back({x, x});
        else runs.back().second = x;
    }
    ASSERT_GE(runs.size(), 2u) << "no box and arrow drawn";
    // A few pixels apart, as a drop-down arrow beside its field.
    EXPECT_LE(runs.back().first - runs.front().second, 5)
        << "the arrow stands apart from its box: box ends at " << runs.front().second << ", arrow starts at "
        << runs.back().first;
    EXPECT_LE(w - 1 - runs.back().second, 8) << "the button runs on empty past its arrow";
}

// Each row of the snapshot list pictures its own snapshot's number, the
// current one brighter than the rest.
TEST_F(HeaderSelectors, SnapshotListRowsShowTheirOwnNumbers) {
    struct FrameRecorder : xgtesting::RecordingDrawContext {
        std::vector<int> frames;
        std::vector<float> opacities;
        void drawImageAt(XGImage* image, const XGPoint& p, int frame, float opacity) override {
            frames.push_back(frame);
            opacities.push_back(opacity);
            RecordingDrawContext::drawImageAt(image, p, frame, opacity);
        }
    };
    start();
    plugReady();
    auto* sspu = dynamic_cast<KaPopupMenu*>(bench->find("sspu"));
    ASSERT_NE(nullptr, sspu);
    ASSERT_EQ(4, sspu->itemCount());
    sspu->markValueDirty();
    sspu->setValue(2, 0, false);
    FrameRecorder rec;
    for (int row = 0; row < 4; ++row) {
        XGPopupMenuWidget::DRAWITEMINFO info{};
        info.dc = &rec;
        info.item = sspu->itemAt(row);
        info.itemRect = XGRect{0, 22 * row, 60, 22 * (row + 1)};
        ASSERT_TRUE(sspu->drawItem(sspu->menu(), &info));
    }
    EXPECT_EQ((std::vector<int>{0, 1, 2, 3}), rec.frames);
    ASSERT_EQ(4u, rec.opacities.size());
    for (int row = 0; row < 4; ++row) {
        if (row != 2) { EXPECT_LT(rec.opacities[size_t(row)], rec.opacities[2]) << row; }
    }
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

// Every mode's text stands whole in the button's text area (nothing clipped
// or shortened) and its ink ends before the arrow's begins.
TEST_F(HeaderSelectors, EveryTempoModeTextFitsBesideItsArrow) {
    ASSERT_EQ(u"Roboto", viewsbench::useProgramFonts()) << "the fonts were set up without Roboto before this test; run it alone";
    start();
    plugReady();
    auto* tsel = dynamic_cast<KaPopupMenu*>(bench->find("tsel"));
    ASSERT_NE(nullptr, tsel);
    ASSERT_EQ(3, tsel->itemCount());
    xgtesting::OffscreenPort& port = bench->app().port();
    const XGRect r = tsel->getFrameInRoot();
    const int w = r.width(), h = r.height();
    // Inked columns of the button's inside (its outline and rounded corners
    // left out): against the same button drawn with no text, or its clear colour.
    auto inkColumns = [&](const std::vector<uint32_t>& px, const std::vector<uint32_t>* against) {
        std::vector<int> columns;
        const uint32_t clear = px[size_t((h / 2) * w + 4)];
        for (int x = 4; x < w - 4; ++x)
            for (int y = 4; y < h - 4; ++y) {
                const uint32_t p = px[size_t(y * w + x)];
                if (against ? p != (*against)[size_t(y * w + x)] : p != clear) {
                    columns.push_back(x);
                    break;
                }
            }
        return columns;
    };
    for (int mode = 0; mode < tsel->itemCount(); ++mode) {
        const std::string text = tsel->itemAt(mode)->text;
        SCOPED_TRACE(text);
        tsel->markValueDirty();
        tsel->setValue(tsel->itemAt(mode)->value, 0, true);
        ASSERT_EQ(text, tsel->getText());

        layoutprobe::TextCutProbe probe(port.surface());
        port.setDrawContextOverride(&probe);
        port.paintAll();
        port.setDrawContextOverride(nullptr);
        for (const auto& cut : probe.cuts) {
            EXPECT_NE(text, cut.text) << layoutprobe::rectText(cut.box) << (cut.shortened ? " shortened" : " cut")
                                      << " by " << layoutprobe::rectText(cut.clip);
        }

        const std::vector<uint32_t> withText = pixelsOf(tsel);
        tsel->label().setText("", false);
        const std::vector<uint32_t> bare = pixelsOf(tsel);
        tsel->label().setText(text.c_str(), true);
        const std::vector<int> textInk = inkColumns(withText, &bare);
        const std::vector<int> arrowInk = inkColumns(bare, nullptr);
        ASSERT_FALSE(textInk.empty()) << "no text drawn";
        ASSERT_FALSE(arrowInk.empty()) << "no arrow drawn";
        EXPECT_LT(textInk.back() + 2, arrowInk.front()) << "the text runs into the arrow";
    }
    bench->screenshot("header_tempo_modes");
}

}  // namespace

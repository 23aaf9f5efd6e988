// The widget tree's costs on the off-screen port (antialiased, pinned
// fonts): a full paint of a 1200 x 800 window of about 300 widgets, the
// redraw of one label inside three stacked rounded panels, hit testing at
// random points, and wrapping 2 KB of text into 200 pixels.

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <random>
#include <string>

#include "xg/graphics/XGDrawContext.h"
#include "xg/graphics/XGImage.h"
#include "xg/graphics/XGMemoryDrawContext.h"
#include "xg/testing/OffscreenPort.h"
#include "xg/widgets/XGPanelWidget.h"
#include "xg/widgets/XGRootWidget.h"
#include "xg/widgets/XGTextLabel.h"

namespace {

// Times painting, hit testing and text wrapping with Google Benchmark, with no real window
// involved. Painting and hit testing share one widget tree, built on first use outside the timed
// loops; wrapping makes its own text and drawing context. Random input comes from fixed seeds, so
// runs see the same data. Globals initialise from top to bottom: this one must stay above the
// font, so that the pinned font configuration is in the environment before graphics start and any
// font is made.
const bool kStarted = [] {
    ::setenv("FONTCONFIG_FILE", KASMO_SOURCE_DIR "/xg/tests/fonts.conf", 1);
    return XGStartGdiplus();
}();

const XGFont kSans("DejaVu Sans", 0, 0);

// A panel that shows one label, as the stock text widgets will.
class LabelWidget : public XGPanelWidget {
public:
    LabelWidget(uint32_t id, const XGRect& frame, const char* text)
        : XGPanelWidget(id, frame, XGColor{}, nullptr),
          label_(this, text, kSans, 12, XGColor{0xe8, 0xe8, 0xea, 255}, kXGAlignLeft | kXGAlignMiddle) {}
    void draw(XGDrawContext* dc) override { label_.draw(dc, getLocalBounds(), isEffectivelyEnabled()); }

private:
    XGTextLabel label_;
};

XGPanelWidget* roundedPanel(uint32_t id, const XGRect& r, const XGColor& c) {
    auto* p = new XGPanelWidget(id, r, c, nullptr);
    p->setCornerRadius(4, false);
    p->setBorderColor(XGColor{0x3d, 0x42, 0x4b, 255}, false);
    return p;
}

// 20 cards of 15 widgets: three stacked rounded panels, an image widget,
// labels and small bordered panels with labels.
struct Window {
    // Must stay the first member: members initialise in declaration order, and root is taken from
    // the port.
    xgtesting::OffscreenPort port{1200, 800};
    XGRootWidget* root = port.rootWidget();
    XGWidget* deepLabel = nullptr;
    XGImage* strip = nullptr;
    int widgets = 1;

    Window() {
        strip = XGImage::load(KASMO_SOURCE_DIR "/xg/tests/data", "strip64_translucent.png", 0, 0, 1, 64);
        root->setBackgroundColor(XGColor{0x1d, 0x1f, 0x23, 255}, false);
        uint32_t id = 1;
        for (int card = 0; card < 20; ++card) {
            // Five columns and four rows: card 7 is column 2, row 1, at x = 8 + 2 * 238 = 484 and
            // y = 8 + 198 = 206. The last card ends at 1190, 792, just inside the 1200 x 800 port.
            const int x = 8 + (card % 5) * 238, y = 8 + (card / 5) * 198;
            auto* outer = roundedPanel(id++, {x, y, x + 230, y + 190}, XGColor{0x27, 0x2a, 0x30, 255});
            // From here down, frames are relative to the parent, so the same numbers serve every
            // card.
            auto* middle = roundedPanel(id++, {8, 8, 222, 120}, XGColor{0x34, 0x38, 0x41, 255});
            auto* inner = roundedPanel(id++, {8, 8, 206, 104}, XGColor{0x2e, 0x31, 0x38, 255});
            root->addChild(outer, false);
            outer->addChild(middle, false);
            middle->addChild(inner, false);
            auto* image = new XGImageWidget(id++, XGRect{8, 8, 72, 72}, strip, 1.0f, XGImageWidget::kScaleFit);
            // Values run 0, 3, up to 57, a different one for each card.
            image->setValue(card * 3, 0, false);
            inner->addChild(image, false);
            for (int k = 0; k < 4; ++k) {
                auto* label = new LabelWidget(id++, {80, 8 + k * 20, 194, 26 + k * 20}, "Gain 12.5 dB");
                inner->addChild(label, false);
                // One fixed label in the middle of the window, below outer, middle and inner;
                // invalidateDeepLabel redraws it.
                if (card == 7 && k == 2) deepLabel = label;
            }
            outer->addChild(new LabelWidget(id++, {8, 126, 222, 142}, "Amp block: British 800"), false);
            for (int k = 0; k < 4; ++k) {
                auto* knob = new XGPanelWidget(id++, {8 + k * 54, 148, 56 + k * 54, 182},
                                               XGColor{0x34, 0x38, 0x41, 255}, nullptr);
                knob->setBorderColor(XGColor{0x4c, 0x9f, 0xfe, 255}, false);
                outer->addChild(knob, false);
                knob->addChild(new LabelWidget(id++, {4, 4, 44, 30}, "Bass"), false);
            }
            // Kept by hand, so change it with the tree: 17 a card and the root give 1 + 20 * 17 =
            // 341.
            widgets += 3 + 1 + 4 + 1 + 8;
        }
        root->setVisible(true, false);
    }
    ~Window() {
        if (strip) strip->release();
    }
};

Window& window() {
    static Window w;
    return w;
}

void fullPaint(benchmark::State& state) {
    Window& w = window();
    // Only invalidate() is timed, so the figure holds just the painting done within that call.
    for (auto _ : state) w.root->invalidate();
    state.counters["widgets"] = w.widgets;
}
BENCHMARK(fullPaint)->Unit(benchmark::kMillisecond)->Iterations(5)->Repetitions(30)->ReportAggregatesOnly(true);

void invalidateDeepLabel(benchmark::State& state) {
    Window& w = window();
    for (auto _ : state) w.deepLabel->invalidate();
}
BENCHMARK(invalidateDeepLabel)->Unit(benchmark::kMicrosecond)->Iterations(200)->Repetitions(30)->ReportAggregatesOnly(true);

void hitTestRandomPoints(benchmark::State& state) {
    Window& w = window();
    std::mt19937 rng(7);
    std::vector<XGPoint> points(10000);
    // Braces evaluate left to right, so x takes the first draw and y the second, keeping the
    // points repeatable.
    for (auto& p : points) p = XGPoint{int(rng() % 1200), int(rng() % 800)};
    XGWidget* sink = nullptr;
    for (auto _ : state) {
        for (const auto& p : points) sink = w.root->hitTest(p, kXGFilterMouse);
        benchmark::DoNotOptimize(sink);
    }
    // One iteration tests all 10000 points; counting them as items also gives a rate per single
    // hit test.
    state.SetItemsProcessed(state.iterations() * int64_t(points.size()));
}
BENCHMARK(hitTestRandomPoints)->Unit(benchmark::kMillisecond)->Iterations(5)->Repetitions(30)->ReportAggregatesOnly(true);

void wrap2KB(benchmark::State& state) {
    static const char* kWords[] = {"preset", "the", "amp", "cabinet", "reverb", "delay", "a", "tone", "stack",
                                   "signal", "chain", "on", "stage"};
    std::mt19937 rng(3);
    std::string text;
    while (text.size() < 2048) {
        // The 13 must match the number of words in kWords.
        text += kWords[rng() % 13];
        text += (rng() % 20 == 0) ? '\n' : ' ';
    }
    // The last word can overshoot 2048, so the text is cut to the exact size.
    text.resize(2048);
    XGDrawContext* dc = XGCreateMemoryDrawContext(XGSize{200, 20});
    XGTextLabel label(nullptr, text.c_str(), kSans, 12, XGColor{0, 0, 0, 255}, kXGAlignMultiLine);
    int lines = 0;
    for (auto _ : state) lines = label.lineCount(dc, XGRect{0, 0, 200, 20});
    // Reports the wrapped line count, which shows whether two runs did the same work.
    state.counters["lines"] = lines;
    XGDestroyDrawContext(dc);
}
BENCHMARK(wrap2KB)->Unit(benchmark::kMillisecond)->Iterations(5)->Repetitions(30)->ReportAggregatesOnly(true);

}  // namespace

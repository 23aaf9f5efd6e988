// The EQ plot: its response against the filters' closed forms, the curve
// and handles found by pixel probes on an off-screen window, and the
// notifications of drags, the wheel, keys and resets; a plot without width
// or height reports nothing.

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

#include "editor/widgets/KaEQPlotWidget.h"
#include "editor/widgets/KaWidgetFactory.h"
#include "xg/graphics/XGImage.h"
#include "xg/graphics/XGImageDB.h"
#include "xg/testing/OffscreenPort.h"
#include "xg/testing/PixelProbe.h"
#include "xg/widgets/XGRootWidget.h"

namespace {

struct EqNote {
    int code;
    int32_t band = -1, field = -1;
    double value = 0;
};

void recordEq(int code, XGWidget*, void* data, void* user) {
    EqNote n{code};
    if (data && (code == 1 || code == 2 || code == 3)) {
        const auto* c = static_cast<const KaEQPlotChange*>(data);
        n.band = c->band;
        n.field = c->field;
        n.value = c->value;
    }
    static_cast<std::vector<EqNote>*>(user)->push_back(n);
}

const XGColor kGreen{0, 255, 0, 255};
const XGColor kRed{255, 0, 0, 255};
const XGColor kYellow{255, 255, 0, 255};

// A plot of the global EQ dialog's size in an off-screen window, drawn with
// colours the probes can tell apart.
struct PlotBench {
    explicit PlotBench(int width = 620, int height = 180) : port(width + 20, height + 20) {
        plot = new KaEQPlotWidget(XGFourCC("eqxx"));
        plot->setFrame(XGRect{10, 10, 10 + width, 10 + height}, false);
        plot->setGridColors(XGColor{0, 0, 255, 64}, kRed);
        plot->setCurveWidth(kGreen, 2.0f);
        for (int b = 0; b < 5; ++b) plot->setBandColor(b, kYellow);
        plot->setCallback(recordEq, &notes);
        port.rootWidget()->addChild(plot, false);
    }
    void paint() { port.paintAll(); }
    // Widget to window coordinates.
    XGPoint at(int x, int y) const { return XGPoint{x + 10, y + 10}; }
    void down(int x, int y, uint32_t modifiers = 0) { port.mouse(1, 0, at(x, y), modifiers); }
    void move(int x, int y) { port.mouse(5, 0, at(x, y), 0); }
    void up(int x, int y) { port.mouse(2, 0, at(x, y), 0); }
    void key(int k, uint32_t modifiers = 0) {
        port.rootWidget()->setFocusWidget(plot, false);
        port.key(1, k, modifiers);
    }
    // The mean row of the curve's green ink in a widget column, -1 without ink.
    double curveRowAt(int x) {
        xgtesting::PixelProbe probe(port.surface());
        const XGRect P = plot->plotRect();
        double sum = 0, weight = 0;
        for (int y = P.top; y < P.bottom; ++y) {
            const XGColor c = probe.colorAt(x + 10, y + 10);
            if (c.g > 120 && c.r < 90 && c.b < 90) {
                sum += double(y) * c.g;
                weight += c.g;
            }
        }
        return weight > 0 ? sum / weight : -1;
    }
    std::vector<EqNote> valueNotes() const {
        std::vector<EqNote> out;
        for (const EqNote& n : notes)
            if (n.code >= 1 && n.code <= 3) out.push_back(n);
        return out;
    }

    xgtesting::OffscreenPort port;
    KaEQPlotWidget* plot;
    std::vector<EqNote> notes;
};

double expectedLowCutDb(double x, double c) {
    const double a = c * x / 0.8, d = c * c - x * x;
    return 20 * std::log10((x * x * x / c) / std::sqrt((x * x / (c * c) + 1) * (a * a + d * d)));
}

TEST(KaEQPlotWidget, ResponseOfTheBands) {
    KaEQPlotWidget plot(1);
    for (double f : {20.0, 100.0, 1000.0, 2000.0, 19999.0}) EXPECT_NEAR(plot.responseDb(f), 0.0, 1e-9) << f;

    plot.bands()[KaEQPlotWidget::kLowCut].frequency = 100;
    EXPECT_NEAR(plot.responseDb(100), 20 * std::log10(0.8 / std::sqrt(2.0)), 1e-9);
    for (double f : {10.0, 37.0, 71.0, 140.0, 450.0}) EXPECT_NEAR(plot.responseDb(f), expectedLowCutDb(f, 100), 1e-9) << f;
    EXPECT_NEAR(plot.responseDb(100), -4.9, 0.06);
    EXPECT_NEAR(plot.responseDb(50), -18.8, 0.05);
    EXPECT_NEAR(plot.responseDb(200), -0.8, 0.05);
    EXPECT_NEAR(plot.responseDb(1000), 0.0, 0.03);
    // 18 dB per octave far below the corner.
    EXPECT_NEAR(plot.responseDb(5) - plot.responseDb(10), -18, 0.2);

    plot.bands()[KaEQPlotWidget::kLowCut].frequency = 19.9;   // off again
    plot.bands()[KaEQPlotWidget::kMidPeak] = {2000, 6, 0.7};
    EXPECT_NEAR(plot.responseDb(2000), 6.0, 1e-9);
    EXPECT_GT(plot.responseDb(1000), 0.5);
    EXPECT_LT(plot.responseDb(1000), 6.0);
    plot.bands()[KaEQPlotWidget::kMidPeak].gain = -12;
    EXPECT_NEAR(plot.responseDb(2000), -12.0, 1e-9);

    // The high cut mirrors the low cut about its corner.
    plot.bands()[KaEQPlotWidget::kMidPeak].gain = 0;
    plot.bands()[KaEQPlotWidget::kHighCut].frequency = 5000;
    EXPECT_NEAR(plot.responseDb(5000), 20 * std::log10(0.8 / std::sqrt(2.0)), 1e-9);
    EXPECT_NEAR(plot.responseDb(10000), -18.8, 0.05);

    plot.bands()[KaEQPlotWidget::kHighCut].frequency = 20100;
    plot.gainOffset = 3;
    EXPECT_NEAR(plot.responseDb(1000), 3.0, 0.05);
}

TEST(KaEQPlotWidget, CurveAndHandlesByPixelProbes) {
    PlotBench bench;
    KaEQPlotWidget& plot = *bench.plot;
    bench.paint();
    const XGRect P = plot.plotRect();
    EXPECT_EQ(P, (XGRect{15, 15, 590, 180}));
    const int y0 = plot.yOfGain(0);
    ASSERT_EQ(plot.curvePointCount(), P.width());

    // Flat at the defaults: the curve lies on the 0 dB line everywhere.
    for (double f : {30.0, 100.0, 1000.0, 8000.0, 18000.0})
        EXPECT_NEAR(bench.curveRowAt(plot.xOfFrequency(f)), y0, 1.0) << f;
    // Both cut handles are outlines at the plot's edges; the peaks sit on 0 dB.
    const XGRect lowCut = plot.handleRect(0), highCut = plot.handleRect(4);
    EXPECT_EQ(lowCut.left + 7, P.left);
    EXPECT_EQ(highCut.left + 7, P.right);
    EXPECT_EQ(lowCut.top + 7, y0);
    {
        xgtesting::PixelProbe probe(bench.port.surface());
        auto yellowAt = [&](int x, int y) {
            const XGColor c = probe.colorAt(x + 10, y + 10);
            return c.r > 200 && c.g > 200 && c.b < 100;
        };
        EXPECT_FALSE(yellowAt(P.left, y0 - 3));   // inside the outline
        EXPECT_TRUE(yellowAt(P.left, y0 - 7) || yellowAt(P.left, y0 - 6));
        EXPECT_FALSE(yellowAt(plot.xOfFrequency(2000), y0 - 3));
    }

    // A low cut at 100 Hz: about -4.9 dB there, -18.8 at 50 Hz, -0.8 at 200 Hz.
    plot.bands()[0].frequency = 100;
    plot.markDirty();
    bench.paint();
    const struct {
        double frequency, db;
    } points[] = {{100, -4.9}, {200, -0.8}, {2000, 0}};
    for (const auto& p : points) {
        const int x = plot.xOfFrequency(p.frequency);
        EXPECT_NEAR(bench.curveRowAt(x), plot.yOfGain(p.db), 2.0) << p.frequency;
    }
    // -18.8 dB at 50 Hz lies below the axis: the point is there, its ink clipped away.
    const int x50 = plot.xOfFrequency(50);
    EXPECT_NEAR(plot.curvePoints()[x50 - P.left].y, plot.yOfGain(-18.8), 2);
    EXPECT_EQ(bench.curveRowAt(x50), -1);
    // Now on, the low cut's handle is filled.
    {
        xgtesting::PixelProbe probe(bench.port.surface());
        const XGRect h = plot.handleRect(0);
        const XGColor c = probe.colorAt(h.left + 7 + 10, h.top + 7 + 10);
        EXPECT_TRUE(c.r > 200 && c.g > 200 && c.b < 100);
    }

    // A +6 dB peak at 2000 Hz lifts the curve there by exactly 6 dB.
    plot.bands()[0].frequency = 19.9;
    plot.bands()[2] = {2000, 6, 0.7};
    plot.setBandColor(2, XGColor{0, 0, 0, 0});   // the handle would cover the curve's peak
    plot.markDirty();
    bench.paint();
    const int x2k = plot.xOfFrequency(2000);
    EXPECT_EQ(plot.curvePoints()[x2k - P.left].y, plot.yOfGain(6));
    EXPECT_NEAR(bench.curveRowAt(x2k), plot.yOfGain(6), 1.0);
    EXPECT_EQ(plot.handleRect(2).top + 7, plot.yOfGain(6));
}

// A broad, gentle rise drawn as one smooth line: the ink's centre moves by a
// steady slope from column to column, never in stairs of a whole pixel.
TEST(KaEQPlotWidget, TheCurveIsDrawnSmoothNotInSteps) {
    PlotBench bench;
    KaEQPlotWidget& plot = *bench.plot;
    plot.bands()[KaEQPlotWidget::kMidPeak].gain = 8;
    plot.bands()[KaEQPlotWidget::kMidPeak].q = 0.2;
    plot.markDirty();
    bench.paint();
    // The centre of the curve's green ink in a column, every trace of it weighed.
    xgtesting::PixelProbe probe(bench.port.surface());
    const XGRect P = plot.plotRect();
    auto centre = [&](int x) {
        double sum = 0, weight = 0;
        for (int y = P.top; y < P.bottom; ++y) {
            const XGColor c = probe.colorAt(x + 10, y + 10);
            const double ink = c.g > c.r && c.g > c.b ? double(c.g) - std::max(c.r, c.b) : 0;
            sum += y * ink;
            weight += ink;
        }
        return weight > 0 ? sum / weight : -1.0;
    };
    const int from = plot.xOfFrequency(60), to = plot.xOfFrequency(250);
    double worst = 0;
    int at = -1;
    for (int x = from + 1; x < to; ++x) {
        const double bend = std::fabs(centre(x + 1) - 2 * centre(x) + centre(x - 1));
        if (bend > worst) worst = bend, at = x;
    }
    // The rise itself: several pixels over the range, so stairs would show.
    EXPECT_GT(centre(from) - centre(to), 6.0);
    EXPECT_LT(worst, 0.35) << "a step at column " << at;
}

TEST(KaEQPlotWidget, DragNotifiesBeginChangesAndEndAndSnapsAfterTheFirstMove) {
    PlotBench bench;
    KaEQPlotWidget& plot = *bench.plot;
    bench.paint();
    const int y0 = plot.yOfGain(0);
    const int x = plot.xOfFrequency(2000);

    // A click on the mid peak's handle selects it, changing nothing.
    bench.down(x, y0);
    EXPECT_EQ(plot.selectedBand(), 2);
    int selections = 0;
    for (const EqNote& note : bench.notes) selections += note.code == 100;
    EXPECT_EQ(selections, 1);
    EXPECT_TRUE(bench.valueNotes().empty());

    // The first position is not snapped, even 2 pixels off the 0 dB line.
    bench.notes.clear();
    bench.move(x + 40, y0 + 2);
    auto n = bench.valueNotes();
    ASSERT_EQ(n.size(), 2u);
    EXPECT_EQ(n[0].code, 1);
    EXPECT_EQ(n[0].field, 0);
    EXPECT_NEAR(n[0].value, plot.frequencyAtOffset(x + 40 - 15), 1e-9);
    EXPECT_EQ(n[1].code, 1);
    EXPECT_EQ(n[1].field, 1);
    EXPECT_NEAR(n[1].value, 14 - double(y0 + 2 - 15) / 165 * 28, 1e-9);
    EXPECT_NE(n[1].value, 0.0);

    // Later moves are 3s; within 2 pixels of 0 dB the gain snaps to exactly 0.
    bench.notes.clear();
    bench.move(x + 40, y0 - 30);
    n = bench.valueNotes();
    ASSERT_EQ(n.size(), 1u);   // the frequency did not change
    EXPECT_EQ(n[0].code, 3);
    EXPECT_EQ(n[0].field, 1);
    EXPECT_NEAR(n[0].value, 14 - double(y0 - 30 - 15) / 165 * 28, 1e-9);
    bench.notes.clear();
    bench.move(x + 40, y0 - 2);
    n = bench.valueNotes();
    ASSERT_EQ(n.size(), 1u);
    EXPECT_EQ(n[0].value, 0.0);
    EXPECT_EQ(plot.bands()[2].gain, 0.0);

    // Beyond the band's range the gain stops at +12.
    bench.move(x + 40, 0);
    EXPECT_EQ(plot.bands()[2].gain, 12.0);

    // The release reports both fields with 2, changed or not.
    bench.notes.clear();
    bench.up(x + 40, y0 + 1);
    n = bench.valueNotes();
    ASSERT_EQ(n.size(), 2u);
    EXPECT_EQ(n[0].code, 2);
    EXPECT_EQ(n[0].field, 0);
    EXPECT_EQ(n[1].code, 2);
    EXPECT_EQ(n[1].field, 1);
    EXPECT_EQ(n[1].value, 0.0);

    // Pressing beside every handle makes the selected one jump there.
    bench.notes.clear();
    bench.down(plot.xOfFrequency(500), plot.yOfGain(-6));
    n = bench.valueNotes();
    ASSERT_EQ(n.size(), 2u);
    EXPECT_EQ(n[0].code, 1);
    EXPECT_NEAR(n[0].value, 500, 10);
    EXPECT_NEAR(n[1].value, -6, 0.2);
    bench.up(plot.xOfFrequency(500), plot.yOfGain(-6));

    // A cut band's gain stays 0 whatever the drag.
    plot.selectBand(0);
    bench.notes.clear();
    bench.down(plot.xOfFrequency(100), plot.yOfGain(8));
    bench.up(plot.xOfFrequency(100), plot.yOfGain(8));
    EXPECT_EQ(plot.bands()[0].gain, 0.0);
    EXPECT_NEAR(plot.bands()[0].frequency, 100, 3);
}

TEST(KaEQPlotWidget, WheelKeysAndReset) {
    PlotBench bench;
    KaEQPlotWidget& plot = *bench.plot;
    bench.paint();

    // Keys 1 to 5 select, also with nothing selected yet.
    bench.key(28);
    EXPECT_EQ(plot.selectedBand(), 0);
    // The wheel on a cut band changes nothing: its Q range is 0 to 0.
    bench.notes.clear();
    bench.port.mouse(4, 3, bench.at(100, 100), 0);
    EXPECT_TRUE(bench.valueNotes().empty());
    EXPECT_EQ(plot.bands()[0].q, 0.0);
    // Up on a cut band does nothing either.
    bench.key(32);
    bench.notes.clear();
    bench.key(59);
    EXPECT_TRUE(bench.valueNotes().empty());

    // The wheel on a peak steps Q by a tenth a notch, within 0.1 to 10.
    bench.key(30);
    bench.notes.clear();
    bench.port.mouse(4, 2, bench.at(100, 100), 0);
    auto n = bench.valueNotes();
    ASSERT_EQ(n.size(), 1u);
    EXPECT_EQ(n[0].code, 3);
    EXPECT_EQ(n[0].field, 2);
    EXPECT_NEAR(n[0].value, 0.9, 1e-9);
    bench.port.mouse(4, -200, bench.at(100, 100), 0);
    EXPECT_NEAR(plot.bands()[2].q, 0.1, 1e-9);

    // Q: +0.1, Shift +1.0, Control downwards; notified even at the limit.
    struct QStep {
        uint32_t modifiers;
        double q;
    } qsteps[] = {{0, 0.2}, {1, 1.2}, {2, 1.1}, {3, 0.1}, {2, 0.1}};
    for (const QStep& s : qsteps) {
        bench.notes.clear();
        bench.key(17, s.modifiers);
        n = bench.valueNotes();
        ASSERT_EQ(n.size(), 1u) << s.modifiers;
        EXPECT_NEAR(n[0].value, s.q, 1e-9);
    }

    // Up and Down by 0.1 dB (Shift 1.0); +12 stays +12 and is notified again.
    plot.bands()[2].gain = 11.5;
    bench.notes.clear();
    bench.key(59, 1);
    bench.key(59, 0);
    n = bench.valueNotes();
    ASSERT_EQ(n.size(), 2u);
    EXPECT_EQ(n[0].value, 12.0);
    EXPECT_EQ(n[1].value, 12.0);
    plot.bands()[2].gain = 0.14;
    bench.key(60);
    EXPECT_EQ(plot.bands()[2].gain, 0.0);   // within 0.05 of zero: exactly zero

    // Left and Right move the handle by a pixel (Shift: 10).
    const double f0 = plot.bands()[2].frequency;
    bench.notes.clear();
    bench.key(62, 1);
    n = bench.valueNotes();
    ASSERT_EQ(n.size(), 1u);
    EXPECT_EQ(n[0].field, 0);
    EXPECT_NEAR(n[0].value, plot.frequencyAtOffset(plot.xOfFrequency(f0) + 10 - 15), 1e-9);

    // A Windows-key click on a handle resets its band, notifying what changed.
    plot.bands()[1] = {300, -4, 2.0};
    plot.bands()[1].q = 0.7;   // Q already at its default
    plot.markDirty();
    bench.paint();
    const XGRect h = plot.handleRect(1);
    bench.notes.clear();
    bench.down(h.left + 7, h.top + 7, 8);
    bench.up(h.left + 7, h.top + 7);
    n = bench.valueNotes();
    ASSERT_EQ(n.size(), 2u);
    EXPECT_EQ(n[0].field, 0);
    EXPECT_EQ(n[0].value, 110.0);
    EXPECT_EQ(n[1].field, 1);
    EXPECT_EQ(n[1].value, 0.0);
    EXPECT_EQ(plot.selectedBand(), 1);
}

// A plot under a pixel wide or high cannot turn a point into a frequency
// or a gain: nothing is notified and no band takes a NaN.
TEST(KaEQPlotWidget, NoPlotAreaNoNotifications) {
    const struct {
        int width, height;
    } sizes[] = {{45, 180}, {30, 180}, {620, 15}, {620, 4}, {10, 10}};
    for (const auto& s : sizes) {
        SCOPED_TRACE(std::to_string(s.width) + "x" + std::to_string(s.height));
        PlotBench bench(s.width, s.height);
        KaEQPlotWidget& plot = *bench.plot;
        bench.paint();
        if (s.width < 46) { EXPECT_EQ(plot.curvePointCount(), 0); }
        plot.selectBand(2);
        bench.notes.clear();
        bench.down(s.width - 1, s.height - 1);
        bench.move(2, 2);
        bench.move(s.width / 2, s.height / 2);
        bench.up(s.width / 2, s.height / 2);
        if (s.width < 46) {   // no frequency from a pixel either
            bench.key(61);
            bench.key(62, 1);
        }
        EXPECT_TRUE(bench.valueNotes().empty());
        for (int b = 0; b < 5; ++b) {
            EXPECT_TRUE(std::isfinite(plot.bands()[b].frequency));
            EXPECT_TRUE(std::isfinite(plot.bands()[b].gain));
        }
        EXPECT_EQ(plot.bands()[2].frequency, 2000.0);
        EXPECT_EQ(plot.bands()[2].gain, 0.0);
    }
    // One pixel each way is enough.
    PlotBench one(46, 16);
    one.paint();
    EXPECT_EQ(one.plot->curvePointCount(), 1);
    one.plot->selectBand(2);
    one.notes.clear();
    one.down(40, 8);   // beside every handle: the selected one jumps there
    one.up(40, 8);
    EXPECT_FALSE(one.valueNotes().empty());
    EXPECT_TRUE(std::isfinite(one.plot->bands()[2].gain));
}

TEST(KaEQPlotWidget, TheGlobalEqLayoutBuildsIt) {
    KaWidgetFactory factory(KASMO_SOURCE_DIR "/res/xgscripts");
    int32_t status = -1;
    XGWidget* top = factory.loadLayout("dlg_globaleq.xml", nullptr, &status);
    ASSERT_EQ(status, 0);
    ASSERT_NE(top, nullptr);
    auto* plot = dynamic_cast<KaEQPlotWidget*>(top->findChild(XGFourCC("eqxx"), true));
    ASSERT_NE(plot, nullptr);
    EXPECT_EQ(plot->getFrame().width(), 840);
    EXPECT_EQ(plot->typeCode(), XGFourCC("panl"));
    EXPECT_TRUE(plot->matchesFlags(kXGWidgetFocusable | kXGWidgetWheelTarget));
    delete top;
}

}  // namespace

namespace {

// The build tree's test-artifacts folder for the editor's widgets.
std::string eqArtifactsFolder() {
    std::filesystem::create_directories(KASMO_TEST_ARTIFACTS_DIR);
    return KASMO_TEST_ARTIFACTS_DIR;
}

// A picture for a person to look at: the plot in its own colours with a low
// cut, two peaks, a high cut and a selected band.
TEST(KaEQPlotWidget, Screenshot) {
    XGImageDB::instance()->addBundle(KASMO_SOURCE_DIR "/res/images/Kasmo.imb");
    xgtesting::OffscreenPort port(640, 200);
    auto* plot = new KaEQPlotWidget(XGFourCC("eqxx"));
    plot->setFrame(XGRect{10, 10, 630, 190}, false);
    port.rootWidget()->addChild(plot, false);
    plot->bands()[0].frequency = 80;
    plot->bands()[1] = {200, -4, 1.2};
    plot->bands()[2] = {1500, 6, 0.7};
    plot->bands()[4].frequency = 9000;
    plot->setBandColor(2, XGColor{0x4c, 0x9f, 0xfe, 255});
    plot->selectBand(2);
    port.paintAll();
    xgtesting::PixelProbe probe(port.surface());
    EXPECT_GT(probe.inkCount(), 0);
    XGImage* image = port.surface()->createImage();
    ASSERT_NE(image, nullptr);
    EXPECT_TRUE(xgtesting::writePng(eqArtifactsFolder() + "/eq_plot.png", image));
    image->release();
}

}  // namespace

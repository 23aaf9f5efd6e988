/*
 * Plots the combined response of two cut filters and three peak filters over a logarithmic
 * frequency axis, and lets the user edit them by handle, wheel or key. All drawing and input work
 * from the bands in current_ and the index in selected_, where a negative index means no band. An
 * edit is turned into a frequency, gain or Q, clamped to the band's limits, stored, reported to
 * listeners and followed by a redraw request. Drawing then recomputes the whole curve from the
 * stored bands, so no curve update is needed after an edit.
 */
#include "editor/widgets/KaEQPlotWidget.h"

#include "xg/window/XGWindowPort.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "xg/graphics/XGDrawContext.h"
#include "xg/graphics/XGImageDB.h"

namespace {

enum : int {
    kKeyQ = 17,
    kKey1 = 28,
    kKey5 = 32,
};
enum : uint32_t { kShift = 1, kControl = 2, kWindows = 8 };

// Paired by index with kGridLabels: a frequency with an empty label gets a grid line but no text.
// Keep both tables the same length and in the same order.
constexpr double kGridFrequencies[28] = {20,   30,   40,   50,   60,   70,   80,   90,   100,  200,
                                         300,  400,  500,  600,  700,  800,  900,  1000, 2000, 3000,
                                         4000, 5000, 6000, 7000, 8000, 9000, 10000, 20000};
constexpr const char* kGridLabels[28] = {"20", "",   "40", "",   "60",  "",   "80", "",   "100", "200",
                                         "",   "400", "",  "600", "",   "800", "",  "1k", "2k",  "",
                                         "4k", "",   "6k", "",   "8k",  "",   "10k", "20k"};
constexpr uint32_t kBandImageKeys[5] = {30, 31, 32, 29, 28};

// Half up: the value plus 0.5, truncated. Out-of-range values (a response
// far below the axis) are held where an int still reaches.
int roundHalfUp(double v) {
    // NaN is the one value unequal to itself, and converting it to int is undefined, so it becomes
    // 0 before the range is limited.
    if (!(v == v)) return 0;
    if (v > 1e6) v = 1e6;
    if (v < -1e6) v = -1e6;
    return static_cast<int>(v + 0.5);
}

// Second-order section with Q 0.8 times a first-order one, both at c: the
// shared denominator of the two cut filters.
double cutDenominator(double x, double c) {
    // At x equal to c the second term d is zero and the result is sqrt(2) / 0.8 * c * c, about
    // 1.77 c squared. Both cuts therefore pass about 0.57 of the level there, or -4.9 dB.
    const double a = c * x / 0.8;
    const double d = c * c - x * x;
    return std::sqrt((x * x / (c * c) + 1.0) * (a * a + d * d));
}

}  // namespace

KaEQPlotWidget::KaEQPlotWidget(uint32_t id)
    : XGPanelWidget(id, XGRect{0, 0, 1, 1}, XGColor{12, 12, 12, 255}, nullptr),
      label_(this, "", XGFont{"Roboto", 4, 0}, 10, XGColor{255, 255, 255, 128}, 17) {
    // Allocated with the C functions because computeCurve grows it with realloc; the destructor
    // frees it the same way.
    points_ = static_cast<XGPoint*>(std::calloc(1, sizeof(XGPoint)));
    capacity_ = points_ ? 1 : 0;
    // A cut is off while its frequency lies outside the axis. On an axis from 20 to 20000, the
    // defaults 19.9 and 20100 leave both cuts off.
    const Band defaults[kBandCount] = {
        {19.9, 0, 0}, {110, 0, 0.7}, {2000, 0, 0.7}, {8000, 0, 0.7}, {20100, 0, 0}};
    // The cut bands have 0 as both lowest and highest gain and Q, so clamping pins those fields to
    // 0 and only their frequency can move.
    const Band minimum[kBandCount] = {{19.9, 0, 0}, {20, -12, 0.1}, {125, -12, 0.1}, {500, -12, 0.1}, {1000, 0, 0}};
    const Band maximum[kBandCount] = {{1000, 0, 0}, {500, 12, 10}, {8000, 12, 10}, {18000, 12, 10}, {20100, 0, 0}};
    for (int b = 0; b < kBandCount; ++b) {
        current_[b] = defaults_[b] = defaults[b];
        minimum_[b] = minimum[b];
        maximum_[b] = maximum[b];
        // Each band starts with the curve colour of this moment; a later setCurveWidth does not
        // change it.
        bandColours_[b] = curve_;
        bandImages_[b] = XGImageDB::instance()->imageForKey(kBandImageKeys[b]);
    }
    setFlags(kXGWidgetFocusable | kXGWidgetWheelTarget, true, false);
}

KaEQPlotWidget::~KaEQPlotWidget() { std::free(points_); }

// The colour and width setters only store their values, which show at the next draw.
void KaEQPlotWidget::setGridColors(const XGColor& grid, const XGColor& zeroLine) {
    grid_ = grid;
    zeroLine_ = zeroLine;
}

void KaEQPlotWidget::setCurveWidth(const XGColor& colour, float width) {
    curve_ = colour;
    curveWidth_ = width;
}

void KaEQPlotWidget::setBandColor(int32_t band, const XGColor& colour) {
    if (band >= 0 && band < kBandCount) bandColours_[band] = colour;
}

// Expects 0 to 4, or a negative number for no selection, because the other handlers index current_
// with it. It notifies even if the band was already selected, whereas a mouse press notifies only
// on a change.
void KaEQPlotWidget::selectBand(int32_t band) {
    selected_ = band;
    notify(kNotifyBandSelected, nullptr);
    invalidate();
}

// ---- geometry ---------------------------------------------------------------------

XGRect KaEQPlotWidget::plotRect() {
    // The top and left margins are 15 pixels, and the right one is 30 because the gain labels
    // start there. A widget 345 wide gives a plot 300 wide.
    XGRect r = getLocalBounds();
    r.left += 15;
    r.top += 15;
    r.right -= 30;
    return r;
}

// Inverse of xOfFrequency, apart from rounding: equal pixel steps multiply the frequency by equal
// factors. With an axis from 20 to 20000 and a width of 300, offset 100 gives 20 * 1000^(1/3) =
// 200. A plot without width returns the lowest frequency instead of dividing by zero.
double KaEQPlotWidget::frequencyAtOffset(double pixels) {
    const int W = plotRect().width();
    if (W < 1) return frequencyMin_;
    return frequencyMin_ * std::pow(frequencyMax_ / frequencyMin_, pixels / W);
}

int KaEQPlotWidget::xOfFrequency(double frequency) {
    const XGRect P = plotRect();
    return P.left + roundHalfUp(P.width() * std::log10(frequency / frequencyMin_) /
                                std::log10(frequencyMax_ / frequencyMin_));
}

// The highest gain lies at the top. With limits of +15 and -15 and a height of 300, a gain of 12
// lands 30 pixels below the top and 0 lands at 150.
int KaEQPlotWidget::yOfGain(double gain) {
    const XGRect P = plotRect();
    return P.top + roundHalfUp(P.height() * (gainMax_ - gain) / (gainMax_ - gainMin_));
}

XGRect KaEQPlotWidget::handleRect(int32_t band) {
    const XGRect P = plotRect();
    int cx = xOfFrequency(current_[band].frequency);
    // A cut that is switched off sits beyond the axis; holding its centre at the plot's edge keeps
    // the handle where it can be seen and grabbed.
    if (cx < P.left) cx = P.left;
    if (cx > P.right) cx = P.right;
    // responseDb adds the same gainOffset, so handles and curve shift together.
    const int cy = yOfGain(current_[band].gain + gainOffset);
    const int r = handleRadius_;
    // The extra pixel makes the sides odd, 2r + 1, so the handle has a true centre pixel.
    return XGRect{cx - r, cy - r, cx + r + 1, cy + r + 1};
}

// Where handles overlap, the lowest band index wins.
int32_t KaEQPlotWidget::bandAt(const XGPoint& p) {
    for (int32_t b = 0; b < kBandCount; ++b)
        if (handleRect(b).contains(p)) return b;
    return -1;
}

// Cuts count as active by frequency, peaks by a gain of more than 0.05 either way. The result
// picks filled or hollow handles, and responseDb also uses it to leave out an idle cut.
bool KaEQPlotWidget::isBandActive(int32_t band) const {
    if (band == kLowCut) return current_[band].frequency >= frequencyMin_;
    if (band == kHighCut) return current_[band].frequency <= frequencyMax_;
    return std::fabs(current_[band].gain) > 0.05;
}

// ---- response ---------------------------------------------------------------------

double KaEQPlotWidget::responseDb(double x) const {
    // The filters act in series, so their linear magnitudes are multiplied and turned into dB once
    // at the end.
    double h = 1.0;
    if (isBandActive(kLowCut)) {
        const double c = current_[kLowCut].frequency;
        h *= (x * x * x / c) / cutDenominator(x, c);
    }
    for (int32_t b = kLowPeak; b <= kHighPeak; ++b) {
        const Band& band = current_[b];
        const double A = std::pow(10.0, band.gain / 20.0);
        const double d = band.frequency * band.frequency - x * x;
        // At the band's own frequency d is zero and the ratio below is exactly A, so a gain of 6
        // dB contributes a factor of about 2. Far from it d dominates and the factor nears 1. A
        // larger q narrows the peak; q must not be zero, which the lower limit of 0.1 ensures for
        // clamped values.
        const double hq = band.frequency * x / band.q;
        h *= std::sqrt(d * d + A * A * hq * hq) / std::sqrt(d * d + hq * hq);
    }
    if (isBandActive(kHighCut)) {
        const double c = current_[kHighCut].frequency;
        h *= (c * c) / cutDenominator(x, c);
    }
    return 20.0 * std::log10(h) + gainOffset;
}

// Fills points_ and levels_ in step, one entry per pixel column, with the same index in both.
// pointCount_ is raised only at the end, so an early return leaves 0 and draw skips the curve.
void KaEQPlotWidget::computeCurve() {
    const XGRect P = plotRect();
    const int W = P.width();
    pointCount_ = 0;
    levels_.clear();
    if (W < 1) return;
    if (capacity_ < W) {
        // Grows to twice the need: a width of 300 allocates 600 points, enough until the plot is
        // wider than that. On failure realloc leaves the old block intact, so points_ is replaced
        // only after the check.
        auto* grown = static_cast<XGPoint*>(std::realloc(points_, sizeof(XGPoint) * size_t(2 * W)));
        if (!grown) return;
        points_ = grown;
        capacity_ = 2 * W;
    }
    for (int i = 0; i < W; ++i) {
        double x = frequencyMin_ * std::pow(10.0, std::log10(frequencyMax_ / frequencyMin_) * i / W);
        if (x > frequencyMax_) x = frequencyMax_;
        const double db = responseDb(x);
        points_[i] = XGPoint{P.left + i, yOfGain(db)};
        // Held near the plot: a cut's depth far below it is drawn clipped all the same.
        const double level = P.top + P.height() * (gainMax_ - db) / (gainMax_ - gainMin_);
        // NaN has to be caught first, since clamp would hand it through unchanged.
        levels_.push_back(static_cast<float>(std::isnan(level) ? P.bottom : std::clamp(level, P.top - 64.0, P.bottom + 64.0)));
    }
    pointCount_ = W;
}

// ---- drawing ------------------------------------------------------------------------

void KaEQPlotWidget::draw(XGDrawContext* dc) {
    XGPanelWidget::draw(dc);
    const XGRect P = plotRect();
    const XGColor transparent{0, 0, 0, 0};

    // Keeps the grid lines out of the strip at the top where the frequency labels go; those are
    // drawn after this clip is removed.
    dc->pushClipRect(XGRect{P.left, P.top + 20, P.right, P.bottom - 19});
    for (int i = 0; i < 28; ++i) {
        const int x = xOfFrequency(kGridFrequencies[i]);
        const bool edge = i == 0 || i == 27;
        dc->drawLine(XGPoint{x, P.top}, XGPoint{x, P.bottom}, edge ? transparent : grid_, 0);
    }
    for (int g = -14; g <= 14; g += 2) {
        const int y = yOfGain(g);
        dc->drawLine(XGPoint{P.left, y}, XGPoint{P.right, y}, g == 0 ? zeroLine_ : grid_, 0);
    }
    dc->popClip();

    dc->setFont(labelFont_, labelSize_);
    const int th = roundHalfUp(dc->fontAscent() + dc->fontDescent());
    const bool opaqueBackground = getBackgroundColor().a == 255;
    for (int i = 0; i < 28; ++i) {
        if (!kGridLabels[i][0]) continue;
        const int x = xOfFrequency(kGridFrequencies[i]);
        XGRect r{x - 13, P.top, x + 13, P.top + th + 2};
        uint8_t alignment = 17;
        // The first and last labels extend inwards from their line rather than being centred on
        // it, so they do not stick out past the ends of the axis.
        if (i == 0) {
            r = XGRect{x, P.top, x + 25, P.top + th + 2};
            alignment = 16;
        } else if (i == 27) {
            r = XGRect{x - 25, P.top, x, P.top + th + 2};
            alignment = 18;
        }
        if (opaqueBackground) dc->fillRect(r, getBackgroundColor());
        // One label_ serves for every text here, so alignment and text must both be set before
        // each draw.
        label_.setAlignment(alignment, false);
        label_.setText(kGridLabels[i], false);
        label_.draw(dc, r, true);
    }
    for (int g = -14; g <= 14; g += 2) {
        if (g == -14 || g == 14) continue;  // the axis ends carry no text
        char text[16];
        // Only 0 passes this test and carries the unit, as \"0 dB\"; the others show just a signed
        // number such as \"+6\".
        if (std::abs(g) < 0.01)
            std::snprintf(text, sizeof text, "%.0f dB", double(g));
        else
            std::snprintf(text, sizeof text, "%+.0f", double(g));
        const int y = yOfGain(g);
        label_.setAlignment(1, false);
        label_.setText(text, false);
        label_.draw(dc, XGRect{P.right + 7, y - (th >> 1), P.right + 32, y + (th >> 1)}, true);
    }

    computeCurve();
    dirty_ = false;
    if (pointCount_ > 0) {
        // Levels may lie up to 64 pixels outside the plot, so that steep parts leave it at the
        // right slope; this clip cuts them off at the edge.
        dc->pushClipRect(P);
        // Through the heights between pixels: whole pixels draw a gentle slope as stairs.
        dc->beginPathAt(float(points_[0].x), levels_[0]);
        for (int i = 1; i < pointCount_; ++i) dc->pathLineToAt(float(points_[i].x), levels_[size_t(i)]);
        dc->strokePath(curve_, curveWidth_, false);
        dc->popClip();
    }

    for (int32_t b = 0; b < kBandCount; ++b) {
        const XGRect R = handleRect(b);
        if (bandImages_[b]) {
            // Centres the 15-pixel image over the handle. A handle 11 wide gives (11 - 15) >> 1 =
            // -2, so the image starts 2 pixels to its left.
            const int left = R.left + ((R.width() - 15) >> 1);
            dc->drawImage(bandImages_[b], XGRect{left, R.top - 22, left + 15, R.top - 11}, 0, 1.0f);
        }
        if (isBandActive(b))
            dc->fillEllipse(R, bandColours_[b]);
        else
            dc->drawEllipse(R, bandColours_[b], 1.0f);
        if (b == selected_) {
            // A copy, so the lower alpha of the halo does not reach the band's own colour.
            XGColor halo = bandColours_[b];
            halo.a = 76;
            dc->drawEllipse(XGRect{R.left - 6, R.top - 6, R.right + 6, R.bottom + 6}, halo, 6.0f);
        }
    }

    if (isRootFocus()) dc->frameRect(getLocalBounds(), getBorderColor(), 0);
}

// ---- values --------------------------------------------------------------------------

double KaEQPlotWidget::field(const Band& b, int32_t f) {
    return f == kFieldFrequency ? b.frequency : f == kFieldGain ? b.gain : b.q;
}

// Stores without clamping, notifying or asking for a redraw; callers clamp first and do the other
// two afterwards.
void KaEQPlotWidget::setField(int32_t band, int32_t f, double value) {
    Band& b = current_[band];
    (f == kFieldFrequency ? b.frequency : f == kFieldGain ? b.gain : b.q) = value;
    dirty_ = true;
}

// Limits are per band and field: a frequency of 800 for band 1 comes back as 500. An unknown band
// has no limits, so its value is returned as given.
double KaEQPlotWidget::clampBandValue(int32_t band, int32_t f, double value) const {
    if (band < 0 || band >= kBandCount) return value;
    const double lo = field(minimum_[band], f), hi = field(maximum_[band], f);
    if (value < lo) value = lo;
    if (value > hi) value = hi;
    return value;
}

void KaEQPlotWidget::notifyChange(int code, int32_t band, int32_t f, double value) {
    // The change lives on this stack frame, so a listener must copy what it needs before notify
    // returns.
    KaEQPlotChange change{band, f, value};
    notify(code, &change);
}

// A step is 0.1, so 10 steps from 9.5 would reach 10.5 and are held at 10. With force set,
// listeners are told even when the limit leaves Q unchanged.
void KaEQPlotWidget::adjustQ(int steps, bool force) {
    if (selected_ < 0) return;
    const double q = clampBandValue(selected_, kFieldQ, current_[selected_].q + steps / 10.0);
    if (!force && q == current_[selected_].q) return;
    setField(selected_, kFieldQ, q);
    notifyChange(kXGNotifyValueByUser, selected_, kFieldQ, q);
    invalidate();
}

void KaEQPlotWidget::resetSelectedBand() {
    if (selected_ < 0) return;
    // Relies on the three field constants being consecutive. Each field that differs from its
    // default is reported on its own.
    for (int32_t f = kFieldFrequency; f <= kFieldQ; ++f) {
        const double d = field(defaults_[selected_], f);
        if (field(current_[selected_], f) == d) continue;
        setField(selected_, f, d);
        notifyChange(kXGNotifyValueByUser, selected_, f, d);
    }
    invalidate();
}

// Moves the selected band to the pointer, x setting the frequency and y the gain, and reports each
// changed field with the given code. The end of a drag reports both fields even if neither
// changed, so listeners get the final values.
void KaEQPlotWidget::dragSelectedBand(const XGPoint& p, int code, bool snap) {
    if (selected_ < 0) return;
    const XGRect P = plotRect();
    // Nothing can be read from a plot under a pixel wide or high.
    if (P.width() < 1 || P.height() < 1) return;
    const bool end = code == kXGNotifyDragEnd;
    Band& band = current_[selected_];

    const double f = clampBandValue(selected_, kFieldFrequency, frequencyAtOffset(p.x - P.left));
    if (end || f != band.frequency) {
        setField(selected_, kFieldFrequency, f);
        notifyChange(code, selected_, kFieldFrequency, f);
    }

    const int v = p.y - yOfGain(0);
    double g;
    // While snapping, a pointer within 2 pixels of the zero line gives exactly 0, which would be
    // hard to hit by hand.
    if (snap && std::abs(v) < 3)
        g = 0;
    else
        g = gainMax_ - double(p.y - P.top) / P.height() * (gainMax_ - gainMin_) - gainOffset;
    g = clampBandValue(selected_, kFieldGain, g);
    if (end || g != band.gain) {
        setField(selected_, kFieldGain, g);
        notifyChange(code, selected_, kFieldGain, g);
    }
    invalidate();
}

// ---- input --------------------------------------------------------------------------------

void KaEQPlotWidget::onMouseDown(const XGPoint& p, int button, uint32_t modifiers) {
    if (button != 0) return;
    dragging_ = false;
    const int32_t hit = bandAt(p);
    // Pressing a handle only selects it; no value moves until the first drag event, so a plain
    // click cannot shift a band.
    if (hit >= 0) {
        if (hit != selected_) {
            selected_ = hit;
            notify(kNotifyBandSelected, nullptr);
            invalidate();
        }
        if (modifiers & kWindows) resetSelectedBand();
    } else if (selected_ >= 0) {
        // The selected handle jumps to the pointer.
        dragSelectedBand(p, kXGNotifyDragBegin, false);
        dragging_ = true;
    }
}

// The first move after pressing a handle opens the drag with the begin code and no snapping. Later
// moves, and those after a press on empty plot, which has already begun the drag, are reported as
// user values.
void KaEQPlotWidget::onMouseDrag(bool, const XGPoint&, const XGPoint& p, uint32_t) {
    if (dragging_) {
        dragSelectedBand(p, kXGNotifyValueByUser, true);
    } else {
        dragSelectedBand(p, kXGNotifyDragBegin, false);
        dragging_ = true;
    }
}

void KaEQPlotWidget::onMouseUp(bool, const XGPoint& p, int button, uint32_t) {
    // A press that never became a drag has no begin code to match, so no end is sent.
    if (button != 0 || !dragging_) return;
    dragSelectedBand(p, kXGNotifyDragEnd, true);
    dragging_ = false;
}

void KaEQPlotWidget::onMouseWheel(const XGPoint&, int notches, uint32_t) {
    if (selected_ < 0) return;
    const double q = clampBandValue(selected_, kFieldQ, current_[selected_].q + notches / 10.0);
    // At the limit the wheel stays silent, whereas the Q key notifies regardless.
    if (q == current_[selected_].q) return;
    setField(selected_, kFieldQ, q);
    notifyChange(kXGNotifyValueByUser, selected_, kFieldQ, q);
    invalidate();
}

void KaEQPlotWidget::onKeyDown(int key, uint32_t modifiers, bool repeat) {
    // 1 to 5 choose a band even when none is selected yet.
    if (key >= kKey1 && key <= kKey5) {
        // The key codes are consecutive, so the difference is the band index: code 30 selects band
        // 2.
        selectBand(key - kKey1);
        return;
    }
    if (selected_ < 0) return;
    const bool shift = modifiers & kShift;
    switch (key) {
    case kKeyQ: {
        int steps = shift ? 10 : 1;
        if (modifiers & kControl) steps = -steps;
        adjustQ(steps, true);
        return;
    }
    case kXGKeyUp:
    case kXGKeyDown: {
        if (isCutBand(selected_)) return;
        const double step = (shift ? 1.0 : 0.1) * (key == kXGKeyUp ? 1 : -1);
        double g = clampBandValue(selected_, kFieldGain, current_[selected_].gain + step);
        // Removes the tiny remainder that repeated steps of 0.1 leave in floating point, so the
        // gain returns to a true 0. The threshold matches the one in isBandActive.
        if (std::fabs(g) <= 0.05) g = 0;
        setField(selected_, kFieldGain, g);
        notifyChange(kXGNotifyValueByUser, selected_, kFieldGain, g);
        invalidate();
        return;
    }
    case kXGKeyLeft:
    case kXGKeyRight: {
        const XGRect P = plotRect();
        if (P.width() < 1) return;
        const int step = (shift ? 10 : 1) * (key == kXGKeyRight ? 1 : -1);
        const XGRect R = handleRect(selected_);
        const double f =
            clampBandValue(selected_, kFieldFrequency, frequencyAtOffset(R.left + handleRadius_ + step - P.left));
        setField(selected_, kFieldFrequency, f);
        notifyChange(kXGNotifyValueByUser, selected_, kFieldFrequency, f);
        invalidate();
        return;
    }
    default:
        XGPanelWidget::onKeyDown(key, modifiers, repeat);
        return;
    }
}

#pragma once

// The frequency response of the unit's five-band equaliser (low cut, three
// peaks, high cut) on a log axis from 20 Hz to 20 kHz and a gain axis from
// -14 to +14 dB, with a draggable handle per band. The widget keeps the
// band values and reports every change as a notification; it never talks
// to the unit. Its owner writes band values straight into bands() (then
// markDirty and redraw). UI thread only.
//
// Notifications: 100 the selected band changed (null data); 1 a drag
// begins, 3 a value changed by the user, 2 a drag ends, each with a
// KaEQPlotChange. A plot less than a pixel wide or high reports nothing
// from the pointer: no frequency or gain can be read from it.

#include <cstdint>
#include <vector>

#include "xg/widgets/XGPanelWidget.h"
#include "xg/widgets/XGTextLabel.h"

class XGImage;

struct KaEQPlotChange {
    int32_t band;
    int32_t field;  // 0 frequency, 1 gain, 2 Q
    double value;
};

class KaEQPlotWidget : public XGPanelWidget {
public:
    enum : int32_t { kLowCut = 0, kLowPeak = 1, kMidPeak = 2, kHighPeak = 3, kHighCut = 4, kBandCount = 5 };
    enum : int32_t { kFieldFrequency = 0, kFieldGain = 1, kFieldQ = 2 };
    enum : int { kNotifyBandSelected = 100 };

    struct Band {
        double frequency;  // Hz
        double gain;       // dB
        double q;
    };

    explicit KaEQPlotWidget(uint32_t id);
    ~KaEQPlotWidget() override;
    KaEQPlotWidget(const KaEQPlotWidget&) = delete;
    KaEQPlotWidget& operator=(const KaEQPlotWidget&) = delete;

    void setGridColors(const XGColor& grid, const XGColor& zeroLine);
    void setCurveWidth(const XGColor& colour, float width);
    void setBandColor(int32_t band, const XGColor& colour);
    // Notifies 100 and redraws, also when unchanged; -1 selects none.
    void selectBand(int32_t band);
    int32_t selectedBand() const { return selected_; }

    Band* bands() { return current_; }
    const Band& defaultBand(int32_t band) const { return defaults_[band]; }
    const Band& minimumBand(int32_t band) const { return minimum_[band]; }
    const Band& maximumBand(int32_t band) const { return maximum_[band]; }
    void markDirty() { dirty_ = true; }
    bool isDirty() const { return dirty_; }
    double gainOffset = 0.0;  // added to every band's gain in the picture

    XGRect plotRect();
    // fmin * (fmax / fmin) ^ (pixels / plot width); fmin for a plot under a pixel wide.
    double frequencyAtOffset(double pixels);
    XGRect handleRect(int32_t band);
    int32_t bandAt(const XGPoint& p);
    // The plot's x of a frequency and y of a gain, rounded half up.
    int xOfFrequency(double frequency);
    int yOfGain(double gain);
    // The response in dB at a frequency, the gain offset included.
    double responseDb(double frequency) const;
    static bool isCutBand(int32_t band) { return band == kLowCut || band == kHighCut; }
    // A cut band inside the frequency range, or a peak band off 0 dB.
    bool isBandActive(int32_t band) const;

    void adjustQ(int steps, bool force);
    void resetSelectedBand();
    void dragSelectedBand(const XGPoint& p, int code, bool snap);
    double clampBandValue(int32_t band, int32_t field, double value) const;

    // The last computed curve (one point per plot column).
    const XGPoint* curvePoints() const { return points_; }
    int curvePointCount() const { return pointCount_; }
    // The same curve's heights between pixels, which the drawn line follows.
    const std::vector<float>& curveLevels() const { return levels_; }

    void draw(XGDrawContext* dc) override;
    void onMouseDown(const XGPoint& p, int button, uint32_t modifiers) override;
    void onMouseUp(bool inside, const XGPoint& p, int button, uint32_t modifiers) override;
    void onMouseWheel(const XGPoint& p, int notches, uint32_t modifiers) override;
    void onMouseDrag(bool inside, const XGPoint& pressPoint, const XGPoint& p, uint32_t modifiers) override;
    void onKeyDown(int key, uint32_t modifiers, bool repeat) override;

private:
    void computeCurve();
    void notifyChange(int code, int32_t band, int32_t field, double value);
    void setField(int32_t band, int32_t field, double value);
    static double field(const Band& b, int32_t field);

    XGPoint* points_ = nullptr;
    int capacity_ = 0;
    int pointCount_ = 0;
    std::vector<float> levels_;
    bool dirty_ = true;
    Band current_[kBandCount];
    Band defaults_[kBandCount];
    Band minimum_[kBandCount];
    Band maximum_[kBandCount];
    double frequencyMin_ = 20.0, frequencyMax_ = 20000.0;
    double gainMin_ = -14.0, gainMax_ = 14.0;
    XGColor grid_{255, 255, 255, 64};
    XGColor zeroLine_{255, 255, 255, 255};
    XGFont labelFont_{"Roboto", 4, 0};
    int labelSize_ = 10;
    int handleRadius_ = 7;
    float curveWidth_ = 2.0f;
    XGColor curve_{255, 255, 255, 255};
    XGColor bandColours_[kBandCount];
    XGImage* bandImages_[kBandCount] = {};
    int32_t selected_ = -1;
    bool dragging_ = false;
    XGTextLabel label_;
};

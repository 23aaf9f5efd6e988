#pragma once

// The slider inside a slider parameter view: draws a value bar from the
// parameter's zero position to the thumb, stays inside the controller range
// of an assigned parameter, shows the range band while a range thumb is
// dragged, and leaves modifier clicks and Left/Right to its view.

#include <cstdint>

#include "xg/widgets/XGSliderWidget.h"

class KaParamSlider : public XGSliderWidget {
public:
    KaParamSlider(uint32_t id, bool vertical);

    void setZeroValue(int value) { zero_ = value; }
    int zeroValue() const { return zero_; }
    void setShowRange(bool on) { showRange_ = on; }
    bool showsRange() const { return showRange_; }
    // Slider coordinates; a side pair that is equal is not used.
    void setTrackBand(const XGRect& band) { band_ = band; }
    const XGRect& trackBand() const { return band_; }
    // Widget units; a vertical slider ignores both.
    void setLowerLimit(int value);
    void setUpperLimit(int value);
    int lowerLimit() const { return lower_; }
    int upperLimit() const { return upper_; }
    void setRangeMinimum(int value) { rangeMin_ = value; }
    void setRangeMaximum(int value) { rangeMax_ = value; }
    int rangeMinimum() const { return rangeMin_; }
    int rangeMaximum() const { return rangeMax_; }
    // A muted slider (its block bypassed) tints its bar from the track
    // instead of darkening the thumb colour, which on a dimmed colour would
    // read as empty track.
    void setMuted(bool muted) { muted_ = muted; }
    bool isMuted() const { return muted_; }
    // -1 while there is no limit.
    int lowerLimitPixel();
    int upperLimitPixel();
    // The track from the frame and thumb: start and length.
    void updateTrack();

    XGWidget* clone(bool deep) override;
    void copyFrom(XGWidget* source, bool deep) override;
    void setFrame(const XGRect& frame, bool redraw) override;
    void setValue(int value, int code, bool redraw) override;
    void draw(XGDrawContext* dc) override;
    // Not where a track band leaves part of the frame undrawn.
    bool isOpaque() override;
    void onMouseDown(const XGPoint& p, int button, uint32_t modifiers) override;
    void onKeyDown(int key, uint32_t modifiers, bool repeat) override;
    void onCommand(uint32_t command, void* argument) override;

private:
    int zero_ = 0;
    bool showRange_ = false;
    XGRect band_{};
    int lower_ = INT32_MIN;
    int upper_ = INT32_MAX;
    int rangeMin_ = 0, rangeMax_ = 0;
    bool muted_ = false;
};

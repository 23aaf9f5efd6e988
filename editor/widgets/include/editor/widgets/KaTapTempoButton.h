#pragma once

#include <cstdint>

#include "xg/widgets/XGPushButtonWidget.h"

class KaBasicTimer;
class XGNumberTextEditWidget;

// Turns taps into a tempo: two taps give an estimate, up to three intervals
// are averaged; a pause over 4 s, or a tap 20 BPM or more off the running
// estimate, starts a new series.
struct KaTapTempoEstimator {
    float bpm = 0;
    float minimumBpm = 20;
    float maximumBpm = 240;
    static constexpr uint32_t kHistorySize = 3;
    uint32_t history[kHistorySize] = {};
    uint32_t count = 0;
    uint32_t lastTap = 0;

    // The estimate for a tap at now (milliseconds), or 0 for none yet.
    float tap(uint32_t now);
};

// The header's tempo button ("tapt"): left clicks tap, the wheel nudges by
// 0.1 BPM, a right click or holding the button over 500 ms opens a number
// box. Every tempo it makes goes to its owner as notification 100 with a
// pointer to the float. While the unit follows an external clock it shows
// "[External]" and only the wheel acts.
class KaTapTempoButton : public XGPushButtonWidget {
public:
    static constexpr int kNotifyTempo = 100;

    explicit KaTapTempoButton(uint32_t id);
    ~KaTapTempoButton() override;

    void setTempo(float bpm, bool external, bool redraw);
    void tap(uint32_t nowMs);
    void beginEdit();

    float tempo() const { return tempo_; }
    bool isExternal() const { return external_; }
    const KaTapTempoEstimator& estimator() const { return estimator_; }
    // Null until the layout is built.
    XGNumberTextEditWidget* tempoEdit() const { return edit_; }
    KaBasicTimer* holdTimer() const { return holdTimer_; }

    static void formatTempo(float value, int flag, char* buffer, XGWidget* widget);

    void onMouseDown(const XGPoint& p, int button, uint32_t modifiers) override;
    void onMouseUp(bool inside, const XGPoint& p, int button, uint32_t modifiers) override;
    void onMouseLeave(const XGPoint& p, uint32_t modifiers) override;
    void onMouseWheel(const XGPoint& p, int notches, uint32_t modifiers) override;
    void onChildNotify(int code, XGWidget* source, void* data) override;
    void onCommand(uint32_t command, void* argument) override;

private:
    void produce(float bpm, bool redraw);
    void stopHoldTimer();

    float tempo_ = 0;
    KaTapTempoEstimator estimator_;
    XGNumberTextEditWidget* edit_ = nullptr;
    KaBasicTimer* holdTimer_ = nullptr;
    bool external_ = false;
};

#pragma once

#include "xg/widgets/XGPanelWidget.h"

class XGTextWidget;

// The message bar the application lays over the window ("errb"): as high
// as its text "etxt" needs lines, plus the margin its layout gave one line,
// growing upwards when anchored at the bottom only; a click anywhere on it,
// its close mark "ecls" included, closes the root's modal layer it sits in.
class KaErrorBar : public XGPanelWidget {
public:
    explicit KaErrorBar(uint32_t id);
    ~KaErrorBar() override;
    void setFrame(const XGRect& frame, bool redraw) override;
    void onMouseDown(const XGPoint& p, int button, uint32_t modifiers) override;
    void onCommand(uint32_t command, void* argument) override;

    XGTextWidget* text() const { return text_; }
    int lineHeight() const { return lineHeight_; }
    int textMargin() const { return textMargin_; }

private:
    XGTextWidget* text_ = nullptr;
    int lineHeight_ = 0;
    int textMargin_ = 0;
};

#pragma once

// The plain container every container widget derives from, and the widget
// that shows one frame of a frame-grid image.

#include "xg/widgets/XGWidget.h"

class XGPanelWidget : public XGWidget {
public:
    XGPanelWidget(uint32_t id, const XGRect& frame, const XGColor& background, XGImage* image);

    XGWidget* clone(bool deep) override;
    void copyFrom(XGWidget* source, bool deep) override;
    uint32_t typeCode() override;
    // Never with an image.
    bool hasBorder() override;
    void draw(XGDrawContext* dc) override;
    // The disabled tint over the panel and its children.
    void drawOverlay(XGDrawContext* dc) override;

    void setDisabledColor(const XGColor& colour, bool redraw);
    const XGColor& getDisabledColor() const { return disabledColor_; }

private:
    XGColor disabledColor_{128, 128, 128, 64};
};

// Its value is the frame shown: the range is 0 .. frame count - 1.
class XGImageWidget : public XGWidget {
public:
    enum ScaleMode : int { kScaleNone = 0, kScaleStretch = 1, kScaleFit = 2 };

    // Sized to one frame of the image.
    XGImageWidget(uint32_t id, const XGPoint& position, XGImage* image, float opacity, int scaleMode);
    XGImageWidget(uint32_t id, const XGRect& frame, XGImage* image, float opacity, int scaleMode);

    XGWidget* clone(bool deep) override;
    void copyFrom(XGWidget* source, bool deep) override;
    uint32_t typeCode() override;
    void setImage(XGImage* image, bool redraw) override;
    // Only when what it draws covers its bounds at full opacity: a
    // translucent, fitted or missing frame lets the parents show through.
    bool isOpaque() override;
    void draw(XGDrawContext* dc) override;

    void setOpacity(float opacity, bool redraw);
    float getOpacity() const { return opacity_; }
    void setScaleMode(int mode, bool redraw);
    int getScaleMode() const { return scaleMode_; }

private:
    void updateRange();

    float opacity_;
    int scaleMode_;
};

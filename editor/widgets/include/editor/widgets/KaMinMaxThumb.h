#pragma once

// A small chevron that shows and edits one end of a parameter's controller
// range inside a parameter view. Its value is in the view's widget units
// (the view gives it the same range and normaliser); it places itself under
// the view's x for its value. UI thread only.

#include <cstdint>

#include "xg/widgets/XGPanelWidget.h"

class KaMinMaxThumb : public XGPanelWidget {
public:
    // size 5 in parameter views: 2 x size - 1 pixels wide, size high.
    KaMinMaxThumb(uint32_t id, bool isMinimum, int size, const XGColor& chevron);

    bool isMinimum() const { return isMinimum_; }
    bool isHovered() const { return hovered_; }
    int grabX() const { return grabX_; }

    XGWidget* clone(bool deep) override;
    void copyFrom(XGWidget* source, bool deep) override;
    void setValue(int value, int code, bool redraw) override;
    void draw(XGDrawContext* dc) override;
    void onMouseDown(const XGPoint& p, int button, uint32_t modifiers) override;
    void onMouseDrag(bool inside, const XGPoint& pressPoint, const XGPoint& p, uint32_t modifiers) override;
    void onMouseUp(bool inside, const XGPoint& p, int button, uint32_t modifiers) override;
    void onMouseEnter(const XGPoint& p, uint32_t modifiers) override;
    void onMouseLeave(const XGPoint& p, uint32_t modifiers) override;

    // Moves the thumb's centre to the view's x for its value, keeping its y.
    void place();

private:
    bool isMinimum_;
    bool hovered_ = false;
    int grabX_ = 0;
    XGColor chevron_;
};

#pragma once

// A panel that shows a larger content panel through a viewport, with a
// vertical and a horizontal scroll bar that appear only when the content
// does not fit. Scroll positions are in pixels.

#include <cstdint>

#include "xg/widgets/XGPanelWidget.h"
#include "xg/widgets/XGScrollWidget.h"

class XGScrollablePanelWidget : public XGPanelWidget {
public:
    XGScrollablePanelWidget(uint32_t id, const XGRect& frame, const XGSize& contentSize);

    void setContentSize(const XGSize& size, bool redraw);
    // Takes the panel (the previous content is deleted); null changes nothing.
    void setContent(XGPanelWidget* panel);
    void scrollRectToVisible(const XGRect& rect, bool redraw);
    void setVerticalScroll(int position, bool redraw);
    // A line step of 0 or less becomes 1; a page step below 0 means the visible size.
    void setHorizontalStep(int line, int page);
    void setVerticalStep(int line, int page);
    // 0: every scroll step redraws at once; else at most one redraw per interval.
    void setRedrawInterval(int ms) { redrawInterval_ = ms; }
    int redrawInterval() const { return redrawInterval_; }
    void getSteps(int* hLine, int* hPage, int* vLine, int* vPage) const {
        if (hLine) *hLine = hLine_;
        if (hPage) *hPage = hPage_;
        if (vLine) *vLine = vLine_;
        if (vPage) *vPage = vPage_;
    }
    bool isRedrawPending() const { return redrawPending_; }
    void layoutScrollBars(bool redraw);
    void updateContentClip();

    XGPanelWidget* content() const { return content_; }
    XGScrollWidget* horizontalScrollBar() const { return hbar_; }
    XGScrollWidget* verticalScrollBar() const { return vbar_; }

    void onTimer(uint32_t clock) override;
    uint32_t timerDueIn(uint32_t clock) const override;
    XGWidget* clone(bool deep) override;
    void copyFrom(XGWidget* source, bool deep) override;
    uint32_t typeCode() override;
    void setBorderColor(const XGColor& colour, bool redraw) override;
    void setBorderThickness(uint32_t thickness, bool redraw) override;
    void setFrame(const XGRect& frame, bool redraw) override;
    void onMouseWheel(const XGPoint& p, int notches, uint32_t modifiers) override;
    void onChildNotify(int code, XGWidget* source, void* data) override;

private:
    int inset();
    void placeContentAtInset();

    XGScrollWidget* hbar_ = nullptr;
    XGScrollWidget* vbar_ = nullptr;
    int redrawInterval_ = 0;
    bool redrawPending_ = false;
    uint32_t lastRedraw_ = 0;
    XGPanelWidget* content_ = nullptr;
    int hLine_ = 1, hPage_ = -1;
    int vLine_ = 1, vPage_ = -1;
    bool inLayout_ = false;
};

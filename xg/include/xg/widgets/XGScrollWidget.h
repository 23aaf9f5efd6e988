/*
 * Declares a scroll bar that is a panel with up to two arrow buttons as widgets of their own,
 * while the thumb is just geometry kept in fields. The owner supplies sizes and steps through
 * setScrollParameters, and the position is the widget's value. Presses, drags, wheel turns, timer
 * ticks and the arrows' notices are separate routes to a new position. Thumb length, offset and
 * travel are single numbers along the scrolling axis, so they serve both orientations.
 */
#pragma once

// The scroll bar: a track with a draggable thumb, optional arrow buttons at
// both ends, paging by pressing in the track (repeating while held), wheel
// scrolling and hiding itself when everything fits. Its value is the scroll
// position, 0 .. total - visible. Notifies 100 when its thickness or its own
// visibility changed.

#include <cstdint>

#include "xg/widgets/XGPanelWidget.h"
#include "xg/widgets/XGPushButtonWidget.h"

// The same number as kXGNotifySelectionChanged of the row lists, so a handler that hears both
// kinds of widget has to look at the source as well as the code.
enum : int { kXGNotifyScrollBarChanged = 100 };

// An arrow button: a push button that draws a chevron.
class XGScrollButton : public XGPushButtonWidget {
public:
    // direction: 0 up, 1 right, 2 down, 3 left. Not focusable.
    XGScrollButton(uint32_t id, const XGRect& frame, const XGColor& background, const XGColor& chevronColour,
                   int direction);
    XGScrollButton(uint32_t id, const XGRect& frame, XGImage* image, int direction);

    // Below 0: sized from the button.
    void setChevronSize(int size, bool redraw);
    // Returns the setting, not a measured size: the default -1 comes back as -1.
    int getChevronSize() const { return chevronSize_; }
    int getDirection() const { return direction_; }
    // The chevron's colours while pressed and while hilited (alpha 0: the label colour).
    void setActiveChevronColor(const XGColor& colour);
    void setHiliteChevronColor(const XGColor& colour);
    int chevronSizeFor() const;

    XGWidget* clone(bool deep) override;
    // Direction, chevron size and chevron colours are fields the push button's own copyFrom knows
    // nothing of, so copying them has to be handled at this level.
    void copyFrom(XGWidget* source, bool deep) override;
    uint32_t typeCode() override;
    void draw(XGDrawContext* dc) override;

private:
    int chevronSize_ = -1;
    int direction_;
    XGColor activeChevron_, hiliteChevron_;
};

class XGScrollWidget : public XGPanelWidget {
public:
    // arrowButtonSize: 0 no buttons, below 0 square, else the length.
    XGScrollWidget(uint32_t id, const XGRect& frame, bool vertical, const XGColor& thumbColour,
                   const XGColor& background, bool autoHide, bool buttonRepeat, int arrowButtonSize);

    // Visible comes before total, and since all are ints a swapped pair still compiles. With 100
    // visible of 350 the positions run 0 .. 250; swapped, the upper end would be -250.
    void setScrollParameters(int visibleSize, int totalSize, int lineStep, int pageStep, int value, bool redraw);
    void scrollByLines(int delta);
    void setThickness(int thickness, bool redraw);
    void setAutoHide(bool on);
    void setArrowButtonSize(int size, bool redraw);
    void setArrowImages(XGImage* startImage, XGImage* endImage, bool redraw);
    void setArrowColors(const XGColor& background, const XGColor& chevron, bool redraw);
    void setArrowActiveStateColors(const XGColor& background, const XGColor& text, bool redraw);
    void setArrowHiliteStateColors(const XGColor& background, const XGColor& text, bool redraw);
    void setChevronSize(int size, bool redraw);
    void setButtonRepeat(bool on);
    void setRepeatTiming(int delayMs, int intervalMs);
    void setThumbColors(const XGColor& thumb, const XGColor& hilite);

    bool isVertical() const { return vertical_; }
    bool autoHides() const { return autoHide_; }
    bool buttonRepeat() const { return buttonRepeat_; }
    // The setting as given, so 0 or a negative number is a mode and not a length to lay out with.
    int arrowButtonSize() const { return arrowSize_; }
    const XGColor& thumbColor() const { return thumbColour_; }
    const XGColor& thumbHiliteColor() const { return thumbHiliteColour_; }
    int repeatDelay() const { return repeatDelay_; }
    int repeatInterval() const { return repeatInterval_; }
    int visibleSize() const { return visibleSize_; }
    int totalSize() const { return totalSize_; }
    int lineStep() const { return lineStep_; }
    int pageStepSize() const { return pageStep_; }
    const XGRect& trackRect() const { return track_; }
    XGRect thumbRect() const;
    int thumbLength() const { return thumbLength_; }
    int thumbOffset() const { return thumbOffset_; }
    int thumbTravel() const { return thumbTravel_; }
    bool isDragging() const { return dragging_; }
    bool isPaging() const { return paging_; }
    // Null when there are no arrow buttons, as with a size of 0, so test before use. Start and end
    // fit both orientations; the fields are called up_ and down_ even in a horizontal bar.
    XGScrollButton* startButton() const { return up_; }
    XGScrollButton* endButton() const { return down_; }

    void onTimer(uint32_t clock) override;
    // The root takes the soonest answer among its timer receivers, with kXGTimerIdle meaning
    // nothing is due. When work turns up after an idle answer, the root's wakeTimer brings the
    // next tick.
    uint32_t timerDueIn(uint32_t clock) const override;
    XGWidget* clone(bool deep) override;
    // up_ and down_ are one bar's own widgets; copying the bare pointers would leave two bars
    // sharing the same buttons.
    void copyFrom(XGWidget* source, bool deep) override;
    uint32_t typeCode() override;
    void setBackgroundColor(const XGColor& colour, bool redraw) override;
    void setBorderColor(const XGColor& colour, bool redraw) override;
    void setBorderThickness(uint32_t thickness, bool redraw) override;
    void setFrame(const XGRect& frame, bool redraw) override;
    // The thumb's offset is stored apart from the value, so both have to change together or the
    // thumb is drawn at the old position.
    void setValue(int value, int code, bool redraw) override;
    void draw(XGDrawContext* dc) override;
    void onMouseDown(const XGPoint& p, int button, uint32_t modifiers) override;
    void onMouseUp(bool inside, const XGPoint& p, int button, uint32_t modifiers) override;
    void onMouseWheel(const XGPoint& p, int notches, uint32_t modifiers) override;
    void onMouseMove(const XGPoint& p, uint32_t modifiers) override;
    void onMouseLeave(const XGPoint& p, uint32_t modifiers) override;
    void onMouseDrag(bool inside, const XGPoint& pressPoint, const XGPoint& p, uint32_t modifiers) override;
    // The arrow buttons report here: 6 for a click, 7 for a repeat while held.
    void onChildNotify(int code, XGWidget* source, void* data) override;

private:
    void makeButtons(const XGColor& background, const XGColor& chevron);
    void layout(bool redraw);
    void updateThumb();
    void updateThumbOffset();
    // False once paging should stop.
    bool pageStep();
    void reanchorInOwner();
    // Picks the coordinate on the scrolling axis, so one calculation serves both orientations:
    // (30, 80) gives 80 in a vertical bar and 30 in a horizontal one.
    int along(const XGPoint& p) const { return vertical_ ? p.y : p.x; }
    // Subtracted from along(p), this gives the distance into the track, provided p and track_
    // share an origin: 80 with a track top of 16 gives 64.
    int trackStart() const { return vertical_ ? track_.top : track_.left; }

    bool vertical_;
    bool autoHide_;
    // Must stay signed, because values below 0 ask for square buttons.
    int arrowSize_;
    XGScrollButton* up_ = nullptr;
    XGScrollButton* down_ = nullptr;
    int visibleSize_ = 0, totalSize_ = 0;
    int lineStep_ = 1, pageStep_ = 1;
    bool buttonRepeat_;
    int repeatDelay_ = 500, repeatInterval_ = 100;
    XGRect track_{};
    int thumbLength_ = 1;
    int thumbOffset_ = 0;
    int thumbTravel_ = 0;
    bool thumbHilite_ = false;
    XGColor thumbColour_, thumbHiliteColour_;
    // A press on the thumb drags and a press elsewhere in the track pages, so these mark two
    // different gestures.
    bool dragging_ = false, paging_ = false;
    XGPoint dragAnchor_, lastPress_;
    uint32_t pageTime_ = 0;
    int pageCount_ = 0;
};

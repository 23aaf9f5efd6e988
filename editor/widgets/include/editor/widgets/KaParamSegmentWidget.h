#pragma once

// The button row of a segmented parameter view: a radio group whose buttons
// share one-pixel borders, laid out from the right edge, with rounded outer
// corners, and greyed outside the controller range. Up selects the next
// value, Down the previous; Left and Right are left to the parents.

#include <cstdint>

#include "corelib/containers/JxArray.h"
#include "corelib/text/JxString.h"
#include "xg/widgets/XGRadioWidget.h"

class KaParamSegmentWidget : public XGRadioWidget {
public:
    // Rows never grow past this many buttons.
    static constexpr int kMaxButtons = 256;

    KaParamSegmentWidget(uint32_t id, const XGRect& frame);

    // Copies of the first button are added until there is one per label;
    // buttons past the labels are hidden.
    void setLabels(const JxArray<JxString>& labels);
    void layoutButtons(bool redraw);
    // With both ends set (>= 0) only they are selectable; a selection
    // outside moves in as a user change.
    void applyRange();
    int indexAtX(int x);
    // The buttons in use (one per label).
    int usedButtons() const;

    void setMinimumButtonWidth(int width) { minButtonWidth_ = width; }
    int minimumButtonWidth() const { return minButtonWidth_; }
    int widestLabel() const { return widest_; }
    void setRangeFirst(int index) { rangeFirst_ = index; }
    void setRangeLast(int index) { rangeLast_ = index; }
    int rangeFirst() const { return rangeFirst_; }
    int rangeLast() const { return rangeLast_; }

    XGWidget* clone(bool deep) override;
    void copyFrom(XGWidget* source, bool deep) override;
    void setFrame(const XGRect& frame, bool redraw) override;
    void onKeyDown(int key, uint32_t modifiers, bool repeat) override;

private:
    int minButtonWidth_ = 0;
    int widest_ = 0;
    int rangeFirst_ = -1;
    int rangeLast_ = -1;
    int labelCount_ = 0;
};

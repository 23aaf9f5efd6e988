/*
 * Lets the user edit an integer by typing, with two arrow buttons, by dragging up and down, with
 * the wheel or with keys. The stepping routes meet in stepBy, which clamps to the int range and
 * hands the result to setValue; typed text is checked in onEditCommitted and goes to setValue too.
 * setValue stores the number, rewrites the label and notifies. Dragging relies on state shared by
 * all such widgets: the pointer functions and the flag that drops one drag event.
 */
#include "xg/widgets/XGNumberTextEditWidget.h"

#include "XGWidgetHelpers.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>

#include "xg/core/XGRuntime.h"
#include "xg/window/XGWindowPort.h"
#include "XGValueSteps.h"

namespace {
using xg_widgets::kArrowsId;
using xg_widgets::kUpId;
using xg_widgets::kDownId;
using xg_widgets::orOne;

// One drag runs at a time: the event the warp causes is skipped.
bool gIgnoreNextDrag = false;
XGNumberTextEditWidget::PointerGet gGetPointer = &XGGetCursorPos;
XGNumberTextEditWidget::PointerSet gSetPointer = &XGSetCursorPos;

}  // namespace

// Replaces the cursor functions for every widget of this type at once, as the pointers are
// file-wide; a null argument puts the XG default back.
void XGNumberTextEditWidget::setPointerFunctions(PointerGet get, PointerSet set) {
    gGetPointer = get ? get : &XGGetCursorPos;
    gSetPointer = set ? set : &XGSetCursorPos;
}

XGNumberTextEditWidget::XGNumberTextEditWidget(uint32_t id, const XGRect& frame, const char* text, const XGFont& font,
                                               int size, const XGColor& colour, const XGColor& background,
                                               XGImage* image, int arrowWidth)
    : XGTextEditWidget(id, frame, text, font, size, colour, background, image, false) {
    setFlags(kXGWidgetWheelTarget, true, false);
    setCursor(false, 4);
    setCursor(true, 2);
    // A negative width is turned into a frame left of the origin: -16 gives the edges -16 and 0,
    // so the arrows are 16 wide. With a width of 0 they are hidden below.
    const XGRect f = arrowWidth < 0 ? XGRect{arrowWidth, 0, 0, 1} : XGRect{0, 0, arrowWidth, 1};
    arrows_ = new XGUpDownWidget(kArrowsId, f, colour, background, colour, colour, background);
    arrows_->setFlags(kXGWidgetFocusable, false, false);
    addChild(arrows_, false);
    layoutArrows();
    arrows_->setVisible(arrowWidth != 0, false);
}

XGWidget* XGNumberTextEditWidget::clone(bool deep) {
    auto* copy = new XGNumberTextEditWidget(0, XGRect{0, 0, 1, 1}, "", XGFont{}, 1, XGColor{}, XGColor{}, nullptr, 0);
    copy->copyFrom(this, deep);
    return copy;
}

void XGNumberTextEditWidget::copyFrom(XGWidget* source, bool deep) {
    auto* s = dynamic_cast<XGNumberTextEditWidget*>(source);
    if (!s || s == this) {
        XGTextEditWidget::copyFrom(source, deep);
        return;
    }
    arrows_ = nullptr;  // the base copy deletes the children
    XGTextEditWidget::copyFrom(source, false);
    lastDrag_ = s->lastDrag_;
    wheelTotal_ = s->wheelTotal_, wheelApplied_ = s->wheelApplied_;
    dragDown_ = s->dragDown_, dragUp_ = s->dragUp_, wheelUp_ = s->wheelUp_, wheelDown_ = s->wheelDown_;
    smallUp_ = s->smallUp_, smallDown_ = s->smallDown_, largeUp_ = s->largeUp_, largeDown_ = s->largeDown_;
    dragMultiplier_ = s->dragMultiplier_, wheelMultiplier_ = s->wheelMultiplier_;
    // Cloned by hand whatever deep says, since arrows_ must point at this widget's own child and
    // not at the source's.
    arrows_ = static_cast<XGUpDownWidget*>(s->arrows_->clone(true));
    arrows_->setId(kArrowsId);
    addChild(arrows_, false);
    arrowsAtLeft_ = s->arrowsAtLeft_;
    dragEnabled_ = s->dragEnabled_;
    layoutArrows();
}

uint32_t XGNumberTextEditWidget::typeCode() { return XGFourCC("nted"); }

void XGNumberTextEditWidget::setKeyStepsEx(int smallUp, int smallDown, int largeUp, int largeDown) {
    smallUp_ = smallUp, smallDown_ = smallDown, largeUp_ = largeUp, largeDown_ = largeDown;
}

void XGNumberTextEditWidget::setDivisorsEx(int dragDown, int dragUp, int wheelUp, int wheelDown) {
    // A divisor of 0 would divide by zero: taken as 1.
    dragDown_ = orOne(dragDown), dragUp_ = orOne(dragUp), wheelUp_ = orOne(wheelUp), wheelDown_ = orOne(wheelDown);
}

void XGNumberTextEditWidget::setMultipliers(int drag, int wheel) {
    dragMultiplier_ = drag;
    wheelMultiplier_ = wheel;
}

// ---- arrows and geometry ----

bool XGNumberTextEditWidget::arrowsNeedInset() { return hasBorder() && arrows_ && !arrows_->hasBorder(); }

void XGNumberTextEditWidget::layoutArrows() {
    if (!arrows_) return;
    // When only the edit field has a border, the arrows move in by one pixel so that they do not
    // cover it. Below, side 1 is the right edge and 3 the left, and -1 releases a side.
    const int inset = arrowsNeedInset() ? 1 : 0;
    arrows_->setAnchor(0, inset, false);
    arrows_->setAnchor(2, inset, false);
    if (arrowsAtLeft_) {
        // The opposite anchor goes first: both at once would stretch the arrows.
        arrows_->setAnchor(1, -1, false);
        arrows_->setAnchor(3, inset, false);
    } else {
        arrows_->setAnchor(3, -1, false);
        arrows_->setAnchor(1, inset, false);
    }
    layoutChildren(false);
}

void XGNumberTextEditWidget::setArrowsPosition(int alignment, bool redraw) {
    arrowsAtLeft_ = alignment != 2;
    layoutArrows();
    if (redraw) invalidate();
}

void XGNumberTextEditWidget::setArrowsWidth(int width, bool redraw) {
    const XGRect f = arrows_->getFrame();
    arrows_->setFrame(normalizeRect(f.right - width, f.top, f.right, f.bottom), false);
    layoutChildren(false);
    arrows_->setVisible(width != 0, false);
    if (redraw) invalidate();
}

void XGNumberTextEditWidget::setBorderColor(const XGColor& colour, bool redraw) {
    const bool before = arrowsNeedInset();
    XGTextEditWidget::setBorderColor(colour, false);
    if (arrowsNeedInset() != before) layoutArrows();
    if (redraw) invalidate();
}

XGRect XGNumberTextEditWidget::getBounds() {
    XGRect r = getLocalBounds();
    if (hasBorder()) {
        const int t = static_cast<int>(getBorderThickness());
        r = XGRect{r.left + t, r.top + t, r.right - t, r.bottom - t};
    }
    // The arrows' inner edge replaces the border inset on their side. In a 100 wide widget with a
    // border of 1 and 16 wide arrows at the right, inset by 1, the text area runs from 1 to 83.
    if (arrows_ && arrows_->isVisible(false)) {
        if (arrowsAtLeft_) r.left = arrows_->getFrame().right;
        else r.right = arrows_->getFrame().left;
    }
    return r;
}

// ---- value ----

void XGNumberTextEditWidget::showValue(bool redraw) {
    char text[128];
    formatValue(text, 1);
    label_.setText(text, redraw);
}

// Stores the value silently first, so that the label already shows it when the second call
// notifies. That second call finds the value in place, so a change, or a dirty mark found on
// entry, is recorded with markValueDirty beforehand.
void XGNumberTextEditWidget::setValue(int value, int code, bool redraw) {
    const int previous = getValue();
    const bool forced = isValueDirty();
    XGWidget::setValue(value, 0, false);
    showValue(redraw);
    if (value != previous || forced) markValueDirty();
    XGWidget::setValue(value, code, redraw);
}

void XGNumberTextEditWidget::stepBy(int64_t step) {
    // The sum is made in 64 bits: 2147483647 plus 1 stays at 2147483647 instead of overflowing.
    const int64_t v = std::clamp<int64_t>(int64_t(getValue()) + step, std::numeric_limits<int>::min(),
                                          std::numeric_limits<int>::max());
    setValue(static_cast<int>(v), kXGNotifyValueByUser, true);
}

// ---- typing ----

bool XGNumberTextEditWidget::beginEditing() {
    char text[128];
    formatValue(text, 0);
    label_.setText(text, false);
    return XGTextEditWidget::beginEditing();
}

void XGNumberTextEditWidget::onEditCommitted(const char* text) {
    const char* t = text ? text : "";
    char* end = nullptr;
    const double number = std::strtod(t, &end);
    if (end == nullptr || *end != '\0') return;
    // Only numbers whose value fits the int range are taken: "nan", "inf"
    // or "1e40" are refused like any text that does not parse, so that no
    // float-to-integer conversion is undefined.
    if (!std::isfinite(number) || std::fabs(number) > std::numeric_limits<float>::max()) return;
    const float real = static_cast<float>(number);
    const double lo = displayValueFor(getMinimum()), hi = displayValueFor(getMaximum());
    // Taken in double because maximum minus minimum can exceed an int. The estimate scales between
    // the displayed ends: with a range of 0 to 100 shown as 0.0 to 1.0, typing 0.25 gives 25.
    const double span = double(getMaximum()) - getMinimum();
    // Where the display scale puts the number (the number itself without a converter).
    const double estimate = hi != lo ? getMinimum() + (double(real) - lo) / (hi - lo) * span : getMinimum();
    // The estimate serves only as a guard; the value itself comes from valueForDisplay. The test
    // is negated so that a NaN estimate is refused too.
    if (!(estimate > double(std::numeric_limits<int>::min()) - 1.0 &&
          estimate < double(std::numeric_limits<int>::max()) + 1.0))
        return;
    setValue(valueForDisplay(real), kXGNotifyValueByUser, true);
}

void XGNumberTextEditWidget::onEditEnded(int reason) {
    // Puts the formatted value back, which also wipes typed text that onEditCommitted refused.
    showValue(true);
    XGTextEditWidget::onEditEnded(reason);
}

// ---- pointer and keys ----

void XGNumberTextEditWidget::onMouseDown(const XGPoint& p, int button, uint32_t modifiers) {
    if (button == 0 && dragEnabled_) {
        // A warp's event left over from an earlier drag must not eat this
        // drag's first step.
        gIgnoreNextDrag = false;
        notify(kXGNotifyDragBegin, nullptr);
        lastDrag_ = p;
        return;
    }
    XGTextEditWidget::onMouseDown(p, button, modifiers);
}

void XGNumberTextEditWidget::onMouseDrag(bool, const XGPoint& start, const XGPoint& p, uint32_t) {
    if (!dragEnabled_) return;
    if (gIgnoreNextDrag) {
        gIgnoreNextDrag = false;
        return;
    }
    XGPoint cursor = gGetPointer();
    const int64_t d = int64_t(lastDrag_.y) - p.y;
    // Y grows downwards, so moving up counts as positive and uses dragUp_. From y 50 to 44 with a
    // multiplier of 1 and dragUp_ 2, d is 6 and the step 3.
    const int64_t step = int64_t(dragMultiplier_) * d / (d > 0 ? dragUp_ : dragDown_);
    if (step != 0) stepBy(step);
    // Moves the cursor back by its distance from the press, so a long drag does not stop at the
    // screen edge. Start (10, 50), p (12, 44) and cursor (500, 300) give (498, 306).
    cursor = XGPoint{cursor.x - (p.x - start.x), cursor.y - (p.y - start.y)};
    lastDrag_ = start;
    // Set before the cursor moves, since the event that move causes may arrive during the call.
    gIgnoreNextDrag = true;
    gSetPointer(cursor);
}

void XGNumberTextEditWidget::onMouseUp(bool inside, const XGPoint& p, int button, uint32_t modifiers) {
    if (button == 0 && dragEnabled_) {
        notify(kXGNotifyDragEnd, nullptr);
        return;
    }
    XGTextEditWidget::onMouseUp(inside, p, button, modifiers);
}

void XGNumberTextEditWidget::onMouseWheel(const XGPoint&, int notches, uint32_t) {
    if (isEditing()) return;
    const int64_t step =
        xgsteps::wheelStep(wheelTotal_, wheelApplied_, notches, wheelMultiplier_, wheelUp_, wheelDown_);
    if (step == 0) return;
    stepBy(step);
    // Brought level only after a real step, so notches too few for a step keep adding up.
    wheelApplied_ = wheelTotal_;
}

void XGNumberTextEditWidget::onKeyDown(int key, uint32_t modifiers, bool) {
    const int64_t step = xgsteps::keyStep(key, modifiers, smallUp_, smallDown_, largeUp_, largeDown_);
    stepBy(step);
}

void XGNumberTextEditWidget::onChildNotify(int code, XGWidget* source, void* data) {
    if (source == arrows_) {
        if (code == kXGNotifyValueByUser || code == kXGNotifyValueByProgram) return;
        if (code == kXGNotifyDragBegin || code == kXGNotifyDragEnd) {
            notify(code, data);
            return;
        }
    }
    if ((code == kXGNotifyClicked || code == kXGNotifyRepeat) && source && source->getParent() == arrows_) {
        // The down step is widened before the sign is turned, as the negative of the lowest int
        // does not fit an int.
        if (source->getId() == kUpId) stepBy(smallUp_);
        else if (source->getId() == kDownId) stepBy(-int64_t(smallDown_));
        return;
    }
    XGTextEditWidget::onChildNotify(code, source, data);
}

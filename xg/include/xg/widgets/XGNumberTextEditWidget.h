/*
 * Turns a text edit into an integer field that typing, pointer, wheel, keys and arrow buttons can
 * change. Keys have step sizes, while drag and wheel have divisors and multipliers; steps and
 * divisors are kept apart for up and down. The simple setters forward to the Ex forms and give
 * both directions the same number. The arrow buttons are a widget of their own, held in arrows_.
 */
#pragma once

// The numeric entry field: a text edit showing the widget's integer value
// through its display converter, changed by typing, by dragging vertically
// (the pointer is held in place), by the wheel, by arrow buttons and keys.

#include <cstdint>

#include "xg/widgets/XGSliderWidget.h"
#include "xg/widgets/XGTextWidget.h"

class XGNumberTextEditWidget : public XGTextEditWidget {
public:
    XGNumberTextEditWidget(uint32_t id, const XGRect& frame, const char* text, const XGFont& font, int size,
                           const XGColor& colour, const XGColor& background, XGImage* image, int arrowWidth);

    // setKeySteps(1, 10) becomes setKeyStepsEx(1, 1, 10, 10).
    void setKeySteps(int small, int large) { setKeyStepsEx(small, small, large, large); }
    void setKeyStepsEx(int smallUp, int smallDown, int largeUp, int largeDown);
    // Divisors of 0 are taken as 1.
    void setDivisors(int drag, int wheel) { setDivisorsEx(drag, drag, wheel, wheel); }
    // Mind the order: the drag pair takes down first, the wheel pair takes up first. All four are
    // ints, so a swapped pair still compiles and shows only when the two directions differ.
    void setDivisorsEx(int dragDown, int dragUp, int wheelUp, int wheelDown);
    void setMultipliers(int drag, int wheel);
    void setArrowsPosition(int alignment, bool redraw);
    void setArrowsWidth(int width, bool redraw);
    // Stores the flag alone; it does not reset lastDrag_ or end a drag under way.
    void setDragEnabled(bool enabled) { dragEnabled_ = enabled; }
    XGUpDownWidget* arrows() const { return arrows_; }
    int dragDivisorUp() const { return dragUp_; }
    int wheelDivisorDown() const { return wheelDown_; }
    int dragDivisorDown() const { return dragDown_; }
    int wheelDivisorUp() const { return wheelUp_; }
    int dragMultiplier() const { return dragMultiplier_; }
    int wheelMultiplier() const { return wheelMultiplier_; }
    // Reports the up step. With setKeyStepsEx(1, 2, 10, 20) the down steps 2 and 20 show neither
    // here nor in largeKeyStep.
    int smallKeyStep() const { return smallUp_; }
    int largeKeyStep() const { return largeUp_; }
    bool arrowsAtLeft() const { return arrowsAtLeft_; }

    // Where the pointer is read and warped during a drag (screen
    // coordinates); the toolkit's own functions unless replaced.
    using PointerGet = XGPoint (*)();
    using PointerSet = void (*)(const XGPoint&);
    // Static, so a replacement serves every field in the process. The types are plain function
    // pointers: a lambda fits only if it captures nothing.
    static void setPointerFunctions(PointerGet get, PointerSet set);

    XGWidget* clone(bool deep) override;
    void copyFrom(XGWidget* source, bool deep) override;
    uint32_t typeCode() override;
    void setBorderColor(const XGColor& colour, bool redraw) override;
    XGRect getBounds() override;
    void setValue(int value, int code, bool redraw) override;
    void onMouseDown(const XGPoint& p, int button, uint32_t modifiers) override;
    void onMouseUp(bool inside, const XGPoint& p, int button, uint32_t modifiers) override;
    void onMouseWheel(const XGPoint& p, int notches, uint32_t modifiers) override;
    void onMouseDrag(bool inside, const XGPoint& pressPoint, const XGPoint& p, uint32_t modifiers) override;
    void onKeyDown(int key, uint32_t modifiers, bool repeat) override;
    void onChildNotify(int code, XGWidget* source, void* data) override;
    bool beginEditing() override;
    void onEditCommitted(const char* text) override;
    void onEditEnded(int reason) override;

private:
    void layoutArrows();
    bool arrowsNeedInset();
    // The step is 64 bits wide because a product of two ints can pass 2147483647: 3000000 x 1000
    // is already 3000000000.
    void stepBy(int64_t step);
    void showValue(bool redraw);

    XGPoint lastDrag_{0, 0};
    int wheelTotal_ = 0, wheelApplied_ = 0;
    int dragDown_ = 1000, dragUp_ = 1000;
    int wheelUp_ = 1000, wheelDown_ = 1000;
    int smallUp_ = 1, smallDown_ = 1, largeUp_ = 1, largeDown_ = 1;
    // The same 1000 as the divisors, so multiplier over divisor starts as a ratio of 1.
    int dragMultiplier_ = 1000, wheelMultiplier_ = 1000;
    XGUpDownWidget* arrows_ = nullptr;
    bool arrowsAtLeft_ = false;
    bool dragEnabled_ = true;
};

/*
 * Keeps one parameter value in step across a slider, a number box and a popup menu, with the box
 * giving way to the menu when the display format is discrete and labelled. User edits in these
 * children arrive in onChildNotify and go through setValue, which snaps, clamps and stores the
 * value, then pushes it back to them as a programmatic change. The range, display and type setters
 * discard the discrete state table, so buildDiscreteStates has to run after them. setValue ignores
 * an unchanged value that is not dirty, which is why setters call markAllDirty before applying the
 * current value again.
 */
#include "editor/widgets/KaSliderParamView.h"

#include "KaWidgetDefaults.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "edlib/presets/IJxLibraryItems.h"
#include "editor/models/KaControlValues.h"
#include "editor/widgets/KaMinMaxThumb.h"
#include "editor/widgets/KaParamSlider.h"
#include "xg/graphics/XGDrawContext.h"
#include "xg/graphics/XGMemoryDrawContext.h"
#include "xg/widgets/XGNumberTextEditWidget.h"
#include "xg/widgets/XGScrollWidget.h"
#include "xg/widgets/XGTextMenuWidget.h"
#include "xg/widgets/XGTextWidget.h"
#include "xg/window/XGWindowPort.h"

namespace {

constexpr uint32_t kTextId = 0x74657874;  // "text"
constexpr int kRangeLabelGap = 6;   // from the thumb's centre to its label

// Both tables are indexed directly by the parameter value as 0xRRGGBB. Their lengths are repeated
// as counts in swatchColor, and their last indexes, 11 and 8, in drawItem, so adding a colour
// means changing all three places.
const uint32_t kLedColours[12] = {0, 0xFFFFFF, 0xEE1C24, 0xFF5A19, 0xF5901E, 0xEAD82F,
                                  0x43FF40, 0x0FFFFF, 0x0097E4, 0xB049DB, 0xF23091, 0x808080};
const uint32_t kCabColours[9] = {0, 0xFFFFFF, 0xEE1C24, 0x0097E4, 0x43FF40, 0xEAD82F, 0x0FFFFF, 0xF23091, 0x808080};

using kawidgets::opaque;
using kawidgets::times;

// Returns the text width in the given font, using a throwaway 1x1 bitmap context because no window
// is being painted at this point. Null or empty text, or a bitmap that could not be created, gives
// 0, so callers add their own padding on top.
int measure(const XGFont& font, int size, const char* text) {
    if (!text || !*text) return 0;
    XGMemoryDrawContextGDIplus dc(XGSize{1, 1});
    if (!dc.hasBitmap()) return 0;
    dc.setFont(font, size);
    return static_cast<int>(dc.measureText(text, static_cast<int>(std::strlen(text))));
}

// The search starts at the widget itself, so it works for the view as well as for its children,
// including those that bindChildWidgets has moved down onto the slider. The result is null when no
// ancestor is a slider view.
KaSliderParamView* owningView(XGWidget* w) {
    for (; w; w = w->getParent())
        if (auto* v = dynamic_cast<KaSliderParamView*>(w)) return v;
    return nullptr;
}

// The number box prints through the view's format; its flag is the units flag.
void formatThroughView(float displayValue, int flag, char* buffer, XGWidget* widget) {
    KaSliderParamView* view = owningView(widget);
    if (!view) {
        buffer[0] = '\0';
        return;
    }
    // The caller's buffer must hold at least 32 bytes, since that size is passed on as the limit.
    view->displayFormat().format(displayValue, flag != 0, buffer, 32);
}

}  // namespace

KaSliderParamView::KaSliderParamView(uint32_t id) : KaParamView(id) {
    // Wheel input is handled by the slider; onMouseWheel forwards to it whatever reaches the view
    // itself.
    setFlags(kXGWidgetWheelTarget, false, false);
}

KaSliderParamView::~KaSliderParamView() = default;

// Returns false and leaves *colour untouched for other controls, for value 0 and for values past
// the table. Callers rely on this by loading a fallback colour first and ignoring the result. The
// colour pointer may be null when only the answer matters.
bool KaSliderParamView::swatchColor(const JxString& control, int value, XGColor* colour) {
    const uint32_t* table = nullptr;
    int count = 0;
    if (control == "footswitchLED") table = kLedColours, count = 12;
    else if (control == "tembrel_color") table = kCabColours, count = 9;
    if (!table || value < 1 || value >= count) return false;
    if (colour) *colour = opaque(table[value]);
    return true;
}

bool KaSliderParamView::isColourControl() const {
    return format_.name() == "footswitchLED" || format_.name() == "tembrel_color";
}

// ---- converters over the state table ----

namespace {

// Maps a state's index to one of its values and back; views without states convert linearly.
void convertOverStates(const std::vector<KaSliderParamView::DiscreteState>* states,
                       float KaSliderParamView::DiscreteState::*value, int direction, int* integer, float* real) {
    // Index to value: an index that is not in the table yields 0. The member pointer selects the
    // DSP or the display value, so both converters share this lookup.
    if (direction == 1) {
        *real = 0;
        for (const auto& s : *states)
            if (s.index == *integer) {
                *real = s.*value;
                break;
            }
        return;
    }
    *integer = 0;
    // Value to index: both sides are rounded before comparing, so 2.0 and 2.3 find the same state.
    // If several states round to the same number the first one wins, and no match yields index 0.
    for (const auto& s : *states)
        if (kaRound(s.*value) == kaRound(*real)) {
            *integer = s.index;
            break;
        }
}

}  // namespace

// Static callback installed on the view and its three children, so it finds the table through the
// widget it is given. With an empty table it falls back to the linear conversion, which is the
// only case that uses lo, hi and the integer limits.
void KaSliderParamView::stateNormalizer(int direction, int* integer, float* real, float lo, float hi, int minimum,
                                        int maximum, XGWidget* widget) {
    KaSliderParamView* view = owningView(widget);
    if (!view || view->states_.empty())
        linearConverter(direction, integer, real, lo, hi, minimum, maximum, widget);
    else
        convertOverStates(&view->states_, &DiscreteState::dspValue, direction, integer, real);
}

void KaSliderParamView::stateDisplayConverter(int direction, int* integer, float* real, float lo, float hi,
                                              int minimum, int maximum, XGWidget* widget) {
    KaSliderParamView* view = owningView(widget);
    if (!view || view->states_.empty())
        linearConverter(direction, integer, real, lo, hi, minimum, maximum, widget);
    else
        convertOverStates(&view->states_, &DiscreteState::displayValue, direction, integer, real);
}

// ---- helpers ----

void KaSliderParamView::markAllDirty() {
    // Without this, setValue would return early for an unchanged value and the children would keep
    // text or positions computed from the old range, format or converters.
    markValueDirty();
    if (slider_) slider_->markValueDirty();
    if (edit_) edit_->markValueDirty();
    if (menu_) menu_->markValueDirty();
}

// Changes the children only; the view's own range must be set separately by the caller.
void KaSliderParamView::setChildRanges(int minimum, int maximum) {
    if (slider_) slider_->setRange(minimum, maximum, false);
    if (edit_) edit_->setRange(minimum, maximum, false);
    if (menu_) menu_->setRange(minimum, maximum, false);
}

void KaSliderParamView::dropStates() { states_.clear(); }

// Rounds a value to the nearest multiple of its band's fine step, halves going away from the base.
// With a step of 10 and base 0, 47 gives trunc(4.7 + 0.5) = 5, so 50, and -47 gives -50. The
// result can lie outside the range, so setValue clamps to the controller limits afterwards.
int KaSliderParamView::snapped(int value) const {
    const int minimum = getMinimum();
    int fine = 0;
    int64_t base = 0;
    for (uint32_t i = 0; i < bands_.count(); ++i) {
        const StepInfo& b = bands_.at(i);
        if (b.lower < value && value < b.upper) {
            fine = b.fine;
            // Steps count from the range minimum when it lies strictly inside the band, otherwise
            // from zero. With a step of 10 and a minimum of 5 inside the band, 47 becomes 5 + 10 *
            // trunc(4.2 + 0.5) = 45.
            base = (b.lower < minimum && minimum < b.upper) ? minimum : 0;
        } else if (value == b.lower) {
            // The loop does not stop at a match, so on an edge shared by two bands the later one
            // in the list decides.
            fine = b.fine;
            base = minimum == b.lower ? minimum : 0;
        } else if (value == b.upper) {
            fine = b.fine;
            base = minimum == b.upper ? minimum : 0;
        }
    }
    // Covers a step of 1 and values outside all bands, and keeps the division below away from
    // zero.
    if (fine <= 1) return value;
    const double d = static_cast<double>(value) - static_cast<double>(base);
    const double h = value >= base ? 0.5 : -0.5;
    return kaRound(static_cast<double>(base) + fine * std::trunc(d / fine + h));
}

// Sets the key and wheel increments for the current value, so it has to run on each value change.
// On an edge shared by two bands the directions differ: with 0 to 100 in steps of 1 and 100 to
// 1000 in steps of 10, the value 100 moves up by 10 and down by 1. Outside all bands every step is
// 1.
void KaSliderParamView::applySteps(int v) {
    int upFine = 1, downFine = 1, upCoarse = 1, downCoarse = 1;
    for (uint32_t i = 0; i < bands_.count(); ++i) {
        const StepInfo& b = bands_.at(i);
        if (b.lower < v && v < b.upper) {
            upFine = downFine = b.fine;
            upCoarse = downCoarse = b.coarse;
        } else if (v == b.lower) {
            upFine = b.fine;
            upCoarse = b.coarse;
        } else if (v == b.upper) {
            downFine = b.fine;
            downCoarse = b.coarse;
        }
    }
    // A fine step above 1000 would make a precision of 0, which the wheel divides by.
    const int upPrecision = std::max(1, 1000 / std::max(1, upFine));
    const int downPrecision = std::max(1, 1000 / std::max(1, downFine));
    if (slider_) {
        slider_->setKeyStepsEx(upFine, downFine, upCoarse, downCoarse);
        slider_->setWheelDivisors(upPrecision, downPrecision);
    }
    if (edit_) {
        edit_->setKeyStepsEx(upFine, downFine, upCoarse, downCoarse);
        edit_->setDivisorsEx(upPrecision, downPrecision, upPrecision, downPrecision);
    }
}

void KaSliderParamView::resizeMenuToText() {
    if (!menu_) return;
    int left = 0, right = 0;
    bool autoHide = false;
    menu_->menu()->getMargins(&left, &right, &autoHide);
    // The 5 is slack beyond the margins. getText must already return the new text, so setValue
    // calls this after setText.
    const int width = measure(menu_->label().getFont(), menu_->label().getFontSize(), menu_->getText()) + left + right + 5;
    const XGRect f = menu_->getFrame();
    if (width == f.width()) return;
    const bool shrinks = width < f.width();
    // The right edge stays fixed and the left edge moves.
    menu_->setFrameWithoutLayout(XGRect{f.right - width, f.top, f.right, f.bottom}, false);
    // A narrower menu uncovers a strip of the view that the menu no longer paints, so the view has
    // to redraw it.
    if (shrinks) invalidate();
}

// Refills the popup from the state table or, without one, from the widget range. It does nothing
// unless the format is discrete and labelled. The selection and shown text are not restored here;
// it marks everything dirty so that the caller's next setValue does that.
void KaSliderParamView::rebuildMenu() {
    if (!menu_) return;
    if (!(format_.isDiscrete() && format_.hasLabels())) return;
    XGPopupMenuWidget* popup = menu_->menu();
    int left = 0, right = 0;
    bool autoHide = false;
    popup->getMargins(&left, &right, &autoHide);
    if (isColourControl()) {
        popup->setDrawItemDelegate(this);
        // Makes room for the colour swatch once only: a margin of 4 becomes 22, and the next
        // rebuild finds 22 and leaves it alone.
        if (left < 18) {
            left += 18;
            popup->setMargins(left, right, autoHide);
        }
    } else {
        popup->setDrawItemDelegate(nullptr);
    }
    menu_->clearItems();
    const XGFont& font = menu_->label().getFont();
    const int fontSize = menu_->label().getFontSize();
    XGMemoryDrawContextGDIplus dc(XGSize{1, 1});
    // Without a bitmap the items are still added; only the widest-text part of the menu width is
    // then missing.
    const bool canMeasure = dc.hasBitmap();
    if (canMeasure) dc.setFont(font, fontSize);
    int widest = 0;
    auto add = [&](const char* text, int value, bool disabled) {
        menu_->addItem(-1, text, value, nullptr, disabled ? XGPopupMenuWidget::kItemDisabled : 0);
        if (canMeasure) widest = std::max(widest, static_cast<int>(dc.measureText(text, static_cast<int>(std::strlen(text)))));
    };
    if (states_.empty()) {
        // Computed in 64 bits because a minimum near the top of the int range would overflow when
        // kMaxListed is added. The cap also keeps a wide range from producing an enormous menu.
        const int64_t last = std::min<int64_t>(getMaximum(), int64_t(getMinimum()) + kMaxListed - 1);
        for (int64_t i = getMinimum(); i <= last; ++i) {
            const JxString t = format_.text(displayValueFor(static_cast<int>(i)), false);
            // Values outside the controller range stay listed but disabled, so the range limits
            // must be assigned before the menu is rebuilt.
            add(t.cString(), static_cast<int>(i), i < ctrlMin_ || i > ctrlMax_);
        }
    } else {
        for (const DiscreteState& s : states_) {
            // A negative index marks a state that has no widget value and so cannot be chosen.
            if (s.index < 0) continue;
            const JxString t = format_.text(s.displayValue, false);
            add(t.cString(), s.index, s.selectable == 0);
        }
    }
    const int n = menu_->itemCount();
    // Half the items, but no fewer than three: 20 items ask for 10 and 4 items ask for 3. Lists of
    // 64 or more keep the popup's existing setting.
    if (n < 64) popup->setMinVisibleItems(std::max(3, n / 2));
    popup->setMenuWidth(left + right + 12 + widest + 1);
    markAllDirty();
}

// Recolours the children from the view's label colour, dimming and bracketed state. Bracketed text
// is white, and it takes priority over the swatch colour of a colour control.
void KaSliderParamView::refreshChildColors(bool redraw) {
    const bool assigned = format_.isBracketed();
    const XGColor base = effectiveLabelColor();
    if (slider_) {
        slider_->setMuted(dimmed_);
        slider_->setThumbColor(base, redraw);
    }
    if (edit_) {
        XGColor c = assigned ? XGColor{255, 255, 255, 255} : labelColour_;
        if (dimmed_) c = times(c, 0.55);
        edit_->label().setColor(c, redraw);
        if (edit_->arrows()) edit_->arrows()->setButtonColors(edit_->arrows()->upButton()->getBackgroundColor(), c, redraw);
    }
    if (menu_) {
        XGColor c = labelColour_;
        if (assigned) c = XGColor{255, 255, 255, 255};
        else if (isColourControl()) swatchColor(format_.name(), getValue(), &c);
        if (dimmed_) c = times(c, 0.55);
        menu_->label().setColor(c, redraw);
        if (menu_->arrows()) menu_->arrows()->setButtonColors(menu_->arrows()->upButton()->getBackgroundColor(), c, redraw);
        menu_->menu()->setColors(base, XGColor{0x28, 0x28, 0x2A, 255}, times(base, 0.33), true);
        // The list's scroll bar in its own colours: a quiet thumb on its track.
        if (XGScrollWidget* bar = menu_->menu()->scrollBar()) bar->setThumbColors(times(base, 0.45), times(base, 0.7));
        menu_->menu()->setHiliteColors(kawidgets::kWhite, kawidgets::kAccent);
    }
}

// Writes the thumb's value into the floating label, then sizes and places the label next to that
// thumb. It returns without changes if the label or the requested thumb does not exist.
void KaSliderParamView::refreshRangeLabel(bool isMinimum) {
    if (!rangeLabel_) return;
    KaMinMaxThumb* thumb = isMinimum ? minThumb_ : maxThumb_;
    if (!thumb) return;
    const bool wasPlain = format_.isPlain();
    // The plain flag belongs to the format shared by the whole view, so it is switched on for this
    // one text and restored straight after.
    format_.setPlain(true);
    const JxString value = format_.text(displayValueFor(thumb->getValue()), true);
    format_.setPlain(wasPlain);
    const JxString text = JxString::formatted("%s: %s", isMinimum ? "Min" : "Max", value.cString());
    auto* label = dynamic_cast<XGTextWidget*>(rangeLabel_->findChild(kTextId, true));
    int width = 7;
    if (label) {
        label->setText(text.cString(), true);
        width += measure(label->label().getFont(), label->label().getFontSize(), value.cString()) +
                 measure(label->label().getFont(), label->label().getFontSize(), isMinimum ? "Min: " : "Max: ");
    }
    // Beside the thumb, not under it: the thumb would hide the value's first digit.
    const XGRect f = rangeLabel_->getFrame();
    const int x = xForValue(thumb->getValue());
    int left = x + kRangeLabelGap;
    // Moves the label to the thumb's left when it would run past the view. In a view 200 wide, a
    // thumb at 180 with a label 50 wide would end at 236, so the label starts at 180 - 6 - 50 =
    // 124.
    if (left + width > getFrame().width()) left = x - kRangeLabelGap - width;
    rangeLabel_->setFrame(XGRect{left, f.top, left + width, f.bottom}, true);
}

// ---- parameter view ----

void KaSliderParamView::reset() {
    KaParamView::reset();
    // A view handed out again must not keep the last parameter's controller range.
    ctrlMin_ = INT32_MIN;
    // The extreme integers mean no limit: the clamp in setValue then changes nothing and
    // rebuildMenu disables no item.
    ctrlMax_ = INT32_MAX;
    if (slider_) {
        slider_->setLowerLimit(INT32_MIN);
        slider_->setUpperLimit(INT32_MAX);
        slider_->setShowRange(false);
    }
    if (rangeLabel_) rangeLabel_->setVisible(false, false);
    rebuildMenu();
}

// The children and the base are updated without redrawing, so one invalidate at the end repaints
// everything together.
void KaSliderParamView::setViewBackgroundColor(const XGColor& colour, bool redraw) {
    KaParamView::setViewBackgroundColor(colour, false);
    if (edit_) edit_->setBackgroundColor(colour, false);
    if (menu_) menu_->setBackgroundColor(colour, false);
    if (redraw) invalidate();
}

void KaSliderParamView::setLabelColor(const XGColor& colour, bool redraw) {
    KaParamView::setLabelColor(colour, false);
    refreshChildColors(false);
    if (redraw) invalidate();
}

void KaSliderParamView::setLabel(const char* text, bool redraw) {
    KaParamView::setLabel(text, false);
    if (name_) {
        const XGRect f = name_->getFrame();
        // The frame follows the text width plus 5 pixels, with the left edge fixed. Null text
        // measures as 0, leaving a frame 5 wide.
        const int w = measure(name_->label().getFont(), name_->label().getFontSize(), text) + 5;
        name_->setFrame(XGRect{f.left, f.top, f.left + w, f.bottom}, false);
    }
    if (redraw) invalidate();
}

void KaSliderParamView::setWidgetRange(int minimum, int maximum) {
    KaParamView::setWidgetRange(minimum, maximum);
    setChildRanges(minimum, maximum);
    // The states are numbered for the old range. Dropping them first makes rebuildMenu list the
    // new range instead.
    dropStates();
    rebuildMenu();
    markAllDirty();
    setValue(getValue(), kXGNotifyValueByProgram, false);
}

void KaSliderParamView::setDisplayRange(float displayMin, float displayMax, float zero, float scale,
                                        const KaWidgetDisplayFormat& format, XGConverterFn converter) {
    XGConverterFn f = converter ? converter : &KaParamView::linearConverter;
    KaParamView::setDisplayRange(displayMin, displayMax, zero, scale, format, f);
    // The children convert for themselves, so each needs the same converter and limits as the
    // view.
    if (slider_) slider_->setDisplayConverter(f, displayMin, displayMax);
    if (edit_) edit_->setDisplayConverter(f, displayMin, displayMax);
    if (menu_) menu_->setDisplayConverter(f, displayMin, displayMax);
    dropStates();
    scale_ = scale;
    // Has to follow setDisplayConverter, because the slider turns the display zero into a widget
    // value with the converter just installed.
    if (slider_) slider_->setZeroValue(slider_->valueForDisplay(zero));
    // The bracketed flag describes the view's present state and not the incoming format, so it is
    // carried across the assignment.
    const bool bracketed = format_.isBracketed();
    format_ = format;
    format_.setBracketed(bracketed);
    const bool labelled = format_.isDiscrete() && format_.hasLabels();
    if (edit_) edit_->setVisible(!labelled, false);
    if (menu_) menu_->setVisible(labelled, false);
    stateCount_ = 0;
    // Only display ranges that start at 0 are counted as states: 0 to 4 gives 5. Ranges of
    // kMaxListed entries or fewer qualify; anything else leaves the count at 0, and
    // buildDiscreteStates then does nothing.
    if (format_.isDiscrete() && kaRound(displayMin) == 0) {
        const int32_t last = kaRound(displayMax);
        if (last >= 0 && last < kMaxListed) stateCount_ = last + 1;
    }
    rebuildMenu();
    markAllDirty();
    setValue(getValue(), kXGNotifyValueByProgram, false);
}

void KaSliderParamView::setValueType(int32_t type, float dspMin, float dspMax, XGConverterFn converter) {
    XGConverterFn f = converter ? converter : &KaParamView::linearConverter;
    KaParamView::setValueType(type, dspMin, dspMax, f);
    if (slider_) slider_->setNormalizer(f, dspMin, dspMax);
    if (edit_) edit_->setNormalizer(f, dspMin, dspMax);
    if (menu_) menu_->setNormalizer(f, dspMin, dspMax);
    // The table's DSP values came from the previous converter. stateCount_ is kept, so
    // buildDiscreteStates can make a new table from it.
    dropStates();
    markAllDirty();
    setValue(getValue(), kXGNotifyValueByProgram, false);
}

// Replaces a possibly wide widget range by one step per display value. Given linear converters, a
// widget range of 0 to 1000, a display range of 0 to 2 and a DSP range of 0 to 20, display value 1
// samples widget value 500 and DSP value 10, then becomes index 1 in a new range of 0 to 2.
void KaSliderParamView::buildDiscreteStates() {
    if (stateCount_ == 0 || valueType_ == 1) return;
    std::vector<DiscreteState> table;
    table.reserve(static_cast<size_t>(stateCount_));
    for (int i = 0; i < stateCount_; ++i) {
        DiscreteState s;
        // The index temporarily holds the widget value in the old range, because
        // normalizedValueFor needs it to obtain the DSP value. The loop below replaces it with the
        // final number.
        s.index = valueForDisplay(static_cast<float>(i));
        s.displayValue = static_cast<float>(i);
        s.dspValue = normalizedValueFor(s.index);
        s.selectable = 1;
        table.push_back(s);
    }
    int next = 0;
    for (DiscreteState& s : table) s.index = s.selectable ? next++ : -1;
    // Stored only after sampling, since the state converters read states_, and before they are
    // installed below, since they fall back to linear conversion while it is empty.
    states_ = std::move(table);
    const int last = next > 0 ? next - 1 : 0;
    // All four must change together: values are passed between the view and its children as raw
    // integers, so a child left on the old range would read an index as something else.
    for (XGWidget* w : {static_cast<XGWidget*>(this), static_cast<XGWidget*>(slider_), static_cast<XGWidget*>(edit_),
                        static_cast<XGWidget*>(menu_)}) {
        if (!w) continue;
        w->setNormalizer(&KaSliderParamView::stateNormalizer, 0, 0);
        w->setDisplayConverter(&KaSliderParamView::stateDisplayConverter, 0, 0);
        w->setRange(0, last, false);
    }
    rebuildMenu();
    markAllDirty();
    setValue(getValue(), kXGNotifyValueByProgram, false);
}

void KaSliderParamView::setDefaultValue(float dspValue) {
    KaParamView::setDefaultValue(dspValue);
    if (slider_) {
        // The DSP default is converted by the slider itself, so the slider's normalizer must
        // already be set.
        slider_->setSnapDefault(slider_->valueForNormalized(dspValue), 1);
        slider_->setValue(getValue(), kXGNotifyValueByProgram, false);
    }
}

void KaSliderParamView::setValueFromVariant(const JxVariant& value, bool redraw) {
    // Null and the empty string mean that there is nothing to show, so the current value stays.
    if (value.isNull()) return;
    if (const JxString* s = value.asString(); s && s->isEmpty()) return;
    KaParamView::setValueFromVariant(value, redraw);
    if (format_.canDisplayHigherRes()) {
        // Set after the base call because setValue switches the higher resolution off. The number
        // box is then refreshed directly, as going through the view's setValue would clear it
        // again.
        format_.setHigherRes(true, scale_ * variantToFloat(value, 0.0f));
        if (edit_) {
            edit_->markValueDirty();
            edit_->setValue(edit_->getValue(), 0, true);
        }
    } else {
        format_.setHigherRes(false, 0);
    }
}

void KaSliderParamView::setAssignment(int32_t kind, int32_t switchIndex, bool redraw) {
    KaParamView::setAssignment(kind, switchIndex, redraw);
    refreshChildColors(false);
    // The value is the same but its text and colours may not be, so it has to be pushed through
    // once more.
    markAllDirty();
    setValue(getValue(), kXGNotifyValueByProgram, redraw);
}

void KaSliderParamView::setRangeMin(const JxVariant& dspValue, bool redraw) {
    // A null variant removes the limit. The new limit is stored before the menu is rebuilt, since
    // the disabled items depend on it.
    ctrlMin_ = dspValue.isNull() ? INT32_MIN : valueForNormalized(variantToFloat(dspValue, 0.0f));
    rebuildMenu();
    // The comparison with the minimum skips limits below the widget range. A current value under
    // the new limit is pulled up to it before the slider receives the limit.
    if (ctrlMin_ >= getMinimum() && getValue() < ctrlMin_) setValue(ctrlMin_, kXGNotifyValueByProgram, redraw);
    if (slider_) slider_->setLowerLimit(ctrlMin_);
    if (redraw) invalidate();
}

void KaSliderParamView::setRangeMax(const JxVariant& dspValue, bool redraw) {
    ctrlMax_ = dspValue.isNull() ? INT32_MAX : valueForNormalized(variantToFloat(dspValue, 0.0f));
    rebuildMenu();
    if (ctrlMax_ <= getMaximum() && getValue() > ctrlMax_) setValue(ctrlMax_, kXGNotifyValueByProgram, redraw);
    if (slider_) slider_->setUpperLimit(ctrlMax_);
    if (redraw) invalidate();
}

void KaSliderParamView::setDimmed(bool on, bool redraw) {
    KaParamView::setDimmed(on, false);
    refreshChildColors(false);
    if (redraw) invalidate();
}

// Takes an x in view coordinates and removes the slider's position and the track's start. With the
// slider at 10 and its track starting at 4, x = 64 is offset 50 on the track. xForValue adds the
// same two amounts back, so they must be kept in step.
float KaSliderParamView::valueAtX(int x) {
    if (!slider_) return 0;
    const int v = slider_->valueForPixelOffset(x - slider_->getFrame().left - slider_->trackStart().x);
    return normalizedValueFor(v);
}

int KaSliderParamView::xForValue(int widgetValue) {
    if (!slider_) return 0;
    return slider_->pixelOffsetForValue(widgetValue) + slider_->trackStart().x + slider_->getFrame().left;
}

void KaSliderParamView::showRangeFeedback(bool show, bool isMinimum) {
    if (slider_) slider_->setShowRange(show);
    if (rangeLabel_) {
        if (show) refreshRangeLabel(isMinimum);
        rangeLabel_->setVisible(show, false);
    }
    invalidate();
}

// Looks the children up by id and wires them to the view. A layout may omit some of them, leaving
// null pointers, which is why uses elsewhere are guarded.
void KaSliderParamView::bindChildWidgets() {
    KaParamView::bindChildWidgets();
    slider_ = dynamic_cast<KaParamSlider*>(findChild(kSliderId, true));
    edit_ = dynamic_cast<XGNumberTextEditWidget*>(findChild(kEditId, true));
    menu_ = dynamic_cast<XGTextMenuWidget*>(findChild(kMenuId, true));
    rangeLabel_ = findChild(kRangeLabelId, true);
    // Keyboard focus belongs to the slider, so the box and the menu are made non-focusable below.
    setFocusChild(slider_);
    if (edit_) {
        edit_->setFlags(kXGWidgetFocusable, false, false);
        edit_->setDragEnabled(false);
        edit_->setCursor(false, 0);
        edit_->setCursor(true, 0);
        edit_->setFormatter(&formatThroughView);
    }
    if (menu_) {
        menu_->setFlags(kXGWidgetFocusable, false, false);
        menu_->setFlags(kXGWidgetWheelTarget, true, false);
        menu_->setUpSelectsPrevious(false);
    }
    if (slider_) {
        // The label, number box and menu ride on the slider, so a press
        // anywhere outside them reaches the slider.
        for (XGWidget* w : {static_cast<XGWidget*>(name_), static_cast<XGWidget*>(edit_), static_cast<XGWidget*>(menu_)}) {
            // A child already moved onto the slider no longer has this view as its parent.
            // Skipping it keeps a repeated call, as in copyFrom, from shifting its frame twice.
            if (!w || w->getParent() != this) continue;
            const XGRect f = w->getFrame();
            const XGRect s = slider_->getFrame();
            removeChild(w, false);
            slider_->addChild(w, false);
            // Frames are relative to the parent, so the slider's origin is subtracted to keep the
            // child where it was on screen.
            w->setFrameWithoutLayout(XGRect{f.left - s.left, f.top - s.top, f.right - s.left, f.bottom - s.top}, false);
            // The name holds its distance from the slider's left edge, while the box and menu hold
            // theirs from the right edge and so follow it when the width changes.
            if (w == name_) {
                w->setAnchor(1, -1, false);
                w->setAnchor(3, f.left - s.left, false);
            } else {
                w->setAnchor(3, -1, false);
                w->setAnchor(1, s.right - f.right, false);
            }
        }
    }
    // Places the minimum thumb's top at 40 and the maximum thumb's bottom at 18; a maximum thumb
    // 12 high therefore starts at 6.
    if (minThumb_) minThumb_->moveTo(XGPoint{minThumb_->getFrame().left, 40}, false);
    if (maxThumb_) maxThumb_->moveTo(XGPoint{maxThumb_->getFrame().left, 18 - maxThumb_->getFrame().height()}, false);
}

void KaSliderParamView::setValueLabels(const JxArray<JxString>& labels) {
    KaParamView::setValueLabels(labels);
    rebuildMenu();
}

void KaSliderParamView::setIRNames(IJxLibraryItems* items, uint32_t modelId) {
    setIRNames(
        [items](const JxString& locator, JxString& name) -> int32_t {
            return items ? items->getItemName(locator, name) : -1;
        },
        modelId);
}

void KaSliderParamView::setIRNames(const ItemNameFn& itemName, uint32_t modelId) {
    JxArray<JxString> labels;
    // Widened to 64 bits because the full int range has more values than an int can count.
    const int64_t count = std::min<int64_t>(int64_t(getMaximum()) - getMinimum() + 1, kMaxListed);
    for (int64_t i = 0; i < count; ++i) {
        JxString name;
        const JxString locator = JxString::formatted("jxdevice://0x%08x:/ir/%d", modelId, static_cast<int>(i));
        // A missing callback or a nonzero result gives a placeholder, so each slot keeps its label
        // and the later ones do not move up. Slots are looked up from 0 but shown from 1: index 0
        // reads "1: ...".
        if (!itemName || itemName(locator, name) != 0) name = "<EMPTY>";
        labels.append(JxString::formatted("%d: %s", static_cast<int>(i + 1), name.cString()));
    }
    // The names label the slots; a value before the first (no impulse
    // response) keeps the text its control defines.
    format_.setValueLabels(labels, true);
    rebuildMenu();
    const bool labelled = format_.hasLabels();
    // New labels can turn a numeric display into a menu, so visibility is decided again here as in
    // setDisplayRange.
    if (edit_) edit_->setVisible(!labelled, false);
    if (menu_) menu_->setVisible(labelled, false);
    markAllDirty();
    setValue(getValue(), kXGNotifyValueByProgram, true);
}

// Opens whichever of the two editors is showing, for a double click or the Return key. A disabled
// view ignores the request.
void KaSliderParamView::beginValueEntry() {
    if (!isEnabled(true)) return;
    if (edit_ && edit_->isVisible(false)) edit_->beginEditing();
    else if (menu_ && menu_->isVisible(false)) menu_->openMenu();
}

// ---- widget ----

XGWidget* KaSliderParamView::clone(bool deep) {
    auto* copy = new KaSliderParamView(getId());
    copy->copyFrom(this, deep);
    return copy;
}

void KaSliderParamView::copyFrom(XGWidget* source, bool deep) {
    // Cleared before the base copies, so that an override called meanwhile finds null and skips
    // the child instead of using a pointer to an old one.
    slider_ = nullptr;
    edit_ = nullptr;
    menu_ = nullptr;
    rangeLabel_ = nullptr;
    KaParamView::copyFrom(source, deep);
    if (auto* s = dynamic_cast<KaSliderParamView*>(source); s && s != this) {
        bands_.assign(s->bands_);
        scale_ = s->scale_;
        // Copied after the base call, as setters such as setDisplayRange would empty the table
        // again.
        states_ = s->states_;
        stateCount_ = s->stateCount_;
    }
    bindChildWidgets();
    rebuildMenu();
    markAllDirty();
    setValue(getValue(), kXGNotifyValueByProgram, false);
}

// The single route by which a value reaches the children. The order matters: snap, clamp, store,
// then update the children from the stored value.
void KaSliderParamView::setValue(int value, int code, bool redraw) {
    if (value == getValue() && !isValueDirty()) return;
    format_.setHigherRes(false, 0);
    // Only user edits are snapped, and the two ends are exempt so they stay reachable: in a range
    // of 0 to 95 with a step of 10, 95 would otherwise round to 100.
    if (code == kXGNotifyValueByUser && value != getMinimum() && value != getMaximum()) value = snapped(value);
    // std::clamp requires ordered bounds, and the two limits are set separately and may cross, so
    // crossed limits are not applied.
    if (ctrlMin_ <= ctrlMax_) value = std::clamp(value, ctrlMin_, ctrlMax_);
    XGWidget::setValue(value, code, false);
    // Read back so the children receive what the base class actually stored.
    const int v = getValue();
    applySteps(v);
    // Children are updated with the by-program code. With the by-user code, onChildNotify would
    // treat the update as a new edit and call setValue again.
    if (slider_) slider_->setValue(v, kXGNotifyValueByProgram, false);
    if (edit_) edit_->setValue(v, kXGNotifyValueByProgram, false);
    if (menu_) {
        menu_->setValue(v, kXGNotifyValueByProgram, false);
        if (isColourControl()) refreshChildColors(false);
        const JxString t = format_.text(getDisplayValue(), true);
        // Replaces the item's text with one formatted with units, so it must come after the menu's
        // own setValue.
        menu_->setText(t.cString(), false);
        // Measuring is the costly part; a hidden menu is sized when it shows.
        if (menu_->isVisible(false)) resizeMenuToText();
    }
    if (redraw) invalidate();
}

void KaSliderParamView::onCommand(uint32_t command, void* argument) {
    KaParamView::onCommand(command, argument);
    if (command != kXGCommandLayoutBuilt) return;
    // The toolkit's converter overflows on the widest ranges; every clone inherits these.
    for (XGWidget* w : {static_cast<XGWidget*>(this), static_cast<XGWidget*>(slider_), static_cast<XGWidget*>(edit_),
                        static_cast<XGWidget*>(menu_)}) {
        if (!w) continue;
        w->setNormalizer(&KaParamView::linearConverter, 0, 1);
        w->setDisplayConverter(&KaParamView::linearConverter, 0, 1);
    }
}

void KaSliderParamView::onMouseWheel(const XGPoint&, int notches, uint32_t modifiers) {
    // The pointer position is dropped, so the wheel works the same anywhere over the view.
    if (slider_) slider_->onMouseWheel(XGPoint{0, 0}, notches, modifiers);
}

// Edits from the slider, box and menu end here and do not reach the base handler. Thumb movements
// update the label and slider range first and are then passed on to it.
void KaSliderParamView::onChildNotify(int code, XGWidget* source, void* data) {
    const bool control = source && (source == static_cast<XGWidget*>(slider_) ||
                                    source == static_cast<XGWidget*>(edit_) || source == static_cast<XGWidget*>(menu_));
    const bool thumb = source && (source == static_cast<XGWidget*>(minThumb_) ||
                                  source == static_cast<XGWidget*>(maxThumb_));
    if (control && (code == kXGNotifyDragBegin || code == kXGNotifyDragEnd || code == kXGNotifyValueByUser)) {
        // Begin is announced before the value changes and end after it, so a listener sees the
        // whole edit enclosed between the two.
        if (code == kXGNotifyDragBegin) notify(kXGNotifyDragBegin, nullptr);
        if (isVisible(true) && slider_ && !slider_->isRootFocus()) slider_->setFocus(true, true);
        setValue(source->getValue(), kXGNotifyValueByUser, false);
        if (source == static_cast<XGWidget*>(slider_)) {
            // setValue was told not to redraw, so only the counterpart of the source is repainted
            // here: the visible box or menu for the slider, and the slider for the other two.
            if (edit_ && edit_->isVisible(false)) edit_->invalidate();
            else if (menu_ && menu_->isVisible(false)) menu_->invalidate();
        } else if (slider_) {
            slider_->invalidate();
        }
        if (code == kXGNotifyDragEnd) notify(kXGNotifyDragEnd, nullptr);
        return;
    }
    if (code == kXGNotifyDoubleClick && !thumb) {
        beginValueEntry();
        return;
    }
    if (code == kXGNotifyKeyDown && data) {
        // The key code is in the low 16 bits and the modifiers in the high 16. Return with Shift
        // is not taken here and goes on to the base class.
        const uint32_t packed = *static_cast<uint32_t*>(data);
        if (static_cast<int>(packed & 0xFFFF) == kXGKeyReturn && !((packed >> 16) & kXGModShift)) {
            beginValueEntry();
            return;
        }
    }
    // The menu hands focus back to the slider so that the arrow keys keep changing the value.
    if (code == kXGNotifyFocus && source && source == static_cast<XGWidget*>(menu_) && slider_) slider_->setFocus(true, true);
    if (thumb && (code == kXGNotifyValueByUser || code == kXGNotifyValueByProgram)) {
        const bool isMin = source == static_cast<XGWidget*>(minThumb_);
        if (rangeLabel_) refreshRangeLabel(isMin);
        if (slider_) {
            const int before = isMin ? slider_->rangeMinimum() : slider_->rangeMaximum();
            if (isMin) slider_->setRangeMinimum(source->getValue());
            else slider_->setRangeMaximum(source->getValue());
            if (before != source->getValue()) slider_->invalidate();
        }
    }
    KaParamView::onChildNotify(code, source, data);
}

// Draws one row of a colour control's menu: background, text in the item's colour, check mark,
// separator and swatch. It returns false without painting if the menu or item is missing.
bool KaSliderParamView::drawItem(XGPopupMenuWidget* menu, XGPopupMenuWidget::DRAWITEMINFO* info) {
    if (!menu || !info || !info->item) return false;
    XGDrawContext* dc = info->dc;
    const XGPopupMenuWidget::MENUITEM* item = info->item;
    dc->fillRect(info->itemRect, info->hilited ? info->hiliteBackground : info->background);
    XGColor colour = effectiveLabelColor();
    // Items without a table colour keep the view's label colour.
    swatchColor(format_.name(), item->value, &colour);
    const bool disabled = (item->flags & XGPopupMenuWidget::kItemDisabled) != 0;
    XGColor textColour = colour;
    if (disabled) textColour.a = static_cast<uint8_t>(textColour.a / 3);
    if (info->label) {
        info->label->setText(item->text, false);
        info->label->setColor(textColour, false);
        info->label->draw(dc, info->textRect, !disabled);
    }
    int left = 0, right = 0;
    bool autoHide = false;
    menu->getMargins(&left, &right, &autoHide);
    const XGRect& r = info->itemRect;
    if (item->flags & XGPopupMenuWidget::kItemChecked) {
        // The dot is sized to fit left of the swatch: a left margin of 22 and a row height of 24
        // give min(8, 3) = 3 pixels, centred at x = 11, while the swatch starts at 15.
        const int d = std::max(1, std::min(r.height() / 3, (left - 18) / 2 + 1));
        const int cx = r.left + left / 2, cy = (r.top + r.bottom) / 2;
        dc->fillEllipse(XGRect{cx - d / 2, cy - d / 2, cx - d / 2 + d, cy - d / 2 + d}, colour);
    }
    if (item->flags & XGPopupMenuWidget::kItemSeparator) {
        XGColor line = colour;
        line.a = static_cast<uint8_t>(line.a / 3);
        dc->drawLine(XGPoint{r.left, r.bottom - 1}, XGPoint{r.right, r.bottom - 1}, line, 1.0f);
    }
    const int top = (r.top + r.bottom) / 2 - 6;
    const XGRect swatch{r.left + 15, top, r.left + 27, top + 12};
    // The last index of each colour table is drawn as a crossed-out box, and value 0 as an empty
    // white outline, so neither looks like an ordinary colour.
    const int none = format_.name() == "footswitchLED" ? 11 : 8;
    if (item->value == 0) {
        dc->frameRect(swatch, XGColor{255, 255, 255, 255}, 1.0f);
    } else if (item->value == none) {
        const XGColor grey{128, 128, 128, 255};
        dc->frameRect(swatch, grey, 1.0f);
        dc->drawLine(XGPoint{swatch.left, swatch.bottom}, XGPoint{swatch.right, swatch.top}, grey, 1.0f);
    } else {
        dc->fillRoundRect(swatch, colour, 2);
    }
    return true;
}

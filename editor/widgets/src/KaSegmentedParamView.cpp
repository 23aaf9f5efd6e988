/*
 * Shows a parameter as a row of buttons, one per value, and keeps the row's range, labels, colours
 * and value in step with the view. The row is looked up among the children by bindChildWidgets;
 * while row_ is null the methods do only their base part. A change of range, display or type goes
 * to the base first, then to the row, and ends by marking both dirty and setting the current value
 * again. A click on the row comes back through onChildNotify and takes the same setValue path as a
 * value set by the program.
 */
#include "editor/widgets/KaSegmentedParamView.h"

#include "KaWidgetDefaults.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "editor/models/KaControlValues.h"
#include "editor/widgets/KaMinMaxThumb.h"
#include "editor/widgets/KaParamSegmentWidget.h"
#include "xg/graphics/XGMemoryDrawContext.h"
#include "xg/widgets/XGTextWidget.h"

namespace {

using kawidgets::times;

}  // namespace

KaSegmentedParamView::KaSegmentedParamView(uint32_t id) : KaParamView(id) {
    // One value until a parameter gives its range: the stock range would
    // build the row's most buttons, each a pixel wide.
    XGWidget::setRange(0, 0, false);
}

XGWidget* KaSegmentedParamView::clone(bool deep) {
    auto* copy = new KaSegmentedParamView(getId());
    copy->copyFrom(this, deep);
    return copy;
}

// The row pointer is dropped before the base copies, so an override reached during that copy skips
// the row; bindChildWidgets then finds the row among this view's own children.
void KaSegmentedParamView::copyFrom(XGWidget* source, bool deep) {
    row_ = nullptr;
    KaParamView::copyFrom(source, deep);
    bindChildWidgets();
    markAllDirty();
    setValue(getValue(), 0, false);
}

// Without this mark setValue returns at once when the value is unchanged, and a new range or
// format would not reach the row.
void KaSegmentedParamView::markAllDirty() {
    markValueDirty();
    if (row_) row_->markValueDirty();
}

void KaSegmentedParamView::rebuildLabels() {
    if (!row_) return;
    JxArray<JxString> labels;
    // The sum is done in 64 bits so that a minimum near the top of int cannot overflow. A range of
    // 3 to 5 gives three labels, a longer one stops at kMaxButtons, and a maximum below the
    // minimum gives none.
    const int64_t last = std::min<int64_t>(getMaximum(), int64_t(getMinimum()) + KaParamSegmentWidget::kMaxButtons - 1);
    for (int64_t i = getMinimum(); i <= last; ++i)
        labels.append(format_.text(row_->displayValueFor(static_cast<int>(i)), false));
    row_->setLabels(labels);
    refreshButtonColors();
}

void KaSegmentedParamView::refreshButtonColors() {
    if (!row_) return;
    const XGColor c = effectiveLabelColor();
    for (int i = 0; i < row_->buttonCount(); ++i) {
        XGRadioButtonWidget* b = row_->buttonAt(i);
        XGColor bg, text, border;
        // The setters take all three colours at once, so the old ones are read first to keep each
        // state's border.
        b->getActiveStateColors(&bg, &text, &border);
        b->label().setColor(c, false);
        b->setActiveStateColors(c, XGColor{0, 0, 0, 255}, border, false);
        b->getHiliteStateColors(&bg, &text, &border);
        b->setHiliteStateColors(times(c, 0.4), c, border, false);
    }
    row_->invalidate();
}

void KaSegmentedParamView::setViewBackgroundColor(const XGColor& colour, bool redraw) {
    KaParamView::setViewBackgroundColor(colour, false);
    if (row_) row_->setBackgroundColor(colour, false);
    if (redraw) invalidate();
}

void KaSegmentedParamView::setLabelColor(const XGColor& colour, bool redraw) {
    KaParamView::setLabelColor(colour, false);
    refreshButtonColors();
    if (redraw) invalidate();
}

void KaSegmentedParamView::setLabel(const char* text, bool redraw) {
    KaParamView::setLabel(text, false);
    if (!name_) return;
    const std::string t = text ? text : "";
    // The longest line itself is measured: the first bytes of the whole text
    // would cut a label whose long line is not its first.
    size_t longest = 0, longestStart = 0;
    // For "Gain\nLow cut" the passes find length 4 at 0 and length 7 at 5, so the second line is
    // measured. The last line ends at t.size(), which puts start one past it and ends the loop; an
    // empty text makes one pass and leaves longest at 0.
    for (size_t start = 0; start <= t.size();) {
        size_t end = t.find('\n', start);
        if (end == std::string::npos) end = t.size();
        if (end - start > longest) longest = end - start, longestStart = start;
        start = end + 1;
    }
    // These 5 pixels are the whole width when the text is empty or the context has no bitmap.
    int width = 5;
    XGMemoryDrawContextGDIplus dc(XGSize{1, 1});
    if (dc.hasBitmap() && longest > 0) {
        dc.setFont(name_->label().getFont(), name_->label().getFontSize());
        width += static_cast<int>(dc.measureText(t.c_str() + longestStart, static_cast<int>(longest)));
    }
    const XGRect f = name_->getFrame();
    name_->setFrame(XGRect{f.left, f.top, f.left + width, f.bottom}, false);
    if (row_) {
        const XGRect r = row_->getFrame();
        // The row starts where the name ends and keeps its right edge, unless the name reaches
        // past it: a name from 0 to 65 and a row ending at 40 give a row from 65 to 66.
        row_->setAnchor(3, f.left + width, false);
        row_->setFrame(XGRect{f.left + width, r.top, std::max(r.right, f.left + width + 1), r.bottom}, false);
    }
    if (redraw) invalidate();
}

void KaSegmentedParamView::setWidgetRange(int minimum, int maximum) {
    KaParamView::setWidgetRange(minimum, maximum);
    if (row_) row_->setRange(minimum, maximum, false);
    // Runs after the range calls because it reads the minimum and maximum from this view and the
    // display values from the row.
    rebuildLabels();
    markAllDirty();
    setValue(getValue(), 0, false);
}

void KaSegmentedParamView::setDisplayRange(float displayMin, float displayMax, float zero, float scale,
                                           const KaWidgetDisplayFormat& format, XGConverterFn converter) {
    XGConverterFn f = converter ? converter : &KaParamView::linearConverter;
    KaParamView::setDisplayRange(displayMin, displayMax, zero, scale, format, f);
    if (row_) row_->setDisplayConverter(f, displayMin, displayMax);
    // The bracket flag belongs to the view: it is carried over to the new format whatever the
    // caller's format says. The labels are rebuilt afterwards because they are written with
    // format_.
    const bool bracketed = format_.isBracketed();
    format_ = format;
    format_.setBracketed(bracketed);
    rebuildLabels();
    markAllDirty();
    setValue(getValue(), 0, false);
}

void KaSegmentedParamView::setValueType(int32_t type, float dspMin, float dspMax, XGConverterFn converter) {
    XGConverterFn f = converter ? converter : &KaParamView::linearConverter;
    KaParamView::setValueType(type, dspMin, dspMax, f);
    if (row_) row_->setNormalizer(f, dspMin, dspMax);
    markAllDirty();
    setValue(getValue(), 0, false);
}

void KaSegmentedParamView::setRangeMin(const JxVariant& dspValue, bool) {
    if (!row_) return;
    // A null variant passes -1 in place of a value; anything else is turned from its normalized
    // form into a widget value first. applyRange follows once the new end is stored.
    row_->setRangeFirst(dspValue.isNull() ? -1 : valueForNormalized(variantToFloat(dspValue, 0.0f)));
    row_->applyRange();
}

void KaSegmentedParamView::setRangeMax(const JxVariant& dspValue, bool) {
    if (!row_) return;
    row_->setRangeLast(dspValue.isNull() ? -1 : valueForNormalized(variantToFloat(dspValue, 0.0f)));
    row_->applyRange();
}

void KaSegmentedParamView::setDimmed(bool on, bool redraw) {
    KaParamView::setDimmed(on, false);
    refreshButtonColors();
    if (redraw) invalidate();
}

float KaSegmentedParamView::valueAtX(int x) {
    if (!row_) return normalizedValueFor(0);
    // The row counts x from its own left edge: with the row at 65, an x of 100 in the view is 35
    // in the row.
    return normalizedValueFor(row_->indexAtX(x - row_->getFrame().left));
}

// Gives the middle of the button in view coordinates: a button from 50 to 100 in a row at 65 gives
// 140. An index without a used button gives the row's left edge.
int KaSegmentedParamView::xForValue(int index) {
    if (!row_) return 0;
    XGRadioButtonWidget* b = index >= 0 && index < row_->usedButtons() ? row_->buttonAt(index) : nullptr;
    if (!b) return row_->getFrame().left;
    const XGRect f = b->getFrame();
    return (f.left + f.right) / 2 + row_->getFrame().left;
}

void KaSegmentedParamView::bindChildWidgets() {
    KaParamView::bindChildWidgets();
    row_ = dynamic_cast<KaParamSegmentWidget*>(findChild(kRowId, true));
    setFocusChild(row_);
    if (!row_) return;
    row_->setMinimumButtonWidth(50);
    rebuildLabels();
    row_->layoutButtons(false);
    const XGRect r = row_->getFrame();
    // Each thumb overlaps the row by one pixel, the minimum's from below and the maximum's from
    // above.
    if (minThumb_) minThumb_->moveTo(XGPoint{0, r.bottom - 1}, false);
    if (maxThumb_) maxThumb_->moveTo(XGPoint{0, r.top - maxThumb_->getFrame().height() + 1}, false);
}

void KaSegmentedParamView::setValueLabels(const JxArray<JxString>& labels) {
    KaParamView::setValueLabels(labels);
    rebuildLabels();
}

void KaSegmentedParamView::setValue(int value, int code, bool redraw) {
    if (value == getValue() && !isValueDirty()) return;
    XGWidget::setValue(value, code, false);
    if (row_) {
        row_->markValueDirty();
        // The row takes getValue(), what the base kept, not the raw argument, and gets code 0, not
        // the user code that onChildNotify answers.
        row_->setValue(getValue(), 0, false);
    }
    if (redraw) invalidate();
}

void KaSegmentedParamView::onChildNotify(int code, XGWidget* source, void* data) {
    if (row_ && source == static_cast<XGWidget*>(row_) && code == kXGNotifyValueByUser) {
        setValue(row_->getValue(), kXGNotifyValueByUser, true);
        return;
    }
    KaParamView::onChildNotify(code, source, data);
}

void KaSegmentedParamView::onCommand(uint32_t command, void* argument) {
    KaParamView::onCommand(command, argument);
    if (command != kXGCommandLayoutBuilt) return;
    // Replaces whatever normalizer and display converter the view and row had before the layout
    // was built.
    for (XGWidget* w : {static_cast<XGWidget*>(this), static_cast<XGWidget*>(row_)}) {
        if (!w) continue;
        w->setNormalizer(&KaParamView::linearConverter, 0, 1);
        w->setDisplayConverter(&KaParamView::linearConverter, 0, 1);
    }
}

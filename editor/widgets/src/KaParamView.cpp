/*
 * Holds the shared behaviour of a parameter's view: its value, label colours, assignment icon,
 * range thumbs and link to a second view. When the layout is built, onCommand adds the thumbs if
 * there are none and bindChildWidgets finds the children; the setters then reach them and skip
 * those that are null. Child events come in through onChildNotify, which acts on them here or
 * sends them on as kKaNotify codes. Linked views point at each other and take turns at being
 * visible in the same place.
 */
#include "editor/widgets/KaParamView.h"

#include "editor/models/KaSliderFactory.h"

#include <algorithm>
#include <cmath>

#include "editor/models/KaControlValues.h"
#include "editor/widgets/KaMinMaxThumb.h"
#include "xg/graphics/XGDrawContext.h"
#include "xg/widgets/XGRootWidget.h"
#include "xg/widgets/XGTextWidget.h"
#include "xg/window/XGWindowPort.h"

KaParamView::KaParamView(uint32_t id) : XGPanelWidget(id, XGRect{0, 0, 1, 1}, XGColor{}, nullptr) {}

KaParamView::~KaParamView() { KaSliderFactory::viewDestroyed(this); }

// Maps between the integer range and the real range, with direction 1 going from integer to real
// and other directions back. For 0 to 100 and -12 to 12, 75 gives 0.75 * 24 - 12 = 6, and 6 gives
// 75 again. Spans are taken in double so that wide integer ranges do not overflow.
void KaParamView::linearConverter(int direction, int* integer, float* real, float lo, float hi, int minimum,
                                  int maximum, XGWidget*) {
    const double span = static_cast<double>(maximum) - minimum;
    if (direction == 1) {
        *real = span == 0 ? lo : static_cast<float>((static_cast<double>(*integer) - minimum) / span * (double(hi) - lo) + lo);
        return;
    }
    const double range = static_cast<double>(hi) - lo;
    // An empty real range would divide by zero and NaN has no integer, so both give the minimum.
    if (range == 0 || std::isnan(*real)) {
        *integer = minimum;
        return;
    }
    const double v = static_cast<double>(minimum) + (static_cast<double>(*real) - lo) / range * span;
    *integer = kaRound(v);
}

XGColor KaParamView::scaled(const XGColor& c, float f) {
    // The clamp keeps factors above 1 from wrapping the byte; at 0.55 a channel of 200 becomes
    // 110.
    auto ch = [f](uint8_t v) { return static_cast<uint8_t>(std::clamp(kaRound(v * static_cast<double>(f)), 0, 255)); };
    return XGColor{ch(c.r), ch(c.g), ch(c.b), c.a};
}

XGColor KaParamView::effectiveLabelColor() const { return dimmed_ ? scaled(labelColour_, 0.55f) : labelColour_; }

// ---- parameter view operations ----

void KaParamView::reset() {
    linked_ = nullptr;
    linkedId_ = "";
    secondary_ = false;
    if (link_) {
        link_->setValue(0, 0, false);
        link_->setVisible(false, false);
    }
    setVisible(true, false);
    setEnabled(true, false);
    setFlags(kXGWidgetDrawsEnabled, false, true);
    setAssignment(0, -1, false);
    setDimmed(false, false);
    format_.setHigherRes(false, 0);
}

void KaParamView::setViewBackgroundColor(const XGColor& colour, bool redraw) {
    setBackgroundColor(colour, false);
    if (name_) name_->setBackgroundColor(colour, false);
    if (minThumb_) minThumb_->setBackgroundColor(colour, false);
    if (maxThumb_) maxThumb_->setBackgroundColor(colour, false);
    if (redraw) invalidate();
}

void KaParamView::setLabelColor(const XGColor& colour, bool redraw) {
    labelColour_ = colour;
    updateLabelColor(redraw);
}

void KaParamView::setLabel(const char* text, bool redraw) {
    if (name_) name_->setText(text ? text : "", redraw);
}

void KaParamView::setAlternateLabelColor(const XGColor& colour, bool redraw) {
    altLabelColour_ = colour;
    updateLabelColor(redraw);
}

void KaParamView::setWidgetRange(int minimum, int maximum) {
    setRange(minimum, maximum, false);
    // The thumbs share the view's integer range. One that is not bound yet is skipped, so the
    // layout has to be built first.
    if (minThumb_) minThumb_->setRange(minimum, maximum, false);
    if (maxThumb_) maxThumb_->setRange(minimum, maximum, false);
}

void KaParamView::setDisplayRange(float displayMin, float displayMax, float, float, const KaWidgetDisplayFormat&,
                                  XGConverterFn converter) {
    setDisplayConverter(converter ? converter : &KaParamView::linearConverter, displayMin, displayMax);
}

void KaParamView::setValueType(int32_t type, float dspMin, float dspMax, XGConverterFn converter) {
    valueType_ = type;
    XGConverterFn f = converter ? converter : &KaParamView::linearConverter;
    // View and thumbs get the same normalizer, so rangeValue gives its ends in the units of the
    // value itself.
    setNormalizer(f, dspMin, dspMax);
    if (minThumb_) minThumb_->setNormalizer(f, dspMin, dspMax);
    if (maxThumb_) maxThumb_->setNormalizer(f, dspMin, dspMax);
}

// Takes effect at once as the current value too, and is kept in default_ for restoreDefault.
void KaParamView::setDefaultValue(float dspValue) {
    markValueDirty();
    setNormalizedValue(dspValue, false, false);
    default_ = dspValue;
}

void KaParamView::setValueFromVariant(const JxVariant& value, bool redraw) {
    // Null and the empty string mean no value, and leave the present one alone.
    if (value.isNull()) return;
    if (const JxString* s = value.asString(); s && s->isEmpty()) return;
    setNormalizedValue(variantToFloat(value, 0.0f), redraw, false);
}

namespace {

JxVariant byType(int32_t type, float dsp) {
    switch (type) {
        case 0: return JxVariant(kaRound(dsp));
        // Rounding noise around zero, such as 1e-9, becomes a plain 0.
        case 1: return JxVariant(std::fabs(dsp) < 1e-7f ? 0.0f : dsp);
        case 2: return JxVariant(kaRound(dsp) > 0);
        default: return JxVariant();
    }
}

}  // namespace

JxVariant KaParamView::valueAsVariant() { return byType(valueType_, getNormalizedValue()); }

JxVariant KaParamView::rangeValue(bool isMinimum) {
    KaMinMaxThumb* thumb = isMinimum ? minThumb_ : maxThumb_;
    if (!thumb) return JxVariant();
    return byType(valueType_, thumb->getNormalizedValue());
}

void KaParamView::setAssignable(bool on) {
    assignable_ = on;
    if (assign_) assign_->setVisible(on, true);
}

void KaParamView::setAssignment(int32_t kind, int32_t switchIndex, bool redraw) {
    format_.setBracketed(kind > 0);
    kind_ = kind;
    switchIndex_ = switchIndex;
    updateAssignIndicator(redraw);
}

void KaParamView::setRangeMin(const JxVariant&, bool) {}
void KaParamView::setRangeMax(const JxVariant&, bool) {}

void KaParamView::setDimmed(bool on, bool redraw) {
    dimmed_ = on;
    updateLabelColor(redraw);
}

bool KaParamView::isHighlighted() const { return focus_ && focus_->isRootFocus(); }

// A KaMinMaxThumb asks its parent for these two. The answers here are constant, so under a plain
// KaParamView a thumb is placed centred on x 0 whatever its value.
float KaParamView::valueAtX(int) { return 0; }
int KaParamView::xForValue(int) { return 0; }
void KaParamView::showRangeFeedback(bool, bool) {}

void KaParamView::bindChildWidgets() {
    name_ = dynamic_cast<XGTextWidget*>(findChild(kNameId, true));
    assign_ = findChild(kAssignId, true);
    // A thumb pointer that is already set is kept, while the other children are looked up afresh
    // on each call.
    if (!minThumb_) minThumb_ = dynamic_cast<KaMinMaxThumb*>(findChild(kMinThumbId, true));
    if (!maxThumb_) maxThumb_ = dynamic_cast<KaMinMaxThumb*>(findChild(kMaxThumbId, true));
    link_ = findChild(kLinkId, true);
    if (assign_) {
        assign_->setVisible(assignable_, false);
        assign_->setValue(0, 0, false);
    }
    if (link_) link_->setFlags(kXGWidgetFocusable, false, false);
}

void KaParamView::setValueLabels(const JxArray<JxString>& labels) { format_.setValueLabels(labels); }

void KaParamView::updateAssignIndicator(bool redraw) {
    const bool show = kind_ != 0 && kind_ != 11;
    if (minThumb_) minThumb_->setVisible(show, redraw);
    if (maxThumb_) maxThumb_->setVisible(show, redraw);
    if (assign_) {
        // The icon's own range may be a frame count; the kind must fit in it.
        if (assign_->getMaximum() < kind_ || assign_->getMinimum() > 0)
            assign_->setRange(std::min(0, assign_->getMinimum()), std::max(kind_, assign_->getMaximum()), false);
        assign_->setValue(kind_, kXGNotifyValueByProgram, redraw);
    }
}

void KaParamView::updateLabelColor(bool redraw) {
    if (!name_) return;
    XGColor c = isHighlighted() ? XGColor{255, 255, 255, 255} : labelColour_;
    // Dimming is applied after the focus colour, so a dimmed view in focus has a label of grey 140
    // and not full white.
    if (dimmed_) c = scaled(c, 0.55f);
    name_->label().setColor(c, redraw);
}

void KaParamView::linkView(KaParamView* other, const JxString& linkedParamId) {
    linked_ = other;
    linkedId_ = linkedParamId;
    if (link_) {
        link_->setValue(0, 0, false);
        link_->setVisible(other != nullptr, true);
    }
    if (!other) return;
    // The partner takes this view's position, points back and becomes the secondary one. The link
    // widgets hold 0 here and 1 on the partner.
    other->moveTo(getPosition(), false);
    other->secondary_ = true;
    other->linked_ = this;
    other->linkedId_ = linkedParamId;
    if (other->link_) {
        other->link_->setValue(1, 0, false);
        other->link_->setVisible(true, true);
    }
}

void KaParamView::swapToLinked() {
    // linked_ must not be null, which the calls in onChildNotify check first. The pointer is
    // copied before the notification, so a listener that relinks the view does not change which
    // partner is shown.
    KaParamView* partner = linked_;
    notify(kKaNotifyLinkSwap, nullptr);
    setVisible(false, true);
    partner->setVisible(true, true);
    if (partner->focus_) partner->focus_->setFocus(true, true);
}

void KaParamView::restoreDefault() {
    markValueDirty();
    setNormalizedValue(default_, true, true);
}

// ---- widget operations ----

void KaParamView::copyFrom(XGWidget* source, bool deep) {
    XGPanelWidget::copyFrom(source, deep);
    auto* s = dynamic_cast<KaParamView*>(source);
    if (!s || s == this) return;
    format_ = s->format_;
    valueType_ = s->valueType_;
    labelColour_ = s->labelColour_;
    assignable_ = s->assignable_;
    // The children are new: pointers into the source's tree must not survive.
    name_ = nullptr;
    assign_ = link_ = focus_ = nullptr;
    minThumb_ = maxThumb_ = nullptr;
    linked_ = nullptr;
    // The qualified call runs this class's version even if a derived class has its own. It does
    // not look for focus_, which stays null.
    KaParamView::bindChildWidgets();
}

void KaParamView::setFrame(const XGRect& frame, bool redraw) {
    XGPanelWidget::setFrame(frame, redraw);
    // xForValue can depend on the frame, so the thumbs are placed again after each change.
    if (minThumb_) minThumb_->place();
    if (maxThumb_) maxThumb_->place();
}

void KaParamView::drawOverlay(XGDrawContext* dc) {
    XGPanelWidget::drawOverlay(dc);
    if (!isHighlighted() || !name_) return;
    const XGRect r = name_->getBoundsRelativeTo(this);
    const XGPoint centre{r.right + 2, (r.top + r.bottom) / 2};
    // The larger chevron in the background colour leaves an edge around the teal one.
    XGDrawChevron(dc, centre, 3, 9, getBackgroundColor());
    XGDrawChevron(dc, centre, 3, 7, XGColor{0, 128, 128, 255});
}

void KaParamView::onMouseDown(const XGPoint& p, int button, uint32_t modifiers) {
    XGPanelWidget::onMouseDown(p, button, modifiers);
    if (button != 0) return;
    if (modifiers & kXGModControl) restoreDefault();
    else if ((modifiers & kXGModAlt) && assignable_) notify(kKaNotifyAssignQuick, nullptr);
}

void KaParamView::onChildNotify(int code, XGWidget* source, void* data) {
    if (code == kXGNotifyValueByUser && source && source == link_) {
        // Undoes the change the click made, so this link widget keeps the value linkView gave it
        // while the partner comes up with its own.
        link_->setValue(link_->getValue() == 0 ? 1 : 0, 0, true);
        if (linked_) swapToLinked();
        return;
    }
    if (code == kXGNotifyKeyDown && data) {
        // The key is in the low 16 bits and the modifiers above: 0x00020041 is key 0x41 with
        // modifiers 2.
        const uint32_t packed = *static_cast<uint32_t*>(data);
        const int key = static_cast<int>(packed & 0xFFFF);
        const uint32_t modifiers = packed >> 16;
        if (key == kXGKeyA + ('N' - 'A') && linked_) {
            swapToLinked();
            return;
        }
        if (key == kXGKeyA + ('D' - 'A')) {
            restoreDefault();
        } else if (key == kXGKeyA + ('S' - 'A')) {
            if (assignable_) notify(kKaNotifyAssignQuick, nullptr);
        } else if (key == kXGKeyReturn && (modifiers & kXGModShift) && assignable_ && source) {
            XGPoint p = source->offsetTo(this);
            notify(kKaNotifyAssignMenu, &p);
        }
    } else if (code == kXGNotifyRightUp && assignable_ && data && source) {
        // The point moves from the source's coordinates to this view's: (3, 4) in a child at (20,
        // 10) gives (23, 14). Its address is that of a local, so a listener must not keep it.
        XGPoint p = static_cast<XGPoint*>(data)->add(source->offsetTo(this));
        notify(kKaNotifyAssignMenu, &p);
    } else if (code == kXGNotifyLeftDown) {
        if (source && source == name_ && focus_) focus_->setFocus(true, true);
        // KaParamSlider leaves the modifiers here through notePressModifiers. They are cleared on
        // reading so that they count for one press.
        const uint32_t modifiers = pressModifiers_;
        pressModifiers_ = 0;
        if (modifiers & kXGModControl) restoreDefault();
        else if ((modifiers & kXGModAlt) && assignable_) notify(kKaNotifyAssignQuick, nullptr);
    } else if (code == kXGNotifyFocus && source && source == focus_) {
        updateLabelColor(false);
        // Focus also decides whether the chevron in drawOverlay appears, so recolouring the label
        // alone is not enough.
        invalidate();
    } else if (code == kXGNotifyDoubleClick && source &&
               (source == static_cast<XGWidget*>(minThumb_) || source == static_cast<XGWidget*>(maxThumb_))) {
        notify(kKaNotifyRangeReset, nullptr);
    } else if (code == kXGNotifyValueByUser && source && source == static_cast<XGWidget*>(minThumb_)) {
        notify(kKaNotifyRangeMin, nullptr);
    } else if (code == kXGNotifyValueByUser && source && source == static_cast<XGWidget*>(maxThumb_)) {
        notify(kKaNotifyRangeMax, nullptr);
    }
    XGPanelWidget::onChildNotify(code, source, data);
}

void KaParamView::onCommand(uint32_t command, void* argument) {
    XGPanelWidget::onCommand(command, argument);
    if (command != kXGCommandLayoutBuilt) return;
    // Thumbs are made when the layout brings none. They are added before bindChildWidgets so that
    // it finds them, and stay hidden until an assignment shows them.
    if (!minThumb_ && !findChild(kMinThumbId, true)) {
        const XGColor chevron{0xB0, 0xB0, 0xB0, 255};
        auto* lo = new KaMinMaxThumb(kMinThumbId, true, 5, chevron);
        auto* hi = new KaMinMaxThumb(kMaxThumbId, false, 5, chevron);
        lo->setVisible(false, false);
        hi->setVisible(false, false);
        addChild(lo, false);
        addChild(hi, false);
    }
    bindChildWidgets();
    setFlags(kXGWidgetMouseWhileDisabled, true, true);
}

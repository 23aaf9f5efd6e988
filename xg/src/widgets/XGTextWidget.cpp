/*
 * Implements a text label and, built on it, an editable field. The label draws one text inside its
 * border, corner and focus insets. The field does no typing itself: beginEditing() asks the window
 * port for an edit session, and the port reports back through onEditChanged(), onEditCommitted()
 * and onEditEnded(). The label holds the committed text, while activeText_ can follow the typing
 * as it happens. In secure mode neither holds what was typed; it goes out once, as the data of the
 * commit notification.
 */
#include "xg/widgets/XGTextWidget.h"

#include "XGWidgetHelpers.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "xg/graphics/XGDrawContext.h"
#include "xg/widgets/XGRootWidget.h"
#include "xg/window/XGWindowPort.h"

namespace {
using xg_widgets::copyText;
// The mask has a fixed length, so the display does not tell how long the hidden text is.
constexpr const char* kSecureMask = "*******";

}  // namespace

// ---- XGTextWidget ----

XGTextWidget::XGTextWidget(uint32_t id, const XGRect& frame, const char* text, const XGFont& font, int fontSize,
                           const XGColor& textColour, const XGColor& background, XGImage* image)
    : XGWidget(id, frame, background, image), label_(this, text, font, fontSize, textColour, 0) {
    setFlags(kXGWidgetFocusable, false, false);
}

XGWidget* XGTextWidget::clone(bool deep) {
    auto* copy = new XGTextWidget(0, XGRect{}, "", XGFont{}, 0, XGColor{}, XGColor{}, nullptr);
    copy->copyFrom(this, deep);
    return copy;
}

void XGTextWidget::copyFrom(XGWidget* source, bool deep) {
    XGWidget::copyFrom(source, deep);
    if (auto* t = dynamic_cast<XGTextWidget*>(source)) {
        label_.copyFrom(t->label_, this);
        fixedWidth_ = t->fixedWidth_;
        fixedHeight_ = t->fixedHeight_;
    }
}

uint32_t XGTextWidget::typeCode() { return XGFourCC("text"); }

// With an image set no border counts, so getBounds() leaves no room for one.
bool XGTextWidget::hasBorder() { return image_ ? false : XGWidget::hasBorder(); }

// Insets the widget by its corner radius plus the border, whose thickness is cut to whole pixels.
// A 100 x 20 widget with radius 4 and border 1.5 gives 5, 5, 95, 15.
XGRect XGTextWidget::getBounds() {
    XGRect r = getLocalBounds();
    int inset = cornerRadius_ != 0 ? cornerRadius_ : 0;
    if (hasBorder()) inset += static_cast<int>(borderThickness_);
    return XGRect{r.left + inset, r.top + inset, r.right - inset, r.bottom - inset};
}

XGRect XGTextWidget::getTextRect() {
    XGRect r = getBounds();
    // One pixel is kept free on each side for the focus frame, but only if the widget can take
    // focus and the frame colour is not fully transparent.
    if ((getFlags() & kXGWidgetFocusable) && foreground_.a > 0) r = XGRect{r.left + 1, r.top + 1, r.right - 1, r.bottom - 1};
    // A fixed size above 0 replaces the computed one and is measured from the left and top, so it
    // may reach beyond the bounds.
    if (fixedWidth_ > 0) r.right = r.left + fixedWidth_;
    if (fixedHeight_ > 0) r.bottom = r.top + fixedHeight_;
    return r;
}

XGPoint XGTextWidget::textOrigin() { return label_.textOrigin(getTextRect()); }

void XGTextWidget::draw(XGDrawContext* dc) {
    drawBackground(dc, true);
    label_.draw(dc, getTextRect(), isEffectivelyEnabled());
}

void XGTextWidget::setText(const char* text, bool redraw) { label_.setText(text, redraw); }

const char* XGTextWidget::getText() {
    const char* t = label_.getText();
    return t ? t : "";
}

// ---- XGTextEditWidget ----

XGTextEditWidget::XGTextEditWidget(uint32_t id, const XGRect& frame, const char* text, const XGFont& font,
                                   int fontSize, const XGColor& textColour, const XGColor& background,
                                   XGImage* image, bool keepActiveText)
    : XGTextWidget(id, frame, text, font, fontSize, textColour, background, image),
      keepActiveText_(keepActiveText),
      cue_(label_) {
    cue_.copyFrom(label_, this);
    // The base constructor turned focusing off; an edit field needs it.
    setFlags(kXGWidgetFocusable, true, false);
    setForegroundColor(textColour, false);
    if (keepActiveText_) activeText_ = copyText(label_.getText());
}

XGTextEditWidget::~XGTextEditWidget() {
    // The port's field must not outlive the widget it reports to.
    // (Its parent may already have let go of it: the port is remembered.)
    if (editing_ && editPort_) editPort_->endTextEdit();
    std::free(activeText_);
}

XGWidget* XGTextEditWidget::clone(bool deep) {
    auto* copy = new XGTextEditWidget(0, XGRect{}, "", XGFont{}, 0, XGColor{}, XGColor{}, nullptr, false);
    copy->copyFrom(this, deep);
    return copy;
}

void XGTextEditWidget::copyFrom(XGWidget* source, bool deep) {
    XGTextWidget::copyFrom(source, deep);
    if (auto* e = dynamic_cast<XGTextEditWidget*>(source)) {
        keepActiveText_ = e->keepActiveText_;
        secure_ = e->secure_;
        activateOnFocus_ = e->activateOnFocus_;
    }
}

uint32_t XGTextEditWidget::typeCode() { return XGFourCC("tedt"); }

void XGTextEditWidget::draw(XGDrawContext* dc) {
    XGTextWidget::draw(dc);
    const char* t = label_.getText();
    // The placeholder shows only in an enabled field whose label is empty.
    if (cueOn_ && isEnabled(true) && (!t || !*t)) cue_.draw(dc, getTextRect(), true);
    if (isRootFocus()) dc->frameRect(getBounds(), foreground_, 0);
}

// In secure mode the text itself is not stored: the label gets the mask, or nothing for null or
// empty text, and the active text is dropped.
void XGTextEditWidget::setText(const char* text, bool redraw) {
    if (secure_) {
        label_.setText(text && *text ? kSecureMask : "", redraw);
        setActiveText(nullptr);
        return;
    }
    label_.setText(text, redraw);
    if (keepActiveText_) setActiveText(text ? text : "");
}

// With active text kept, this returns the internal buffer, which the next change of that text
// frees; callers must not hold on to it.
const char* XGTextEditWidget::getText() {
    if (keepActiveText_) return activeText_ ? activeText_ : "";
    return XGTextWidget::getText();
}

void XGTextEditWidget::setActiveText(const char* text) {
    // getText() may hand out this very buffer, so setting a field to its own text must not free
    // it.
    if (text == activeText_) return;
    // Copied before the old buffer is freed, in case the argument points into it.
    char* copy = copyText(text);
    std::free(activeText_);
    activeText_ = copy;
}

void XGTextEditWidget::setKeepActiveText(bool on) {
    keepActiveText_ = on;
    if (on) setActiveText(XGTextWidget::getText());
}

// Both texts are cleared in either direction, so plain text does not stay behind the mask and the
// mask does not turn into ordinary text.
void XGTextEditWidget::setSecure(bool on, bool redraw) {
    if (on == secure_) return;
    secure_ = on;
    label_.setText("", redraw);
    setActiveText(nullptr);
}

void XGTextEditWidget::setCueText(const char* text, float opacity, bool redraw) {
    // The cue takes the label's look as it is now; later changes to the label reach it at the next
    // call. This must come before setText() and setColor(), which it would otherwise overwrite.
    cue_.copyFrom(label_, this);
    if (text && *text) {
        cueOn_ = true;
        cue_.setText(text, false);
        if (!(opacity == opacity)) opacity = 0;  // NaN
        XGColor c = label_.getColor();
        // Scales the label's alpha and rounds to nearest: 255 at opacity 0.5 gives 127.5 + 0.5 =
        // 128.
        c.a = static_cast<uint8_t>(std::trunc(c.a * std::clamp(opacity, 0.0f, 1.0f) + 0.5f));
        cue_.setColor(c, false);
    } else {
        cueOn_ = false;
        cue_.setText("", false);
    }
    if (redraw) invalidate();
}

bool XGTextEditWidget::keepsActiveText() { return keepActiveText_; }

// Starts a session with the port and returns whether it began. Without a port, or if the port
// refuses, the edit-ended notification is sent with kXGEditNotBegun, so listeners must expect it
// even though no edit was open.
bool XGTextEditWidget::beginEditing() {
    if (cueOn_) {
        // The placeholder must not show under the edit field.
        cueOn_ = false;
        invalidate();
        cueOn_ = true;
    }
    XGRootWidget* root = getRoot();
    XGWindowPort* port = root ? root->getPort() : nullptr;
    if (!port) {
        int reason = kXGEditNotBegun;
        notify(kXGNotifyEditEnded, &reason);
        return false;
    }
    // The field must lie wholly inside each ancestor. If it is partly scrolled out, the result is
    // false with no notification, so the caller has to clean up by itself.
    for (XGWidget* a = getParent(); a; a = a->getParent()) {
        XGRect inA = getBoundsRelativeTo(a);
        XGRect local = a->getLocalBounds();
        if (inA.left < local.left || inA.top < local.top || inA.right > local.right || inA.bottom > local.bottom)
            return false;
    }
    if (!port->beginTextEdit(this)) {
        int reason = kXGEditNotBegun;
        notify(kXGNotifyEditEnded, &reason);
        return false;
    }
    // Set before setFocus() below: onFocusChanged() would otherwise begin a second edit when
    // activateOnFocus_ is on.
    editing_ = true;
    editPort_ = port;
    // The field being typed in holds the keyboard, so that Tab moves on from
    // it, unless another widget does or it is the editor of a focusable whole
    // (a list's or a menu's), which keeps the keys.
    bool part = false;
    for (XGWidget* a = getParent(); a && !part; a = a->getParent()) part = (a->getFlags() & kXGWidgetFocusable) != 0;
    if (!root->getFocusWidget() && !part) setFocus(true, true);
    return true;
}

void XGTextEditWidget::onEditChanged(const char* text) {
    if (!keepActiveText_ || secure_) return;
    setActiveText(text ? text : "");
    notify(kXGNotifyTextChanged, nullptr);
}

// Stores the text first and notifies last, so a listener that calls getText() sees the new text.
// In secure mode the typed text is passed as notification data instead, and the listener has to
// take it during the call.
void XGTextEditWidget::onEditCommitted(const char* text) {
    if (secure_) {
        label_.setText(text && *text ? kSecureMask : "", true);
        setActiveText(nullptr);
        notify(kXGNotifySecureCommitted, const_cast<char*>(text ? text : ""));
        return;
    }
    label_.setText(text ? text : "", true);
    if (keepActiveText_) setActiveText(label_.getText() ? label_.getText() : "");
    notify(kXGNotifyValueByUser, nullptr);
}

// After an abandoned edit the label still holds the last committed text, and the active text goes
// back to it. editing_ is cleared before the notification, and the reason pointer is valid only
// during that call.
void XGTextEditWidget::onEditEnded(int reason) {
    if (keepActiveText_ && !secure_) setActiveText(XGTextWidget::getText());
    editing_ = false;
    notify(kXGNotifyEditEnded, &reason);
}

void XGTextEditWidget::onFocusChanged(bool focused) {
    if (focused && activateOnFocus_ && !editing_) beginEditing();
}

// Covers a click on a field that already has the focus but is not being edited, where no focus
// change would start the edit.
void XGTextEditWidget::onMouseDown(const XGPoint&, int button, uint32_t) {
    if (button == 0 && activateOnFocus_ && isRootFocus() && !editing_) beginEditing();
}

void XGTextEditWidget::onDoubleClick(const XGPoint&, int button, uint32_t) {
    if (button == 0 && !activateOnFocus_) beginEditing();
}

/*
 * Keeps the state that widgets have in common and links them into a tree in which a parent deletes
 * the children it still holds. Most setters store a field and then ask for a redraw if told to,
 * while changes of value pass through setValue, which clamps, stores and notifies. A notification
 * goes to the widget's own callback, then to its controller, then climbs from parent to parent
 * through onChildNotify; commands travel the other way, from a widget down to its descendants.
 * Focus and timers belong to the root, which getRoot finds by walking up, so those operations do
 * nothing in a tree without one.
 */
#include "xg/widgets/XGWidget.h"

#include <cmath>
#include <cstdio>
#include <cstring>

#include "XGWidgetPrivate.h"
#include "xg/graphics/XGImage.h"
#include "xg/widgets/XGRootWidget.h"
#include "xg/widgets/XGWidgetAnimation.h"

namespace {

// getProperty returns a reference, so a missing key needs an object that outlives the call; one
// shared constant serves them all.
const XGVariant& emptyVariant() {
    static const XGVariant empty;
    return empty;
}

}  // namespace

void XGDefaultNormalizer(int direction, int* integer, float* real, float lo, float hi, int minimum, int maximum,
                         XGWidget*) {
    const float span = static_cast<float>(maximum - minimum);
    if (direction == 1) {
        *real = span == 0.0f ? lo : static_cast<float>(*integer - minimum) / span * (hi - lo) + lo;
    } else {
        // May be negative: with lo 1 and hi 0 the signs cancel, and 0.25 gives -0.75 / -1 * 100 =
        // 75. If lo equals hi there is nothing to divide by, and the result is the minimum.
        const float range = hi - lo;
        // An offset from the minimum, not yet a value. It must be rounded rather than cut off, or
        // a float result just under 75 would come back as 74 and a round trip would lose a step.
        const float scaled = range == 0.0f ? 0.0f : (*real - lo) / range * span;
        *integer = minimum + static_cast<int>(std::round(scaled));  // half away from zero
    }
}

// ---- construction ----

XGWidget::XGWidget(uint32_t id, const XGRect& frame, const XGColor& background, XGImage* image)
    : image_(image), background_(background), d_(new XGWidgetPrivate) {
    d_->id = id;
    d_->frame = normalizeRect(frame.left, frame.top, frame.right, frame.bottom);
    if (image_) image_->retain();
}

// The widget is as large as one frame of the image, or 1 by 1 when there is no image.
XGWidget::XGWidget(uint32_t id, const XGPoint& topLeft, XGImage* image) : image_(image), d_(new XGWidgetPrivate) {
    d_->id = id;
    const int w = image ? image->frameWidth() : 1;
    const int h = image ? image->frameHeight() : 1;
    d_->frame = makeRect(topLeft, w, h);
    if (image_) image_->retain();
}

// The order matters: the widget leaves its parent while its children and private data are still
// whole, then deletes the children, and frees d_ last because every earlier step works through it.
XGWidget::~XGWidget() {
    // Leaving the parent makes the root forget this subtree (timers included).
    // A running animation ends quietly first: the widget is half gone, so no
    // last frame and no notification.
    delete d_->animation;
    // d_ stays in use for the rest of the destructor, and setFlags, for one, follows this pointer,
    // so it must not be left pointing at the deleted object.
    d_->animation = nullptr;
    if (d_->parent) d_->parent->removeChild(this, false);
    if (image_) image_->release();
    detachAllChildren();
    delete d_;
}

// Unlinks each child in both directions before deleting it. With its parent cleared, the child's
// destructor skips removeChild and does not reach back into the list being emptied. The count is
// read afresh on each round.
void XGWidget::detachAllChildren() {
    while (d_->children.count() > 0) {
        const uint32_t last = d_->children.count() - 1;
        XGWidget* child = d_->children.at(last);
        d_->children.removeAt(last);
        child->d_->parent = nullptr;
        delete child;
    }
}

// ---- virtual operations ----

void XGWidget::onTimer(uint32_t clock) {
    // The data is the address of a local copy of the clock, so a receiver that needs the number
    // later must copy it during the call.
    if (d_->callback) d_->callback(kXGNotifyTimer, this, &clock, d_->callbackData);
    if (d_->controller) d_->controller->onWidgetNotify(kXGNotifyTimer, this, &clock, d_->controllerContext);
    if (d_->parent) d_->parent->onChildNotify(kXGNotifyTimer, this, &clock);
}

// The base class has no copy to offer. A deep copyFrom leaves out a child whose clone returns
// null, so a subclass must override this to be copied along with its parent.
XGWidget* XGWidget::clone(bool) { return nullptr; }

// Overwrites this widget's state, its id and its receivers included, so both widgets then report
// to the same callback and controller. The value is stored directly rather than through setValue,
// so no notification is sent. The source must not lie below this widget, because the children are
// deleted before anything is read from it.
void XGWidget::copyFrom(XGWidget* source, bool deep) {
    if (!source || source == this) return;
    // Fresh children and properties; the old children are not ours to keep.
    detachAllChildren();
    XGWidgetPrivate* s = source->d_;
    XGWidget* parent = d_->parent;
    d_->id = s->id;
    d_->frame = s->frame;
    d_->value = s->value;
    d_->minimum = s->minimum;
    d_->maximum = s->maximum;
    d_->normalizer = s->normalizer;
    d_->normLo = s->normLo;
    d_->normHi = s->normHi;
    d_->displayConverter = s->displayConverter;
    d_->displayLo = s->displayLo;
    d_->displayHi = s->displayHi;
    d_->formatter = s->formatter;
    d_->valueDirty = s->valueDirty;
    d_->enabled = s->enabled;
    d_->visible = s->visible;
    d_->flags = s->flags;
    d_->callback = s->callback;
    d_->callbackData = s->callbackData;
    d_->controller = s->controller;
    d_->controllerContext = s->controllerContext;
    std::memcpy(d_->anchors, s->anchors, sizeof d_->anchors);
    d_->relX = s->relX;
    d_->relY = s->relY;
    d_->relW = s->relW;
    d_->relH = s->relH;
    d_->alignX = s->alignX;
    d_->alignY = s->alignY;
    d_->drawBounds = s->drawBounds;
    // The source's animation object is not copied, so its running mark must not be either.
    d_->animating = false;
    d_->parent = parent;  // a copy never takes the source's parent
    while (auto* n = d_->properties.first()) d_->properties.remove(n->key);
    d_->properties.copyFrom(s->properties);

    if (source->image_) source->image_->retain();
    if (image_) image_->release();
    image_ = source->image_;
    frameIndex_ = source->frameIndex_;
    background_ = source->background_;
    foreground_ = source->foreground_;
    borderColor_ = source->borderColor_;
    borderThickness_ = source->borderThickness_;
    cornerRadius_ = source->cornerRadius_;
    cornerMask_ = source->cornerMask_;
    cursor_ = source->cursor_;
    pressedCursor_ = source->pressedCursor_;

    if (deep) {
        for (int i = 0; i < source->childCount(); ++i) {
            // The virtual clone lets each child produce its own type and its own subtree; the
            // copies keep the order of the source's children.
            XGWidget* copy = source->childAt(i)->clone(true);
            if (!copy) continue;
            // A widget may stand in only one list, so a clone that already has a parent is left
            // where it is.
            if (indexOfChild(copy) >= 0 || copy->d_->parent) continue;
            d_->children.append(copy);
            copy->d_->parent = this;
            if (XGRootWidget* root = getRoot()) root->registerTimerReceivers(copy, true);
            copy->applyLayout(false);
        }
    }
}

// The kXGWidgetDrawsEnabled flag shields a widget from disabled ancestors, but not from its own
// disabled state. The flag works only for the widget that carries it: in a disabled panel, a
// flagged box counts as enabled, while a plain child of that box does not, since isEnabled(true)
// on the box climbs on to the panel.
bool XGWidget::isEffectivelyEnabled() {
    if (!d_->enabled) return false;
    if ((d_->flags & kXGWidgetDrawsEnabled) || !d_->parent) return true;
    return d_->parent->isEnabled(true);
}

void XGWidget::setImage(XGImage* image, bool redraw) {
    // Retained before the old one is released, because both may be the same image and this widget
    // may hold its last reference.
    if (image) image->retain();
    if (image_) image_->release();
    image_ = image;
    if (redraw) invalidate();
}

void XGWidget::setBackgroundColor(const XGColor& colour, bool redraw) {
    background_ = colour;
    if (redraw) invalidate();
}

void XGWidget::setBorderColor(const XGColor& colour, bool redraw) {
    borderColor_ = colour;
    if (redraw) invalidate();
}

void XGWidget::setBorderThickness(uint32_t thickness, bool redraw) {
    borderThickness_ = thickness;
    if (redraw) invalidate();
}

bool XGWidget::hasBorder() { return borderColor_.a > 0 && borderThickness_ > 0; }

XGRect XGWidget::getBounds() { return getLocalBounds(); }

// The clamp comes before the comparison: in a range of 0 to 100 with the value at 100, a request
// for 150 becomes 100 and returns without notification or redraw. A dirty value goes through even
// when the number is the same. Should the minimum exceed the maximum, the maximum wins, as it is
// tested last.
void XGWidget::setValue(int value, int code, bool redraw) {
    if (value < d_->minimum) value = d_->minimum;
    if (value > d_->maximum) value = d_->maximum;
    if (value == d_->value && !d_->valueDirty) return;
    d_->value = value;
    d_->valueDirty = false;
    // The new value is already stored, so a receiver that calls getValue sees it, and one that
    // sets the same value again ends at the early return instead of looping. Code 0 changes the
    // value silently.
    if (code != 0) notify(code, nullptr);
    if (redraw) invalidate();
}

void XGWidget::draw(XGDrawContext*) {}
void XGWidget::drawOverlay(XGDrawContext*) {}
void XGWidget::onMouseDown(const XGPoint&, int, uint32_t) {}
void XGWidget::onMouseUp(bool, const XGPoint&, int, uint32_t) {}
void XGWidget::onDoubleClick(const XGPoint&, int, uint32_t) {}
void XGWidget::onMouseWheel(const XGPoint&, int, uint32_t) {}
void XGWidget::onMouseEnter(const XGPoint&, uint32_t) {}
void XGWidget::onMouseMove(const XGPoint&, uint32_t) {}
void XGWidget::onMouseLeave(const XGPoint&, uint32_t) {}
void XGWidget::onMouseDrag(bool, const XGPoint&, const XGPoint&, uint32_t) {}
void XGWidget::onKeyDown(int, uint32_t, bool) {}
void XGWidget::onText(const char*, int) {}
void XGWidget::onKeyUp(int, uint32_t) {}
void XGWidget::onRawKeyDown(int, uint32_t) {}
void XGWidget::onFocusChanged(bool) {}

// Passes on a notification from below with its source unchanged, so an ancestor can tell which
// descendant sent it. The enabled test was made by the sender in notify and is not repeated on the
// way up.
void XGWidget::onChildNotify(int code, XGWidget* source, void* data) {
    if (d_->callback) d_->callback(code, source, data, d_->callbackData);
    if (d_->controller) d_->controller->onWidgetNotify(code, source, data, d_->controllerContext);
    if (d_->parent) d_->parent->onChildNotify(code, source, data);
}

bool XGWidget::acceptsDrop(XGWidget*, XGDragData*) { return true; }

// Resets the result so that the caller does not go on with what an earlier widget wrote there.
void XGWidget::onDragOver(XGWidget*, bool, const XGPoint&, uint32_t, XGDragData*, uint32_t, XGDropResult* result) {
    if (result) *result = XGDropResult{};
}

void XGWidget::onDragLeave(XGWidget*, XGDragData*) {}
bool XGWidget::onDrop(XGWidget*, const XGPoint&, void*, XGDropResult*) { return false; }
void XGWidget::onDragSourceFeedback(bool, XGDropResult*) {}
void XGWidget::onDragSourceEnd(bool, XGDropResult*) {}
void XGWidget::onModalDismissed() {}

// Turns two commands into notifications and ignores the others. As broadcastCommand calls this on
// each widget and each notification climbs, an ancestor hears it repeatedly: a panel with two
// plain buttons gets three calls, one for itself and one for each button. Receivers should look at
// the source.
void XGWidget::onCommand(uint32_t command, void*) {
    int code = 0;
    if (command == kXGCommandPortDetaching) code = kXGNotifyPortDetaching;
    else if (command == kXGCommandWindowDestroyed) code = kXGNotifyWindowDestroyed;
    if (code == 0) return;
    if (d_->callback) d_->callback(code, this, nullptr, d_->callbackData);
    if (d_->controller) d_->controller->onWidgetNotify(code, this, nullptr, d_->controllerContext);
    if (d_->parent) d_->parent->onChildNotify(code, this, nullptr);
}

// ---- tree ----

bool XGWidget::attach(XGWidget* child) {
    // Completes the link from the child's side; the callers have already put the child into the
    // list.
    child->d_->parent = this;
    // setFlags can tell the root about timer ticks only while the widget hangs under one, so a
    // subtree built on its own is registered when it joins.
    if (XGRootWidget* root = getRoot()) root->registerTimerReceivers(child, true);
    child->applyLayout(false);
    return true;
}

// True means that the child is now under this widget. One that already was stays at its place in
// the order and is not laid out again.
bool XGWidget::addChild(XGWidget* child, bool redraw) {
    if (!child) return false;
    if (child->d_->parent == this) return true;
    // A child must leave its old parent first. Taking in an ancestor or the widget itself would
    // close a ring, and the loops that follow parents up to null, as in getRoot, would never end.
    if (child->d_->parent || child == this || child->isAncestorOf(this)) return false;
    d_->children.append(child);
    attach(child);
    if (redraw) invalidate();
    return true;
}

// The sibling must be a child of this widget. With children A, B, C and sibling B, the new child
// goes to index 2, giving A, B, X, C. A child that is already here is not moved, though the result
// is true.
bool XGWidget::insertChildAfter(XGWidget* sibling, XGWidget* child, bool redraw) {
    if (!child || !sibling) return false;
    const int at = indexOfChild(sibling);
    if (at < 0) return false;
    if (child->d_->parent == this) return true;
    if (child->d_->parent || child == this || child->isAncestorOf(this)) return false;
    if (static_cast<uint32_t>(at + 1) >= d_->children.count()) d_->children.append(child);
    else d_->children.insertAt(static_cast<uint32_t>(at + 1), child);
    attach(child);
    if (redraw) invalidate();
    return true;
}

// The new child takes the sibling's index and pushes it back by one: before B in A, B, C gives A,
// X, B, C.
bool XGWidget::insertChildBefore(XGWidget* sibling, XGWidget* child, bool redraw) {
    if (!child || !sibling) return false;
    const int at = indexOfChild(sibling);
    if (at < 0) return false;
    if (child->d_->parent == this) return true;
    if (child->d_->parent || child == this || child->isAncestorOf(this)) return false;
    d_->children.insertAt(static_cast<uint32_t>(at), child);
    attach(child);
    if (redraw) invalidate();
    return true;
}

// Unlinks the child without deleting it, so ownership passes to the caller. The destructor uses
// this too, to take a dying widget out of its parent.
bool XGWidget::removeChild(XGWidget* child, bool redraw) {
    const int at = indexOfChild(child);
    if (at < 0) return false;
    // Called before the link is cut, while the child can still be followed up to its root.
    if (XGRootWidget* root = getRoot()) root->forgetWidget(child);
    // The root's forgetting may have moved things; look the child up again.
    const int now = indexOfChild(child);
    if (now >= 0) d_->children.removeAt(static_cast<uint32_t>(now));
    child->d_->parent = nullptr;
    if (redraw) invalidate();
    return true;
}

// Puts the new child at the old one's index, so the order is kept, and hands the old child back to
// the caller undeleted. If the new child is already under this widget, the result is true but
// nothing is replaced.
bool XGWidget::replaceChild(XGWidget* oldChild, XGWidget* newChild, bool redraw) {
    if (!newChild) return false;
    if (newChild == oldChild || newChild->d_->parent == this) return true;
    const int at = indexOfChild(oldChild);
    if (at < 0 || newChild->d_->parent || newChild->isAncestorOf(this)) return false;
    if (XGRootWidget* root = getRoot()) root->forgetWidget(oldChild);
    d_->children.at(static_cast<uint32_t>(at)) = newChild;
    oldChild->d_->parent = nullptr;
    attach(newChild);
    if (redraw) invalidate();
    return true;
}

bool XGWidget::replaceChildKeepingLayout(XGWidget* oldChild, XGWidget* newChild, bool copyFrame, bool copyLayout,
                                         bool redraw) {
    // The redraw is held back here and in the setters below, so that the whole exchange asks for
    // one redraw at the end.
    if (!replaceChild(oldChild, newChild, false)) return false;
    if (newChild != oldChild) {
        if (copyFrame) newChild->setFrame(oldChild->getFrame(), false);
        if (copyLayout) {
            for (int i = 0; i < 4; ++i) newChild->setAnchor(i, oldChild->d_->anchors[i], false);
            newChild->setRelativeX(oldChild->d_->relX, oldChild->d_->alignX, false);
            newChild->setRelativeY(oldChild->d_->relY, oldChild->d_->alignY, false);
            newChild->setRelativeWidth(oldChild->d_->relW, false);
            newChild->setRelativeHeight(oldChild->d_->relH, false);
        }
        // attach laid the new child out before it had the old one's frame and anchors, so the
        // layout is applied again with them.
        newChild->applyLayout(false);
    }
    if (redraw) invalidate();
    return true;
}

// The front is the end of the list. The parent stays the same, so neither the root nor the layout
// needs to be told.
void XGWidget::moveChildToFront(XGWidget* child, bool redraw) {
    const int at = indexOfChild(child);
    if (at < 0) return;
    d_->children.removeAt(static_cast<uint32_t>(at));
    d_->children.append(child);
    if (redraw) invalidate();
}

int XGWidget::childCount() const { return static_cast<int>(d_->children.count()); }

// An index out of range gives null, which nextSibling relies on when it asks for the place after
// the last child.
XGWidget* XGWidget::childAt(int index) const {
    if (index < 0 || static_cast<uint32_t>(index) >= d_->children.count()) return nullptr;
    return d_->children.at(static_cast<uint32_t>(index));
}

int XGWidget::indexOfChild(const XGWidget* widget) const {
    if (!widget) return -1;
    for (uint32_t i = 0; i < d_->children.count(); ++i)
        if (d_->children.at(i) == widget) return static_cast<int>(i);
    return -1;
}

// Searches depth first, so with duplicate ids a match inside the first child is found before a
// match on the second child itself. The widget it is called on is not tested.
XGWidget* XGWidget::findChild(uint32_t id, bool recursive) const {
    for (uint32_t i = 0; i < d_->children.count(); ++i) {
        XGWidget* child = d_->children.at(i);
        if (child->d_->id == id) return child;
        if (recursive) {
            if (XGWidget* found = child->findChild(id, true)) return found;
        }
    }
    return nullptr;
}

XGWidget* XGWidget::getParent() const { return d_->parent; }

XGWidget* XGWidget::nextSibling() const {
    if (!d_->parent) return nullptr;
    return d_->parent->childAt(d_->parent->indexOfChild(this) + 1);
}

XGWidget* XGWidget::previousSibling() const {
    if (!d_->parent) return nullptr;
    const int at = d_->parent->indexOfChild(this);
    return at > 0 ? d_->parent->childAt(at - 1) : nullptr;
}

bool XGWidget::isParentOf(const XGWidget* widget) const { return widget && widget->d_->parent == this; }

// Starts at the parent, so a widget is not its own ancestor; that is why addChild tests for itself
// separately.
bool XGWidget::isAncestorOf(const XGWidget* widget) const {
    for (const XGWidget* w = widget ? widget->d_->parent : nullptr; w; w = w->d_->parent)
        if (w == this) return true;
    return false;
}

void XGWidget::wakeTimer() {
    if (XGRootWidget* root = getRoot()) root->wakeTimer();
}

XGRootWidget* XGWidget::getRoot() const {
    const XGWidget* top = this;
    while (top->d_->parent) top = top->d_->parent;
    // The id is a cheap first test that settles most rootless trees. The cast also fails for a
    // root whose destruction has reached ~XGWidget, since its dynamic type is then the base class.
    if (top->d_->id != XGRootWidget::kRootId) return nullptr;
    // Any widget may carry the root's id (a layout file can give it): only a
    // live root counts.
    return dynamic_cast<XGRootWidget*>(const_cast<XGWidget*>(top));
}

uint32_t XGWidget::getId() const { return d_->id; }
void XGWidget::setId(uint32_t id) { d_->id = id; }

// ---- state ----

void XGWidget::setEnabled(bool enabled, bool redraw) {
    if (d_->enabled == enabled) return;
    d_->enabled = enabled;
    // A disabled widget must not go on holding the keyboard focus, so the root is told to drop it.
    if (!enabled && (d_->flags & kXGWidgetFocusable)) {
        if (XGRootWidget* root = getRoot(); root && root->getFocusWidget() == this) root->setFocusWidget(nullptr, redraw);
    }
    if (redraw) invalidate();
}

void XGWidget::setVisible(bool visible, bool redraw) {
    if (d_->visible == visible) return;
    d_->visible = visible;
    // A shown widget's ticks may have work again.
    if (visible) wakeTimer();
    if (!visible && (d_->flags & kXGWidgetFocusable)) {
        if (XGRootWidget* root = getRoot(); root && root->getFocusWidget() == this) root->setFocusWidget(nullptr, redraw);
    }
    if (redraw) invalidate();
}

// Without checkAncestors the loop ends after the widget itself; with it, one disabled ancestor is
// enough for false.
bool XGWidget::isEnabled(bool checkAncestors) const {
    for (const XGWidget* w = this; w; w = checkAncestors ? w->d_->parent : nullptr)
        if (!w->d_->enabled) return false;
    return true;
}

bool XGWidget::isVisible(bool checkAncestors) const {
    for (const XGWidget* w = this; w; w = checkAncestors ? w->d_->parent : nullptr)
        if (!w->d_->visible) return false;
    return true;
}

uint32_t XGWidget::getFlags() const { return d_->flags; }

// Sets or clears just the given bits and leaves the others as they are; with recursive, the same
// change is made throughout the subtree.
void XGWidget::setFlags(uint32_t bits, bool set, bool recursive) {
    if (set) d_->flags |= bits;
    else d_->flags &= ~bits;
    // The end of a running animation restores what the program asked for last.
    if ((bits & kXGWidgetIgnoresMouse) && d_->animating && d_->animation)
        d_->animation->setSavedIgnoresMouse(set);
    // Without a root only the flag is stored, and attach catches up with the registration later.
    if (bits & kXGWidgetTimerTicks) {
        if (XGRootWidget* root = getRoot()) root->setTimerReceiver(this, set);
    }
    if (recursive)
        for (uint32_t i = 0; i < d_->children.count(); ++i) d_->children.at(i)->setFlags(bits, set, true);
}

// All the given bits must be set: flags of 2 do not match bits of 6. Bits of 0 match any widget.
bool XGWidget::matchesFlags(uint32_t bits) const { return (d_->flags & bits) == bits; }

// Each bit in the filter adds a condition, and a filter of 0 lets any widget through. The mouse
// filter asks for visibility but not for the enabled state, so a disabled widget can still be hit;
// notify then holds back its mouse codes. Focus, drop and wheel need the widget and all its
// ancestors to be enabled and visible.
bool XGWidget::passesFilter(uint32_t filter) const {
    if ((filter & kXGFilterMouse) && ((d_->flags & kXGWidgetIgnoresMouse) || !isVisible(true))) return false;
    const bool usable = isEnabled(true) && isVisible(true);
    if ((filter & kXGFilterFocus) && !((d_->flags & kXGWidgetFocusable) && usable)) return false;
    if ((filter & kXGFilterDrop) && !((d_->flags & kXGWidgetDropTarget) && usable)) return false;
    if ((filter & kXGFilterWheel) && !((d_->flags & kXGWidgetWheelTarget) && usable)) return false;
    return true;
}

// Giving up the focus acts only if this widget has it, so the call cannot take it from another
// widget.
void XGWidget::setFocus(bool take, bool redraw) {
    if (!(d_->flags & kXGWidgetFocusable)) return;
    XGRootWidget* root = getRoot();
    if (!root) return;
    const bool has = root->getFocusWidget() == this;
    if (take && !has) root->setFocusWidget(this, redraw);
    else if (!take && has) root->setFocusWidget(nullptr, redraw);
}

bool XGWidget::isRootFocus() const {
    XGRootWidget* root = getRoot();
    return root && root->getFocusWidget() == this;
}

// An ancestor flagged kXGWidgetMarksFocusWithin shows the mark in the widget's place, so the
// widget must not draw a second one.
bool XGDrawsOwnFocusMark(const XGWidget* w) {
    if (!w || !w->isRootFocus()) return false;
    for (const XGWidget* a = w->getParent(); a; a = a->getParent())
        if (a->getFlags() & kXGWidgetMarksFocusWithin) return false;
    return true;
}

void XGWidget::setCursor(bool pressed, int cursorId) { (pressed ? pressedCursor_ : cursor_) = cursorId; }
int XGWidget::getCursor(bool pressed) const { return pressed ? pressedCursor_ : cursor_; }

void XGWidget::setForegroundColor(const XGColor& colour, bool redraw) {
    foreground_ = colour;
    if (redraw) invalidate();
}

void XGWidget::setCornerRadius(int radius, bool redraw) {
    cornerRadius_ = radius;
    if (redraw) invalidate();
}

void XGWidget::setCornerMask(uint8_t mask, bool redraw) {
    cornerMask_ = mask;
    if (redraw) invalidate();
}

bool XGWidget::isAnimating() const { return d_->animating; }
void XGWidget::setAnimating(bool animating) { d_->animating = animating; }

XGWidgetAnimation* XGWidget::getAnimation() const { return d_->animation; }

bool XGWidget::animateTo(const XGRect& target, uint32_t duration, int curve, bool restart) {
    // Without restart, a running animation is left alone and the new target is refused with false.
    if (restart && d_->animation) d_->animation->stop(true);
    if (d_->animating) return false;
    // Created on first use, reused for later animations and deleted by the destructor.
    if (!d_->animation) d_->animation = new XGWidgetAnimation;
    d_->animation->setWidget(this);
    d_->animation->setTargetFrame(target);
    return d_->animation->startWithCurve(duration, curve);
}

// ---- values ----

int XGWidget::getValue() const { return d_->value; }
int XGWidget::getMinimum() const { return d_->minimum; }
int XGWidget::getMaximum() const { return d_->maximum; }

void XGWidget::setValueNotify(int value, bool redraw, bool byUser) {
    setValue(value, byUser ? kXGNotifyValueByUser : kXGNotifyValueByProgram, redraw);
}

// Sends the current value through setValue to fit the new limits. A value of 80 under a new range
// of 0 to 50 becomes 50 and is notified as a change by the program; under 0 to 200 it stays 80,
// and setValue returns early without notification or redraw.
void XGWidget::setRange(int minimum, int maximum, bool redraw) {
    d_->minimum = minimum;
    d_->maximum = maximum;
    setValue(d_->value, kXGNotifyValueByProgram, redraw);
}

// Makes the next setValue store, notify and redraw even if the number is unchanged; that call
// clears the mark again.
void XGWidget::markValueDirty() { d_->valueDirty = true; }
bool XGWidget::isValueDirty() const { return d_->valueDirty; }

// The limits lo and hi are handed to the function at each conversion. A null function makes the
// normalized value equal to the plain value.
void XGWidget::setNormalizer(XGConverterFn function, float lo, float hi) {
    d_->normalizer = function;
    d_->normLo = lo;
    d_->normHi = hi;
}

void XGWidget::setDisplayConverter(XGConverterFn function, float lo, float hi) {
    d_->displayConverter = function;
    d_->displayLo = lo;
    d_->displayHi = hi;
}

namespace {

// Without a converter the value and the real are the same number.
float realFor(XGConverterFn convert, float lo, float hi, int value, int minimum, int maximum, XGWidget* w) {
    if (!convert) return static_cast<float>(value);
    float real = 0.0f;
    // The direction numbers follow XGDefaultNormalizer: 1 here for value to real, 0 in valueFor
    // for the way back.
    convert(1, &value, &real, lo, hi, minimum, maximum, w);
    return real;
}

int valueFor(XGConverterFn convert, float lo, float hi, float real, int minimum, int maximum, XGWidget* w) {
    // The cast cuts towards zero, so 2.9 gives 2 and -2.9 gives -2, whereas XGDefaultNormalizer
    // rounds.
    if (!convert) return static_cast<int>(real);
    int value = 0;
    convert(0, &value, &real, lo, hi, minimum, maximum, w);
    return value;
}

}  // namespace

float XGWidget::getNormalizedValue() { return normalizedValueFor(d_->value); }

float XGWidget::normalizedValueFor(int value) {
    return realFor(d_->normalizer, d_->normLo, d_->normHi, value, d_->minimum, d_->maximum, this);
}

int XGWidget::valueForNormalized(float real) {
    return valueFor(d_->normalizer, d_->normLo, d_->normHi, real, d_->minimum, d_->maximum, this);
}

// The real is stored only as the nearest integer value. With XGDefaultNormalizer, a range of 0 to
// 10 and limits of 0 and 1, 0.26 becomes 3, and getNormalizedValue then returns 0.3.
void XGWidget::setNormalizedValue(float real, bool redraw, bool byUser) {
    setValue(valueForNormalized(real), byUser ? kXGNotifyValueByUser : kXGNotifyValueByProgram, redraw);
}

float XGWidget::getDisplayValue() { return displayValueFor(d_->value); }

float XGWidget::displayValueFor(int value) {
    return realFor(d_->displayConverter, d_->displayLo, d_->displayHi, value, d_->minimum, d_->maximum, this);
}

int XGWidget::valueForDisplay(float real) {
    return valueFor(d_->displayConverter, d_->displayLo, d_->displayHi, real, d_->minimum, d_->maximum, this);
}

void XGWidget::setFormatter(XGFormatterFn function) { d_->formatter = function; }

void XGWidget::formatValue(char* buffer, int flag) {
    const float shown = getDisplayValue();
    if (d_->formatter) d_->formatter(shown, flag, buffer, this);
    else std::snprintf(buffer, 32, "%f", static_cast<double>(shown));
}

// ---- notifications ----

void XGWidget::setCallback(XGWidgetCallback function, void* userData) {
    d_->callback = function;
    d_->callbackData = userData;
}

// The receiver is not owned and must stay valid until it is replaced or set to null.
void XGWidget::setController(INotifyReceiver* receiver, void* context) {
    d_->controller = receiver;
    d_->controllerContext = context;
}

void XGWidget::notify(int code, void* data) {
    // Mouse codes are recognised as a range, so they must stay contiguous from kXGNotifyLeftDown
    // to kXGNotifyDoubleClick. For a disabled widget, or one under a disabled ancestor, they are
    // dropped unless kXGWidgetMouseWhileDisabled is set; other codes pass.
    if (code >= kXGNotifyLeftDown && code <= kXGNotifyDoubleClick && !(d_->flags & kXGWidgetMouseWhileDisabled) &&
        !isEnabled(true))
        return;
    // d_ is read again after each receiver returns, so a receiver must not delete the widget
    // during the call.
    if (d_->callback) d_->callback(code, this, data, d_->callbackData);
    if (d_->controller) d_->controller->onWidgetNotify(code, this, data, d_->controllerContext);
    if (d_->parent) d_->parent->onChildNotify(code, this, data);
}

// The widget handles the command before its children do, and the count is read on each round, so
// children appended meanwhile are reached too.
void XGWidget::broadcastCommand(uint32_t command, void* argument) {
    onCommand(command, argument);
    for (uint32_t i = 0; i < d_->children.count(); ++i) d_->children.at(i)->broadcastCommand(command, argument);
}

void XGWidget::notifyResizeBegin() { notify(kXGNotifyResizeBegin, nullptr); }
void XGWidget::notifyResizeEnd() { notify(kXGNotifyResizeEnd, nullptr); }

// A missing key and a stored empty variant look the same to the caller.
const XGVariant& XGWidget::getProperty(uint64_t key) const {
    const XGVariant* v = d_->properties.find(key);
    return v ? *v : emptyVariant();
}

// An existing entry is overwritten in place, which keeps one entry for each key.
void XGWidget::setProperty(uint64_t key, const XGVariant& value) {
    if (XGVariant* v = d_->properties.find(key)) *v = value;
    else d_->properties.insert(key, value);
}

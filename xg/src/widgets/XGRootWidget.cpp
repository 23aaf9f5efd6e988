/*
 * Routes a window's mouse, key, text, timer and drag events to the widgets beneath the root, and
 * runs the one modal layer that may lie over them. dispatchMouse and dispatchKey first ask whether
 * a holder wants the input queued, then pick a target by hit test, capture or focus. The root
 * keeps plain pointers to widgets (focus, capture, hover, press and drop targets), so forgetWidget
 * must run before a widget leaves the tree. A closed layer is parked rather than deleted at once,
 * because the handler that closed it may still be running on it.
 */
#include "xg/widgets/XGRootWidget.h"

#include "XGWidgetHelpers.h"

#include <algorithm>

#include "xg/widgets/XGWidgetAnimation.h"

#include "XGWidgetPrivate.h"
#include "platform/threads/Wait.h"
#include "xg/graphics/XGDrawContext.h"
#include "xg/graphics/XGImage.h"
#include "xg/window/XGWindowPort.h"

namespace {
using xg_widgets::overlaps;

// Turns a point in root coordinates into one local to the widget: with the widget's origin at
// (30,10), the point (50,40) becomes (20,30).
XGPoint toWidget(const XGWidget* w, const XGPoint& p) {
    const XGPoint o = w->getOriginInRoot();
    return XGPoint{p.x - o.x, p.y - o.y};
}

}  // namespace

// ---- modal layer ----

XGModalLayer::XGModalLayer(XGRootWidget* root, const XGRect& frame, int mode, bool ownsChildren)
    : XGPanelWidget(0, frame, XGColor{}, nullptr), root_(root), mode_(mode), ownsChildren_(ownsChildren) {
    for (int i = 0; i < 4; ++i) d_->anchors[i] = 0;
}

// Children the layer does not own are taken out before the base destructor runs, so they outlive
// the layer. Taking the last one each time leaves the indices of the others alone.
XGModalLayer::~XGModalLayer() {
    if (!ownsChildren_) {
        while (childCount() > 0) removeChild(childAt(childCount() - 1), false);
    }
}

// A press arrives here when it hit the layer itself and none of its children. In mode 1 that
// dismisses the layer; in other modes the press is simply swallowed.
void XGModalLayer::onMouseDown(const XGPoint&, int, uint32_t) {
    if (mode_ == 1 && root_) root_->closeModalLayer(false);
}

// ---- root ----

XGRootWidget::XGRootWidget(XGWindowPort* port, int width, int height)
    : XGWidget(kRootId, XGRect{0, 0, width, height}, XGColor{0, 0, 0, 255}, nullptr), port_(port) {
    setVisible(false, false);
}

// The layer is unhooked from layer_ and from the tree before its children hear onModalDismissed,
// so they see a root with no layer open. The parked layer is already out of the tree and needs its
// own delete. The pointers are cleared last, ahead of the base destructor.
XGRootWidget::~XGRootWidget() {
    if (XGModalLayer* layer = layer_) {
        layer_ = nullptr;
        removeChild(layer, false);
        for (int i = 0; i < layer->childCount(); ++i) layer->childAt(i)->onModalDismissed();
        delete layer;
    }
    delete parked_;
    parked_ = nullptr;
    if (gripImage_) gripImage_->release();
    gripImage_ = nullptr;
    focus_ = capture_ = hover_ = dropTarget_ = rawKeyReceiver_ = focusToRestore_ = nullptr;
    dragSource_ = preferredTarget_ = nullptr;
}

uint32_t XGRootWidget::typeCode() { return XGFourCC("root"); }

void XGRootWidget::draw(XGDrawContext* dc) { dc->fillRect(getLocalBounds(), background_); }

// The grip rectangle decides whether anything is drawn, but the picture is placed by its own frame
// size, flush with the bottom right corner: a 16x16 image in a 400x300 root goes to (384,284).
void XGRootWidget::drawOverlay(XGDrawContext* dc) {
    if (!gripImage_) return;
    const XGRect grip = getSizeGripRect();
    if (grip.isEmpty()) return;
    const XGRect local = getLocalBounds();
    dc->drawImageAt(gripImage_,
                    XGPoint{local.right - gripImage_->frameWidth(), local.bottom - gripImage_->frameHeight()}, 0, 1.0f);
}

// True when the field points to the widget or to something beneath it, so one call covers a whole
// subtree. A null field gives false; the widget must not be null.
bool XGRootWidget::holds(const XGWidget* field, const XGWidget* widget) const {
    return field && (field == widget || widget->isAncestorOf(field));
}

// Takes the cursor id from before the event and calls the port on the first event, on a change, or
// after more than 500 ms without one. The unsigned subtraction stays right when the tick count
// wraps.
void XGRootWidget::updateCursor(int before) {
    const uint32_t now = platform::tickCountMs();
    if (!anyMouseYet_ || cursorId_ != before || now - lastMouseTime_ > 500) {
        if (port_) port_->setCursor(cursorId_);
    }
    anyMouseYet_ = true;
    lastMouseTime_ = now;
}

// Once something is queued, all later input that asks here is held too, whatever its target, or it
// would overtake what is waiting. With an empty queue, just targets inside a holder's area are
// held, and a null target is not.
bool XGRootWidget::holds(const XGWidget* target) const {
    if (!held_.empty()) return true;
    for (const XGWidget* area : holders_)
        if (target && (target == area || area->isAncestorOf(target))) return true;
    return false;
}

// A holder is listed once however often it asks, so a single release ends its hold. When the last
// holder goes, the queue is replayed in order of arrival.
void XGRootWidget::holdInput(const XGWidget* holder, bool hold) {
    const auto at = std::find(holders_.begin(), holders_.end(), holder);
    if (hold) {
        if (at == holders_.end()) holders_.push_back(holder);
        return;
    }
    if (at != holders_.end()) holders_.erase(at);
    // What a held click starts may hold the window again: the rest waits.
    while (holders_.empty() && !held_.empty()) {
        // The entry is copied and popped before it runs, because its handler may call back into
        // this method and drain or refill the queue itself.
        const HeldInput e = held_.front();
        held_.pop_front();
        if (e.command) e.command();
        else if (e.key) dispatchKey(e.type, e.value, e.modifiers);
        else dispatchMouse(e.type, e.value, e.point, e.modifiers);
    }
}

// Returns true when the command was queued, and false when the caller is to run it now. A ready
// command passes a hold, but not input that is already waiting, so the order is kept.
bool XGRootWidget::holdCommand(std::function<void()> command, bool ready) {
    if (holders_.empty() || (ready && held_.empty())) return false;
    held_.push_back(HeldInput{false, 0, 0, XGPoint{}, 0, std::move(command)});
    return true;
}

// Type 1 is a press, 2 a release, 3 a double click, 4 the wheel and 5 a move; value is the button,
// or the notches for the wheel. The point is in root coordinates.
void XGRootWidget::dispatchMouse(int type, int value, const XGPoint& p, uint32_t modifiers) {
    // Moves are not held. The hit test here just decides about holding: the event is stored with
    // its root point, and its target is looked up afresh on replay.
    if (!holders_.empty() && type >= 1 && type <= 4) {
        XGWidget* over = layer_ ? static_cast<XGWidget*>(layer_) : this;
        if (holds(over->hitTest(toWidget(over, p), type == 4 ? kXGFilterWheel : kXGFilterMouse))) {
            held_.push_back(HeldInput{false, type, value, p, modifiers, {}});
            return;
        }
    }
    // A bar's layer: a press beside what it shows takes it away and goes on
    // to the window beneath, so the press that starts the next edit counts.
    if (layer_ && layer_->mode() == 2 && (type == 1 || type == 3) &&
        layer_->hitTest(toWidget(layer_, p), kXGFilterMouse) == layer_)
        closeModalLayer(false);
    // Picked after the possible close above, so a press that took the layer away is tested against
    // the whole root.
    XGWidget* top = layer_ ? static_cast<XGWidget*>(layer_) : this;
    const XGPoint inTop = toWidget(top, p);
    if (type == 4) {
        XGWidget* target = top->hitTest(inTop, kXGFilterWheel);
        // The wheel goes to what lies under the pointer and leaves focus, capture and cursor as
        // they are.
        if (!target || !target->isVisible(true) || (target->getFlags() & kXGWidgetIgnoresMouse)) return;
        target->onMouseWheel(toWidget(target, p), value, modifiers);
        return;
    }
    const int before = cursorId_;
    XGWidget* hit = top->hitTest(inTop, kXGFilterMouse);
    if (type == 3 && hit && (hit->getFlags() & kXGWidgetDoubleClickAsPress)) type = 1;
    // The windowing system pairs clicks by time and place alone. A second
    // click over another widget than the first (the window's content rebuilt
    // in between, as when a unit comes or goes) is a press of its own; one
    // whose first the widget never received (it was disabled then) is given
    // that press before the double click.
    if (type == 3 && hit && hit != pressTarget_) type = 1;
    if (type == 3 && hit && !pressReceived_ && hit->isEnabled(true)) dispatchMouse(1, value, p, modifiers);
    const int button = value;

    switch (type) {
    case 1:
        // The target is remembered even when it is disabled, while pressReceived_ turns true just
        // for an enabled one. A following double click needs both to tell whether its first click
        // was delivered.
        pressTarget_ = hit;
        pressReceived_ = false;
        if (!hit) break;
        {
            XGPoint local = toWidget(hit, p);
            if (hit->isEnabled(true)) {
                cursorId_ = button == 1 ? 0 : hit->getCursor(true);
                // Button 1, the right one, takes no capture, so unless another press holds it the
                // release goes to whatever is under the pointer. Any other button ties the drag
                // and the release to this widget.
                if (button != 1) {
                    capture_ = hit;
                    captureButton_ = button;
                    pressPoint_ = local;
                }
                // Focus goes to the nearest focusable widget upwards, so pressing a plain child of
                // a focusable panel focuses the panel. It is moved before the press is delivered,
                // so the widget losing focus can finish its work first.
                XGWidget* focusable = hit;
                while (focusable && !(focusable->getFlags() & kXGWidgetFocusable)) focusable = focusable->getParent();
                if (focusable && focus_ != focusable) focusable->setFocus(true, true);
                pressReceived_ = true;
                hit->onMouseDown(local, button, modifiers);
            }
            // Sent for disabled widgets as well, unlike onMouseDown.
            hit->notify(button == 1 ? kXGNotifyRightDown : kXGNotifyLeftDown, &local);
        }
        // Deleted at the end of the press, since hit may be the very layer that its onMouseDown
        // closed and that was still needed for the notification above.
        if (parked_) {
            delete parked_;
            parked_ = nullptr;
        }
        break;
    case 2:
        if (hit) cursorId_ = hit->isEnabled(true) ? hit->getCursor(false) : 0;
        if (capture_) {
            XGWidget* captured = capture_;
            XGPoint local = toWidget(captured, p);
            // Marks the widget whose release is in progress. If its handler calls resetState with
            // 0x8, the mark keeps it from getting a second onMouseUp.
            releasing_ = captured;
            captured->onMouseUp(hit == captured, local, button, modifiers);
            releasing_ = nullptr;
            // The handler may have removed the widget, in which case forgetWidget cleared the
            // capture and the pointer must not be used again.
            if (capture_ == captured)
                captured->notify(button == 1 ? kXGNotifyRightUp : kXGNotifyLeftUp, &local);
        } else if (hit && hit->isEnabled(true)) {
            XGPoint local = toWidget(hit, p);
            hit->onMouseUp(true, local, button, modifiers);
            hit->notify(button == 1 ? kXGNotifyRightUp : kXGNotifyLeftUp, &local);
        }
        capture_ = nullptr;
        break;
    case 3:
        if (!hit) break;
        {
            XGPoint local = toWidget(hit, p);
            cursorId_ = hit->isEnabled(true) ? hit->getCursor(false) : 0;
            // A double click takes no capture and moves no focus. The release after it goes to the
            // enabled widget then under the pointer.
            if (hit->isEnabled(true)) hit->onDoubleClick(local, button, modifiers);
            hit->notify(kXGNotifyDoubleClick, &local);
        }
        break;
    case 5:
        // While a widget has the capture, moves go to it even outside its bounds, with the first
        // argument telling whether the pointer is over it. No enter or leave is sent during that
        // time.
        if (capture_) {
            cursorId_ = capture_->getCursor(true);
            capture_->onMouseDrag(hit == capture_, pressPoint_, toWidget(capture_, p), modifiers);
            break;
        }
        if (!hit || (hit->getFlags() & kXGWidgetNoHover)) break;
        cursorId_ = hit->isEnabled(true) ? hit->getCursor(false) : 0;
        if (hover_ != hit) {
            if (XGWidget* old = hover_) {
                // Cleared before the callbacks, so input or a layer change they set off does not
                // send the same widget a second leave.
                hover_ = nullptr;
                XGPoint local = toWidget(old, p);
                old->onMouseLeave(local, modifiers);
                old->notify(kXGNotifyMouseLeave, &local);
            }
            XGPoint local = toWidget(hit, p);
            hit->onMouseEnter(local, modifiers);
            hit->notify(kXGNotifyMouseEnter, &local);
        }
        hit->onMouseMove(toWidget(hit, p), modifiers);
        hover_ = hit;
        break;
    default:
        return;
    }
    updateCursor(before);
}

// Type 1 is a key press, 3 its repeat and 2 a release. The hold is tested ahead of
// keyboardEnabled_, so a held key meets that setting as it stands on replay.
void XGRootWidget::dispatchKey(int type, int key, uint32_t modifiers) {
    if (!holders_.empty() && holds(focus_)) {
        held_.push_back(HeldInput{true, type, key, XGPoint{}, modifiers, {}});
        return;
    }
    if (!keyboardEnabled_) return;
    if ((type == 1 || type == 3) && key == 49 && tabNavigation_) {
        // Without a focus widget Tab enters the order at its start (Shift+Tab
        // at its end): the keyboard alone must reach every control.
        const bool backwards = (modifiers & 1) != 0;
        XGWidget* next = !focus_     ? firstInTabOrder(backwards)
                         : backwards ? focus_->previousInTabOrder(kXGFilterFocus)
                                     : focus_->nextInTabOrder(kXGFilterFocus);
        // When the tab order offers nobody, Tab falls through and is delivered like an ordinary
        // key.
        if (next) {
            next->setFocus(true, true);
            return;
        }
    }
    XGWidget* target = focus_ ? focus_ : this;
    // The key is packed in the low 16 bits and the modifiers above them: key 49 with modifiers 1
    // gives 49 + 65536 = 65585.
    uint32_t data = static_cast<uint32_t>(key) + (modifiers << 16);
    switch (type) {
    case 1:
        target->onKeyDown(key, modifiers, false);
        target->notify(kXGNotifyKeyDown, &data);
        break;
    case 3:
        target->onKeyDown(key, modifiers, true);
        target->notify(kXGNotifyKeyRepeat, &data);
        break;
    case 2:
        target->onKeyUp(key, modifiers);
        target->notify(kXGNotifyKeyUp, &data);
        break;
    default:
        break;
    }
}

// Searches inside the open layer, or the whole root without one, and returns null rather than a
// widget outside that scope. Backwards it descends through last children to the deepest one: for
// children A and B, where B holds B1 and B2, it starts at B2 and steps back if B2 cannot take
// focus.
XGWidget* XGRootWidget::firstInTabOrder(bool backwards) {
    XGWidget* scope = layer_ ? static_cast<XGWidget*>(layer_) : this;
    if (!backwards) {
        XGWidget* first = scope->nextInTabOrder(kXGFilterFocus);
        return first && scope->isAncestorOf(first) ? first : nullptr;
    }
    XGWidget* last = scope;
    while (last->childCount() > 0) last = last->childAt(last->childCount() - 1);
    if (last == scope) return nullptr;
    if (!last->passesFilter(kXGFilterFocus)) last = last->previousInTabOrder(kXGFilterFocus);
    return last && scope->isAncestorOf(last) ? last : nullptr;
}

// A single byte passes if it is printable ASCII or one of 8, 9, 13 and 27; other control codes,
// 127 and bytes from 128 up are dropped, since one such byte is no complete UTF-8 character.
// Longer text goes through unfiltered.
void XGRootWidget::dispatchText(const char* text, int byteLength) {
    if (!text || byteLength <= 0) return;
    if (byteLength == 1) {
        const auto c = static_cast<unsigned char>(text[0]);
        if ((c < 32 || c >= 128 || c == 127) && c != 8 && c != 9 && c != 13 && c != 27) return;
    }
    (focus_ ? focus_ : this)->onText(text, byteLength);
}

// Bypasses focus, the keyboard switch and input holding.
void XGRootWidget::dispatchRawKey(int key, uint32_t modifiers) {
    if (rawKeyReceiver_) rawKeyReceiver_->onRawKeyDown(key, modifiers);
}

// Removal empties a slot without shifting the others, so no receiver is skipped, and one appended
// during the pass is still called in it.
void XGRootWidget::dispatchTimer(uint32_t clock) {
    // By index: receivers may add or remove receivers on the way.
    for (uint32_t i = 0; i < timers_.count(); ++i) {
        if (IXGTimerReceiver* r = timers_.at(i)) r->onTimer(clock);
    }
}

// focus_ is switched before either widget is told, so handlers already see the new state. The old
// widget's handler may move the focus again; the nested call has then served the new holder, and
// the second check keeps this widget from being told it has focus.
void XGRootWidget::setFocusWidget(XGWidget* widget, bool redraw) {
    if (focus_ == widget) return;
    XGWidget* old = focus_;
    focus_ = widget;
    uint8_t redrawFlag = redraw ? 1 : 0;
    if (old) {
        old->onFocusChanged(false);
        old->notify(kXGNotifyFocus, &redrawFlag);
        if (redraw) old->invalidate();
    }
    if (widget && focus_ == widget) {
        widget->onFocusChanged(true);
        widget->notify(kXGNotifyFocus, &redrawFlag);
        if (redraw) widget->invalidate();
    }
}

// At most one layer exists: with one open, it is returned unchanged and the arguments are ignored.
// The focus is noted before it is taken away, and layer_ is set first so that focus handlers see
// the layer as open.
XGModalLayer* XGRootWidget::openModalLayer(int mode, bool ownsChildren, bool restoreFocus) {
    if (layer_) return layer_;
    delete parked_;
    parked_ = nullptr;
    auto* layer = new XGModalLayer(this, getFrame(), mode, ownsChildren);
    layer_ = layer;
    if (restoreFocus) focusToRestore_ = focus_;
    if (focus_) {
        focus_->setFocus(false, true);
        focus_ = nullptr;
    }
    addChild(layer, false);
    return layer;
}

// The flag is set after the check for an open layer, so it marks just layers opened here.
// resetState uses it to close popups and leave other layers alone.
XGModalLayer* XGRootWidget::openPopupLayer() {
    if (layer_) return layer_;
    popupOpen_ = true;
    return openModalLayer(1, false, true);
}

// The returned layer still belongs to the root, which deletes it on the next press, the next open
// or close, or its own destruction; callers must not delete it. Quiet mode skips redrawing and
// giving the focus back.
XGModalLayer* XGRootWidget::closeModalLayer(bool quiet) {
    XGModalLayer* layer = layer_;
    if (!layer) return nullptr;
    delete parked_;  // a layer parked earlier has long left the tree
    parked_ = layer;
    // Cleared before any callback, so a close requested by a handler below returns at once.
    layer_ = nullptr;
    popupOpen_ = false;
    const bool redraw = !quiet;
    if (focus_) {
        focus_->setFocus(false, redraw);
        focus_ = nullptr;
    }
    XGWidget* restore = focusToRestore_;
    focusToRestore_ = nullptr;
    // The remembered widget is used only if it is still the root or in its tree.
    if (!quiet && restore && (restore == this || isAncestorOf(restore))) restore->setFocus(true, true);
    capture_ = nullptr;
    if (XGWidget* old = hover_) {
        hover_ = nullptr;
        XGPoint away{-1, -1};
        old->onMouseLeave(away, 0);
        old->notify(kXGNotifyMouseLeave, &away);
    }
    removeChild(layer, redraw);
    for (int i = 0; i < layer->childCount(); ++i) layer->childAt(i)->onModalDismissed();
    return layer;
}

// Each bit ends one kind of activity: 0x1 any layer, 0x10 just a popup, 0x8 the capture, 0x2 text
// editing, 0x4 a drag. So 0x12 closes a popup and ends the edit. Closing a layer drops the capture
// itself, which leaves nothing for 0x8 to do.
void XGRootWidget::resetState(uint32_t bits) {
    if (bits & 0x1) closeModalLayer(false);
    if ((bits & 0x10) && popupOpen_) closeModalLayer(false);
    if ((bits & 0x8) && capture_) {
        // A press that loses its capture ends, or the widget would hold it
        // (a slider its drag) until some later press; unless it is ending, or
        // a drag and drop it started runs on and ends it.
        XGWidget* captured = capture_;
        capture_ = nullptr;
        if (captured != releasing_ && !dragSource_) {
            XGPoint away{-1, -1};
            captured->onMouseUp(false, away, captureButton_, 0);
            captured->notify(captureButton_ == 1 ? kXGNotifyRightUp : kXGNotifyLeftUp, &away);
        }
    }
    if (port_) {
        if (bits & 0x2) port_->endTextEdit();
        if (bits & 0x4) {
            dropTarget_ = nullptr;
            port_->cancelDrag();
        }
    }
}

// Adding twice has no effect. The scan runs to the end before an empty slot is filled, because the
// receiver may stand behind it: with slots A, empty, B, adding B changes nothing and adding C
// fills the middle. Removal empties the slot and keeps the list's length, which dispatchTimer
// relies on.
void XGRootWidget::setTimerReceiver(IXGTimerReceiver* receiver, bool add) {
    if (!receiver) return;
    if (add) {
        int firstEmpty = -1;
        for (uint32_t i = 0; i < timers_.count(); ++i) {
            if (timers_.at(i) == receiver) return;
            if (!timers_.at(i) && firstEmpty < 0) firstEmpty = static_cast<int>(i);
        }
        if (firstEmpty >= 0) timers_.at(static_cast<uint32_t>(firstEmpty)) = receiver;
        else timers_.append(receiver);
        wakeTimer();
        return;
    }
    for (uint32_t i = 0; i < timers_.count(); ++i)
        if (timers_.at(i) == receiver) timers_.at(i) = nullptr;
}

// Walks the whole subtree. With add set, a widget without the tick flag is removed instead, so
// calling this again after a flag change brings the list up to date.
void XGRootWidget::registerTimerReceivers(XGWidget* widget, bool add) {
    if (!widget) return;
    setTimerReceiver(widget, add && (widget->getFlags() & kXGWidgetTimerTicks));
    // A widget leaving the tree ends its animation at the target.
    if (!add) {
        if (XGWidgetAnimation* a = widget->getAnimation(); a && a->isRunning()) a->stop(true);
    }
    for (int i = 0; i < widget->childCount(); ++i) registerTimerReceivers(widget->childAt(i), add);
}

// The shortest wait of all receivers, never below 1, or kXGTimerIdle when there are none. The loop
// stops at 1 as nothing can be sooner: waits of 40, 0 and 15 give 40, then 1, and the third is not
// asked.
uint32_t XGRootWidget::timerDueIn(uint32_t clock) const {
    uint32_t due = kXGTimerIdle;
    for (uint32_t i = 0; i < timers_.count() && due > 1; ++i)
        if (const IXGTimerReceiver* r = timers_.at(i)) due = std::min(due, std::max<uint32_t>(r->timerDueIn(clock), 1));
    return due;
}

void XGRootWidget::wakeTimer() {
    if (port_) port_->timerNeeded();
}

// Counts filled slots, as timers_.count() includes emptied ones.
int XGRootWidget::timerReceiverCount() const {
    int n = 0;
    for (uint32_t i = 0; i < timers_.count(); ++i) n += timers_.at(i) != nullptr;
    return n;
}

// Clears every root pointer tested here that refers to the widget or its descendants, so it must
// run while those are still linked beneath it. Timers and animations end first, then focus, whose
// handlers still find a complete widget.
void XGRootWidget::forgetWidget(XGWidget* widget) {
    if (!widget) return;
    registerTimerReceivers(widget, false);
    if (holds(focus_, widget)) {
        // No redraw: the widget is on its way out of the tree.
        focus_->setFocus(false, false);
        focus_ = nullptr;
    }
    if (holds(capture_, widget)) capture_ = nullptr;
    if (holds(pressTarget_, widget)) pressTarget_ = nullptr;
    if (holds(rawKeyReceiver_, widget)) rawKeyReceiver_ = nullptr;
    if (holds(hover_, widget)) hover_ = nullptr;
    if (holds(dropTarget_, widget)) dropTarget_ = nullptr;
    if (holds(focusToRestore_, widget)) focusToRestore_ = nullptr;
    if (holds(dragSource_, widget)) dragSource_ = nullptr;
    if (holds(preferredTarget_, widget)) preferredTarget_ = nullptr;
}

// Keeps a widget beneath the layer from painting over the layer's children by excluding each one
// it overlaps. Returns how many rectangles were pushed, so the caller can pop as many; it is 0 for
// the layer and its contents.
int XGRootWidget::excludeModalChildren(XGDrawContext* dc, XGWidget* widget) {
    if (!layer_ || !widget || widget == layer_ || layer_->isAncestorOf(widget)) return 0;
    const XGRect area = widget->getFrameInRoot();
    int n = 0;
    for (int i = 0; i < layer_->childCount(); ++i) {
        const XGRect r = layer_->childAt(i)->getFrameInRoot();
        if (!overlaps(r, area)) continue;
        dc->pushExcludeClipRect(r);
        ++n;
    }
    return n;
}

// Passes the present frame on unchanged, and applyFrame's clamping does the growing: 300x200 with
// a minimum of 400x150 becomes 400x200.
void XGRootWidget::setMinimumSize(int width, int height) {
    minWidth_ = width;
    minHeight_ = height;
    const XGRect f = getFrame();
    if (f.width() < width || f.height() < height) setFrame(f, true);
}

void XGRootWidget::setMaximumSize(int width, int height) {
    maxWidth_ = width;
    maxHeight_ = height;
    const XGRect f = getFrame();
    if (f.width() > width || f.height() > height) setFrame(f, true);
}

// With byProgram set, the size is clamped and passed on to the window. With 0 the window already
// has the size, so it is taken as it is and not sent back.
void XGRootWidget::applyFrame(const XGRect& frame, bool redraw, uint8_t byProgram) {
    // A popup's place no longer fits the window; a bar's message outlives the
    // resize (the window's first sizing among them) and keeps to its foot.
    if (!layer_ || layer_->mode() != 2) closeModalLayer(false);
    if (port_) port_->endTextEdit();
    XGRect r = normalizeRect(frame.left, frame.top, frame.right, frame.bottom);
    if (byProgram) {
        int w = r.width(), h = r.height();
        // Minimum first, maximum second: if the two conflict, the maximum wins.
        if (w < minWidth_) w = minWidth_;
        if (h < minHeight_) h = minHeight_;
        if (w > maxWidth_) w = maxWidth_;
        if (h > maxHeight_) h = maxHeight_;
        r = makeRect(r.topLeft(), w, h);
    }
    XGWidget::setFrame(r, false);
    if (byProgram && port_) port_->setContentSize(r.width(), r.height());
    notify(kXGNotifyRootResized, &byProgram);
    if (redraw) invalidate();
}

void XGRootWidget::setFrame(const XGRect& frame, bool redraw) { applyFrame(frame, redraw, 1); }

void XGRootWidget::resizeTo(const XGRect& frame, bool redraw) { applyFrame(frame, redraw, 0); }

// The new image is retained before the old one is released, so passing the current image again
// does not destroy it. Null removes the picture.
void XGRootWidget::setSizeGrip(int width, int height, XGImage* image) {
    gripWidth_ = width;
    gripHeight_ = height;
    if (image) image->retain();
    if (gripImage_) gripImage_->release();
    gripImage_ = image;
}

XGRect XGRootWidget::getSizeGripRect() const {
    const XGRect f = getLocalBounds();
    return XGRect{f.right - gripWidth_, f.bottom - gripHeight_, f.right, f.bottom};
}

// ---- drag and drop ----

void XGRootWidget::startDrag(XGWidget* source, XGDragData* payload, uint32_t allowedEffects, XGImage* image,
                             float opacity, const XGPoint& hotspot, XGWidget* preferredTarget) {
    dropTarget_ = nullptr;
    if (!port_) return;
    // Source, preferred target and payload are in place before runDrag, because the drag callbacks
    // read them. The payload is copied into the root's own object, and that copy is what the port
    // gets.
    dragSource_ = source;
    preferredTarget_ = preferredTarget && (preferredTarget->getFlags() & kXGWidgetDropTarget) ? preferredTarget : nullptr;
    if (payload) dragPayload_.assign(*payload);
    else dragPayload_.clear();
    const float clamped = opacity < 0.0f ? 0.0f : opacity > 1.0f ? 1.0f : opacity;
    port_->runDrag(&dragPayload_, allowedEffects, image, clamped, hotspot);
}

// The preferred target is asked first, wherever the pointer is. Otherwise the search climbs from
// the widget under the pointer, so a child that refuses the data leaves it to its parent. The
// source is null for a drag from another window.
XGWidget* XGRootWidget::findDropTarget(bool fromThisWindow, const XGPoint& p, XGDragData* payload) {
    XGWidget* source = fromThisWindow ? dragSource_ : nullptr;
    if (preferredTarget_ && preferredTarget_->acceptsDrop(source, payload)) return preferredTarget_;
    XGWidget* w = hitTest(p, kXGFilterDrop);
    for (; w; w = w->getParent()) {
        if ((w->getFlags() & kXGWidgetDropTarget) && w->acceptsDrop(source, payload)) return w;
    }
    return nullptr;
}

// The result is reset first, so a point with no target reports the default. On a change of target
// the old one gets its leave before the new one is entered, and dropTarget_ is what drop later
// delivers to.
void XGRootWidget::dragOver(bool fromThisWindow, const XGPoint& p, uint32_t modifiers, XGDragData* payload,
                            uint32_t allowedEffects, XGDropResult* result) {
    if (result) *result = XGDropResult{};
    XGWidget* source = fromThisWindow ? dragSource_ : nullptr;
    XGWidget* target = findDropTarget(fromThisWindow, p, payload);
    if (!target) {
        if (XGWidget* old = dropTarget_) {
            dropTarget_ = nullptr;
            old->onDragLeave(source, payload);
        }
        return;
    }
    const XGPoint local = toWidget(target, p);
    bool entered = false;
    if (target != dropTarget_) {
        if (XGWidget* old = dropTarget_) {
            dropTarget_ = nullptr;
            old->onDragLeave(source, payload);
        }
        dropTarget_ = target;
        entered = true;
    }
    target->onDragOver(source, entered, local, modifiers, payload, allowedEffects, result);
}

void XGRootWidget::dragLeave(bool fromThisWindow, XGDragData* payload) {
    XGWidget* old = dropTarget_;
    if (!old) return;
    dropTarget_ = nullptr;
    old->onDragLeave(fromThisWindow ? dragSource_ : nullptr, payload);
}

// Delivers to the target chosen by the last dragOver, without a new hit test; false means there
// was none.
bool XGRootWidget::drop(bool fromThisWindow, const XGPoint& p, void* block, XGDropResult* result) {
    if (!dropTarget_) return false;
    return dropTarget_->onDrop(fromThisWindow ? dragSource_ : nullptr, toWidget(dropTarget_, p), block, result);
}

void XGRootWidget::onDragSourceFeedback(bool fromThisWindow, XGDropResult* feedback) {
    if (dragSource_) dragSource_->onDragSourceFeedback(fromThisWindow, feedback);
}

// The source is told while the payload is still filled, so its handler can read it. The capture is
// then dropped without an onMouseUp, since the end of the drag also ends the press that began it.
void XGRootWidget::onDragSourceEnd(bool fromThisWindow, XGDropResult* result) {
    XGWidget* source = dragSource_;
    dragSource_ = nullptr;
    if (source) source->onDragSourceEnd(fromThisWindow, result);
    capture_ = nullptr;
    preferredTarget_ = nullptr;
    dropTarget_ = nullptr;
    dragPayload_.clear();
}

void XGRootWidget::setDropTargetEnabled(const uint32_t* formats, int count) {
    if (port_) port_->setDropTargetEnabled(formats, count);
}

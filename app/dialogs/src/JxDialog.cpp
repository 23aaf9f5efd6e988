/*
 * Forwards calls for showing, ending, titling and timing a dialog to the window implementation in
 * impl_; without one they answer kJxDlgNoImpl or do nothing. Events come back through a ring
 * buffer: postEvent stores one under the lock and wakes the window, and dispatchEvents later hands
 * it to onEvent. onDestroy closes the ring and deletes the control adapters, so reopenEvents has
 * to run before events are accepted again.
 */
#include "app/dialogs/JxDialog.h"

#include <cstring>

#include "app/dialogs/JxDlgImplWin32.h"

JxNullCtrl& JxNullCtrl::instance() {
    static JxNullCtrl null;
    return null;
}

int32_t JxNullCtrl::setValue(int32_t) { return kJxDlgNotSupported; }
int32_t JxNullCtrl::setText(const char*) { return kJxDlgNotSupported; }
int32_t JxNullCtrl::getText(char*, int32_t* length) {
    if (length) *length = 0;
    return kJxDlgNotSupported;
}

JxDialog::JxDialog(void* moduleInstance, uint16_t templateId, platform::window::WindowHandle owner, uint32_t flags)
    : module_(moduleInstance), ring_(new EventRing) {
    impl_ = new JxDlgImplWin32(this, moduleInstance, templateId, owner, flags);
}

JxDialog::~JxDialog() {
    delete impl_;
    // A dispatchEvents call further up the stack holds its own reference to this state and stops
    // on the flag instead of touching the freed object.
    dispatch_->deleted = true;
    for (auto& [id, ctrl] : map_) delete ctrl;   // only when the window never went away properly
    map_.clear();
    delete ring_;
}

int32_t JxDialog::showModeless(bool centre, IDialogCompletionDelegate* delegate, void* userData) {
    return impl_ ? impl_->showModeless(centre, delegate, userData) : kJxDlgNoImpl;
}

int32_t JxDialog::runModal(bool centre) { return impl_ ? impl_->runModal(centre) : kJxDlgNoImpl; }

int32_t JxDialog::createModeless(bool centre, IDialogCompletionDelegate* delegate, void* userData) {
    return impl_ ? impl_->createModeless(centre, delegate, userData) : kJxDlgNoImpl;
}

void JxDialog::endDialog(int32_t result) {
    if (impl_) impl_->endDialog(result);
}

bool JxDialog::onInitDialog() {
    if (impl_ && impl_->windowHandle()) impl_->createControls(map_);
    return true;
}

void JxDialog::onDestroy() {
    // Stops a dispatchEvents loop that is still running, even if a handler has reopened the window
    // by the time it returns.
    ++dispatch_->windowEnds;
    {
        // Queued events go; the ring itself stays until the object does, so
        // a post racing the window's end never touches freed memory.
        JxDlgLockGuard guard(ring_->lock);
        ring_->closed = true;
        ring_->read = -1;
        ring_->write = 0;
    }
    stopTimer();
    for (auto& [id, ctrl] : map_) delete ctrl;   // ascending id order
    map_.clear();
}

void JxDialog::reopenEvents() {
    JxDlgLockGuard guard(ring_->lock);
    ring_->closed = false;
    ring_->read = -1;
    ring_->write = 0;
}

// Unknown ids get the shared null control, so callers can use the result without a check.
IJxDlgCtrl& JxDialog::control(int32_t id) {
    auto it = map_.find(id);
    return it != map_.end() && it->second ? *it->second : JxNullCtrl::instance();
}

// On true the map owns control and onDestroy deletes it; on false, for null or an id already
// taken, the caller still owns it.
bool JxDialog::addControl(int32_t id, IJxDlgCtrl* control) {
    if (!control || map_.count(id)) return false;
    map_[id] = control;
    return true;
}

platform::window::WindowHandle JxDialog::windowHandle() { return impl_ ? impl_->windowHandle() : nullptr; }
int32_t JxDialog::setTitle(const char* utf8) { return impl_ ? impl_->setTitle(utf8) : kJxDlgNoImpl; }
void JxDialog::show(bool visible) { if (impl_) impl_->show(visible); }
bool JxDialog::isVisible() { return impl_ && impl_->isVisible(); }
void JxDialog::startTimer(uint32_t intervalMs) { if (impl_) impl_->startTimer(intervalMs); }
void JxDialog::stopTimer() { if (impl_) impl_->stopTimer(); }
void JxDialog::enableClose(bool enabled) { if (impl_) impl_->enableClose(enabled); }

void JxDialog::postEvent(int32_t code, int32_t a, int32_t b, int32_t c, int32_t d, int32_t e) {
    EventRing* ring = ring_;
    bool stored = false;
    {
        JxDlgLockGuard guard(ring->lock);
        // read is -1 while the ring is empty. One slot stays unused, so the ring is full at
        // kEventCapacity - 1 events; a full or closed ring drops the event without telling the
        // caller.
        if (!ring->closed && ring->read != (ring->write + 1) % kEventCapacity) {
            if (ring->read == -1) ring->read = ring->write;
            int32_t* slot = ring->slots[ring->write];
            slot[0] = code; slot[1] = a; slot[2] = b; slot[3] = c; slot[4] = d; slot[5] = e;
            ring->write = (ring->write + 1) % kEventCapacity;
            stored = true;
        }
    }
    if (stored && impl_) impl_->wake(JxDlgImplWin32::kWakeCode, 0);
}

void JxDialog::dispatchEvents() {
    auto waiting = [this]() -> int32_t {
        EventRing* ring = ring_;
        JxDlgLockGuard guard(ring->lock);
        if (ring->closed || ring->read == -1) return 0;
        int32_t n = ring->write - ring->read;
        // The waiting events wrap round the end: with a capacity of 8, read 6 and write 2 give 2 -
        // 6 + 8 = 4.
        if (ring->read >= ring->write) n += kEventCapacity;
        return n;
    };
    // A handler may delete the dialog: after each one only the shared state
    // is read until it says the dialog is still there.
    const std::shared_ptr<DispatchState> state = dispatch_;
    const uint32_t windowEnds = state->windowEnds;
    // Counted once: with 3 events queued and a handler posting a 4th, this run ends after 3 and
    // the 4th waits for its own wake.
    int32_t count = waiting();
    while (count > 0 && !state->deleted && state->windowEnds == windowEnds) {
        EventRing* ring = ring_;
        int32_t ev[6];
        {
            JxDlgLockGuard guard(ring->lock);
            if (ring->closed || ring->read == -1) break;
            // Copied out under the lock, because onEvent runs without it and may post events
            // itself.
            std::memcpy(ev, ring->slots[ring->read], sizeof ev);
            ring->read = (ring->read + 1) % kEventCapacity;
            if (ring->read == ring->write) ring->read = -1;
        }
        --count;
        onEvent(ev[0], ev[1], ev[2], ev[3], ev[4], ev[5]);
    }
}

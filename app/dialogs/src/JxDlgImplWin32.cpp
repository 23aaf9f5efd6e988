/*
 * Turns a registered dialog template into a native window and passes that window's messages,
 * control events and timer ticks to a JxDialog. Modal and modeless opening both go through create,
 * which binds the window handle to the object so that dialogProc and the control callbacks can
 * find it again. A modal run keeps its window until the message loop ends, while a modeless dialog
 * loses it in endDialog, which then reports to the delegate. Changes to window_ are made under
 * lock_, because wake tests it and posts under the same lock. Process-wide state holds the
 * templates, the dialog thread and the adapter factory.
 */
#include "app/dialogs/JxDlgImplWin32.h"

#include <atomic>
#include <map>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <utility>

#include "app/dialogs/JxDlgCtrlAdapters.h"
#include "app/dialogs/McMessageBoxService.h"
#include "platform/dialogs/MessageBoxWindow.h"
#include "platform/dialogs/NativeControls.h"
#include "platform/threads/Wait.h"

namespace pw = platform::window;
namespace pd = platform::dialogs;

namespace {

std::mutex gTemplatesLock;
// The key joins module and id, so two modules can use the same id for different dialogs. The table
// stores bare pointers, so a template has to stay alive for as long as it is registered.
std::map<std::pair<void*, uint16_t>, const pd::DialogTemplate*>& templates() {
    static std::map<std::pair<void*, uint16_t>, const pd::DialogTemplate*> table;
    return table;
}

// The dialog layer's process-wide state.
struct Services {
    std::mutex lock;
    // Counts the initDialogServices calls not yet matched by a shutdown. The recorded thread is
    // used only while this is above zero.
    int nesting = 0;
    std::thread::id thread;
    bool hasThread = false;
    JxDlgAdapterFactory factory = nullptr;
    void* factoryContext = nullptr;
};
Services& services() {
    static Services s;
    return s;
}

// Window -> implementation (the window's user data); dialog thread only.
std::unordered_map<pw::WindowHandle, JxDlgImplWin32*>& bound() {
    // A window without an entry is either still being created or already let go by its object;
    // dialogProc then falls back to default handling.
    static std::unordered_map<pw::WindowHandle, JxDlgImplWin32*> map;
    return map;
}

}  // namespace

void registerDialogTemplate(void* moduleInstance, uint16_t id, const pd::DialogTemplate* t) {
    std::lock_guard<std::mutex> lock(gTemplatesLock);
    // Registering the same key again replaces the earlier template, and a null template removes
    // the entry.
    if (t) templates()[{moduleInstance, id}] = t;
    else templates().erase({moduleInstance, id});
}

const pd::DialogTemplate* findDialogTemplate(void* moduleInstance, uint16_t id) {
    std::lock_guard<std::mutex> lock(gTemplatesLock);
    auto it = templates().find({moduleInstance, id});
    // A null module acts as the shared fallback: a lookup of {M, 7} tries M's own template 7 first
    // and then {null, 7}.
    if (it == templates().end() && moduleInstance) it = templates().find({nullptr, id});
    return it == templates().end() ? nullptr : it->second;
}

// The first call alone records the thread and the factory; nested calls raise the count and ignore
// their arguments. After two calls and one shutdown the count is 1 and the first factory is still
// in use.
int32_t initDialogServices(uint32_t flags, JxDlgAdapterFactory factory, void* factoryContext) {
    Services& s = services();
    std::lock_guard<std::mutex> lock(s.lock);
    if (s.nesting > 0) {
        ++s.nesting;
        return 0;
    }
    // Common controls and GDI+ need no start-up here, and there is no theme
    // library: its functions answer as when it is missing.
    s.thread = std::this_thread::get_id();
    s.hasThread = true;
    s.factory = factory;
    s.factoryContext = factoryContext;
    (void)flags;   // message boxes always answer Return and Escape (their window's key handler)
    s.nesting = 1;
    return 0;
}

int32_t shutdownDialogServices() {
    Services& s = services();
    std::lock_guard<std::mutex> lock(s.lock);
    // A surplus shutdown leaves the count at 0 instead of taking it below. The recorded thread
    // stays, but isDialogThread ignores it at 0.
    if (s.nesting > 0 && --s.nesting == 0) {
        s.factory = nullptr;
        s.factoryContext = nullptr;
    }
    return 0;
}

// While the services are not initialised, the platform's own idea of the UI thread decides.
bool isDialogThread() {
    Services& s = services();
    std::lock_guard<std::mutex> lock(s.lock);
    if (s.nesting > 0 && s.hasThread) return s.thread == std::this_thread::get_id();
    return pw::isUiThread();
}

bool isThemeDialogTextureEnabled(pw::WindowHandle) { return false; }
int32_t enableThemeDialogTexture(pw::WindowHandle, uint32_t) { return 1; }

void centreWindow(pw::WindowHandle window, pw::WindowHandle reference) {
    if (!pw::isWindow(window)) return;
    if (!reference) reference = pw::getParent(window);
    const pw::Rect own = pd::windowRect(window);
    const int width = own.right - own.left, height = own.bottom - own.top;
    // A hidden reference has no place to centre on.
    const pw::Rect area = pd::placementArea(reference, window);
    // Half of the spare room goes on each side: an area from 100 to 500 and a window 200 wide give
    // 100 + (400 - 200) / 2 = 200.
    int x = area.left + (area.right - area.left - width) / 2;
    int y = area.top + (area.bottom - area.top - height) / 2;
    const pw::Rect work = pd::workAreaAt(x, y);
    if (x + width > work.right) x = work.right - width;
    if (y + height > work.bottom) y = work.bottom - height;
    // Left and top are limited last, so they win when the window is larger than the work area.
    // With a work area from 0 to 800 and a width of 1000, x first becomes -200 and then 0, which
    // keeps the top-left corner in view.
    if (x < work.left) x = work.left;
    if (y < work.top) y = work.top;
    pd::moveWindow(window, x, y);
}

// No window exists until create runs. Bit 0x1 of the flags leaves Return and Escape to the dialog:
// create then installs no key handler, and dialogProc asks for all keys.
JxDlgImplWin32::JxDlgImplWin32(JxDialog* dialog, void* moduleInstance, uint16_t templateId, pw::WindowHandle owner,
                               uint32_t flags)
    : templateId_(templateId), owner_(owner), module_(moduleInstance), dialog_(dialog),
      wantsAllKeys_((flags & 0x1) != 0) {}

JxDlgImplWin32::~JxDlgImplWin32() {
    // Deleted with its window still open: the window goes without calling
    // back into a dialog that is being destroyed.
    if (window_) {
        pw::WindowHandle w = window_;
        // With the binding gone, dialogProc finds no object for the destroy message, so neither
        // destroyed nor onDestroy runs.
        bound().erase(w);
        {
            JxDlgLockGuard guard(lock_);
            window_ = nullptr;
            closing_ = true;
        }
        // Since destroyed is bypassed here, the timer and the disabled owner of a mode 1 dialog
        // have to be dealt with separately.
        stopTimerFor(w);
        if (mode_ == 1) pd::setOwnerEnabled(owner_, true);
        pw::destroyWindow(w);
    }
}

// Takes the handle as an argument because the destructor has already cleared window_ when it calls
// this.
void JxDlgImplWin32::stopTimerFor(pw::WindowHandle w) {
    if (timerId_) pw::killTimer(w, timerId_);
    timerId_ = 0;
}

// Mode 0 is modal, mode 1 is modeless with the owner disabled, and mode 2 is modeless with the
// owner left usable. The callers show the window after a 0 status. kJxDlgWrongThread is also the
// answer for an unknown template or a window that could not be created.
int32_t JxDlgImplWin32::create(bool centre, int32_t mode) {
    if (!isDialogThread()) return kJxDlgWrongThread;
    if (window_) return kJxDlgWindowExists;
    const pd::DialogTemplate* t = findDialogTemplate(module_, templateId_);
    if (!t) return kJxDlgWrongThread;
    centre_ = centre;
    closing_ = false;
    modalEnded_ = false;
    // Starts as the cancel code, so a window that goes away without endDialog counts as cancelled.
    result_ = 2;
    mode_ = mode;
    dialog_->reopenEvents();
    pw::WindowHandle w = pd::createDialogWindow(*t, owner_, &JxDlgImplWin32::dialogProc);
    if (!w) return kJxDlgWrongThread;
    {
        JxDlgLockGuard guard(lock_);
        window_ = w;
    }
    // Must come before the controls are created, since their callback looks the object up here.
    // Messages sent during createDialogWindow find no entry yet.
    bound()[w] = this;
    // Both handlers go through command, so the dialog can still refuse to end. Return becomes
    // command 1, and any other key passed to the handler becomes command 2.
    pd::setDialogHandlers(
        w, [this] { command(2); },
        wantsAllKeys_ ? std::function<void(uint32_t)>() : [this](uint32_t key) {
            command(key == pw::kVkReturn ? 1 : 2);
        });
    // The callback captures the handle and not the object, so an event that comes after the
    // binding is erased is dropped.
    pd::createTemplateControls(w, *t, [w](const pd::ControlEvent& e) {
        auto it = bound().find(w);
        if (it != bound().end()) it->second->controlEvent(e);
    });
    if (!initialise()) return result_ == kJxDlgDismissed ? kJxDlgDismissed : result_;
    return 0;
}

bool JxDlgImplWin32::initialise() {
    pw::WindowHandle w = window_;
    if (!dialog_->onInitDialog()) {
        result_ = kJxDlgDismissed;
        // In mode 0 endDialog only sets flags, and runModal destroys the window when it sees the
        // failed status.
        if (mode_ == 0) {
            endDialog(kJxDlgDismissed);
        } else if (window_) {
            // The opener reports the refusal once this object is no longer on the stack.
            {
                JxDlgLockGuard guard(lock_);
                closing_ = true;
            }
            pw::destroyWindow(window_);
        }
        return false;
    }
    // A modeless dialog that ended itself has lost its window by now. A modal one still has it and
    // goes on, but modalEnded_ is already set when runModal reaches its loop.
    if (window_ != w) return false;   // ended from its own initialisation
    if (centre_) centreWindow(w, owner_);
    // Unless the dialog chose its own, the first control that takes the tab key gets the focus.
    if (!dialog_->keepsFocus()) {
        for (pd::ControlHandle c : pd::dialogControls(w)) {
            if ((pd::controlStyle(c) & pd::kStyleTabStop) && pd::isControlVisible(c) && pd::isControlEnabled(c)) {
                pd::focusControl(c);
                break;
            }
        }
    }
    return true;
}

// Blocks until the dialog ends and returns the code given to endDialog, or the status from create
// if the dialog never opened.
int32_t JxDlgImplWin32::runModal(bool centre) {
    if (!isDialogThread()) return kJxDlgWrongThread;
    if (window_) return kJxDlgWindowExists;
    McDialog::closeMessageBox(owner_, nullptr);
    const int32_t status = create(centre, 0);
    if (status != 0) {
        // Refused at its initialisation: never shown.
        if (window_) pw::destroyWindow(window_);
        return status;
    }
    pw::WindowHandle w = window_;
    // The owner is disabled only after create has succeeded, so a refused dialog leaves nothing to
    // undo.
    pd::setOwnerEnabled(owner_, false);
    pw::showWindow(w, true);
    pd::bringToFront(w);
    focusWindowUnlessAControlHasIt();
    pw::runMessageLoop([this] { return modalEnded_; });
    // The owner is enabled before the window goes, so that it can take the activation back.
    pd::setOwnerEnabled(owner_, true);
    // The window may already have been destroyed inside the loop, in which case destroyed has
    // cleared window_.
    if (window_ == w) pw::destroyWindow(w);
    return result_;
}

// Returns without waiting for the dialog to end. A refusal at initialisation also returns 0, and
// the delegate has then been called with kJxDlgDismissed before the return.
int32_t JxDlgImplWin32::openModeless(bool centre, JxDialog::IDialogCompletionDelegate* delegate, void* userData,
                                     int32_t mode) {
    if (!isDialogThread()) return kJxDlgWrongThread;
    if (window_) return kJxDlgWindowExists;
    delegate_ = delegate;
    userData_ = userData;
    const int32_t status = create(centre, mode);
    if (status == kJxDlgDismissed) {
        // Refused at its initialisation: the window is gone and the opening
        // counts as done; the completion reports it and may delete us.
        JxDialog* dialog = dialog_;
        if (delegate) delegate->dialogFinished(dialog, kJxDlgDismissed, userData);
        return 0;
    }
    if (status != 0) return status;
    if (!window_) return kJxDlgWrongThread;
    // Undone by destroyed, or by the destructor if the object is deleted first.
    if (mode == 1) pd::setOwnerEnabled(owner_, false);
    pw::showWindow(window_, true);
    pd::bringToFront(window_);
    focusWindowUnlessAControlHasIt();
    return 0;
}

int32_t JxDlgImplWin32::createModeless(bool centre, JxDialog::IDialogCompletionDelegate* delegate, void* userData) {
    return openModeless(centre, delegate, userData, 2);
}

// Disables the owner like a modal dialog but returns at once; createModeless leaves the owner
// usable.
int32_t JxDlgImplWin32::showModeless(bool centre, JxDialog::IDialogCompletionDelegate* delegate, void* userData) {
    return openModeless(centre, delegate, userData, 1);
}

void JxDlgImplWin32::focusWindowUnlessAControlHasIt() {
    // A dialog without native controls (a widget tree) takes the keys itself.
    if (window_ && !dialog_->keepsFocus() && pd::dialogControls(window_).empty()) pw::setFocus(window_);
}

void JxDlgImplWin32::endDialog(int32_t result) {
    result_ = result;
    if (!window_) return;
    {
        JxDlgLockGuard guard(lock_);
        closing_ = true;
    }
    if (mode_ == 0) {
        modalEnded_ = true;   // the modal run destroys the window after its loop
        return;
    }
    JxDialog* dialog = dialog_;
    // Everything the report needs is copied before the window is destroyed, so no member has to be
    // read afterwards.
    JxDialog::IDialogCompletionDelegate* delegate = delegate_;
    void* userData = userData_;
    pw::destroyWindow(window_);
    // May delete the dialog and this implementation: nothing after it.
    if (delegate) delegate->dialogFinished(dialog, result, userData);
}

int32_t JxDlgImplWin32::setTitle(const char* utf8) {
    if (!window_ || !pd::setWindowTitle(window_, utf8)) return kJxDlgTitleFailed;
    return 0;
}

void JxDlgImplWin32::show(bool visible) {
    if (window_) pw::showWindow(window_, visible);
}

bool JxDlgImplWin32::isVisible() { return window_ && pd::isWindowShown(window_); }

// Fills only the gaps: ids already in the map keep their adapter, and controls with id -1 are
// skipped. The registered factory is asked first, and the built-in adapters serve when it returns
// null.
void JxDlgImplWin32::createControls(JxDlgMap& map) {
    if (!window_) return;
    Services& s = services();
    JxDlgAdapterFactory factory;
    void* context;
    {
        // The factory is copied under the lock but called outside it, so it may call
        // isDialogThread, which takes the same mutex, without a deadlock.
        std::lock_guard<std::mutex> lock(s.lock);
        factory = s.factory;
        context = s.factoryContext;
    }
    for (pd::ControlHandle c : pd::dialogControls(window_)) {
        const int32_t id = pd::controlId(c);
        if (id == -1 || map.count(id)) continue;
        IJxDlgCtrl* adapter = factory ? factory(c, this, context) : nullptr;
        if (!adapter) adapter = jxCreateControlAdapter(c, this);
        if (adapter) map[id] = adapter;
    }
}

// Posts a message instead of dispatching here, so the events run later from dialogProc. Holding
// the lock over both the test and the post keeps window_ from being cleared in between.
void JxDlgImplWin32::wake(uintptr_t wParam, intptr_t lParam) {
    JxDlgLockGuard guard(lock_);
    if (window_ && !closing_) pw::postMessage(window_, kWakeMessage, wParam, lParam);
}

void JxDlgImplWin32::startTimer(uint32_t intervalMs) {
    if (!window_) return;
    // There is one timer per dialog, so starting it again replaces the earlier interval.
    stopTimer();
    if (pw::setTimer(window_, kTimerId, intervalMs)) timerId_ = kTimerId;
}

void JxDlgImplWin32::stopTimer() {
    if (window_) stopTimerFor(window_);
    timerId_ = 0;
}

void JxDlgImplWin32::enableClose(bool enabled) {
    if (window_) pd::setCloseEnabled(window_, enabled);
}

// Ids 1 and 2 are OK and Cancel, which the dialog may refuse; other ids go to onCommand and do not
// end the dialog by themselves.
void JxDlgImplWin32::command(int32_t id) {
    if (!window_) return;
    if (id == 1) {
        if (dialog_->canEndWithOK()) endDialog(1);
    } else if (id == 2) {
        if (dialog_->canEndWithCancel()) endDialog(2);
    } else {
        dialog_->onCommand(id);
    }
}

void JxDlgImplWin32::controlEvent(const pd::ControlEvent& e) {
    if (!window_) return;
    using K = pd::ControlEventKind;
    switch (e.kind) {
    case K::Clicked:
        // A control that toggles reports a change under its group id, while other clicks are
        // treated as commands.
        if (e.toggles) dialog_->onControlChanged(e.groupId, true);
        else command(e.id);
        break;
    case K::TextChanged:
        if (!textBeingSet_) dialog_->onControlChanged(e.id, true);
        break;
    case K::ComboSelChanged:
        // The item's text copied into the edit field is not a second change.
        textBeingSet_ = true;
        pd::comboCopySelectionToEntry(e.control);
        textBeingSet_ = false;
        dialog_->onControlChanged(e.id, true);
        break;
    case K::FocusIn: dialog_->onControlFocus(e.id, true); break;
    case K::FocusOut: {
        // An edit field with an up-down buddy keeps its number in range.
        auto it = dialog_->controls().find(e.id);
        if (it != dialog_->controls().end())
            if (auto* edit = dynamic_cast<JxHWNDEditBoxAdapter*>(it->second)) edit->focusLost();
        dialog_->onControlFocus(e.id, false);
        break;
    }
    case K::TabChanged:
    case K::ListItemChanged: dialog_->onControlChanged(e.id, true); break;
    case K::SliderStep: {
        // With this style bit a drag is reported once, at its end, and only if the position
        // changed: a start of 10 and an end of 14 give one report, and a return to 10 gives none.
        // Without the bit, the first track event only records the start and each later one is
        // reported.
        const bool endOfDrag = (pd::controlStyle(e.control) & 0x80000) != 0;
        if (e.code == pd::kSliderThumbTrack) {
            if (!sliderDragging_) {
                sliderDragging_ = true;
                sliderStart_ = pd::sliderPosition(e.control);
            } else if (!endOfDrag) {
                dialog_->onControlChanged(e.id, true);
            }
        } else if (e.code == pd::kSliderEndTrack) {
            const bool moved = pd::sliderPosition(e.control) != sliderStart_;
            sliderDragging_ = false;
            if (endOfDrag && moved) dialog_->onControlChanged(e.id, true);
            // With -1 here, a later end of track that had no drag counts as moved for any other
            // position, so the change is still reported when the style bit is set.
            sliderStart_ = -1;
        } else if (e.code == pd::kSliderThumbPosition) {
            // During a drag the track events already cover the change, so this event counts only
            // on its own.
            if (!sliderDragging_) dialog_->onControlChanged(e.id, true);
        } else if (!endOfDrag) {
            dialog_->onControlChanged(e.id, true);
        }
        break;
    }
    }
}

void JxDlgImplWin32::destroyed() {
    pw::WindowHandle w = window_;
    {
        JxDlgLockGuard guard(lock_);
        // Set before anything else, so wake posts nothing more to a window that is going away.
        closing_ = true;
    }
    if (mode_ == 1) {
        pd::setOwnerEnabled(owner_, true);
        if (owner_) pd::bringToFront(owner_);
    }
    // Ends the modal loop even when the window was destroyed by something other than endDialog.
    if (mode_ == 0) modalEnded_ = true;
    stopTimerFor(w);
    // Called while window_ and the binding are still in place, so the dialog can still use methods
    // that need the window.
    dialog_->onDestroy();
    bound().erase(w);
    JxDlgLockGuard guard(lock_);
    window_ = nullptr;
}

intptr_t JxDlgImplWin32::dialogProc(pw::WindowHandle window, uint32_t message, uintptr_t wParam, intptr_t lParam) {
    auto it = bound().find(window);
    JxDlgImplWin32* impl = it != bound().end() ? it->second : nullptr;
    // The create message arrives before create has bound the window; 0 lets the creation continue.
    if (!impl && message == pw::kMsgCreate) return 0;
    if (!impl) return pw::defaultWindowProc(window, message, wParam, lParam);
    if (message == pw::kMsgGetDlgCode && impl->wantsAllKeys_) return pw::kDlgCodeWantAllKeys;
    switch (message) {
    case pw::kMsgDestroy:
        impl->destroyed();
        return 0;
    case kWakeMessage:
        if (wParam == kWakeCode) impl->dialog_->dispatchEvents();
        return 0;
    case pw::kMsgTimer:
        if (wParam == kTimerId) {
            impl->dialog_->onTimer(platform::tickCountMs());
            return 0;
        }
        break;
    case pw::kMsgCommand:
        // The low 16 bits carry the control id and the high ones a notification code, so
        // 0x00010002 is command 2.
        impl->command(static_cast<int32_t>(wParam & 0xFFFF));
        return 0;
    default: break;
    }
    intptr_t result = 0;
    // Gets what the switch did not answer, including timers with another id. Its result counts
    // only when it returns true; otherwise default processing follows.
    if (impl->dialog_->onMessage(message, wParam, lParam, &result)) return result;
    return pw::defaultWindowProc(window, message, wParam, lParam);
}

#pragma once

#include <cstdint>
#include <map>
#include <memory>

#include "app/dialogs/IJxDlgCtrl.h"
#include "app/dialogs/JxDlgLock.h"
#include "app/dialogs/JxDlgStatus.h"
#include "platform/window/Window.h"

class JxDlgImpl;

// Control id -> control; the map owns its controls.
using JxDlgMap = std::map<int32_t, IJxDlgCtrl*>;

// A native dialog run from a dialog template: its controls by id and a queue
// of events that any thread may post and that the dialog handles on its own
// loop turn. The object exists before its window and outlives it; the
// controls live only while the window does. UI thread, except postEvent.
class JxDialog {
public:
    class IDialogCompletionDelegate {
    public:
        virtual ~IDialogCompletionDelegate() = default;
        // A modeless dialog has ended and its window is gone.
        virtual void dialogFinished(JxDialog* dialog, int32_t result, void* userData) = 0;
    };

    static constexpr int32_t kEventCapacity = 1024;
    // flags bit 0x1: the dialog window wants every key (Return, Escape, Tab).
    JxDialog(void* moduleInstance, uint16_t templateId, platform::window::WindowHandle owner, uint32_t flags);
    virtual ~JxDialog();
    JxDialog(const JxDialog&) = delete;
    JxDialog& operator=(const JxDialog&) = delete;

    // Modeless with the owner disabled until the dialog ends.
    virtual int32_t showModeless(bool centre, IDialogCompletionDelegate* delegate, void* userData);
    // Returns when the dialog has ended: its result or a status.
    virtual int32_t runModal(bool centre);
    // Modeless, the owner left enabled.
    virtual int32_t createModeless(bool centre, IDialogCompletionDelegate* delegate, void* userData);
    virtual void endDialog(int32_t result);
    // False refuses the dialog (it ends with -1199).
    virtual bool onInitDialog();
    virtual void onDestroy();
    virtual bool onCommand(int32_t controlId) { (void)controlId; return false; }
    virtual void onControlChanged(int32_t controlId, bool byUser) { (void)controlId; (void)byUser; }
    virtual void onControlFocus(int32_t controlId, bool gained) { (void)controlId; (void)gained; }
    virtual void onEvent(int32_t code, int32_t a, int32_t b, int32_t c, int32_t d, int32_t e) {
        (void)code; (void)a; (void)b; (void)c; (void)d; (void)e;
    }
    virtual void onTimer(uint32_t tickMs) { (void)tickMs; }
    virtual bool canEndWithOK() { return true; }
    virtual bool canEndWithCancel() { return true; }
    virtual bool onMessage(uint32_t message, uintptr_t wParam, intptr_t lParam, intptr_t* result) {
        (void)message; (void)wParam; (void)lParam; (void)result;
        return false;
    }

    // The map's control, or the shared null control.
    IJxDlgCtrl& control(int32_t id);
    void* controlHandle(int32_t id) { return control(id).getHandle(); }
    int32_t enableControl(int32_t id, bool enabled) { control(id).setEnabled(enabled); return 0; }
    bool isControlEnabled(int32_t id) { return control(id).isEnabled(); }
    int32_t showControl(int32_t id, bool visible) { control(id).setVisible(visible); return 0; }
    bool isControlVisible(int32_t id) { return control(id).isVisible(); }

    platform::window::WindowHandle windowHandle();
    int32_t setTitle(const char* utf8);
    void show(bool visible);
    bool isVisible();
    void startTimer(uint32_t intervalMs);
    void stopTimer();
    void enableClose(bool enabled);

    // Any thread. Dropped when 1023 events already wait or after the window
    // was destroyed.
    void postEvent(int32_t code, int32_t a = 0, int32_t b = 0, int32_t c = 0, int32_t d = 0, int32_t e = 0);
    // The wake message reached the dialog: handles the events waiting now.
    void dispatchEvents();

    // A new window: the event queue takes posts again.
    void reopenEvents();

    bool keepsFocus() const { return keepsFocus_; }
    void setKeepsFocus(bool keeps) { keepsFocus_ = keeps; }
    JxDlgMap& controls() { return map_; }
    JxDlgImpl* implementation() { return impl_; }
    void* moduleInstance() const { return module_; }

protected:
    // Adds a control under id (owned from then on); false when the id is taken.
    bool addControl(int32_t id, IJxDlgCtrl* control);

private:
    struct EventRing {
        int32_t slots[kEventCapacity][6];
        int32_t read = -1;
        int32_t write = 0;
        bool closed = false;   // the window has gone: posts are dropped
        JxDlgLock lock;
    };

    // Seen by every dispatch on the stack, nested ones too: a handler that
    // deletes the dialog or ends its window stops all of them.
    struct DispatchState {
        bool deleted = false;
        uint32_t windowEnds = 0;
    };

    void* module_;
    JxDlgImpl* impl_ = nullptr;
    JxDlgMap map_;
    EventRing* ring_ = nullptr;
    std::shared_ptr<DispatchState> dispatch_ = std::make_shared<DispatchState>();
    bool keepsFocus_ = false;

    friend class JxDlgImplWin32;
};

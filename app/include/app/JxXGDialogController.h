#pragma once

#include <cstdint>

#include "app/JxViewController.h"
#include "app/dialogs/JxDialog.h"
#include "corelib/text/JxString.h"

class JxXGDialog;

// Runs one widget-tree dialog at a time, modal or modeless, for its
// application: ends it from the "okay" and "canc" widgets, Return and
// Escape, and reports the result (1 OK, 2 Cancel, -1199 dismissed by the
// application or refused at opening). UI thread.
class JxXGDialogController : public JxViewController, public JxDialog::IDialogCompletionDelegate {
public:
    class ICompletionDelegate {
    public:
        virtual ~ICompletionDelegate() = default;
        virtual void dialogCompleted(JxXGDialogController* controller, int32_t result) = 0;
    };

    enum KeyFlags : uint32_t { kReturnKeepsOpen = 0x1, kEscapeKeepsOpen = 0x2 };

    JxXGDialogController(JxApp* app, const JxString& title, const JxString& layoutName, uint32_t keyFlags);
    ~JxXGDialogController() override;

    // False at once when the application already has a dialog; otherwise
    // true unless the dialog layer failed (result -1200 or lower).
    bool runModal(int32_t* result);
    // Modeless over the disabled main window; false when refused.
    bool show(ICompletionDelegate* delegate);
    // Ends the dialog on its own loop turn, never inside the caller's stack.
    void endDialog(int32_t result);

    void widgetEvent(int code, XGWidget* source, void* data, void* context) override;
    // True lets the dialog open; the base takes the tree as its root.
    virtual bool widgetsLoaded(XGWidget* top);
    virtual bool canEndWithOK() { return true; }
    virtual bool canEndWithCancel() { return true; }
    virtual void widgetsUnloaded();

    void dialogFinished(JxDialog* dialog, int32_t result, void* userData) override;

    // Set by the application when it ends the dialog itself.
    void setDismissed(bool dismissed) { dismissed_ = dismissed; }
    bool dismissed() const { return dismissed_; }
    JxXGDialog* dialog() const { return dialog_; }
    // A box the dialog asks stands over the dialog, never behind it.
    platform::window::WindowHandle boxOwnerWindow() override;
    uint32_t keyFlags() const { return keyFlags_; }

private:
    JxXGDialog* newDialog();

    JxXGDialog* dialog_ = nullptr;
    bool dismissed_ = false;
    JxString layout_;
    JxString title_;
    uint32_t keyFlags_;
    ICompletionDelegate* delegate_ = nullptr;
    XGWidget* windowRoot_ = nullptr;
};

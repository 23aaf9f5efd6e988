/*
 * Runs a dialog for the application, either blocking in runModal or modeless through show, and
 * turns button clicks and keys into its result. Both entry points refuse to start while the
 * application already has a current dialog controller; otherwise they build the dialog and take
 * that slot. widgetEvent posts an end event to the dialog, after which a modal run hands back its
 * status and a modeless one reports through dialogFinished to the delegate. A dismissal replaces
 * the reported result with -1199.
 */
#include "app/JxXGDialogController.h"

#include "DialogEvents.h"

#include "app/JxApp.h"
#include "app/JxXGDialog.h"
#include "xg/widgets/XGRootWidget.h"
#include "xg/window/XGWindowPort.h"

namespace {
constexpr uint32_t kOkayId = 0x6F6B6179;   // "okay"
constexpr uint32_t kCancelId = 0x63616E63; // "canc"
}  // namespace

JxXGDialogController::JxXGDialogController(JxApp* app, const JxString& title, const JxString& layoutName,
                                           uint32_t keyFlags)
    : JxViewController(app, nullptr, false), layout_(layoutName), title_(title), keyFlags_(keyFlags) {}

JxXGDialogController::~JxXGDialogController() {
    if (app_ && app_->currentDialogController() == this) app_->setCurrentDialogController(nullptr);
    // A modeless dialog still open goes with its controller, which hears no
    // more of its tree while it does.
    widgetsUnloaded();
    JxXGDialog* dialog = dialog_;
    // Both members are cleared before the delete, so a dialogFinished call made while the dialog
    // is torn down would neither delete it a second time nor reach the delegate.
    dialog_ = nullptr;
    delegate_ = nullptr;
    delete dialog;
}

JxXGDialog* JxXGDialogController::newDialog() {
    return new JxXGDialog(title_, layout_, nullptr, app_->mainWindow(), app_->widgetFactory(), this, app_);
}

bool JxXGDialogController::runModal(int32_t* result) {
    if (!app_ || app_->currentDialogController()) return false;
    // A dismissal belongs to the run it ended.
    dismissed_ = false;
    dialog_ = newDialog();
    app_->setCurrentDialogController(this);
    if (XGRootWidget* main = app_->rootWidget()) main->resetState(kResetTransient);
    const int32_t status = dialog_->runModal(true);
    if (result) *result = status;
    delete dialog_;
    dialog_ = nullptr;
    if (dismissed_) {
        if (result) *result = -1199;
    } else {
        app_->setCurrentDialogController(nullptr);
    }
    // This tests the status, not the value stored in *result: -1199 gives true, -1200 and anything
    // below it false.
    return status > -1200;
}

bool JxXGDialogController::show(ICompletionDelegate* delegate) {
    if (!app_ || app_->currentDialogController()) return false;
    dismissed_ = false;
    delegate_ = delegate;
    dialog_ = newDialog();
    app_->setCurrentDialogController(this);
    if (XGRootWidget* main = app_->rootWidget()) main->resetState(kResetTransient);
    const int32_t status = dialog_->showModeless(true, this, nullptr);
    if (status == 0) return true;
    // During a refused opening dialogFinished may already have emptied the slot, and the delegate
    // may have let another controller take it, so only our own entry is cleared.
    if (app_->currentDialogController() == this) app_->setCurrentDialogController(nullptr);
    // A refused opening has already reported -1199 and freed the dialog.
    delete dialog_;
    dialog_ = nullptr;
    return false;
}

void JxXGDialogController::dialogFinished(JxDialog* dialog, int32_t result, void*) {
    if (app_ && app_->currentDialogController() == this) app_->setCurrentDialogController(nullptr);
    if (dialog == dialog_) {
        delete dialog_;
        dialog_ = nullptr;
    }
    if (dismissed_) result = -1199;
    // The slot is free and the dialog deleted by now, so the delegate can start another
    // controller's dialog from this call.
    if (delegate_) delegate_->dialogCompleted(this, result);
}

platform::window::WindowHandle JxXGDialogController::boxOwnerWindow() {
    platform::window::WindowHandle own = dialog_ ? dialog_->windowHandle() : nullptr;
    return own ? own : JxViewController::boxOwnerWindow();
}

void JxXGDialogController::endDialog(int32_t result) {
    if (dialog_) dialog_->postEvent(kJxXGDialogEndEvent, result);
}

void JxXGDialogController::widgetEvent(int code, XGWidget* source, void* data, void* context) {
    JxViewController::widgetEvent(code, source, data, context);
    if (!dialog_ || !source) return;
    if (code == kXGNotifyClicked) {
        if (source->getId() == kOkayId) endDialog(1);
        else if (source->getId() == kCancelId) dialog_->postEvent(kJxXGDialogEndEvent, 2);
        return;
    }
    if (code != kXGNotifyKeyDown || !data) return;
    // Only the low 16 bits are compared as the key code: 0x0001001B becomes 0x001B.
    const int key = static_cast<int>(*static_cast<const uint32_t*>(data) & 0xFFFF);
    if (key == kXGKeyEscape && !(keyFlags_ & kEscapeKeepsOpen)) dialog_->postEvent(kJxXGDialogEndEvent, 2);
    // A focused text field or menu keeps its Return.
    if (key == kXGKeyReturn && !(keyFlags_ & kReturnKeepsOpen) && !source->isRootFocus()) endDialog(1);
}

bool JxXGDialogController::widgetsLoaded(XGWidget* top) {
    root_ = top;
    windowRoot_ = top ? top->getRoot() : nullptr;
    if (windowRoot_) windowRoot_->setController(this, nullptr);
    return true;
}

void JxXGDialogController::widgetsUnloaded() {
    if (windowRoot_) windowRoot_->setController(nullptr, nullptr);
    // Clearing the pointer makes a second call harmless, which matters because the destructor
    // calls this too.
    windowRoot_ = nullptr;
    root_ = nullptr;
}

/*
 * Runs a dialog window whose content is a widget layout and whose decisions belong to a
 * controller. The window starts from one shared template; onInitDialog then attaches a root
 * widget, loads the layout, lets the controller accept it and fits the window to it. Ending
 * normally starts with a posted kJxXGDialogEndEvent, which onEvent checks with the controller
 * before it calls endDialog.
 */
#include "app/JxXGDialog.h"

#include "DialogEvents.h"

#include "app/JxXGDialogController.h"
#include "app/JxXGWidgetFactory.h"
#include "app/dialogs/JxDlgImplWin32.h"
#include "platform/window/Messages.h"
#include "xg/core/XGRuntime.h"
#include "xg/widgets/XGRootWidget.h"
#include "xg/widgets/XGTextWidget.h"

namespace pd = platform::dialogs;
namespace pw = platform::window;

const pd::DialogTemplate kJxXGDialogTemplate{
    pd::kStylePopup | pd::kStyleCaption | pd::kStyleSysMenu | pd::kStyleModalFrame | pd::kStyleSetFont |
        pd::kStyleFixedSys,
    0, 0, 309, 177, "MS Shell Dlg", 8, nullptr, 0};

namespace {
constexpr uint32_t kWantsAllKeys = 0x1;

// Called while the base constructor's arguments are built, so the template is registered before
// JxDialog gets its id. The static makes that happen once for all dialogs.
uint16_t registeredTemplate() {
    static const bool once = [] {
        registerDialogTemplate(nullptr, kJxXGDialogTemplateId, &kJxXGDialogTemplate);
        return true;
    }();
    (void)once;
    return kJxXGDialogTemplateId;
}
}  // namespace

JxXGDialog::JxXGDialog(const JxString& title, const JxString& layoutName, void* moduleInstance,
                       platform::window::WindowHandle owner, JxXGWidgetFactory* factory,
                       JxXGDialogController* controller, JxApp*)
    : JxDialog(moduleInstance, registeredTemplate(), owner, kWantsAllKeys), title_(title), layout_(layoutName),
      factory_(factory), controller_(controller) {}

bool JxXGDialog::onInitDialog() {
    JxDialog::onInitDialog();
    setTitle(title_.cString());
    root_ = XGAttachWindow(windowHandle());
    if (!root_) return false;
    // Starts as failed, so that without a factory the dialog is refused.
    int32_t status = -1;
    XGWidget* top = factory_ ? factory_->loadLayout(layout_.cString(), root_, &status) : nullptr;
    bool accepted = status == 0 && top != nullptr;
    if (accepted && controller_) accepted = controller_->widgetsLoaded(top);
    // Whatever the answer: the window takes the layout's size.
    root_->growBy(0, 0);
    // The root keeps the template's size; the layout's own decides.
    const XGRect frame = top ? top->getFrame() : root_->getFrame();
    // right and bottom equal the size only for a frame that starts at 0, 0. A size of 0 keeps the
    // template's.
    const int width = frame.right, height = frame.bottom;
    if (width > 0 && height > 0) platform::dialogs::setDialogClientSize(windowHandle(), width, height);
    root_->setVisible(true, true);
    return accepted;
}

void JxXGDialog::onDestroy() {
    // The controller hears of the end before both pointers are cleared, and it is not deleted
    // here.
    if (controller_) controller_->widgetsUnloaded();
    controller_ = nullptr;
    root_ = nullptr;
    JxDialog::onDestroy();
}

void JxXGDialog::onEvent(int32_t code, int32_t a, int32_t, int32_t, int32_t, int32_t) {
    if (code != kJxXGDialogEndEvent) return;
    // 1 asks about OK and 2 about Cancel, and a refusal leaves the dialog open. Another result,
    // say 5, ends it unasked.
    if (a == 1 && controller_ && !controller_->canEndWithOK()) return;
    if (a == 2 && controller_ && !controller_->canEndWithCancel()) return;
    // From here on onMessage finds no root, so an activation during the closing cannot start an
    // edit.
    root_ = nullptr;
    endDialog(a);
}

bool JxXGDialog::onMessage(uint32_t message, uintptr_t wParam, intptr_t, intptr_t*) {
    // Losing the keyboard or a sizing ends the port's edit field, but the
    // field keeps the focus: without its edit the keys typed went nowhere.
    const bool back = (message == pw::kMsgActivate && wParam != pw::kActivateInactive) ||
                      (message == pw::kMsgSize && wParam == pw::kSizeRestored);
    if (!back || !root_) return false;
    auto* field = dynamic_cast<XGTextEditWidget*>(root_->getFocusWidget());
    if (field && field->activatesOnFocus() && !field->isEditing() && field->isVisible(true) &&
        field->isEffectivelyEnabled())
        field->beginEditing();
    return false;
}

bool JxXGDialog::canEndWithOK() { return !controller_ || controller_->canEndWithOK(); }
bool JxXGDialog::canEndWithCancel() { return !controller_ || controller_->canEndWithCancel(); }

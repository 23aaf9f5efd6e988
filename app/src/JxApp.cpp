/*
 * Ties one application object to a window it is handed, and routes events between that window, the
 * dialogs and the view controllers. init must succeed before posted events are accepted, and exit
 * or a closing window takes the hooks off again. Menu commands, preference changes and file dialog
 * results are not handled on the spot: pushAndWake queues them and posts a wake code, which
 * returns through onPortMessage to processUIEvents. While dialogController_ is set, it is asked
 * before or instead of mainController_.
 */
#include "app/JxApp.h"

#include "DialogEvents.h"

#include "app/JxVersion.h"
#include "app/JxXGDialog.h"
#include "app/JxXGDialogController.h"
#include "app/dialogs/JxDlgImpl.h"
#include "app/dialogs/McFileDialog.h"
#include "app/dialogs/McMessageBoxService.h"
#include "corelib/files/JxFileSystem.h"
#include "xg/core/XGRuntime.h"

namespace {
constexpr uint32_t kWakeCode = 1;
}  // namespace

JxApp::JxApp() = default;

JxApp::~JxApp() {
    if (dialogServicesStarted_) shutdownDialogServices();
    delete mainController_;
    delete preferences_;
}

XGRootWidget* JxApp::attachWindow(platform::window::WindowHandle window) {
    return XGAttachWindow(window);
}

bool JxApp::init(const KaLaunchRecord& record) {
    // running_ goes up only at the end, so postUIEvent refuses events posted while the parts are
    // being loaded.
    running_ = false;
    if (!dialogServicesStarted_) initDialogServices(0, nullptr, nullptr);
    dialogServicesStarted_ = true;
    resourcesFolder_ = record.resourcesFolder;
    mainWindow_ = record.mainWindow;
    instance_ = record.instance;
    productName_ = versionString(record.moduleInstance, 0);
    internalName_ = versionString(record.moduleInstance, 1);
    version_ = versionNumber(record.moduleInstance);
    if (!record.language.isEmpty()) language_ = record.language;
    // The language must be settled first, as it names the file: "deu" gives appStrings_deu.json,
    // looked for in the resources folder and, if that load fails, in its strings subfolder.
    const JxString fileName = JxString::formatted("appStrings_%s.json", language_.cString());
    if (stringTable_.load(pathJoin(resourcesFolder_, fileName)) != 0)
        stringTable_.load(pathJoin(pathJoin(resourcesFolder_, "strings"), fileName));
    quitCallback_ = record.quitCallback;
    if (internalName_.isEmpty()) internalName_ = productName_;
    delete preferences_;
    preferences_ = new JxPreferences(productName_, JxString());
    preferences_->load();
    toolkitStarted_ = XGInitialize(record.moduleInstance, 1);
    root_ = attachWindow(mainWindow_);
    if (root_) {
        kind_ = record.kind;
        if (XGWindowPort* port = root_->getPort()) port->setMsgHandler(this, nullptr);
        root_->setCallback(&JxApp::rootCallback, this);
    } else {
        kind_ = 0;
    }
    running_ = initialised_ = root_ != nullptr;
    return running_;
}

void JxApp::rootCallback(int code, XGWidget*, void* data, void* userData) {
    auto* app = static_cast<JxApp*>(userData);
    if (!app) return;
    switch (code) {
    case kXGNotifyPortDetaching: app->closeWindow(); break;
    case kXGNotifyRootResized: app->rootResized(data && *static_cast<bool*>(data)); break;
    case kXGNotifyResizeBegin: app->resizeBegin(); break;
    case kXGNotifyResizeEnd: app->resizeEnd(); break;
    case kXGNotifyWindowDestroyed: app->windowDestroyed(); break;
    default: break;
    }
}

// The order matters. running_ drops first so that nothing new is posted, the window is unhooked
// while the root still exists, preferences are saved before they are deleted, and the main
// controller goes before XGShutdown because its destructor still works on widgets.
void JxApp::exit() {
    running_ = false;
    queue_.clear();
    if (root_) {
        root_->closeModalLayer(true);
        closeWindow();
    }
    root_ = nullptr;
    if (preferences_) preferences_->save();
    delete preferences_;
    preferences_ = nullptr;
    delete mainController_;
    mainController_ = nullptr;
    if (toolkitStarted_) XGShutdown();
    toolkitStarted_ = false;
    if (dialogServicesStarted_) shutdownDialogServices();
    dialogServicesStarted_ = false;
    resetFields();
}

// Drops pointers without deleting them, so exit has to free what the app owns beforehand. The
// language returns to eng, which the next init keeps when its record names none.
void JxApp::resetFields() {
    kind_ = 0;
    dialogController_ = nullptr;
    mainWindow_ = nullptr;
    widgetFactory_ = nullptr;
    instance_ = nullptr;
    quitCallback_ = nullptr;
    resourcesFolder_ = JxString();
    queue_.clear();
    productName_ = JxString();
    internalName_ = JxString();
    version_ = 0;
    language_ = "eng";
    stringTable_.reset();
    initialised_ = false;
}

// Reached from exit and from the port-detaching notification. The handler and the callback are
// cleared before root_ is dropped, so the window cannot call into an app that has let go of it. A
// second call only cancels dialogs.
void JxApp::closeWindow() {
    cancelModalDialog();
    if (root_) {
        if (XGWindowPort* port = root_->getPort()) port->setMsgHandler(nullptr, nullptr);
        root_->setCallback(nullptr, nullptr);
        root_ = nullptr;
    }
}

void JxApp::cancelModalDialog() {
    platform::window::WindowHandle owner = dialogOwnerWindow();
    McDialog::closeMessageBox(owner, nullptr);
    if (JxViewController* current = dialogController_) {
        // Cleared before endDialog, so events that arrive while the dialog ends no longer go to
        // its controller.
        dialogController_ = nullptr;
        if (auto* controller = dynamic_cast<JxXGDialogController*>(current)) {
            controller->setDismissed(true);
            // The run that made the dialog deletes it, never this call.
            if (JxXGDialog* dialog = controller->dialog()) dialog->endDialog(-1199);
        }
    }
    McDialog::closeFileDialog(owner, nullptr);
}

void JxApp::showMessage(int32_t iconKind, const char* text) {
    if (root_) root_->resetState(kResetTransient);
    McDialog::MessageBoxRequest request;
    request.owner = dialogOwnerWindow();
    request.title = productName_.cString();
    request.text = text ? text : "";
    request.iconKind = iconKind;
    McDialog::showMessageBoxAsync(request, -1, this, nullptr);
}

void JxApp::askQuestion(int32_t messageId, int32_t buttonSet, const char* text, void* userData,
                        const char* checkBoxLabel) {
    if (root_) root_->resetState(kResetTransient);
    McDialog::MessageBoxRequest request;
    request.owner = dialogOwnerWindow();
    request.title = productName_.cString();
    request.text = text ? text : "";
    request.iconKind = 3;
    request.buttonSet = buttonSet;
    request.withCheckBox = checkBoxLabel && *checkBoxLabel;
    request.checkBoxText = checkBoxLabel ? checkBoxLabel : "";
    McDialog::showMessageBoxAsync(request, messageId, this, userData);
}

// Takes ownership. The equality test keeps a repeated call from deleting the controller in use,
// and null just removes the current one.
void JxApp::setMainViewController(JxViewController* controller) {
    if (controller == mainController_) return;
    delete mainController_;
    mainController_ = controller;
}

void JxApp::onPortMessage(uint32_t code, uint32_t, void*) {
    if (code == kWakeCode) processUIEvents();
}

// False can mean two things: the queue refused the event, or the event was queued but no wake
// could be posted, and then it waits for a later one.
bool JxApp::pushAndWake(const JxUIEvent& event) {
    if (!queue_.push(event)) return false;
    XGWindowPort* port = root_ ? root_->getPort() : nullptr;
    return port && port->postDeferred(kWakeCode, 0);
}

bool JxApp::postUIEvent(const JxUIEvent& event) {
    if (!running_) return false;
    return pushAndWake(event);
}

void JxApp::processUIEvents() {
    // The count is fixed at the start, so events pushed by handlers wait for their own wake
    // instead of keeping this loop alive. With 3 queued and one pushed meanwhile, this pass takes
    // 3 and leaves 1. A wake that finds the queue empty does nothing.
    const int32_t count = queue_.count();
    for (int32_t i = 0; i < count; ++i) {
        JxUIEvent event;
        if (!queue_.take(event)) break;
        if (!handleUIEvent(event)) break;
    }
}

bool JxApp::handleUIEvent(const JxUIEvent& event) {
    if (event.code == kJxUIEventFileDialogDone && jxVariantPointer(event.value["app"]) == this) return true;
    // A menu command goes to the open dialog alone, while other events reach both controllers, the
    // dialog's first.
    if (event.code == kJxUIEventMenuCommand && dialogController_) {
        dialogController_->handleAppEvent(event);
        return true;
    }
    if (dialogController_) dialogController_->handleAppEvent(event);
    if (mainController_) mainController_->handleAppEvent(event);
    return true;
}

bool JxApp::queryMenuCommand(int32_t command, JxMenuItemState* state) {
    if (dialogController_) return dialogController_->handleMenuCommand(command, state);
    if (mainController_) return mainController_->handleMenuCommand(command, state);
    return false;
}

// Asks for the state at the moment of the choice and drops a disabled command. The command itself
// runs later, from the queue.
void JxApp::handleMenuCommand(int32_t command) {
    JxMenuItemState state;
    queryMenuCommand(command, &state);
    if (!state.enabled || !running_) return;
    JxUIEvent event;
    event.code = kJxUIEventMenuCommand;
    event.value = JxVariant(command);
    pushAndWake(event);
}

// Changes the value in memory only; exit writes the file. Controllers hear of it through the
// queued event, which is skipped when the app is not running.
void JxApp::setPreference(const char* key, const JxVariant& value) {
    if (!preferences_) return;
    preferences_->set(key, value);
    JxUIEvent event;
    event.code = kJxUIEventPreferenceChanged;
    event.value.makeDictionary();
    event.value["key"] = JxVariant(key ? key : "");
    event.value["value"] = value;
    if (running_) pushAndWake(event);
}

JxVariant JxApp::getPreference(const char* key, const JxVariant& defaultValue) {
    if (!preferences_) return JxVariant();
    return preferences_->get(key, defaultValue);
}

void JxApp::fileDialogCompleted(int32_t dialogId, bool success, const McDialog::FileDialogResult* result) {
    if (!success) return;
    JxUIEvent event;
    event.code = kJxUIEventFileDialogDone;
    event.value.makeDictionary();
    event.value["app"] = jxPointerVariant(this);
    event.value["dlgID"] = JxVariant(dialogId);
    JxVariant& files = event.value["files"];
    files.makeArray();
    if (result)
        for (uint32_t i = 0; i < result->count; ++i) files.append(JxVariant(result->files[i] ? result->files[i] : ""));
    event.value["dir"] = JxVariant(result && result->dir ? result->dir : "");
    if (running_) pushAndWake(event);
}

JxString JxApp::resourcePath(const char* relativePath) const {
    JxString url;
    if (!fileUrlFromPath(pathJoin(resourcesFolder_, relativePath ? relativePath : ""), url)) return JxString();
    return url;
}

// The unsigned comparison also refuses negative widths: -1 becomes 4294967295, above the limit of
// 2147483647 that holds without a root. Both bounds are inclusive.
bool JxApp::acceptsWidth(int32_t width) const {
    const uint32_t low = root_ ? static_cast<uint32_t>(root_->getMinimumSize().width) : 0;
    const uint32_t high = root_ ? static_cast<uint32_t>(root_->getMaximumSize().width) : INT_MAX;
    return low <= static_cast<uint32_t>(width) && static_cast<uint32_t>(width) <= high;
}

bool JxApp::acceptsHeight(int32_t height) const {
    const uint32_t low = root_ ? static_cast<uint32_t>(root_->getMinimumSize().height) : 0;
    const uint32_t high = root_ ? static_cast<uint32_t>(root_->getMaximumSize().height) : INT_MAX;
    return low <= static_cast<uint32_t>(height) && static_cast<uint32_t>(height) <= high;
}

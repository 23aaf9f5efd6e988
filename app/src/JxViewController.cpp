/*
 * Connects a widget tree to the code behind it and arranges such controllers in a tree of their
 * own. Widget notifications come in through onWidgetNotify, application events through
 * handleAppEvent and menu commands through handleMenuCommand; the last two pass down to children.
 * File dialog results take a detour over the app's queue and return to the controller whose
 * pointer they carry. The tab controller shows one controller's view at a time and follows the
 * value of its selector widget.
 */
#include "app/JxViewController.h"

#include <cstring>
#include <vector>

#include "app/JxApp.h"
#include "app/JxXGWidgetFactory.h"
#include "app/dialogs/McMessageBoxService.h"

JxViewController::JxViewController(JxApp* app, XGWidget* root, bool ownsRoot)
    : app_(app), root_(root), ownsRoot_(ownsRoot) {
    if (root_) root_->setController(this, nullptr);
}

// The root is loaded without a parent, so this controller owns it. Without a factory, or when
// loading fails, the controller has no root, and users of rootWidget have to check for that.
JxViewController::JxViewController(JxApp* app, const char* layoutName) : app_(app) {
    JxXGWidgetFactory* factory = app_ ? app_->widgetFactory() : nullptr;
    if (!factory) return;
    int32_t status = 0;
    if (XGWidget* root = factory->loadLayout(layoutName, nullptr, &status)) {
        root_ = root;
        ownsRoot_ = true;
        root_->setController(this, nullptr);
    }
}

JxViewController::~JxViewController() {
    // The widget lets go first, so that nothing below can notify a controller that is half
    // destroyed.
    if (root_) root_->setController(nullptr, nullptr);
    parent_ = nullptr;
    // Children go before the root: a child's destructor still asks its own root for a parent, and
    // that widget may live inside this root.
    for (uint32_t i = 0; i < children_.count(); ++i) delete children_.at(i);
    children_.removeAll();
    // A root inserted into another widget belongs to that widget.
    if (root_ && !root_->getParent() && ownsRoot_) delete root_;
    root_ = nullptr;
}

// Takes ownership, as the destructor deletes each child. A child must therefore be added once and
// to one parent.
void JxViewController::addChild(JxViewController* child) {
    if (!child) return;
    child->parent_ = this;
    children_.append(child);
}

void JxViewController::onWidgetNotify(int code, XGWidget* source, void* data, void* context) {
    widgetEvent(code, source, data, context);
}

void JxViewController::widgetEvent(int code, XGWidget* source, void*, void*) {
    if (code == kXGNotifyPortDetaching && source && source == root_) {
        // viewClosed runs while root_ can still be used. Afterwards root_ is null, so the
        // destructor does not delete a widget whose window is going away.
        viewClosed();
        root_->setController(nullptr, nullptr);
        root_ = nullptr;
    }
}

void JxViewController::handleAppEvent(const JxUIEvent& event) {
    if (event.code == kJxUIEventFileDialogDone && jxVariantPointer(event.value["vc"]) == this) {
        const JxVariant& files = event.value["files"];
        std::vector<std::string> paths;
        for (uint32_t i = 0; i < files.count(); ++i) {
            const JxString* text = files.at(i).asString();
            paths.emplace_back(text ? text->cString() : "");
        }
        // Pointers are taken only once paths is complete, since a growing vector may move its
        // strings. They hold just for the call below.
        std::vector<char*> pointers;
        for (std::string& p : paths) pointers.push_back(p.data());
        const JxString* dirText = event.value["dir"].asString();
        std::string dir = dirText ? dirText->cString() : "";
        McDialog::FileDialogResult result;
        result.files = pointers.data();
        result.count = static_cast<uint32_t>(pointers.size());
        result.dir = dir.data();
        fileDialogCompleted(event.value["dlgID"].toInt32(), &result);
        return;
    }
    for (uint32_t i = 0; i < children_.count(); ++i) children_.at(i)->handleAppEvent(event);
}

bool JxViewController::handleMenuCommand(int32_t command, JxMenuItemState* state) {
    for (uint32_t i = 0; i < children_.count(); ++i)
        if (children_.at(i)->handleMenuCommand(command, state)) return true;
    return false;
}

// The result is delivered from the event queue, not from inside the dialog's callback, and is
// dropped if the app is not running.
void JxViewController::fileDialogFinished(int32_t dialogId, bool success, const McDialog::FileDialogResult* result) {
    if (!success || !app_) return;
    JxUIEvent event;
    event.code = kJxUIEventFileDialogDone;
    event.value.makeDictionary();
    event.value["vc"] = jxPointerVariant(this);
    event.value["dlgID"] = JxVariant(dialogId);
    JxVariant& files = event.value["files"];
    files.makeArray();
    if (result) {
        for (uint32_t i = 0; i < result->count; ++i) files.append(JxVariant(result->files[i] ? result->files[i] : ""));
        event.value["dir"] = JxVariant(result->dir ? result->dir : "");
    } else {
        event.value["dir"] = JxVariant("");
    }
    app_->postUIEvent(event);
}

void JxViewController::dismissTransientUI(uint32_t flags) {
    if (root_ && root_->getRoot()) root_->getRoot()->resetState(flags);
}

bool JxTabViewController::setViewControllers(const JxArray<JxViewController*>& controllers) {
    // Tab values start at 0, so a maximum of 2 asks for exactly 3 controllers. A mismatch changes
    // nothing. Null entries are kept below, so that each index still matches its tab.
    if (!tabSelector_ || static_cast<uint32_t>(tabSelector_->getMaximum() + 1) != controllers.count()) return false;
    tabs_.removeAll();
    active_ = nullptr;
    for (uint32_t i = 0; i < controllers.count(); ++i) {
        JxViewController* c = controllers.at(i);
        tabs_.append(c);
        if (c && c->rootWidget()) c->rootWidget()->setVisible(false, true);
    }
    // Setting the value brings in widgetEvent, which shows the first tab. active_ is null by now,
    // so no old view is told to disappear.
    tabSelector_->markValueDirty();
    tabSelector_->setValueNotify(0, false, true);
    return true;
}

void JxTabViewController::widgetEvent(int code, XGWidget* source, void* data, void* context) {
    JxViewController::widgetEvent(code, source, data, context);
    if ((code != kXGNotifyValueByUser && code != kXGNotifyValueByProgram) || !source || source != tabSelector_) return;
    const int index = source->getValue();
    if (index < 0 || static_cast<uint32_t>(index) >= tabs_.count()) return;
    if (JxViewController* old = active_) {
        if (old->rootWidget()) {
            old->viewWillDisappear();
            old->rootWidget()->setVisible(false, false);
            old->viewDidDisappear();
        }
    }
    active_ = tabs_.at(static_cast<uint32_t>(index));
    if (active_ && active_->rootWidget()) {
        active_->viewWillAppear();
        active_->rootWidget()->setVisible(true, false);
        active_->viewDidAppear();
    }
    if (root_) root_->invalidate();
}

// Only the active tab answers, even if it declines the command; children are asked just when no
// tab is active.
bool JxTabViewController::handleMenuCommand(int32_t command, JxMenuItemState* state) {
    if (active_) return active_->handleMenuCommand(command, state);
    return JxViewController::handleMenuCommand(command, state);
}

namespace {

void openBox(JxApp* app, JxViewController* controller, int32_t messageId, int32_t iconKind, int32_t buttonSet,
             const char* text, void* userData, const char* checkBoxText) {
    if (!app) return;
    McDialog::MessageBoxRequest request;
    request.owner = controller ? controller->boxOwnerWindow() : app->mainWindow();
    request.title = app->productName().cString();
    request.text = text ? text : "";
    request.iconKind = iconKind;
    request.buttonSet = buttonSet;
    request.withCheckBox = checkBoxText && *checkBoxText;
    request.checkBoxText = checkBoxText ? checkBoxText : "";
    // 30 is 0x1E, the same bits as kResetTransient, so an open modal layer stays.
    if (XGRootWidget* root = app->rootWidget()) root->resetState(30);
    McDialog::showMessageBoxAsync(request, messageId, controller, userData);
}

}  // namespace

platform::window::WindowHandle JxViewController::boxOwnerWindow() { return app_ ? app_->mainWindow() : nullptr; }

void JxViewController::showMessage(int32_t messageId, int32_t iconKind, const char* text, void* userData) {
    openBox(app_, this, messageId, iconKind, 0, text, userData, nullptr);
}

void JxViewController::askQuestion(int32_t messageId, int32_t buttonSet, const char* text, void* userData,
                                   const char* checkBoxText) {
    openBox(app_, this, messageId, 3, buttonSet, text, userData, checkBoxText);
}

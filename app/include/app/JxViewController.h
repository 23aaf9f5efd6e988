#pragma once

#include <cstdint>

#include "app/JxUIEvent.h"
#include "app/dialogs/McDialog.h"
#include "corelib/containers/JxArray.h"
#include "corelib/text/JxString.h"
#include "platform/window/Window.h"
#include "xg/widgets/XGRootWidget.h"
#include "xg/widgets/XGWidget.h"

class JxApp;

// What a controller may say about a menu item when asked.
struct JxMenuItemState {
    bool enabled = true;
    bool checked = false;
    JxString text;
};

// Drives one widget tree and sits in a tree of controllers through which the
// application hands down UI events and menu commands.
class JxViewController : public XGWidget::INotifyReceiver,
                         public McDialog::IMsgBoxCompletionDelegate,
                         public McDialog::IFileDlgCompletionDelegate {
public:
    JxViewController(JxApp* app, XGWidget* root, bool ownsRoot);
    // Loads the layout through the application's widget factory; a failed
    // load leaves a controller without a root.
    JxViewController(JxApp* app, const char* layoutName);
    ~JxViewController() override;
    JxViewController(const JxViewController&) = delete;
    JxViewController& operator=(const JxViewController&) = delete;

    void onWidgetNotify(int code, XGWidget* source, void* data, void* context) override;
    virtual void widgetEvent(int code, XGWidget* source, void* data, void* context);
    virtual void viewWillAppear() {}
    virtual void viewDidAppear() {}
    virtual void viewWillDisappear() {}
    virtual void viewDidDisappear() {}
    virtual void handleAppEvent(const JxUIEvent& event);
    virtual bool handleMenuCommand(int32_t command, JxMenuItemState* state);
    virtual void fileDialogCompleted(int32_t dialogId, const McDialog::FileDialogResult* result) {
        (void)dialogId;
        (void)result;
    }
    virtual void viewClosed() {}
    // The window this controller's message boxes and questions stand over:
    // the application's main window; a dialog's own window for a dialog.
    virtual platform::window::WindowHandle boxOwnerWindow();

    void msgBoxCompleted(int32_t messageId, int32_t result, bool checked, void* userData) override {
        (void)messageId; (void)result; (void)checked; (void)userData;
    }
    // The file-dialog face: runs on the dialog's worker thread and only posts.
    void fileDialogCompleted(int32_t dialogId, bool success, const McDialog::FileDialogResult* result) override {
        fileDialogFinished(dialogId, success, result);
    }
    void fileDialogFinished(int32_t dialogId, bool success, const McDialog::FileDialogResult* result);

    void dismissTransientUI(uint32_t flags);
    // Boxes over the main window; the answer comes to msgBoxCompleted.
    void showMessage(int32_t messageId, int32_t iconKind, const char* text, void* userData);
    void askQuestion(int32_t messageId, int32_t buttonSet, const char* text, void* userData,
                     const char* checkBoxText);

    template <class W>
    bool getWidget(W*& out, uint32_t id) const {
        out = nullptr;
        if (!root_) return false;
        out = dynamic_cast<W*>(root_->findChild(id, true));
        return out != nullptr;
    }

    // Takes ownership of child and becomes its parent.
    void addChild(JxViewController* child);

    JxApp* app() const { return app_; }
    XGWidget* rootWidget() const { return root_; }
    JxViewController* parent() const { return parent_; }
    uint32_t childCount() const { return children_.count(); }
    JxViewController* childAt(uint32_t index) const { return children_.at(index); }

protected:
    JxApp* app_;
    XGWidget* root_ = nullptr;
    bool ownsRoot_ = false;
    JxViewController* parent_ = nullptr;
    JxArray<JxViewController*> children_{8};
};

// Shows one of several child controllers at a time, chosen by the integer
// value of a tab selector widget.
class JxTabViewController : public JxViewController {
public:
    using JxViewController::JxViewController;
    ~JxTabViewController() override = default;

    // Refused when there is no selector or its maximum + 1 is not the count.
    bool setViewControllers(const JxArray<JxViewController*>& controllers);
    void widgetEvent(int code, XGWidget* source, void* data, void* context) override;
    bool handleMenuCommand(int32_t command, JxMenuItemState* state) override;

    void setTabSelector(XGWidget* selector) { tabSelector_ = selector; }
    JxViewController* activeTab() const { return active_; }

protected:
    JxArray<JxViewController*> tabs_{8};
    JxViewController* active_ = nullptr;
    XGWidget* tabSelector_ = nullptr;
};

// A pointer carried in a variant (opaque to everyone but its owner).
inline JxVariant jxPointerVariant(const void* p) { return JxVariant(static_cast<uint64_t>(reinterpret_cast<uintptr_t>(p))); }
inline const void* jxVariantPointer(const JxVariant& v) {
    return v.type() == JxVariant::kUInt64 ? reinterpret_cast<const void*>(static_cast<uintptr_t>(v.toUInt64())) : nullptr;
}

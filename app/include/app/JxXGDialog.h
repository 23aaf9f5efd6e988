#pragma once

#include <cstdint>

#include "app/dialogs/JxDialog.h"
#include "corelib/text/JxString.h"
#include "platform/dialogs/DialogWindow.h"

class JxApp;
class JxXGDialogController;
class JxXGWidgetFactory;
class XGRootWidget;

// The dialog template every widget-tree dialog is built on: no controls,
// 309 x 177 dialog units, a caption and a system menu.
constexpr uint16_t kJxXGDialogTemplateId = 129;
extern const platform::dialogs::DialogTemplate kJxXGDialogTemplate;

// A native dialog whose whole client area is a widget tree loaded from a
// layout file. Wants every key, so Return, Escape and Tab reach the tree.
class JxXGDialog final : public JxDialog {
public:
    JxXGDialog(const JxString& title, const JxString& layoutName, void* moduleInstance,
               platform::window::WindowHandle owner, JxXGWidgetFactory* factory, JxXGDialogController* controller,
               JxApp* app);
    ~JxXGDialog() override = default;

    bool onInitDialog() override;
    void onDestroy() override;
    // Event 1001 (result): asks the controller for OK and Cancel, then ends.
    void onEvent(int32_t code, int32_t a, int32_t b, int32_t c, int32_t d, int32_t e) override;
    bool canEndWithOK() override;
    bool canEndWithCancel() override;
    // The window's activation and sizing: a field that edits when focused
    // takes up its edit again, which the window ended.
    bool onMessage(uint32_t message, uintptr_t wParam, intptr_t lParam, intptr_t* result) override;

    XGRootWidget* rootWidget() const { return root_; }

private:
    JxString title_;
    JxString layout_;
    XGRootWidget* root_ = nullptr;   // the window port's; not owned
    JxXGWidgetFactory* factory_;
    JxXGDialogController* controller_;
};

#pragma once

#include <cstdint>

#include "app/dialogs/JxDlgImpl.h"
#include "app/dialogs/JxDlgLock.h"
#include "platform/dialogs/DialogWindow.h"
#include "platform/dialogs/NativeControls.h"

// Templates by (module instance, id); a null module stands for the program.
// The table must outlive every dialog made from it.
void registerDialogTemplate(void* moduleInstance, uint16_t id, const platform::dialogs::DialogTemplate* t);
const platform::dialogs::DialogTemplate* findDialogTemplate(void* moduleInstance, uint16_t id);

// The window side of a dialog over platform/window: the window comes from a
// registered template, its native controls get adapters, its messages
// become the dialog's operations. Runs on the dialog thread only.
class JxDlgImplWin32 final : public JxDlgImpl {
public:
    static constexpr uint32_t kWakeMessage = 0x0400 + 133;
    static constexpr uint32_t kWakeCode = 0x434B4556;   // "CKEV"
    static constexpr uint32_t kTimerId = 1001;

    JxDlgImplWin32(JxDialog* dialog, void* moduleInstance, uint16_t templateId,
                   platform::window::WindowHandle owner, uint32_t flags);
    ~JxDlgImplWin32() override;

    platform::window::WindowHandle windowHandle() override { return window_; }
    int32_t showModeless(bool centre, JxDialog::IDialogCompletionDelegate* delegate, void* userData) override;
    int32_t runModal(bool centre) override;
    int32_t createModeless(bool centre, JxDialog::IDialogCompletionDelegate* delegate, void* userData) override;
    void endDialog(int32_t result) override;
    int32_t setTitle(const char* utf8) override;
    void show(bool visible) override;
    bool isVisible() override;
    void createControls(JxDlgMap& map) override;
    // Any thread.
    void wake(uintptr_t wParam, intptr_t lParam) override;
    void startTimer(uint32_t intervalMs) override;
    void stopTimer() override;
    void enableClose(bool enabled) override;

    // For the adapters: a text set by the program is not a user's change.
    void setTextBeingSet(bool on) { textBeingSet_ = on; }
    bool textBeingSet() const { return textBeingSet_; }
    JxDialog* dialog() const { return dialog_; }
    platform::window::WindowHandle owner() const { return owner_; }
    int32_t mode() const { return mode_; }
    // What a control reports, turned into the dialog's operations.
    void controlEvent(const platform::dialogs::ControlEvent& event);

private:
    static intptr_t dialogProc(platform::window::WindowHandle window, uint32_t message, uintptr_t wParam,
                               intptr_t lParam);
    int32_t create(bool centre, int32_t mode);
    int32_t openModeless(bool centre, JxDialog::IDialogCompletionDelegate* delegate, void* userData, int32_t mode);
    bool initialise();
    void command(int32_t id);
    void focusWindowUnlessAControlHasIt();
    void stopTimerFor(platform::window::WindowHandle window);
    void destroyed();

    uint16_t templateId_;
    platform::window::WindowHandle owner_;
    void* module_;
    platform::window::WindowHandle window_ = nullptr;
    int32_t result_ = 2;
    bool centre_ = true;
    JxDialog* dialog_;
    int32_t mode_ = 0;
    bool textBeingSet_ = false;
    bool sliderDragging_ = false;
    int32_t sliderStart_ = -1;
    uint32_t timerId_ = 0;
    JxDlgLock lock_;
    bool closing_ = false;
    bool wantsAllKeys_;
    bool modalEnded_ = false;
    JxDialog::IDialogCompletionDelegate* delegate_ = nullptr;
    void* userData_ = nullptr;
};

#pragma once

#include <cstdint>

#include "app/dialogs/JxDialog.h"
#include "platform/window/Window.h"

class IJxDlgCtrl;
class JxDlgImplWin32;

// The window side of a JxDialog.
class JxDlgImpl {
public:
    virtual ~JxDlgImpl() = default;
    virtual platform::window::WindowHandle windowHandle() = 0;
    virtual int32_t showModeless(bool centre, JxDialog::IDialogCompletionDelegate* delegate, void* userData) = 0;
    virtual int32_t runModal(bool centre) = 0;
    virtual int32_t createModeless(bool centre, JxDialog::IDialogCompletionDelegate* delegate, void* userData) = 0;
    virtual void endDialog(int32_t result) = 0;
    virtual int32_t setTitle(const char* utf8) = 0;
    virtual void show(bool visible) = 0;
    virtual bool isVisible() = 0;
    virtual void createControls(JxDlgMap& map) = 0;
    virtual void wake(uintptr_t wParam, intptr_t lParam) = 0;
    virtual void startTimer(uint32_t intervalMs) = 0;
    virtual void stopTimer() = 0;
    virtual void enableClose(bool enabled) = 0;
};

// An optional first-chance creator of control adapters: (control window,
// owner, context) -> an adapter or null.
using JxDlgAdapterFactory = IJxDlgCtrl* (*)(void* control, JxDlgImplWin32* owner, void* context);

// Process-wide set-up of the dialog layer, counted. The first call fixes the
// dialog thread. flags bit 0x1: Return and Escape answer message boxes.
int32_t initDialogServices(uint32_t flags, JxDlgAdapterFactory factory, void* factoryContext);
int32_t shutdownDialogServices();
// The thread that set the layer up (the calling thread when nobody did).
bool isDialogThread();
// Centres window on reference (its parent, else the desktop's work area)
// and keeps it inside the work area of its monitor.
void centreWindow(platform::window::WindowHandle window, platform::window::WindowHandle reference);

// The theme functions answer as when the theme library is missing.
bool isThemeDialogTextureEnabled(platform::window::WindowHandle window);
int32_t enableThemeDialogTexture(platform::window::WindowHandle window, uint32_t flags);

#pragma once

// The toolkit's start and stop, and the plain entry points of the shell.
// UI thread only.

#include <cstdint>

#include "platform/window/Window.h"
#include "xg/core/XGTypes.h"

class XGRootWidget;

// Counted: only the first call starts the toolkit; always true.
bool XGInitialize(void* moduleInstance, uint32_t flags);
// The call that balances the first start stops the toolkit; extra calls do nothing.
void XGShutdown();
bool XGIsRunning();
// The toolkit's window class name ("XGWINDOW-<instance>").
const char* XGWindowClassName();

// The procedure of the toolkit's window class: it answers what a port
// passes on, and alone serves class windows without a port.
intptr_t XGWindowClassProc(platform::window::WindowHandle window, uint32_t message, uintptr_t wParam,
                           intptr_t lParam);
// Whether window was made by the toolkit's class and is still alive.
bool XGIsClassWindow(platform::window::WindowHandle window);

// Puts a port on an existing window; its root, or null.
XGRootWidget* XGAttachWindow(platform::window::WindowHandle window);
// A child widget window in parent, with a port; its root, or null for a
// parent that is not a window. The window comes back through outWindow even
// when no port could be attached.
XGRootWidget* XGCreateChildWindow(platform::window::WindowHandle parent, int x, int y, int width, int height,
                                  platform::window::WindowHandle* outWindow);
void XGDestroyWindow(platform::window::WindowHandle window);
// Adds a font file (UTF-8 path) to the private fonts; false without graphics.
bool XGAddFontFile(const char* path);
XGPoint XGGetCursorPos();
void XGSetCursorPos(const XGPoint& p);
// The toolkit keeps no such state.
bool XGWantsAllKeys();

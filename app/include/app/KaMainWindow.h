#pragma once

#include <cstdint>
#include <vector>

#include "corelib/text/JxString.h"
#include "platform/window/Window.h"

class KaAppManager;

// The process's one application manager (null before the entry makes it).
KaAppManager* kaAppManager();
void setKaAppManager(KaAppManager* manager);

// The procedure of every unit window of class "CORVANEEDIT".
intptr_t mainWindowProc(platform::window::WindowHandle window, uint32_t message, uintptr_t wParam, intptr_t lParam);
// A new hidden top-level window of the class with its menu.
platform::window::WindowHandle createMainWindow();
// Centres a window in the work area of its monitor (stepped per unit).
void centreWindow(platform::window::WindowHandle window);
// The close box: hides the window; the last visible one quits when every
// application agrees.
void toggleAppWindow(uint32_t deviceKey);
void collectAppWindows(std::vector<platform::window::WindowHandle>& out);
// The loop's accelerators: a key press the window does not claim as text
// input becomes its menu command.
bool translateAcceleratorKey(platform::window::WindowHandle window, uint32_t virtualKey, uint32_t character,
                             uint32_t modifiers);
// A file handed over by a later start ("": only raise): the first window
// comes forward and receives the path as a forwarded-file message.
void kaReceiveHandover(const JxString& path);
// Set by the end of the program's message loop.
bool kaQuitRequested();
void kaPostQuit();
void kaResetQuit();

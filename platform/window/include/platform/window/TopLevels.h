#pragma once

#include <string>

// Top-level windows of any program on the display, by title: found through
// a connection of our own, so another process's window can be restored and
// raised. Any thread.
namespace platform::window {

// Maps (restores) and raises the first top-level whose title is exactly
// title, and asks for it to become active; false when none has it or there
// is no display.
bool raiseTopLevelByTitle(const std::string& title);
// The same for the first top-level whose window class (WM_CLASS, any letter
// case) is className; this layer's top-levels of a registered class carry it.
bool raiseTopLevelByClass(const std::string& className);

}  // namespace platform::window

#pragma once

#include <cstdint>
#include <functional>

#include "platform/window/Window.h"

// Dialog windows made from templates: a top-level window of platform/window
// sized in dialog units, with the template's controls as GTK widgets laid
// over its client area. Dialog units follow the dialog font's base units
// (x * horizontal / 4, y * vertical / 8). UI thread only.
namespace platform::dialogs {

// Window and control style bits the layer reads from templates.
enum : uint32_t {
    kStyleGroup = 0x00020000,          // starts a group (radio buttons)
    kStyleTabStop = 0x00010000,
    kStyleDisabled = 0x08000000,
    kStyleVisible = 0x10000000,
    kStyleSysMenu = 0x00080000,
    kStyleCaption = 0x00C00000,
    kStylePopup = 0x80000000u,
    kStyleModalFrame = 0x00000080,     // DS_MODALFRAME
    kStyleSetFont = 0x00000040,        // DS_SETFONT
    kStyleFixedSys = 0x00000008,       // DS_FIXEDSYS
};

// One control of a template. className is the system class the control
// stands for ("Button", "Edit", "ComboBox", "Static", "msctls_trackbar32",
// "msctls_progress32", "msctls_updown32", "SysTabControl32",
// "SysListView32"); style its low word selects the kind within the class.
struct ControlTemplate {
    const char* className;
    int32_t id;
    uint32_t style;
    int x, y, cx, cy;      // dialog units
    const char* text;
};

// A string the dialog's initialisation puts into a list of a combo box.
struct DialogInitString {
    int32_t controlId;
    const char* text;
};

struct DialogTemplate {
    uint32_t style;
    int x, y, cx, cy;      // dialog units
    const char* font;
    int pointSize;
    const ControlTemplate* controls;
    int controlCount;
    // Applied in order when the controls are made; an entry for a control
    // that is no combo box ends the list.
    const DialogInitString* init = nullptr;
    int initCount = 0;
};

// Pixels of a dialog-unit rectangle.
void dialogUnitsToPixels(int* x, int* y, int* cx, int* cy);

// A top-level window for the template, owned by owner (transient for it),
// running proc. Hidden until shown. Null off the UI thread or without a
// display.
window::WindowHandle createDialogWindow(const DialogTemplate& t, window::WindowHandle owner, window::WindowProc proc);
// Ask before the window goes: the title bar's close calls onClose instead
// of destroying the window; Return and Escape pressed where no control
// keeps them call onKey (virtual key) unless wantsAllKeys.
void setDialogHandlers(window::WindowHandle dialog, std::function<void()> onClose,
                       std::function<void(uint32_t key)> onKey);
// A message hook of the dialog's keys: a press of Tab, a letter or a digit
// anywhere in the dialog, its controls included, goes to hook first (virtual
// key, modifier bits); true swallows it. Null removes it.
void setDialogKeyHook(window::WindowHandle dialog, std::function<bool(uint32_t key, uint32_t modifiers)> hook);
void setCloseEnabled(window::WindowHandle window, bool enabled);
bool isCloseEnabled(window::WindowHandle window);
bool setWindowTitle(window::WindowHandle window, const char* utf8);
bool isWindowShown(window::WindowHandle window);
// A dialog window's client area to a new size (it stays fixed-size).
void setDialogClientSize(window::WindowHandle window, int width, int height);
// Moves the top-level window and raises it with the keyboard focus.
void bringToFront(window::WindowHandle window);

// The window's frame on the screen (a child's: its top-level's).
window::Rect windowRect(window::WindowHandle window);
void moveWindow(window::WindowHandle window, int x, int y);
// The work area of the monitor nearest to a screen point.
window::Rect workAreaAt(int x, int y);
// The frame a window opened for owner is centred over: the owner's top-level
// while it is shown, else another shown top-level of the program (not
// except), else the primary monitor's work area; never a hidden window's.
window::Rect placementArea(window::WindowHandle owner, window::WindowHandle except = nullptr);

}  // namespace platform::dialogs

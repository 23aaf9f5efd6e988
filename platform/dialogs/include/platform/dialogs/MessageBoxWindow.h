#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/window/Window.h"

// A message-box window made of GTK widgets: icon, text, optional check box
// and a row of push buttons, shown modeless beside its owner. GTK is touched
// only on the UI thread.
namespace platform::dialogs {

struct BoxButton {
    int32_t id = 0;
    std::string label;   // '&' marks the mnemonic
};

struct BoxSpec {
    window::WindowHandle owner = nullptr;
    std::string title;
    std::string text;
    int32_t iconKind = 0;   // 1 warning, 2 error, 3 question, else information
    bool withCheckBox = false;
    std::string checkBoxText;
    bool checked = false;
    std::vector<BoxButton> buttons;   // left to right; the synchronous box's default is the first
    // The focus starts on this button (else the first); Return presses the
    // button the focus is on, this one when it is on none.
    int32_t enterId = 0;
    int32_t escapeId = 0;             // the button Escape presses
    int width = 0, height = 0;        // the box's size in pixels
    bool closable = true;             // false: the title bar's close is greyed
};

struct BoxCallbacks {
    std::function<void(int32_t id)> button;   // a click, Return or Escape
    std::function<void()> closeRequested;     // the title bar's close
};

struct Box;
using BoxHandle = Box*;

// Null when there is no display.
BoxHandle createBox(const BoxSpec& spec, BoxCallbacks callbacks);
void destroyBox(BoxHandle box);
bool isBoxChecked(BoxHandle box);
// The box's GTK window (for tests and the keyboard).
void* boxWindow(BoxHandle box);
// Disables or enables the owner's top-level window for input; an open
// chooser it owns keeps it disabled until the chooser closes.
void setOwnerEnabled(window::WindowHandle owner, bool enabled);
bool isOwnerEnabled(window::WindowHandle owner);
// The synchronous box: a GtkMessageDialog run in a nested main loop (every
// other window keeps its events) over a disabled owner, with the buttons
// given (response ids are the buttons' ids) and an optional check box under
// the text. shown gets the box's handle once it is on screen. Returns the
// id of the button that answered; closeId when the title bar's close or
// Escape ended it (0: the close is greyed and Escape does nothing).
int32_t runMessageDialog(const BoxSpec& spec, int32_t closeId, bool* checked, const std::function<void(void*)>& shown);
// Answers a running synchronous box as if button id were pressed.
void answerMessageDialog(void* handle, int32_t id);
// The GTK window of a synchronous box's handle.
void* messageDialogWindow(void* handle);

// Pixel size of text in the dialog font: widest line and one line's height.
void measureText(const std::string& text, int* widestLine, int* lineHeight);
// The dialog font's average character width and height (base units).
void dialogBaseUnits(int* horizontal, int* vertical);

}  // namespace platform::dialogs

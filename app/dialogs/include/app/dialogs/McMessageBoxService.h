#pragma once

#include <functional>
#include <string>
#include <vector>

#include "app/dialogs/McMessageBox.h"

// The program's asynchronous message boxes on GTK windows, one registry for
// the process. UI thread only; from another thread nothing happens.
namespace McDialog {

// Opens the box and returns at once; false when it could not be shown.
bool showMessageBoxAsync(const MessageBoxRequest& request, int32_t messageId, IMsgBoxCompletionDelegate* delegate,
                         void* userData);
// The synchronous box: returns the result code once it is answered (the
// rest of the program keeps running meanwhile), 6 when the program closed
// it, -1 off the dialog thread. checked: the check box's state at the end.
int32_t showMessageBox(const MessageBoxRequest& request, bool* checked);
// The window of the owner's synchronous box (tests); null when none runs.
void* syncMessageBoxWindow(OwnerWindow owner);
// Centres window on parent (else its own parent, else the desktop) and
// keeps it inside the work area of the reference's monitor.
void centreOnParent(void* window, void* parent);

// Closes the owner's box without reporting its answer; callback runs after.
void closeMessageBox(OwnerWindow owner, const std::function<void()>& callback);
bool isMessageBoxOpen(OwnerWindow owner);
// What the open boxes show, one "text|label,label" each (labels without
// their '&'), asynchronous boxes first (tests).
std::vector<std::string> shownMessageBoxes();
// The GTK window of the owner's box (tests).
void* messageBoxWindow(OwnerWindow owner);

}  // namespace McDialog

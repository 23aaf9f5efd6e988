#pragma once

#include <functional>

#include "app/dialogs/McMessageBox.h"

// The program's asynchronous message boxes on GTK windows, one registry for
// the process. UI thread only; from another thread nothing happens.
namespace McDialog {

// Opens the box and returns at once; false when it could not be shown.
bool showMessageBoxAsync(const MessageBoxRequest& request, int32_t messageId, IMsgBoxCompletionDelegate* delegate,
                         void* userData);
// Closes the owner's box without reporting its answer; callback runs after.
void closeMessageBox(OwnerWindow owner, const std::function<void()>& callback);
bool isMessageBoxOpen(OwnerWindow owner);
// The GTK window of the owner's box (tests).
void* messageBoxWindow(OwnerWindow owner);

}  // namespace McDialog

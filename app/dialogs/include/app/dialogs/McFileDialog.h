#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "app/dialogs/McDialog.h"

// File and folder dialogs: each runs on a worker thread of its own, which
// hands the chooser to the UI thread and waits for it, then reports to the
// delegate on the worker. One per owner window; the program may close it.
namespace McDialog {

struct FileDialogRequest {
    void* owner = nullptr;            // platform::window::WindowHandle; null: the desktop
    int32_t mode = 0;                 // 0 open, 1 save, 2 choose folder
    std::string title;
    std::string initialFolder;        // empty: the documents folder
    std::string filter;               // "text|pattern|...||"
    std::string fileName;             // save only
    std::string defaultExtension;
    bool allowMultiple = false;
};

// The worker's id (non-zero), or 0 when it could not start.
uintptr_t showFileDialog(const FileDialogRequest& request, int32_t dialogId, IFileDlgCompletionDelegate* delegate);
// Closes the owner's dialog unreported, waiting up to 2000 ms for its worker
// while the UI loop keeps running; then the callback. UI thread.
void closeFileDialog(void* owner, const std::function<void()>& callback);
bool isFileDialogOpen(void* owner);
// The chooser's GTK dialog of the owner (tests); null while none is shown.
void* fileDialogWindow(void* owner);

}  // namespace McDialog

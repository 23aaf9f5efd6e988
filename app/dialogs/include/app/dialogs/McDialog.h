#pragma once

#include <cstdint>

// The dialog layer's completion faces: how a message box and a threaded file
// dialog report back to whoever opened them.
namespace McDialog {

// Message-box results.
enum MsgBoxResult : int32_t { kResultOK = 0, kResultCancel = 1, kResultYes = 2, kResultNo = 3,
                              kResultTryAgain = 4, kResultContinue = 5 };

// Message-box button sets: which buttons a question offers decides which
// results it can give, so an asker names the set whose results it handles.
enum MsgBoxButtons : int32_t { kButtonsOK = 0, kButtonsOKCancel = 1, kButtonsYesNo = 2, kButtonsYesNoCancel = 3,
                               kButtonsRetryCancel = 4, kButtonsCancelTryContinue = 5 };

class IMsgBoxCompletionDelegate {
public:
    virtual ~IMsgBoxCompletionDelegate() = default;
    virtual void msgBoxCompleted(int32_t messageId, int32_t result, bool checked, void* userData) = 0;
};

// What a file dialog chose: UTF-8 paths in the chooser's order and its folder.
struct FileDialogResult {
    char** files = nullptr;
    uint32_t count = 0;
    char* dir = nullptr;
};

class IFileDlgCompletionDelegate {
public:
    virtual ~IFileDlgCompletionDelegate() = default;
    // Runs on the file dialog's worker thread.
    virtual void fileDialogCompleted(int32_t dialogId, bool success, const FileDialogResult* result) = 0;
};

}  // namespace McDialog

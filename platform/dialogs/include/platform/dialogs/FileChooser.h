#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "platform/window/Window.h"

// File and folder choosers on GTK. They run on the UI thread without
// blocking its loop: open returns at once and the answer comes to a callback.
namespace platform::dialogs {

enum class ChooserMode { Open = 0, Save = 1, Folder = 2 };

struct ChooserSpec {
    window::WindowHandle owner = nullptr;
    ChooserMode mode = ChooserMode::Open;
    std::string title;
    std::string initialFolder;
    std::vector<std::pair<std::string, std::string>> filters;   // text, pattern ("*.a;*.b")
    std::string fileName;           // save: the name offered
    std::string defaultExtension;   // save: added to a name not ending in it or in a filter's "*.ext"
    bool allowMultiple = false;     // open only
};

// ok false for cancel; files in the chooser's order; dir the folder of the
// chosen files (the chosen folder itself), else the chooser's folder.
using ChooserDone = std::function<void(bool ok, const std::vector<std::string>& files, const std::string& dir)>;

struct Chooser;
using ChooserHandle = Chooser*;

// UI thread. Null when there is no display; done runs once, on the UI thread.
// The owner's window takes no input while the chooser is open, whatever
// else enables it meanwhile, and takes it again before done runs.
ChooserHandle openChooser(const ChooserSpec& spec, ChooserDone done);
// Ends the chooser as cancelled (done runs with ok false).
void cancelChooser(ChooserHandle chooser);
// The chooser's GTK dialog (tests).
void* chooserWindow(ChooserHandle chooser);
// Runs work on the UI thread's loop; any thread.
void postToUiThread(std::function<void()> work);

}  // namespace platform::dialogs

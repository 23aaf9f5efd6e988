#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "corelib/text/JxString.h"
#include "platform/window/Window.h"

// The binding of the web-view module that shows help pages inside a window.
// Process-wide and counted: every successful load needs one unload. UI thread.
enum : int32_t {
    kWebViewNoParent = -20001,
    kWebViewNoEntry = -20002,
    kWebViewNoOutput = -20003,
    kWebViewNotCreated = -20005,
    kWebViewNoModule = -20006,
};

// Loads "libJxWebView.so" from the module folder (setWebViewFolder; the
// program's folder by default), OLE initialised for the thread first, or
// counts one more load: 0, or -20006 without the module.
int32_t loadWebViewLibrary();
// Any thread: maps the module and the libraries it needs (WebKit's, some
// ninety) without binding it, counting a load or touching OLE, so that a
// later loadWebViewLibrary only binds it: 0, or -20006 without the module.
// They stay mapped because the module is linked to stay once loaded.
int32_t mapWebViewLibrary();
// A hidden child of parent over {x, y, x + width, y + height} in *outWindow:
// 0; -20001 no parent, -20003 no outWindow, -20002 no create entry (*outWindow
// null), -20005 the module made no window.
int32_t createWebView(platform::window::WindowHandle parent, int32_t x, int32_t y, int32_t width,
                      int32_t height, platform::window::WindowHandle* outWindow);
// Loads url into a web view: the load entry's result, -20002 without it.
int32_t webViewLoadURL(platform::window::WindowHandle view, const JxString& url);
// Destroys a web view through the module.
void destroyWebView(platform::window::WindowHandle view);
// Counts one load less; the last frees the module and uninitialises OLE.
void unloadWebViewLibrary();
// Loads not yet given back (0: the module is not loaded).
int32_t webViewLoadCount();
// The folder the module is loaded from ("" puts the program's folder back).
void setWebViewFolder(const JxString& folder);
// Where a program in programFolder looks for the module, in order: beside
// itself, in an install's lib/kasmoedit beside its bin folder, and in
// buildFolder, the build tree's module folder ("" for none).
std::vector<std::string> webViewModuleFolders(const std::string& programFolder, const std::string& buildFolder);
// The first of those folders that holds the module, "" for none.
std::string findWebViewFolder(const std::string& programFolder, const std::string& buildFolder);

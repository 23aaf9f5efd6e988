#pragma once

#include <cstdint>

// The web-view module "libJxWebView.so": a page view laid over a rectangle
// of a parent window's client area. Windows are platform/window handles;
// every entry is called on the UI thread.
extern "C" {

struct JxWebViewRect {
    int32_t left, top, right, bottom;   // in the parent's client area
};

// A child window of parent over rect showing an empty page; null on failure.
typedef void* (*JxWebViewCreateFn)(void* parent, const JxWebViewRect* rect);
// Destroys a window made by the create entry.
typedef void (*JxWebViewDestroyFn)(void* window);
// Starts loading a NUL-terminated UTF-16 address: 0, or -1 for a window the
// module did not make or an address that is not UTF-16.
typedef int32_t (*JxWebViewLoadUrlFn)(void* window, const uint16_t* url);

}  // extern "C"

namespace platform::webview {
inline constexpr const char* kModuleName = "libJxWebView.so";
inline constexpr const char* kCreateEntry = "jxwebview_dll_create";
inline constexpr const char* kDestroyEntry = "jxwebview_dll_destroy";
inline constexpr const char* kLoadUrlEntry = "jxwebview_dll_loadurl";
}  // namespace platform::webview

// The web view's three entry points, recording what they are given. A
// rectangle whose left edge is -1 makes no window.

#include <cstdint>
#include <string>
#include <vector>

#include "TestWebViewState.h"

namespace {
TestWebViewState gState;
}

extern "C" {

__attribute__((visibility("default"))) TestWebViewState* jxwebview_test_state() { return &gState; }

__attribute__((visibility("default"))) void* jxwebview_dll_create(void* parent, const JxWebViewRect* rect) {
    gState.lastParent = parent;
    gState.lastRect = *rect;
    if (rect->left == -1) return nullptr;
    return reinterpret_cast<void*>(gState.nextWindow += 0x10);
}

__attribute__((visibility("default"))) int32_t jxwebview_dll_loadurl(void*, const uint16_t* url) {
    std::string text;
    for (const uint16_t* p = url; *p; ++p) text += *p < 0x80 ? char(*p) : '?';
    gState.urls.push_back(text);
    return 0;
}

__attribute__((visibility("default"))) void jxwebview_dll_destroy(void* window) { gState.destroyed.push_back(window); }

}  // extern "C"

#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/webview/JxWebView.h"

// What the test web-view module was given ("jxwebview_test_state").
struct TestWebViewState {
    void* lastParent = nullptr;
    JxWebViewRect lastRect{};
    std::vector<std::string> urls;
    std::vector<void*> destroyed;
    uintptr_t nextWindow = 0x7000;
};

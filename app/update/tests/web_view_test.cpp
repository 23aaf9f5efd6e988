#include <gtest/gtest.h>

#include <dlfcn.h>

#include <string>

#include "app/update/KaWebView.h"
#include "module/TestWebViewState.h"
#include "platform/ole/Ole.h"
#include "platform/window/Window.h"
#include "testsupport/TempFolder.h"

namespace {

namespace pw = platform::window;

const std::string kTestModule = std::string(KASMO_TEST_WEBVIEW_DIR) + "/libJxWebView.so";

// Whether the module is in the process, without loading it.
bool moduleLoaded(const std::string& path) {
    void* h = ::dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD);
    if (h) ::dlclose(h);
    return h != nullptr;
}

TestWebViewState* moduleState() {
    void* h = ::dlopen(kTestModule.c_str(), RTLD_NOW | RTLD_NOLOAD);
    if (!h) return nullptr;
    auto state = reinterpret_cast<TestWebViewState* (*)()>(::dlsym(h, "jxwebview_test_state"));
    ::dlclose(h);
    return state ? state() : nullptr;
}

struct WebViewBinding : ::testing::Test {
    void SetUp() override { setWebViewFolderForTesting(KASMO_TEST_WEBVIEW_DIR); }
    void TearDown() override {
        while (webViewLoadCount() > 0) unloadWebViewLibrary();
        setWebViewFolderForTesting("");
    }
};

TEST_F(WebViewBinding, LoadsAreCountedAndTheLastUnloadFreesTheModule) {
    const int ole = platform::ole::oleInitCount();
    ASSERT_EQ(loadWebViewLibrary(), 0);
    EXPECT_EQ(platform::ole::oleInitCount(), ole + 1);
    ASSERT_EQ(loadWebViewLibrary(), 0);
    EXPECT_EQ(platform::ole::oleInitCount(), ole + 1);   // once per module load
    unloadWebViewLibrary();
    EXPECT_EQ(webViewLoadCount(), 1);
    EXPECT_TRUE(moduleLoaded(kTestModule));
    unloadWebViewLibrary();
    EXPECT_EQ(webViewLoadCount(), 0);
    EXPECT_FALSE(moduleLoaded(kTestModule));
    EXPECT_EQ(platform::ole::oleInitCount(), ole);
    unloadWebViewLibrary();   // without a load: nothing to give back
    EXPECT_EQ(platform::ole::oleInitCount(), ole);
}

TEST_F(WebViewBinding, MissingModuleIsMinus20006AndLeavesOleAsItWas) {
    testsupport::TempFolder empty{"kasmo-nowebview"};
    setWebViewFolderForTesting(empty.path().c_str());
    const int ole = platform::ole::oleInitCount();
    EXPECT_EQ(loadWebViewLibrary(), kWebViewNoModule);
    EXPECT_EQ(webViewLoadCount(), 0);
    EXPECT_EQ(platform::ole::oleInitCount(), ole);
}

TEST_F(WebViewBinding, CreateChecksItsArgumentsAndPassesTheRectangle) {
    auto* parent = reinterpret_cast<pw::WindowHandle>(0x1000);
    pw::WindowHandle view = reinterpret_cast<pw::WindowHandle>(0x1);
    EXPECT_EQ(createWebView(nullptr, 0, 0, 10, 10, &view), kWebViewNoParent);
    EXPECT_EQ(createWebView(parent, 0, 0, 10, 10, nullptr), kWebViewNoOutput);
    // Not loaded: no create entry.
    EXPECT_EQ(createWebView(parent, 0, 0, 10, 10, &view), kWebViewNoEntry);
    EXPECT_EQ(view, nullptr);
    EXPECT_EQ(webViewLoadURL(view, "https://example.invalid/"), kWebViewNoEntry);

    ASSERT_EQ(loadWebViewLibrary(), 0);
    TestWebViewState* state = moduleState();
    ASSERT_NE(state, nullptr);
    ASSERT_EQ(createWebView(parent, 12, 34, 400, 300, &view), 0);
    EXPECT_NE(view, nullptr);
    EXPECT_EQ(state->lastParent, parent);
    EXPECT_EQ(state->lastRect.left, 12);
    EXPECT_EQ(state->lastRect.top, 34);
    EXPECT_EQ(state->lastRect.right, 412);
    EXPECT_EQ(state->lastRect.bottom, 334);
    EXPECT_EQ(webViewLoadURL(view, "file:///help/index.html"), 0);
    ASSERT_EQ(state->urls.size(), 1u);
    EXPECT_EQ(state->urls[0], "file:///help/index.html");
    destroyWebView(view);
    ASSERT_EQ(state->destroyed.size(), 1u);
    EXPECT_EQ(state->destroyed[0], view);

    // The module made no window.
    EXPECT_EQ(createWebView(parent, -1, 0, 10, 10, &view), kWebViewNotCreated);
    EXPECT_EQ(view, nullptr);
}


}  // namespace

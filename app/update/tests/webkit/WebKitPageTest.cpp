// The real web-view module over WebKitGTK under the test's own X display.
// A program of its own: WebKit's threads outlive the test, which the leak
// checker's stop-the-world cannot cope with.

#include <gtest/gtest.h>

#include <dlfcn.h>

#include <string>

#include "app/update/KaWebView.h"
#include "platform/window/Window.h"
#include "platform/window/testing/Xvfb.h"
#include "testsupport/TempFolder.h"

namespace {

namespace pw = platform::window;

// WebKit itself: a local page in a window of ours, its title read back.
TEST(WebViewModule, LocalPageLoadsIntoAWindow) {
    if (!pw::testing::ensureDisplay()) GTEST_SKIP() << "no X display";
    testsupport::TempFolder pages{"kasmo-help"};
    pages.write("help.html", "<html><head><title>Kasmo help</title></head><body>Help</body></html>");
    setWebViewFolderForTesting(KASMO_WEBVIEW_DIR);
    ASSERT_EQ(loadWebViewLibrary(), 0);

    pw::WindowDesc desc;
    desc.title = "web view";
    desc.clientWidth = 480;
    desc.clientHeight = 360;
    pw::WindowHandle top = pw::createWindow(desc);
    ASSERT_NE(top, nullptr);
    pw::showWindow(top, true);
    pw::WindowHandle view = nullptr;
    ASSERT_EQ(createWebView(top, 8, 8, 400, 300, &view), 0);
    ASSERT_TRUE(pw::isWindow(view));
    EXPECT_TRUE(pw::isDescendant(top, view));
    pw::showWindow(view, true);
    ASSERT_EQ(webViewLoadURL(view, ("file://" + pages / "help.html").c_str()), 0);

    void* module = ::dlopen((std::string(KASMO_WEBVIEW_DIR) + "/libJxWebView.so").c_str(), RTLD_NOW | RTLD_NOLOAD);
    ASSERT_NE(module, nullptr);
    auto title = reinterpret_cast<const char* (*)(void*)>(::dlsym(module, "jxwebview_test_title"));
    ASSERT_NE(title, nullptr);
    std::string seen;
    pw::runUntil([&] {
        const char* t = title(view);
        seen = t ? t : "";
        return seen == "Kasmo help";
    }, 60000);
    EXPECT_EQ(seen, "Kasmo help");
    ::dlclose(module);

    destroyWebView(view);
    EXPECT_FALSE(pw::isWindow(view));
    pw::destroyWindow(top);
    unloadWebViewLibrary();
    setWebViewFolderForTesting("");
}

}  // namespace

// The real web-view module over WebKitGTK under the test's own X display.
// A program of its own: WebKit's threads outlive the test, which the leak
// checker's stop-the-world cannot cope with.

#include <gtest/gtest.h>

#include <dlfcn.h>

#include <filesystem>
#include <string>
#include <vector>

#include <gdk-pixbuf/gdk-pixbuf.h>

#include "app/update/KaWebView.h"
#include "platform/window/Window.h"
#include "platform/window/testing/Xvfb.h"
#include "testsupport/TempFolder.h"

namespace {

namespace pw = platform::window;

// BGRA rows to a PNG for a person to look at.
void savePng(const std::vector<uint32_t>& pixels, int width, int height, const std::string& path) {
    if (pixels.size() != size_t(width) * size_t(height)) return;
    std::vector<uint8_t> rgb;
    rgb.reserve(pixels.size() * 3);
    for (uint32_t p : pixels) {
        rgb.push_back(uint8_t(p >> 16));
        rgb.push_back(uint8_t(p >> 8));
        rgb.push_back(uint8_t(p));
    }
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    GdkPixbuf* image = gdk_pixbuf_new_from_data(rgb.data(), GDK_COLORSPACE_RGB, FALSE, 8, width, height, width * 3,
                                                nullptr, nullptr);
    gdk_pixbuf_save(image, path.c_str(), "png", nullptr, nullptr);
    g_object_unref(image);
}

// Whether a library is mapped in this process, without loading it.
bool isMapped(const std::string& name) {
    void* handle = ::dlopen(name.c_str(), RTLD_NOW | RTLD_NOLOAD);
    if (handle) ::dlclose(handle);
    return handle != nullptr;
}

const std::string kModulePath = std::string(KASMO_WEBVIEW_DIR) + "/libJxWebView.so";

// The title of the page a view shows, once it reads want (up to a minute).
std::string waitForTitle(pw::WindowHandle view, const std::string& want) {
    void* module = ::dlopen(kModulePath.c_str(), RTLD_NOW | RTLD_NOLOAD);
    if (!module) return "(module not loaded)";
    auto title = reinterpret_cast<const char* (*)(void*)>(::dlsym(module, "jxwebview_test_title"));
    std::string seen = "(no title entry)";
    if (title) {
        pw::runUntil([&] {
            const char* t = title(view);
            seen = t ? t : "";
            return seen == want;
        }, 60000);
    }
    ::dlclose(module);
    return seen;
}

// The view goes first and WebKit's share of the main loop runs before its
// window's parent goes and the module is given back.
void closeView(pw::WindowHandle top, pw::WindowHandle view) {
    destroyWebView(view);
    EXPECT_FALSE(pw::isWindow(view));
    pw::processPending();
    pw::destroyWindow(top);
    pw::processPending();
    unloadWebViewLibrary();
}

pw::WindowHandle openTop() {
    pw::WindowDesc desc;
    desc.title = "web view";
    desc.clientWidth = 480;
    desc.clientHeight = 360;
    pw::WindowHandle top = pw::createWindow(desc);
    if (top) pw::showWindow(top, true);
    return top;
}

// WebKit itself: a local page in a window of ours, its title read back.
TEST(WebViewModule, LocalPageLoadsIntoAWindow) {
    if (!pw::testing::ensureDisplay()) GTEST_SKIP() << "no X display";
    testsupport::TempFolder pages{"kasmo-help"};
    pages.write("help.html", "<html><head><title>Kasmo help</title></head><body>Help</body></html>");
    setWebViewFolder(KASMO_WEBVIEW_DIR);
    ASSERT_EQ(loadWebViewLibrary(), 0);

    pw::WindowHandle top = openTop();
    ASSERT_NE(top, nullptr);
    pw::WindowHandle view = nullptr;
    ASSERT_EQ(createWebView(top, 8, 8, 400, 300, &view), 0);
    ASSERT_TRUE(pw::isWindow(view));
    EXPECT_TRUE(pw::isDescendant(top, view));
    pw::showWindow(view, true);
    ASSERT_EQ(webViewLoadURL(view, ("file://" + pages / "help.html").c_str()), 0);
    EXPECT_EQ(waitForTitle(view, "Kasmo help"), "Kasmo help");

    // The page is drawn in our window: dark text on the page's white.
    std::vector<uint32_t> pixels;
    const pw::Rect area{8, 8, 408, 308};
    bool drawn = false;
    pw::runUntil([&] {
        pixels.clear();
        if (!pw::readWindowPixels(top, area, &pixels)) return false;
        int white = 0, dark = 0;
        for (uint32_t p : pixels) {
            const uint32_t r = (p >> 16) & 255, g = (p >> 8) & 255, b = p & 255;
            white += r > 240 && g > 240 && b > 240;
            dark += r < 80 && g < 80 && b < 80;
        }
        drawn = white > int(pixels.size()) / 2 && dark > 20;
        return drawn;
    }, 20000);
    EXPECT_TRUE(drawn);
    savePng(pixels, 400, 300, KASMO_TEST_ARTIFACTS_DIR "/webview_help_page.png");

    closeView(top, view);
    EXPECT_EQ(webViewLoadCount(), 0);
    setWebViewFolder("");
}

// The update view loads and unloads the module each time it appears. WebKit's
// threads outlive every view, so the last unload must leave its code mapped
// (unmapped, those threads crashed the program, at the latest at its exit),
// and the next appearance shows its page in the same WebKit.
TEST(WebViewModule, LastUnloadLeavesWebKitMappedForItsThreads) {
    if (!pw::testing::ensureDisplay()) GTEST_SKIP() << "no X display";
    testsupport::TempFolder pages{"kasmo-help"};
    setWebViewFolder(KASMO_WEBVIEW_DIR);
    for (const std::string name : {"first", "second"}) {
        SCOPED_TRACE(name);
        pages.write(name + ".html", "<html><head><title>" + name + "</title></head><body>x</body></html>");
        ASSERT_EQ(loadWebViewLibrary(), 0);
        pw::WindowHandle top = openTop();
        ASSERT_NE(top, nullptr);
        pw::WindowHandle view = nullptr;
        ASSERT_EQ(createWebView(top, 0, 0, 200, 100, &view), 0);
        pw::showWindow(view, true);
        ASSERT_EQ(webViewLoadURL(view, ("file://" + pages / (name + ".html")).c_str()), 0);
        EXPECT_EQ(waitForTitle(view, name), name);
        closeView(top, view);
        ASSERT_EQ(webViewLoadCount(), 0);
        EXPECT_TRUE(isMapped(kModulePath));
        EXPECT_TRUE(isMapped("libwebkit2gtk-4.1.so.0"));
    }
    setWebViewFolder("");
}

}  // namespace

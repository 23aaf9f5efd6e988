/*
 * Checks the binding to the web-view module and the search for the folder it lies in. The folder
 * is set first, then loads are counted: the first brings in the module and OLE, the last unload
 * gives both back. Views can only be made while a load is held. The tests watch the module from
 * outside through dlopen, and read the calls that reached it from a state object which the test
 * module exports.
 */
#include <gtest/gtest.h>

#include <dlfcn.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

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
    // RTLD_NOLOAD gives a handle only if the module is already resident. That handle still counts
    // as a reference, so it has to be closed, or the probe itself would keep the module in the
    // process.
    void* h = ::dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD);
    if (h) ::dlclose(h);
    return h != nullptr;
}

// Call this only while loadWebViewLibrary holds the module: the handle is closed before the
// exported function is called, so the binding's own load is what keeps the code and the state
// mapped. Gives null when the module is not loaded.
TestWebViewState* moduleState() {
    void* h = ::dlopen(kTestModule.c_str(), RTLD_NOW | RTLD_NOLOAD);
    if (!h) return nullptr;
    auto state = reinterpret_cast<TestWebViewState* (*)()>(::dlsym(h, "jxwebview_test_state"));
    ::dlclose(h);
    return state ? state() : nullptr;
}

// Every test starts with the test module's folder and ends with no load held, even when an
// assertion left it early, so counts do not carry over.
struct WebViewBinding : ::testing::Test {
    void SetUp() override { setWebViewFolder(KASMO_TEST_WEBVIEW_DIR); }
    void TearDown() override {
        while (webViewLoadCount() > 0) unloadWebViewLibrary();
        setWebViewFolder("");
    }
};

TEST_F(WebViewBinding, LoadsAreCountedAndTheLastUnloadFreesTheModule) {
    // OLE counts are compared with this starting value, as the test does not assume that it is
    // zero.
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

// A failed load must leave no trace: neither count moves, so no unload is owed for it.
TEST_F(WebViewBinding, MissingModuleIsMinus20006AndLeavesOleAsItWas) {
    testsupport::TempFolder empty{"kasmo-nowebview"};
    setWebViewFolder(empty.path().c_str());
    const int ole = platform::ole::oleInitCount();
    EXPECT_EQ(loadWebViewLibrary(), kWebViewNoModule);
    EXPECT_EQ(webViewLoadCount(), 0);
    EXPECT_EQ(platform::ole::oleInitCount(), ole);
}

// Mapping runs on a thread of its own before the UI thread binds: it must
// neither count a load nor touch OLE, there or on the calling thread.
TEST_F(WebViewBinding, MappingFromAnotherThreadBindsNothingAndLeavesOleAsItWas) {
    testsupport::TempFolder empty{"kasmo-nowebview"};
    const struct {
        const char* folder;
        int32_t result;
    } cases[] = {{KASMO_TEST_WEBVIEW_DIR, 0}, {empty.path().c_str(), kWebViewNoModule}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.folder);
        setWebViewFolder(c.folder);
        const int ole = platform::ole::oleInitCount();
        // Both start at values that no case expects, so a thread that did not set them fails the
        // checks.
        int32_t mapped = 1;
        int threadOle = -1;
        std::thread mapper([&] {
            mapped = mapWebViewLibrary();
            threadOle = platform::ole::oleInitCount();
        });
        // The join comes before the results are read; until then the other thread may still be
        // writing them.
        mapper.join();
        EXPECT_EQ(mapped, c.result);
        EXPECT_EQ(threadOle, 0);
        EXPECT_EQ(webViewLoadCount(), 0);
        EXPECT_EQ(platform::ole::oleInitCount(), ole);
        // Mapping does not stand in for loading. The load still has to count itself and start OLE
        // here, and for the empty folder it gives the same error again.
        EXPECT_EQ(loadWebViewLibrary(), c.result);
        EXPECT_EQ(webViewLoadCount(), c.result == 0 ? 1 : 0);
        EXPECT_EQ(platform::ole::oleInitCount(), c.result == 0 ? ole + 1 : ole);
        while (webViewLoadCount() > 0) unloadWebViewLibrary();
    }
}

TEST_F(WebViewBinding, CreateChecksItsArgumentsAndPassesTheRectangle) {
    // A made-up handle will do, because the test module only records the parent.
    auto* parent = reinterpret_cast<pw::WindowHandle>(0x1000);
    // Starts non-null so that the check below proves a failed create overwrites it.
    pw::WindowHandle view = reinterpret_cast<pw::WindowHandle>(0x1);
    // Arguments are checked before the module: nothing is loaded yet, but the answer names the
    // missing parent, not the missing entry.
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
    // The module gets edges, not a size: 12 + 400 is 412, and 34 + 300 is 334.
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

namespace {

// The module's lookup over a laid-out tree: an install (bin/ beside
// lib/kasmoedit/) and a build's module folder, with the module in some of them.
TEST(WebViewModuleLookup, BesideTheProgramThenTheInstallsLibFolderThenTheBuildsModuleFolder) {
    namespace fs = std::filesystem;
    testsupport::TempFolder tree{"kasmo-webview-lookup"};
    const std::string bin = tree.path() + "/bin", lib = tree.path() + "/lib/kasmoedit",
                      build = tree.path() + "/build/platform/webview";
    // Only the program's folder and the build folder are passed in; the lib folder is derived as a
    // sibling of bin.
    EXPECT_EQ((std::vector<std::string>{bin, lib, build}), webViewModuleFolders(bin, build));
    // Without a build folder the list has two entries, not an empty third.
    EXPECT_EQ((std::vector<std::string>{bin, lib}), webViewModuleFolders(bin, ""));
    const struct {
        std::vector<std::string> holding;
        std::string found;
    } cases[] = {
        {{}, ""},
        {{build}, build},
        {{lib, build}, lib},
        {{bin, lib, build}, bin},
        {{bin}, bin},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.found.empty() ? "nowhere" : c.found);
        // All three folders are emptied for each case, or a module written for an earlier case
        // would be found again.
        for (const std::string& folder : {bin, lib, build}) {
            fs::remove_all(folder);
            fs::create_directories(folder);
        }
        // The temporary stream closes at the end of the statement, so the file is complete before
        // the search.
        for (const std::string& folder : c.holding) std::ofstream(folder + "/libJxWebView.so") << "module";
        EXPECT_EQ(c.found, findWebViewFolder(bin, build));
    }
    // A folder of the module's name is no module.
    fs::remove_all(bin);
    // The other two folders are removed, leaving this directory as the only candidate. A search
    // that tested for mere existence would wrongly return bin.
    fs::create_directories(bin + "/libJxWebView.so");
    fs::remove_all(lib);
    fs::remove_all(build);
    EXPECT_EQ("", findWebViewFolder(bin, build));
}

}  // namespace

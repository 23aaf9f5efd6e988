/*
 * Loads a web view module at run time and drives it through three entry points looked up by name.
 * One mutex-guarded binding holds the module, its entries and a load count, so nested loads share
 * one module and the last unload frees it. The expected order is to choose a folder if needed,
 * load, create a view, give it addresses, destroy it, then unload. Calls into the module use
 * copies of the entry pointers taken under the lock and run after it is released.
 */
#include "app/update/KaWebView.h"

#include <sys/stat.h>

#include <mutex>
#include <string>

#include "platform/modules/Module.h"
#include "platform/ole/Ole.h"
#include "platform/webview/JxWebView.h"

namespace {

namespace wv = platform::webview;

struct Binding {
    std::mutex mutex;
    // Above zero exactly while module is set; both change together under the mutex.
    int32_t count = 0;
    platform::modules::ModuleHandle module = nullptr;
    JxWebViewCreateFn create = nullptr;
    JxWebViewDestroyFn destroy = nullptr;
    JxWebViewLoadUrlFn loadUrl = nullptr;
    std::string folder;   // "" : the program's
};

Binding& binding() {
    static Binding b;
    return b;
}

template <class F>
F entry(platform::modules::ModuleHandle module, const char* name) {
    // Starts as null so that a lookup which writes nothing yields a null entry. Loading still
    // succeeds then, and the calls that need the entry check for null.
    void* p = nullptr;
    platform::modules::getProcAddress(module, name, &p);
    return reinterpret_cast<F>(p);
}

std::string moduleFolder(const Binding& b) {
    if (!b.folder.empty()) return b.folder;
    std::string program;
    if (platform::modules::getModuleFileName(nullptr, program) != 0) return ".";
    const size_t slash = program.rfind('/');
    // "/opt/app/bin/prog" gives "/opt/app/bin"; a path without a slash falls back to the working
    // directory.
    return slash == std::string::npos ? "." : program.substr(0, slash);
}

}  // namespace

int32_t loadWebViewLibrary() {
    Binding& b = binding();
    std::lock_guard<std::mutex> lock(b.mutex);
    // A repeated load only raises the count, so a folder set after the first load has no effect
    // until the module has been fully unloaded.
    if (b.module) {
        ++b.count;
        return 0;
    }
    platform::ole::oleInitialize();
    // By its full path: never a module of that name from anywhere else.
    const std::string path = moduleFolder(b) + "/" + wv::kModuleName;
    platform::modules::ModuleHandle module = nullptr;
    if (platform::modules::loadLibrary(path.c_str(), &module) != 0 || !module) {
        // The thread's OLE count goes back to what it was.
        platform::ole::oleUninitialize();
        return kWebViewNoModule;
    }
    b.module = module;
    b.create = entry<JxWebViewCreateFn>(module, wv::kCreateEntry);
    b.destroy = entry<JxWebViewDestroyFn>(module, wv::kDestroyEntry);
    b.loadUrl = entry<JxWebViewLoadUrlFn>(module, wv::kLoadUrlEntry);
    b.count = 1;
    return 0;
}

// Tests that the module can be loaded, pairing the load with a free so that the binding's count
// and entries stay as they were.
int32_t mapWebViewLibrary() {
    std::string path;
    {
        Binding& b = binding();
        std::lock_guard<std::mutex> lock(b.mutex);
        path = moduleFolder(b) + "/" + wv::kModuleName;
    }
    // Outside the lock: the binding's other calls need not wait for the mapping.
    platform::modules::ModuleHandle module = nullptr;
    if (platform::modules::loadLibrary(path.c_str(), &module) != 0 || !module) return kWebViewNoModule;
    platform::modules::freeLibrary(module);
    return 0;
}

// Needs an earlier successful load. Once both handles have been checked, the output is set to
// null, so later failures leave no stale window in it.
int32_t createWebView(platform::window::WindowHandle parent, int32_t x, int32_t y, int32_t width, int32_t height,
                      platform::window::WindowHandle* outWindow) {
    if (!parent) return kWebViewNoParent;
    if (!outWindow) return kWebViewNoOutput;
    *outWindow = nullptr;
    JxWebViewCreateFn create;
    {
        Binding& b = binding();
        std::lock_guard<std::mutex> lock(b.mutex);
        create = b.create;
    }
    if (!create) return kWebViewNoEntry;
    // The module takes edges, not sizes: x 10 with width 300 gives a right edge of 310.
    const JxWebViewRect rect{x, y, x + width, y + height};
    auto* window = static_cast<platform::window::WindowHandle>(create(parent, &rect));
    if (!window) return kWebViewNotCreated;
    // The view is handed over hidden; showing it is left to the caller.
    platform::window::showWindow(window, false);
    *outWindow = window;
    return 0;
}

int32_t webViewLoadURL(platform::window::WindowHandle view, const JxString& url) {
    JxWebViewLoadUrlFn loadUrl;
    {
        Binding& b = binding();
        std::lock_guard<std::mutex> lock(b.mutex);
        loadUrl = b.loadUrl;
    }
    if (!loadUrl) return kWebViewNoEntry;
    uint16_t* wide = url.toUtf16();
    if (!wide) return kWebViewNoEntry;
    const int32_t result = loadUrl(view, wide);
    // toUtf16 hands over an array that belongs to this function, so it is released once the module
    // has returned.
    delete[] wide;
    return result;
}

// Views must go before the last unload: after that the entry is null and this call does nothing.
void destroyWebView(platform::window::WindowHandle view) {
    JxWebViewDestroyFn destroy;
    {
        Binding& b = binding();
        std::lock_guard<std::mutex> lock(b.mutex);
        destroy = b.destroy;
    }
    if (destroy && view) destroy(view);
}

void unloadWebViewLibrary() {
    Binding& b = binding();
    std::lock_guard<std::mutex> lock(b.mutex);
    // An unload without a load has nothing to give back.
    if (!b.module) return;
    // After two loads, the first unload goes from 2 to 1 and stops here; the second reaches 0 and
    // gives back the module and the OLE initialisation made by the first load.
    if (--b.count > 0) return;
    platform::modules::freeLibrary(b.module);
    platform::ole::oleUninitialize();
    b.module = nullptr;
    b.create = nullptr;
    b.destroy = nullptr;
    b.loadUrl = nullptr;
    b.count = 0;
}

int32_t webViewLoadCount() {
    Binding& b = binding();
    std::lock_guard<std::mutex> lock(b.mutex);
    return b.count;
}

// Candidates in order of preference. "/opt/app/bin" gives itself, then "/opt/app/lib/kasmoedit",
// then the build folder if there is one. For "/bin" the parent is empty, which yields
// "/lib/kasmoedit".
std::vector<std::string> webViewModuleFolders(const std::string& programFolder, const std::string& buildFolder) {
    std::vector<std::string> out{programFolder};
    const size_t slash = programFolder.find_last_of('/');
    const std::string parent = slash == std::string::npos ? "." : programFolder.substr(0, slash);
    out.push_back((parent.empty() ? std::string() : parent) + "/lib/kasmoedit");
    if (!buildFolder.empty()) out.push_back(buildFolder);
    return out;
}

std::string findWebViewFolder(const std::string& programFolder, const std::string& buildFolder) {
    for (const std::string& folder : webViewModuleFolders(programFolder, buildFolder)) {
        struct stat info {};
        // stat follows symbolic links, so a link to a regular file counts, while a directory of
        // that name is passed over.
        if (::stat((folder + "/" + wv::kModuleName).c_str(), &info) == 0 && S_ISREG(info.st_mode)) return folder;
    }
    return {};
}

// An empty folder, which is also what findWebViewFolder returns when nothing matches, selects the
// program's own folder.
void setWebViewFolder(const JxString& folder) {
    Binding& b = binding();
    std::lock_guard<std::mutex> lock(b.mutex);
    b.folder = folder.cString();
}

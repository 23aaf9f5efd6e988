#include "app/program/KaProgram.h"

#include <dlfcn.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <cstdio>
#include <string>
#include <vector>

#include "app/KaAppManager.h"
#include "app/KaDeviceManager.h"
#include "app/KaMainWindow.h"
#include "app/KaShell.h"
#include "app/KaSingleInstance.h"
#include "app/KasmoEditApp.h"
#include "app/update/KaUpdateDialogController.h"
#include "app/update/KaUpdateManager.h"
#include "app/update/KaWebView.h"
#include "app/update/ZoDidClient.h"
#include "corelib/threads/JxThreadPool.h"
#include "platform/graphics/Graphics.h"
#include "platform/threads/Thread.h"
#include "platform/threads/Wait.h"
#include "platform/window/Window.h"

namespace pw = platform::window;

namespace {

std::string programFolderPath() {
    std::vector<char> buffer(32768);
    const ssize_t n = readlink("/proc/self/exe", buffer.data(), buffer.size() - 1);
    if (n <= 0) return {};
    std::string path(buffer.data(), static_cast<size_t>(n));
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos) return {};
    return path.substr(0, slash);
}

std::string resourcesFolderPath() {
    const std::string folder = programFolderPath();
    return folder.empty() ? folder : folder + "/res";
}

void postQuit() { kaPostQuit(); }

// The web view's module (WebKit, some ninety libraries) is no part of the
// first frame: the holds applications take before it are taken after it.
// UI thread.
struct DeferredWebView {
    bool painted = false;
    int holds = 0;
};
DeferredWebView gWebView;

// Mapping the web view's libraries is most of its load. A thread at the
// lowest priority maps them while this one waits, so that on a shared
// processor the display server (and whoever looks at the first frame) runs
// before them; the holds then only bind the module. UI thread.
void mapWebViewAtLowPriority() {
    std::unique_ptr<platform::Thread> mapper =
        platform::Thread::start([](void*) -> uint32_t { return static_cast<uint32_t>(mapWebViewLibrary()); }, nullptr);
    if (!mapper) return;   // the holds load it on this thread
    mapper->setPriority(platform::ThreadPriority::Idle);
    mapper->wait(platform::kInfinite);
}

}  // namespace

int kaRunProgram(int argc, char** argv, const KaProgramHooks& hooks) {
    const JxString file = fileArgument(argc, argv);

    KaSingleInstance instance;
    if (!instance.acquire()) {
        // Another Kasmo Edit runs: it opens the file (or just comes forward).
        instance.handOver(file, 5000);
        return 0;
    }
    // Nothing here draws with OpenGL, yet GDK would load the GL driver (with
    // a software one, LLVM) to choose visuals: a good part of a start. Read
    // once by GDK's start; children (the web view's processes) keep their own.
    const bool glChosen = std::getenv("GDK_GL") != nullptr;
    if (!glChosen) setenv("GDK_GL", "disable", 1);
    const std::string resources = resourcesFolderPath();
    // The toolkit reads its settings files once, at its start: with the
    // program's own (the dark theme) last, below the system's and the user's,
    // the theme is loaded once, already dark.
    const char* const configDirs = std::getenv("XDG_CONFIG_DIRS");
    const std::string savedConfigDirs = configDirs ? configDirs : "";
    if (!resources.empty())
        setenv("XDG_CONFIG_DIRS",
               ((configDirs && *configDirs ? savedConfigDirs : "/etc/xdg") + ":" + resources + "/gtkconfig").c_str(), 1);
    const bool displayOpened = pw::initialize();
    if (!glChosen) unsetenv("GDK_GL");
    if (configDirs) setenv("XDG_CONFIG_DIRS", savedConfigDirs.c_str(), 1);
    else unsetenv("XDG_CONFIG_DIRS");
    if (!displayOpened) {
        std::fprintf(stderr, "Kasmo Edit: no display to open a window on.\n");
        return 1;
    }
    pw::registerClass(kKaWindowClass, &mainWindowProc);
    const uint64_t paints = pw::paintCount();
    if (resources.empty()) return 0;

    // The toolkit has read the font configuration already (on a thread of
    // its own); the program's text works in it instead of reading it again.
    platform::graphics::shareProcessFontConfig(true);
    if (kaInstallEditorFactories) kaInstallEditorFactories();
    KaUpdateManager* updates = KaUpdateManager::instance();
    // Its jobs start after the first frame (see releaseJobs below).
    updates->holdJobs();
    kaAppFactories().updateService = [updates]() -> IKaUpdateService* { return updates; };
    // The web-view module where this program's build or install put it.
    setWebViewFolder(findWebViewFolder(programFolderPath(), KASMO_BUILD_MODULE_DIR).c_str());
    gWebView = DeferredWebView{};
    kaAppFactories().loadWebView = [] {
        if (gWebView.painted) loadWebViewLibrary();
        else ++gWebView.holds;
    };
    // The update dialog is the shell's own; the rest as the editor made them.
    kaAppFactories().dialogController = [others = kaAppFactories().dialogController](
                                            IKaEditorHost* host, int32_t id) -> JxXGDialogController* {
        if (id == KaDialogId::kUpdate) return new KaUpdateDialogController(host);
        return others ? others(host, id) : nullptr;
    };
    kaAppFactories().unloadWebView = [] {
        if (gWebView.holds > 0) --gWebView.holds;
        else unloadWebViewLibrary();
    };
    kaAppFactories().supportPageURL = [](uint32_t appId) { return ZoDidClient::instance()->supportPageURL(appId); };
    auto* manager = new KaAppManager();
    setKaAppManager(manager);
    manager->setWindowFactory([&resources] {
        pw::WindowHandle w = createMainWindow();
        pw::setWindowIconFromFile(w, (resources + "/icon/KasmoEdit_48.png").c_str());
        return w;
    });
    manager->setShowWindow([](pw::WindowHandle w) {
        // A window shown for the first time takes its place: a later unit's
        // window cascades from the first rather than sitting at the screen's corner.
        if (!pw::isWindowVisible(w)) centreWindow(w);
        pw::showWindow(w, true);
    });

    // The program's own module: its version strings name the product, the
    // preferences folder and the dialogs' titles.
    void* const self = dlopen(nullptr, RTLD_LAZY);
    KaLaunchRecord record;
    record.kind = kKasmoEditLaunchKind;
    record.moduleInstance = self;
    record.instance = self;
    record.resourcesFolder = resources.c_str();
    record.quitCallback = &postQuit;
    record.fileToOpen = file;
    manager->launch(record);
    manager->setUpdateRegistrar([updates](const JxString& name, uint32_t deviceId) {
        updates->registerDevice(name, deviceId);
    });
    if (hooks.beforeDevices) hooks.beforeDevices();
    auto* devices = new KaDeviceManager(manager);
    manager->setDeviceManager(devices);
    devices->start();

    pw::setKeyFilter(&translateAcceleratorKey);
    if (record.mainWindow) {
        if (KasmoEditApp* app = manager->appForWindow(record.mainWindow)) {
            // The window manager holds the root's limits; the loop never sees a sizing message.
            if (XGRootWidget* root = app->rootWidget()) {
                const XGSize low = root->getMinimumSize(), high = root->getMaximumSize();
                pw::setSizeLimits(record.mainWindow, low.width, low.height, high.width, high.height);
            }
        }
        centreWindow(record.mainWindow);
        pw::showWindow(record.mainWindow, true);
    }
    instance.listen(&kaReceiveHandover);
    if (hooks.started) hooks.started();

    // The update check loads the web client's libraries: it waits for the
    // window's first paint, so as not to compete with it, as the web view does.
    if (record.mainWindow)
        pw::runMessageLoop([paints] { return kaQuitRequested() || pw::paintCount() != paints; });
    gWebView.painted = true;
    // A quit asked before then gives the holds back without their loading.
    if (!kaQuitRequested() && gWebView.holds > 0) {
        mapWebViewAtLowPriority();
        for (; gWebView.holds > 0; --gWebView.holds) loadWebViewLibrary();
    }
    updates->releaseJobs();
    pw::runMessageLoop([] { return kaQuitRequested(); });

    pw::setKeyFilter(nullptr);
    if (hooks.stopping) hooks.stopping();
    instance.release();
    // Closing first: a unit arriving now gets no window, and one already
    // waiting on this thread is answered while the device jobs end.
    manager->closing = true;
    devices->stop([] { pw::processPending(); });
    manager->setDeviceManager(nullptr);
    delete devices;
    updates->shutdown();
    // Collected first: closing empties the manager, and a quit asked by an
    // application leaves its windows standing.
    std::vector<pw::WindowHandle> windows;
    manager->collectWindows(windows);
    if (manager->allAppsInitialized()) manager->closeAll();
    for (pw::WindowHandle w : windows) pw::destroyWindow(w);
    for (KasmoEditApp* app : manager->takeApps()) delete app;
    setKaAppManager(nullptr);
    delete manager;
    delete JxThreadPool::instance();
    if (self) dlclose(self);
    return 0;   // the loop only ends by a quit with code 0
}

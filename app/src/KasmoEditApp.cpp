/*
 * Runs one editor window: it starts and stops the services the window uses, swaps its views and
 * dialogs, and turns what those services report into changes on screen. The librarian, the update
 * service and the worker report through posted events, which handleUIEvent applies to the unit's
 * identity, the update status and the message bar. Questions to the person end in msgBoxCompleted,
 * which starts the import, cancel or reopen that was asked about. One librarian is shared by the
 * windows of the process and is counted and handed over under a lock. What init sets up, exit
 * takes down, and the worker has to end before the librarian is released.
 */
#include "app/KasmoEditApp.h"

#include "DialogEvents.h"

#include <climits>
#include <algorithm>
#include <mutex>
#include <vector>

#include "app/JxVersion.h"
#include "app/KaShell.h"
#include "edlib/audio/JxImpulseResponse.h"
#include "edlib/notifications/KaUIEvent.h"
#include "app/JxXGWidgetFactory.h"
#include "corelib/files/JxFileSystem.h"
#include "app/KaAppManager.h"
#include "app/KaDeviceManager.h"
#include "app/KaReleaseVersion.h"
#include "devicelib/usbdevice/JxDeviceCenter_Win.h"
#include "librarian/KaLibrarianWorker.h"
#include "librarian/KasmoEditorLibrarian.h"
#include "xg/window/XGDragDrop.h"
#include "xg/graphics/XGImageDB.h"
#include "xg/widgets/XGPanelWidget.h"
#include "xg/core/XGRuntime.h"
#include "xg/widgets/XGTextWidget.h"

namespace {

// Lower bounds of the main view's window. They also serve as the defaults when no size is stored,
// and as the floor when a stored size is shrunk to the screen.
constexpr int kMinWidth = 870, kMinHeight = 640;
// Larger stored sizes are broken files, not windows: the toolkit refuses them.
constexpr int kMaxWindowSize = 16384;
// A notice's bar: the panels' slate with the highlight's blue in it, and the text colour.
const XGColor kNoticeColour{0x26, 0x3a, 0x55, 0xf0};
const XGColor kNoticeTextColour{0xe8, 0xe8, 0xea, 0xff};
// The updater view's window has this one size: showView sets it as both minimum and maximum, and
// the stock updater panel is built to match.
constexpr int kUpdaterWidth = 760, kUpdaterHeight = 420;

// Ties a dialog id to the layout it is built from. init asks the dialog factory for one controller
// for each row of the table, and the stock factory finds the layout by the id.
struct DialogLayout {
    int32_t id;
    const char* layout;
};
constexpr DialogLayout kDialogs[] = {
    {KaDialogId::kAbout, "dlg_about.xml"},   {KaDialogId::kPreferences, "dlg_prefs.xml"},
    {KaDialogId::kSaveToLibrary, "dlg_savetolibrary.xml"}, {KaDialogId::kBackup, "dlg_backup.xml"},
    {KaDialogId::kRestore, "dlg_restore.xml"}, {KaDialogId::kUpdate, "dlg_update.xml"},
};

// Guards both gLibrarianUsers and gLibrarianApps. They change together, so the count equals the
// length of the list whenever the lock is free.
std::mutex gLibrarianUsersLock;
int32_t gLibrarianUsers = 0;
// The windows sharing the librarian; the first hears its notifications and
// hands them on when it leaves, so the librarian never calls a gone window.
std::vector<KasmoEditApp*> gLibrarianApps;

// An empty text counts as unset just like a null, so a default replaces both. A stored false is
// neither, and is kept.
bool isNullPreference(const JxVariant& v) {
    if (v.type() == JxVariant::kNull) return true;
    const JxString* text = v.asString();
    return text && text->isEmpty();
}

// An integer preference in lo .. hi; anything else (another type, out of range) is not one.
bool isIntegerIn(const JxVariant& v, int64_t lo, int64_t hi) {
    // The unsigned 64-bit case is tested before the conversion to signed: a value above INT64_MAX
    // would turn negative there and could pass for a small number.
    if (v.type() > JxVariant::kUInt64) return false;
    if (v.type() == JxVariant::kUInt64 && v.toUInt64() > uint64_t(hi)) return false;
    const int64_t n = v.toInt64();
    return n >= lo && n <= hi;
}

// A stored window side clamped to minimum .. kMaxWindowSize; minimum when it is not an integer.
int windowSide(const JxVariant& v, int minimum) {
    // Clamping happens in 64 bits before the narrowing to int, so a huge stored number cannot
    // wrap. With a minimum of 870, a stored 500 gives 870, 1200 stays 1200 and 20000 gives 16384.
    if (v.type() > JxVariant::kUInt64) return minimum;
    if (v.type() == JxVariant::kUInt64) return int(std::clamp<uint64_t>(v.toUInt64(), minimum, kMaxWindowSize));
    return int(std::clamp<int64_t>(v.toInt64(), minimum, kMaxWindowSize));
}

// The largest client size whose window fits the work area of the window's
// monitor; false when the window or the display is not known.
bool largestClientSize(platform::window::WindowHandle window, int* width, int* height) {
    namespace pw = platform::window;
    // The outputs are written only on success, so a caller may read them only after true. For
    // example, an outer window of 816 x 639 around a client area of 800 x 580 needs 16 x 59 for
    // its frame; in a work area of 1920 x 1040 that leaves 1904 x 981.
    if (!pw::isWindow(window)) return false;
    const pw::Rect outer = pw::windowRect(window);
    pw::Rect work;
    if (!pw::monitorWorkArea(outer.left, outer.top, &work)) return false;
    int clientWidth = 0, clientHeight = 0;
    pw::getClientSize(window, &clientWidth, &clientHeight);
    // The menu bar (and any frame of our own) sits around the client area.
    *width = (work.right - work.left) - std::max(0, (outer.right - outer.left) - clientWidth);
    *height = (work.bottom - work.top) - std::max(0, (outer.bottom - outer.top) - clientHeight);
    return true;
}

}  // namespace

// The table of makers through which this application gets its parts. It is filled once, on the
// first call, and handed out by reference, so an entry changed before init is the one init uses.
// The entries not set here, such as updateService, loadWebView, assignData and globalEQDialog, are
// tested before each call, and the application goes on without the part.
KaAppFactories& kaAppFactories() {
    static KaAppFactories factories = [] {
        KaAppFactories f;
        f.widgetFactory = [](const JxString& folder) -> JxXGWidgetFactory* { return new JxStockWidgetFactory(folder); };
        f.mainViewController = [](IKaEditorHost* host, XGWidget* layout) -> JxViewController* {
            return new JxViewController(host->application(), layout, true);
        };
        f.dialogController = [](IKaEditorHost* host, int32_t id) -> JxXGDialogController* {
            JxApp* app = host->application();
            // An id that is not in the table yields null, and init then leaves that id out of
            // dialogs_.
            for (const DialogLayout& d : kDialogs)
                if (d.id == id) return new JxXGDialogController(app, app->productName(), d.layout, 0);
            return nullptr;
        };
        f.updateViewController = [](IKaEditorHost* host) -> JxViewController* {
            return new JxViewController(host->application(),
                                        new XGPanelWidget(0, XGRect{0, 0, kUpdaterWidth, kUpdaterHeight}, XGColor{},
                                                          nullptr),
                                        true);
        };
        f.librarian = []() -> KasmoEditorLibrarian* { return KasmoEditorLibrarian::getEditorLibrarian(3); };
        // Takes the librarian as an argument but ends the shared one, so it may run only when the
        // last window has left; releaseLibrarian sees to that.
        f.releaseLibrarian = [](KasmoEditorLibrarian*) { KasmoEditorLibrarian::deleteEditorLibrarian(); };
        return f;
    }();
    return factories;
}

int32_t KasmoEditApp::librarianUsers() {
    // Takes the lock even for a plain read, as another window may be joining or leaving at that
    // moment. The number may be out of date as soon as it is returned.
    std::lock_guard guard(gLibrarianUsersLock);
    return gLibrarianUsers;
}

// The worker's view of its application: posts, the librarian, the unit.
class KasmoEditApp::WorkerHost : public IKaLibrarianWorkerHost {
public:
    // Keeps a plain pointer back to the application and owns nothing. The application must outlive
    // each job that uses this host, which is why both the destructor and exit end the worker
    // early.
    explicit WorkerHost(KasmoEditApp* app) : app_(app) {}
    bool postUIEvent(KaUIEvent code, const JxVariant& value) override {
        return app_->postUIEvent(uiEvent(code, value));
    }
    // Null before init has got a librarian and again after releaseLibrarian, so a job has to be
    // over by the time exit reaches that step.
    IJxEditorLibrarian* librarian() override { return app_->librarian_; }
    DeviceReport deviceReport() override {
        DeviceReport report;
        // Without a unit the stored product id is -1, which this cast turns into 4294967295;
        // whoever reads the report must not take that for a model.
        report.productId = static_cast<uint32_t>(app_->unitProductId_);
        report.version = app_->unitFirmwareVersion_;
        report.buildSha = app_->unitFirmwareBuild_;
        report.device = app_->deviceKey_;
        return report;
    }

private:
    KasmoEditApp* app_;
};

// The worker is given the host's address here, so workerHost_ has to be declared ahead of worker_
// in the class: members are initialised in the order of declaration, not in the order of this
// list.
KasmoEditApp::KasmoEditApp()
    : workerHost_(std::make_unique<WorkerHost>(this)), worker_(std::make_unique<KaLibrarianWorker>(workerHost_.get())) {}

KasmoEditApp::~KasmoEditApp() {
    // exit already ends the worker and deletes the dialogs and the main view, leaving null or
    // empty members, so the deletes below do nothing for those. They matter for an object that was
    // never initialised, and for updateView_, which exit does not delete.
    if (isInitialised()) exit();
    // Its jobs reach this object; it ends before the rest goes.
    worker_.reset();
    for (auto& [id, controller] : dialogs_) delete controller;
    dialogs_.clear();
    delete updateView_;
    delete mainView_;
}

// Builds the window step by step and tolerates missing parts: without a librarian, an update
// service or a layout the members stay null and later code tests them. Only a failing base init
// makes it return false, before anything of this class is touched. Problems met on the way are
// gathered and shown together in one bar at the end.
bool KasmoEditApp::init(const KaLaunchRecord& record) {
    if (!JxApp::init(record)) return false;
    KaAppFactories& factories = kaAppFactories();
    libraryOperationRunning = false;
    fileToOpen_ = record.fileToOpen;
    // Told at start, not when a unit is ready: a bad argument is not kept waiting.
    JxString startProblems;
    // Joins the problems with line breaks. Each showBar call replaces the text of the one before,
    // so two separate calls would leave only the last problem readable.
    const auto addProblem = [&startProblems](const JxString& text) {
        startProblems = startProblems.isEmpty() ? text : startProblems + "\n" + text;
    };
    // A path that is not a file is reported and dropped here. A good one is kept until UnitReady
    // posts it for opening, or until UnitNotReady discards it.
    if (!fileToOpen_.isEmpty()) {
        const JxString problem = notAFileText(fileToOpen_);
        if (!problem.isEmpty()) {
            addProblem(problem);
            fileToOpen_ = JxString();
        }
    }
    // The constructor made the first worker, but exit resets it; this gives an application that is
    // initialised again a new one on the same host.
    if (!worker_) worker_ = std::make_unique<KaLibrarianWorker>(workerHost_.get());

    // Controllers from an earlier init are deleted first, since writing over their map entries
    // would lose the only pointers to them.
    for (auto& [id, controller] : dialogs_) delete controller;
    dialogs_.clear();
    // The first row wins if an id ever appears twice, so no controller is created and then
    // overwritten. A factory that returns null leaves the id unregistered.
    for (const DialogLayout& d : kDialogs)
        if (!dialogs_.count(d.id) && factories.dialogController)
            if (JxXGDialogController* c = factories.dialogController(this, d.id)) dialogs_[d.id] = c;

    // The file is chosen by language: for "en" it is strings/appErrorStrings_en.json in the
    // resource folder. errorText looks up status codes in it.
    errorStrings_.load(pathJoin(pathJoin(resourceFolder(), "strings"),
                                JxString::formatted("appErrorStrings_%s.json", language().cString())));

    // A mode the import does not know would refuse every stereo response.
    if (!isIntegerIn(getPreference("StereoIRImport", JxVariant()), JxImpulseResponse::kLeft,
                     JxImpulseResponse::kAverage))
        setPreference("StereoIRImport", int32_t(0));
    if (isNullPreference(getPreference("ShowBlockLabels", JxVariant()))) setPreference("ShowBlockLabels", true);

    // A copy of the preference that notify can hand to the librarian without reading the
    // preferences. It is taken after the check above, so it holds a mode within the accepted
    // range.
    stereoIRImport_ = getPreference("StereoIRImport", JxVariant()).toInt32();

    // The flag records that the load took place, so exit unloads exactly once and only after a
    // load.
    if (factories.loadWebView) {
        factories.loadWebView();
        webViewLoaded_ = true;
    }
    if (IKaUpdateService* updates = factories.updateService ? factories.updateService() : nullptr) {
        updates->start();
        delegateAdded_ = true;
        // Only the first application of the process registers the program.
        if (updates->addDelegate(this, nullptr) == 0) {
            // registeredApp_ later decides which window reacts when an update of the program
            // itself completes. The others ignore that notification, so the installer's outcome is
            // handled once.
            updates->registerApp(productName(), internalName(), version(), kAppComponentHandle, 55, 0);
            registeredApp_ = true;
        }
    }
    // Walks the resource folder before main.xml is loaded further down, so the images and fonts
    // are registered by the time widgets are built from that layout.
    enumerateDirectory(resourceFolder(), true, &KasmoEditApp::loadResourceFile, this);

    // The assignment inside the condition is intended: librarian_ stays null without a factory,
    // and the window then runs without a librarian and is not counted as a user.
    if (factories.librarian && (librarian_ = factories.librarian())) {
        bool first = false;
        {
            // Count and list change under one lock. If window A starts and then window B, the list
            // is A and then A, B; only A sees a length of 1 and becomes the listener. B gets its
            // turn through releaseLibrarian or listenToLibrarian.
            std::lock_guard guard(gLibrarianUsersLock);
            ++gLibrarianUsers;
            gLibrarianApps.push_back(this);
            first = gLibrarianApps.size() == 1;
        }
        librarian_->initialize(resourceFolder());
        librarian_->setApplicationInfo(productName(), version());
        if (first) librarian_->setNotificationDelegate(this, 0);
    }

    if (factories.assignData) assignData_ = factories.assignData(this);

    if (factories.widgetFactory) {
        factory_ = factories.widgetFactory(pathJoin(resourceFolder(), "xgscripts"));
        setWidgetFactory(factory_);
    }

    if (factory_) {
        int32_t status = 0;
        XGWidget* layout = factory_->loadLayout("main.xml", nullptr, &status);
        if (layout && status == 0) {
            // The bar is taken out of the layout before the main view's controller receives it.
            // From then on this object owns the bar: showBar puts it into a modal layer when
            // needed, and exit deletes it.
            if ((errorBar_ = layout->findChild(XGFourCC("errb"), true))) {
                layout->removeChild(errorBar_, false);
                // The layout's own colours are kept because a notice recolours the same widget.
                // showBar puts these back for the next error.
                errorBarColour_ = errorBar_->getBackgroundColor();
                if (auto* message = dynamic_cast<XGTextWidget*>(errorBar_->findChild(XGFourCC("etxt"), true)))
                    errorTextColour_ = message->label().getColor();
            }
            // The controller takes the layout over. If none is made, the layout is still owned
            // here and has to be deleted; the bar, detached above, survives that.
            if (factories.mainViewController) mainView_ = factories.mainViewController(this, layout);
            if (!mainView_) delete layout;
        } else {
            // Reached with a null layout or with one that loaded with a status other than 0.
            // Deleting null does nothing, so both cases end the same way and mainView_ stays null.
            delete layout;
        }
    }

    if (XGRootWidget* root = rootWidget()) {
        const uint32_t formats[] = {XGFourCC("XGFI"), XGFourCC("lbpr"), XGFourCC("lbir"), XGFourCC("sfoL"),
                                    XGFourCC("sfoR")};
        // The 5 is the number of entries in formats; a format added to the array is ignored unless
        // this number grows with it.
        root->setDropTargetEnabled(formats, 5);
        root->setTabNavigation(false);
    }
    if (JxPreferences* prefs = preferences(); prefs && !prefs->canSave())
        addProblem(localizedFormat("app.err.prefs", "", prefs->path().cString()));

    // Sizes the window to the layout's own frame at first. applyWindowSize below then puts the
    // remembered size in its place, and the window is made visible last, so the person does not
    // see the steps between.
    showView(1, true);
    postUIEvent(uiEvent(KaUIEvent::MoveFocus, JxVariant(int32_t(1))));
    // About the program, not a unit: shown here so no unit's coming or going ends it.
    if (!startProblems.isEmpty()) showErrorBar(startProblems.cString());
    processUIEvents();
    applyWindowSize();
    if (XGRootWidget* root = rootWidget()) root->setVisible(true, true);
    return true;
}

// Called for each entry below the resource folder, and sorts it by extension; the extension is
// compared without its dot. Entries of other kinds are passed over, and the result is true in
// every case, so one odd file does not change the outcome for the rest.
bool KasmoEditApp::loadResourceFile(const JxString& folder, const JxString& name, bool isFolder, void*) {
    if (isFolder) return true;
    JxString base, extension;
    pathSplitExtension(name, base, extension, 3);
    const std::string ext = extension.cString();
    const JxString path = pathJoin(folder, name);
    if (ext == "imb") {
        XGImageDB::instance()->addBundle(path.cString());
    } else if (ext == "png") {
        // The folder is set anew for each image because registerImage gets only the file's name.
        // The order of the two calls matters, as images can come from different subfolders.
        XGImageDB::instance()->setImageFolder(folder.cString());
        // The number of frames in an image strip is worked out from the file name without its
        // extension, so renaming an image can change how it is cut up.
        XGImageDB::instance()->registerImage(name.cString(), static_cast<unsigned>(imageFrameCount(base)), 1);
    } else if (ext == "ttf") {
        XGAddFontFile(path.cString());
    }
    return true;
}

// Takes this window off the shared librarian. The first check makes a second call harmless: the
// count goes down once for each successful start. Example: with windows A and B, A leaving drops
// the count to 1 and makes B the listener; B leaving drops it to 0 and the librarian is shut down.
void KasmoEditApp::releaseLibrarian() {
    if (!librarian_) return;
    bool last = false;
    KasmoEditApp* heir = nullptr;
    bool wasListener = false;
    {
        std::lock_guard guard(gLibrarianUsersLock);
        last = --gLibrarianUsers == 0;
        // Has to be read before the erase below, which moves the next window to the front.
        wasListener = !gLibrarianApps.empty() && gLibrarianApps.front() == this;
        gLibrarianApps.erase(std::remove(gLibrarianApps.begin(), gLibrarianApps.end(), this), gLibrarianApps.end());
        if (!gLibrarianApps.empty()) heir = gLibrarianApps.front();
    }
    // For the last window the heir is null, so the librarian has no listener left by the time it
    // is shut down.
    if (wasListener) librarian_->setNotificationDelegate(heir, 0);
    // One librarian serves every window: only the last to leave ends it.
    if (last) {
        librarian_->shutdown();
        if (kaAppFactories().releaseLibrarian) kaAppFactories().releaseLibrarian(librarian_);
    }
    librarian_ = nullptr;
}

// Moves this window to the front, so that it hears the librarian: from A, B, C a call by C makes
// C, A, B. Nothing happens if it is already in front or was never added. The front of the list and
// the delegate must stay the same window, or releaseLibrarian would hand over wrongly.
void KasmoEditApp::listenToLibrarian() {
    if (!librarian_) return;
    std::lock_guard guard(gLibrarianUsersLock);
    auto it = std::find(gLibrarianApps.begin(), gLibrarianApps.end(), this);
    if (it == gLibrarianApps.end() || it == gLibrarianApps.begin()) return;
    // First in the list: the one that hands the librarian on when it leaves.
    gLibrarianApps.erase(it);
    gLibrarianApps.insert(gLibrarianApps.begin(), this);
    librarian_->setNotificationDelegate(this, 0);
}

// Takes the window down in an order set by who uses whom: what is on screen first, then the
// services, the worker, the librarian, and the views and their factory. The members are set to
// null or their flags cleared along the way, so neither the destructor nor a later init meets a
// stale pointer. updateView_ is the exception: it stays for the destructor to delete.
void KasmoEditApp::exit() {
    if (XGRootWidget* root = rootWidget()) root->closeModalLayer(true);
    cancelModalDialog();
    for (auto& [id, controller] : dialogs_) delete controller;
    dialogs_.clear();
    if (errorBar_) {
        // The bar may be sitting in a modal layer. It is detached without being deleted, so that
        // the delete that follows is the only one.
        if (XGWidget* parent = errorBar_->getParent()) parent->removeChild(errorBar_, false);
        delete errorBar_;
        errorBar_ = nullptr;
    }
    if (delegateAdded_) {
        if (IKaUpdateService* updates = kaAppFactories().updateService ? kaAppFactories().updateService() : nullptr)
            updates->removeDelegate(this);
        delegateAdded_ = false;
    }
    if (webViewLoaded_) {
        if (kaAppFactories().unloadWebView) kaAppFactories().unloadWebView();
        webViewLoaded_ = false;
    }
    // The worker's jobs use the librarian: the running one ends first.
    worker_.reset();
    // Goes after the worker and before the librarian is released.
    delete assignData_;
    assignData_ = nullptr;
    releaseLibrarian();
    // The current controller goes back to this object, which owns both views.
    JxViewController* current = releaseMainViewController();
    // A controller that is neither of the two views is known only through this pointer, so it is
    // deleted here. The two views are left alone at this point, because their members still refer
    // to them.
    if (current != mainView_ && current != updateView_) delete current;
    if (XGRootWidget* root = rootWidget()) {
        // The views' widgets leave the root before the controllers are deleted, so the root keeps
        // no child that the view's end would destroy.
        for (JxViewController* view : {mainView_, updateView_})
            if (view && view->rootWidget() && view->rootWidget()->getParent() == root)
                root->removeChild(view->rootWidget(), false);
    }
    delete factory_;
    factory_ = nullptr;
    delete mainView_;
    mainView_ = nullptr;
    currentView_ = 0;
    // Comes last, since the steps above still use the root widget.
    JxApp::exit();
}

// Stores the size and the panel's choice while the widgets still exist, then lets the base close
// the window. The size is skipped when the window is maximised or shows the updater, as neither is
// a size the person chose for the editor; the panel's choice is stored in both cases.
void KasmoEditApp::closeWindow() {
    if (XGRootWidget* root = rootWidget()) {
        const XGRect frame = root->getFrame();
        // The person's choice is the panel's own flag: the panel stays chosen while
        // the editor is hidden (no unit) or the updater view replaces the main view.
        XGWidget* main = mainView_ ? mainView_->rootWidget() : nullptr;
        XGWidget* panel = main ? main->findChild(XGFourCC("cavw"), true) : nullptr;
        if (JxPreferences* prefs = preferences()) {
            if (!maximizedState_ && currentView_ != 2) {
                prefs->set("UIWidth", static_cast<uint32_t>(frame.width()));
                prefs->set("UIHeight", static_cast<uint32_t>(frame.height()));
            }
            if (panel) prefs->set("ShowBypassControl", panel->isVisible(false));
        }
    }
    JxApp::closeWindow();
}

// Used by showView just before the updater view shrinks the window. closeWindow does not store a
// size while the updater is showing, so without this a resize made earlier in the session would be
// lost.
void KasmoEditApp::saveWindowSize() {
    XGRootWidget* root = rootWidget();
    JxPreferences* prefs = preferences();
    if (!root || !prefs) return;
    const XGRect frame = root->getFrame();
    prefs->set("UIWidth", static_cast<uint32_t>(frame.width()));
    prefs->set("UIHeight", static_cast<uint32_t>(frame.height()));
}

// Gives the window its remembered size, both at start and when the updater view is left. A stored
// 3000 x 500 first becomes 3000 x 640; on a screen that allows 1904 x 981 the result is 1904 x
// 640. On a screen smaller than the minimum, the minimum wins.
void KasmoEditApp::applyWindowSize() {
    XGRootWidget* root = rootWidget();
    JxPreferences* prefs = preferences();
    if (!root || !prefs) return;
    root->setMinimumSize(kMinWidth, kMinHeight);
    // Lifts the upper limit that the updater view sets; without this the window would stay at the
    // updater's size when the main view returns.
    root->setMaximumSize(INT_MAX, INT_MAX);
    int w = windowSide(prefs->get("UIWidth", JxVariant(uint32_t(kMinWidth))), kMinWidth);
    int h = windowSide(prefs->get("UIHeight", JxVariant(uint32_t(kMinHeight))), kMinHeight);
    // A size remembered from a larger screen (or edited by hand) shrinks to this
    // one's work area, never below the minimum.
    if (int maxW = 0, maxH = 0; largestClientSize(mainWindow(), &maxW, &maxH)) {
        w = std::max(kMinWidth, std::min(w, maxW));
        h = std::max(kMinHeight, std::min(h, maxH));
    }
    const bool show = prefs->get("ShowBypassControl", JxVariant(false)).toBool();
    setWindowLayout(w, h, show);
}

void KasmoEditApp::setWindowLayout(int32_t w, int32_t h, bool showBypassPanel) {
    XGRootWidget* root = rootWidget();
    if (!root) return;
    root->setMinimumSize(kMinWidth, kMinHeight);
    XGRect frame;
    // Keeps the left edge at or before the right one, and the top at or before the bottom, for
    // negative sizes too: a width of -5 gives -5 .. 0, and a width of 870 gives 0 .. 870.
    frame.left = w < 0 ? w : 0;
    frame.right = w < 0 ? 0 : w;
    frame.top = h < 0 ? h : 0;
    frame.bottom = h < 0 ? 0 : h;
    root->setFrame(frame, false);
    // Only ever turns the panel on; false leaves it as it is. The event is handled at once instead
    // of being posted, so the panel is in place when this method returns.
    if (showBypassPanel) {
        JxVariant show;
        show.makeDictionary();
        show["show"] = JxVariant(true);
        handleUIEvent(uiEvent(KaUIEvent::ShowBypassPanel, show));
    }
}

// Swaps the controller in the window: 1 is the main view and 2 the updater view, which is made on
// first use and then kept. The old view is released, told before and after its widget leaves, and
// deleted only if it is neither of the two kept views. The window is resized before the new widget
// is added.
void KasmoEditApp::showView(int32_t view, bool fitWindow) {
    XGRootWidget* root = rootWidget();
    // Remembered because currentView_ changes right away, while the resize further down depends on
    // whether the updater view is being left.
    const int32_t previous = currentView_;
    currentView_ = view;
    JxViewController* controller = nullptr;
    if (view == 1) {
        controller = mainView_;
    } else if (view == 2) {
        // Has to happen while the window still has its old size, as the updater's fixed size is
        // set later in this method. A maximised window is skipped, so the last normal size stays
        // stored.
        if (!maximizedState_ && root) saveWindowSize();
        if (!updateView_ && kaAppFactories().updateViewController)
            updateView_ = kaAppFactories().updateViewController(this);
        controller = updateView_;
    } else {
        return;
    }
    if (!controller || !root) return;
    // An open dialog belongs to the view being left, so it is dismissed before the switch, and
    // also when the requested view turns out to be showing already.
    if (currentDialogController()) root->resetState(kResetTransient);
    if (controller == mainViewController()) return;
    root->setTabNavigation(false);
    JxViewController* old = releaseMainViewController();
    setMainViewController(controller);
    if (old && old->rootWidget()) {
        old->viewWillDisappear();
        // Detaches the widget without deleting it: its controller still owns it, and the main view
        // is shown again later with the same widget.
        root->removeChild(old->rootWidget(), false);
        old->viewDidDisappear();
    }
    if (old && old != mainView_ && old != updateView_) delete old;
    if (XGWidget* widget = controller->rootWidget()) {
        if (controller == updateView_ && !maximizedState_) {
            // Equal minimum and maximum fix the size. applyWindowSize undoes both when the main
            // view comes back.
            root->setMinimumSize(kUpdaterWidth, kUpdaterHeight);
            root->setMaximumSize(kUpdaterWidth, kUpdaterHeight);
            root->setFrame(XGRect{0, 0, kUpdaterWidth, kUpdaterHeight}, true);
        } else if (previous == 2 && !maximizedState_) {
            applyWindowSize();
        }
        if (fitWindow) root->setFrame(widget->getFrame(), false);
        controller->viewWillAppear();
        root->addChild(widget, false);
        controller->viewDidAppear();
    }
    root->invalidate();
}

// An open dialog is asked before the view behind it. A command the dialog does not answer is
// reported as answered and disabled, so that the menu cannot act behind the dialog. The online
// help and the user guide are left out of this and stay available. The state may be null.
bool KasmoEditApp::queryMenuCommand(int32_t command, JxMenuItemState* state) {
    JxViewController* dialog = currentDialogController();
    JxViewController* target = dialog ? dialog : mainViewController();
    const bool answer = target && target->handleMenuCommand(command, state);
    const KaMenuCommand named = menuCommandOf(command);
    if (!answer && dialog && named != KaMenuCommand::OnlineHelp && named != KaMenuCommand::UserGuide) {
        if (state) state->enabled = false;
        return true;
    }
    return answer;
}

// A false here may only postpone the quit. While a firmware update runs it is refused with a
// message. While a library operation runs, question 3 is asked; a Yes cancels the worker, and
// libraryOperationDone quits once the operation ends with -6.
bool KasmoEditApp::mayQuit() {
    if (manager_ && manager_->firmwareUpdating) {
        showInfoBox(localizedFormat("updater.noquit", "", productName().cString()).cString());
        return false;
    }
    if (!libraryOperationRunning) return true;
    askQuestion(3, McDialog::kButtonsYesNo, localizedString("app.quitQ", "").cString(), nullptr, nullptr);
    return false;
}

JxXGDialogController* KasmoEditApp::dialogController(int32_t id) const {
    auto it = dialogs_.find(id);
    return it == dialogs_.end() ? nullptr : it->second;
}

void KasmoEditApp::clearUnitIdentity() {
    unitSerial_ = JxString();
    // -1 means that no unit is known, and other code tests for it: a finished update check is put
    // aside while the id is negative. deviceKey_ is left alone here, so ReopenDevice can still
    // name the unit that closed.
    unitProductId_ = -1;
    unitFirmwareVersion_ = 0;
    unitFirmwareBuild_ = 0;
    unitReady_ = false;
    waitsForEditor_ = false;
}

// Notes that an operation is running and how much it touches, judging by the operation's number
// and its arguments. libraryOperationRunning makes mayQuit ask before the window closes, and
// clearAllRunning makes notify hold back preset messages.
void KasmoEditApp::libraryOperationQueued(const JxVariant& value) {
    libraryOperationRunning = true;
    const int32_t op = value["operation"].toInt32();
    auto span = [&](const char* a, const char* b) {
        // Calculated in 64 bits, because the difference of two 32-bit values can be too large for
        // 32 bits.
        const int64_t n = int64_t(value[a].toInt32()) - int64_t(value[b].toInt32()) + 1;
        return (n < 0 ? -n : n) > 3;
    };
    if (op == 4 || op == 7 || op == 18 || op == 21) {
        operationAffectsMany = span("first", "last");
    } else if (op == 8 || op == 19) {
        operationAffectsMany = span("source", "target");
    } else if (op == 5 || op == 6 || op == 20 || op == 22) {
        // Four or more listed entries count as many; three do not.
        operationAffectsMany = value["indices"].count() > 3;
    } else if (op >= 11 && op <= 15) {
        // Among these five operations only 14 sets the flag; the other four clear it. While it is
        // set, notify drops the changed and renamed messages of single presets.
        clearAllRunning = op == 14;
        operationAffectsMany = true;
    } else if (op >= 2 && op <= 27) {
        // Reached by the numbers in 2 .. 27 that no branch above takes: 2, 3, 9, 10, 16, 17 and 23
        // to 27.
        operationAffectsMany = false;
    } else {
        clearAllRunning = false;
        operationAffectsMany = true;
    }
}

// Returns false only when the program is about to quit, and handleUIEvent then returns at once
// without passing the event on. In each other case the flags are cleared, a failure is shown where
// no one else reports it, and the event goes on to the views.
bool KasmoEditApp::libraryOperationDone(const JxVariant& value) {
    libraryOperationRunning = false;
    clearAllRunning = false;
    const int32_t result = value["result"].toInt32();
    // -6 is the result that completes a quit: the person agreed to cancel, and the operation has
    // now stopped. The same result without quitAfterCancel is treated like other failures.
    if (result == -6 && quitAfterCancel) {
        quitAfterCancel = false;
        if (quitCallback()) quitCallback()();
        return false;
    }
    // The operation ended in some way other than -6 although a cancel was asked for, so the wish
    // to quit is dropped. Left set, it would close the program at some later cancel.
    quitAfterCancel = false;
    switch (const int32_t op = value["operation"].toInt32()) {
        case 4: case 5: case 11: case 12: case 21: case 22: case 28: case 29:
            break;   // their controllers report these
        case 2: case 9: case 16:
            // The lists read names by themselves: one cut by the unit's leaving
            // is no failure of the person's, and the window already shows the unit gone.
            // A re-read after a change says what it knows of that change itself
            // (an empty text: its list tells the person, or nothing new is known).
            if (result < 0 && unitReady_ && result != KasmoEditorLibrarian::kNoUnit) {
                const JxString* own = value["failureText"].asString();
                if (!own) showErrorMessage(operationFailureText(op), result);
                else if (!own->isEmpty()) showErrorMessage(own->cString(), result);
            }
            break;
        default:
            if (result < 0) showErrorMessage(operationFailureText(op), result);
    }
    return true;
}

void KasmoEditApp::handleUnitHeldElsewhere() {
    if (!manager_) return;
    // One question for the whole process; its answer clears the flag.
    if (manager_->questionShown.exchange(true)) return;
    askQuestion(4, McDialog::kButtonsRetryCancel, localizedString("app.otherapp", "").cString(), nullptr, nullptr);
}

// Receives the librarian's notifications and turns them into posted events, so the window's state
// changes in handleUIEvent and not here. Connection messages become the unit's ready or not-ready
// events; whatever is not recognised is passed on as a LibrarianNotification with its name added.
void KasmoEditApp::notify(const JxString& name, const JxVariant& payload, uint32_t) {
    // A std::string must not be built from a null pointer, so a name without text becomes an empty
    // one and matches none of the cases.
    const std::string what = name.cString() ? name.cString() : "";
    if (what == "EdLib_Connect") {
        const int32_t status = statusOf(payload);
        // Another window's unit was refused: the librarian's own connection
        // stands, and the refused unit's window hears it from the device manager.
        if (status == KasmoEditorLibrarian::kAlreadyConnected) return;
        if (status != 0) {
            postUIEvent(uiEvent(KaUIEvent::UnitNotReady));
            postUIEvent(uiEvent(KaUIEvent::ConnectFailed, JxVariant(status)));
        } else {
            // Written whole; the worker's jobs read it for their locators.
            if (worker_ && unitProductId_ > 0) worker_->setModelId(static_cast<uint32_t>(unitProductId_));
            postUIEvent(uiEvent(KaUIEvent::UnitReady));
        }
        postUIEvent(uiEvent(KaUIEvent::DeviceIdle));
        // Sent after a failed connection as well as a good one, so the librarian holds the current
        // import mode whichever way the attempt went.
        if (librarian_)
            librarian_->setProperty(1, JxVariant(stereoIRImport_.load()));
        return;
    }
    if (what == "EdLib_Disconnect") {
        postUIEvent(uiEvent(KaUIEvent::UnitNotReady));
        return;
    }
    if (what == "UndoBuffer_Changed") {
        postUIEvent(uiEvent(KaUIEvent::UndoChanged));
        return;
    }
    if (clearAllRunning && (what == "Librarian_KasmoPresetChanged" || what == "Librarian_KasmoPresetRenamed"))
        return;
    // The name travels inside the dictionary under "what", where applyAssignmentReport looks for
    // it. A payload of another type is replaced by an empty dictionary, so only the name gets
    // through.
    JxVariant copy;
    if (payload.type() == JxVariant::kDictionary) copy = payload;
    else copy.makeDictionary();
    copy["what"] = JxVariant(name.cString());
    postUIEvent(uiEvent(KaUIEvent::LibrarianNotification, copy));
}

// Stores the value as the base does, and for this one key also refreshes the cached mode and tells
// the librarian at once. Without that the change would wait until the next connection. The range
// is checked in init and not here, so a caller must pass a valid mode.
void KasmoEditApp::setPreference(const char* key, const JxVariant& value) {
    JxApp::setPreference(key, value);
    if (key && std::string(key) == "StereoIRImport") {
        stereoIRImport_ = value.toInt32();
        if (librarian_) librarian_->setProperty(1, JxVariant(stereoIRImport_.load()));
    }
}

// Receives the answers to askQuestion; each id matches one question: 1 and 2 come from openFile, 3
// from mayQuit and 4 from handleUnitHeldElsewhere. The user data belongs to this method and is
// deleted on every path, whatever the answer. The path points into that data, so it must not be
// used after the delete.
void KasmoEditApp::msgBoxCompleted(int32_t messageId, int32_t result, bool, void* userData) {
    constexpr int32_t kYes = McDialog::kResultYes, kRetry = McDialog::kResultTryAgain;
    auto* data = static_cast<JxVariant*>(userData);
    const JxString* path = data ? (*data)["filePath"].asString() : nullptr;
    switch (messageId) {
        case 1:
            if (result == kYes && path && worker_) {
                // A path that cannot be expressed as a file URL is not imported. The worker itself
                // is given the path.
                JxString url;
                if (fileUrlFromPath(*path, url))
                    worker_->importPresets((*data)["setlist"].toUInt32(), (*data)["preset"].toUInt32(), {*path});
            }
            break;
        case 2:
            if (result == kYes && path && worker_) worker_->importSetlist(0, *path);
            break;
        case 3:
            if (result == kYes && worker_) {
                // Only asks the worker to stop. The program quits later, when the operation
                // reports its end to libraryOperationDone.
                worker_->cancel();
                quitAfterCancel = true;
            }
            break;
        case 4:
            if (result == kRetry) postUIEvent(uiEvent(KaUIEvent::ReopenDevice, JxVariant(int32_t(0))));
            // Cleared for either answer, and after a retry too, so the question can come up again
            // if the unit is still held.
            if (manager_) manager_->questionShown = false;
            break;
        default:
            break;
    }
    delete data;
}

// The place where posted events take effect on this window. After its own handling, the event goes
// to the main view if that is hidden, and then to the base. An early false skips both; it comes
// from a finished cancel that quits, or from a dialog closed by the application.
bool KasmoEditApp::handleUIEvent(const JxUIEvent& event) {
    const JxVariant& value = event.value;
    switch (kindOf(event)) {
        case KaUIEvent::LibraryJobQueued:
            libraryOperationQueued(value);
            break;
        case KaUIEvent::LibraryJobDone:
            if (!libraryOperationDone(value)) return false;
            break;
        case KaUIEvent::DeviceOpened:
            if (const JxString* serial = value["udid"].asString()) unitSerial_ = *serial;
            else unitSerial_ = JxString();
            // The identity is complete before a waiting update check is applied below, because
            // that check compares with deviceKey_ and copies the firmware version.
            unitProductId_ = static_cast<int32_t>(value["product_id"].toUInt32());
            unitFirmwareVersion_ = value["version"].toUInt32();
            unitFirmwareBuild_ = value["buildSha"].toUInt32();
            // An event without a device key keeps the key already known, instead of setting it to
            // 0.
            if (!value["device"].isNull()) deviceKey_ = value["device"].toUInt32();
            unitReady_ = false;
            waitsForEditor_ = false;
            // A failure the last unit reported as it left is not this one's.
            closeUnitBar();
            // The exchange empties pendingSync_ before the result is used, so a check is applied
            // to one unit only.
            if (!pendingSync_.isNull()) applyComponentSync(std::exchange(pendingSync_, JxVariant()));
            break;
        case KaUIEvent::DeviceClosed:
            clearUnitIdentity();
            closeUnitBar();
            break;
        case KaUIEvent::UnitReady:
            unitReady_ = true;
            waitsForEditor_ = false;
            if (barSubject_ == BarSubject::kConnection) closeBar();
            // The file from the start is opened only now, as a preset import needs a place in the
            // unit to go to. Emptying the path afterwards keeps a reconnect from opening it again.
            if (!fileToOpen_.isEmpty()) {
                postUIEvent(uiEvent(KaUIEvent::OpenFile, JxVariant(fileToOpen_.cString())));
                fileToOpen_ = JxString();
            }
            // The check runs until one has finished; after that a reconnecting unit is only
            // offered the update already known. applyComponentSync relies on this too: it shows no
            // dialog before the unit is ready and leaves that to this branch.
            if (!updateCheckDone) {
                if (IKaUpdateService* updates =
                        kaAppFactories().updateService ? kaAppFactories().updateService() : nullptr)
                    updates->syncComponents();
            } else if (updateAvailable) {
                postUIEvent(uiEvent(KaUIEvent::ShowUpdateDialog));
            }
            postUIEvent(uiEvent(KaUIEvent::MoveFocus, JxVariant(int32_t(1))));
            break;
        case KaUIEvent::UnitNotReady:
            // A file still waiting is dropped, so it does not open unexpectedly on a unit
            // connected much later.
            fileToOpen_ = JxString();
            unitReady_ = false;
            if (XGRootWidget* root = rootWidget()) root->resetState(kResetTransient);
            break;
        case KaUIEvent::DeviceHeldElsewhere:
            handleUnitHeldElsewhere();
            break;
        case KaUIEvent::LibrarianNotification:
            applyAssignmentReport(value);
            break;
        case KaUIEvent::ReopenDevice:
            if (KaDeviceManager* devices = manager_ ? manager_->deviceManager() : nullptr)
                devices->reopenDevice(deviceKey_);
            break;
        case KaUIEvent::OpenFile:
            openFile(value);
            break;
        case KaUIEvent::ComponentSyncDone: {
            const int32_t result = statusOf(value["result"]);
            if (result >= 0) {
                // Before the unit's identity the firmware version is unknown: kept for DeviceOpened.
                if (unitProductId_ < 0) pendingSync_ = value;
                else applyComponentSync(value);
            }
            // A check the person asked for answers, found or not.
            if (std::exchange(updateResultAsked_, false)) {
                if (result < 0) showErrorWithCode(localizedString("updater.err.check", "").cString(), result);
                else if (updateCheckDone) postUIEvent(uiEvent(KaUIEvent::ShowUpdateResult));
            }
            break;
        }
        case KaUIEvent::FirmwareDownloaded:
            // Handed over is not installed: the update stays available until
            // the installation ends well (FirmwareUpdateEnded).
            break;
        case KaUIEvent::UnitRegistered:
            firmwareComponentHandle = value["deviceInfo"]["firmware"].at(0)["handle"].toUInt32();
            break;
        case KaUIEvent::RecheckUnit:
            if (KaDeviceManager* devices = manager_ ? manager_->deviceManager() : nullptr) {
                const int32_t status = devices->wakeDevice(deviceKey_, value["giveUp"].toBool());
                // A wake-up that fails at once is reported as the end of the firmware update, with
                // its negative status, so those waiting for the end hear of it. The handler of
                // that event then leaves the update marked as available.
                if (status < 0) {
                    JxVariant error;
                    error.makeDictionary();
                    error["error"] = JxVariant(status);
                    postUIEvent(uiEvent(KaUIEvent::FirmwareUpdateEnded, error));
                }
            }
            break;
        case KaUIEvent::MenuCommand:
            if (!handleCommand(value.toInt32())) return false;
            break;
        case KaUIEvent::OperationFailed:
            // An error code that comes without a text shows no bar. With a text, the code decides
            // between the plain form and the one that spells the code out.
            if (const JxString* text = value["text"].asString(); text || value["error"].isNull()) {
                const char* t = text ? text->cString() : "";
                if (value["error"].isNull()) showErrorBar(t);
                else showErrorWithCode(t, statusOf(value["error"]));
                // Set after the bar is shown, because showBar resets both the subject and the
                // report. Set earlier, they would be lost, and the bar would not close when the
                // unit leaves or its report ends.
                barSubject_ = BarSubject::kUnit;
                if (const JxString* report = value["report"].asString()) barReport_ = *report;
            }
            break;
        case KaUIEvent::FailureReportEnded:
            // Only the report named: a later failure shown over it stays.
            if (const JxString* report = value["report"].asString();
                report && !report->isEmpty() && barReport_ == *report)
                closeBar();
            break;
        case KaUIEvent::SwitchUpdateView:
            showView(value.toInt32(), false);
            break;
        case KaUIEvent::ShowMessage:
            if (const JxString* message = value["message"].asString()) showInfoBox(message->cString());
            break;
        case KaUIEvent::ConnectFailed: {
            const int32_t status = statusOf(value);
            if (status == -8004) {
                // For this status the unit is forgotten altogether, its key included, so
                // notifications about that key no longer match this window.
                clearUnitIdentity();
                deviceKey_ = 0;
                JxVariant property;
                if (librarian_) librarian_->getProperty(3, property);
                const JxString version = property.asString() ? *property.asString() : JxString();
                showErrorBox(localizedFormat("app.fw", "", productName().cString(), version.cString()).cString());
            } else if (status == KasmoEditorLibrarian::kAlreadyConnected) {
                // One unit is edited at a time: this one waits its turn, nothing failed.
                waitsForEditor_ = true;
                showNoticeBar(localizedString("app.waiting", "").cString());
            } else {
                showErrorWithCode(localizedString("app.err.connect", "").cString(), status);
            }
            // Marks the bar as being about the connection, so that UnitReady closes it. This too
            // has to follow the show calls, which reset the subject.
            barSubject_ = BarSubject::kConnection;
            break;
        }
        case KaUIEvent::SaveToLibrary:
            showDialog(KaDialogId::kSaveToLibrary);
            break;
        case KaUIEvent::InstallerStarted:
            if (quitCallback()) quitCallback()();
            break;
        case KaUIEvent::UpToDate:
            if (currentDialogController())
                if (XGRootWidget* root = rootWidget()) root->resetState(1);
            showInfoBox(localizedFormat("updater.uptodate", "",
                                        productNameForModelId(static_cast<uint32_t>(unitProductId_)),
                                        formatVersion(firmwareVersionAtCheck).cString())
                            .cString());
            break;
        case KaUIEvent::ShowUpdateDialog:
            // The updater view is already in front, so offering the update again would only cover
            // it.
            if (currentView_ == 2) break;
            if (currentDialogController())
                if (XGRootWidget* root = rootWidget()) root->resetState(kResetTransient);
            showDialog(KaDialogId::kUpdate);
            break;
        case KaUIEvent::ShowUpdateResult:
            if (!updateCheckDone) {
                // No finished check to show (offline at start): check now and say how it went.
                if (IKaUpdateService* updates =
                        kaAppFactories().updateService ? kaAppFactories().updateService() : nullptr) {
                    // Set before the check is started, so that its result finds the request
                    // however soon it arrives.
                    updateResultAsked_ = true;
                    updates->syncComponents();
                }
                break;
            }
            if (currentDialogController())
                if (XGRootWidget* root = rootWidget()) root->resetState(kResetTransient);
            postUIEvent(uiEvent(updateAvailable ? KaUIEvent::ShowUpdateDialog : KaUIEvent::UpToDate));
            break;
        case KaUIEvent::FirmwareUpdateEnded:
            // Only a non-negative result is a finished update, whichever
            // integer kind carried it.
            if (statusOf(value["error"]) >= 0) {
                updateCheckDone = true;
                updateAvailable = false;
            }
            break;
        default:
            break;
    }
    // Only for a main view that is not the current controller, for example behind the updater
    // view. It keeps following the events and is up to date when it is shown again.
    if (JxViewController* main = mainView_; main && main != mainViewController()) main->handleAppEvent(event);
    return JxApp::handleUIEvent(event);
}

// Keeps the assignment data in step with the edit buffer. Messages about the preset as a whole
// reload everything; a change of one parameter is applied to the single footswitch or controller
// record it names, and only a real change is announced as AssignmentChanged. Other messages and
// other groups are ignored.
void KasmoEditApp::applyAssignmentReport(const JxVariant& report) {
    if (!assignData_) return;
    const JxString* nameText = report["what"].asString();
    const std::string what = nameText && nameText->cString() ? nameText->cString() : "";
    if (what == "EditBuffer_PresetContentsDidChange" || what == "EditBuffer_KasmoAssignmentsDidChange" ||
        what == "EditBuffer_KasmoSignalFlowDidChange") {
        assignData_->reload();
        return;
    }
    if (what != "EditBuffer_ParamChanged") return;
    const JxString group = report["groupID"].toString();
    const JxString key = report["paramID"].toString();
    const std::string groupText = group.cString() ? group.cString() : "";
    void* record = nullptr;
    JxString attribute;
    bool changed = false;
    if (groupText == "footswitch") changed = assignData_->applyFootswitchSetting(key, report["value"], &record, &attribute);
    else if (groupText == "controller") changed = assignData_->applyControllerSetting(key, report["value"], &record, &attribute);
    if (!changed) return;
    // The record lives until the next change: handed on now, not queued.
    JxVariant copy = report;
    copy["object"] = jxPointerVariant(record);
    copy["attrID"] = JxVariant(attribute.cString() ? attribute.cString() : "");
    handleUIEvent(uiEvent(KaUIEvent::AssignmentChanged, copy));
}

// An empty result means that the path is an ordinary file, so callers test for emptiness and show
// anything else as it is. Kinds without a text of their own end in the general message.
JxString KasmoEditApp::notAFileText(const JxString& path) const {
    switch (fileEntryKind(path)) {
        case KaFileEntry::kFile:
            return JxString();
        case KaFileEntry::kMissing:
            return localizedFormat("app.err.nofile", "", path.cString());
        case KaFileEntry::kFolder:
            return localizedFormat("app.err.folder", "", path.cString());
        case KaFileEntry::kOther:
            break;
    }
    return localizedFormat("app.err.notfile", "", path.cString());
}

// Starts the import of a file by asking first; the work itself begins in msgBoxCompleted. The kind
// of file decides: 2 goes to the preset position selected now, 3 is imported as a setlist, and
// anything else is refused with a message.
void KasmoEditApp::openFile(const JxVariant& value) {
    const JxString* path = value.asString();
    if (!path || path->isEmpty()) return;
    // Checked again even for a file given at start, since it may have been moved or deleted while
    // the unit was not ready.
    if (const JxString problem = notAFileText(*path); !problem.isEmpty()) {
        showErrorBar(problem.cString());
        return;
    }
    switch (probeFileType(*path)) {
        case 2: {
            int32_t setlist = -1, preset = -1;
            // The position is read now and stored with the question, so the preset named by the
            // answer is the one that was selected when the question was asked, even if the
            // selection has changed since.
            if (!worker_ || !worker_->getCurrentPresetIndex(setlist, preset)) return;
            if (setlist < 0 || preset < 0) return;
            // Created after the early returns, so nothing has to be freed on them. It is handed to
            // askQuestion and comes back to msgBoxCompleted, which deletes it.
            auto* data = new JxVariant();
            data->makeDictionary();
            (*data)["filePath"] = JxVariant(path->cString());
            (*data)["setlist"] = JxVariant(setlist);
            (*data)["preset"] = JxVariant(preset);
            askQuestion(1, McDialog::kButtonsYesNo, localizedFormat("app.overQ", "", path->cString()).cString(), data, nullptr);
            break;
        }
        case 3: {
            auto* data = new JxVariant();
            data->makeDictionary();
            (*data)["filePath"] = JxVariant(path->cString());
            askQuestion(2, McDialog::kButtonsYesNo, localizedFormat("app.impsQ", "", path->cString()).cString(), data, nullptr);
            break;
        }
        default:
            showErrorBar(localizedFormat("app.err.filekind", "", path->cString()).cString());
            break;
    }
}

bool KasmoEditApp::openWithShellFor(const JxString& pathOrUrl) { return openWithShell(pathOrUrl); }

// Returns true for each command, unknown ones included, with one exception: a modal dialog that
// was closed by the application itself. handleUIEvent passes that false on, so no more work is
// done with a window that is going away.
bool KasmoEditApp::handleCommand(int32_t command) {
    constexpr uint32_t kSupportAppId = 0x7D010031;
    constexpr int32_t kClosedByApp = -1199;
    switch (menuCommandOf(command)) {
        case KaMenuCommand::About:
            showDialog(KaDialogId::kAbout);
            break;
        case KaMenuCommand::Preferences:
            // Read again before the dialog opens, so that it starts from the stored values.
            if (JxPreferences* prefs = preferences()) prefs->load();
            showDialog(KaDialogId::kPreferences);
            break;
        case KaMenuCommand::OnlineHelp: {
            const JxString url =
                kaAppFactories().supportPageURL ? kaAppFactories().supportPageURL(kSupportAppId) : JxString();
            if (!openWithShellFor(url)) showErrorBar(localizedFormat("app.err.browser", "", url.cString()).cString());
            break;
        }
        case KaMenuCommand::UserGuide: {
            const char* guide = "Kasmo Edit User Guide.pdf";
            if (!openWithShellFor(pathJoin(resourceFolder(), guide)))
                showErrorBar(localizedFormat("app.err.pdf", "", guide).cString());
            break;
        }
        case KaMenuCommand::CreateBackup:
            showDialogWithDelegate(KaDialogId::kBackup);
            break;
        case KaMenuCommand::RestoreBackup:
            showDialogWithDelegate(KaDialogId::kRestore);
            break;
        case KaMenuCommand::Undo:
        case KaMenuCommand::Redo:
            if (librarian_) {
                const bool undo = menuCommandOf(command) == KaMenuCommand::Undo;
                const int32_t status = undo ? librarian_->undo() : librarian_->redo();
                if (status < 0)
                    showErrorMessage(localizedString(undo ? "app.err.undo" : "app.err.redo", "").cString(), status);
            }
            break;
        case KaMenuCommand::GlobalEQ:
            if (kaAppFactories().globalEQDialog) {
                if (JxXGDialogController* dialog = kaAppFactories().globalEQDialog(this)) {
                    int32_t result = 0;
                    // Blocks until the dialog is closed; the dialog belongs to this method and is
                    // deleted before the result is judged.
                    dialog->runModal(&result);
                    delete dialog;
                    // Closed by the application (its shutdown): the drain stops here.
                    if (result == kClosedByApp) return false;
                }
            }
            break;
        default:
            break;
    }
    return true;
}

// Looks up this window's unit in the result of an update check and records whether newer firmware
// exists. It needs deviceKey_ and unitFirmwareVersion_ to be set, which is why a result that comes
// before DeviceOpened waits in pendingSync_.
void KasmoEditApp::applyComponentSync(const JxVariant& result) {
    const uint32_t key = deviceKey_;
    const JxVariant& units = result["deviceInfoArray"];
    for (uint32_t i = 0; i < units.count(); ++i) {
        const JxVariant& unit = units.at(i);
        // The result can list the units of other windows as well; only the entry with this
        // window's key counts.
        if (unit["handle"].toUInt32() != key) continue;
        const JxVariant& firmware = unit["firmware"];
        for (uint32_t f = 0; f < firmware.count(); ++f) {
            const JxVariant& component = firmware.at(f);
            const JxVariant& releases = component["releases"];
            // A component is compared only if it is in sync, is not already at its latest version
            // and lists at least one release. The last test also protects the access to the first
            // release below.
            if (!component["inSync"].toBool() || component["atLatest"].toBool() || releases.count() == 0) continue;
            // The first release in the list is taken as the newest. Its text is packed into a
            // number so that it can be compared with the component's version as an integer.
            const uint32_t latest = packReleaseVersion(releases.at(0)["version"].toString().cString());
            latestFirmwareVersion = latest;
            if (component["version"].toUInt32() < latest) {
                updateAvailable = true;
                if (unitReady_) postUIEvent(uiEvent(KaUIEvent::ShowUpdateDialog));
                // Stops at the first outdated component; a later one that is up to date would
                // otherwise set updateAvailable back to false.
                break;
            }
            updateAvailable = false;
        }
        deviceKeyAtCheck = key;
        firmwareVersionAtCheck = unitFirmwareVersion_;
    }
    // No units in the result means there is nothing newer to offer, so the unit's own version
    // stands as the latest.
    if (units.count() == 0) {
        deviceKeyAtCheck = key;
        latestFirmwareVersion = unitFirmwareVersion_;
        updateAvailable = false;
    }
    firmwareVersionAtCheck = unitFirmwareVersion_;
    updateCheckDone = true;
}

// Receives the update service's notifications. They can concern units of other windows, so those
// naming a device are compared with this window's key. The result of a check is passed on
// unfiltered, and applyComponentSync picks out the right unit.
void KasmoEditApp::handleUpdateNotification(const JxString& name, const JxVariant& payload, void*) {
    const std::string what = name.cString() ? name.cString() : "";
    const uint32_t key = deviceKey_;
    if (what == "UM_RegisterDevice_Completed") {
        if (payload["deviceInfo"]["handle"].toUInt32() == key)
            postUIEvent(uiEvent(KaUIEvent::UnitRegistered, payload));
    } else if (what == "UM_ComponentSync_Completed") {
        postUIEvent(uiEvent(KaUIEvent::ComponentSyncDone, payload));
    } else if (what == "UM_AppComponentUpdate_Completed") {
        // Only the window that registered the program reacts, and only to the program's own
        // component, so several open windows do not each start the quit or show the message.
        if (!registeredApp_ || payload["handle"].toUInt32() != kAppComponentHandle) return;
        const int32_t status = statusOf(payload["result"]);
        if (status >= 0) {
            JxVariant empty;
            empty.makeDictionary();
            postUIEvent(uiEvent(KaUIEvent::InstallerStarted, empty));
        } else if (status == -2010) {
            JxVariant message;
            message.makeDictionary();
            message["message"] = JxVariant("Kasmo Edit was not able to launch installer.");
            postUIEvent(uiEvent(KaUIEvent::ShowMessage, message));
        }
    } else if (what == "UM_DevFirmwareComponentUpdate_Started") {
        if (payload["deviceHandle"].toUInt32() == key && manager_)
            manager_->routeEvent(uiEvent(KaUIEvent::FirmwareTransfer, payload));
    } else if (what == "UM_DevFirmwareComponentUpdate_Completed") {
        if (payload["deviceHandle"].toUInt32() != key) return;
        // After a failed download the unit is opened again, so the editor can go on working with
        // it. The failure is still routed onwards below.
        if (statusOf(payload["result"]) < 0)
            if (KaDeviceManager* devices = manager_ ? manager_->deviceManager() : nullptr) devices->openDeviceAsync(key);
        // The update status itself changes when the installation ends.
        if (manager_) manager_->routeEvent(uiEvent(KaUIEvent::FirmwareDownloaded, payload));
    }
}

// This method and the next two hand out the same librarian through narrower interfaces. Each
// returns null without a librarian, and a pointer obtained here must not be kept beyond exit.
IJxEditorEdits* KasmoEditApp::edits() const { return librarian_; }

IJxUnitState* KasmoEditApp::unitState() const { return librarian_; }

IJxLibraryItems* KasmoEditApp::libraryItems() const { return librarian_; }

// Null until there is a manager with a device manager, so callers have to test it.
IJxDeviceLib* KasmoEditApp::deviceLibrary() {
    KaDeviceManager* devices = manager_ ? manager_->deviceManager() : nullptr;
    return devices ? devices->deviceCenter() : nullptr;
}

bool KasmoEditApp::post(KaUIEvent code, const JxVariant& value) { return postUIEvent(uiEvent(code, value)); }

// A copy of the values at this moment; it does not follow later changes, so it should be fetched
// again after an update event.
KaEditorUpdateStatus KasmoEditApp::updateStatus() const {
    KaEditorUpdateStatus s;
    s.checkDone = updateCheckDone;
    s.updateAvailable = updateAvailable;
    s.latestVersion = latestFirmwareVersion;
    s.firmwareHandle = firmwareComponentHandle;
    s.otherUnitUpdating = manager_ && manager_->firmwareUpdating.load();
    return s;
}

void KasmoEditApp::savePreferences() {
    if (JxPreferences* prefs = preferences()) prefs->save();
}

// The table is keyed by the number written as text: status -6 is looked up as "-6". A code without
// an entry gives "Unknown.", so a message always has some text to show.
JxString KasmoEditApp::errorText(int32_t status) const {
    return errorStrings_.lookup(JxString::formatted("%d", status).cString(), "Unknown.");
}

// The one-line form for the bar: with the text "Failed" and an unlisted status -6 it reads "Failed
// (Unknown. [code -6])". A null text is shown as empty.
void KasmoEditApp::showErrorWithCode(const char* text, int32_t status) {
    showErrorBar(JxString::formatted("%s (%s [code %d])", text ? text : "", errorText(status).cString(), status)
                     .cString());
}

// The form for a message box, with the explanation in a paragraph of its own below the text.
void KasmoEditApp::showErrorMessage(const char* text, int32_t status) {
    showErrorBox(JxString::formatted("%s\n\n%s [code %d]", text ? text : "", errorText(status).cString(), status)
                     .cString());
}

void KasmoEditApp::showErrorBar(const char* text) { showBar(text, false); }

void KasmoEditApp::showNoticeBar(const char* text) { showBar(text, true); }

void KasmoEditApp::closeUnitBar() {
    // Bars about the program itself, such as the problems found at start, stay when a unit comes
    // or goes; only those about a unit or its connection are closed.
    if (barSubject_ != BarSubject::kProgram) closeBar();
}

// Forgets what the bar was about even if none is showing. The modal layer is closed only when the
// bar itself sits in it, since the same layer may be holding a dialog.
void KasmoEditApp::closeBar() {
    barSubject_ = BarSubject::kProgram;
    barReport_ = JxString();
    XGRootWidget* root = rootWidget();
    if (root && errorBar_ && errorBar_->getParent() && errorBar_->getParent() == root->getModalLayer())
        root->closeModalLayer(false);
}

// Shows a text in the one bar this window has, replacing what was there. The subject and report
// are reset first, so a caller that wants the bar tied to a unit or a report sets them after this
// call. The text is remembered even if there is no window or bar to show it in.
void KasmoEditApp::showBar(const char* text, bool notice) {
    lastErrorBarText_ = JxString(text ? text : "");
    barSubject_ = BarSubject::kProgram;
    barReport_ = JxString();
    XGRootWidget* root = rootWidget();
    if (!root || !errorBar_) return;
    // Whatever sits in the modal layer has to go first, as the bar gets a new layer of its own
    // below.
    root->closeModalLayer(true);
    // Both colours are set each time, because errors and notices share the widget and would
    // otherwise inherit each other's look.
    errorBar_->setBackgroundColor(notice ? kNoticeColour : errorBarColour_, false);
    if (auto* message = dynamic_cast<XGTextWidget*>(errorBar_->findChild(XGFourCC("etxt"), true)))
        message->label().setColor(notice ? kNoticeTextColour : errorTextColour_, false);
    if (XGWidget* parent = errorBar_->getParent()) parent->removeChild(errorBar_, false);
    // The message, and the bar laid out again for its lines.
    if (auto* message = dynamic_cast<XGTextWidget*>(errorBar_->findChild(XGFourCC("etxt"), true)))
        message->setText(lastErrorBarText_.cString(), false);
    // Setting the same frame again looks idle but makes the bar arrange itself for the new text,
    // which may have more lines than the last one.
    errorBar_->setFrame(errorBar_->getFrame(), false);
    if (XGModalLayer* layer = root->openModalLayer(2, false, true)) {
        // Beside the librarian area while it serves a unit, so its buttons stay in reach.
        int left = 0;
        // With a ready unit and a visible librarian area whose right edge is at 240, the bar
        // starts at 240; in other cases it starts at 0.
        if (XGWidget* library = root->findChild(XGFourCC("livw"), true);
            unitReady() && library && library->isVisible(true))
            left = library->getFrame().right;
        errorBar_->setAnchor(3, left, false);
        layer->addChild(errorBar_, false);
        // At the layer's foot for the window's size now, clear of the header and the tabs.
        errorBar_->applyLayout(false);
        errorBar_->setVisible(true, false);
        layer->invalidate();
    }
}

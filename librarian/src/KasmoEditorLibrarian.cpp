/*
 * Keeps one edit buffer context per known unit plus an offline one, and runs the life of a
 * connection to a unit through its editor, librarian and notify services. A connect opens the
 * editor; each completed handshake opens the next service, and the last one queues a ready
 * sequence that attaches the edit buffer and tells the client. Services that close or abort, and
 * explicit disconnects, detach the edit buffer at once and leave closing and deletion to a
 * teardown, normally on the event queue. Notifications from the services pass through one handler,
 * which acts on some and forwards a chosen set to the client. mutex_ guards the contexts,
 * connectMutex_ keeps setup and teardown apart, and smaller locks cover the client, the job counts
 * and the clipboard.
 */
#include "librarian/KasmoEditorLibrarian.h"

#include <cstdio>
#include <new>
#include <string>

#include "corelib/system/JxClipboard.h"
#include "corelib/files/JxFile.h"
#include "corelib/files/JxFileSystem.h"
#include "corelib/serialization/JxJson.h"
#include "edlib/notifications/JxEdLibNotifications.h"
#include "editbuffer/KasmoEditBufferContext.h"
#include "platform/clock/Clock.h"
#include "services/KasmoEditorService.h"
#include "services/KasmoLibrarianService.h"
#include "services/KasmoNotifyService.h"
#include "servicemaps/KasmoServiceError.h"
#include "LibrarianValues.h"

using librarian_values::str;

namespace {

KasmoEditorLibrarian* gLibrarian = nullptr;
// Held while the single instance is created or taken away, so two callers can't both create one.
std::mutex gLibrarianLock;

struct ModelFiles {
    std::vector<JxString> paths;
};

// The context is the ModelFiles given to enumerateDirectory. It returns true for entries it passes
// over too, so that one unrelated file doesn't cut the listing short.
bool collectModelFile(const JxString& directory, const JxString& name, bool isDirectory, void* context) {
    if (isDirectory) return true;
    JxString base, extension;
    pathSplitExtension(name, base, extension, 6);
    if (str(extension) == "models") static_cast<ModelFiles*>(context)->paths.push_back(pathJoin(directory, name));
    return true;
}

// The names whose senders decide whether they reach the client.
const char* const kEditBufferForwarded[] = {
    kNotifyParamChanged, kNotifyPropChanged, kNotifyPresetContentsWillChange, kNotifyPresetContentsDidChange,
    kNotifyTargetDeviceChanged, kNotifyPresetSavedToDevice, kNotifyDevicePresetChanged, kNotifyDevicePresetIrReport,
    kNotifySignalFlowWillChange, kNotifySignalFlowDidChange, kNotifySnapshotWillChange, kNotifySnapshotDidChange,
    kNotifyAssignmentsWillChange, kNotifyAssignmentsDidChange, kNotifyCursorChange, kNotifyUnitEditFailed,
    kNotifyUnitEditTaken,
};
// These go to the client whoever sent them, even with a null sender as in task progress.
const char* const kAlwaysForwarded[] = {
    kNotifyTaskProgress, kNotifyDeviceSettingChanged, kNotifyDeviceUIStateChanged, kNotifyPresetChanged,
    kNotifyPresetRenamed, kNotifyPresetMoved, kNotifySetlistRenamed, kNotifyIRChanged, kNotifyIRRenamed,
    kNotifyIRDeleted, kNotifyUndoBufferChanged,
};

}  // namespace

// --- Factory --------------------------------------------------------------------

KasmoEditorLibrarian* KasmoEditorLibrarian::getEditorLibrarian(int32_t kind) {
    // Kind 3 is the one this librarian serves; other kinds get null and create nothing.
    if (kind != 3) return nullptr;
    std::lock_guard<std::mutex> hold(gLibrarianLock);
    if (gLibrarian == nullptr) gLibrarian = new (std::nothrow) KasmoEditorLibrarian();
    return gLibrarian;
}

// The pointer is taken out under the lock and deleted after it, because the destructor runs
// shutdown, which can wait for the event queue. A later getEditorLibrarian builds a new instance.
void KasmoEditorLibrarian::deleteEditorLibrarian() {
    KasmoEditorLibrarian* l;
    {
        std::lock_guard<std::mutex> hold(gLibrarianLock);
        l = gLibrarian;
        gLibrarian = nullptr;
    }
    delete l;
}

// --- Object -----------------------------------------------------------------------

KasmoEditorLibrarian::KasmoEditorLibrarian()
    : modelDefs_(std::make_unique<JxEdLibModelDefs>()), undoMgr_(this, &centre_) {}

KasmoEditorLibrarian::~KasmoEditorLibrarian() { shutdown(); }

// The leading :: picks the free function. Without it the method would call itself without end.
int32_t KasmoEditorLibrarian::mapServiceError(int32_t code) { return ::mapServiceError(code); }

// An item without a udid fits any unit of the two models, and the offline editor takes items of
// any udid. An item that names another unit is refused even if the model matches.
bool KasmoEditorLibrarian::isItemForDevice(const JxVariant& info, const JxString& udid) {
    const uint32_t device = info["device"].toUInt32();
    if (device != kModelId && device != kWirelessModelId) return false;
    const std::string itemUdid = str(info["udid"].toString());
    return itemUdid.empty() || itemUdid == str(udid) || str(udid) == kOfflineKey;
}

// --- Life ---------------------------------------------------------------------------

int32_t KasmoEditorLibrarian::initialize(const JxString& resourcesFolder) {
    // A second call succeeds without looking at its folder; a new folder takes effect only after
    // shutdown.
    if (initialized_) return 0;
    initialized_ = true;
    registerClipboardFormat(JxString(KasmoEditBufferContext::kClipboardFormat));
    resourcesFolder_ = resourcesFolder;

    JxBuffer defs;
    // The single binary file is tried first. Only if it is absent or doesn't load are the .models
    // files in the folder built one by one.
    bool loaded = JxFile(pathJoin(resourcesFolder, JxString("KasmoModelDefs.bin"))).readAll(defs) == 0 &&
                  modelDefs_->load(defs, true);
    if (!loaded) {
        ModelFiles files;
        enumerateDirectory(resourcesFolder, false, &collectModelFile, &files);
        for (const JxString& path : files.paths) {
            JxBuffer text;
            // A file that can't be read or parsed is passed over and the rest still count, so the
            // definitions may end up partial without an error here.
            if (JxFile(path).readAll(text) != 0) continue;
            // Deleted here only if parsing fails; after that the pointer goes to build and isn't
            // touched again.
            auto* root = new JxVariant();
            if (!readJson(text, *root)) {
                delete root;
                continue;
            }
            modelDefs_->build(root);
        }
    }

    JxBuffer symbols;
    // A missing symbol file doesn't fail the start; the table just stays unloaded.
    if (JxFile(pathJoin(resourcesFolder, JxString("Kasmo.sym"))).readAll(symbols) == 0) symbolTable_.load(symbols);
    defaultPresetPath_ = pathJoin(resourcesFolder, JxString("default_preset_k52.cvx"));

    // This context must exist before any connect, since connectDevice falls back to it by its key
    // when there is no online unit.
    auto* offline = new KasmoEditBufferContext(&ownerFace_, JxString(kOfflineKey), int32_t(kModelId),
                                               defaultPresetPath_);
    offline->setWorkerIsSimulationThread(simulatedThreads_);
    {
        LibrarianLock hold(mutex_);
        contexts_[kOfflineKey] = offline;
        current_ = offline;
        // infoLock_ is taken inside mutex_, the same order as in connectDevice. Taking them the
        // other way round elsewhere could deadlock.
        std::lock_guard<std::mutex> info(infoLock_);
        currentUdid_ = JxString(kOfflineKey);
    }
    editor_ = nullptr;
    librarian_ = nullptr;
    notify_ = nullptr;
    for (const char* name : kLibrarianObservedNotifications) centre_.addObserver(this, JxString(name), nullptr);
    // The delegate is set before the start so that the first event already has a handler.
    eventQueue_.setDelegate(this);
    eventQueue_.setWorkerIsSimulationThread(simulatedThreads_);
    eventQueue_.start();
    savePending_ = false;
    return 0;
}

// The order matters: the services go first, then the current pointer, the observers and last the
// contexts. Observers stay on through the teardown, so notifications sent while the services close
// still arrive. A call without initialize, or a second one, does nothing.
int32_t KasmoEditorLibrarian::shutdown() {
    if (!initialized_) return 0;
    disconnectDevice();
    // The teardown queued just now runs before the stop.
    eventQueue_.stop(false, 5000);
    {
        // Whatever the stop dropped never runs: nobody waits for it.
        std::lock_guard<std::mutex> hold(teardownLock_);
        teardownsPending_ = 0;
        platform::clock::notifyAll(teardownDone_);
    }
    // Covers the case where the stop dropped the queued teardown. If it did run, the service
    // pointers are already null and this is skipped.
    if (hasServices()) teardown(kTeardownDisconnect, 0);
    {
        LibrarianLock hold(mutex_);
        // Cleared before the contexts are deleted, so lockEditBuffer and withContext find nothing
        // instead of a context on its way out.
        current_ = nullptr;
    }
    for (const char* name : kLibrarianObservedNotifications) centre_.removeObserver(this, JxString(name), nullptr);
    std::map<std::string, KasmoEditBufferContext*> gone;
    {
        LibrarianLock hold(mutex_);
        // Swapped out under the mutex and deleted without it, as a context's worker may itself be
        // waiting for that mutex.
        gone.swap(contexts_);
    }
    for (auto& [key, context] : gone) delete context;
    initialized_ = false;
    return 0;
}

int32_t KasmoEditorLibrarian::setApplicationInfo(const JxString& name, uint32_t version) {
    std::lock_guard<std::mutex> hold(infoLock_);
    applicationName_ = name;
    applicationVersion_ = version;
    return 0;
}

JxString KasmoEditorLibrarian::applicationName() const {
    std::lock_guard<std::mutex> hold(infoLock_);
    return applicationName_;
}

uint32_t KasmoEditorLibrarian::applicationVersion() const {
    std::lock_guard<std::mutex> hold(infoLock_);
    return applicationVersion_;
}

// Delegate and context number change together under the lock, so a delegate isn't called with the
// number of another.
void KasmoEditorLibrarian::setNotificationDelegate(IEdLibNotificationDelegate* delegate, uint32_t context) {
    std::lock_guard<std::mutex> hold(clientLock_);
    client_ = delegate;
    clientContext_ = context;
}

void KasmoEditorLibrarian::setTunerDelegate(IEdLibTunerDelegate* delegate, uint32_t context) {
    std::lock_guard<std::mutex> hold(clientLock_);
    tuner_ = delegate;
    tunerContext_ = context;
}

// Id 1 is the one property that can be set; getProperty also answers ids 2 and 3, which are fixed.
int32_t KasmoEditorLibrarian::setProperty(int32_t id, const JxVariant& value) {
    if (id != 1) return -4;
    irImportMode_ = value.toInt32();
    return 0;
}

int32_t KasmoEditorLibrarian::getProperty(int32_t id, JxVariant& out) {
    // Cleared first, so an unknown id leaves null in out along with -4.
    out.setNull();
    switch (id) {
    case 1: out = JxVariant(irImportMode_.load()); return 0;
    case 2: out = JxVariant(uint32_t(0)); return 0;
    // With three zeros the format gives the text "0.00".
    case 3: out = JxVariant(JxString::formatted("%d.%d%d", 0, 0, 0)); return 0;
    default: return -4;
    }
}

// The request goes to the service of the present connection. With no unit there is nothing to
// abort and the call has no effect.
void KasmoEditorLibrarian::abortTransfers() {
    if (KasmoLibrarianService* l = librarian_.load()) l->setAbortRequested(true);
}

void KasmoEditorLibrarian::resetAbortTransfers() {
    if (KasmoLibrarianService* l = librarian_.load()) l->setAbortRequested(false);
}

IKasmoEditBufferContext* KasmoEditorLibrarian::lockEditBuffer() {
    // The mutex is held on return even if the result is null, so each call needs its own
    // unlockEditBuffer. The pointer should not be used after that, since a connect or shutdown may
    // then change or delete the context.
    mutex_.lock();
    return current_.load();
}

void KasmoEditorLibrarian::unlockEditBuffer() { mutex_.unlock(); }

KasmoEditBufferContext* KasmoEditorLibrarian::currentContext() { return current_.load(); }

// Uses infoLock_ rather than mutex_, so asking for the udid doesn't wait for someone holding the
// edit buffer.
JxString KasmoEditorLibrarian::currentUdid() {
    std::lock_guard<std::mutex> hold(infoLock_);
    return currentUdid_;
}

// One service left is enough to count as connected, so connectDevice refuses until a teardown has
// cleared all three pointers.
bool KasmoEditorLibrarian::hasServices() const {
    return editor_.load() != nullptr || librarian_.load() != nullptr || notify_.load() != nullptr;
}

size_t KasmoEditorLibrarian::contextCount() {
    LibrarianLock hold(mutex_);
    return contexts_.size();
}

// The work runs with mutex_ held, which keeps the context in place for its length. With no current
// context it isn't called at all.
void KasmoEditorLibrarian::withContext(const std::function<void(KasmoEditBufferContext&)>& work) {
    LibrarianLock hold(mutex_);
    if (KasmoEditBufferContext* c = current_.load()) work(*c);
}

void KasmoEditorLibrarian::recordHardwareChange() {
    // The librarian mutex before the history's lock, as every other path.
    // While a detach waits for this worker the unit is going away: no entry.
    if (!mutex_.lockUnless(detaching_)) return;
    undoMgr_.beginRecord(JxEdLib_UndoMgr::kHardwareChanges, JxVariant());
    undoMgr_.commitRecord(JxVariant());
    mutex_.unlock();
}

// --- Connect and disconnect ----------------------------------------------------------

int32_t KasmoEditorLibrarian::connectDevice(const JxString& udid, uint32_t modelId, uint32_t firmwareVersion,
                                            const int32_t serviceParams[3],
                                            devicelib::ports::IDevicePort* const ports[3], int32_t kind) {
    // Both refusals are reported twice, by notification and by return value, so a client that
    // listens to just one still learns of them.
    if (!initialized_) {
        sendClient(kNotifyConnect, JxVariant(int32_t(kNotInitialized)));
        return kNotInitialized;
    }
    if (hasServices()) {
        sendClient(kNotifyConnect, JxVariant(int32_t(kAlreadyConnected)));
        return kAlreadyConnected;
    }
    {
        // A job still holding the unit before never reaches this one: it
        // ends (as without a unit) before the connect goes on.
        std::unique_lock<std::mutex> hold(linkLock_);
        platform::clock::waitUntil(unitJobsDone_, hold, platform::clock::kNever, [this] { return unitJobs_ == 0; });
        // Raised under the same lock as the job count. A job that noted connection 4 and starts
        // once the number is 5 is refused by beginUnitJob.
        ++connection_;
    }
    for (int i = 0; i < 3; ++i) serviceParams_[i] = serviceParams ? serviceParams[i] : 0;
    // A unit without a udid is kept under its model id as eight hex digits: 0x1234 becomes
    // "00001234". Two such units of one model therefore share a context.
    const JxString key = udid.isEmpty() ? JxString::formatted("%08x", modelId) : udid;
    {
        LibrarianLock hold(mutex_);
        auto it = contexts_.find(str(key));
        if (it != contexts_.end()) {
            // A unit seen before gets its earlier context back instead of a fresh one with the
            // default preset.
            current_ = it->second;
        } else {
            // The new context is built while the definitions are set to its device, then the
            // earlier device is put back. The restore comes before the status check, so a context
            // that fails leaves the definitions, current_ and the udid unchanged.
            const int32_t oldDevice = modelDefs_->deviceId();
            const uint32_t oldVersion = modelDefs_->deviceVersion();
            modelDefs_->setDevice(int32_t(modelId), firmwareVersion);
            auto* context = new KasmoEditBufferContext(&ownerFace_, key, int32_t(modelId), defaultPresetPath_);
            modelDefs_->setDevice(oldDevice, oldVersion);
            const int32_t status = context->lastResult();
            if (status < 0) {
                delete context;
                return status;
            }
            context->setWorkerIsSimulationThread(simulatedThreads_);
            contexts_[str(key)] = context;
            current_ = context;
        }
        // Named only once its edit buffer is there.
        std::lock_guard<std::mutex> info(infoLock_);
        currentUdid_ = key;
    }
    // The connect goes ahead: the history of the unit before it must not undo into this one.
    undoMgr_.clear();

    // Being online takes the right kind and all three ports. If one is missing, the connect ends
    // in the offline context and still reports 0.
    const bool online = kind == kOnlineKind && ports != nullptr && ports[0] != nullptr && ports[1] != nullptr &&
                        ports[2] != nullptr;
    if (!online) {
        {
            LibrarianLock hold(mutex_);
            // The context found or made above stays in the map for a later online connect; just
            // the current pointer and udid go back to offline.
            current_ = contexts_[kOfflineKey];
            std::lock_guard<std::mutex> info(infoLock_);
            currentUdid_ = JxString(kOfflineKey);
        }
        deviceReady_ = false;
        savePending_ = false;
        modelDefs_->setDevice(int32_t(modelId), 0);
        sendClient(kNotifyConnect, JxVariant(int32_t(0)));
        return 0;
    }

    // teardown takes this mutex too, so a failure reported during open can't get the new services
    // deleted by the event thread while this function still uses them.
    LibrarianLock chain(connectMutex_);
    // Asked between here and the ready sequence, a setting is read from this unit.
    forgetUnitSettings();
    auto* editor = new KasmoEditorService(&centre_, ports[0], modelId, firmwareVersion, uint32_t(serviceParams_[0]));
    auto* librarian =
        new KasmoLibrarianService(&centre_, ports[1], modelId, firmwareVersion, uint32_t(serviceParams_[1]));
    auto* notify =
        new KasmoNotifyService(&centre_, ports[2], modelId, firmwareVersion, uint32_t(serviceParams_[2]), this);
    editor->setReaderIsSimulationThread(simulatedThreads_);
    librarian->setReaderIsSimulationThread(simulatedThreads_);
    notify->setReaderIsSimulationThread(simulatedThreads_);
    // Cleared before the services can be reached, because a handshake may finish inside open and a
    // flag reset afterwards would lose its report.
    editorReported_ = librarianReported_ = notifyReported_ = false;
    connectReported_ = false;
    deviceReady_ = false;
    servicesEnding_ = false;
    // The pointers are set before open, as handshakeComplete recognizes a sender by comparing it
    // with them.
    editor_ = editor;
    librarian_ = librarian;
    notify_ = notify;
    // Held back until readySequence has attached the edit buffer, or until teardown if it never
    // gets that far.
    notify->beginSuppress(KasmoNotifyService::kUntilCleared);

    // Only the editor is opened here; the other two follow from handshakeComplete. If the failure
    // already came through as a handshake report, editorReported_ is set and it isn't handled
    // again.
    const int32_t opened = editor->open();
    if (opened < 0 && !editorReported_) {
        // Refused before any handshake: nothing else tears these services down.
        const int32_t mapped = mapServiceError(opened);
        handshakeFailed(mapped);
        return mapped;
    }
    return opened < 0 ? mapServiceError(opened) : 0;
}

// The edit buffer is off the unit when this returns, but the services are closed later on the
// event thread. A caller that needs them gone must use waitForTeardown. The result is 1 even
// without a unit.
int32_t KasmoEditorLibrarian::disconnectDevice() {
    detachCurrent();
    postTeardown(kTeardownDisconnect, 0);
    undoMgr_.clear();
    return 1;
}

void KasmoEditorLibrarian::postTeardown(int32_t kind, int32_t service) {
    {
        std::lock_guard<std::mutex> hold(teardownLock_);
        // Counted before the event is posted, so a waiter can't see zero between the two. If the
        // post is refused, the count is taken back and waiters are woken.
        ++teardownsPending_;
    }
    if (eventQueue_.postEvent(kEventTeardown, kind, service, 0, false)) return;
    std::lock_guard<std::mutex> hold(teardownLock_);
    --teardownsPending_;
    platform::clock::notifyAll(teardownDone_);
}

void KasmoEditorLibrarian::waitForTeardown() {
    // On the event thread the teardown is what runs next, not something to wait for.
    if (eventThread_.load() == std::this_thread::get_id()) return;
    std::unique_lock<std::mutex> hold(teardownLock_);
    platform::clock::waitUntil(teardownDone_, hold, platform::clock::kNever, [this] { return teardownsPending_ == 0; });
}

// A job takes this number when it is asked for and shows it to beginUnitJob when it starts, which
// ties it to the unit it was meant for.
uint64_t KasmoEditorLibrarian::unitConnection() {
    std::lock_guard<std::mutex> hold(linkLock_);
    return connection_;
}

// Each true result must be matched by one endUnitJob, or the next connectDevice waits for good.
// After false no end is due.
bool KasmoEditorLibrarian::beginUnitJob(uint64_t connection) {
    std::lock_guard<std::mutex> hold(linkLock_);
    if (connection != connection_) return false;
    ++unitJobs_;
    return true;
}

void KasmoEditorLibrarian::endUnitJob() {
    std::lock_guard<std::mutex> hold(linkLock_);
    // An end too many is ignored instead of pushing the count below zero. Waiters are woken only
    // when the last job leaves.
    if (unitJobs_ > 0 && --unitJobs_ == 0) platform::clock::notifyAll(unitJobsDone_);
}

// Stops jobs that haven't begun; those under way keep their count and are waited for by the next
// connect.
void KasmoEditorLibrarian::linkChanged() {
    std::lock_guard<std::mutex> hold(linkLock_);
    ++connection_;
}

void KasmoEditorLibrarian::detachCurrent() {
    // The unit goes: a job asked of it and not begun yet never begins on it.
    linkChanged();
    // The detach waits for the edit buffer's worker, which may itself wait
    // for the librarian mutex to record a hardware change: tell it to give up.
    ++detaching_;
    // The count must be raised first: a waiter woken before that would find zero and go back to
    // waiting. It is a count and not a flag because detaches on different threads can overlap.
    mutex_.wakeWaiters();
    {
        LibrarianLock hold(mutex_);
        // May run more than once for the same unit: serviceEnded and disconnectDevice detach
        // first, and the teardown they queue detaches again.
        if (KasmoEditBufferContext* c = current_.load()) c->detachServices();
    }
    --detaching_;
}

void KasmoEditorLibrarian::handshakeFailed(int32_t mappedStatus) {
    detachCurrent();
    postTeardown(kTeardownHandshakeFailed, 0);
    // The exchange lets one failure through per attempt, however many services report. Teardown
    // stays silent for this kind, so the client hears a failed connect and no disconnect.
    if (!connectReported_.exchange(true)) sendClient(kNotifyConnect, JxVariant(mappedStatus));
}

void KasmoEditorLibrarian::openNext(KasmoServiceBase* service) {
    // The flag tells whether the service already reported its handshake. If it did,
    // handshakeComplete has dealt with the failure and it must not be handled twice.
    std::atomic<bool>& reported = service == librarian_.load() ? librarianReported_ : notifyReported_;
    const int32_t opened = service->open();
    if (opened < 0 && !reported) handshakeFailed(mapServiceError(opened));
}

void KasmoEditorLibrarian::handshakeComplete(int32_t status, void* sender) {
    KasmoEditorService* editor = editor_.load();
    KasmoLibrarianService* librarian = librarian_.load();
    KasmoNotifyService* notify = notify_.load();
    // Reports from services of an earlier connection are dropped. Null is tested on its own, since
    // it would otherwise equal a pointer that isn't set.
    if (sender == nullptr || (sender != editor && sender != librarian && sender != notify)) return;
    (sender == editor ? editorReported_ : sender == librarian ? librarianReported_ : notifyReported_) = true;
    if (status != 0) {
        handshakeFailed(mapServiceError(status));
        return;
    }
    if (sender == editor) {
        // The services open strictly in turn: the editor's success opens the librarian, the
        // librarian's opens notify, and notify's queues the ready sequence.
        openNext(librarian);
    } else if (sender == librarian) {
        openNext(notify);
    } else {
        // Replies of the ready sequence may come as notifications: not on a reader.
        eventQueue_.postEvent(kEventReady, 0, 0, 0, false);
    }
}

void KasmoEditorLibrarian::readySequence() {
    KasmoEditorService* editor = editor_.load();
    KasmoLibrarianService* librarian = librarian_.load();
    KasmoNotifyService* notify = notify_.load();
    // A teardown may have run between the event being posted and now, in which case there is
    // nothing left to make ready.
    if (editor == nullptr || librarian == nullptr || notify == nullptr) return;
    editor->setNotify(notify);
    librarian->setNotify(notify);
    // Replaces the values the caller of connectDevice gave with those the unit reported itself.
    modelDefs_->setDevice(int32_t(editor->deviceId()), editor->deviceVersion());
    bool bypass = false;
    JxVariant values;
    // A failed read only leaves the EQ cache unfilled; the connect carries on.
    if (editor->getAllSettings(bypass, values) >= 0) fillEqCache(bypass, values);
    // Settings cached from the last connection may have changed on the unit
    // meanwhile (or be another unit's): this one's are read afresh.
    clearSettingsCache();
    KasmoEditBufferContext* c;
    int32_t read = 0;
    {
        LibrarianLock hold(mutex_);
        // The unit left during the sequence and its services were detached
        // already: attaching them again would set the edit buffer working on
        // a dead link, and report ready a unit that is gone.
        if (servicesEnding_) return;
        c = current_.load();
        if (c != nullptr) read = c->attachServices(&symbolTable_, editor, librarian);
    }
    // Comes after the attach, so changes on the unit start to flow once the edit buffer is there
    // to take them.
    notify->endSuppress();
    librarian->unlockDeviceUI(true);
    deviceReady_ = true;
    savePending_ = false;
    // Set before the client is told, so a late handshake failure can't send a second connect
    // result.
    connectReported_ = true;
    sendClient(kNotifyConnect, JxVariant(int32_t(0)));
    // The client gets the usual will and did pair, so it reloads the preset as for any other
    // change of contents.
    JxVariant will;
    will.makeDictionary();
    will[kNotifyKeyOnDevice] = JxVariant(true);
    sendClient(kNotifyPresetContentsWillChange, will);
    JxVariant did;
    did.makeDictionary();
    did[kNotifyKeyOnDevice] = JxVariant(true);
    // A unit that did not give its preset leaves the window on the one before.
    did[kNotifyKeyResult] = JxVariant(read);
    did[kNotifyKeyUnitRead] = JxVariant(true);
    sendClient(kNotifyPresetContentsDidChange, did);
}

void KasmoEditorLibrarian::serviceEnded(void* sender, int32_t kind) {
    int32_t index;
    // The numbers 0, 1 and 2 stand for editor, librarian and notify, and reach the client as
    // "service" after an abort.
    if (sender != nullptr && sender == editor_.load()) index = 0;
    else if (sender != nullptr && sender == librarian_.load()) index = 1;
    else if (sender != nullptr && sender == notify_.load()) index = 2;
    else return;   // a service already gone
    // Set before the detach, which takes the mutex under which readySequence reads it. Either the
    // sequence sees the flag and doesn't attach, or it attached earlier and the detach below
    // undoes it.
    servicesEnding_ = true;
    detachCurrent();
    postTeardown(kind, index);
}

void KasmoEditorLibrarian::teardown(int32_t kind, int32_t service) {
    LibrarianLock chain(connectMutex_);
    // Notifications of the unit that went away must not reach its successor.
    dropDeferred();
    detachCurrent();
    // The exchanges hand the services to this call alone. A second teardown for the same unit
    // finds three nulls and ends without a notification.
    KasmoEditorService* editor = editor_.exchange(nullptr);
    KasmoLibrarianService* librarian = librarian_.exchange(nullptr);
    KasmoNotifyService* notify = notify_.exchange(nullptr);
    const bool had = editor != nullptr || librarian != nullptr || notify != nullptr;
    // Notify first: once its reader stopped no reply is routed into a service being deleted.
    if (notify != nullptr) {
        notify->endSuppress();
        notify->close();
    }
    if (editor != nullptr) editor->close();
    if (librarian != nullptr) librarian->close();
    // Closed services fail what is pending: item operations still holding
    // their pointers leave soon.
    while (serviceUsers_.load() > 0) platform::clock::sleepMs(1);
    delete editor;
    delete librarian;
    delete notify;
    forgetUnitSettings();
    deviceReady_ = false;
    // Nothing is sent when there was nothing to close, or when handshakeFailed has already told
    // the client.
    if (!had || kind == kTeardownHandshakeFailed) return;
    JxVariant payload;
    payload.makeDictionary();
    payload["event"] = JxVariant(kind);
    if (kind == kTeardownAbort) payload["service"] = JxVariant(service);
    sendClient(kNotifyDisconnect, payload);
}

void KasmoEditorLibrarian::handleThreadEvent(int32_t id, int32_t kind, int32_t service, int32_t) {
    switch (id) {
    case kEventTeardown: {
        // Noted before the teardown, because the client may call waitForTeardown from within the
        // disconnect notification. On this thread that would wait for itself.
        eventThread_ = std::this_thread::get_id();
        teardown(kind, service);
        std::lock_guard<std::mutex> hold(teardownLock_);
        // Lowered only when the teardown is complete, so a released waiter finds the services
        // deleted.
        --teardownsPending_;
        platform::clock::notifyAll(teardownDone_);
        break;
    }
    case kEventReady: readySequence(); break;
    case kEventDeferred: runDeferred(); break;
    default: break;
    }
}

// --- Deferred work -------------------------------------------------------------------

void KasmoEditorLibrarian::defer(std::function<void()> work) {
    {
        // The work is in the queue before the event is posted, so the event can't run and find it
        // missing.
        std::lock_guard<std::mutex> hold(deferredLock_);
        deferred_.push_back(std::move(work));
    }
    eventQueue_.postEvent(kEventDeferred, 0, 0, 0, true);
}

// One event empties the whole queue, so events that come after it may find nothing and simply
// return.
void KasmoEditorLibrarian::runDeferred() {
    for (;;) {
        std::function<void()> work;
        {
            std::lock_guard<std::mutex> hold(deferredLock_);
            if (deferred_.empty()) return;
            // Taken out under the lock and run without it, so that the work may itself call defer.
            work = std::move(deferred_.front());
            deferred_.pop_front();
        }
        work();
    }
}

void KasmoEditorLibrarian::dropDeferred() {
    // Declared before the lock on purpose: locals go in reverse order, so the lock is released
    // first and the dropped work, with what it captured, is destroyed outside it.
    std::deque<std::function<void()>> gone;
    std::lock_guard<std::mutex> hold(deferredLock_);
    gone.swap(deferred_);
}

// --- Notifications ---------------------------------------------------------------------

void KasmoEditorLibrarian::sendClient(const char* name, const JxVariant& payload) {
    IEdLibNotificationDelegate* client;
    uint32_t context;
    {
        // The pair is copied under the lock and called after it, so the client may set another
        // delegate from inside its callback.
        std::lock_guard<std::mutex> hold(clientLock_);
        client = client_;
        context = clientContext_;
    }
    if (client != nullptr) client->notify(JxString(name), payload, context);
}

void KasmoEditorLibrarian::post(const char* name, void* sender, const JxVariant& payload) {
    centre_.postNotification(JxString(name), sender, payload);
}

// Edit buffer names pass only if they come from the current context, which keeps changes in the
// contexts of other units from the client. A name on neither list stays internal.
bool KasmoEditorLibrarian::forwarded(const JxString& name, void* sender) {
    for (const char* n : kEditBufferForwarded)
        if (name == n) return sender != nullptr && sender == static_cast<void*>(current_.load());
    for (const char* n : kAlwaysForwarded)
        if (name == n) return true;
    return false;
}

// Runs on the thread that posted, which may be a service's reader, so longer work has to be
// queued.
void KasmoEditorLibrarian::handleNotification(const JxString& name, const JxVariant& payload, void* sender) {
    if (name == kNotifyServiceHandshakeComplete) {
        handshakeComplete(payload.toInt32(), sender);
    } else if (name == kNotifyServiceAborting) {
        serviceEnded(sender, kTeardownAbort);
    } else if (name == kNotifyServiceClosing) {
        serviceEnded(sender, kTeardownClose);
    } else if (name == kNotifyTunerValue) {
        IEdLibTunerDelegate* tuner;
        uint32_t context;
        {
            std::lock_guard<std::mutex> hold(clientLock_);
            tuner = tuner_;
            context = tunerContext_;
        }
        if (tuner != nullptr) {
            // Cents count only when given as a float; with any other type the note is passed on
            // with 0.0.
            const JxVariant& cents = payload["cents"];
            tuner->tunerReading(payload["note"].toInt32(),
                                cents.type() == JxVariant::kFloat ? variantToFloat(cents, 0.0f) : 0.0f, context);
        }
    } else if (name == kNotifyPresetRenamed) {
        // Never on the posting thread: it may be the Notify reader, and the
        // mutex may be held by a thread that waits for a reply behind it.
        JxVariant copy = payload;
        defer([this, copy] { syncRenamedPreset(copy); });
    } else if (name == kNotifyPresetContentsDidChange) {
        // Set whichever context sent it, before the check that may hold the notification back from
        // the client.
        contentsChanged_.set();
    }
    // A rename is forwarded right away, so the client may hear of it before the queued sync has
    // changed the name in the edit buffer.
    if (forwarded(name, sender)) {
        IEdLibNotificationDelegate* client;
        uint32_t context;
        {
            std::lock_guard<std::mutex> hold(clientLock_);
            client = client_;
            context = clientContext_;
        }
        if (client != nullptr) client->notify(name, payload, context);
    }
}

// Carries a rename made on the unit into the edit buffer, if the renamed slot is the one being
// edited. Both indexes must match, since the same slot number exists in each setlist.
void KasmoEditorLibrarian::syncRenamedPreset(const JxVariant& payload) {
    withContext([&](KasmoEditBufferContext& c) {
        if (c.currentSetlistIndex() != payload[kNotifyKeySetlistIndex].toInt32() ||
            c.currentPresetIndex() != payload[kNotifyKeyPresetIndex].toInt32()) {
            return;
        }
        c.lockModel();
        // The flag is saved and put back so that a rename from the unit doesn't make the preset
        // look edited, nor hide edits already there. The model lock isn't held across the property
        // call.
        const bool modified = c.preset().isModified();
        c.unlockModel();
        const JxVariant& name = payload[kNotifyKeyName];
        // The name may arrive as raw bytes or as text; bytes are turned into a string first.
        c.setPresetMetaProperty("name", name.type() == JxVariant::kBuffer ? JxVariant(name.bufferToString()) : name);
        c.lockModel();
        c.preset().setModified(modified);
        c.unlockModel();
    });
}

// --- Edit buffer owner ---------------------------------------------------------------------

int32_t KasmoEditorLibrarian::OwnerFace::getClipboardData(const JxString& name, int32_t& value, JxBuffer* data) {
    // An unknown name gives -502 and leaves value and data alone. Bytes found are added to what
    // data already holds, while the librarian's own getter clears its buffer first.
    std::lock_guard<std::mutex> hold(l_.clipboardLock_);
    auto it = l_.clipboard_.find(str(name));
    if (it == l_.clipboard_.end()) return -502;
    value = int32_t(it->second.first);
    if (data != nullptr && !it->second.second.empty())
        data->append(it->second.second.data(), uint32_t(it->second.second.size()));
    return 0;
}

// The number is stored unsigned and cast back on reading, so -1 is kept as 4294967295 and comes
// out as -1 again.
int32_t KasmoEditorLibrarian::OwnerFace::setClipboardData(const JxString& name, int32_t value, const JxBuffer& data) {
    return l_.setClipboardData(name, uint32_t(value), data);
}

int32_t KasmoEditorLibrarian::getClipboardData(const JxString& format, uint32_t* number, JxBuffer* bytes) {
    std::lock_guard<std::mutex> hold(clipboardLock_);
    // An unknown format is no error here: the lookup adds an empty entry, so the caller gets
    // number 0, no bytes and the result 0.
    auto& entry = clipboard_[str(format)];
    if (number != nullptr) *number = entry.first;
    if (bytes != nullptr) {
        bytes->reset();
        if (!entry.second.empty()) bytes->append(entry.second.data(), uint32_t(entry.second.size()));
    }
    return 0;
}

int32_t KasmoEditorLibrarian::setClipboardData(const JxString& format, uint32_t number, const JxBuffer& bytes) {
    std::lock_guard<std::mutex> hold(clipboardLock_);
    auto& entry = clipboard_[str(format)];
    entry.first = number;
    // The bytes are copied and replace the earlier ones for this format, so the caller may drop
    // its buffer afterwards.
    entry.second.assign(bytes.data(), bytes.data() + bytes.length());
    return 0;
}

#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "corelib/containers/JxVariant.h"
#include "corelib/text/JxString.h"
#include "corelib/threads/JxThreadDispatchQueue.h"
#include "corelib/threads/JxThreadDispatchQueueDelegate.h"
#include "edlib/notifications/KaUIEvent.h"
#include "edlib/presets/IJxEditorLibrarian.h"

// What the worker needs of its application: the UI-event queue, the
// librarian, and the values of the last device-information report.
class IKaLibrarianWorkerHost {
public:
    struct DeviceReport {
        uint32_t productId = 0;
        uint32_t version = 0;
        uint32_t buildSha = 0;
        uint32_t device = 0;
    };
    virtual ~IKaLibrarianWorkerHost() = default;
    // Queues a deep copy of value for the UI thread; false when not queued.
    virtual bool postUIEvent(KaUIEvent code, const JxVariant& value) = 0;
    virtual IJxEditorLibrarian* librarian() = 0;
    virtual DeviceReport deviceReport() = 0;
};

// The application's long library jobs, one at a time on a thread of its own,
// reported as UI events: LibraryJobQueued (the argument), LibraryJobDone (the
// result, or the argument with "result" -6 when cancelled),
// LibraryCancelRequested, and progress as a LibrarianNotification
// ("EdLib_TaskProgress"). Request operations and cancel run on the UI thread.
class KaLibrarianWorker : public JxThreadDispatchQueueDelegate {
public:
    enum : int32_t {
        kOpPresetNames = 2, kOpRenamePreset = 3, kOpImportPresets = 4, kOpExportPresets = 5,
        kOpPastePresets = 7, kOpMovePreset = 8, kOpSetlistNames = 9, kOpImportSetlist = 11,
        kOpExportSetlist = 12, kOpImpulseNames = 16, kOpRenameImpulse = 17, kOpPasteImpulses = 18,
        kOpClearImpulses = 20, kOpImportImpulses = 21, kOpExportImpulses = 22, kOpSavePreset = 23,
        kOpSavePresetToDevice = 24, kOpLoadPreset = 26, kOpBackup = 28, kOpRestore = 29,
        // A view's read of one name: reported only as a LibrarianNotification
        // (kPresetNameRead), never as a library job.
        kOpReadPresetName = 30,
    };
    static constexpr const char* kPresetNameRead = "Librarian_PresetNameRead";
    static constexpr int32_t kCancelled = -6;
    static constexpr uint32_t kSlots = 128;
    static constexpr uint32_t kModelId = 0x210007;
    // Parts of a backup or restore.
    static constexpr uint32_t kPartSetlist0 = 0x1, kPartSetlist1 = 0x2, kPartImpulses = 0x10000,
                              kPartGlobals = 0x20000, kPartsAll = 0xFFFFFFFFu;
    // Pause after a stage, and the bound on a restore's waits for a busy unit.
    static constexpr uint32_t kPauseMs = 500;
    static constexpr uint32_t kGlobalsBusyRounds = 10;

    // tempBase: the folder to stage in; empty takes the user's temporary
    // folder. The worker stages in a folder of its own below it.
    explicit KaLibrarianWorker(IKaLibrarianWorkerHost* owner, const JxString& tempBase = JxString());
    ~KaLibrarianWorker() override;
    KaLibrarianWorker(const KaLibrarianWorker&) = delete;
    KaLibrarianWorker& operator=(const KaLibrarianWorker&) = delete;

    // The worker's own staging folder (ends in "/"): files the application
    // places here for an import are deleted once they are on the unit.
    JxString stagingFolder() const { return staging_; }
    // Tests on a manual clock: each job runs as a simulation thread.
    void setThreadsAreSimulated(bool on) { simulated_ = on; }

    // --- Request operations (UI thread) ---
    // failureText: a re-read's own text for its failure ("failureText" in
    // the report; empty: the caller tells the person itself, or nothing).
    void getPresetNames(uint32_t setlist, uint32_t first, uint32_t last, const JxString* failureText = nullptr);
    void renamePreset(uint32_t setlist, uint32_t index, const JxString& name);
    void importPresets(uint32_t setlist, uint32_t first, const std::vector<JxString>& filePaths);
    void exportPresets(uint32_t setlist, const std::vector<uint32_t>& slots, const std::vector<JxString>& filePaths,
                       bool silenceDialogs);
    void pastePresets(uint32_t setlist, const std::vector<uint32_t>& slots, uint32_t target, uint32_t first);
    void movePreset(uint32_t setlist, uint32_t source, uint32_t target);
    void getSetlistNames();
    void importSetlist(uint32_t setlist, const JxString& file);
    void exportSetlist(uint32_t setlist, const JxString& file);
    void getImpulseNames(uint32_t first, uint32_t last, const JxString* failureText = nullptr);
    void renameImpulse(uint32_t slot, const JxString& name);
    void pasteImpulses(const std::vector<uint32_t>& slots, uint32_t first);
    void clearImpulses(const std::vector<uint32_t>& slots);
    void importImpulses(uint32_t first, const std::vector<JxString>& filePaths);
    void exportImpulses(const std::vector<uint32_t>& slots, const std::vector<JxString>& filePaths,
                        bool silenceDialogs);
    void savePreset(const JxString& locator);
    void savePresetToDevice(uint32_t setlist, uint32_t index);
    void loadPreset(uint32_t setlist, uint32_t index);
    // The slot's name, asked of the unit when it is not held: reported as
    // kPresetNameRead with "setlist", "index", "name" and "result".
    void readPresetName(uint32_t setlist, uint32_t index);
    void backupDevice(const JxString& file, const JxString& description);
    void restoreDevice(const JxString& file, uint32_t optionFlags);

    void cancel();
    bool getCurrentPresetIndex(int32_t& setlist, int32_t& preset);
    // The unit's model id for the locators of later jobs (any thread).
    void setModelId(uint32_t modelId) { modelId_ = modelId; }
    uint32_t modelId() const { return modelId_; }

    // --- Dispatch-queue delegate ---
    void eventQueued(int32_t tag, const JxVariant& argument) override;
    void eventCancelled(int32_t tag, const JxVariant& argument) override;
    void eventCompleted(int32_t tag, const JxVariant& argument, JxVariant& result) override;

    // --- Progress (worker thread) ---
    void beginProgress(JxVariant& report, const char* task, uint32_t total);
    void updateProgress(JxVariant& report, uint32_t count);
    void endProgress(JxVariant& report, int32_t result);

    // Locators the jobs use (model id first).
    static JxString presetLocator(uint32_t model, int32_t setlist, int32_t slot);
    static JxString setlistLocator(uint32_t model, int32_t setlist);
    static JxString impulseLocator(uint32_t model, int32_t slot);
    static JxString globalsLocator(uint32_t model);

private:
    int32_t doGetPresetNames(const JxVariant& arg, JxVariant& result);
    int32_t doRenamePreset(const JxVariant& arg, JxVariant& result);
    int32_t doImportPresets(const JxVariant& arg, JxVariant& result);
    int32_t doExportPresets(const JxVariant& arg, JxVariant& result);
    int32_t doPastePresets(const JxVariant& arg, JxVariant& result);
    int32_t doMovePreset(const JxVariant& arg, JxVariant& result);
    int32_t doGetSetlistNames(const JxVariant& arg, JxVariant& result);
    int32_t doImportSetlist(const JxVariant& arg, JxVariant& result);
    int32_t doExportSetlist(const JxVariant& arg, JxVariant& result);
    int32_t doGetImpulseNames(const JxVariant& arg, JxVariant& result);
    int32_t doRenameImpulse(const JxVariant& arg, JxVariant& result);
    int32_t doPasteImpulses(const JxVariant& arg, JxVariant& result);
    int32_t doClearImpulses(const JxVariant& arg, JxVariant& result);
    int32_t doImportImpulses(const JxVariant& arg, JxVariant& result);
    int32_t doExportImpulses(const JxVariant& arg, JxVariant& result);
    int32_t doSavePreset(const JxVariant& arg, JxVariant& result);
    int32_t doSavePresetToDevice(const JxVariant& arg, JxVariant& result);
    int32_t doLoadPreset(const JxVariant& arg, JxVariant& result);
    int32_t doReadPresetName(const JxVariant& arg, JxVariant& result);
    int32_t doBackupDevice(const JxVariant& arg, JxVariant& result);
    int32_t doRestoreDevice(const JxVariant& arg, JxVariant& result);

    using Handler = int32_t (KaLibrarianWorker::*)(const JxVariant&, JxVariant&);
    void post(Handler handler, const JxVariant& argument, int32_t op);
    // Every handler begins with this: notes the cancel generation it runs
    // under and starts the result as the argument; the librarian, if any and
    // while the unit the job was asked of is still there.
    IJxEditorLibrarian* beginJob(const JxVariant& arg, JxVariant& result);
    bool cancelled() const { return cancelEpoch_.load() != jobEpoch_.load(); }
    int32_t finish(JxVariant& result, int32_t status);
    void setLockout(bool on);
    // Progress and the unit's UI lockout around a job's items.
    void beginTask(JxVariant& report, const char* task, uint32_t total);
    void endTask(JxVariant& report);
    // The preset at the argument's "setlist" and slotKey.
    JxString presetAt(const JxVariant& arg, const char* slotKey) const;
    IJxEditorLibrarian* lib() { return owner_->librarian(); }
    // The argument's key for the unit's link at the job's request.
    static constexpr const char* kUnitKey = "unitConnection";
    // A preset slot of setlist, or with presets false an impulse slot.
    JxString slotLocator(bool presets, int32_t setlist, int32_t slot) const;
    // n items copied one by one until cancelled, progress after each: copy
    // fills an item's entry and gives its status, or nothing for an item it
    // skips. The entries go to result's "detailedResults"; the first failure.
    template <class Copy>
    int32_t copyEach(JxVariant& report, uint32_t n, JxVariant& result, Copy copy);
    int32_t importFiles(const JxVariant& arg, JxVariant& result, bool presets);
    int32_t exportFiles(const JxVariant& arg, JxVariant& result, bool presets);
    int32_t paste(const JxVariant& arg, JxVariant& result, bool presets);
    bool isStaged(const JxString& path) const;
    void reportCancelled(const JxVariant& argument);
    // LibraryJobDone, or a view read's own notification.
    void reportDone(JxVariant& report);
    // Simulated time: the job thread counts as one simulation thread from the
    // first post until no job is left, however many are queued.
    void jobLeft();

    IKaLibrarianWorkerHost* owner_;
    // The librarian the running job holds the unit's link of; null when that
    // unit went before the job began. Job thread only.
    IJxEditorLibrarian* jobLib_ = nullptr;
    std::atomic<uint32_t> modelId_{kModelId};
    JxString tempFolder_;
    JxString staging_;
    std::atomic<uint32_t> cancelEpoch_{0};
    std::atomic<uint32_t> jobEpoch_{0};
    std::atomic<uint32_t> abortClearedEpoch_{0};
    std::atomic<bool> simulated_{false};
    std::mutex outstandingLock_;
    uint32_t outstanding_ = 0;
    JxThreadDispatchQueue<KaLibrarianWorker> queue_;
};

// The text the application words a failed finish report with.
const char* operationFailureText(int32_t operation);

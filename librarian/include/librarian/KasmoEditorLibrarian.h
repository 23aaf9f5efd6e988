#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "corelib/threads/JxEvent.h"
#include "corelib/text/JxString.h"
#include "corelib/containers/JxVariant.h"
#include "devicepreset/IKasmoSetlistLibrarian.h"
#include "edlib/presets/CorvaneSymbolTable.h"
#include "edlib/notifications/IJxEdLibThreadEventQueueDelegate.h"
#include "edlib/presets/IJxEditorLibrarian.h"
#include "edlib/undo/IUndoDelegate.h"
#include "edlib/presets/JxEdLibModelDefs.h"
#include "edlib/notifications/JxEdLibNotificationCenter.h"
#include "edlib/notifications/JxEdLibNotificationHandler.h"
#include "edlib/notifications/JxEdLibThreadEventQueue.h"
#include "edlib/undo/JxEdLib_UndoMgr.h"
#include "editbuffer/IKasmoEditBufferOwner.h"
#include "librarian/LibrarianMutex.h"
#include "services/KasmoNotifyService.h"

class KasmoEditBufferContext;
class KasmoEditorService;
class KasmoLibrarianService;

// The editor's model behind its views: the edit buffers (one per unit it was
// connected to, plus "OFFLINE"), the connected unit's three services, every
// edit with undo, and the unit's notifications turned into edit-buffer
// updates and notifications for the client.
//
// Threads: the UI and worker threads edit; the device manager connects and
// disconnects; the services' readers report their life; the Notify reader
// routes replies and confirmations at once and queues everything that needs
// the librarian mutex for the librarian's own event thread, so it never waits
// for a thread that waits for a reply. Lock order: the librarian mutex, then
// the undo history's lock, then the edit buffer's own locks.
class KasmoEditorLibrarian : public IJxEditorLibrarian,
                             public IKasmoSetlistLibrarian,
                             public JxEdLibNotificationHandler,
                             public IJxEdLibThreadEventQueueDelegate,
                             public KasmoNotifySvcDelegate,
                             public IUndoDelegate {
public:
    static constexpr uint32_t kModelId = 0x210007;
    static constexpr uint32_t kWirelessModelId = 0x210008;
    static constexpr const char* kOfflineKey = "OFFLINE";
    static constexpr int32_t kOnlineKind = 3;

    enum : int32_t {
        kNotInitialized = -8000,
        kAlreadyConnected = -8001,
        kNoEditBuffer = -8002,
        // getDeviceSetting: not known yet; the unit's answer follows as a
        // "Device_SettingChanged".
        kAwaitingUnit = -8005,
        // getCachedItemName: the name was not read yet, or was invalidated.
        kNotCached = -8006,
        kNoUnit = -8207,
        kBadLocator = -8100,
        kBadLocation = -8101,
        kOtherUnit = -8102,
    };
    // Events of the librarian's own thread.
    enum : int32_t {
        kEventTeardown = 1,
        kEventReady = 2,
        kEventDeferred = 3,
    };
    // Kinds of a teardown.
    enum : int32_t {
        kTeardownDisconnect = 0,
        kTeardownAbort = 1,
        kTeardownClose = 2,
        kTeardownHandshakeFailed = 3,
    };
    // Flags word of undoable edits.
    static constexpr uint32_t kFromUI = JxParamEdit::kFromUIFlag;
    static constexpr uint32_t kReplay = JxParamEdit::kReplayFlag;

    // The process's one librarian for kind 3; null for every other kind.
    static KasmoEditorLibrarian* getEditorLibrarian(int32_t kind);
    static void deleteEditorLibrarian();

    KasmoEditorLibrarian();
    ~KasmoEditorLibrarian() override;
    KasmoEditorLibrarian(const KasmoEditorLibrarian&) = delete;
    KasmoEditorLibrarian& operator=(const KasmoEditorLibrarian&) = delete;

    // Tests on a manual clock: the event thread, the services' readers and
    // the edit buffers' workers started from now on are simulation threads.
    void setThreadsAreSimulated(bool on) { simulatedThreads_ = on; }

    // --- Life ---------------------------------------------------------
    int32_t reservedQuery() override { return 1; }
    int32_t initialize(const JxString& resourcesFolder) override;
    int32_t shutdown() override;
    int32_t setApplicationInfo(const JxString& name, uint32_t version) override;
    JxString applicationName() const override;
    uint32_t applicationVersion() const override;
    int32_t connectDevice(const JxString& udid, uint32_t modelId, uint32_t firmwareVersion,
                          const int32_t serviceParams[3], devicelib::ports::IDevicePort* const ports[3],
                          int32_t kind) override;
    int32_t disconnectDevice() override;
    void waitForTeardown() override;
    uint64_t unitConnection() override;
    bool beginUnitJob(uint64_t connection) override;
    void endUnitJob() override;
    bool isDeviceReady() override { return deviceReady_.load(); }
    void setNotificationDelegate(IEdLibNotificationDelegate* delegate, uint32_t context) override;
    int32_t setProperty(int32_t id, const JxVariant& value) override;
    int32_t getProperty(int32_t id, JxVariant& out) override;
    void abortTransfers() override;
    void resetAbortTransfers() override;
    IKasmoEditBufferContext* lockEditBuffer() override;
    void unlockEditBuffer() override;
    void recordHardwareChange();

    // --- Global settings, catalogue, edits ----------------------------
    using IJxEditorLibrarian::setDeviceSetting;
    int32_t setDeviceSetting(const JxVariant& setting, const JxVariant& value, uint32_t flags) override;
    int32_t getDeviceSetting(const JxVariant& setting, JxVariant& out) override;
    int32_t getModelList(JxVariantArray& out) override;
    int32_t getModelInfo(const JxVariant& modelId, JxVariant& out) override;
    int32_t getModelParamInfo(const JxVariant& modelId, const JxVariant& paramId, JxVariant& out,
                              bool stereo) override;
    bool isPresetModified() override;
    void setPresetModified(bool modified) override;
    int32_t newPreset() override;
    using IJxEditorLibrarian::clearAllBlocks;
    int32_t clearAllBlocks() override { return -3; }
    using IJxEditorLibrarian::getSignalFlowItems;
    int32_t getSignalFlowItems(int32_t dsp, JxVariantArray& out) override;
    using IJxEditorLibrarian::getParamList;
    int32_t getParamList(int32_t dsp, const JxVariant& group, JxVariantArray& out, int32_t option) override;
    using IJxEditorLibrarian::setParamValue;
    int32_t setParamValue(const JxParamEdit& edit) override;
    int32_t canSetParamValue(const JxParamEdit& edit) override;
    using IJxEditorLibrarian::getParamValue;
    int32_t getParamValue(int32_t dsp, const JxVariant& group, const JxVariant& paramID, JxVariant& out) override;
    int32_t getParamValueCount(int32_t dsp, const JxVariant& group, const JxVariant& paramID,
                               int32_t& out) override;
    int32_t setPresetMetaValue(const JxVariant& key, const JxVariant& value) override;
    int32_t getPresetMetaValue(const JxVariant& key, JxVariant& out) override;
    int32_t setPresetAttribute(const JxVariant& key, const JxVariant& value) override;
    int32_t getPresetAttribute(const JxVariant& key, JxVariant& out) override;
    using IJxEditorLibrarian::insertBlock;
    using IJxEditorLibrarian::moveBlock;
    using IJxEditorLibrarian::removeBlock;
    int32_t moveBlock(int32_t dsp, const JxVariant& item, const JxVariant& target, uint32_t flags) override;
    int32_t canMoveBlock(int32_t dsp, const JxVariant& item, const JxVariant& target, uint32_t flags) override;
    int32_t insertBlock(int32_t dsp, const JxVariant& model, const JxVariant& target, uint32_t flags) override;
    int32_t canInsertBlock(int32_t dsp, const JxVariant& model, const JxVariant& target, uint32_t flags) override;
    int32_t removeBlock(int32_t dsp, const JxVariant& item, uint32_t flags) override;
    int32_t canRemoveBlock(int32_t dsp, const JxVariant& item, uint32_t flags) override;
    int32_t copyBlock(int32_t kind, int32_t reserved, const JxVariant& item) override;
    int32_t canCopyBlock(int32_t kind, int32_t reserved, const JxVariant& item) override;
    int32_t pasteBlock(int32_t kind, int32_t dsp, const JxVariant& target, uint32_t flags) override;
    int32_t canPasteBlock(int32_t kind, int32_t dsp, const JxVariant& target, uint32_t flags) override;
    int32_t getClipboardData(const JxString& format, uint32_t* number, JxBuffer* bytes) override;
    int32_t setClipboardData(const JxString& format, uint32_t number, const JxBuffer& bytes) override;

    // --- Undo ------------------------------------------------------------
    int32_t recordUndoBarrier(uint32_t flags) override;
    int32_t completeUndoRecord(int32_t status) override;
    int32_t undo() override;
    int32_t redo() override;
    int32_t undoOperationType(bool forRedo) override;
    int32_t saveUndoState(JxBuffer& out, int32_t& index) override;
    int32_t restoreUndoState(const JxBuffer& in, int32_t index) override;
    void fillUndoValue(JxVariant& record) override;
    void captureRedoState(JxVariant& record) override;
    int32_t undoOperation(JxVariant& record) override;
    int32_t redoOperation(JxVariant& record) override;
    int32_t restoreState(int32_t dsp, const JxVariant& state) override;

    // --- Preset buffers and the edit buffer's preset ----------------
    int32_t setPresetBufferValues(JxBuffer& preset, const JxVariant& values, bool replace) override;
    int32_t getPresetBufferValues(const JxBuffer& preset, JxVariant& out) override;
    int32_t setPresetBufferValue(JxBuffer& preset, const JxVariant& key, const JxVariant& value) override;
    int32_t getPresetBufferValue(const JxBuffer& preset, const JxVariant& key, JxVariant& out) override;
    int32_t savePreset(const JxString& locator) override;
    using IJxEditorLibrarian::loadPreset;
    int32_t loadPreset(const JxString& locator, uint32_t flags) override;
    int32_t getPresetData(JxBuffer& out, uint32_t reserved) override;
    int32_t setPresetData(const JxBuffer& preset) override;
    JxString getEditBufferURL() override;
    void setEditBufferURL(const JxString& locator) override;
    void setTunerDelegate(IEdLibTunerDelegate* delegate, uint32_t context) override;

    // --- Library items by locator (KasmoLibraryLocator.cpp) --------------------
    // Flags bit of readItemData / exportItem: a setlist without its own compression.
    static constexpr uint32_t kItemFlagSetlistUncompressed = 1;
    // Flags bit of exportItem: the unit's own bytes, not converted to a file form.
    static constexpr uint32_t kItemFlagUnitForm = 2;
    // Flags bit of readItemData: an audio file only as far as an
    // impulse-response import reads it (copyItem to a unit's slot sets it).
    static constexpr uint32_t kItemFlagAudioForImport = 4;
    // Flags bit of copyItem: a preset file the user imports into a unit's
    // slot (the worker's import sets it). Carried to the read, which no item
    // kind looks at yet; not the edits' user bit, which asks for undo.
    static constexpr uint32_t kItemFlagPresetImport = 0x80000000u;
    enum : int32_t { kBadKind = -8103 };
    int32_t readItemData(uint32_t flags, const JxString& locator, JxBuffer& data, JxVariant& meta, int32_t& kind,
                         JxString& name);
    int32_t writeItemData(const JxBuffer& data, JxVariant& meta, int32_t kind, const JxString& locator,
                          const JxString& name);
    void postGlobalSettingsChanged();
    int32_t setItemValues(const JxString& locator, const JxVariant& values, bool replace) override;
    int32_t getItemValues(const JxString& locator, JxVariant& out) override;
    int32_t setItemValue(const JxString& locator, const JxVariant& key, const JxVariant& value) override;
    int32_t getItemValue(const JxString& locator, const JxVariant& key, JxVariant& out) override;
    int32_t getItemTnid(const JxString& locator, uint64_t& out) override;
    int32_t setItemName(const JxString& locator, const JxString& name) override;
    int32_t getItemName(const JxString& locator, JxString& out) override;
    // Device items only: kNotCached when the name is not held.
    int32_t getCachedItemName(const JxString& locator, JxString& out) override;
    int32_t getItemInfo(const JxString& locator, JxVariant& out) override;
    using IJxEditorLibrarian::copyItem;
    int32_t copyItem(const JxString& source, const JxString& target, JxVariant& meta, uint32_t flags) override;
    using IJxEditorLibrarian::importItem;
    int32_t importItem(const JxString& locator, const JxBuffer& data, const JxString& name, JxVariant& meta,
                       uint32_t reserved) override;
    using IJxEditorLibrarian::exportItem;
    int32_t exportItem(const JxString& locator, JxBuffer& out, JxVariant& meta, uint32_t flags) override;
    int32_t moveItem(const JxString& locator, int32_t newIndex) override;
    int32_t getItemCount(const JxString& locator, uint32_t& out) override;
    int32_t clearItem(const JxString& locator) override;
    // Never wait: before the edit buffer knows where the unit plays, the
    // sender asks the unit, kAwaitingUnit answers now and the location follows
    // as "EditBuffer_DevicePresetChanged" (onDevice false).
    int32_t getCurrentPresetURL(JxString& out) override;
    int32_t getCurrentPresetIndex(int32_t& setlist, int32_t& preset) override;
    // The same, asking the unit and waiting for its answer when the edit
    // buffer does not know yet: worker threads only.
    int32_t askCurrentPresetIndex(int32_t& setlist, int32_t& preset) override;
    int32_t performEditAction(const JxVariant& key, const JxVariant& value) override;

    // --- IKasmoSetlistLibrarian ----------------------------------------------------
    JxEdLibNotificationCenter& notificationCenter() override { return centre_; }
    JxEdLibModelDefs* modelDefs() const override { return modelDefs_.get(); }
    int32_t irImportMode() const override { return irImportMode_.load(); }

    // --- Notifications and thread events -------------------------------
    void handleNotification(const JxString& name, const JxVariant& payload, void* sender) override;
    void handleThreadEvent(int32_t id, int32_t kind, int32_t service, int32_t context) override;

    // --- The unit's notifications, on the Notify reader ------------------
    void onLibrarianReply(const JxVariant& data) override;
    void onEditorReply(const JxVariant& data) override;
    void onSetlistRenamed(const JxVariant& data106) override;
    void onPresetSaved(const JxVariant& data106) override;
    void onPresetChanged(const JxVariant& data106) override;
    void onPresetRenamed(const JxVariant& data106) override;
    void onPresetMoved(const JxVariant& data106) override;
    void onSettingChanged(const JxVariant& data106) override;
    void onPresetLoadEvent(uint32_t code, const JxVariant& data) override;
    void onFlowChanged(uint32_t code, const JxVariant& data106) override;
    void onIoChanged(const JxVariant& data106) override;
    void onFootswitchAssigned(const JxVariant& data) override;
    void onRefreshRequested(const JxVariant& data) override;
    void onFootswitchUnassigned(const JxVariant& data) override;
    void onSwitchPropertiesChanged(const JxVariant& data) override;
    void onControllerChanged(const JxVariant& data) override;
    void onEqSettingChanged(const JxVariant& data) override;
    void onCursorChanged(const JxVariant& data106) override;
    void onSnapshotSelected(const JxVariant& data) override;
    void onSwitchStateChanged(const JxVariant& data) override;
    void onDeviceEvent42(const JxVariant& data) override;
    void onDeviceEvent46(bool flag, const JxVariant& data) override;
    void onSnapshotRenamed(const JxVariant& data) override;
    void onSnapshotPasted(const JxVariant& data) override;
    void onSnapshotsSwapped(const JxVariant& data) override;
    void onSnapshotColorChanged(const JxVariant& data) override;
    void onMidiClockChanged(const JxVariant& data) override;
    void onSnapshotBypassChanged(const JxVariant& data) override;

    // --- For tests and the application ---------------------------------------------
    KasmoEditBufferContext* currentContext();       // not locked; the pointer only
    JxString currentUdid();
    KasmoEditorService* editorService() const { return editor_.load(); }
    KasmoLibrarianService* librarianService() const { return librarian_.load(); }
    KasmoNotifyService* notifyService() const { return notify_.load(); }
    bool hasServices() const;
    bool savePending() const { return savePending_.load(); }
    // Waits (on the clock) for "EditBuffer_PresetContentsDidChange" after a reset.
    JxEvent& contentsChanged() { return contentsChanged_; }
    size_t contextCount();
    static int32_t mapServiceError(int32_t code);
    // True when a "jxdevice" locator names this unit (see the rules in the .cpp).
    static bool isItemForDevice(const JxVariant& info, const JxString& udid);

private:
    // What an edit buffer borrows from its librarian.
    class OwnerFace : public IKasmoEditBufferOwner {
    public:
        explicit OwnerFace(KasmoEditorLibrarian& l) : l_(l) {}
        JxEdLibNotificationCenter* notificationCenter() override { return &l_.centre_; }
        JxEdLibModelDefs* modelDefs() override { return l_.modelDefs_.get(); }
        CorvaneSymbolTable* symbolTable() override { return &l_.symbolTable_; }
        JxString applicationName() override { return l_.applicationName(); }
        uint32_t applicationVersion() override { return l_.applicationVersion(); }
        int32_t getClipboardData(const JxString& name, int32_t& value, JxBuffer* data) override;
        int32_t setClipboardData(const JxString& name, int32_t value, const JxBuffer& data) override;
        void recordHardwareChange() override { l_.recordHardwareChange(); }

    private:
        KasmoEditorLibrarian& l_;
    };

    void sendClient(const char* name, const JxVariant& payload);
    void post(const char* name, void* sender, const JxVariant& payload);
    bool forwarded(const JxString& name, void* sender);
    // Runs work on the event thread after everything queued before it.
    void defer(std::function<void()> work);
    void runDeferred();
    void dropDeferred();
    // Work on the current edit buffer under the librarian mutex; nothing without one.
    void withContext(const std::function<void(KasmoEditBufferContext&)>& work);
    void handshakeComplete(int32_t status, void* sender);
    void handshakeFailed(int32_t mappedStatus);
    void openNext(KasmoServiceBase* service);
    void serviceEnded(void* sender, int32_t kind);
    void readySequence();
    void teardown(int32_t kind, int32_t service);
    void detachCurrent();
    void syncRenamedPreset(const JxVariant& payload);
    void fillEqCache(bool bypass, const JxVariant& values);
    void clearSettingsCache();
    // Both caches, EQ included, and the reads asked: what a connection learnt
    // or asked is not the next one's.
    void forgetUnitSettings();
    int32_t blockEdit(int32_t kind, const JxVariant& fields, uint32_t flags,
                      const std::function<int32_t(KasmoEditBufferContext&)>& edit);
    // Runs use on the edit buffer under the librarian's lock; kNoEditBuffer
    // when there is none.
    template <class Use>
    int32_t onEditBuffer(Use use) {
        LibrarianLock hold(mutex_);
        KasmoEditBufferContext* c = current_.load();
        return c == nullptr ? kNoEditBuffer : use(*c);
    }
    int32_t parsePresetBuffer(const JxBuffer& buffer, bool metaOnly, class JxKasmoPreset& preset);
    // Hands a request to the current edit buffer's sender, after the edits
    // before it; done(status) runs on the sender. kNoUnit without a unit.
    int32_t queueUnitRequest(const std::function<int32_t(KasmoEditorService&)>& send,
                             std::function<void(int32_t)> done);
    // A setting's value as the unit holds it, a write of it the unit took
    // (ends an earlier failure's report) and one refused or unanswered.
    void postSettingAnswer(const char* name, const JxVariant& value);
    void postSettingTaken(const char* name);
    void postSettingFailed(const char* name, int32_t status);
    // The global EQ reset, queued; its values follow as settings' answers.
    int32_t resetEq();
    // Hands a read of where the unit plays to the sender; its answer becomes
    // the edit buffer's location, reported. 0 (or a read already on its way),
    // or kNoUnit without an online edit buffer.
    int32_t readCurrentPresetLocation();
    // Undo of a reset: the values queued in order and taken at once.
    int32_t restoreEqValues(const JxVariant& values);

    bool initialized_ = false;
    bool simulatedThreads_ = false;
    JxEdLibThreadEventQueue eventQueue_;
    std::mutex clientLock_;   // leaf: the client and tuner pointers
    IEdLibNotificationDelegate* client_ = nullptr;
    uint32_t clientContext_ = 0;
    IEdLibTunerDelegate* tuner_ = nullptr;
    uint32_t tunerContext_ = 0;
    std::unique_ptr<JxEdLibModelDefs> modelDefs_;
    CorvaneSymbolTable symbolTable_;
    JxEdLibNotificationCenter centre_;
    JxString resourcesFolder_;
    JxString defaultPresetPath_;
    mutable std::mutex infoLock_;   // leaf: application identity, current udid
    JxString applicationName_;
    uint32_t applicationVersion_ = 0;
    std::map<std::string, KasmoEditBufferContext*> contexts_;   // owned
    std::atomic<KasmoEditBufferContext*> current_{nullptr};
    JxString currentUdid_;
    std::atomic<bool> deviceReady_{false};
    // A service of this connection ended: its teardown is on the way.
    std::atomic<bool> servicesEnding_{false};
    LibrarianMutex mutex_;
    // Detaches under way: an edit buffer's worker waiting to record a
    // hardware change gives up rather than hold up the detach waiting for it.
    std::atomic<int> detaching_{0};
    // A connect's open chain and a teardown never overlap.
    LibrarianMutex connectMutex_;
    // Item operations using the services' pointers; a teardown deletes the
    // services only once none is left (ServiceUse, KasmoLibraryLocator.cpp).
    std::atomic<int> serviceUsers_{0};
    // Teardowns queued and not yet done, so the ports' owner can wait for them.
    void postTeardown(int32_t kind, int32_t service);
    std::mutex teardownLock_;
    std::condition_variable teardownDone_;
    int32_t teardownsPending_ = 0;
    std::atomic<std::thread::id> eventThread_{};
    // The link's identity and the jobs holding it (beginUnitJob): leaf lock.
    void linkChanged();
    std::mutex linkLock_;
    std::condition_variable unitJobsDone_;
    uint64_t connection_ = 1;
    int32_t unitJobs_ = 0;
    friend class ServiceUse;
    std::atomic<KasmoEditorService*> editor_{nullptr};
    std::atomic<KasmoLibrarianService*> librarian_{nullptr};
    std::atomic<KasmoNotifyService*> notify_{nullptr};
    int32_t serviceParams_[3] = {0, 0, 0};
    // Services whose handshake reported (so a failed open is not reported twice).
    std::atomic<bool> editorReported_{false}, librarianReported_{false}, notifyReported_{false};
    std::atomic<bool> connectReported_{false};
    std::atomic<int32_t> irImportMode_{0};
    JxEvent contentsChanged_;
    // Leaf lock of the two caches the Notify handlers and the edits share.
    std::mutex cacheLock_;
    std::map<uint16_t, JxVariant> eqCache_;
    bool eqCacheValid_ = false;
    std::map<uint16_t, JxVariant> settingsCache_;
    // The MIDI clock's key in settingsCache_ (no setting of the unit's has it).
    static constexpr uint16_t kMidiClockKey = 0xFFFE;
    // Reads of settings handed to the sender and not answered yet.
    std::set<uint32_t> readsPending_;
    // A read of where the unit plays is with the sender.
    std::atomic<bool> locationReadPending_{false};
    std::mutex clipboardLock_;
    std::map<std::string, std::pair<uint32_t, std::vector<uint8_t>>> clipboard_;
    JxEdLib_UndoMgr undoMgr_;
    std::atomic<bool> savePending_{false};
    // The slot a pending save went to: only the unit's playing that slot
    // ends it (touched by the deferred work alone).
    std::pair<int32_t, int32_t> savePendingAt_{-1, -1};
    std::mutex deferredLock_;
    std::deque<std::function<void()>> deferred_;
    OwnerFace ownerFace_{*this};
};

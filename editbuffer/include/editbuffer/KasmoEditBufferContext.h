#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "corelib/JxBuffer.h"
#include "corelib/JxEvent.h"
#include "corelib/JxMutex.h"
#include "corelib/JxString.h"
#include "corelib/JxVariant.h"
#include "devicepreset/IKasmoEditBufferContext.h"
#include "devicepreset/JxKasmoPreset.h"
#include "devicepreset/KasmoDeviceInfo.h"
#include "devicepreset/KasmoResourceUsage.h"
#include "edlib/IJxEdLibThreadEventQueueDelegate.h"
#include "edlib/JxEdLibThreadEventQueue.h"
#include "editbuffer/IKasmoEditBufferOwner.h"

class CorvaneSymbolTable;
class KasmoEditorService;
class KasmoLibrarianService;

// The preset being edited for one unit (or "OFFLINE"), kept equal to the
// unit's edit buffer in both directions.
//
// Locks: modelMutex_ guards the preset and the block ids, serviceMutex_ the
// services and every request sent through them; the two are never held one
// inside the other. Unit-side parameter changes go through a fixed pool of
// nodes so a knob burst allocates nothing; the worker applies them at most
// once per flush period.
class KasmoEditBufferContext : public IKasmoEditBufferContext, public IJxEdLibThreadEventQueueDelegate {
public:
    enum : int32_t {
        kNotOnline = -8003,
    };
    enum Event : int32_t {
        kRefreshBlock = 2,
        kBlockRemoved = 3,
        kPresetLoaded = 4,
        kRefreshAssignments = 5,
        kFlushParams = 6,
        kSnapshotSettle = 7,
        kDeferred = 8,
    };
    static constexpr uint16_t kNoBlock = 0xFFFF;
    static constexpr uint16_t kInputId = 255;
    static constexpr uint16_t kOutputId = 253;
    static constexpr int kParamNodes = 256;
    static constexpr uint64_t kFlushPeriodMs = 200;
    static constexpr int32_t kSnapshotSettleMs = 250;
    static constexpr uint64_t kDeferralMs = 100;
    static constexpr int32_t kStopWaitMs = 2000;

    KasmoEditBufferContext(IKasmoEditBufferOwner* owner, const JxString& udid, int32_t deviceId,
                           const JxString& presetFile);
    ~KasmoEditBufferContext() override;
    KasmoEditBufferContext(const KasmoEditBufferContext&) = delete;
    KasmoEditBufferContext& operator=(const KasmoEditBufferContext&) = delete;

    // --- IKasmoEditBufferContext -------------------------------------------
    const KasmoDeviceInfo& deviceInfo() const override { return deviceInfo_; }
    int32_t currentSetlistIndex() const override { return currentSetlist_; }
    int32_t currentPresetIndex() const override { return currentPreset_; }

    // --- Life -----------------------------------------------------------------
    void attachServices(CorvaneSymbolTable* symbols, KasmoEditorService* editor, KasmoLibrarianService* librarian);
    void detachServices();
    void setDevicePresetLocation(int32_t setlist, int32_t preset);
    void handleThreadEvent(int32_t id, int32_t a, int32_t b, int32_t c) override;

    const JxString& udid() const { return udid_; }
    bool offline() const { return offline_; }
    int32_t lastResult() const { return lastResult_.load(); }
    JxString presetLocator();
    bool isOnline();
    bool workerRunning() const { return workerRunning_.load(); }
    // Tests on a simulated clock: the worker registers as a simulation thread.
    void setWorkerIsSimulationThread(bool on) { eventQueue_.setWorkerIsSimulationThread(on); }

    // The live preset, for the owner, under modelMutex (lockModel/unlockModel).
    void lockModel() { modelMutex_.lock(); }
    void unlockModel() { modelMutex_.unlock(); }
    JxKasmoPreset& preset() { return preset_; }
    KasmoResourceUsage resourceUsage();

    // --- Flags the owner and the unit's notifications set ------------------
    void setSnapshotModeOne(bool on) { snapshotModeOne_ = on; }
    bool snapshotModeOne() const { return snapshotModeOne_; }
    void setSnapshotChanging(bool on) { snapshotChanging_ = on; }
    bool snapshotChanging() const { return snapshotChanging_; }
    void setSnapshotChangeFromEditor(bool on) { snapshotChangeFromEditor_ = on; }
    bool snapshotChangeFromEditor() const { return snapshotChangeFromEditor_; }

    // --- Preset transfer ----------------------------------------------------
    int32_t loadPresetFromBuffer(const JxBuffer& buffer);
    int32_t savePresetToBuffer(JxBuffer& out);
    int32_t selectDevicePreset(int32_t setlist, int32_t preset);
    int32_t storePresetToDevice(int32_t setlist, int32_t preset);
    int32_t newPreset();
    int32_t reloadFromDevice(bool quietLocation, bool keepBlockNames, bool reportIr);
    int32_t sendPresetToDevice(JxKasmoPreset* source);

    // --- Block addressing (caller holds modelMutex unless noted) ------------
    void rebuildBlockIds(const JxKasmoPreset& preset);
    bool blockIdForName(const JxString& name, uint16_t& id);
    bool blockNameForId(uint16_t id, JxString& name);
    uint16_t blockIdForSlot(uint32_t slot);
    uint16_t blockIdFromPayload(const JxVariant& payload);
    bool resolveParam(const JxString& block, const JxString& param, uint16_t& id, uint8_t& isModelParam,
                      int32_t& index);
    bool namesForParam(uint16_t id, uint8_t isModelParam, int32_t index, JxString& block, JxString& param);
    static bool reorderBlockPositions(JxKasmoPreset* preset, uint32_t from, uint32_t to, bool before);
    bool blockModelCategory(const JxString& block, int32_t* category);   // takes modelMutex
    std::map<std::string, uint16_t> blockIdTable();                      // copy, takes modelMutex

    // --- Notifications ----------------------------------------------------------
    void postParamChanged(int32_t source, int32_t dsp, const JxString& group, const JxString& param,
                          const JxVariant& value, bool final);

    // --- Unit-side changes (Notify reader thread) -----------------------------
    void handlePresetLoadEvent();
    void handleSnapshotRenamed(uint8_t snapshot, const JxString& name);
    void handleSnapshotPasted(uint8_t source, uint8_t target);
    void handleSnapshotsSwapped(uint8_t a, uint8_t b);
    void handleSnapshotColorChanged(uint8_t snapshot, uint8_t colour);
    void handleSnapshotBypassChanged(uint32_t slot, bool follows);
    void handleIoChanged(const JxVariant& payload);
    // A snapshot switch announced by the unit: the worker re-reads once it
    // has been quiet for the settle period.
    void noteSnapshotChange();
    // A new model (refresh) or an emptied slot reported by the unit.
    void noteBlockInSlot(uint32_t slot, bool removed);
    void queueDeviceParamChange(uint16_t blockId, uint8_t paramIndex, uint8_t isModelParam, const JxVariant& value);
    bool postWorkerEvent(int32_t id, int32_t a = 0, int32_t b = 0);

    // --- Worker steps ------------------------------------------------------------
    void refreshBlockInSlot(uint32_t slot);
    void blockRemovedInSlot(uint32_t slot);
    void blockMoved(uint32_t from, uint32_t to);
    int32_t refreshAssignments(bool onDevice);
    void flushDeviceParamChanges();
    void applyDeviceParamChange(uint16_t blockId, uint8_t paramIndex, uint8_t isModelParam, const JxVariant& value);
    int32_t rereadSnapshotState();
    void applyBlockInfo(int32_t category, const JxString& block, const struct KasmoBlockInfo& info);
    void refreshLinkedBlocks();

    // Shared routines.
    static bool blockPositionMap(const JxKasmoPreset& preset, int32_t map[10]);
    static bool valuesEqual(const JxVariant& x, const JxVariant& y);

    // Parameter changes waiting for the worker (for tests and the owner).
    size_t pendingParamCount();
    size_t freeParamCount();

private:
    struct PendingParamChange {
        PendingParamChange* next = nullptr;
        uint8_t isModelParam = 0;
        uint16_t blockId = kNoBlock;
        uint8_t paramIndex = 0;
        JxVariant value;
    };

    void post(const char* name, const JxVariant& payload);
    void postFlag(const char* name, const char* key, bool value);
    void postDidChange(const char* name, bool onDevice, int32_t result);
    bool deviceMatches();
    void snapshotSettle(int32_t fromEditor);
    void returnPending();
    JxString snapshotGroup(uint8_t n) const;

    IKasmoEditBufferOwner* owner_;
    std::atomic<int32_t> lastResult_{0};
    JxString udid_;
    bool offline_ = false;
    JxMutex modelMutex_;
    JxMutex serviceMutex_;
    JxKasmoPreset preset_;
    std::atomic<KasmoEditorService*> editorService_{nullptr};
    std::atomic<KasmoLibrarianService*> librarianService_{nullptr};
    KasmoDeviceInfo deviceInfo_;
    std::mutex locationLock_;   // leaf: the locator text and indexes
    JxString presetLocator_;
    std::atomic<int32_t> currentSetlist_{-1};
    std::atomic<int32_t> currentPreset_{-1};
    KasmoResourceUsage resourceUsage_;
    std::map<std::string, uint16_t> blockIds_;
    JxEdLibThreadEventQueue eventQueue_;
    std::atomic<bool> workerRunning_{false};
    std::atomic<bool> unitClipboardValid_{false};
    std::atomic<bool> snapshotModeOne_{false};
    std::atomic<bool> snapshotChanging_{false};
    std::atomic<bool> snapshotChangeFromEditor_{false};

    // Pool of parameter-change nodes; a node is on exactly one list.
    std::vector<PendingParamChange> nodes_;
    PendingParamChange* freeParamNodes_ = nullptr;
    PendingParamChange* pendingParamChanges_ = nullptr;
    std::mutex freeNodesLock_;
    std::mutex pendingLock_;
    std::atomic<uint64_t> lastParamFlushTick_{0};

    // Slots the unit reported, drained by the worker (events 2 and 3).
    std::mutex slotLock_;
    std::set<uint32_t> refreshSlots_;
    std::set<uint32_t> removedSlots_;

    std::mutex snapshotLock_;
    int32_t pendingSnapshot_ = -1;
    JxEvent snapshotEvent_;
};

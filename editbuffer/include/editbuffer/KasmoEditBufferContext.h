#pragma once

#include <atomic>
#include <functional>
#include <cstdint>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "corelib/containers/JxBuffer.h"
#include "corelib/threads/JxEvent.h"
#include "corelib/threads/JxMutex.h"
#include "corelib/text/JxString.h"
#include "corelib/containers/JxVariant.h"
#include "devicepreset/IKasmoEditBufferContext.h"
#include "devicepreset/JxKasmoPreset.h"
#include "devicepreset/KasmoDeviceInfo.h"
#include "devicepreset/KasmoResourceUsage.h"
#include "edlib/edits/JxParamEdit.h"
#include "edlib/notifications/IJxEdLibThreadEventQueueDelegate.h"
#include "edlib/notifications/JxEdLibThreadEventQueue.h"
#include "editbuffer/IKasmoEditBufferOwner.h"
#include "editbuffer/KasmoEditSender.h"

class CorvaneSymbolTable;
class KasmoEditorService;
struct KasmoSwitchAssignments;
class KasmoLibrarianService;

// What one clipboard source holds, as far as a paste's checks need it.
struct KasmoClipboardSlot {
    uint32_t kind = 0;          // FourCC of the copied object; 0 when empty
    uint8_t valid = 0;          // source 0: a snapshot was copied on the unit
    uint32_t ioValue = 0;       // the copied "@input"/"@output" selection
    JxString model;
    uint32_t switchCounts[9] = {};
    uint32_t controllerCount = 0;
    JxVariant object;
};

// The preset being edited for one unit (or "OFFLINE"), kept equal to the
// unit's edit buffer in both directions.
//
// Locks: modelMutex_ guards the preset and the block ids, serviceMutex_ the
// services and every request sent through them; the two are never held one
// inside the other. attachLock_ (a leaf) guards the service pointers for the
// readiness test, so asking whether the unit is up never waits for a reply.
// Unit-side parameter changes go through a fixed pool of nodes so a knob
// burst allocates nothing; the worker applies them at most once per flush
// period. An edit made on the UI thread changes the preset at once and hands
// its request to the sender, a thread of its own that sends them in order;
// the UI thread never waits for the unit on these edits.
class KasmoEditBufferContext : public IKasmoEditBufferContext, public IJxEdLibThreadEventQueueDelegate {
public:
    enum : int32_t {
        kNotOnline = -8003,
        kUnitTimedOut = -8212,   // the Editor service's result for a request the unit never answered
    };
    enum Event : int32_t {
        kRefreshBlock = 2,
        kBlockRemoved = 3,
        kPresetLoaded = 4,
        kRefreshAssignments = 5,
        kFlushParams = 6,
        kSnapshotSettle = 7,
        kDeferred = 8,
        kUnitReads = 9,   // switch-record reads asked for by the unit's notifications
        kRereadPreset = 10,     // the preset read back after an edit the unit refused
        kSnapshotPasted = 11,   // the preset read back after a snapshot paste
        kReadAssignments = 12,  // the assignments read back after a block's model changed
    };
    // Results of the assignment operations besides a request's own status.
    enum : int32_t {
        kNothingToDo = -1,
        kOverLimit = -2,
        kRefused = -3,
        kBadKey = -4,
    };
    static constexpr uint32_t kMaxSwitchAssignments = 8;
    static constexpr uint32_t kMaxControllerAssignments = 64;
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
    // The status of the first read of the unit's preset; nothing attached (0) without an Editor service.
    int32_t attachServices(CorvaneSymbolTable* symbols, KasmoEditorService* editor, KasmoLibrarianService* librarian);
    void detachServices();
    void setDevicePresetLocation(int32_t setlist, int32_t preset);
    void handleThreadEvent(int32_t id, int32_t a, int32_t b, int32_t c) override;

    const JxString& udid() const { return udid_; }
    bool offline() const { return offline_; }
    int32_t lastResult() const { return lastResult_.load(); }
    JxString presetLocator();
    // Where the preset came from, as the librarian names it after a load.
    void setPresetLocator(const JxString& locator) {
        std::lock_guard<std::mutex> hold(locationLock_);
        presetLocator_ = locator;
    }
    bool isOnline();
    bool workerRunning() const { return workerRunning_.load(); }
    // Set before attach: the worker and the sender register with a manual or discrete clock.
    void setWorkerIsSimulationThread(bool on) {
        eventQueue_.setWorkerIsSimulationThread(on);
        sender_.setIsSimulationThread(on);
    }

    // The live preset, for the owner, under modelMutex (lockModel/unlockModel).
    void lockModel() { modelMutex_.lock(); }
    void unlockModel() { modelMutex_.unlock(); }
    JxKasmoPreset& preset() { return preset_; }
    KasmoResourceUsage resourceUsage();
    // The counts taken afresh from the preset (takes modelMutex).
    void recountResourceUsage();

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

    // --- Footswitch and controller assignments (UI thread) --------------------
    int32_t setFootswitchValue(const JxString& key, const JxVariant& value, bool checkOnly);
    int32_t setControllerValue(const JxString& key, const JxVariant& value, bool checkOnly);
    // Caller holds modelMutex.
    void writeSwitchRecord(const JxString& group, const JxString& prefix, const KasmoSwitchAssignments& record,
                           int32_t entry);
    int32_t clearFootswitchAssignments();
    int32_t clearControllerAssignments(const JxString& block);
    // The first entry of the record of that kind for the target; -1 when none.
    static int32_t findEntry(const KasmoSwitchAssignments& record, int32_t kind, uint16_t target,
                             uint8_t isModelParam, int32_t paramIndex);

    // --- Unit-side changes (Notify reader thread) -----------------------------
    // Nothing here waits for the unit: reads of a switch record go to the worker.
    void handlePresetLoadEvent(int32_t code);
    void handleFlowChanged(int32_t code, const JxVariant& data);
    void handleFootswitchAssigned(const JxVariant& data);
    void handleFootswitchUnassigned(const JxVariant& data, bool deferred);
    void handleSwitchPropertiesChanged(const JxVariant& data);
    void handleControllerChanged(const JxVariant& data);
    void handleBypassControllerChanged(const JxVariant& data);
    void handleCursorChanged(uint32_t slot);
    void handleSnapshotSelected(const JxString& paramID, const JxString& groupID, const JxVariant& value);
    void handleSwitchStateChanged(uint8_t switchIndex);
    void handleDeviceEvent42();
    void handleDeviceEvent46(uint8_t index);
    size_t deferredCount();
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

    // --- Block clipboard (UI thread) -----------------------------------------------
    static constexpr uint32_t fourCC(const char (&c)[5]) {
        return (uint32_t(uint8_t(c[0])) << 24) | (uint32_t(uint8_t(c[1])) << 16) | (uint32_t(uint8_t(c[2])) << 8) |
               uint32_t(uint8_t(c[3]));
    }
    static constexpr const char* kClipboardFormat = "com.jexar.kasmo.sfobject";
    enum : int32_t { kDspBudgetExceeded = -8611 };
    // Null for a source other than 0, 1 and 2.
    KasmoClipboardSlot* clipboardSlot(int32_t source);
    uint32_t clipboardKindForBlock(const JxString& block, bool* empty);
    // The FourCC of a block model category; 0 for one no clipboard kind takes.
    static uint32_t clipboardKindForCategory(int32_t category);
    void readClipboardSlot(KasmoClipboardSlot& slot, int32_t source, bool headerOnly);
    int32_t copyBlockToClipboard(int32_t source, const JxString& block, bool checkOnly);
    int32_t pasteBlockFromClipboard(int32_t source, const JxString& target, bool checkOnly);
    int32_t pasteInputFromClipboard(int32_t source, bool checkOnly);
    int32_t pasteOutputFromClipboard(int32_t source, bool checkOnly);
    // The first footswitch nothing is assigned to, when the unit's stomp
    // setting (as read) asks for one; 0 otherwise. Takes modelMutex.
    uint8_t firstFreeStompSwitch(const JxVariant& setting);

    // --- Global values, snapshots and the cursor (UI thread) ---------------------
    int32_t setGlobalValue(bool fromUnit, const JxString& parameter, const JxVariant& value, bool checkOnly);
    int32_t setSnapshotValue(const JxString& group, const JxString& parameter, const JxVariant& value);
    int32_t selectCursorGroup(const JxString& group);
    int32_t copySnapshotOnDevice(int32_t source, bool checkOnly);
    int32_t pasteSnapshotOnDevice(int32_t source, bool checkOnly);

    // --- Moves, copy and paste, undo states (UI thread) ---------------------------
    int32_t moveBlock(const JxString& blockName, int32_t toPosition, bool before, bool checkOnly);
    int32_t copyItem(int32_t dsp, const JxString& item, bool checkOnly);
    int32_t pasteItem(int32_t dsp, const JxVariant& target, bool checkOnly);
    int32_t captureSelectionState(JxVariant& out);
    int32_t restoreSelectionState(const JxVariant& state, const JxVariant& globals);
    int32_t captureBlockPositions(const JxString& blockName, JxVariant& out);
    int32_t restoreBlockPositions(const JxVariant& state);
    float getDspLoad();
    void getControllerAssignments(const JxString& paramID);

    // --- Parameter and property edits (UI thread) ----------------------------------
    // One edit checked against the model definitions, sent to the unit,
    // stored and announced (as adjusting while more of its drag follows; as
    // the unit's own change when it is a replay); checkOnly only checks it.
    // 0, or a negative status with nothing stored.
    int32_t setParamValue(const JxParamEdit& edit, bool checkOnly);
    int32_t setPresetMetaProperty(const JxString& key, const JxVariant& value);
    int32_t setPresetAuxProperty(const JxString& key, const JxVariant& value);
    JxVariant getPresetMetaProperty(const JxString& key);
    JxVariant getPresetAuxProperty(const JxString& key);
    JxVariant getDerivedValue(int32_t dsp, const JxString& groupID, const JxString& paramID);

    // --- Block model changes (UI thread) ------------------------------------------
    // modelId empty removes the block.
    int32_t setBlockModel(const JxString& blockName, const JxString& modelId, bool checkOnly);

    // Shared routines.
    static bool blockPositionMap(const JxKasmoPreset& preset, int32_t map[10]);
    static bool valuesEqual(const JxVariant& x, const JxVariant& y);

    // --- Requests to the unit (any thread) ------------------------------------
    // Hands an edit's request to the sender, which sends it after those
    // before it and then runs done(status) on its thread; returns at once:
    // 0, or kNotOnline (nothing queued, done not run). "OFFLINE" queues
    // nothing, runs done(0) here and answers 0. Without a running sender it
    // sends here.
    using UnitSend = std::function<int32_t(KasmoEditorService&)>;
    int32_t queueRequest(UnitSend send, std::function<void(int32_t)> done = {});
    // The preset's form, taken now, queued as the unit's whole edit buffer;
    // once the unit took it the slot table follows and taken runs on the
    // sender; a refusal re-reads the preset from the unit. 0, kNotOnline or
    // the form's failure.
    int32_t queuePresetToDevice(std::function<void()> taken = {});
    // An edit's request failed on the sender (any thread): lastResult and
    // "EditBuffer_UnitEditFailed" {groupID, paramID, result}.
    void reportUnitEditFailed(const JxString& group, const JxString& param, int32_t status);
    // An edit's request the unit took (any thread): after a failure report,
    // the first one posts "EditBuffer_UnitEditTaken" {groupID, paramID}, so a
    // view can take its failure report away; otherwise nothing.
    void reportUnitEditTaken(const JxString& group, const JxString& param);
    // Edits' requests handed to the sender and not yet answered (any thread).
    size_t queuedRequestCount();
    // Parameter changes waiting for the worker (for tests and the owner).
    size_t pendingParamCount();
    size_t freeParamCount();

private:
    // Work of a unit-side handler that reads a switch record, run by the worker.
    struct UnitRead {
        enum Kind { Assigned, SwitchProperties, SwitchState, EnabledLed, ControllerLed } kind;
        JxVariant data;
        uint8_t switchIndex = 0;   // 0-based
        uint16_t blockId = kNoBlock;
        uint8_t isModelParam = 0;
        int32_t paramIndex = 0;
    };
    void queueUnitRead(UnitRead read);
    void runUnitReads();
    void runDeferredUnassigns();
    void dropDeferred(uint16_t blockId);
    void dropUnitWork();
    // The block in the payload's slot (key 98); kNoBlock unless the key is
    // an integer naming a known slot.
    uint16_t strictBlockId(const JxVariant& data);
    // The unit's record of switchIndex (0-based) by the device-request rule;
    // an "OFFLINE" context leaves it empty and succeeds.
    int32_t readSwitchRecord(uint8_t switchIndex, KasmoSwitchAssignments& record);
    void footswitchAssignedRead(const UnitRead& read);
    void switchPropertiesRead(const UnitRead& read);
    void switchStateRead(const UnitRead& read);
    void ledRead(const UnitRead& read);
    // Sends one request by the device-request rule (the function runs with
    // serviceMutex held and the Editor service online), after every request
    // the sender holds: a request never overtakes an earlier edit. Blocks up
    // to the unit's time-out.
    int32_t request(const std::function<int32_t(KasmoEditorService&)>& send);
    // A failure the unit gave as its answer (not a time-out, not a lost unit):
    // there is something to read back.
    bool refusedByUnit(int32_t status);
    // The preset as the unit holds it, announced as a contents change (the
    // sender, after a refused edit that changed the preset's structure).
    void rereadPresetFromUnit();
    // The preset as the unit holds it after a paste of a snapshot (the sender).
    void rereadPastedSnapshot();
    // From the sender: hands the read to the worker, which reads once the
    // sender has sent what it holds. False elsewhere or without a worker: the
    // caller reads.
    bool readOnWorker(Event id);
    // The read itself, between its contents-change notifications.
    void rereadAnnounced(Event id);
    // An assignment request answered: a failure is reported, and the
    // assignments read back from the unit when it refused.
    void assignmentFailed(const JxString& group, const JxString& key, int32_t status);
    // The assignments read back once the edits queued before are sent; from
    // a request's answer, by the worker.
    void refreshAssignmentsAfterQueuedEdits(bool onDevice);
    // The unit's form read against this buffer's model and device; use sees
    // the parsed preset only when it parses.
    int32_t parseUnitForm(const JxBuffer& bytes, bool keepBlockNames, const std::function<void(JxKasmoPreset&)>& use);
    int32_t switchAttribute(const char* group, uint32_t switchNumber, const JxString& key,
                            const JxString& attribute, const JxVariant& value);
    void postImplicit(const char* group, uint32_t switchNumber, const JxString& attribute, const JxVariant& value);

    struct PendingParamChange {
        PendingParamChange* next = nullptr;
        uint8_t isModelParam = 0;
        uint16_t blockId = kNoBlock;
        uint8_t paramIndex = 0;
        JxVariant value;
    };

    void post(const char* name, const JxVariant& payload);
    // modelMutex_ held: the cursor's group, leaving the modified flag as it was.
    void storeCursorGroup(const JxString& group);
    // EditBuffer_KasmoCursorChange for group, from the unit or from here.
    void postCursorChange(const JxString& group, bool onDevice);
    void postFlag(const char* name, const char* key, bool value);
    void postDidChange(const char* name, bool onDevice, int32_t result);
    // A change whose contents were read from the unit: "unitRead" tells a
    // failed read from a failed edit.
    void postReadDone(const char* name, bool onDevice, int32_t result);
    // A read of the unit's edit buffer failed (owed) or succeeded.
    void noteEditBufferRead(int32_t status);
    // A request the unit answered: a read owed since a failure is made now.
    void unitAnswered(int32_t status);
    bool deviceMatches();
    void snapshotSettle(int32_t fromEditor);
    void returnPending();
    JxString snapshotGroup(uint8_t n) const;

    IKasmoEditBufferOwner* owner_;
    std::atomic<int32_t> lastResult_{0};
    // A failure was reported and no edit was taken since.
    std::atomic<bool> unitEditFailed_{false};
    // A read of the unit's edit buffer failed: the preset may not be the one it plays.
    std::atomic<bool> rereadOwed_{false};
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
    // Blocks whose model change the unit has not answered yet, with the
    // parameters edited since that change; the answer keeps those edits.
    // Under modelMutex_.
    struct PendingModel {
        int32_t changes = 0;
        std::set<std::string> edited;
    };
    std::map<std::string, PendingModel> pendingModels_;
    JxEdLibThreadEventQueue eventQueue_;
    std::atomic<bool> workerRunning_{false};
    std::mutex attachLock_;   // leaf: the service pointers, for the readiness test

    // Edits' requests on their way to the unit, in the order they were made.
    KasmoEditSender sender_;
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

    // The editor's own parameter writes, for telling the unit's echo of one
    // from a knob turned on the unit: only a report of a written parameter
    // with a value written to it is taken for an echo, once, and only for a
    // while. A drag's writes each wait for their own echo.
    struct OwnParamWrite {
        uint16_t blockId;
        bool isModelParam;
        uint32_t paramIndex;
        JxVariant value;
        uint64_t atMs;
    };
    static constexpr uint64_t kOwnEchoWindowMs = 1000;
    void noteOwnParamWrite(uint16_t blockId, bool isModelParam, uint32_t paramIndex, const JxVariant& value);
    bool isOwnParamEcho(uint16_t blockId, bool isModelParam, uint32_t paramIndex, const JxVariant& value);
    std::vector<OwnParamWrite> ownParamWrites_;
    std::mutex ownParamWritesLock_;   // leaf

    // Slots the unit reported, drained by the worker (events 2 and 3).
    std::mutex slotLock_;
    std::set<uint32_t> refreshSlots_;
    std::set<uint32_t> removedSlots_;

    // Unassigns the unit reported, held for the deferral period (event 8).
    std::mutex deferredMutex_;
    std::vector<JxVariant> deferredNotifications_;
    std::mutex unitReadsLock_;
    std::vector<UnitRead> unitReads_;

    std::mutex snapshotLock_;
    int32_t pendingSnapshot_ = -1;
    JxEvent snapshotEvent_;

    // Sources 0 (the unit), 1 (system clipboard), 2 (librarian store).
    KasmoClipboardSlot clipboardSlots_[3];
    int32_t pasteFixedFromClipboard(int32_t source, bool checkOnly, bool input);
    int32_t setParamValueImpl(const JxParamEdit& edit, bool checkOnly);
    void postPropChanged(int32_t group, const JxString& key, const JxVariant& value);
    // A preset-wide value the unit refused goes back to what it was, unless
    // a later edit has changed it since, and the change is announced.
    void takeBackRefused(const JxString& group, const JxString& param, const JxVariant& previous,
                         const JxVariant& made);
    // Reads a block back from the unit after it took a value the preset could
    // not keep, and announces what the preset then holds for `param`.
    void rereadBlockValues(const JxString& block, uint16_t blockId, const JxString& param);
    // Removes from each dsp0 group the parameters its saved undo group lacks.
    void dropParamsNotIn(const JxVariant& dsp);
};

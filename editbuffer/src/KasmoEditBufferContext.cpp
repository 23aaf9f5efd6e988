/*
 * Keeps preset_, the local copy of a unit's edit buffer, in step with the unit in both directions.
 * Edits made here go out as requests through sender_, while changes reported by the unit wait in
 * small sets and lists until the thread of eventQueue_ works them off, reads from the unit where
 * needed, updates preset_ and posts a notification. modelMutex_ guards the preset and the tables
 * derived from it, serviceMutex_ is held across a request until the unit answers, and attachLock_
 * covers the service pointers so that other threads can test them meanwhile. A read that replaces
 * the preset has to come after the edits still queued in sender_, or they would vanish from the
 * copy and still reach the unit. Attaching reads the buffer before it starts the two threads, and
 * detaching stops both before it clears the pointers.
 */
#include "editbuffer/KasmoEditBufferContext.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>

#include "corelib/files/JxFile.h"
#include "edlib/presets/CorvaneSymbolTable.h"
#include "edlib/presets/JxEdLibModelDefs.h"
#include "edlib/notifications/JxEdLibNotificationCenter.h"
#include "platform/clock/Clock.h"
#include "servicemaps/KasmoBlockMaps.h"
#include "services/KasmoEditorReplies.h"
#include "services/KasmoEditorService.h"
#include "services/KasmoLibrarianService.h"
#include "EditBufferKeys.h"

using editbuffer_keys::Lock;
using editbuffer_keys::present;
using editbuffer_keys::str;
using editbuffer_keys::textOf;

// The preset comes from a file first, so the context holds something before a unit is attached.
// lastResult_ ends as the status of the file read or, when that was 0, of the parse.
KasmoEditBufferContext::KasmoEditBufferContext(IKasmoEditBufferOwner* owner, const JxString& udid,
                                               int32_t deviceId, const JxString& presetFile)
    : owner_(owner), udid_(udid), preset_(deviceId, 0, owner ? owner->modelDefs() : nullptr),
      nodes_(kParamNodes) {
    // With this udid requests count as done without a unit: queueRequest calls its callback with
    // 0, and reloadFromDevice and sendPresetToDevice return 0 at once.
    offline_ = str(udid_) == "OFFLINE";
    // Threads all kParamNodes nodes onto the free list. From here on nodes just move between this
    // list and the pending list, so nodes_ must not be resized: both lists point into it.
    for (auto& node : nodes_) {
        node.next = freeParamNodes_;
        freeParamNodes_ = &node;
    }
    JxBuffer bytes;
    JxFile file(presetFile);
    int32_t status = file.readAll(bytes);
    if (status == 0) status = preset_.readFromBuffer(bytes.data(), bytes.length(), true, false);
    lastResult_ = status;
    deviceInfo_ = KasmoDeviceInfo{};
}

KasmoEditBufferContext::~KasmoEditBufferContext() {
    // Both are checked because attachServices starts the sender even when the event queue failed
    // to start, which leaves workerRunning_ false with a sender still running.
    if (workerRunning_ || sender_.running()) detachServices();
    // A worker that outlived the detach's time limit may still wait for the
    // sender to drain: it ends before the sender goes.
    eventQueue_.stop(true, -1);
}

// --- Life --------------------------------------------------------------------------

int32_t KasmoEditBufferContext::attachServices(CorvaneSymbolTable* symbols, KasmoEditorService* editor,
                                               KasmoLibrarianService* librarian) {
    // A null editor changes nothing: an earlier attachment stays as it was, and the 0 returned
    // does not mean that a read took place.
    if (editor == nullptr) return 0;
    {
        Lock hold(serviceMutex_);
        // Writing the service pointers takes both locks, since requests rely on serviceMutex_ and
        // isOnline on attachLock_ alone. The order is serviceMutex_ first, the same as in a
        // request that calls isOnline while it holds serviceMutex_; the reverse order could
        // deadlock.
        std::lock_guard<std::mutex> attach(attachLock_);
        editorService_ = editor;
        librarianService_ = librarian;
        deviceInfo_.deviceId = int32_t(editor->deviceId());
        deviceInfo_.deviceVersion = editor->deviceVersion();
        deviceInfo_.symbols = symbols;
        unitClipboardValid_ = false;
        std::lock_guard<std::mutex> s(snapshotLock_);
        // -1 stands for no snapshot change waiting, so the next noteSnapshotChange posts a new
        // event instead of signalling a worker that is not waiting.
        pendingSnapshot_ = -1;
    }
    {
        Lock hold(modelMutex_);
        preset_.setDevice(deviceInfo_.deviceId, deviceInfo_.deviceVersion, false);
        blockIds_.clear();
        // Needs editorService_ from the block above, as rebuildBlockIds returns early without it.
        // Names and slots then resolve for the present preset even if the read below fails.
        rebuildBlockIds(preset_);
    }
    // Read before the worker and the sender start, so no queued edit or unit report can come
    // between. A failed read does not stop the attachment: noteEditBufferRead may mark it as owed,
    // and it is repeated once the unit answers something.
    const int32_t read = reloadFromDevice(true, false, true);
    // Set before the start, so that the first event already finds its handler.
    eventQueue_.setDelegate(this);
    if (eventQueue_.start()) workerRunning_ = true;
    sender_.start();
    return read;
}

// The order matters: the sender and the worker stop first, then the waiting work is dropped, and
// the service pointers are cleared last, since both threads use them.
void KasmoEditBufferContext::detachServices() {
    // Edits not yet sent were for the unit that went away.
    sender_.stop(kStopWaitMs);
    if (workerRunning_) {
        eventQueue_.stop(true, kStopWaitMs);
        workerRunning_ = false;
    }
    // Changes still waiting belong to the preset of the unit that went away:
    // applied after the next attach they would land on another preset.
    returnPending();
    dropUnitWork();
    {
        std::lock_guard<std::mutex> s(slotLock_);
        // Slot numbers have a meaning just within the slot table of the unit that reported them.
        refreshSlots_.clear();
        removedSlots_.clear();
    }
    {
        // A request holds serviceMutex_ until it is answered, so this waits for one in progress
        // before its service pointer is cleared.
        Lock hold(serviceMutex_);
        std::lock_guard<std::mutex> attach(attachLock_);
        editorService_ = nullptr;
        librarianService_ = nullptr;
    }
    unitClipboardValid_ = false;
    rereadOwed_ = false;
    {
        Lock hold(modelMutex_);
        blockIds_.clear();
        deviceInfo_.deviceId = -1;
        deviceInfo_.deviceVersion = 0;
        deviceInfo_.symbols = nullptr;
    }
    std::lock_guard<std::mutex> l(locationLock_);
    // With -1 for both, whatever real slot the next unit reports differs from these and
    // reloadFromDevice takes it as a new location.
    currentSetlist_ = -1;
    currentPreset_ = -1;
}

// Empties the pending list in two steps: the whole chain is unhooked under pendingLock_, then its
// nodes go one by one to the free list under freeNodesLock_. The two locks are not held together
// here or in the other methods that use both lists, so they need no order between them.
void KasmoEditBufferContext::returnPending() {
    PendingParamChange* taken;
    {
        std::lock_guard<std::mutex> p(pendingLock_);
        taken = pendingParamChanges_;
        pendingParamChanges_ = nullptr;
    }
    std::lock_guard<std::mutex> f(freeNodesLock_);
    while (taken != nullptr) {
        PendingParamChange* next = taken->next;
        taken->blockId = kNoBlock;
        taken->next = freeParamNodes_;
        freeParamNodes_ = taken;
        taken = next;
    }
}

// Takes the device id under attachLock_, lets that go, and then writes the location and its text
// under locationLock_. For id 0x21, setlist 1 and preset 5 the text holds 0x00000021 and ends in
// /preset/1/5. It is empty while detached or when either index is -1.
void KasmoEditBufferContext::setDevicePresetLocation(int32_t setlist, int32_t preset) {
    uint32_t id = 0;
    bool attached;
    {
        // Not serviceMutex_: a load that waits for the unit holds it, and
        // the unit reports the new slot before it answers.
        std::lock_guard<std::mutex> attach(attachLock_);
        attached = editorService_ != nullptr;
        if (attached) id = editorService_.load()->deviceId();
    }
    std::lock_guard<std::mutex> l(locationLock_);
    currentSetlist_ = setlist;
    currentPreset_ = preset;
    if (setlist != -1 && preset != -1 && attached) {
        presetLocator_ = JxString::formatted("jxdevice://0x%08x:%s/preset/%d/%d", id, udid_.cString(), setlist,
                                             preset);
    } else {
        presetLocator_ = "";
    }
}

JxString KasmoEditBufferContext::presetLocator() {
    std::lock_guard<std::mutex> l(locationLock_);
    return presetLocator_;
}

KasmoResourceUsage KasmoEditBufferContext::resourceUsage() {
    Lock hold(modelMutex_);
    return resourceUsage_;
}

// Online means that both services are attached and both have finished their handshake. It may be
// called with serviceMutex_ held, but not with attachLock_, which is a plain mutex and would
// deadlock.
bool KasmoEditBufferContext::isOnline() {
    // Not serviceMutex_: a request holds it until the unit answers.
    std::lock_guard<std::mutex> attach(attachLock_);
    if (librarianService_ == nullptr || editorService_ == nullptr) return false;
    return librarianService_.load()->isHandshaken() && editorService_.load()->isHandshaken();
}

// Unit reports are dropped when the preset was made for another device than the attached one.
// After a detach the right-hand side is -1.
bool KasmoEditBufferContext::deviceMatches() {
    Lock hold(modelMutex_);
    return preset_.deviceId() == deviceInfo_.deviceId;
}

// --- Worker ---------------------------------------------------------------------------

bool KasmoEditBufferContext::postWorkerEvent(int32_t id, int32_t a, int32_t b) {
    // The queue keeps one event per id, so an event is a wake-up and not a record. Whatever must
    // not be lost is stored before the post: slots in their sets, parameter changes in the pending
    // list.
    if (id == kDeferred) return eventQueue_.postDeferredEvent();
    return eventQueue_.postEvent(id, a, b, 0, true);
}

// Runs on the worker thread of eventQueue_, one event after another, so its steps may wait for the
// unit without holding up the thread that delivers the unit's reports.
void KasmoEditBufferContext::handleThreadEvent(int32_t id, int32_t a, int32_t b, int32_t) {
    switch (id) {
    case kRefreshBlock:
    case kBlockRemoved: {
        // Slots wait in sets: the queue keeps one event per id, so the slot
        // carried by the event alone would lose a second slot's report.
        for (;;) {
            // slotLock_ is held just while one slot is taken out, because handling it may wait for
            // the unit and noteBlockInSlot must get in meanwhile. If slots 3 and 7 are reported
            // before the worker wakes, one event finds both here. A later event that finds the set
            // empty ends at once.
            uint32_t slot;
            {
                std::lock_guard<std::mutex> s(slotLock_);
                auto& set = id == kRefreshBlock ? refreshSlots_ : removedSlots_;
                if (set.empty()) break;
                slot = *set.begin();
                set.erase(set.begin());
            }
            if (id == kRefreshBlock) refreshBlockInSlot(slot);
            else blockRemovedInSlot(slot);
        }
        break;
    }
    case kPresetLoaded: {
        // Edits queued before the load still reach the unit: read what it ends with.
        sender_.waitUntilDrained();
        // The flags ask for a location change to be announced, for blocks to be read without the
        // present numbering, and for the IR report, because another preset may now be in the
        // buffer.
        const int32_t r = reloadFromDevice(false, false, true);
        unitClipboardValid_ = false;
        postReadDone("EditBuffer_PresetContentsDidChange", true, r);
        break;
    }
    case kRereadPreset:
    case kSnapshotPasted:
        // The edits made after the request that asked for the read still reach
        // the unit: read what it ends with, or the preset would lose them.
        sender_.waitUntilDrained();
        rereadAnnounced(Event(id));
        break;
    // The two assignment events differ just in the onDevice flag that their notifications carry.
    case kRefreshAssignments: refreshAssignments(true); break;
    case kReadAssignments: refreshAssignments(false); break;
    case kFlushParams: flushDeviceParamChanges(); break;
    // a is 1 when noteSnapshotChange found the change to come from the editor, and 0 when it came
    // from the unit.
    case kSnapshotSettle: snapshotSettle(a); (void)b; break;
    case kDeferred: runDeferredUnassigns(); break;
    case kUnitReads: runUnitReads(); break;
    default: break;
    }
}

// Gathers a burst of snapshot changes into one read of the unit and one notification, sent after
// the unit has been quiet for a full settle time.
void KasmoEditBufferContext::snapshotSettle(int32_t fromEditor) {
    while (snapshotEvent_.wait(kSnapshotSettleMs)) snapshotEvent_.reset();
    {
        std::lock_guard<std::mutex> s(snapshotLock_);
        // Cleared before the read. A change that comes during the read then posts an event of its
        // own, and one that came just before this is covered by the read that follows.
        pendingSnapshot_ = -1;
    }
    // The re-read's own status: a failed read is not reported as a success.
    const int32_t result = rereadSnapshotState();
    JxVariant payload;
    payload.makeDictionary();
    payload["result"] = result;
    payload["onDevice"] = fromEditor == 0;
    post("EditBuffer_KasmoSnapshotDidChange", payload);
}

// The first change of a burst posts the settle event; the later ones signal the worker that is
// already waiting in snapshotSettle, or about to.
void KasmoEditBufferContext::noteSnapshotChange() {
    bool pending;
    {
        std::lock_guard<std::mutex> s(snapshotLock_);
        pending = pendingSnapshot_ != -1;
        // The value serves as a mark: here it is compared with -1 and nothing else.
        pendingSnapshot_ = 0;
    }
    if (pending) {
        snapshotEvent_.set();
    } else {
        postWorkerEvent(kSnapshotSettle, snapshotChangeFromEditor_ ? 1 : 0, 0);
    }
}

void KasmoEditBufferContext::noteBlockInSlot(uint32_t slot, bool removed) {
    {
        // The slot goes into its set before the event is posted, so the worker that wakes for it
        // is sure to find it.
        std::lock_guard<std::mutex> s(slotLock_);
        (removed ? removedSlots_ : refreshSlots_).insert(slot);
    }
    postWorkerEvent(removed ? kBlockRemoved : kRefreshBlock, int32_t(slot), 0);
}

// --- Edits on their way to the unit ---------------------------------------------------

int32_t KasmoEditBufferContext::queueRequest(UnitSend send, std::function<void(int32_t)> done) {
    // A return of 0 means that the request was taken, not that the unit agreed: its verdict
    // reaches the callback later, on the sender's thread. With kNotOnline the callback is not
    // called, so the caller has to act on that code itself.
    if (!isOnline()) {
        if (!offline_) return kNotOnline;
        // Nothing to send: what follows an answer still happens, as after a taken request.
        if (done) done(0);
        return 0;
    }
    if (sender_.queue([this, send] { return request(send); }, done)) return 0;
    // No sender running: sent here.
    const int32_t status = request(send);
    if (done) done(status);
    // The callback gets the raw status, while the caller sees 0 for every non-negative one, the
    // same as for a queued request.
    return status < 0 ? status : 0;
}

// Tells a real refusal, after which the unit still holds its former state and must be read again,
// from a timeout or a lost connection, where the edit may have taken effect.
bool KasmoEditBufferContext::refusedByUnit(int32_t status) {
    // A unit that went away mid-request answers with the same code as a refusal.
    return status < 0 && status != kUnitTimedOut && status != kNotOnline && isOnline();
}

// Sends the whole preset without waiting for the answer, unlike sendPresetToDevice. What follows
// depends on the answer: a refusal brings a re-read, while any other result rebuilds the block ids
// from what was sent.
int32_t KasmoEditBufferContext::queuePresetToDevice(std::function<void()> taken) {
    if (offline_) return 0;
    // Shared, because the request and its callback run after this method has returned and
    // std::function needs captures that can be copied.
    auto bytes = std::make_shared<JxBuffer>();
    auto sent = std::make_shared<JxKasmoPreset>(-1, 0, owner_ ? owner_->modelDefs() : nullptr);
    int32_t status;
    {
        // The bytes and the copy are made under one hold of the lock, so both show the same state.
        // preset_ may be edited again before the answer arrives, which is why the callback uses
        // the copy.
        Lock hold(modelMutex_);
        JxVariant extras;
        status = preset_.toDeviceForm(&deviceInfo_, *bytes, extras);
        sent->assign(preset_);
    }
    if (status < 0) return status;
    return queueRequest([bytes](KasmoEditorService& e) { return e.putEditBuffer(*bytes); },
                        [this, sent, taken = std::move(taken)](int32_t result) {
                            if (refusedByUnit(result)) {
                                reportUnitEditFailed("dsp0", "", result);
                                rereadPresetFromUnit();
                                return;
                            }
                            {
                                // The unit's slots hold the blocks where this preset put them;
                                // a unit that did not answer is taken to have acted, as the
                                // preset keeps the edit.
                                Lock hold(modelMutex_);
                                rebuildBlockIds(*sent);
                            }
                            // Reached after a timeout or a lost connection: the edit stays in the
                            // preset, the failure is still reported, and taken is not called.
                            if (result < 0) {
                                reportUnitEditFailed("dsp0", "", result);
                                return;
                            }
                            reportUnitEditTaken("dsp0", "");
                            if (taken) taken();
                        });
}

// On the sender's thread, with a worker running, the read is handed to the worker; in other cases
// it is made here, on the caller's thread, and has ended on return.
void KasmoEditBufferContext::rereadPresetFromUnit() {
    if (!readOnWorker(kRereadPreset)) rereadAnnounced(kRereadPreset);
}

void KasmoEditBufferContext::rereadPastedSnapshot() {
    if (!readOnWorker(kSnapshotPasted)) rereadAnnounced(kSnapshotPasted);
}

// True means that the worker does the read. False tells the caller to make it itself, either
// because it is not on the sender's thread or because no worker is there to take it.
bool KasmoEditBufferContext::readOnWorker(Event id) {
    // On the sender, in a request's answer, a read would run ahead of the
    // edits queued behind that request and drop them from the preset. A post
    // that finds the same read still waiting is dropped: that read comes later.
    if (!sender_.onSenderThread() || !workerRunning_) return false;
    (void)postWorkerEvent(id);
    return true;
}

// The two events want opposite flags. A plain re-read keeps quiet about the location and numbers
// blocks afresh; a pasted snapshot announces a new location and keeps the present block names. The
// closing notification is posted on failure too, with the status in its result.
void KasmoEditBufferContext::rereadAnnounced(Event id) {
    const bool pasted = id == kSnapshotPasted;
    postFlag("EditBuffer_PresetContentsWillChange", "onDevice", false);
    const int32_t r = reloadFromDevice(!pasted, pasted, false);
    postReadDone("EditBuffer_PresetContentsDidChange", false, r);
}

// Remembers that the copy may lag behind the unit after a failed read, so that unitAnswered can
// have the read repeated.
void KasmoEditBufferContext::noteEditBufferRead(int32_t status) {
    // Not when detached: the next attach reads anyway.
    if (status >= 0) rereadOwed_ = false;
    else if (status != kNotOnline) rereadOwed_ = true;
}

// Called with the status of some other request: a non-negative one shows that the unit answers
// again, so the owed read is worth another try. exchange clears the mark in one step, so of two
// threads arriving together one starts the read. If that read fails too, noteEditBufferRead sets
// the mark again. The worker has to run because the read is posted to it.
void KasmoEditBufferContext::unitAnswered(int32_t status) {
    // The read is announced as the unit's own change, as the one that failed.
    if (status >= 0 && workerRunning_ && rereadOwed_.exchange(false)) handlePresetLoadEvent();
}

size_t KasmoEditBufferContext::queuedRequestCount() { return sender_.pendingCount(); }

// --- Notifications -----------------------------------------------------------------

void KasmoEditBufferContext::post(const char* name, const JxVariant& payload) {
    // Without an owner or a notification center the message is dropped; the change it tells of has
    // been made or is made all the same.
    if (owner_ == nullptr || owner_->notificationCenter() == nullptr) return;
    owner_->notificationCenter()->postNotification(name, this, payload);
}

void KasmoEditBufferContext::postFlag(const char* name, const char* key, bool value) {
    JxVariant payload;
    payload.makeDictionary();
    payload[key] = value;
    post(name, payload);
}

void KasmoEditBufferContext::postDidChange(const char* name, bool onDevice, int32_t result) {
    JxVariant payload;
    payload.makeDictionary();
    payload["onDevice"] = onDevice;
    payload["result"] = result;
    post(name, payload);
}

// Differs from postDidChange by the unitRead entry, which lets a listener tell content read from
// the unit from content put in place here.
void KasmoEditBufferContext::postReadDone(const char* name, bool onDevice, int32_t result) {
    JxVariant payload;
    payload.makeDictionary();
    payload["onDevice"] = onDevice;
    payload["result"] = result;
    payload["unitRead"] = true;
    post(name, payload);
}

// Sources 0 and 3 count as changes on the device, and 2 adds the implicit mark. dsp is 0 for
// blocks and -1 for the snapshot groups. adjusting is the opposite of final, so a listener can
// tell a value still moving from one that has settled.
void KasmoEditBufferContext::postParamChanged(int32_t source, int32_t dsp, const JxString& group,
                                              const JxString& param, const JxVariant& value, bool final) {
    JxVariant payload;
    payload.makeDictionary();
    payload["onDevice"] = source == 0 || source == 3;
    payload["dsp"] = dsp;
    payload["groupID"] = group;
    payload["paramID"] = param;
    payload["value"] = value;
    payload["adjusting"] = !final;
    if (source == 2) payload["implicit"] = true;
    post("EditBuffer_ParamChanged", payload);
}

// --- Preset transfer -----------------------------------------------------------------

int32_t KasmoEditBufferContext::loadPresetFromBuffer(const JxBuffer& buffer) {
    postFlag("EditBuffer_PresetContentsWillChange", "onDevice", false);
    // Parsed into a preset of its own: preset_ is replaced once both the parse and the transfer to
    // the unit have succeeded, so a bad buffer or a refusal leaves the present one in place.
    JxKasmoPreset temporary(-1, 0, owner_ ? owner_->modelDefs() : nullptr);
    int32_t status = temporary.readFromBuffer(buffer.data(), buffer.length(), true, false);
    if (status >= 0) status = sendPresetToDevice(&temporary);
    if (status >= 0) {
        JxVariant irInfo;
        KasmoLibrarianService* librarian;
        {
            Lock hold(serviceMutex_);
            librarian = librarianService_;
        }
        {
            Lock hold(modelMutex_);
            preset_.assign(temporary);
            unitClipboardValid_ = false;
            preset_.getResourceUsage(resourceUsage_);
        }
        if (librarian != nullptr) {
            // The IR lookup asks the unit: outside modelMutex, on the adopted copy.
            JxKasmoPreset copy(temporary);
            copy.resolveIrReferences(*librarian, irInfo);
        }
        JxVariant report;
        report.makeDictionary();
        report["irInfo"] = irInfo;
        post("EditBuffer_DevicePresetIrReport", report);
    }
    // Posted on success and on failure alike, so that each WillChange from this method is closed;
    // listeners have to look at the result.
    postDidChange("EditBuffer_PresetContentsDidChange", false, status);
    lastResult_ = status;
    return status;
}

// Prefers the unit's buffer, which is read, parsed into a temporary preset, given a name and
// application data, and written out. When any of these steps fails, the local preset_ is written
// instead, and the status returned is then that of this second write.
int32_t KasmoEditBufferContext::savePresetToBuffer(JxBuffer& out) {
    JxBuffer bytes;
    KasmoEditBufferState state;
    int32_t status = kNotOnline;
    // The unit's buffer holds the person's edits once those queued before are sent.
    sender_.waitUntilDrained();
    {
        Lock hold(serviceMutex_);
        if (editorService_ != nullptr && librarianService_ != nullptr && librarianService_.load()->isHandshaken() &&
            editorService_.load()->isHandshaken()) {
            status = editorService_.load()->getEditBuffer(bytes, &state);
        }
    }
    if (status >= 0) {
        int32_t id;
        uint32_t version;
        KasmoDeviceInfo info;
        {
            Lock hold(modelMutex_);
            // A load of 0 or less is taken as not reported, and the last known figure is kept.
            if (state.dspLoad > 0.0f) resourceUsage_.dspLoad = state.dspLoad;
            id = preset_.deviceId();
            version = preset_.deviceVersion();
            info = deviceInfo_;
            // This is a copy of deviceInfo_, so clearing the map here makes the parse number the
            // blocks afresh without touching the shared structure.
            info.blockMap = nullptr;
        }
        JxKasmoPreset temporary(id, version, owner_ ? owner_->modelDefs() : nullptr);
        status = temporary.fromDeviceForm(&info, bytes.data(), bytes.length(), true);
        if (status >= 0) {
            // The name comes from the state that was delivered along with the buffer, as in
            // reloadFromDevice, not from the parsed form.
            temporary.setProperty(JxVariant(uint32_t(2)), "name", state.name);
            temporary.setProperty(JxVariant(uint32_t(2)), "modifieddate",
                                  uint64_t(std::time(nullptr)));
            temporary.setProperty(JxVariant(uint32_t(2)), "application",
                                  owner_ ? owner_->applicationName() : JxString(""));
            temporary.setProperty(JxVariant(uint32_t(2)), "appversion",
                                  owner_ ? owner_->applicationVersion() : uint32_t(0));
            status = temporary.writeToBuffer(out);
        }
    }
    if (status < 0) {
        Lock hold(modelMutex_);
        status = preset_.writeToBuffer(out);
    }
    lastResult_ = status;
    return status;
}

int32_t KasmoEditBufferContext::selectDevicePreset(int32_t setlist, int32_t preset) {
    int32_t status = kNotOnline;
    // Edits queued before belong to the preset being left.
    sender_.waitUntilDrained();
    {
        Lock hold(serviceMutex_);
        // Tested with serviceMutex_ held: detachServices needs the same mutex to clear the
        // pointer, so it cannot become null between the test and the call. preset_ is not touched
        // here.
        if (isOnline()) status = editorService_.load()->selectPreset(setlist, preset);
    }
    lastResult_ = status;
    return status;
}

int32_t KasmoEditBufferContext::storePresetToDevice(int32_t setlist, int32_t preset) {
    JxString name;
    {
        Lock hold(modelMutex_);
        // The name is taken from the local preset, while the content stored is what the unit has
        // in its buffer. It is copied out first so that modelMutex_ is free during the request.
        name = textOf(preset_.getProperty(JxVariant(uint32_t(2)), "name"));
    }
    int32_t status = kNotOnline;
    // What is stored is the unit's buffer: the edits queued before go first.
    sender_.waitUntilDrained();
    {
        Lock hold(serviceMutex_);
        if (isOnline()) status = editorService_.load()->storePreset(setlist, preset, name);
    }
    lastResult_ = status;
    return status;
}

// Builds the new preset aside for the same device id and version, sends it, and adopts it after
// the unit has taken it. A failure leaves preset_ alone and is reported in the closing
// notification.
int32_t KasmoEditBufferContext::newPreset() {
    postFlag("EditBuffer_PresetContentsWillChange", "onDevice", false);
    int32_t id;
    uint32_t version;
    KasmoDeviceInfo info;
    {
        Lock hold(modelMutex_);
        id = preset_.deviceId();
        version = preset_.deviceVersion();
        info = deviceInfo_;
    }
    JxKasmoPreset temporary(id, version, owner_ ? owner_->modelDefs() : nullptr);
    if (info.deviceId < 0) info.deviceId = id;   // "OFFLINE": the preset's own device
    // "OFFLINE" never gets a unit's symbol table: the new preset's form is read with the application's.
    if (info.symbols == nullptr && offline_ && owner_) info.symbols = owner_->symbolTable();
    int32_t status = temporary.initNewPreset(info);
    if (status >= 0) status = sendPresetToDevice(&temporary);
    if (status >= 0) {
        Lock hold(modelMutex_);
        preset_.assign(temporary);
        unitClipboardValid_ = false;
        preset_.getResourceUsage(resourceUsage_);
        // Cleared after the assign, so the new preset starts out as unmodified whatever flag came
        // with the copy.
        preset_.setModified(false);
    }
    postDidChange("EditBuffer_PresetContentsDidChange", false, status);
    lastResult_ = status;
    return status;
}

// Turns the unit's form into a temporary preset and passes it to use, which is called just on
// success and runs before this method returns. modelMutex_ is free by then, so use takes it itself
// when it writes to preset_.
int32_t KasmoEditBufferContext::parseUnitForm(const JxBuffer& bytes, bool keepBlockNames,
                                              const std::function<void(JxKasmoPreset&)>& use) {
    // info.blockMap may point at this array, so it has to outlive the parse below, and info must
    // not be kept afterwards.
    int32_t map[10];
    int32_t id;
    uint32_t version;
    KasmoDeviceInfo info;
    {
        Lock hold(modelMutex_);
        id = preset_.deviceId();
        version = preset_.deviceVersion();
        info = deviceInfo_;
        // The map is used when blockPositionMap found a position for every filled block. With one
        // missing it would be incomplete, and the blocks are numbered without it.
        info.blockMap = keepBlockNames && blockPositionMap(preset_, map) ? map : nullptr;
    }
    JxKasmoPreset temporary(id, version, owner_ ? owner_->modelDefs() : nullptr);
    const int32_t status = temporary.fromDeviceForm(&info, bytes.data(), bytes.length(), true);
    if (status >= 0) use(temporary);
    return status;
}

// Reads the unit's buffer and makes it the local preset. Callers with edits in the queue must let
// the sender drain first, since this method does not wait. The result is 0 or negative and is kept
// in lastResult_ too.
int32_t KasmoEditBufferContext::reloadFromDevice(bool quietLocation, bool keepBlockNames, bool reportIr) {
    if (offline_) {
        lastResult_ = 0;
        return 0;
    }
    JxBuffer bytes;
    KasmoEditBufferState state;
    int32_t status = kNotOnline;
    KasmoLibrarianService* librarian = nullptr;
    {
        Lock hold(serviceMutex_);
        if (isOnline()) {
            status = editorService_.load()->getEditBuffer(bytes, &state);
            librarian = librarianService_;
        }
    }
    // A form that does not parse is no reason to ask again.
    noteEditBufferRead(status);
    if (status >= 0) {
        // With setlist 0 and preset 4 current, a report of 0 and 5 moves the location. A report of
        // -1 for both names no slot and leaves the known location standing.
        if ((state.setlist != currentSetlist_ || state.preset != currentPreset_) &&
            !(state.setlist == -1 && state.preset == -1)) {
            setDevicePresetLocation(state.setlist, state.preset);
            // quietLocation holds back the notification, not the update made above it.
            if (!quietLocation) {
                JxVariant payload;
                payload.makeDictionary();
                payload["onDevice"] = true;
                payload["setlistIndex"] = state.setlist;
                payload["presetIndex"] = state.preset;
                post("EditBuffer_DevicePresetChanged", payload);
            }
        }
        status = parseUnitForm(bytes, keepBlockNames, [&](JxKasmoPreset& temporary) {
            temporary.setProperty(JxVariant(uint32_t(2)), "name", state.name);
            {
                Lock hold(modelMutex_);
                preset_.assign(temporary);
                preset_.getResourceUsage(resourceUsage_);
                preset_.setModified(state.modified);
                // Done under the same hold as the assign, so no other thread sees the new blocks
                // with the ids of the old ones.
                rebuildBlockIds(preset_);
            }
            // Outside modelMutex_ and on the temporary copy, since resolving may ask the unit.
            // Without a librarian the report is still posted, with empty information.
            if (reportIr) {
                JxVariant irInfo;
                if (librarian != nullptr) temporary.resolveIrReferences(*librarian, irInfo);
                JxVariant report;
                report.makeDictionary();
                report["irInfo"] = irInfo;
                post("EditBuffer_DevicePresetIrReport", report);
            }
        });
        if (status >= 0) status = 0;
    }
    lastResult_ = status;
    return status;
}

// Sends a preset and waits for the answer. A null source means preset_ itself; any other source is
// not adopted here, which the callers do after a good status.
int32_t KasmoEditBufferContext::sendPresetToDevice(JxKasmoPreset* source) {
    if (offline_) {
        lastResult_ = 0;
        return 0;
    }
    JxBuffer bytes;
    JxVariant extras;
    int32_t status;
    if (source == nullptr) {
        Lock hold(modelMutex_);
        status = preset_.toDeviceForm(&deviceInfo_, bytes, extras);
    } else {
        KasmoDeviceInfo info;
        {
            Lock hold(modelMutex_);
            info = deviceInfo_;
        }
        status = source->toDeviceForm(&info, bytes, extras);
    }
    if (status >= 0) {
        // Edits queued before must not land on the preset that replaces them.
        sender_.waitUntilDrained();
        Lock hold(serviceMutex_);
        // Tested after the wait for the queue, during which the unit may have gone away.
        if (!isOnline()) {
            lastResult_ = kNotOnline;
            return kNotOnline;
        }
        status = editorService_.load()->putEditBuffer(bytes);
    }
    if (status >= 0) {
        Lock hold(modelMutex_);
        // The ids follow what the unit now holds, which is the source and not yet preset_ when a
        // caller passed one.
        rebuildBlockIds(source == nullptr ? preset_ : *source);
    }
    lastResult_ = status;
    return status;
}

// --- Block addressing --------------------------------------------------------------

void KasmoEditBufferContext::rebuildBlockIds(const JxKasmoPreset& preset) {
    // The caller holds modelMutex_. Two tables are filled: blockIds_ leads from a name to an id,
    // and the editor's slot table from a slot to an id. The input sits in slot 0, the output in 11
    // and a block one past its position, so block3 at position 5 gets id 3 and slot 6. With no
    // editor attached both tables stay as they are.
    KasmoEditorService* editor = editorService_;
    if (editor == nullptr) return;
    editor->clearSlotTable();
    blockIds_.clear();
    JxVariantArray keys;
    preset.getDspGroupKeys(keys);
    for (uint32_t i = 0; i < keys.count(); ++i) {
        const std::string key = str(textOf(keys.at(i)));
        uint16_t id;
        // Stays -1 for a block without a position: it gets an id under its name but no place in
        // the slot table.
        int32_t slot = -1;
        if (key == "input") {
            id = kInputId;
            slot = 0;
        } else if (key == "output") {
            id = kOutputId;
            slot = 11;
        } else if (key.compare(0, 5, "block") == 0) {
            id = uint16_t(std::strtol(key.c_str() + 5, nullptr, 10));
            if (id == kNoBlock) continue;
            JxVariant position;
            preset.getParamValue(0, keys.at(i), "@position", position);
            if (present(position)) slot = int32_t(position.toUInt32()) + 1;
        } else {
            continue;
        }
        // Just the low 14 bits are kept, in this table and in the slot table alike, so that ids
        // from both can be compared.
        blockIds_[key] = uint16_t(id & 0x3FFF);
        if (slot >= 0 && slot < int32_t(KasmoEditorService::kSlotTableSize)) {
            editor->setBlockAtSlot(uint32_t(slot), uint16_t(id & 0x3FFF));
        }
    }
}

// The caller holds modelMutex_. For an unknown name id comes back as kNoBlock, not as the value it
// had before.
bool KasmoEditBufferContext::blockIdForName(const JxString& name, uint16_t& id) {
    id = kNoBlock;
    auto it = blockIds_.find(str(name));
    if (it != blockIds_.end()) id = it->second;
    return id != kNoBlock;
}

// Searches the name table backwards, by value. kNoBlock is turned away first, so an empty slot
// does not match a name.
bool KasmoEditBufferContext::blockNameForId(uint16_t id, JxString& name) {
    name = "";
    if (id == kNoBlock) return false;
    for (const auto& [key, value] : blockIds_) {
        if (value == id) {
            name = key.c_str();
            return true;
        }
    }
    return false;
}

uint16_t KasmoEditBufferContext::blockIdForSlot(uint32_t slot) {
    // Not under serviceMutex: the Notify reader asks this while another
    // thread may hold that mutex waiting for a reply only the reader delivers.
    KasmoEditorService* editor = editorService_;
    // A slot beyond the table gives kNoBlock, which blockNameForId refuses, so a bad number from a
    // report ends there.
    if (editor == nullptr || slot >= KasmoEditorService::kSlotTableSize) return kNoBlock;
    return editor->blockAtSlot(slot);
}

uint16_t KasmoEditBufferContext::blockIdFromPayload(const JxVariant& payload) {
    // Entry 98 of a payload carries the slot, as handleIoChanged also reads it.
    return blockIdForSlot(payload[JxVariant(uint32_t(98))].toUInt32());
}

bool KasmoEditBufferContext::resolveParam(const JxString& block, const JxString& param, uint16_t& id,
                                          uint8_t& isModelParam, int32_t& index) {
    // Turns a block and parameter name into the numbers the unit uses. A leading @ marks an
    // attribute of the block, looked up by name alone; other names are parameters of the block's
    // current model and need the symbol table. The outputs count just when the result is true, as
    // some are set before a later step fails.
    if (!blockIdForName(block, id)) return false;
    isModelParam = 1;
    const std::string p = str(param);
    if (p.empty() || p[0] != '@') {
        JxVariant model;
        preset_.getParamValue(0, block, "@model", model);
        CorvaneSymbolTable* symbols = deviceInfo_.symbols;
        const int32_t modelIndex = symbols ? symbols->findModelIndex(textOf(model).cString()) : -1;
        index = symbols ? symbols->findParamIndex(modelIndex, p.c_str()) : -1;
        return index != -1;
    }
    index = attributeIndexForName(param);
    if (index == -1) return false;
    isModelParam = 0;
    return true;
}

bool KasmoEditBufferContext::namesForParam(uint16_t id, uint8_t isModelParam, int32_t index, JxString& block,
                                           JxString& param) {
    // The way back from resolveParam, from numbers to names. The same index may name another
    // parameter once the block has a different model, so the model is read from the preset at each
    // call.
    param = "";
    if (!blockNameForId(id, block)) return false;
    if (isModelParam == 0) {
        JxVariant type;
        preset_.getParamValue(0, block, "@type", type);
        // The block's type goes along because the name of an attribute index can depend on it.
        const char* name = attributeNameForIndex(index, type.toInt32());
        if (name == nullptr) return false;
        param = name;
        return true;
    }
    JxVariant model;
    preset_.getParamValue(0, block, "@model", model);
    CorvaneSymbolTable* symbols = deviceInfo_.symbols;
    if (symbols == nullptr) return false;
    const char* name = symbols->getParamSymbol(symbols->findModelIndex(textOf(model).cString()), index);
    if (name == nullptr) return false;
    param = name;
    return true;
}

// Moves one block to another position and shifts those between by one. It needs block0 to block9
// all present, each with a position from 0 to 9, and returns false otherwise before it has written
// anything.
bool KasmoEditBufferContext::reorderBlockPositions(JxKasmoPreset* preset, uint32_t from, uint32_t to, bool before) {
    JxString byPosition[10];
    bool seen[10] = {};
    for (int n = 0; n < 10; ++n) {
        const JxString key = JxString::formatted("block%d", n);
        JxVariant position;
        if (preset->findGroup(0, key) == nullptr || !preset->getParamValue(0, key, "@position", position) ||
            !present(position) || position.toUInt32() > 9) {
            return false;
        }
        byPosition[position.toUInt32()] = key;
        seen[position.toUInt32()] = true;
    }
    if (to == from) return true;
    // Turns a place before or after the target into a final position. Moving 7 to after 2 gives 3;
    // moving 2 to before 7 gives 6, because taking the block out shifts the target down by one.
    if (to < from && !before) to += 1;
    else if (to > from && before) to -= 1;
    // seen[from] is false when two blocks share a position and none is left at from, so there is
    // nothing to move.
    if (from >= 10 || to >= 10 || !seen[from]) return false;
    const JxString moving = byPosition[from];
    // From 5 to 2, the blocks at 4, 3 and 2 move to 5, 4 and 3 in that order, so each entry is
    // read before it is overwritten. The moved block then takes 2.
    if (to < from) {
        for (uint32_t p = from; p > to; --p) {
            byPosition[p] = byPosition[p - 1];
            preset->setParamValue(0, byPosition[p], "@position", int32_t(p), true);
        }
    } else {
        // From 2 to 4, the blocks at 3 and 4 move to 2 and 3. When the adjustment above made both
        // ends equal, the loop does not run and the block is written back to its own position.
        for (uint32_t p = from; p < to; ++p) {
            byPosition[p] = byPosition[p + 1];
            preset->setParamValue(0, byPosition[p], "@position", int32_t(p), true);
        }
    }
    preset->setParamValue(0, moving, "@position", int32_t(to), true);
    return true;
}

// Tells whether the block's model lies in one of the categories accepted below. The category is
// delivered even when the answer is false, and is 0 when no model was found.
bool KasmoEditBufferContext::blockModelCategory(const JxString& block, int32_t* category) {
    if (category) *category = 0;
    if (str(block).compare(0, 5, "block") != 0) return false;
    JxString model;
    {
        Lock hold(modelMutex_);
        JxVariant v;
        preset_.getParamValue(0, block, "@model", v);
        model = textOf(v);
    }
    // An empty block counts as accepted, with category 0.
    if (str(model).empty()) return true;
    JxEdLibModelDefs* defs = owner_ ? owner_->modelDefs() : nullptr;
    if (defs == nullptr) return false;
    const auto* def = defs->findModel(model);
    if (def == nullptr) return false;
    const int32_t c = def->getProperty("category").toInt32();
    if (category) *category = c;
    return (c >= 3 && c <= 10) || c == 14 || c == 15;
}

// Returned as a copy, so the caller can walk it without holding modelMutex_.
std::map<std::string, uint16_t> KasmoEditBufferContext::blockIdTable() {
    Lock hold(modelMutex_);
    return blockIds_;
}

// Builds the map from position to block number: block4 at position 0 gives map[0] = 4, and
// positions without a block stay -1. Absent or empty blocks are passed over, but a filled block
// without a position makes the result false, and parseUnitForm then does without the map.
bool KasmoEditBufferContext::blockPositionMap(const JxKasmoPreset& preset, int32_t map[10]) {
    bool complete = true;
    for (int i = 0; i < 10; ++i) map[i] = -1;
    for (int n = 0; n < 10; ++n) {
        const JxString key = JxString::formatted("block%d", n);
        const auto* group = preset.findGroup(0, key);
        if (group == nullptr || group->count() == 0) continue;
        JxVariant position;
        preset.getParamValue(0, key, "@position", position);
        if (!present(position)) {
            complete = false;
            continue;
        }
        const int64_t p = position.toInt32();
        if (p >= 0 && p <= 9) map[p] = n;
    }
    return complete;
}

bool KasmoEditBufferContext::valuesEqual(const JxVariant& x, const JxVariant& y) {
    // Two floats count as equal when they differ by less than 0.0001, so 0.5 and 0.50005 match
    // while 0.5 and 0.501 do not. For other types, and for a float against a non-float, compare
    // decides.
    if (x.type() == JxVariant::kFloat && y.type() == JxVariant::kFloat) {
        const float d = variantToFloat(x, 0.0f) - variantToFloat(y, 0.0f);
        return std::fabs(double(d)) < 0.0001;
    }
    return x.compare(y) == 0;
}

// --- Unit-side changes -------------------------------------------------------------

void KasmoEditBufferContext::handlePresetLoadEvent() {
    // Announced at once on the calling thread; the worker makes the read and posts the closing
    // notification after it.
    postFlag("EditBuffer_PresetContentsWillChange", "onDevice", true);
    postWorkerEvent(kPresetLoaded);
}

JxString KasmoEditBufferContext::snapshotGroup(uint8_t n) const { return JxString::formatted("snapshot%d", n); }

void KasmoEditBufferContext::handleSnapshotRenamed(uint8_t snapshot, const JxString& name) {
    const JxString group = snapshotGroup(snapshot);
    {
        Lock hold(modelMutex_);
        preset_.setParamValue(-1, group, "@name", name, true);
    }
    // Posted after modelMutex_ is released, so a listener that asks this context for something
    // does not meet a lock held by the same call. Dsp -1 is used for the snapshot groups.
    postParamChanged(0, -1, group, "@name", name, true);
}

void KasmoEditBufferContext::handleSnapshotPasted(uint8_t source, uint8_t target) {
    const JxString from = snapshotGroup(source), to = snapshotGroup(target);
    JxVariant name;
    {
        Lock hold(modelMutex_);
        preset_.copySnapshot(from, to);
        // The name is read back after the copy, so the notification carries what the target now
        // holds.
        preset_.getParamValue(-1, to, "@name", name);
    }
    postParamChanged(0, -1, to, "@name", name, true);
}

void KasmoEditBufferContext::handleSnapshotsSwapped(uint8_t a, uint8_t b) {
    const JxString ga = snapshotGroup(a), gb = snapshotGroup(b);
    JxVariant na, nb;
    {
        Lock hold(modelMutex_);
        preset_.swapSnapshots(ga, gb);
        // Both names are read after the swap and under the same hold, so each notification pairs a
        // group with its new name.
        preset_.getParamValue(-1, ga, "@name", na);
        preset_.getParamValue(-1, gb, "@name", nb);
    }
    postParamChanged(0, -1, ga, "@name", na, true);
    postParamChanged(0, -1, gb, "@name", nb, true);
}

void KasmoEditBufferContext::handleSnapshotColorChanged(uint8_t snapshot, uint8_t colour) {
    const JxString group = snapshotGroup(snapshot);
    {
        Lock hold(modelMutex_);
        preset_.setParamValue(-1, group, "@ledcolor", colour, true);
    }
    postParamChanged(0, -1, group, "@ledcolor", colour, true);
}

void KasmoEditBufferContext::handleSnapshotBypassChanged(uint32_t slot, bool follows) {
    const uint16_t id = blockIdForSlot(slot);
    JxString block;
    {
        Lock hold(modelMutex_);
        if (!blockNameForId(id, block)) return;
        // The stored flag is the opposite of the one reported: a block that follows the snapshot's
        // bypass gets false here.
        preset_.setParamValue(0, block, "@no_snapshot_bypass", !follows, true);
    }
    postParamChanged(0, 0, block, "@no_snapshot_bypass", !follows, true);
}

// Handles just the two ends of the signal path: slot 0 takes its value from entry 51 and slot 11
// from entry 52. Other slots are ignored.
void KasmoEditBufferContext::handleIoChanged(const JxVariant& payload) {
    if (!deviceMatches()) return;
    const uint32_t slot = payload[JxVariant(uint32_t(98))].toUInt32();
    const char* group;
    const char* key;
    uint32_t value;
    if (slot == 0) {
        group = "input";
        key = "@input";
        value = payload[JxVariant(uint32_t(51))].toUInt32();
    } else if (slot == 11) {
        group = "output";
        key = "@output";
        value = payload[JxVariant(uint32_t(52))].toUInt32();
    } else {
        return;
    }
    if (owner_) owner_->recordHardwareChange();
    bool stored;
    {
        Lock hold(modelMutex_);
        stored = preset_.setParamValue(0, group, key, value, true);
    }
    if (stored) postParamChanged(0, 0, group, key, value, true);
}

// Records a change reported by the unit for the worker and returns without waiting for it. Changes
// are merged by block, index and kind: a knob reported at 0.1, 0.2 and 0.3 before the next flush
// leaves one node that holds 0.3.
void KasmoEditBufferContext::queueDeviceParamChange(uint16_t blockId, uint8_t paramIndex, uint8_t isModelParam,
                                                    const JxVariant& value) {
    bool found = false;
    {
        std::lock_guard<std::mutex> p(pendingLock_);
        for (PendingParamChange* n = pendingParamChanges_; n != nullptr; n = n->next) {
            if (n->blockId == blockId && n->paramIndex == paramIndex && n->isModelParam == isModelParam) {
                n->value = value;
                found = true;
                break;
            }
        }
    }
    if (!found) {
        PendingParamChange* node;
        {
            std::lock_guard<std::mutex> f(freeNodesLock_);
            node = freeParamNodes_;
            // With all nodes in use the change is dropped, which keeps the memory for a flood of
            // reports fixed.
            if (node == nullptr) return;
            freeParamNodes_ = node->next;
        }
        node->blockId = blockId;
        node->paramIndex = paramIndex;
        node->isModelParam = isModelParam;
        node->value = value;
        std::lock_guard<std::mutex> p(pendingLock_);
        // Added at the front, so a flush does not apply different parameters in the order they
        // were reported.
        node->next = pendingParamChanges_;
        pendingParamChanges_ = node;
    }
    postWorkerEvent(kFlushParams);
}

// Remembers a value written from here, so that isOwnParamEcho can tell the unit's echo of it from
// a turn of its panel.
void KasmoEditBufferContext::noteOwnParamWrite(uint16_t blockId, bool isModelParam, uint32_t paramIndex,
                                               const JxVariant& value) {
    const uint64_t now = platform::clock::nowMs();
    std::lock_guard<std::mutex> hold(ownParamWritesLock_);
    // Entries past the window are removed on each write, so the list holds no more than the writes
    // of one window and the new one.
    std::erase_if(ownParamWrites_, [&](const OwnParamWrite& w) { return now - w.atMs >= kOwnEchoWindowMs; });
    ownParamWrites_.push_back({blockId, isModelParam, paramIndex, value, now});
}

// True when a report repeats a value written from here within the window. Entries are searched
// from the oldest on, so writes of 3 and then 4 are matched by echoes 3 and 4 in turn.
bool KasmoEditBufferContext::isOwnParamEcho(uint16_t blockId, bool isModelParam, uint32_t paramIndex,
                                            const JxVariant& value) {
    const uint64_t now = platform::clock::nowMs();
    // The unit may answer an integer write with another integer width.
    auto numeric = [](const JxVariant& v) { return v.isInteger() || v.type() == JxVariant::kBool; };
    std::lock_guard<std::mutex> hold(ownParamWritesLock_);
    for (auto w = ownParamWrites_.begin(); w != ownParamWrites_.end(); ++w) {
        if (w->blockId != blockId || w->isModelParam != isModelParam || w->paramIndex != paramIndex ||
            now - w->atMs >= kOwnEchoWindowMs)
            continue;
        // Integers and booleans are compared by number, so true matches 1; other pairs go through
        // valuesEqual with its tolerance for floats.
        const bool same = numeric(w->value) && numeric(value) ? w->value.toInt64() == value.toInt64()
                                                              : valuesEqual(w->value, value);
        // Another value for the same parameter does not end the search, as a later write may be
        // the one echoed.
        if (!same) continue;
        // The unit echoes a write once: the same value reported again comes from its panel.
        ownParamWrites_.erase(w);
        return true;
    }
    return false;
}

size_t KasmoEditBufferContext::pendingParamCount() {
    std::lock_guard<std::mutex> p(pendingLock_);
    size_t n = 0;
    for (PendingParamChange* x = pendingParamChanges_; x != nullptr; x = x->next) ++n;
    return n;
}

// Nodes that a flush has taken and not yet given back are in neither list, so this count and
// pendingParamCount may add up to less than kParamNodes.
size_t KasmoEditBufferContext::freeParamCount() {
    std::lock_guard<std::mutex> f(freeNodesLock_);
    size_t n = 0;
    for (PendingParamChange* x = freeParamNodes_; x != nullptr; x = x->next) ++n;
    return n;
}

// --- Worker steps --------------------------------------------------------------------

void KasmoEditBufferContext::flushDeviceParamChanges() {
    // Applies the waiting changes at most once per kFlushPeriodMs. Were the period 50 ms and the
    // last flush 20 ms ago, it would sleep for 30. The list is taken after the sleep, so changes
    // that arrive meanwhile are merged into it. A last tick of 0 means that no flush has run yet.
    const uint64_t now = platform::clock::nowMs();
    const uint64_t last = lastParamFlushTick_;
    if (last != 0 && now - last < kFlushPeriodMs) platform::clock::sleepMs(kFlushPeriodMs - (now - last));
    lastParamFlushTick_ = platform::clock::nowMs();
    PendingParamChange* taken;
    {
        std::lock_guard<std::mutex> p(pendingLock_);
        // The whole chain is unhooked at once and then applied without pendingLock_, so new
        // reports are not held up; they start a new list.
        taken = pendingParamChanges_;
        pendingParamChanges_ = nullptr;
    }
    PendingParamChange* tail = nullptr;
    for (PendingParamChange* n = taken; n != nullptr; n = n->next) {
        applyDeviceParamChange(n->blockId, n->paramIndex, n->isModelParam, n->value);
        // Remembers the last node, so that the chain goes back to the free list in one splice.
        tail = n;
    }
    if (tail != nullptr) {
        std::lock_guard<std::mutex> f(freeNodesLock_);
        tail->next = freeParamNodes_;
        freeParamNodes_ = taken;
    }
}

void KasmoEditBufferContext::applyDeviceParamChange(uint16_t blockId, uint8_t paramIndex, uint8_t isModelParam,
                                                    const JxVariant& value) {
    // Locked by hand instead of through a scope, because the lock has to be let go around the
    // owner's call below. Each early return must therefore unlock.
    modelMutex_.lock();
    JxString block;
    if (!blockNameForId(blockId, block)) {
        modelMutex_.unlock();
        return;
    }
    JxString name;
    if (isModelParam) {
        JxVariant model;
        preset_.getParamValue(0, block, "@model", model);
        CorvaneSymbolTable* symbols = deviceInfo_.symbols;
        const char* symbol =
            symbols ? symbols->getParamSymbol(symbols->findModelIndex(textOf(model).cString()), paramIndex) : nullptr;
        if (symbol) name = symbol;
    } else {
        JxVariant type;
        uint32_t category;
        // A block without a type is given one from its name: 2 when it starts with cab, otherwise
        // 5. The attribute lookup needs it.
        if (preset_.getParamValue(0, block, "@type", type) && !type.isNull()) category = type.toUInt32();
        else category = str(block).compare(0, 3, "cab") == 0 ? 2 : 5;
        const char* attribute = attributeNameForIndex(paramIndex, int32_t(category));
        if (attribute) name = attribute;
    }
    if (str(block).empty() || str(name).empty()) {
        modelMutex_.unlock();
        return;
    }
    const std::string b = str(block);
    // Attributes, and the controller and footswitch groups, do not count as a hardware change for
    // the owner.
    if (isModelParam && b != "controller" && b != "footswitch") {
        modelMutex_.unlock();
        if (owner_) owner_->recordHardwareChange();
        modelMutex_.lock();
    }
    preset_.setParamValue(0, block, name, value, true);
    // The unit counts a turn of its panel as an edit even when the value
    // comes back as it was; the preset is modified as the unit holds it.
    preset_.setModified(true);
    // While a snapshot is changing, or with snapshotModeOne_ set, the value goes to the block
    // alone and not to the snapshot's controller values.
    if (!snapshotChanging_ && !snapshotModeOne_) preset_.setSnapshotControllerValue(block, name, value);
    postParamChanged(0, 0, block, name, value, true);
    modelMutex_.unlock();
}

// Looks up what the unit now has in a slot and, if the model is another one, rebuilds the block's
// group from the answer. Locks are taken in turn and not nested, because the request may take
// long.
void KasmoEditBufferContext::refreshBlockInSlot(uint32_t slot) {
    if (!deviceMatches()) return;
    const uint16_t id = blockIdForSlot(slot);
    KasmoBlockInfo info;
    int32_t status = kNotOnline;
    {
        Lock hold(serviceMutex_);
        if (isOnline()) status = editorService_.load()->getBlockInfo(id, info);
    }
    unitAnswered(status);
    if (status < 0) return;
    JxString block, oldModel;
    {
        Lock hold(modelMutex_);
        if (!blockNameForId(id, block)) return;
        JxVariant m;
        preset_.getParamValue(0, block, "@model", m);
        oldModel = textOf(m);
    }
    CorvaneSymbolTable* symbols = deviceInfo_.symbols;
    const char* symbol = symbols ? symbols->getModelSymbol(info.model) : nullptr;
    const std::string newModel = symbol ? symbol : "";
    // An unknown model, or the same as before, leaves the block as it is, so parameters are not
    // rewritten for a report without a model change.
    if (newModel.empty() || newModel == str(oldModel)) return;
    if (owner_) owner_->recordHardwareChange();
    int32_t category;
    {
        Lock hold(modelMutex_);
        category = blockCategoryForType(uint32_t(info.category));
        // Clearing the group removes the parameters of the former model but also the position, so
        // that is saved first and written back below.
        JxVariant position;
        preset_.getParamValue(0, block, "@position", position);
        preset_.clearGroup(0, block, true);
        preset_.setParamValue(0, block, "@model", newModel.c_str(), true);
        preset_.setParamValue(0, block, "@type", uint32_t(category), true);
        if (present(position)) preset_.setParamValue(0, block, "@position", position, true);
        applyBlockInfo(category, block, info);
        preset_.getResourceUsage(resourceUsage_);
    }
    // Called with no lock held, as it waits for the sender and then asks the unit.
    refreshAssignments(true);
    postParamChanged(0, 0, block, "@model", newModel.c_str(), true);
    if (category == 1) refreshLinkedBlocks();
}

// Empties the block's group but keeps its name, id and slot entry, so a model put into the same
// slot later finds the block again. Listeners learn of it as an empty @model.
void KasmoEditBufferContext::blockRemovedInSlot(uint32_t slot) {
    if (!deviceMatches()) return;
    const uint16_t id = blockIdForSlot(slot);
    JxString block;
    {
        Lock hold(modelMutex_);
        if (!blockNameForId(id, block)) return;
    }
    if (owner_) owner_->recordHardwareChange();
    {
        Lock hold(modelMutex_);
        preset_.clearGroup(0, block, false);
        preset_.getResourceUsage(resourceUsage_);
    }
    postParamChanged(0, 0, block, "@model", "", true);
}

// Exchanges two slots, unlike reorderBlockPositions, which shifts the blocks between. A position
// is one less than its slot: a move from slot 3 to 7 gives the moved block position 6, and a block
// that was in slot 7 gets slot 3 and position 2.
void KasmoEditBufferContext::blockMoved(uint32_t from, uint32_t to) {
    if (!deviceMatches()) return;
    const uint16_t fromId = blockIdForSlot(from), toId = blockIdForSlot(to);
    postFlag("EditBuffer_KasmoSignalFlowWillChange", "onDevice", true);
    JxString fromName, toName;
    {
        Lock hold(modelMutex_);
        blockNameForId(fromId, fromName);
        if (toId != kNoBlock) blockNameForId(toId, toName);
    }
    if (owner_) owner_->recordHardwareChange();
    KasmoEditorService* editor = editorService_;   // not under serviceMutex: see blockIdForSlot
    {
        Lock hold(modelMutex_);
        if (editor != nullptr && to < KasmoEditorService::kSlotTableSize && from < KasmoEditorService::kSlotTableSize) {
            if (preset_.findGroup(0, fromName) != nullptr) {
                JxVariant p;
                if (preset_.getParamValue(0, fromName, "@position", p))
                    preset_.setParamValue(0, fromName, "@position", uint32_t(to - 1), false);
            }
            editor->setBlockAtSlot(to, fromId);
            // Emptied first, and filled again below just when the target slot held a block.
            editor->setBlockAtSlot(from, kNoBlock);
            if (toId != kNoBlock) {
                JxVariant p;
                if (preset_.getParamValue(0, toName, "@position", p))
                    preset_.setParamValue(0, toName, "@position", uint32_t(from - 1), false);
                editor->setBlockAtSlot(from, toId);
            }
        }
    }
    postFlag("EditBuffer_KasmoSignalFlowDidChange", "onDevice", true);
}

// Copies the unit's values into a block; the caller holds modelMutex_. Parameter names depend on
// the model and attribute names on the category, so both must belong to the block as it is now. An
// index without a known name is skipped.
void KasmoEditBufferContext::applyBlockInfo(int32_t category, const JxString& block, const KasmoBlockInfo& info) {
    if (str(block).empty()) return;
    preset_.setParamValue(0, block, "@enabled", info.enabled, true);
    preset_.setSnapshotBlockEnabled(block, info.enabled);
    CorvaneSymbolTable* symbols = deviceInfo_.symbols;
    for (uint32_t i = 0; i < info.params.count(); ++i) {
        const auto& p = info.params.at(i);
        const char* name = symbols ? symbols->getParamSymbol(info.model, int32_t(p.index)) : nullptr;
        if (name) preset_.setParamValue(0, block, name, p.value, true);
    }
    for (uint32_t i = 0; i < info.attributes.count(); ++i) {
        const auto& p = info.attributes.at(i);
        const char* name = attributeNameForIndex(int32_t(p.index), category);
        if (name) preset_.setParamValue(0, block, name, p.value, true);
    }
}

void KasmoEditBufferContext::refreshAssignmentsAfterQueuedEdits(bool onDevice) {
    // When called from a request's answer on the sender's thread, the read goes to the worker,
    // behind the edits still queued; otherwise it is made at once.
    if (!readOnWorker(onDevice ? kRefreshAssignments : kReadAssignments)) (void)refreshAssignments(onDevice);
}

// Reads the whole buffer but takes over just the assignments and the usage figures, so parameter
// values in the preset stay as they are.
int32_t KasmoEditBufferContext::refreshAssignments(bool onDevice) {
    JxBuffer bytes;
    KasmoEditBufferState state;
    int32_t status;
    // Assignments queued before would be dropped from the preset and still
    // reach the unit; on the sender's own thread they already went.
    sender_.waitUntilDrained();
    {
        Lock hold(serviceMutex_);
        if (!isOnline()) {
            status = offline_ ? 0 : kNotOnline;
            lastResult_ = status;
            return status;
        }
        // Posted after the online test, so that each WillChange here is followed by the DidChange
        // at the end, even when the read fails.
        postFlag("EditBuffer_KasmoAssignmentsWillChange", "onDevice", onDevice);
        status = editorService_.load()->getEditBuffer(bytes, &state);
    }
    // Only the assignments are taken: a read owed still reads the whole preset.
    if (status < 0) noteEditBufferRead(status);
    else unitAnswered(status);
    if (status >= 0) {
        Lock hold(modelMutex_);
        if (state.dspLoad > 0.0f) resourceUsage_.dspLoad = state.dspLoad;
        status = preset_.readAssignmentsFromDeviceForm(&deviceInfo_, bytes.data(), bytes.length());
        int32_t counts[9];
        int32_t exclusive = 0;
        // Counted from the preset after the new assignments are in, so the usage figures match
        // them.
        preset_.countFootswitchAssignments(counts, exclusive);
        for (int i = 0; i < 9; ++i) resourceUsage_.switchAssignments[i] = uint32_t(counts[i]);
        resourceUsage_.exclusiveSwitch = uint32_t(exclusive);
        resourceUsage_.controllerAssignments = uint32_t(preset_.countControllerAssignments());
    }
    postReadDone("EditBuffer_KasmoAssignmentsDidChange", onDevice, status);
    lastResult_ = status;
    return status;
}

int32_t KasmoEditBufferContext::rereadSnapshotState() {
    if (offline_) {
        lastResult_ = 0;
        return 0;
    }
    JxBuffer bytes;
    KasmoEditBufferState state;
    int32_t status = kNotOnline;
    // The live values read must hold the edits queued before.
    sender_.waitUntilDrained();
    {
        Lock hold(serviceMutex_);
        if (isOnline()) status = editorService_.load()->getEditBuffer(bytes, &state);
    }
    // Only the live state is taken: a read owed still reads the whole preset.
    if (status < 0) noteEditBufferRead(status);
    else unitAnswered(status);
    if (status >= 0) {
        // Parsed with the present block names, so that the live values read belong to the same
        // blocks as in preset_. Nothing else in preset_ is replaced.
        status = parseUnitForm(bytes, true, [&](JxKasmoPreset& temporary) {
            Lock hold(modelMutex_);
            preset_.copyLiveState(temporary);
        });
    }
    lastResult_ = status;
    return status;
}

// When setting 118 is on, a model change in a block of type 1 may bring another model into the
// block of type 2, so that one is read from the unit again.
void KasmoEditBufferContext::refreshLinkedBlocks() {
    JxVariant linked;
    {
        Lock hold(serviceMutex_);
        if (!isOnline() || editorService_.load()->getSetting(118, linked) < 0) return;
    }
    if (!linked.toBool()) return;
    JxString block;
    int32_t id = -1;
    {
        Lock hold(modelMutex_);
        // Stops at the first block of type 2. If that one has no id, the search ends as well and
        // nothing is read.
        for (int n = 0; n < 10 && id == -1; ++n) {
            const JxString key = JxString::formatted("block%d", n);
            JxVariant type;
            if (preset_.getParamValue(0, key, "@type", type) && type.toInt32() == 2) {
                block = key;
                uint16_t found;
                id = blockIdForName(key, found) ? found : -1;
                if (id == -1) break;
            }
        }
    }
    if (id == -1) return;
    KasmoBlockInfo info;
    int32_t status = kNotOnline;
    {
        Lock hold(serviceMutex_);
        if (isOnline()) status = editorService_.load()->getBlockInfo(uint16_t(id), info);
    }
    if (status < 0) return;
    CorvaneSymbolTable* symbols = deviceInfo_.symbols;
    const char* model = symbols ? symbols->getModelSymbol(info.model) : nullptr;
    if (model == nullptr || *model == 0) return;
    {
        Lock hold(modelMutex_);
        preset_.setParamValue(0, block, "@model", model, true);
        // The 2 matches the type searched for above and selects the attribute names that go with
        // it.
        applyBlockInfo(2, block, info);
    }
    postParamChanged(0, 0, block, "@model", model, true);
}

/*
 * Carries out editor operations as blocking requests: each method builds a tagged argument map,
 * sends it through the transfer engine and maps the result code. The shared path is send, or
 * sendForBlock when a block id must first become a device slot, and both end in sendHeld, which
 * sets up the Notify filters and waiters before the request leaves. Preset selects and stores go
 * further and wait for a matching confirmation, which another thread delivers through
 * confirmSelect or confirmStore. Waiting for notifications happens after the request hold is
 * released. The slot table and the expected preset pairs each have their own lock.
 */
#include "services/KasmoEditorService.h"

#include "TaggedField.h"

#include <mutex>

#include "corelib/serialization/JxMsgPack.h"
#include "corelib/threads/JxLockGuard.h"
#include "devicepreset/FlowCodec.h"
#include "devicepreset/FlowRecord.h"
#include "servicemaps/KasmoDeviceNames.h"
#include "servicemaps/KasmoServiceError.h"
#include "servicemaps/KasmoSettingsBlob.h"
#include "services/ServiceCodes.h"
#include "services/ServiceFrame.h"

using namespace service_codes;
using namespace service_codes::editor;

namespace {

constexpr uint32_t kUntilCleared = KasmoNotifyService::kUntilCleared;

// Notification codes the unit echoes for the editor's own changes.
enum : uint32_t {
    kEchoEditBuffer = 21,
    kEchoSetting = 22,
    kEchoCursor = 39,
    kEchoSnapshotRenamed = 43,
    kEchoSnapshotPasted = 44,
    kEchoSnapshotColour = 48,
    kEchoSnapshotBypass = 51,
    // Awaited after a model change as well as an insert, since both go through blockChange.
    kEchoBlockInserted = 2012,
    kEchoBlockRemoved = 2016,
    kEchoBlockEnabled = 2019,
};

// This setting travels to the unit as a bool but is handed to callers as an unsigned number;
// getSetting and setSetting convert it.
constexpr uint16_t kSettingSnapshotMode = 27;

using editor_replies::at;

// Several requests without arguments send this empty map, while ops 22 and 23 send a null variant
// instead.
JxVariant emptyMap() {
    JxVariant v;
    v.makeDictionary();
    return v;
}

void put(JxVariant& args, uint16_t position, uint16_t tag, const JxVariant& value) {
    // The key combines position and tag, so the same tag at another position is a separate entry,
    // and a repeated pair overwrites the first.
    args[makeTagKey(position, tag)] = value;
}

JxVariant bufferOf(const void* data, uint32_t length) {
    JxVariant v;
    v.makeBuffer();
    // With length 0 the result is still a buffer, only an empty one, and data is not touched.
    if (length > 0) v.setBufferData(data, length);
    return v;
}

// The mapped result; kNotReady is already the editor's own code.
int32_t finish(int32_t raw) {
    // These two codes are made in this class and must not be mapped again: -8207 and -4 leave as
    // they came, and other results go through mapServiceError.
    return raw == KasmoEditorService::kNotReady || raw == KasmoEditorService::kBadArgument ? raw
                                                                                         : mapServiceError(raw);
}

// Handed to send as a before step, so the filter is in place when the echo arrives, even if that
// is ahead of the reply.
void ignoreSettingEcho(KasmoNotifyService& n) {
    n.addIgnore(kEchoSetting, false, 1000);
}

}  // namespace

KasmoEditorService::KasmoEditorService(JxEdLibNotificationCenter* owner, devicelib::ports::IDevicePort* port,
                                       uint32_t deviceId, uint32_t deviceVersion, uint32_t extraValue)
    : KasmoServiceBase(owner, port, deviceId, deviceVersion, extraValue) {
    // slotTable_ has no initialiser, so without this its entries would be indeterminate and
    // lookups could match garbage.
    clearSlotTable();
    name_.assign("Editor");
    timeCriticalReader_ = true;
}

KasmoEditorService::~KasmoEditorService() {
    // Called here while this class's members and its handleMessage override still exist; by the
    // time the base destructor runs they are gone.
    finalClose();
}

int32_t KasmoEditorService::handshake() {
    // open() calls this with serviceMutex held (recursive).
    std::lock_guard<JxMutex> hold(serviceMutex_);
    // Nothing is sent to the unit: having an engine is the whole handshake.
    return engine_ != nullptr ? 0 : -1;
}

// Only the device version is forgotten. The slot table and the awaited preset pairs stay as they
// are, and no request goes out.
int32_t KasmoEditorService::reset() {
    std::lock_guard<JxMutex> hold(serviceMutex_);
    deviceVersion_ = 0;
    return engine_ != nullptr ? 0 : -1;
}

// Unpacks one reply body and passes it to the engine, where a request may be waiting for it. The
// result is 0 even for a dropped body, so the caller learns nothing about the content.
int32_t KasmoEditorService::handleMessage(const ServiceFrameHeader& header, const uint8_t* body) {
    if (body == nullptr || header.length == 0) {
        return 0;
    }
    JxVariant value;
    // readMsgPack returns the number of bytes it consumed, so 0 means nothing could be read.
    if (readMsgPack(body, header.length, value, false) == 0 || value.isNull()) {
        return 0;
    }
    if (const JxString* s = value.asString(); s != nullptr && s->length() == 0) {
        return 0;
    }
    // serviceMutex_ is not taken here: a requester holds it while it waits for this very reply, so
    // locking it from another thread would hold the reply back until the request timed out.
    if (CorvaneXferEngine* e = engine_.get()) {
        e->handleReply(value);
    }
    return 0;
}

// --- Device slots --------------------------------------------------------------

int32_t KasmoEditorService::slotForBlock(uint16_t blockId) {
    // Must come before the scan: empty table entries hold kNoBlock too, so the loop would return
    // the first empty slot as if a block were there.
    if (blockId == kNoBlock) return -1;
    // Input and output are recognised by id and need no table entry. For example 0x40FD masked
    // with 0x3FFF is 253, which gives slot 11, and 0x40FF gives 255 and slot 0.
    if ((blockId & 0x3FFF) == kOutputBlock) return kLastSlot;
    if ((blockId & 0x3FFF) == kInputBlock) return 0;
    JxLockGuard hold(slotLock_);
    // The scan ends at slot 11 although the table has 64 entries, so an id stored higher up is not
    // found here, though blockAtSlot still returns it. If an id stands in two slots, the lower one
    // wins.
    for (int32_t s = 0; s <= kLastSlot; ++s) {
        if (slotTable_[s] == blockId) return s;
    }
    return -1;
}

uint16_t KasmoEditorService::blockAtSlot(uint32_t slot) {
    if (slot >= kSlotTableSize) return kNoBlock;
    JxLockGuard hold(slotLock_);
    return slotTable_[slot];
}

// Writes one entry and does not look for the id elsewhere. When a block moves, the caller has to
// clear its old slot, or slotForBlock may keep finding that one.
void KasmoEditorService::setBlockAtSlot(uint32_t slot, uint16_t blockId) {
    if (slot >= kSlotTableSize) return;
    JxLockGuard hold(slotLock_);
    slotTable_[slot] = blockId;
}

void KasmoEditorService::clearSlotTable() {
    JxLockGuard hold(slotLock_);
    for (uint16_t& s : slotTable_) s = kNoBlock;
}

// --- Confirmations ---------------------------------------------------------------

void KasmoEditorService::confirmSelect(int32_t setlist, int32_t preset) {
    JxLockGuard hold(confirmLock_);
    // Both numbers must match what confirmedChange armed, so a preset chosen on the unit itself
    // does not wake the waiter. Setting the pair to -1 uses the expectation up, and a repeat of
    // the same notification then sets nothing.
    if (setlist == expectedSelectSetlist_ && preset == expectedSelectPreset_) {
        expectedSelectSetlist_ = expectedSelectPreset_ = -1;
        selectEvent_.set();
    }
}

// Same scheme as confirmSelect, with the store's own pair and event, so a select confirmation
// cannot end the wait for a store.
void KasmoEditorService::confirmStore(int32_t setlist, int32_t preset) {
    JxLockGuard hold(confirmLock_);
    if (setlist == expectedStoreSetlist_ && preset == expectedStorePreset_) {
        expectedStoreSetlist_ = expectedStorePreset_ = -1;
        storeEvent_.set();
    }
}

// Both numbers are copied under one lock, so the caller cannot get the setlist of one change with
// the preset of another.
void KasmoEditorService::expectedSelect(int32_t& setlist, int32_t& preset) {
    JxLockGuard hold(confirmLock_);
    setlist = expectedSelectSetlist_;
    preset = expectedSelectPreset_;
}

void KasmoEditorService::expectedStore(int32_t& setlist, int32_t& preset) {
    JxLockGuard hold(confirmLock_);
    setlist = expectedStoreSetlist_;
    preset = expectedStorePreset_;
}

// --- Request frame -----------------------------------------------------------------

int32_t KasmoEditorService::send(uint8_t op, const JxVariant& args, JxVariant& reply, const Steps& before) {
    // Nulled before the readiness test, so a caller that gets kNotReady does not read a stale
    // reply.
    reply.setNull();
    RequestHold hold(*this);
    if (!hold.ready()) {
        return kNotReady;
    }
    // The hold ends when this returns, which is why callers may wait for notifications afterwards
    // without blocking other requests.
    return sendHeld(op, args, reply, before);
}

int32_t KasmoEditorService::sendHeld(uint8_t op, const JxVariant& args, JxVariant& reply, const Steps& before) {
    // Before the librarian attaches notify the filter steps are skipped.
    if (KasmoNotifyService* n = notify_.load(); n != nullptr && before) {
        // Runs ahead of the request because the unit may send its echo before its reply; a filter
        // or waiter added later could miss it.
        before(*n);
    }
    // The local shared_ptr keeps the engine alive for the whole request, even if the service drops
    // its own reference meanwhile.
    const std::shared_ptr<CorvaneXferEngine> engine = engineRef();
    return engine != nullptr ? engine->sendRequest(kServiceIdEditor, op, args, reply) : int32_t(kNotReady);
}

int32_t KasmoEditorService::sendSimple(uint8_t op, const JxVariant& args, const Steps& before) {
    JxVariant reply;
    return finish(send(op, args, reply, before));
}

int32_t KasmoEditorService::sendForBlock(uint8_t op, uint16_t blockId, bool slotFirst,
                                         const std::function<void(JxVariant&, uint8_t)>& build, JxVariant& reply,
                                         const Steps& before) {
    reply.setNull();
    // The order decides which error wins when the service is not ready and the block has no slot:
    // kBadArgument with slotFirst, kNotReady without it.
    if (slotFirst) {
        const int32_t slot = slotForBlock(blockId);
        if (slot < 0 || slot > kLastSlot) return kBadArgument;
        JxVariant args = emptyMap();
        build(args, uint8_t(slot));
        return send(op, args, reply, before);
    }
    // Here the hold covers the slot lookup as well as the request, so sendHeld is called in place
    // of send, which would take a second hold.
    RequestHold hold(*this);
    if (!hold.ready()) {
        return kNotReady;
    }
    const int32_t slot = slotForBlock(blockId);
    if (slot < 0 || slot > kLastSlot) {
        return kBadArgument;
    }
    JxVariant args = emptyMap();
    build(args, uint8_t(slot));
    return sendHeld(op, args, reply, before);
}

int32_t KasmoEditorService::sendBlockSimple(uint8_t op, uint16_t blockId, bool slotFirst,
                                            const std::function<void(JxVariant&, uint8_t)>& build,
                                            const Steps& before) {
    JxVariant reply;
    return finish(sendForBlock(op, blockId, slotFirst, build, reply, before));
}

// --- Presets and the edit buffer ------------------------------------------------------

int32_t KasmoEditorService::confirmedChange(uint8_t op, const JxVariant& args, int32_t setlist, int32_t preset,
                                            bool store) {
    // Without the Notify service the confirmation could never arrive.
    KasmoNotifyService* n = notify_.load();
    if (n == nullptr) {
        return kNotReady;
    }
    // Select and store each have their own event and expected pair; the references chosen by store
    // keep the two apart in the shared code.
    JxEvent& event = store ? storeEvent_ : selectEvent_;
    JxVariant reply;
    // Arming happens in the before step, under the request hold and ahead of the request, so a
    // confirmation that overtakes the reply still finds its expectation.
    const int32_t raw = send(op, args, reply, [&](KasmoNotifyService& notify) {
        if (store) {
            notify.beginSuppress(2000);
            // The suppression just begun must not swallow the stored notification, because that is
            // the one awaited below.
            notify.removeIgnore(kNotifyPresetStored);
            // A store into another slot is followed by the unit playing that
            // slot, which ends the save for the librarian.
            notify.removeIgnore(kNotifyPresetPlaying);
        } else {
            // Codes 22, 39 and 2019 are the setting, cursor and block-enabled echoes named above.
            // Codes 4 and 5, which carry the confirmations, must stay out of this list, or a
            // select could not complete.
            for (uint32_t c : {34u, 22u, 39u, 42u, 46u, 2019u, 25u, 33u, 27u, 2013u, 36u}) {
                notify.addIgnore(c, false, kUntilCleared);
            }
        }
        JxLockGuard hold(confirmLock_);
        // Reset and arming share the lock that confirmSelect and confirmStore take, so a late
        // confirmation of an earlier change cannot set the event between the two steps.
        event.reset();
        if (store) {
            expectedStoreSetlist_ = setlist;
            expectedStorePreset_ = preset;
        } else {
            expectedSelectSetlist_ = setlist;
            expectedSelectPreset_ = preset;
        }
    });
    if (raw == kNotReady) {
        return raw;
    }
    int32_t result = finish(raw);
    // wait(0) only polls the event. A request that timed out but was confirmed counts as done,
    // while a request that succeeded gets up to kConfirmWaitMs for its confirmation and otherwise
    // ends as a mapped time-out.
    if (raw == CorvaneXferEngine::kTimedOut && event.wait(0)) {
        // The unit confirmed the change: only its reply came late.
        result = 0;
    } else if (result >= 0 && !event.wait(int32_t(kConfirmWaitMs))) {
        result = mapServiceError(CorvaneXferEngine::kTimedOut);
    }
    if (result < 0) {
        // A change that failed is no longer awaited: a later select or store of
        // that slot on the unit itself must not be taken for ours.
        JxLockGuard hold(confirmLock_);
        int32_t& s = store ? expectedStoreSetlist_ : expectedSelectSetlist_;
        int32_t& p = store ? expectedStorePreset_ : expectedSelectPreset_;
        // The request hold is gone by now, so another call may have armed a newer pair; the pair
        // is dropped only if it is still this call's.
        if (s == setlist && p == preset) s = p = -1;
    }
    // Reached after success and failure alike, so suppression does not outlast the change.
    n->endSuppress();
    return result;
}

int32_t KasmoEditorService::selectPreset(int32_t setlist, int32_t preset) {
    JxVariant args = emptyMap();
    // The request carries one byte per number, while confirmation compares the full int32 values,
    // so both must lie in 0 to 255. Setlist 256 would be sent as 0 and never be matched by a
    // confirmation for 0.
    put(args, 0, kTagSetlist, JxVariant(uint8_t(setlist)));
    put(args, 1, kTagPreset, JxVariant(uint8_t(preset)));
    return confirmedChange(kOpSelectPreset, args, setlist, preset, false);
}

int32_t KasmoEditorService::storePreset(int32_t setlist, int32_t preset, const JxString& name) {
    JxVariant args = emptyMap();
    put(args, 0, kTagSetlist, JxVariant(uint8_t(setlist)));
    put(args, 1, kTagPreset, JxVariant(uint8_t(preset)));
    put(args, 2, kTagName, JxVariant(sanitizeDeviceName(name, 26)));
    return confirmedChange(kOpStorePreset, args, setlist, preset, true);
}

int32_t KasmoEditorService::putEditBuffer(const JxBuffer& bytes) {
    JxVariant args = emptyMap();
    put(args, 0, kTagData, bufferOf(bytes.data(), bytes.length()));
    KasmoNotifyService* n = notify_.load();
    JxVariant reply;
    // The waiter is registered before sending, so an echo that arrives ahead of the reply still
    // counts for waitFor below.
    const int32_t raw = send(kOpPutEditBuffer, args, reply, [](KasmoNotifyService& notify) {
        notify.beginSuppress(2000);
        notify.registerWaiter(kEchoEditBuffer);
    });
    if (raw == kNotReady) return raw;
    const int32_t result = finish(raw);
    if (n != nullptr) {
        // The outcome of the wait is not used: a missing echo costs up to two seconds but does not
        // turn a successful put into an error.
        if (result >= 0) n->waitFor(kEchoEditBuffer, 2000);
        n->endSuppress();
    }
    return result;
}

int32_t KasmoEditorService::getEditBuffer(JxBuffer& bytes, KasmoEditBufferState* state) {
    bytes.reset();
    if (state != nullptr) *state = KasmoEditBufferState();
    // One hold spans both requests, so no other request of this service can change the edit buffer
    // between reading its state and reading its bytes.
    RequestHold hold(*this);
    const std::shared_ptr<CorvaneXferEngine> engine = engineRef();
    if (!hold.ready() || engine == nullptr) {
        return kNotReady;
    }
    JxVariant reply;
    // The state is optional. If this request fails, state keeps its defaults, with setlist and
    // preset at -1, and the bytes are still fetched.
    if (state != nullptr && engine->sendRequest(kServiceIdEditor, kOpGetEditBufferState, JxVariant(), reply) >= 0) {
        state->setlist = at(reply, kTagSetlist).toInt32();
        state->preset = at(reply, kTagPreset).toInt32();
        state->name = at(reply, kTagName).bufferToString();
        state->modified = at(reply, kTagModified).toBool();
        const JxVariant& load = at(reply, kTagDspLoad);
        if (load.type() == JxVariant::kArray && load.count() == 1) {
            // The figure arrives as a one-element array in hundredths: 4250 becomes 42.5. Any
            // other shape leaves 0.
            state->dspLoad = float(load.at(0).toUInt32()) / 100.0f;
        }
    }
    int32_t rc = engine->sendRequest(kServiceIdEditor, kOpGetEditBuffer, JxVariant(), reply);
    // The unit is no longer needed, so the hold is released before the bytes are copied and other
    // requests can go ahead.
    hold.release();
    if (rc >= 0) {
        // A reply that is not a buffer is an error, but an empty buffer is a success with empty
        // bytes.
        if (reply.type() != JxVariant::kBuffer) {
            rc = -2002;
        } else if (reply.count() > 0 && !bytes.append(reply.getBufferData(), reply.count())) {
            rc = -2002;
            // Clears whatever a failed append may have left, so the caller does not take part of a
            // preset for a whole one.
            bytes.reset();
        }
    }
    return finish(rc);
}

int32_t KasmoEditorService::getDspLoad(float& load) {
    load = 0.0f;
    JxVariant reply;
    const int32_t raw = send(kOpGetEditBufferState, JxVariant(), reply);
    if (raw >= 0) {
        const JxVariant& figure = at(reply, kTagDspLoad);
        // A reply without a one-element array still returns success, with load at 0.
        if (figure.type() == JxVariant::kArray && figure.count() == 1) {
            load = float(figure.at(0).toUInt32()) / 100.0f;
        }
    }
    return finish(raw);
}

int32_t KasmoEditorService::getCurrentPresetLocation(int32_t& setlist, int32_t& preset) {
    // After a failed request both stay -1, which tells the caller that no location is known.
    setlist = preset = -1;
    JxVariant reply;
    const int32_t raw = send(kOpGetEditBufferState, JxVariant(), reply);
    if (raw >= 0) {
        setlist = int32_t(at(reply, kTagSetlist).toUInt32());
        preset = int32_t(at(reply, kTagPreset).toUInt32());
    }
    return finish(raw);
}

// --- Settings ---------------------------------------------------------------------------

int32_t KasmoEditorService::readSetting(uint16_t id, JxVariant& value) {
    value.setNull();
    JxVariant args = emptyMap();
    put(args, 0, kTagSettingId, JxVariant(id));
    JxVariant reply;
    const int32_t raw = send(kOpGetSetting, args, reply);
    // When the reply lacks the field, value is null although the result reports success.
    if (raw >= 0) value = at(reply, kTagItemValue);
    return raw;
}

int32_t KasmoEditorService::getSetting(uint16_t id, JxVariant& value) {
    const int32_t raw = readSetting(id, value);
    if (raw >= 0 && id == kSettingSnapshotMode) value = JxVariant(value.toUInt32());
    return finish(raw);
}

int32_t KasmoEditorService::setSetting(uint16_t id, const JxVariant& value) {
    // The snapshot mode goes out as a bool, so 0 is sent as false and other numbers as true. The
    // rest of the work is the same request the EQ settings use.
    return setEqSetting(id, id == kSettingSnapshotMode ? JxVariant(value.toBool()) : value);
}

int32_t KasmoEditorService::getEqSetting(uint16_t id, JxVariant& value) {
    return finish(readSetting(id, value));
}

int32_t KasmoEditorService::setEqSetting(uint16_t id, const JxVariant& value) {
    JxVariant args = emptyMap();
    put(args, 0, kTagSettingId, JxVariant(id));
    put(args, 1, kTagItemValue, value);
    return sendSimple(kOpSetSetting, args, ignoreSettingEcho);
}

int32_t KasmoEditorService::readSettingsList(uint8_t op, bool& flag, JxVariant& list, const Steps& before) {
    // Both start empty, so a second call never appends to the first one's list.
    flag = false;
    list.makeArray();
    JxVariant reply;
    const int32_t raw = send(op, emptyMap(), reply, before);
    if (raw >= 0) {
        // The flag is the inverse of the reply's field: true in the reply gives false here. After
        // a failed request it stays false.
        flag = !at(reply, kTagReplyFlag).toBool();
        const JxVariant& items = at(reply, kTagSettingsList);
        // A reply whose list is not an array leaves list empty and is still a success.
        if (items.type() == JxVariant::kArray) {
            for (uint32_t i = 0; i < items.count(); ++i) list.append(items.at(i));
        }
    }
    return finish(raw);
}

int32_t KasmoEditorService::getAllSettings(bool& flag, JxVariant& list) {
    // The empty steps object tests false in sendHeld, so this plain read installs no filter.
    return readSettingsList(kOpGetAllSettings, flag, list, {});
}

int32_t KasmoEditorService::resetGlobalEq(bool& flag, JxVariant& list) {
    // Unlike the plain read, this changes settings on the unit, so their echoes are ignored for a
    // second.
    return readSettingsList(kOpResetGlobalEq, flag, list, ignoreSettingEcho);
}

int32_t KasmoEditorService::getGlobalSettings(JxVariant& settings) {
    settings.makeDictionary();
    JxVariant reply;
    int32_t raw = send(kOpGetGlobalSettings, emptyMap(), reply);
    if (raw == kNotReady) return raw;
    if (raw >= 0) {
        // Anything but one packed blob whose four groups all read is unusable.
        bool ok = reply.type() == JxVariant::kBuffer && reply.count() > 0;
        JxVariant blob;
        if (ok) {
            // The consumed length must equal the buffer's length, so a cut-off blob and one with
            // trailing bytes are both refused.
            ok = readMsgPack(reply.getBufferData(), reply.count(), blob, false) == reply.count();
        }
        for (int32_t g = 0; ok && g < 4; ++g) {
            ok = decodeSettingsGroup(blob, g, settings);
        }
        if (!ok) {
            // Groups decoded before the failing one are thrown away, so the caller gets all four
            // groups or an empty dictionary, not a partial set.
            settings.makeDictionary();
            settings.removeAll();
            raw = -2002;
        }
    }
    return finish(raw);
}

int32_t KasmoEditorService::putGlobalSettings(JxVariant& settings) {
    RequestHold hold(*this);
    const std::shared_ptr<CorvaneXferEngine> engine = engineRef();
    if (!hold.ready() || engine == nullptr) {
        return kNotReady;
    }
    JxVariant blob = emptyMap();
    bool ok = true;
    // Stops at the first group that cannot be encoded, and nothing has been sent to the unit by
    // then.
    for (int32_t g = 0; ok && g < 4; ++g) {
        ok = encodeSettingsGroup(settings, g, blob);
    }
    JxBuffer packed;
    if (ok) ok = writeMsgPack(blob, packed, 0);
    if (!ok) {
        return kBadArgument;
    }
    JxVariant args = emptyMap();
    put(args, 0, kTagData, bufferOf(packed.data(), packed.length()));
    KasmoNotifyService* n = notify_.load();
    // Begins only after encoding has succeeded: the kBadArgument return above does not call
    // endSuppress, so starting earlier would leave suppression on.
    if (n != nullptr) n->beginSuppress(kUntilCleared);
    JxVariant reply;
    const int32_t raw = engine->sendRequest(kServiceIdEditor, kOpPutGlobalSettings, args, reply);
    // Released by hand so that endSuppress runs without the hold.
    hold.release();
    if (n != nullptr) n->endSuppress();
    return finish(raw);
}

int32_t KasmoEditorService::getMidiClock(bool& flag) {
    flag = false;
    JxVariant reply;
    const int32_t raw = send(kOpGetMidiClock, emptyMap(), reply);
    if (raw == kNotReady) return raw;
    // A reply without the field leaves flag at false.
    if (raw >= 0 && !at(reply, kTagReplyFlag).isNull()) flag = at(reply, kTagReplyFlag).toBool();
    return 0;
}

// --- Blocks -----------------------------------------------------------------------------------

int32_t KasmoEditorService::removeBlock(uint16_t blockId) {
    KasmoNotifyService* n = notify_.load();
    const int32_t result = sendBlockSimple(
        kOpRemoveBlock, blockId, false,
        [](JxVariant& args, uint8_t slot) { put(args, 0, kTagBlockSlot, JxVariant(slot)); },
        [](KasmoNotifyService& notify) {
            notify.ignorePresetLoadEvents(1000);
            notify.registerWaiter(kEchoBlockRemoved);
            // The removal code is both awaited and ignored, so the wait below depends on a waiter
            // being woken even for an ignored code.
            notify.addIgnore(kEchoBlockRemoved, false, kUntilCleared);
            notify.addIgnore(33, false, kUntilCleared);
            notify.addIgnore(34, false, kUntilCleared);
        });
    if (result == kNotReady || result == kBadArgument) return result;
    if (n != nullptr) {
        if (result >= 0) n->waitFor(kEchoBlockRemoved, 1000);
        n->endSuppress();
    }
    return result;
}

int32_t KasmoEditorService::setBlockParam(uint16_t blockId, bool isModelParam, uint32_t paramIndex,
                                          const JxVariant& value) {
    // The lambda may capture by reference because the arguments are built before sendBlockSimple
    // returns; the same holds for the other block methods.
    return sendBlockSimple(
        kOpSetBlockParam, blockId, true,
        [&](JxVariant& args, uint8_t slot) {
            put(args, 0, kTagBlockSlot, JxVariant(slot));
            put(args, 1, kTagIsModelParam, JxVariant(isModelParam));
            put(args, 2, kTagReference, JxVariant(int32_t(0)));
            put(args, 3, kTagParamIndex, JxVariant(paramIndex));
            put(args, 4, kTagItemValue, value);
        },
        // Not code 30 as a whole: that would drop every knob turned on the
        // unit for a second; the edit buffer tells its own echo by parameter.
        [](KasmoNotifyService& n) { n.addIgnore(1001, false, 1000); });
}

int32_t KasmoEditorService::blockChange(uint8_t op, uint16_t blockId, int32_t slot, const JxVariant& args,
                                        KasmoBlockInfo& info, bool writeSlot) {
    KasmoNotifyService* n = notify_.load();
    JxVariant reply;
    int32_t raw;
    // Stored notifications are let through the suppression, and the waiter is in place before the
    // request goes out.
    const auto awaitInsert = [](KasmoNotifyService& notify) {
        notify.beginSuppress(1000);
        notify.removeIgnore(kNotifyPresetStored);
        notify.registerWaiter(kEchoBlockInserted);
    };
    // Only the sign of slot matters. Negative means args already names its slot, as for a new
    // block that is not in the table yet; otherwise the slot is looked up from blockId and its
    // value here is not used.
    if (slot < 0) {
        raw = send(op, args, reply, awaitInsert);
    } else {
        raw = sendForBlock(
            op, blockId, true,
            [&](JxVariant& a, uint8_t s) {
                // The copy replaces the empty map that sendForBlock made, so the slot must be
                // added after it or it would be lost.
                a = args;
                put(a, 0, kTagBlockSlot, JxVariant(s));
            },
            reply,
            awaitInsert);
    }
    if (raw == kNotReady || raw == kBadArgument) return raw;
    const int32_t result = finish(raw);
    // Decoded before the wait, so info.slot is known when the table is written below.
    if (raw >= 0) decodeBlockInfo(reply, info, blockId);
    if (result >= 0) {
        // As with the other echo waits, a missing notification delays the return but does not make
        // the change fail.
        if (n != nullptr) n->waitFor(kEchoBlockInserted, 1000);
        // A reply without a slot would read as slot 0 and hide the input.
        if (writeSlot && !at(reply, kTagInfoSlot).isNull() && info.slot < kSlotTableSize) {
            setBlockAtSlot(info.slot, blockId);
        }
    }
    if (n != nullptr) n->endSuppress();
    return result;
}

int32_t KasmoEditorService::insertBlock(int32_t position, int32_t deviceBlockType, int32_t model,
                                        KasmoBlockInfo& info, uint16_t blockId) {
    info.clear();
    // A negative position would name the input's slot.
    if (position < 0 || position + 1 > kLastSlot) {
        // The check comes before send, so readiness is tested by hand to let kNotReady win over
        // kBadArgument.
        return isHandshaken() ? kBadArgument : kNotReady;
    }
    FlowBlockRecord record;
    resetFlowBlockBody(record);
    // Type 22 needs the typed record, matching decodeBlockInfo, which reports category 22 for that
    // kind. It is sent with enabled 0, whereas the model record is sent with 1.
    if (deviceBlockType == 22) {
        record.kind = kFlowTyped;
        record.body.typed.model = uint32_t(model);
        record.body.typed.blockType = 22;
        record.body.typed.enabled = 0;
    } else {
        record.kind = kFlowModel;
        record.body.model.header.flag = 0;
        record.body.model.header.modelIndex = model;
        record.body.model.header.reference = -1;
        // Types outside 1 to 23 are sent as 0.
        record.body.model.blockType = deviceBlockType >= 1 && deviceBlockType <= 23 ? deviceBlockType : 0;
        record.body.model.enabled = 1;
    }
    JxVariant args = emptyMap();
    put(args, 0, kTagBlockSlot, JxVariant(uint8_t(position + 1)));
    // Encodes straight into the map entry, which operator[] creates at position 1, behind the slot
    // at position 0.
    encodeFlowBlock(record, args[makeTagKey(1, kTagFlowBlock)], false);
    return blockChange(kOpInsertBlock, blockId, -1, args, info, true);
}

int32_t KasmoEditorService::changeBlockModel(uint16_t blockId, int32_t, int32_t model, KasmoBlockInfo& info) {
    info.clear();
    // Refused at once, so a missing block gives kBadArgument whether or not the service is ready.
    if (blockId == kNoBlock) return kBadArgument;
    FlowBlockHeader header{};
    header.flag = 0;
    header.modelIndex = model;
    header.reference = -1;
    JxVariant args = emptyMap();
    encodeFlowBlockHeader(header, args[makeTagKey(1, kTagFlowHeader)]);
    // The 0 asks blockChange to look the slot up from blockId. writeSlot is false because the
    // block keeps the slot it already has.
    const int32_t result = blockChange(kOpChangeBlockModel, blockId, 0, args, info, false);
    if (result != kNotReady && result != kBadArgument) {
        // Added after blockChange has returned, and so after its endSuppress; it covers the second
        // that follows.
        if (KasmoNotifyService* n = notify_.load()) n->addIgnore(kEchoBlockEnabled, true, 1000);
    }
    return result;
}

// Shared by bypass and snapshot bypass, which send the same slot and flag and differ only in op
// and in the echo to ignore.
int32_t KasmoEditorService::setBlockFlag(uint8_t op, uint16_t blockId, bool flag, uint32_t echo) {
    return sendBlockSimple(
        op, blockId, true,
        [&](JxVariant& args, uint8_t slot) {
            put(args, 0, kTagBlockSlot, JxVariant(slot));
            put(args, 1, kTagEnabled, JxVariant(flag));
        },
        [echo](KasmoNotifyService& n) { n.addIgnore(echo, true, 1000); });
}

int32_t KasmoEditorService::setBlockEnabled(uint16_t blockId, bool enabled) {
    return setBlockFlag(kOpSetBlockEnabled, blockId, enabled, kEchoBlockEnabled);
}

// Input and output routing use one op; the tag at position 1 tells the unit which end the value is
// for.
int32_t KasmoEditorService::setFlowRoute(uint16_t blockId, uint16_t tag, uint32_t value) {
    return sendBlockSimple(
        kOpSetFlowRoute, blockId, true,
        [&](JxVariant& args, uint8_t slot) {
            put(args, 0, kTagBlockSlot, JxVariant(slot));
            put(args, 1, tag, JxVariant(value));
        },
        [](KasmoNotifyService& n) {
            n.addIgnore(1002, false, 1000);
            n.addIgnore(27, false, 1000);
        });
}

int32_t KasmoEditorService::setFlowInput(uint16_t blockId, uint32_t value) {
    return setFlowRoute(blockId, kTagFlowInput, value);
}

int32_t KasmoEditorService::setFlowOutput(uint16_t blockId, uint32_t value) {
    return setFlowRoute(blockId, kTagFlowOutput, value);
}

int32_t KasmoEditorService::getBlockInfo(uint16_t blockId, KasmoBlockInfo& info) {
    info.clear();
    JxVariant reply;
    const int32_t raw = sendForBlock(
        kOpGetBlockInfo, blockId, true,
        [](JxVariant& args, uint8_t slot) { put(args, 0, kTagBlockSlot, JxVariant(uint32_t(slot))); },
        reply);
    // On a failed request info stays as clear() left it, with kind 0 and blockId -1.
    if (raw >= 0) decodeBlockInfo(reply, info, blockId);
    return finish(raw);
}

int32_t KasmoEditorService::selectBlock(uint16_t blockId, int32_t, int32_t fallbackPosition) {
    if (!isHandshaken()) {
        return kNotReady;
    }
    int32_t slot = slotForBlock(blockId);
    // For a block without a slot the cursor goes by position: 3 becomes slot 4, and -1 becomes
    // slot 0, the input. A fallback of -2 still gives -1 and is refused below.
    if (slot < 0) slot = fallbackPosition + 1;
    if (slot < 0 || slot > kLastSlot) {
        return kBadArgument;
    }
    JxVariant args = emptyMap();
    put(args, 0, kTagBlockSlot, JxVariant(uint8_t(slot)));
    return sendSimple(kOpSelectBlock, args, [](KasmoNotifyService& n) { n.addIgnore(kEchoCursor, true, 1000); });
}

int32_t KasmoEditorService::setSwitchPosition(uint16_t blockId, uint8_t position) {
    // No before step is passed, so this method filters no echo of its own; setSwitchWait does the
    // same.
    return sendBlockSimple(kOpSetSwitchPosition, blockId, false, [&](JxVariant& args, uint8_t slot) {
        put(args, 0, kTagBlockSlot, JxVariant(slot));
        put(args, 1, kTagSwitchPosition, JxVariant(position));
    });
}

int32_t KasmoEditorService::setSwitchWait(uint16_t blockId, uint16_t wait) {
    return sendBlockSimple(kOpSetSwitchWait, blockId, false, [&](JxVariant& args, uint8_t slot) {
        put(args, 0, kTagBlockSlot, JxVariant(slot));
        put(args, 1, kTagSwitchWait, JxVariant(wait));
    });
}

int32_t KasmoEditorService::setBlockSnapshotBypass(uint16_t blockId, bool follows) {
    return setBlockFlag(kOpSetBlockSnapshotBypass, blockId, follows, kEchoSnapshotBypass);
}

// --- Footswitches and controllers -----------------------------------------------------------

int32_t KasmoEditorService::getSwitchAssignments(int32_t switchIndex, KasmoSwitchAssignments& record) {
    record.clear();
    JxVariant args = emptyMap();
    // The index counts from 0 here and is sent plus one, so 0 asks for switch 1. The footswitch
    // methods that change something send their number unchanged.
    put(args, 0, kTagFootswitch, JxVariant(int32_t(switchIndex + 1)));
    JxVariant reply;
    const int32_t raw = send(kOpGetSwitchAssignments, args, reply);
    if (raw >= 0) decodeSwitchAssignments(reply, record);
    return finish(raw);
}

int32_t KasmoEditorService::getControllerAssignment(uint16_t blockId, bool isModelParam, uint16_t paramIndex,
                                                    KasmoControllerAssignment& record) {
    // A failed request leaves controller 0 and the range 0 to 1. After a success, min and max come
    // from the reply, even if it holds null there.
    record.reset();
    JxVariant reply;
    const int32_t raw = sendForBlock(kOpGetControllerAssignment, blockId, false,
                                     [&](JxVariant& args, uint8_t slot) {
                                         put(args, 0, kTagBlockSlot, JxVariant(slot));
                                         put(args, 1, kTagIsModelParam, JxVariant(isModelParam));
                                         put(args, 1, kTagReference, JxVariant(uint16_t(0)));
                                         put(args, 3, kTagParamIndex, JxVariant(paramIndex));
                                     },
                                     reply);
    if (raw >= 0) {
        record.controller = at(reply, kTagAssignedController).toUInt32();
        record.min = at(reply, kTagRangeMin);
        record.max = at(reply, kTagRangeMax);
    }
    return finish(raw);
}

namespace {
// The shared before step for requests that change an assignment, so their echoes are not read as
// changes made on the unit.
void ignoreAssignments(KasmoNotifyService& n) {
    n.ignoreAssignmentEvents();
}

// The block parameter an assignment or its range is about.
void putControlledParam(JxVariant& args, uint8_t slot, bool isModelParam, uint8_t paramIndex) {
    // These four entries name the parameter in the same way for assigning a controller and for
    // setting its limits. Callers continue at position 4.
    put(args, 0, kTagBlockSlot, JxVariant(slot));
    put(args, 1, kTagIsModelParam, JxVariant(isModelParam));
    put(args, 2, kTagReference, JxVariant(uint8_t(0)));
    put(args, 3, kTagParamIndex, JxVariant(paramIndex));
}

// The switch number takes position 0, so callers add their own value at position 1.
JxVariant switchArgs(uint8_t switchIndex) {
    JxVariant args = emptyMap();
    put(args, 0, kTagFootswitch, JxVariant(switchIndex));
    return args;
}
}  // namespace

int32_t KasmoEditorService::assignParamController(uint16_t blockId, bool isModelParam, uint8_t paramIndex,
                                                  uint8_t controller) {
    return sendBlockSimple(
        kOpAssignController, blockId, false,
        [&](JxVariant& args, uint8_t slot) {
            putControlledParam(args, slot, isModelParam, paramIndex);
            put(args, 4, kTagController, JxVariant(controller));
            put(args, 5, kTagControllerMode, JxVariant(uint8_t(0)));
        },
        ignoreAssignments);
}

int32_t KasmoEditorService::assignBypassController(uint16_t blockId, uint8_t controller) {
    // Uses the same op as assignParamController but sends no parameter entries, only the slot, two
    // fixed switch values and the controller. The tags for 5 and 300 are those setSwitchPosition
    // and setSwitchWait write.
    return sendBlockSimple(
        kOpAssignController, blockId, false,
        [&](JxVariant& args, uint8_t slot) {
            put(args, 0, kTagBlockSlot, JxVariant(slot));
            put(args, 1, kTagSwitchPosition, JxVariant(uint8_t(5)));
            put(args, 2, kTagSwitchWait, JxVariant(uint16_t(300)));
            put(args, 3, kTagController, JxVariant(controller));
            put(args, 4, kTagControllerMode, JxVariant(int32_t(0)));
        },
        ignoreAssignments);
}

// Assigning and unassigning send the same switch and slot, so only the op separates them.
int32_t KasmoEditorService::footswitchBlock(uint8_t op, uint8_t switchIndex, uint16_t blockId) {
    return sendBlockSimple(
        op, blockId, false,
        [&](JxVariant& args, uint8_t slot) {
            put(args, 0, kTagFootswitch, JxVariant(switchIndex));
            put(args, 0, kTagBlockSlot, JxVariant(slot));
        },
        ignoreAssignments);
}

int32_t KasmoEditorService::assignFootswitch(uint8_t switchIndex, uint16_t blockId) {
    return footswitchBlock(kOpAssignFootswitch, switchIndex, blockId);
}

int32_t KasmoEditorService::unassignFootswitch(uint8_t switchIndex, uint16_t blockId) {
    return footswitchBlock(kOpUnassignFootswitch, switchIndex, blockId);
}

int32_t KasmoEditorService::setFootswitchMomentary(uint8_t switchIndex, bool momentary) {
    JxVariant args = switchArgs(switchIndex);
    put(args, 1, kTagMomentary, JxVariant(momentary));
    return sendSimple(kOpSetFootswitchMomentary, args, ignoreAssignments);
}

int32_t KasmoEditorService::setFootswitchLabel(uint8_t switchIndex, const JxString& label) {
    JxVariant args = switchArgs(switchIndex);
    put(args, 1, kTagName, JxVariant(label));
    return sendSimple(kOpSetFootswitchLabel, args, ignoreAssignments);
}

int32_t KasmoEditorService::clearFootswitchLabel(uint8_t switchIndex) {
    JxVariant args = switchArgs(switchIndex);
    // Clearing has its own op and sends just the switch number; clearFootswitchColor works the
    // same way.
    return sendSimple(kOpClearFootswitchLabel, args, ignoreAssignments);
}

int32_t KasmoEditorService::setFootswitchColor(uint8_t switchIndex, uint32_t colour) {
    JxVariant args = switchArgs(switchIndex);
    put(args, 1, kTagColour, JxVariant(colour));
    return sendSimple(kOpSetFootswitchColour, args, ignoreAssignments);
}

int32_t KasmoEditorService::clearFootswitchColor(uint8_t switchIndex) {
    JxVariant args = switchArgs(switchIndex);
    return sendSimple(kOpClearFootswitchColour, args, ignoreAssignments);
}

// Minimum and maximum differ only in op. The value follows the four parameter entries and keeps
// the type the caller gave it.
int32_t KasmoEditorService::setControllerLimit(uint8_t op, uint16_t blockId, bool isModelParam, uint8_t paramIndex,
                                               const JxVariant& value) {
    return sendBlockSimple(
        op, blockId, false,
        [&](JxVariant& args, uint8_t slot) {
            putControlledParam(args, slot, isModelParam, paramIndex);
            put(args, 4, kTagItemValue, value);
        },
        ignoreAssignments);
}

int32_t KasmoEditorService::setControllerMin(uint16_t blockId, bool isModelParam, uint8_t paramIndex,
                                             const JxVariant& value) {
    return setControllerLimit(kOpSetControllerMin, blockId, isModelParam, paramIndex, value);
}

int32_t KasmoEditorService::setControllerMax(uint16_t blockId, bool isModelParam, uint8_t paramIndex,
                                             const JxVariant& value) {
    return setControllerLimit(kOpSetControllerMax, blockId, isModelParam, paramIndex, value);
}

// --- Snapshots ----------------------------------------------------------------------------------

int32_t KasmoEditorService::selectSnapshot(uint8_t index) {
    JxVariant args = emptyMap();
    put(args, 0, kTagSnapshot, JxVariant(index));
    // No filter is installed, so notifications that follow a snapshot change are not held back by
    // this method.
    return sendSimple(kOpSelectSnapshot, args);
}

int32_t KasmoEditorService::renameSnapshot(uint8_t index, const JxString& name) {
    JxVariant args = emptyMap();
    put(args, 0, kTagSnapshot, JxVariant(index));
    // The cleaned name is what the unit receives, so it may differ from the text the caller
    // passed.
    put(args, 1, kTagName, JxVariant(sanitizeDeviceName(name, 10)));
    return sendSimple(kOpRenameSnapshot, args,
                      [](KasmoNotifyService& n) { n.addIgnore(kEchoSnapshotRenamed, true, 1000); });
}

int32_t KasmoEditorService::copySnapshot() {
    return sendSimple(kOpCopySnapshot, emptyMap());
}

int32_t KasmoEditorService::pasteSnapshot() {
    KasmoNotifyService* n = notify_.load();
    JxVariant reply;
    const int32_t raw =
        send(kOpPasteSnapshot, emptyMap(), reply,
             [](KasmoNotifyService& notify) { notify.registerWaiter(kEchoSnapshotPasted); });
    const int32_t result = finish(raw);
    // Waits up to a second, and only after a successful request; if the echo does not come, the
    // paste still counts as done.
    if (raw != kNotReady && result >= 0 && n != nullptr) n->waitFor(kEchoSnapshotPasted, 1000);
    return result;
}

int32_t KasmoEditorService::setSnapshotColor(uint8_t index, uint8_t colour) {
    JxVariant args = emptyMap();
    put(args, 0, kTagSnapshot, JxVariant(index));
    put(args, 1, kTagColour, JxVariant(colour));
    // Only the colour echo is ignored, for one second; renameSnapshot does the same with its own
    // code.
    return sendSimple(kOpSetSnapshotColour, args,
                      [](KasmoNotifyService& n) { n.addIgnore(kEchoSnapshotColour, true, 1000); });
}

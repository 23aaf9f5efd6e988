/*
 * Reads and changes the presets, setlists and impulse responses of a connected unit and keeps
 * cached copies of their lists. A typical call checks its indexes, takes a RequestHold, builds a
 * dictionary of tagged arguments and sends it through the transfer engine, while handleMessage()
 * passes decoded incoming messages to that same engine. After a change the hold is released, the
 * cached entry is updated or marked stale, and a notice goes out through postLibrarian(). Lookups
 * answer from the cache and fetch when the entry they need is not valid. The cache is guarded by
 * cacheMutex_, which is taken after a reply has arrived, not while one is awaited.
 */
#include "services/KasmoLibrarianService.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "corelib/serialization/JxMsgPack.h"
#include "devicepreset/FlowCodec.h"
#include "devicepreset/KasmoDefaultPresetForm.h"
#include "edlib/notifications/JxEdLibNotificationCenter.h"
#include "platform/clock/Clock.h"
#include "servicemaps/KasmoDeviceNames.h"
#include "services/KasmoNotifyService.h"
#include "servicemaps/KasmoServiceError.h"
#include "services/ServiceCodes.h"

using namespace service_codes;
using namespace service_codes::librarian;

namespace {

// Unit echoes the operations filter.
constexpr uint32_t kEchoSetlistRenamed = 2;
constexpr uint32_t kEchoPresetSaved = 4;
constexpr uint32_t kEchoPresetStored = 5;
constexpr uint32_t kEchoPresetRenamed = 6;
// How long an ignored or suppressed notification code stays so. A report that comes later than
// this is handled like any other.
constexpr uint32_t kEchoWindowMs = 2000;
// A confirmed save can hold the caller for up to 2000 ms waiting for the report and then another
// 2000 ms of settling, 4 seconds on top of the request itself.
constexpr uint32_t kSaveWaitMs = 2000;
constexpr uint32_t kSaveSettleMs = 2000;

// Four attempts with a pause between them make three pauses, so a refusing unit costs at most 750
// ms of sleeping.
constexpr int32_t kLockAttempts = 4;
constexpr uint32_t kLockRetryMs = 250;
constexpr int32_t kLockRefused = -6;
// A request the unit may have acted on without answering in time.
constexpr int32_t kUnanswered = IKasmoLibrarianService::kTimedOut;
// Stands for a reply that arrived but has the wrong type or layout; it goes through
// mapServiceError() before a caller sees it.
constexpr int32_t kBadShape = -2002;
constexpr int32_t kUnsupported = -3;

// Limits handed to sanitizeDeviceName() before a name is sent.
constexpr uint32_t kSetlistNameChars = 16;
constexpr uint32_t kIRNameChars = 63;
// Width of the name field in both record layouts. Reading a record accepts all 32 bytes, while
// building one copies at most 31 so that a NUL remains.
constexpr uint32_t kRecordNameBytes = 32;

// Indexes travel as 8 bits: a wider one would reach another slot.
bool wireIndex(int32_t index) {
    // The casts to uint8_t elsewhere would turn 256 into 0 and -1 into 255, so callers check here
    // before they cast.
    return index >= 0 && index <= 0xFF;
}

JxVariant tag(uint16_t position, uint16_t t) {
    return makeTagKey(position, t);
}

JxVariant args() {
    JxVariant v;
    v.makeDictionary();
    return v;
}

JxVariant presetArgs(int32_t setlist, int32_t preset) {
    JxVariant a = args();
    a[tag(0, kTagSetlist)] = JxVariant(uint8_t(setlist));
    a[tag(1, kTagPreset)] = JxVariant(uint8_t(preset));
    return a;
}

JxVariant slotArgs(uint8_t slot) {
    JxVariant a = args();
    a[tag(0, kTagSlot)] = JxVariant(slot);
    return a;
}

// A change notice for a change the host made.
JxVariant hostChange(const char* key, int32_t index) {
    JxVariant payload;
    payload.makeDictionary();
    payload["onDevice"] = false;
    payload[key] = uint32_t(index);
    return payload;
}

// The host's change to one preset slot.
JxVariant hostPresetChange(int32_t setlist, int32_t preset) {
    JxVariant payload = hostChange("setlistIndex", setlist);
    payload["presetIndex"] = uint32_t(preset);
    return payload;
}

// With length 0 the data pointer is not used and the result is an empty buffer, which still has
// the buffer type. Running out of memory throws instead of returning an error code.
JxVariant bufferOf(const void* data, uint32_t length) {
    JxVariant v;
    if (v.makeBuffer() == nullptr || (length > 0 && !v.setBufferData(data, length))) {
        throw kJxExceptionNoMemory;
    }
    return v;
}

// The name of a reply value: a buffer's bytes or a string; else "".
JxString nameOf(const JxVariant& v) {
    if (v.type() == JxVariant::kBuffer) return v.bufferToString();
    if (const JxString* s = v.asString()) return *s;
    return JxString();
}

// Assembles the value byte by byte, lowest byte first, so it works at unaligned addresses and on
// hosts of either byte order. put32() is its exact counterpart.
uint32_t get32(const uint8_t* p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

void put32(uint8_t* p, uint32_t v) {
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
    p[2] = uint8_t(v >> 16);
    p[3] = uint8_t(v >> 24);
}

// A record's name field: bytes up to the NUL, at most the field.
JxString recordName(const uint8_t* field, uint32_t bytes) {
    const void* nul = std::memchr(field, 0, bytes);
    const uint32_t n = nul ? uint32_t(static_cast<const uint8_t*>(nul) - field) : bytes;
    JxString s;
    s.assignBytes(reinterpret_cast<const char*>(field), int32_t(n));
    return s;
}

// Inverse of framesForLengthCode(): a new length must be added to both. 0 means the frame count
// cannot be sent, and writeIR() refuses it.
uint32_t lengthCodeFor(uint32_t frames) {
    switch (frames) {
    case 512: return 1;
    case 1024: return 2;
    case 2048: return 3;
    default: return 0;
    }
}

using CacheLock = std::lock_guard<JxMutex>;

}  // namespace

KasmoLibrarianService::KasmoLibrarianService(JxEdLibNotificationCenter* owner, devicelib::ports::IDevicePort* port,
                                             uint32_t deviceId, uint32_t deviceVersion, uint32_t extraValue)
    : KasmoServiceBase(owner, port, deviceId, deviceVersion, extraValue) {
    name_.assign("Librarian");
    timeCriticalReader_ = true;
    // Starts with two blank entries. They count for nothing until setlistsValid_ is set by a
    // fetch, which resizes the table to what the unit reports.
    resetSetlistCache(2);
}

KasmoLibrarianService::~KasmoLibrarianService() {
    // Closed here and not left to the base destructor, which runs when this class's own members
    // are already destroyed.
    finalClose();
    clearSetlistCache();
}

// Puts the session flags back and marks the setlist and impulse response tables stale without
// emptying them. The preset lists have their own flags, which this does not touch; close() drops
// them by clearing the setlist table first.
void KasmoLibrarianService::resetSession() {
    quiet_ = false;
    abortRequested_ = false;
    CacheLock hold(cacheMutex_);
    setlistsValid_ = false;
    impulseResponsesValid_ = false;
}

int32_t KasmoLibrarianService::open() {
    resetSession();
    return KasmoServiceBase::open();
}

int32_t KasmoLibrarianService::close() {
    clearSetlistCache();
    resetSession();
    return KasmoServiceBase::close();
}

// Sends nothing to the unit: an existing engine is all this service needs to count as ready.
int32_t KasmoLibrarianService::handshake() {
    return engine_ != nullptr ? 0 : kRefused;
}

// Hands a decoded message to the engine, where send() is waiting for its reply. Empty bodies,
// undecodable ones and those that decode to null are dropped, and the result is 0 in every case.
int32_t KasmoLibrarianService::handleMessage(const ServiceFrameHeader& header, const uint8_t* body) {
    if (body == nullptr || header.length == 0) return 0;
    JxVariant value;
    // readMsgPack() signals success with a nonzero result, the reverse of the codes used elsewhere
    // here.
    if (readMsgPack(body, header.length, value, false) != 0 && !value.isNull()) {
        if (CorvaneXferEngine* e = engine_.get()) e->handleReply(value);
    }
    return 0;
}

// Returns the engine's own code, unmapped. Callers that must tell engine codes apart, or that add
// a shape error of their own before mapping, use this one; the rest use request().
int32_t KasmoLibrarianService::send(uint8_t op, const JxVariant& a, JxVariant& reply) {
    // Cleared first so that a failed call cannot leave an earlier answer in a variable that is
    // used for two requests, as readImpulseResponse() does.
    reply.setNull();
    CorvaneXferEngine* e = engine_.get();
    if (e == nullptr) return kNotConnected;
    return e->sendRequest(kServiceId, op, a, reply);
}

int32_t KasmoLibrarianService::request(uint8_t op, const JxVariant& a, JxVariant& reply) {
    const int32_t code = send(op, a, reply);
    // kNotConnected is already a code of this service, so it passes unchanged instead of being
    // mapped as an engine error.
    return code == kNotConnected ? code : mapServiceError(code);
}

// Gives up the connection as soon as the reply is in, so that the caller updates the cache and
// posts its notices without holding it. The caller must not send anything more under this hold.
int32_t KasmoLibrarianService::requestAndLeave(RequestHold& hold, uint8_t op, const JxVariant& a) {
    JxVariant reply;
    const int32_t code = request(op, a, reply);
    hold.release();
    return code;
}

int32_t KasmoLibrarianService::sendEmpty(uint8_t op) {
    JxVariant reply;
    return send(op, args(), reply);
}

// Must be called before the request goes out, since the unit's report may arrive ahead of the
// reply. It covers one report within the echo window and does nothing when there is no Notify
// service.
void KasmoLibrarianService::ignoreOnce(uint32_t code) {
    if (KasmoNotifyService* n = notify_.load()) n->addIgnore(code, true, kEchoWindowMs);
}

void KasmoLibrarianService::postLibrarian(const char* name, const JxVariant& payload) {
    if (owner_ != nullptr) owner_->postNotification(JxString(name), nullptr, payload);
}

// --- UI lock ------------------------------------------------------------------

int32_t KasmoLibrarianService::lockDeviceUI() {
    // Locks nest through uiLockDepth_: only the step from 0 to 1 talks to the unit, and further
    // calls just raise the count and return 0. A refused lock is not counted, so the caller must
    // not unlock after one.
    RequestHold hold(*this);
    int32_t result = 0;
    if (uiLockDepth_ == 0) {
        if (!(opened_ && handshaken_ && engine_ != nullptr)) {
            result = kNotConnected;
        } else {
            int32_t code = 0;
            for (int32_t attempt = 1; attempt <= kLockAttempts; ++attempt) {
                code = sendEmpty(kOpLockUI);
                // A unit that does not answer is not busy: asking again only waits longer.
                if (code == 0 || code == CorvaneXferEngine::kTimedOut) break;
                if (attempt < kLockAttempts) platform::clock::sleepMs(kLockRetryMs);
            }
            // sendEmpty() gives raw engine codes, so the timeout is translated by hand and every
            // other failure becomes the single refused code.
            result = code == CorvaneXferEngine::kTimedOut ? kUnanswered
                                                          : mapServiceError(code == 0 ? 0 : kLockRefused);
        }
    }
    // The unit may have locked its screen without answering: counted as held,
    // so that the caller's unlock releases it.
    if (result >= 0 || result == kUnanswered) ++uiLockDepth_;
    return result;
}

int32_t KasmoLibrarianService::unlockDeviceUI(bool force) {
    RequestHold hold(*this);
    // A depth of 1 makes the unlock go out whatever the count was, even 0, and the decrement below
    // then leaves it at 0.
    if (force) uiLockDepth_ = 1;
    int32_t result = 0;
    // Only the outermost unlock is sent: from depth 3 the count drops to 2 and nothing reaches the
    // unit.
    if (uiLockDepth_ == 1) {
        result = opened_ && handshaken_ && engine_ != nullptr ? mapServiceError(sendEmpty(kOpUnlockUI))
                                                              : kNotConnected;
    }
    // The count falls even if the unlock could not be sent, so one failed call does not keep later
    // locks from being sent. It never goes below 0.
    if (uiLockDepth_ > 0) --uiLockDepth_;
    return result;
}

// Unlocks the unit's screen for a while without changing uiLockDepth_. The result is meant for
// resumeDeviceUILock(): the depth to restore, 0 if no lock was held, or -1 if the unit could not
// be unlocked.
int32_t KasmoLibrarianService::suspendDeviceUILock() {
    RequestHold hold(*this);
    const int32_t depth = uiLockDepth_;
    if (depth <= 0) return 0;
    if (!(opened_ && handshaken_ && engine_ != nullptr)) return -1;
    return sendEmpty(kOpUnlockUI) == 0 ? depth : -1;
}

void KasmoLibrarianService::resumeDeviceUILock(int32_t depth) {
    // 0 and -1 from suspendDeviceUILock() both end here, so its result can be passed on unchecked.
    if (depth <= 0) return;
    RequestHold hold(*this);
    if (opened_ && handshaken_ && engine_ != nullptr && sendEmpty(kOpLockUI) == 0) uiLockDepth_ = depth;
}

// --- library cache ------------------------------------------------------------

void KasmoLibrarianService::resetSetlistCache(uint32_t count) {
    // Rebuilds the table with count blank entries, which loses every cached preset list.
    // fetchSetlists() and fetchSetlistPresets() call this with cacheMutex_ already held, and it is
    // locked again here, so JxMutex has to allow the same thread to lock it repeatedly.
    clearSetlistCache();
    CacheLock hold(cacheMutex_);
    for (uint32_t i = 0; i < count; ++i) {
        auto entry = std::make_unique<CACHEDSETLIST>();
        entry->node.id = 0;
        setlists_.push_back(std::move(entry));
    }
    setlistsValid_ = false;
}

void KasmoLibrarianService::clearSetlistCache() {
    CacheLock hold(cacheMutex_);
    setlists_.clear();
    setlistsValid_ = false;
}

int32_t KasmoLibrarianService::fetchSetlists() {
    RequestHold hold(*this);
    if (!hold.ready()) return kNotConnected;
    JxVariant reply;
    const int32_t code = request(kOpListSetlists, JxVariant(), reply);
    if (code < 0) return code;
    // Declared outside the branch below because list may point into it until the end of the
    // method.
    JxVariant fallback;
    const JxVariantArray* list = reply.asArray();
    // Two models may answer with something other than an array. For them a list of one is made up,
    // [{0: "PRESETS"}], in the same layout as a real reply, so the decoding below needs no special
    // case. On other models it is an error.
    if (list == nullptr) {
        const uint32_t id = KasmoServiceBase::deviceId();
        if (id != kDefaultModel && id != kOtherModel) return mapServiceError(kBadShape);
        // The supported unit has one setlist, number 0.
        JxVariant only;
        only.makeDictionary();
        only[JxVariant(uint32_t(0))] = JxVariant("PRESETS");
        fallback.makeArray();
        fallback.append(only);
        list = fallback.asArray();
    }
    CacheLock cache(cacheMutex_);
    // Rebuilt only when the number of setlists changed; otherwise the nodes are overwritten in
    // place and the preset lists already fetched survive.
    if (setlists_.size() != list->count()) resetSetlistCache(list->count());
    for (uint32_t i = 0; i < list->count(); ++i) decodeSetlistEntry(setlists_[i]->node, list->at(i));
    setlistsValid_ = true;
    return code;
}

// Replaces the cached preset list of one setlist with the unit's. If the request fails or the
// reply is no array, the old list and its flag stay as they were.
int32_t KasmoLibrarianService::fetchSetlistPresets(uint32_t setlist) {
    if (setlist > 0xFF) return kBadArgument;
    RequestHold hold(*this);
    if (!hold.ready()) return kNotConnected;
    JxVariant a = args();
    a[tag(0, kTagSetlist)] = JxVariant(uint8_t(setlist));
    a[tag(1, kTagConstant)] = JxVariant(int32_t(2));
    JxVariant reply;
    const int32_t code = request(kOpListPresets, a, reply);
    if (code < 0) return code;
    const JxVariantArray* list = reply.asArray();
    if (list == nullptr) return mapServiceError(kBadShape);
    CacheLock cache(cacheMutex_);
    // The preset list can be asked for before the setlists are known. Growing the table discards
    // the other entries and leaves setlistsValid_ false, so the setlist names are fetched when
    // next needed.
    if (setlist >= setlists_.size()) resetSetlistCache(setlist + 1);
    CACHEDSETLIST& entry = *setlists_[setlist];
    entry.presets.clear();
    for (uint32_t i = 0; i < list->count(); ++i) {
        FILENODE node;
        // The decoder's result is not checked on purpose of position: an entry it rejects still
        // takes its place in the list, so that index and preset stay aligned, but the decoder does
        // not mark it valid.
        decodePresetEntry(node, list->at(i));
        entry.presets.push_back(node);
    }
    entry.presetsValid = true;
    return code;
}

// Rebuilds the whole impulse response table. It always ends with kSlotCount entries, but
// impulseResponsesValid_ is set only when the unit answered properly, so after a failure the next
// lookup asks again.
int32_t KasmoLibrarianService::fetchImpulseResponses() {
    int32_t code = kNotConnected;
    JxVariant reply;
    if (RequestHold hold(*this); hold.ready()) {
        JxVariant a = args();
        a[tag(0, kTagConstant)] = JxVariant(int32_t(2));
        code = send(kOpListIRs, a, reply);
        // Released before cacheMutex_ is taken; the reply is a local variable and needs no
        // connection any more.
        hold.release();
        if (code >= 0) {
            // A null reply, or a string value without a string, means there are no impulse
            // responses and is turned into an empty list. Any other type that is not an array is
            // an error.
            if (reply.isNull() || (reply.type() == JxVariant::kString && reply.asString() == nullptr)) {
                reply.makeArray();
            } else if (reply.asArray() == nullptr) {
                code = kBadShape;
            }
        }
        code = mapServiceError(code);
    }
    CacheLock cache(cacheMutex_);
    impulseResponses_.clear();
    impulseResponsesValid_ = false;
    FILENODE empty;
    // An empty slot is a known state, not a stale one, so it is marked valid. slotLookup()
    // recognises it by its id, kNoId.
    empty.valid = true;
    impulseResponses_.assign(kSlotCount, empty);
    if (code < 0) return code;
    const JxVariantArray* list = reply.asArray();
    for (uint32_t i = 0; i < list->count(); ++i) {
        FILENODE node;
        decodeImpulseResponseEntry(node, list->at(i));
        // Entries are placed by id, not by their position in the reply: id 3 goes to index 3 even
        // if it came first. Ids outside the table are dropped, and of two entries with one id the
        // later wins.
        if (node.id < kSlotCount) impulseResponses_[node.id] = node;
    }
    impulseResponsesValid_ = true;
    return code;
}

// Returns a copy, so the caller can use it after the mutex is released. A blank node stands for an
// unknown index or a stale table, and callers test its valid flag.
KasmoLibrarianService::FILENODE KasmoLibrarianService::getCachedSetlist(uint32_t setlist) {
    CacheLock hold(cacheMutex_);
    if (setlistsValid_ && setlist < setlists_.size()) return setlists_[setlist]->node;
    return FILENODE();
}

KasmoLibrarianService::FILENODE KasmoLibrarianService::getCachedPreset(uint32_t setlist, uint32_t preset) {
    CacheLock hold(cacheMutex_);
    if (setlist < setlists_.size() && setlists_[setlist]->presetsValid &&
        preset < setlists_[setlist]->presets.size()) {
        return setlists_[setlist]->presets[preset];
    }
    return FILENODE();
}

// All or nothing: one stale entry makes the copy fail and leaves out empty. The copy is sent back
// to the unit as a whole table by movePreset() and reorderPresets(), so a stale name in it would
// be written to the unit.
bool KasmoLibrarianService::copySetlistPresets(uint32_t setlist, std::vector<FILENODE>& out) {
    out.clear();
    CacheLock hold(cacheMutex_);
    if (setlist >= setlists_.size() || !setlists_[setlist]->presetsValid) return false;
    const std::vector<FILENODE>& presets = setlists_[setlist]->presets;
    if (!std::all_of(presets.begin(), presets.end(), [](const FILENODE& n) { return n.valid; })) return false;
    out = presets;
    return true;
}

bool KasmoLibrarianService::getCachedImpulseResponse(uint32_t index, FILENODE& out) {
    CacheLock hold(cacheMutex_);
    FILENODE copy;
    if (impulseResponsesValid_) {
        if (index >= impulseResponses_.size()) return false;
        copy = impulseResponses_[index];
    }
    // A filled slot must carry its own index as id. If it does not, the table is out of step with
    // the unit, so it is marked stale, and the next lookup fetches it again.
    if (copy.id == kNoId || copy.id == index) {
        out = copy;
        return true;
    }
    impulseResponsesValid_ = false;
    return false;
}

void KasmoLibrarianService::invalidateSetlist(uint32_t setlist) {
    CacheLock hold(cacheMutex_);
    if (setlist < setlists_.size()) setlists_[setlist]->node.valid = false;
}

// Lowers the flag of this entry alone. getPresetName() then fetches the list again for it, while
// names of the other presets are still served from the cache.
void KasmoLibrarianService::invalidatePreset(uint32_t setlist, uint32_t preset) {
    CacheLock hold(cacheMutex_);
    if (setlist < setlists_.size() && preset < setlists_[setlist]->presets.size()) {
        setlists_[setlist]->presets[preset].valid = false;
    }
}

void KasmoLibrarianService::invalidateSetlistPresets(uint32_t setlist) {
    CacheLock hold(cacheMutex_);
    if (setlist < setlists_.size()) setlists_[setlist]->presetsValid = false;
}

// Unlike the setlist and preset versions this also empties the table, so until the next fetch a
// direct name update finds no slot to write to.
void KasmoLibrarianService::invalidateImpulseResponses() {
    CacheLock hold(cacheMutex_);
    impulseResponses_.clear();
    impulseResponsesValid_ = false;
}

// Repeats in the cache what the unit did to its list: the preset is taken out and put in at the
// target, and those between shift by one. With A B C D, moving 1 to 3 gives A C D B, and moving 3
// to 1 gives A D B C.
void KasmoLibrarianService::moveCachedPreset(uint32_t setlist, uint32_t from, uint32_t to) {
    CacheLock hold(cacheMutex_);
    if (setlist >= setlists_.size()) return;
    CACHEDSETLIST& entry = *setlists_[setlist];
    std::vector<FILENODE>& p = entry.presets;
    if (from >= p.size() || to >= p.size()) return;
    if (entry.presetsValid && p[from].valid && p[to].valid) {
        const FILENODE moved = p[from];
        if (from < to) {
            std::move(p.begin() + from + 1, p.begin() + to + 1, p.begin() + from);
        } else {
            // When moving towards the front the ranges overlap the other way, so the copy runs
            // from the back; a forward copy would overwrite entries before they were moved.
            std::move_backward(p.begin() + to, p.begin() + from, p.begin() + from + 1);
        }
        p[to] = moved;
    } else {
        // Fetching here could stall the Notify reader behind a reply that
        // arrives as a notification: the next query fetches instead.
        entry.presetsValid = false;
    }
}

// Changes the name only. An entry that was stale stays stale and is still fetched again.
void KasmoLibrarianService::renameCachedPreset(uint32_t setlist, uint32_t preset, const JxString& name) {
    CacheLock hold(cacheMutex_);
    if (setlist < setlists_.size() && preset < setlists_[setlist]->presets.size()) {
        setlists_[setlist]->presets[preset].name = name;
    }
}

// Also marks the slot valid, since the name now comes straight from the unit or from a rename it
// accepted.
void KasmoLibrarianService::setCachedImpulseResponseName(uint32_t index, const JxString& name) {
    CacheLock hold(cacheMutex_);
    if (index < impulseResponses_.size()) {
        impulseResponses_[index].name = name;
        impulseResponses_[index].valid = true;
    }
}

// The size of the table whether or not it is valid; getSetlistCount() makes sure of a fetch first.
uint32_t KasmoLibrarianService::cachedSetlistCount() {
    CacheLock hold(cacheMutex_);
    return uint32_t(setlists_.size());
}

bool KasmoLibrarianService::setlistsValid() {
    CacheLock hold(cacheMutex_);
    return setlistsValid_;
}

bool KasmoLibrarianService::presetsValid(uint32_t setlist) {
    CacheLock hold(cacheMutex_);
    return setlist < setlists_.size() && setlists_[setlist]->presetsValid;
}

bool KasmoLibrarianService::impulseResponsesValid() {
    CacheLock hold(cacheMutex_);
    return impulseResponsesValid_;
}

uint32_t KasmoLibrarianService::impulseResponseTableSize() {
    CacheLock hold(cacheMutex_);
    return uint32_t(impulseResponses_.size());
}

// --- decoders -----------------------------------------------------------------

void KasmoLibrarianService::decodeSetlistEntry(FILENODE& node, const JxVariant& element) {
    // An entry has the form {id: name}, and only its first pair is read. Anything else leaves the
    // node without its valid flag.
    node.clear();
    node.id = 0;
    const JxVariantDictionary* d = element.asDictionary();
    if (d == nullptr || d->count() == 0) return;
    auto first = d->begin();
    node.id = first.key().toUInt16();
    node.name = nameOf(first.value());
    node.valid = true;
}

// Accepts two forms, {id: name} and {id: {kTagName: name}}. In the second, a field with any other
// key makes the entry invalid, and its id and name are reset.
int32_t KasmoLibrarianService::decodePresetEntry(FILENODE& node, const JxVariant& element) {
    node.clear();
    node.id = 0;
    const JxVariantDictionary* d = element.asDictionary();
    if (d == nullptr || d->count() == 0) return mapServiceError(kBadShape);
    auto first = d->begin();
    node.id = first.key().toUInt16();
    if (const JxVariantDictionary* fields = first.value().asDictionary()) {
        for (auto f = fields->begin(); !f.atEnd(); f.next()) {
            if (f.key().isInteger() && f.key().toUInt32() == kTagName) {
                node.name = nameOf(f.value());
            } else {
                node.id = kNoId;
                node.name = JxString();
                return mapServiceError(kBadShape);
            }
        }
    } else {
        node.name = nameOf(first.value());
    }
    node.valid = true;
    return 0;
}

int32_t KasmoLibrarianService::decodeImpulseResponseEntry(FILENODE& node, const JxVariant& element) {
    node.clear();
    node.id = 0;
    const JxVariantDictionary* d = element.asDictionary();
    if (d == nullptr) return mapServiceError(kBadShape);
    // A single pair is read as {id: name}. A dictionary with more pairs is taken as a set of
    // fields, where the id is the value under kTagSlot and not a key.
    if (d->count() == 1) {
        auto only = d->begin();
        node.id = only.key().toUInt16();
        node.name = nameOf(only.value());
        node.valid = true;
        return 0;
    }
    for (auto f = d->begin(); !f.atEnd(); f.next()) {
        const uint32_t key = f.key().isInteger() ? f.key().toUInt32() : 0;
        if (key == kTagSlot) {
            node.id = f.value().toUInt16();
        } else if (key == kTagName) {
            node.name = nameOf(f.value());
        } else if (key == kTagUuid) {
            if (f.value().type() == JxVariant::kBuffer) node.uuid = f.value().bufferToString();
        } else {
            node.clear();
            return mapServiceError(kBadShape);
        }
    }
    node.valid = true;
    return 0;
}

// Starts from a blank description, so a field the unit left out keeps its default. hasUuid tells a
// missing uuid from one that was sent empty.
void KasmoLibrarianService::decodeImpulseResponseDescription(const JxVariant& reply, IRDescription& out) {
    out = IRDescription();
    const JxVariantDictionary* d = reply.asDictionary();
    if (d == nullptr) return;
    for (auto f = d->begin(); !f.atEnd(); f.next()) {
        if (!f.key().isInteger()) continue;
        switch (f.key().toUInt32()) {
        case kTagName:
            if (f.value().type() == JxVariant::kBuffer) out.name = f.value().bufferToString();
            break;
        case kTagChannels: out.channels = f.value().toUInt32(); break;
        case kTagLengthCode: out.lengthCode = f.value().toUInt32(); break;
        case kTagUuid:
            if (f.value().type() == JxVariant::kBuffer) {
                out.hasUuid = true;
                out.uuid = f.value().bufferToString();
            }
            break;
        default: break;
        }
    }
}

// 0 marks an unknown code; readImpulseResponse() must stop there, because the sample size is
// computed from this result.
uint32_t KasmoLibrarianService::framesForLengthCode(uint32_t code) {
    switch (code) {
    case 1: return 512;
    case 2: return 1024;
    case 3: return 2048;
    default: return 0;
    }
}

// Writes the list in the second form decodePresetEntry() reads: a preset with id 7 named Lead
// becomes {7: {kTagName: "Lead"}}. The order of entries gives the new order, while each keeps its
// id. Returns false if appending or packing fails.
bool KasmoLibrarianService::packSetlistTable(const std::vector<FILENODE>& entries, JxBuffer& out) {
    JxVariant table;
    table.makeArray();
    for (const FILENODE& e : entries) {
        JxVariant fields;
        fields.makeDictionary();
        fields[JxVariant(uint32_t(kTagName))] = JxVariant(e.name);
        JxVariant element;
        element.makeDictionary();
        element[JxVariant(uint16_t(e.id))] = fields;
        if (!table.append(element)) return false;
    }
    return writeMsgPack(table, out, kMsgPackFixedWidthValues | kMsgPackFixedWidthKeys);
}

// Adds the samples as little-endian 32-bit words and lets the sum wrap: the words 1 and 0xFFFFFFFF
// give 0. The caller must make sure that words * 4 bytes can be read.
uint32_t KasmoLibrarianService::irSampleChecksum(const uint8_t* samples, uint32_t words) {
    uint32_t sum = 0;
    for (uint32_t i = 0; i < words; ++i) sum += get32(samples + size_t(i) * 4);
    return sum;
}

// --- presets and setlists -------------------------------------------------------

int32_t KasmoLibrarianService::readPreset(int32_t setlist, int32_t preset, JxBuffer& out, bool& isDefault,
                                          JxVariant& info) {
    // Fetches one preset's data. The name is looked up first, so a preset that is missing from the
    // list fails before any data is requested. On success info holds the name beside whatever the
    // caller had put in it.
    out.reset();
    isDefault = false;
    if (!wireIndex(setlist) || !wireIndex(preset)) return kBadArgument;
    RequestHold hold(*this);
    if (!hold.ready()) return kNotConnected;
    JxVariant presetInfo;
    const int32_t infoCode = getPresetInfo(setlist, preset, presetInfo);
    if (infoCode < 0) return infoCode;
    if (info.asDictionary() == nullptr) info.makeDictionary();
    info["name"] = presetInfo["name"];
    JxVariant a = presetArgs(setlist, preset);
    a[tag(2, kTagConstant)] = JxVariant(int32_t(2));
    JxVariant reply;
    // Sent unmapped, because a wrong reply type adds kBadShape below and the code must pass
    // through mapServiceError() only once, at the end.
    int32_t code = send(kOpReadPreset, a, reply);
    if (code >= 0) {
        // A null reply means the slot has no stored preset: the caller gets the default form, and
        // isDefault tells it so. An empty buffer is different and gives an empty result with
        // isDefault false.
        if (reply.isNull()) {
            const JxBuffer& form = defaultPresetForm();
            if (!out.append(form.data(), form.length())) throw kJxExceptionNoMemory;
            isDefault = true;
        } else if (reply.type() == JxVariant::kBuffer) {
            if (reply.count() > 0 && !out.append(reply.getBufferData(), reply.count())) {
                throw kJxExceptionNoMemory;
            }
        } else {
            code = kBadShape;
        }
    }
    return code == kNotConnected ? code : mapServiceError(code);
}

int32_t KasmoLibrarianService::writePreset(int32_t setlist, int32_t preset, const JxBuffer& form,
                                           const JxString* name, const JxVariant&, bool waitForSave) {
    if (!wireIndex(setlist) || !wireIndex(preset)) return kBadArgument;
    const JxString clean = name ? sanitizeDeviceName(*name, kPresetNameChars) : JxString();
    RequestHold hold(*this);
    if (!hold.ready()) return kNotConnected;
    // Read once, so that the suppression, the waiter and their removal all go to the same service
    // even if notify_ changes meanwhile.
    KasmoNotifyService* n = notify_.load();
    // The save wait needs the Notify service; without it the save cannot be confirmed.
    if (waitForSave && n == nullptr) return kNotConnected;
    // The position is part of each key, so leaving out the optional name at 2 does not move the
    // data from 6.
    JxVariant a = presetArgs(setlist, preset);
    if (name) a[tag(2, kTagName)] = JxVariant(clean);
    a[tag(6, kTagData)] = bufferOf(form.data(), form.length());
    if (waitForSave) {
        // All three steps come before the request, because the save may be reported before the
        // reply is in. An earlier ignore for this code is lifted, or the report waited for would
        // be swallowed.
        n->beginSuppress(kEchoWindowMs);
        n->removeIgnore(kEchoPresetSaved);
        n->registerWaiter(kEchoPresetSaved);
    } else {
        ignoreOnce(kEchoPresetRenamed);
        // The unit's reports of these stores are no save of the edit buffer:
        // the editor would take a written slot for the preset it holds. Not
        // once: a setlist's writes follow one another faster than their reports.
        if (n != nullptr) n->addIgnore(kEchoPresetStored, false, kEchoWindowMs);
    }
    JxVariant reply;
    int32_t code = request(name ? kOpWriteNamedPreset : kOpWritePreset, a, reply);
    if (waitForSave) {
        // Nothing comes after a failed write: only a write is waited for.
        const bool saved = n->waitFor(kEchoPresetSaved, code >= 0 ? kSaveWaitMs : 0) == 0;
        // The unit reported the save: only its reply came too late.
        if (saved && code == mapServiceError(CorvaneXferEngine::kTimedOut)) code = 0;
        // The caller gets control back only after the settle time, and only when a report came and
        // the code is no error. A successful reply without a report returns its code without
        // settling.
        if (saved && code >= 0) {
            platform::clock::sleepMs(kSaveSettleMs);
        }
        // Has to run on each path after beginSuppress(), which is why a failed write also passes
        // through here instead of returning early.
        n->endSuppress();
    }
    hold.release();
    // Unanswered, the slot may hold the write: it is read again.
    if (code == kUnanswered) invalidatePreset(uint32_t(setlist), uint32_t(preset));
    if (code < 0) return code;
    // The cached name is marked stale instead of replaced, so the next query takes it from the
    // unit.
    invalidatePreset(uint32_t(setlist), uint32_t(preset));
    // With quiet_ set, the write still happens and the cache entry still goes stale; only the
    // notices to listeners are held back.
    if (!quiet_) {
        JxVariant payload = hostPresetChange(setlist, preset);
        postLibrarian(kLibrarianPresetChanged, payload);
        if (name) {
            payload["name"] = clean;
            postLibrarian(kLibrarianPresetRenamed, payload);
        }
    }
    return code;
}

// Unlike a write, a successful rename puts the name into the cache directly. The cached and
// announced name is the sanitized one that was sent, which may differ from the argument.
int32_t KasmoLibrarianService::renamePreset(int32_t setlist, int32_t preset, const JxString& name) {
    if (!wireIndex(setlist) || !wireIndex(preset)) return kBadArgument;
    const JxString clean = sanitizeDeviceName(name, kPresetNameChars);
    RequestHold hold(*this);
    if (!hold.ready()) return kNotConnected;
    JxVariant a = presetArgs(setlist, preset);
    a[tag(2, kTagName)] = JxVariant(clean);
    ignoreOnce(kEchoPresetRenamed);
    const int32_t code = requestAndLeave(hold, kOpRenamePreset, a);
    // Unanswered, the unit may hold either name (its report of it was ignored).
    if (code == kUnanswered) invalidatePreset(uint32_t(setlist), uint32_t(preset));
    if (code < 0) return code;
    renameCachedPreset(uint32_t(setlist), uint32_t(preset), clean);
    JxVariant payload = hostPresetChange(setlist, preset);
    payload["name"] = clean;
    postLibrarian(kLibrarianPresetRenamed, payload);
    return code;
}

// Fetches at most once. If the fresh list still has an entry that could not be decoded, the copy
// fails again and the caller gets kBadArgument instead of a partial table.
int32_t KasmoLibrarianService::ensurePresets(uint32_t setlist, std::vector<FILENODE>& presets) {
    if (copySetlistPresets(setlist, presets)) return 0;
    const int32_t code = fetchSetlistPresets(setlist);
    if (code < 0) return code;
    return copySetlistPresets(setlist, presets) ? 0 : kBadArgument;
}

// Takes no hold of its own: callers hold the connection from reading the list to writing it back,
// so that no other request comes between.
int32_t KasmoLibrarianService::sendSetlistTable(uint32_t setlist, const std::vector<FILENODE>& entries) {
    JxBuffer table;
    if (!packSetlistTable(entries, table)) return kBadArgument;
    JxVariant a = args();
    a[tag(0, kTagSetlist)] = JxVariant(uint8_t(setlist));
    a[tag(1, kTagData)] = bufferOf(table.data(), table.length());
    a[tag(2, kTagConstant)] = JxVariant(int32_t(2));
    JxVariant reply;
    return request(kOpWriteTable, a, reply);
}

int32_t KasmoLibrarianService::movePreset(int32_t setlist, int32_t from, int32_t to) {
    if (from == to) return 0;
    // The positions are not sent to the unit, so they need not fit in 8 bits; they are checked
    // against the size of the list once it is known.
    if (!wireIndex(setlist) || from < 0 || to < 0) return kBadArgument;
    RequestHold hold(*this);
    if (!hold.ready()) return kNotConnected;
    std::vector<FILENODE> presets;
    int32_t code = ensurePresets(uint32_t(setlist), presets);
    if (code < 0) return code;
    if (!presets.empty()) {
        if (uint32_t(from) >= presets.size() || uint32_t(to) >= presets.size()) return kBadArgument;
        const FILENODE moved = presets[from];
        presets.erase(presets.begin() + from);
        // to is the position after the removal. The largest index allowed, size - 1, equals the
        // shortened list's end, so the insertion is valid there too.
        presets.insert(presets.begin() + to, moved);
        code = sendSetlistTable(uint32_t(setlist), presets);
    }
    hold.release();
    // Without an answer the order on the unit is unknown, so the whole list goes stale, not just
    // one entry.
    if (code == kUnanswered) invalidateSetlistPresets(uint32_t(setlist));
    if (code < 0) return code;
    moveCachedPreset(uint32_t(setlist), uint32_t(from), uint32_t(to));
    JxVariant payload = hostChange("setlistIndex", setlist);
    payload["source"] = uint32_t(from);
    payload["target"] = uint32_t(to);
    postLibrarian(kLibrarianPresetMoved, payload);
    return code;
}

// Goes by position and leaves the order alone: name i replaces the name of preset i, and the table
// is written back in one request. Names beyond the list are ignored, and presets beyond the given
// names keep theirs.
int32_t KasmoLibrarianService::reorderPresets(int32_t setlist, const JxVariant& names) {
    if (!wireIndex(setlist)) return kBadArgument;
    RequestHold hold(*this);
    if (!hold.ready()) return kNotConnected;
    std::vector<FILENODE> presets;
    int32_t code = ensurePresets(uint32_t(setlist), presets);
    if (code < 0) return code;
    if (presets.empty()) return 0;
    const JxVariantArray* given = names.asArray();
    const uint32_t count = given ? given->count() : 0;
    for (uint32_t i = 0; i < presets.size() && i < count; ++i) {
        const JxVariant& v = given->at(i);
        const JxString name = v.type() == JxVariant::kBuffer ? v.bufferToString() : v.toString();
        // A lone tab is the marker for leaving this preset's name as it is. It is compared before
        // sanitizing.
        if (name != "\t") presets[i].name = sanitizeDeviceName(name, kPresetNameChars);
    }
    code = sendSetlistTable(uint32_t(setlist), presets);
    hold.release();
    // The cached list is dropped even on success, so the next query reads the names as the unit
    // stored them.
    if (code >= 0 || code == kUnanswered) invalidateSetlistPresets(uint32_t(setlist));
    return code;
}

int32_t KasmoLibrarianService::clearPreset(int32_t setlist, int32_t preset) {
    if (!wireIndex(setlist) || !wireIndex(preset)) return kBadArgument;
    RequestHold hold(*this);
    if (!hold.ready()) return kNotConnected;
    JxVariant a = presetArgs(setlist, preset);
    ignoreOnce(kEchoPresetRenamed);
    const int32_t code = requestAndLeave(hold, kOpClearPreset, a);
    if (code == kUnanswered) invalidatePreset(uint32_t(setlist), uint32_t(preset));
    if (code < 0) return code;
    // The name in the notice below is fixed text, not a reply from the unit; the cache entry is
    // stale, so a later query fetches the real one.
    invalidatePreset(uint32_t(setlist), uint32_t(preset));
    if (!quiet_) {
        JxVariant payload = hostPresetChange(setlist, preset);
        postLibrarian(kLibrarianPresetChanged, payload);
        payload["name"] = "New Preset";
        postLibrarian(kLibrarianPresetRenamed, payload);
    }
    return code;
}

int32_t KasmoLibrarianService::renameSetlist(int32_t setlist, const JxString& name) {
    if (!wireIndex(setlist)) return kBadArgument;
    const JxString clean = sanitizeDeviceName(name, kSetlistNameChars);
    RequestHold hold(*this);
    if (!hold.ready()) return kNotConnected;
    JxVariant a = args();
    a[tag(0, kTagSetlist)] = JxVariant(uint8_t(setlist));
    a[tag(1, kTagName)] = JxVariant(clean);
    ignoreOnce(kEchoSetlistRenamed);
    const int32_t code = requestAndLeave(hold, kOpRenameSetlist, a);
    if (code == kUnanswered) invalidateSetlist(uint32_t(setlist));
    if (code < 0) return code;
    // Only the name is stale. The setlist's cached presets keep their own flag and remain usable.
    invalidateSetlist(uint32_t(setlist));
    JxVariant payload = hostChange("setlistIndex", setlist);
    payload["name"] = clean;
    postLibrarian(kLibrarianSetlistRenamed, payload);
    return code;
}

// The setlist travels as 16 bits here, hence the wider range than the 8-bit check in the other
// methods. endSetlistUpdate() sends the matching end request.
int32_t KasmoLibrarianService::beginSetlistUpdate(int32_t setlist) {
    if (setlist < 0 || setlist > 0xFFFF) return kBadArgument;
    RequestHold hold(*this);
    if (!hold.ready()) return kNotConnected;
    JxVariant a = args();
    a[tag(0, kTagSetlist)] = JxVariant(uint16_t(setlist));
    const int32_t code = requestAndLeave(hold, kOpBeginUpdate, a);
    return code;
}

int32_t KasmoLibrarianService::endSetlistUpdate() {
    RequestHold hold(*this);
    if (!hold.ready()) return kNotConnected;
    const int32_t code = requestAndLeave(hold, kOpEndUpdate, args());
    return code;
}

int32_t KasmoLibrarianService::getSetlistCount(uint32_t& count) {
    count = 0;
    RequestHold hold(*this);
    if (!hold.ready()) return kNotConnected;
    if (!setlistsValid()) {
        // Called under the hold taken above and takes another itself, so RequestHold has to nest
        // on one thread. Several methods here depend on that.
        const int32_t code = fetchSetlists();
        if (code < 0) return code;
    }
    count = cachedSetlistCount();
    return 0;
}

int32_t KasmoLibrarianService::getSetlistName(int32_t setlist, JxString& name) {
    name = JxString();
    if (setlist < 0) return kBadArgument;
    RequestHold hold(*this);
    if (!hold.ready()) return kNotConnected;
    FILENODE node = getCachedSetlist(uint32_t(setlist));
    if (!node.valid) {
        const int32_t code = fetchSetlists();
        if (code < 0) return code;
        node = getCachedSetlist(uint32_t(setlist));
        // Still not valid after a fresh fetch means that the unit has no such setlist or sent an
        // entry that could not be decoded.
        if (!node.valid) return kBadArgument;
    }
    name = node.name;
    return 0;
}

int32_t KasmoLibrarianService::getPresetCount(int32_t setlist, uint32_t& count) {
    count = 0;
    if (!wireIndex(setlist)) return kBadArgument;
    RequestHold hold(*this);
    if (!hold.ready()) return kNotConnected;
    // Reads the flag and the size under one lock, so they belong to the same list. It is asked
    // again after the fetch because the list may be marked stale in between.
    auto cached = [&](uint32_t& n) {
        CacheLock cache(cacheMutex_);
        if (uint32_t(setlist) >= setlists_.size() || !setlists_[setlist]->presetsValid) return false;
        n = uint32_t(setlists_[setlist]->presets.size());
        return true;
    };
    uint32_t n = 0;
    if (!cached(n)) {
        const int32_t code = fetchSetlistPresets(uint32_t(setlist));
        if (code < 0) return code;
        if (!cached(n)) return kBadArgument;
    }
    count = n;
    return 0;
}

int32_t KasmoLibrarianService::getPresetName(int32_t setlist, int32_t preset, JxString& name) {
    name = JxString();
    // preset only indexes the cached list, so it needs no upper limit here; an index past the end
    // is refused after the fetch.
    if (!wireIndex(setlist) || preset < 0) return kBadArgument;
    RequestHold hold(*this);
    if (!hold.ready()) return kNotConnected;
    FILENODE node = getCachedPreset(uint32_t(setlist), uint32_t(preset));
    if (!node.valid) {
        const int32_t code = fetchSetlistPresets(uint32_t(setlist));
        if (code < 0) return code;
        node = getCachedPreset(uint32_t(setlist), uint32_t(preset));
        if (!node.valid) return kBadArgument;
    }
    name = node.name;
    return 0;
}

int32_t KasmoLibrarianService::getPresetInfo(int32_t setlist, int32_t preset, JxVariant& info) {
    // info becomes a dictionary even on failure, but holds a name only on success.
    info.makeDictionary();
    JxString name;
    const int32_t code = getPresetName(setlist, preset, name);
    if (code < 0) return code;
    info["name"] = name;
    return code;
}

// Importing is not offered: out is zeroed, and the code only tells a ready connection from a
// missing one.
int32_t KasmoLibrarianService::importToTargetNode(int32_t, int32_t, uint32_t out[2]) {
    out[0] = 0;
    out[1] = 0;
    return isHandshaken() ? kUnsupported : kNotConnected;
}

// --- impulse responses --------------------------------------------------------

int32_t KasmoLibrarianService::ensureImpulseResponses() {
    // Does not check an index; it only makes sure the table as a whole is valid, fetching it at
    // most once.
    return impulseResponsesValid() ? 0 : fetchImpulseResponses();
}

// Turns a caller's index into the cached slot. An index out of range gives kBadArgument, and an
// empty slot gives kEmptySlot unless acceptEmpty is set, which writeIR() does because writing to
// an empty slot is allowed.
int32_t KasmoLibrarianService::slotLookup(int32_t index, bool acceptEmpty, FILENODE& slot) {
    if (const int32_t code = ensureImpulseResponses(); code < 0) return code;
    if (index < 0 || !getCachedImpulseResponse(uint32_t(index), slot)) return kBadArgument;
    if (slot.id == kNoId && !acceptEmpty) return kEmptySlot;
    return 0;
}

int32_t KasmoLibrarianService::getImpulseResponseCount(uint32_t& count) {
    count = 0;
    if (const int32_t code = ensureImpulseResponses(); code < 0) return code;
    // The number of slots, filled or empty, since the table is always built with kSlotCount
    // entries.
    count = impulseResponseTableSize();
    return 0;
}

// Builds a record from two requests under one hold, first the description and then the samples. On
// success the caller owns *record and must release it with std::free(); second is always set to
// null. Without record the data is still read, but only size is reported.
int32_t KasmoLibrarianService::readImpulseResponse(int32_t index, uint8_t** record, uint8_t** second,
                                                   uint32_t* size) {
    if (record) *record = nullptr;
    if (second) *second = nullptr;
    if (size) *size = 0;
    FILENODE slot;
    int32_t code = slotLookup(index, false, slot);
    if (code < 0) return code;
    RequestHold hold(*this);
    if (!hold.ready()) return kNotConnected;
    JxVariant a = slotArgs(uint8_t(slot.id));
    JxVariant reply;
    code = send(kOpDescribeIR, a, reply);
    if (code < 0) return mapServiceError(code);
    IRDescription desc;
    decodeImpulseResponseDescription(reply, desc);
    const uint32_t frames = framesForLengthCode(desc.lengthCode);
    // An unknown length code is no impulse response we can read.
    if (frames == 0) return mapServiceError(kBadShape);
    // Added to the same arguments, which already carry the slot.
    a[tag(1, kTagConstant)] = JxVariant(int32_t(2));
    code = send(kOpReadIRSamples, a, reply);
    if (code < 0) return mapServiceError(code);
    // Two channels of 1024 frames need 2 * 1024 * 4 = 8192 bytes. Computed in 64 bits so that a
    // huge channel count cannot wrap to a small number and pass the comparison with the reply's
    // length.
    const uint64_t bytes = uint64_t(desc.channels) * frames * 4;
    if (reply.type() != JxVariant::kBuffer || reply.count() < bytes) return mapServiceError(kBadShape);
    const uint32_t total = uint32_t(kJxIRHeaderSize + bytes);
    // The zero fill matters: it ends the name with a NUL and clears the header bytes that are not
    // written below.
    auto* out = static_cast<uint8_t*>(std::calloc(1, total));
    if (out == nullptr) throw kJxExceptionNoMemory;
    // The offsets used here, name at 12, frames at 56 and channels at 60, are the ones
    // writeImpulseResponseWithMeta() reads back, so change both together.
    std::memcpy(out, "JxIR", 4);
    put32(out + 4, 1);
    put32(out + 8, total);
    const uint32_t nameBytes = std::min<uint32_t>(desc.name.byteLength(), kRecordNameBytes - 1);
    if (nameBytes > 0) std::memcpy(out + 12, desc.name.cString(), nameBytes);
    put32(out + 56, frames);
    put32(out + 60, desc.channels);
    if (bytes > 0) std::memcpy(out + kJxIRHeaderSize, reply.getBufferData(), size_t(bytes));
    if (record) {
        *record = out;
    } else {
        std::free(out);
    }
    if (size) *size = total;
    return mapServiceError(code);
}

// Shared by both record formats. All arguments are checked before anything is sent, and the
// caller's samples must stay readable until the call returns.
int32_t KasmoLibrarianService::writeIR(int32_t index, const JxString& rawName, uint32_t frames, uint32_t channels,
                                       const uint8_t* samples, uint32_t sampleBytes) {
    FILENODE slot;
    int32_t code = slotLookup(index, true, slot);
    if (code < 0) return code;
    // An empty slot has no id of its own, so the index serves as the slot number.
    const uint8_t slotNumber = uint8_t(slot.id == kNoId ? index : slot.id);
    const uint32_t lengthCode = lengthCodeFor(frames);
    if (lengthCode == 0 || channels == 0 || channels > 0xFF) return kBadArgument;
    // Every channel goes, and every word sent is summed, as a read expects.
    const uint64_t bytes = uint64_t(channels) * frames * 4;
    // Must come before the checksum, which would otherwise read past the samples. Surplus bytes
    // are allowed and neither summed nor sent. With at most 255 channels of 2048 frames the size
    // is 2088960 bytes, so the later casts to 32 bits lose nothing.
    if (bytes > sampleBytes) return kBadArgument;
    const uint32_t checksum = irSampleChecksum(samples, uint32_t(bytes / 4));
    const JxString name = sanitizeDeviceName(rawName, kIRNameChars);
    RequestHold hold(*this);
    if (!hold.ready()) return kNotConnected;
    JxVariant a = slotArgs(slotNumber);
    a[tag(1, kTagChecksum)] = JxVariant(checksum);
    a[tag(3, kTagName)] = JxVariant(name);
    a[tag(4, kTagChannels)] = JxVariant(uint8_t(channels));
    a[tag(5, kTagLengthCode)] = JxVariant(uint8_t(lengthCode));
    a[tag(6, kTagData)] = bufferOf(samples, uint32_t(bytes));
    code = requestAndLeave(hold, kOpWriteIR, a);
    if (code == kUnanswered) invalidateImpulseResponses();
    if (code < 0) return code;
    // The table is dropped instead of patched because the cached slot also holds a uuid, which
    // this write does not know.
    invalidateImpulseResponses();
    JxVariant payload = hostChange("index", index);
    postLibrarian(kLibrarianIRChanged, payload);
    payload["name"] = name;
    postLibrarian(kLibrarianIRRenamed, payload);
    return code;
}

int32_t KasmoLibrarianService::writeImpulseResponse(int32_t index, const uint8_t* record, uint32_t size) {
    // This layout starts with the name at 0, followed by frames at 32 and channels at 36, with the
    // samples after the header. The size check comes first because all three are read without
    // further tests.
    if (record == nullptr || size < kDeviceIRHeaderSize) return kBadArgument;
    return writeIR(index, recordName(record, kRecordNameBytes), get32(record + 32), get32(record + 36),
                   record + kDeviceIRHeaderSize, size - kDeviceIRHeaderSize);
}

int32_t KasmoLibrarianService::writeImpulseResponseWithMeta(int32_t index, const uint8_t* record, uint32_t size) {
    // The size is tested before the marker is compared, so a short record is not read past its
    // end. The version at 4 and the total at 8 are not looked at.
    if (record == nullptr || size < kJxIRHeaderSize || std::memcmp(record, "JxIR", 4) != 0) return kBadArgument;
    // writeIR checks frames x channels against what the record holds.
    return writeIR(index, recordName(record + 12, kRecordNameBytes), get32(record + 56), get32(record + 60),
                   record + kJxIRHeaderSize, size - kJxIRHeaderSize);
}

// Takes no hold: the caller must have one that is ready. On failure desc is left untouched.
int32_t KasmoLibrarianService::describeSlot(uint8_t slotId, IRDescription& desc) {
    JxVariant reply;
    const int32_t code = request(kOpDescribeIR, slotArgs(slotId), reply);
    if (code >= 0) decodeImpulseResponseDescription(reply, desc);
    return code;
}

int32_t KasmoLibrarianService::getImpulseResponseName(int32_t index, JxString& name) {
    name = JxString();
    FILENODE slot;
    int32_t code = slotLookup(index, false, slot);
    if (code < 0) return code;
    // A valid slot answers from the cache without any request or hold; otherwise the unit is asked
    // to describe this one slot.
    if (slot.valid) {
        name = slot.name;
        return 0;
    }
    RequestHold hold(*this);
    if (!hold.ready()) return kNotConnected;
    IRDescription desc;
    code = describeSlot(uint8_t(slot.id), desc);
    if (code < 0) return code;
    name = desc.name;
    // Stored under the index, so the next call for this slot is answered from the cache.
    setCachedImpulseResponseName(uint32_t(index), desc.name);
    return code;
}

int32_t KasmoLibrarianService::getImpulseResponseInfo(int32_t index, JxVariant& info) {
    info.makeDictionary();
    FILENODE slot;
    int32_t code = slotLookup(index, false, slot);
    if (code < 0) return code;
    if (slot.valid) {
        info["name"] = slot.name;
        // The cached slot carries its uuid as well; callers tell slots apart by it.
        if (!slot.uuid.isEmpty()) info["uuid"] = slot.uuid;
        return 0;
    }
    RequestHold hold(*this);
    if (!hold.ready()) return kNotConnected;
    IRDescription desc;
    code = describeSlot(uint8_t(slot.id), desc);
    if (code < 0) return code;
    info["name"] = desc.name;
    // The uuid key is present only when there is one, so callers must check for it. The name is
    // always set on success.
    if (desc.hasUuid) info["uuid"] = desc.uuid;
    return code;
}

int32_t KasmoLibrarianService::renameImpulseResponse(int32_t index, const JxString& name) {
    FILENODE slot;
    int32_t code = slotLookup(index, false, slot);
    if (code < 0) return code;
    const JxString clean = sanitizeDeviceName(name, kIRNameChars);
    RequestHold hold(*this);
    if (!hold.ready()) return kNotConnected;
    JxVariant a = slotArgs(uint8_t(slot.id));
    a[tag(1, kTagName)] = JxVariant(clean);
    code = requestAndLeave(hold, kOpRenameIR, a);
    if (code == kUnanswered) invalidateImpulseResponses();
    if (code < 0) return code;
    // The slot's uuid stays as cached; only the name is replaced.
    setCachedImpulseResponseName(uint32_t(index), clean);
    JxVariant payload = hostChange("index", index);
    payload["name"] = clean;
    postLibrarian(kLibrarianIRRenamed, payload);
    return code;
}

int32_t KasmoLibrarianService::clearImpulseResponse(int32_t index) {
    FILENODE slot;
    int32_t code = slotLookup(index, false, slot);
    if (code < 0) return code;
    RequestHold hold(*this);
    if (!hold.ready()) return kNotConnected;
    JxVariant a = slotArgs(uint8_t(slot.id));
    code = requestAndLeave(hold, kOpClearIR, a);
    if (code == kUnanswered) invalidateImpulseResponses();
    if (code < 0) return code;
    invalidateImpulseResponses();
    JxVariant payload;
    payload.makeDictionary();
    payload["index"] = uint32_t(index);
    postLibrarian(kLibrarianIRDeleted, payload);
    return code;
}

// Returns 0 with an empty text for a slot without a uuid and also for an index out of range. Only
// a failed fetch gives an error code.
int32_t KasmoLibrarianService::getImpulseResponseUuid(int32_t index, JxString& uuid) {
    uuid = JxString();
    if (const int32_t code = ensureImpulseResponses(); code < 0) return code;
    CacheLock hold(cacheMutex_);
    if (index >= 0 && uint32_t(index) < impulseResponses_.size()) uuid = impulseResponses_[index].uuid;
    return 0;
}

// Not finding the uuid is no error: the result is 0 and index is -1, so callers must test index as
// well. If several slots share the uuid, the lowest index is returned.
int32_t KasmoLibrarianService::findImpulseResponseByUuid(const JxString& uuid, int32_t& index) {
    index = -1;
    if (const int32_t code = ensureImpulseResponses(); code < 0) return code;
    // An empty text names no impulse response, not the first slot without one.
    if (uuid.isEmpty()) return 0;
    CacheLock hold(cacheMutex_);
    for (size_t i = 0; i < impulseResponses_.size(); ++i) {
        if (impulseResponses_[i].uuid == uuid) {
            index = int32_t(i);
            break;
        }
    }
    return 0;
}

/*
 * Carries out editor requests on the connected unit's settings, the model catalogue and the preset
 * in the edit buffer, keeping the undo history in step. Unit settings are answered from two caches
 * under cacheLock_, while reads and writes are queued behind earlier edits on the current edit
 * buffer context and report back through callbacks. Preset edits take the librarian mutex, open an
 * undo record, act on the context and commit once that succeeds. Undo support captures the state a
 * record needs before and after an edit and puts it back. Where both locks are needed, the
 * librarian mutex comes first and cacheLock_ is held briefly inside it.
 */
#include <memory>
#include <string>
#include <utility>

#include "edlib/notifications/JxEdLibNotifications.h"
#include "edlib/presets/JxEdLibParamGroup.h"
#include "editbuffer/KasmoEditBufferContext.h"
#include "ServiceUse.h"
#include "librarian/KasmoEditorLibrarian.h"
#include "services/KasmoEditorService.h"
#include "services/KasmoLibrarianService.h"
#include "servicemaps/KasmoSettingTables.h"
#include "LibrarianValues.h"

using librarian_values::str;
using librarian_values::textOf;

namespace {

// Null and the empty string count as no value. A number 0 or a false does not, so getters that use
// this test still report such values as found.
bool isEmptyValue(const JxVariant& v) {
    if (v.isNull()) return true;
    const JxString* s = v.asString();
    return s != nullptr && s->isEmpty();
}

// Group names in the order getSignalFlowItems returns them; reordering this list reorders its
// result.
const char* const kSignalFlowItems[] = {"input",  "output", "block0", "block1", "block2", "block3",
                                        "block4", "block5", "block6", "block7", "block8", "block9"};

// Paired by index with kEqNames, so both tables must keep the same length and order. The ids are
// not contiguous: index 10 is id 200 and index 11 is id 203.
constexpr uint16_t kEqIds[] = {190, 191, 192, 193, 194, 195, 196, 197, 198, 199, 200, 203};
constexpr const char* kEqNames[] = {"EQLowFreq",  "EQLowQ",     "EQLowGain",  "EQMidFreq", "EQMidQ",    "EQMidGain",
                                    "EQHighFreq", "EQHighQ",    "EQHighGain", "EQLowCut",  "EQHighCut", "EQEnable"};

}  // namespace

// Linear search of kEqIds, whose length also bounds the access to kEqNames. For example 203
// matches at index 11 and gives "EQEnable", while 201 matches nothing and gives nullptr, which
// callers take as a setting without a name. The returned pointers are to string literals, so
// callbacks may keep them.
const char* eqSettingNameForId(uint16_t id) {
    for (size_t i = 0; i < sizeof kEqIds / sizeof kEqIds[0]; ++i)
        if (kEqIds[i] == id) return kEqNames[i];
    return nullptr;
}

// --- Caches ---------------------------------------------------------------------------

void KasmoEditorLibrarian::fillEqCache(bool bypass, const JxVariant& values) {
    // Anything but an array leaves both the stored values and the valid mark as they were.
    if (values.type() != JxVariant::kArray) return;
    std::lock_guard<std::mutex> hold(cacheLock_);
    // The first element decides the form for the whole array. An empty array counts as the
    // positional form: it stores no values, yet id 203 is still set and the cache still becomes
    // valid.
    const bool records = values.count() > 0 && values.at(0).type() == JxVariant::kDictionary;
    if (records) {
        // The unit names each value {118: id, 119: value}.
        for (uint32_t i = 0; i < values.count(); ++i) {
            const JxVariant& r = values.at(i);
            // Records whose id has no name in kEqNames are dropped, so only settings that can be
            // reported by name get in this way.
            const uint16_t id = r[JxVariant(uint32_t(118))].toUInt16();
            if (eqSettingNameForId(id) != nullptr) eqCache_[id] = r[JxVariant(uint32_t(119))];
        }
    } else {
        // Positional values map to 190 + index, so the longest list accepted, 13 values, ends at
        // id 202. One more would land on 203, which is derived from the bypass flag below.
        if (values.count() >= 14) return;
        for (uint32_t i = 0; i < values.count(); ++i) eqCache_[uint16_t(190 + i)] = values.at(i);
    }
    // Id 203 holds "enabled", the inverse of bypass: bypass true stores false. It is written last,
    // so it replaces whatever a record may have given for 203.
    eqCache_[203] = JxVariant(!bypass);
    // Until this is set, getDeviceSetting treats every EQ entry as unknown, even one already in
    // the map.
    eqCacheValid_ = true;
}

// Drops the preset settings and the MIDI clock, which share this map. EQ values and the marks of
// reads in flight stay; forgetUnitSettings clears those too.
void KasmoEditorLibrarian::clearSettingsCache() {
    std::lock_guard<std::mutex> hold(cacheLock_);
    settingsCache_.clear();
}

void KasmoEditorLibrarian::forgetUnitSettings() {
    std::lock_guard<std::mutex> hold(cacheLock_);
    settingsCache_.clear();
    eqCache_.clear();
    eqCacheValid_ = false;
    // A detach drops the reads still queued without answering them: unmarked,
    // they would never be asked again.
    readsPending_.clear();
    locationReadPending_ = false;
}

// --- Global settings --------------------------------------------------------------------

int32_t KasmoEditorLibrarian::setDeviceSetting(const JxVariant& setting, const JxVariant& value, uint32_t flags) {
    ServiceUse use(*this);   // the worker's lockout may meet a teardown
    // A setting's phase and origin as a parameter edit's.
    const JxParamEdit gesture = JxParamEdit::fromFlags(JxVariant(), setting, value, flags);
    const JxString name = textOf(setting);
    const std::string n = str(name);
    // The record is opened before the new value is cached or sent, because fillUndoValue reads the
    // current value through getDeviceSetting and would otherwise find the new one.
    if (gesture.opensUndoRecord()) {
        JxVariant fields;
        fields.makeDictionary();
        fields["paramID"] = setting;
        fields["value"] = value;
        fields["flags"] = JxVariant(uint32_t(kReplay));
        LibrarianLock hold(mutex_);
        undoMgr_.beginRecord(JxEdLib_UndoMgr::kSetDeviceSetting, fields);
    }
    // A setting taken at once; the unit gets it from the edit buffer's
    // sender, after the edits before it. A refused value is reported and read
    // afresh next time.
    const auto sendSetting = [&](uint16_t id, bool eq) -> int32_t {
        // Stores the value when given one and forgets the entry on nullptr, so the next
        // getDeviceSetting asks the unit. It takes cacheLock_ itself and must not be called with
        // that lock held.
        const auto cache = [this, id, eq](const JxVariant* v) {
            std::lock_guard<std::mutex> hold(cacheLock_);
            auto& map = eq ? eqCache_ : settingsCache_;
            if (v != nullptr) map[id] = *v;
            else map.erase(id);
        };
        // Holds its own copy of the value, as the request may run after this call and its
        // arguments are gone.
        const auto send = [id, eq, value](KasmoEditorService& e) {
            return eq ? e.setEqSetting(id, value) : e.setSetting(id, value);
        };
        {
            LibrarianLock hold(mutex_);
            KasmoEditBufferContext* c = current_.load();
            if (c != nullptr && !c->offline()) {
                // Cached before queueing, so a read right after the edit sees the new value. The
                // order also matters because the callback can run inside queueRequest: a refusal
                // must erase the entry after it was stored, not before.
                cache(&value);
                return c->queueRequest(send, [c, cache, name](int32_t status) {
                    if (status >= 0) return c->reportUnitEditTaken("global", name);
                    cache(nullptr);
                    c->reportUnitEditFailed("global", name, status);
                });
            }
        }
        // Without a context, or with an offline one, the unit is called directly and outside the
        // librarian mutex. Here the status is known at once, so the value is cached only when the
        // unit took it.
        KasmoEditorService* e = editor_.load();
        if (e == nullptr) return kNoUnit;
        const int32_t result = send(*e);
        if (result >= 0) cache(&value);
        return result;
    };
    int32_t result;
    // Handled ahead of the editor service check because the lockout goes through the librarian
    // service and works without an editor. It is not kept in the settings cache.
    if (n == "UILockout") {
        KasmoLibrarianService* l = librarian_.load();
        result = l == nullptr ? kNoUnit : value.toBool() ? l->lockDeviceUI() : l->unlockDeviceUI(false);
    } else if (KasmoEditorService* e = editor_.load(); e == nullptr) {
        result = kNoUnit;
    } else if (n == "EQReset") {
        result = resetEq();
    } else if (const uint16_t id = presetSettingIdForName(name); id != kNoSettingId) {
        // Preset names are tried before EQ names, as in getDeviceSetting. The order has to match
        // in both, so that a name resolves to the same id and cache for writing and reading.
        result = sendSetting(id, false);
    } else if (const uint16_t eq = eqSettingIdForName(name); eq != kNoSettingId) {
        result = sendSetting(eq, true);
    } else {
        result = -4;
    }
    // A gesture opens one record and commits it when it closes, with the value it ended on. A
    // failed edit leaves the record uncommitted.
    if (result >= 0 && gesture.closesUndoRecord()) {
        LibrarianLock hold(mutex_);
        undoMgr_.commitRecord(value);
    }
    // Posted as soon as the edit is accepted, which for a queued one is before the unit has
    // answered. EQReset is left out because resetEq posts each resulting value itself once the
    // unit has replied.
    if (result >= 0 && n != "EQReset") {
        JxVariant payload;
        payload.makeDictionary();
        // A replayed edit is posted with the same on-device mark as an answer from the unit; edits
        // of any other origin carry false.
        payload[kNotifyKeyOnDevice] = JxVariant(gesture.origin == JxEditOrigin::Replay);
        payload[kNotifyKeySetting] = JxVariant(name);
        payload[kNotifyKeyValue] = value;
        post(kNotifyDeviceSettingChanged, nullptr, payload);
    }
    return result;
}

// Puts a request behind the edits already queued for the unit. With kNoUnit nothing was queued and
// the callback will not run, so the caller has to withdraw any mark it set. Otherwise the callback
// may run later or before this returns, so do not call it while holding cacheLock_, which the
// callbacks here take and which is not recursive.
int32_t KasmoEditorLibrarian::queueUnitRequest(const std::function<int32_t(KasmoEditorService&)>& send,
                                               std::function<void(int32_t)> done) {
    LibrarianLock hold(mutex_);
    KasmoEditBufferContext* c = current_.load();
    if (c == nullptr || c->offline() || editor_.load() == nullptr) return kNoUnit;
    return c->queueRequest(send, std::move(done));
}

// Reports a value as coming from the unit. Call it without cacheLock_, so that a receiver reading
// settings back can take that lock.
void KasmoEditorLibrarian::postSettingAnswer(const char* name, const JxVariant& value) {
    JxVariant payload;
    payload.makeDictionary();
    payload[kNotifyKeyOnDevice] = JxVariant(true);
    payload[kNotifyKeySetting] = JxVariant(name);
    payload[kNotifyKeyValue] = value;
    post(kNotifyDeviceSettingChanged, nullptr, payload);
}

void KasmoEditorLibrarian::postSettingTaken(const char* name) {
    if (KasmoEditBufferContext* c = current_.load()) c->reportUnitEditTaken("global", JxString(name));
}

// Reports a refused setting under the "global" group. The notification is built by hand only when
// there is no current context to report through.
void KasmoEditorLibrarian::postSettingFailed(const char* name, int32_t status) {
    // Through the edit buffer, which then reports the next edit the unit takes.
    if (KasmoEditBufferContext* c = current_.load()) return c->reportUnitEditFailed("global", JxString(name), status);
    JxVariant payload;
    payload.makeDictionary();
    payload[kNotifyKeyGroupID] = JxVariant("global");
    payload[kNotifyKeyParamID] = JxVariant(name);
    payload[kNotifyKeyResult] = JxVariant(status);
    post(kNotifyUnitEditFailed, current_.load(), payload);
}

// Returns 0 with the value in out, or kAwaitingUnit with out null when a read is under way and the
// value will arrive as a notification. An unknown name gives -4, and no editor service gives
// kNoUnit.
int32_t KasmoEditorLibrarian::getDeviceSetting(const JxVariant& setting, JxVariant& out) {
    out.setNull();
    if (editor_.load() == nullptr) return kNoUnit;
    const JxString name = textOf(setting);
    const std::string n = str(name);
    // Answered from the caches; a value not known yet is read by the edit
    // buffer's sender, after the edits before it, and arrives as a
    // "Device_SettingChanged" from the unit.
    enum class Kind { Clock, Preset, Eq } kind;
    uint16_t id;
    const char* known;
    if (n == "MIDIClock") {
        kind = Kind::Clock;
        id = kMidiClockKey;
        known = "MIDIClock";
    } else if (id = presetSettingIdForName(name); id != kNoSettingId) {
        kind = Kind::Preset;
        known = presetSettingNameForId(id);
    } else if (id = eqSettingIdForName(name); id != kNoSettingId) {
        kind = Kind::Eq;
        known = eqSettingNameForId(id);
    } else {
        return -4;
    }
    // The answer is posted under the table's own name for the id, so an id without one is refused
    // before any read is queued.
    if (known == nullptr) return -4;
    // Also used again after queueing. An EQ entry counts only once fillEqCache has marked the
    // cache valid, whereas a preset or clock entry counts as soon as it is in the map.
    const auto cached = [&] {
        std::lock_guard<std::mutex> hold(cacheLock_);
        const auto& map = kind == Kind::Eq ? eqCache_ : settingsCache_;
        auto it = map.find(id);
        if (it == map.end() || (kind == Kind::Eq && !eqCacheValid_)) return false;
        out = it->second;
        return true;
    };
    // The MIDI clock, which was read afresh at every ask, still is: the
    // cached value answers now and a change follows as a report.
    const bool hit = cached();
    if (hit && kind != Kind::Clock) return 0;
    {
        // Both kinds share one set of pending marks, so EQ ids get an extra high bit to keep them
        // apart from equal preset ids. EQ id 190, for example, is marked as 65536 + 190 = 65726.
        std::lock_guard<std::mutex> hold(cacheLock_);
        // One read of a setting at a time, however often the views ask.
        if (!readsPending_.insert(kind == Kind::Eq ? uint32_t(id) | 0x10000u : id).second)
            return hit ? 0 : kAwaitingUnit;
    }
    // Shared by the request, which fills it, and the callback, which reads it. Both can outlive
    // this call, so the result cannot go into out directly.
    auto answer = std::make_shared<JxVariant>();
    // The service returns the clock as a plain bool, so it is wrapped here, and only when the read
    // succeeded.
    const auto send = [kind, id, answer](KasmoEditorService& e) {
        if (kind != Kind::Clock) return kind == Kind::Eq ? e.getEqSetting(id, *answer) : e.getSetting(id, *answer);
        bool on = false;
        const int32_t r = e.getMidiClock(on);
        if (r >= 0) *answer = JxVariant(on);
        return r;
    };
    const auto done = [this, kind, id, known, answer](int32_t status) {
        bool fresh = status >= 0;
        {
            std::lock_guard<std::mutex> hold(cacheLock_);
            // Cleared on failure as well as success. A mark left behind would make later asks for
            // this setting return without queueing another read.
            readsPending_.erase(kind == Kind::Eq ? uint32_t(id) | 0x10000u : id);
            // A value written or reported since the read was asked for is
            // newer than its answer.
            auto& map = kind == Kind::Eq ? eqCache_ : settingsCache_;
            auto it = map.find(id);
            // The clock is read even when cached, so its answer counts as news only if nothing is
            // cached or the state differs. With true cached, an answer of true posts nothing, and
            // an answer of false updates the cache and is posted.
            if (kind == Kind::Clock) fresh = fresh && (it == map.end() || it->second.toBool() != answer->toBool());
            else if (it != map.end() && (kind != Kind::Eq || eqCacheValid_)) fresh = false;
            if (fresh) map[id] = *answer;
        }
        // Outside the cacheLock_ scope on purpose, since a receiver may ask for settings in turn.
        if (fresh) postSettingAnswer(known, *answer);
    };
    const int32_t queued = queueUnitRequest(send, done);
    // Nothing was queued, so the callback will not clear the mark; it is taken back here or the
    // setting could not be read again.
    if (queued < 0) {
        std::lock_guard<std::mutex> hold(cacheLock_);
        readsPending_.erase(kind == Kind::Eq ? uint32_t(id) | 0x10000u : id);
        return queued;
    }
    // Without a running sender the read was made here.
    return hit || cached() ? 0 : kAwaitingUnit;
}

// Returns once the reset is queued. The shared pair receives the unit's bypass flag and its
// values; the callback moves them into the cache and then tells the views.
int32_t KasmoEditorLibrarian::resetEq() {
    // The unit answers with the values it reset to: they reach the views
    // once it has, one "Device_SettingChanged" each.
    auto answer = std::make_shared<std::pair<bool, JxVariant>>(false, JxVariant());
    return queueUnitRequest(
        [answer](KasmoEditorService& e) { return e.resetGlobalEq(answer->first, answer->second); },
        [this, answer](int32_t status) {
            if (status < 0) {
                postSettingFailed("EQReset", status);
                return;
            }
            postSettingTaken("EQReset");
            fillEqCache(answer->first, answer->second);
            // A copy is taken under the lock and posted from without it, so the notifications do
            // not run with cacheLock_ held.
            std::map<uint16_t, JxVariant> values;
            {
                std::lock_guard<std::mutex> hold(cacheLock_);
                values = eqCache_;
            }
            // Ids without a name, such as 201 and 202 from a positional answer, stay in the cache
            // but are not posted.
            for (const auto& [eq, value] : values)
                if (const char* name = eqSettingNameForId(eq)) postSettingAnswer(name, value);
        });
}

// Writes back a dictionary of setting name to value, as fillUndoValue collects for EQReset.
// Anything but a dictionary gives -3.
int32_t KasmoEditorLibrarian::restoreEqValues(const JxVariant& values) {
    if (editor_.load() == nullptr) return kNoUnit;
    const JxVariantDictionary* d = values.asDictionary();
    if (d == nullptr) return -3;
    // Each value taken at once, as an edit; the unit gets them from the
    // edit buffer's sender in order, and a refused one is read afresh next time.
    int32_t result = 0;
    for (auto it = d->begin(); !it.atEnd(); it.next()) {
        const JxString name = textOf(it.key());
        const uint16_t id = eqSettingIdForName(name);
        const char* known = eqSettingNameForId(id);
        // Keys that are not EQ settings are skipped without affecting the result.
        if (id == kNoSettingId || known == nullptr) continue;
        const JxVariant value = it.value();
        const int32_t queued = queueUnitRequest(
            [id, value](KasmoEditorService& e) { return e.setEqSetting(id, value); },
            [this, id, known](int32_t status) {
                if (status >= 0) return postSettingTaken(known);
                {
                    std::lock_guard<std::mutex> hold(cacheLock_);
                    eqCache_.erase(id);
                }
                postSettingFailed(known, status);
            });
        // A value that could not be queued leaves its cache entry alone and does not stop the
        // others. The first such error is what the caller gets: if the second of three fails, the
        // third is still tried.
        if (queued < 0) {
            if (result >= 0) result = queued;
            continue;
        }
        {
            std::lock_guard<std::mutex> hold(cacheLock_);
            eqCache_[id] = value;
        }
        postSettingAnswer(known, value);
    }
    return result;
}

// --- Model catalogue --------------------------------------------------------------------

int32_t KasmoEditorLibrarian::getModelList(JxVariantArray& out) {
    // Lists the symbolic ids in catalogue order. Empty slots are skipped, so a position in the
    // result need not equal the catalogue index.
    out.removeAll();
    const uint32_t count = modelDefs_->modelCount();
    for (uint32_t i = 0; i < count; ++i) {
        if (JxEdLibModelDefs::ModelDef* m = modelDefs_->modelAt(i)) out.append(m->getProperty("symbolicID"));
    }
    return 0;
}

// On -4 the output is an empty dictionary, not null, so callers can index it either way.
int32_t KasmoEditorLibrarian::getModelInfo(const JxVariant& modelId, JxVariant& out) {
    out = JxVariant();
    out.makeDictionary();
    JxEdLibModelDefs::ModelDef* m = modelDefs_->findModel(textOf(modelId));
    if (m == nullptr || m->definition() == nullptr || m->definition()->type() != JxVariant::kDictionary) return -4;
    out = *m->definition();
    return 0;
}

int32_t KasmoEditorLibrarian::getModelParamInfo(const JxVariant& modelId, const JxVariant& paramId, JxVariant& out,
                                                bool stereo) {
    out = JxVariant();
    out.makeDictionary();
    JxEdLibModelDefs::ModelDef* m = modelDefs_->findModel(textOf(modelId));
    if (m == nullptr) return -4;
    JxEdLibModelDefs::ParamDef* p = m->findParam(textOf(paramId));
    if (p == nullptr || p->definition() == nullptr || p->definition()->type() != JxVariant::kDictionary) return -4;
    out = *p->definition();
    // For stereo, each non-null "_stereo" property replaces its plain counterpart in the result,
    // so callers read the same keys in both modes. With a min of 0 and a min_stereo of -1, "min"
    // comes out as -1; without min_stereo it stays 0.
    if (stereo) {
        const char* pairs[][2] = {{"min_stereo", "min"},
                                  {"max_stereo", "max"},
                                  {"default_stereo", "default"},
                                  {"displayType_stereo", "displayType"}};
        for (auto& pair : pairs) {
            const JxVariant& v = p->getProperty(pair[0]);
            if (!v.isNull()) out[pair[1]] = v;
        }
    }
    return 0;
}

// --- Edit buffer state ------------------------------------------------------------------

bool KasmoEditorLibrarian::isPresetModified() {
    LibrarianLock hold(mutex_);
    KasmoEditBufferContext* c = current_.load();
    if (c == nullptr) return false;
    // Direct access to preset() is bracketed by the model lock, taken after the librarian mutex.
    // The unlock is a plain call, so a return added between the two would leave the model locked.
    c->lockModel();
    const bool modified = c->preset().isModified();
    c->unlockModel();
    return modified;
}

void KasmoEditorLibrarian::setPresetModified(bool modified) {
    LibrarianLock hold(mutex_);
    KasmoEditBufferContext* c = current_.load();
    if (c == nullptr) return;
    c->lockModel();
    c->preset().setModified(modified);
    c->unlockModel();
}

int32_t KasmoEditorLibrarian::newPreset() {
    LibrarianLock hold(mutex_);
    KasmoEditBufferContext* c = current_.load();
    if (c == nullptr) return kNoEditBuffer;
    c->newPreset();
    return 0;
}

// Returns the flow groups that exist and hold at least one parameter. Without an edit buffer the
// output array is left untouched rather than emptied.
int32_t KasmoEditorLibrarian::getSignalFlowItems(int32_t dsp, JxVariantArray& out) {
    LibrarianLock hold(mutex_);
    KasmoEditBufferContext* c = current_.load();
    if (c == nullptr) return kNoEditBuffer;
    out.removeAll();
    c->lockModel();
    for (const char* name : kSignalFlowItems) {
        const JxEdLibParamGroup* g = c->preset().findGroup(dsp, JxVariant(name));
        if (g != nullptr && g->count() > 0) out.append(JxVariant(name));
    }
    c->unlockModel();
    return 0;
}

int32_t KasmoEditorLibrarian::getParamList(int32_t dsp, const JxVariant& group, JxVariantArray& out,
                                           int32_t option) {
    LibrarianLock hold(mutex_);
    KasmoEditBufferContext* c = current_.load();
    if (c == nullptr) return -1;
    c->lockModel();
    c->preset().getParamKeys(dsp, group, out, option != 0);
    c->unlockModel();
    return 0;
}

// --- Parameters ---------------------------------------------------------------------------

int32_t KasmoEditorLibrarian::setParamValue(const JxParamEdit& edit) {
    const JxString groupName = edit.block.groupName();
    // The whole edit, its undo entry included, under the librarian mutex:
    // the history's lock always comes after it.
    LibrarianLock hold(mutex_);
    if (edit.opensUndoRecord()) {
        // A model change replays with its phase; a value replays as one step.
        JxParamEdit replay;
        // A value gesture may consist of many edits but is replayed as one, hence Single. The
        // commit below supplies its final value; "value" here is only the one it opened with.
        replay.phase = edit.param.isModel() ? edit.phase : JxEditPhase::Single;
        replay.origin = JxEditOrigin::Replay;
        JxVariant fields;
        fields.makeDictionary();
        fields["dsp"] = JxVariant(edit.block.dsp());
        fields["group"] = JxVariant(groupName);
        fields["paramID"] = JxVariant(edit.param.id());
        fields["value"] = edit.value;
        fields["flags"] = JxVariant(replay.flags());
        undoMgr_.beginRecord(edit.param.isModel() ? JxEdLib_UndoMgr::kChangeModel : JxEdLib_UndoMgr::kSetParameter,
                             fields);
    }
    // Loaded after the record is opened, so a missing edit buffer fails with an open record that
    // is not committed.
    KasmoEditBufferContext* c = current_.load();
    int32_t result;
    if (c == nullptr) {
        result = kNoEditBuffer;
    } else if (edit.param.isModel()) {
        // The last argument false carries the edit out; canSetParamValue makes the same calls with
        // true to test without recording anything.
        result = c->setBlockModel(groupName, textOf(edit.value), false);
    } else {
        result = c->setParamValue(edit, false);
        // A replayed block edit shows its block.
        if (result >= 0 && edit.origin == JxEditOrigin::Replay && edit.block.isFlowItem()) {
            // A second edit on the global block moves the cursor to the block just changed. Its
            // result is ignored, so the replay still counts as successful if the cursor cannot
            // move.
            JxParamEdit cursor;
            cursor.block = JxBlockRef::global();
            cursor.param = JxParamRef("@cursor_group");
            cursor.value = JxVariant(groupName);
            c->setParamValue(cursor, false);
        }
    }
    if (result >= 0 && edit.closesUndoRecord()) undoMgr_.commitRecord(edit.value);
    return result;
}

int32_t KasmoEditorLibrarian::canSetParamValue(const JxParamEdit& edit) {
    LibrarianLock hold(mutex_);
    KasmoEditBufferContext* c = current_.load();
    if (c == nullptr) return kNoEditBuffer;
    if (edit.param.isModel()) return c->setBlockModel(edit.block.groupName(), textOf(edit.value), true);
    return c->setParamValue(edit, true);
}

// Returns -4 when the parameter yields null or an empty string. A value of 0 or false is a valid
// result.
int32_t KasmoEditorLibrarian::getParamValue(int32_t dsp, const JxVariant& group, const JxVariant& paramID,
                                            JxVariant& out) {
    out.setNull();
    return onEditBuffer([&](KasmoEditBufferContext& c) {
        out = c.getDerivedValue(dsp, textOf(group), textOf(paramID));
        return isEmptyValue(out) ? -4 : 0;
    });
}

int32_t KasmoEditorLibrarian::getParamValueCount(int32_t dsp, const JxVariant& group, const JxVariant& paramID,
                                                 int32_t& out) {
    out = 0;
    LibrarianLock hold(mutex_);
    KasmoEditBufferContext* c = current_.load();
    if (c == nullptr) return kNoEditBuffer;
    c->lockModel();
    out = int32_t(c->preset().getParamValueCount(dsp, group, paramID));
    c->unlockModel();
    return 0;
}

int32_t KasmoEditorLibrarian::setPresetMetaValue(const JxVariant& key, const JxVariant& value) {
    return onEditBuffer([&](KasmoEditBufferContext& c) { return c.setPresetMetaProperty(textOf(key), value); });
}

int32_t KasmoEditorLibrarian::getPresetMetaValue(const JxVariant& key, JxVariant& out) {
    out.setNull();
    return onEditBuffer([&](KasmoEditBufferContext& c) {
        out = c.getPresetMetaProperty(textOf(key));
        return isEmptyValue(out) ? -4 : 0;
    });
}

int32_t KasmoEditorLibrarian::setPresetAttribute(const JxVariant& key, const JxVariant& value) {
    return onEditBuffer([&](KasmoEditBufferContext& c) { return c.setPresetAuxProperty(textOf(key), value); });
}

int32_t KasmoEditorLibrarian::getPresetAttribute(const JxVariant& key, JxVariant& out) {
    out.setNull();
    return onEditBuffer([&](KasmoEditBufferContext& c) {
        out = c.getPresetAuxProperty(textOf(key));
        return isEmptyValue(out) ? -4 : 0;
    });
}

// --- Blocks ---------------------------------------------------------------------------------

int32_t KasmoEditorLibrarian::blockEdit(int32_t kind, const JxVariant& fields, uint32_t flags,
                                        const std::function<int32_t(KasmoEditBufferContext&)>& edit) {
    // Only edits marked kFromUI enter the history. That is why the replay flags stored in the
    // records have this bit removed: a replay coming through here must not record itself again.
    const bool fromUI = (flags & kFromUI) != 0;
    LibrarianLock hold(mutex_);
    if (fromUI) undoMgr_.beginRecord(kind, fields);
    KasmoEditBufferContext* c = current_.load();
    // The librarian mutex is held from opening the record to committing it, so the edit and its
    // history entry belong together. A negative result leaves the record uncommitted.
    const int32_t result = c == nullptr ? kNoEditBuffer : edit(*c);
    if (fromUI && result >= 0) undoMgr_.commitRecord(JxVariant());
    return result;
}

// Recorded as a marker without fields. Undo and redo do not replay the move but restore the
// selection states that fillUndoValue and captureRedoState store for this kind.
int32_t KasmoEditorLibrarian::moveBlock(int32_t, const JxVariant& item, const JxVariant& target, uint32_t flags) {
    return blockEdit(JxEdLib_UndoMgr::kMoveItemMarker, JxVariant(), flags, [&](KasmoEditBufferContext& c) {
        return c.moveBlock(textOf(item), target.toInt32(), (flags & 1) == 0, false);
    });
}

int32_t KasmoEditorLibrarian::canMoveBlock(int32_t, const JxVariant& item, const JxVariant& target, uint32_t flags) {
    return onEditBuffer([&](KasmoEditBufferContext& c) {
        return c.moveBlock(textOf(item), target.toInt32(), (flags & 1) == 0, true);
    });
}

int32_t KasmoEditorLibrarian::insertBlock(int32_t dsp, const JxVariant& model, const JxVariant& target,
                                          uint32_t flags) {
    JxVariant fields;
    fields.makeDictionary();
    fields["dsp"] = JxVariant(dsp);
    fields["item"] = model;
    fields["targetLoc"] = target;
    // Drops kFromUI, sets kReplay and keeps the remaining bits, so flags of kFromUI plus some
    // other bit become kReplay plus that bit.
    fields["flags"] = JxVariant((flags & ~(kFromUI | kReplay)) | kReplay);
    return blockEdit(JxEdLib_UndoMgr::kAddItem, fields, flags, [&](KasmoEditBufferContext& c) {
        return c.setBlockModel(textOf(target), textOf(model), false);
    });
}

int32_t KasmoEditorLibrarian::canInsertBlock(int32_t, const JxVariant& model, const JxVariant& target, uint32_t) {
    return onEditBuffer([&](KasmoEditBufferContext& c) {
        return c.setBlockModel(textOf(target), textOf(model), true);
    });
}

// Removal is a model change on the item's own location. The record names only the item; what is
// needed to bring the block back is the position state that fillUndoValue captures.
int32_t KasmoEditorLibrarian::removeBlock(int32_t dsp, const JxVariant& item, uint32_t flags) {
    JxVariant fields;
    fields.makeDictionary();
    fields["dsp"] = JxVariant(dsp);
    fields["item"] = item;
    fields["flags"] = JxVariant((flags & ~(kFromUI | kReplay)) | kReplay);
    return blockEdit(JxEdLib_UndoMgr::kRemoveItem, fields, flags, [&](KasmoEditBufferContext& c) {
        return c.setBlockModel(textOf(item), JxString(""), false);
    });
}

int32_t KasmoEditorLibrarian::canRemoveBlock(int32_t, const JxVariant& item, uint32_t) {
    return onEditBuffer([&](KasmoEditBufferContext& c) { return c.setBlockModel(textOf(item), JxString(""), true); });
}

int32_t KasmoEditorLibrarian::copyBlock(int32_t kind, int32_t, const JxVariant& item) {
    return onEditBuffer([&](KasmoEditBufferContext& c) { return c.copyItem(kind, textOf(item), false); });
}

int32_t KasmoEditorLibrarian::canCopyBlock(int32_t kind, int32_t, const JxVariant& item) {
    return onEditBuffer([&](KasmoEditBufferContext& c) { return c.copyItem(kind, textOf(item), true); });
}

int32_t KasmoEditorLibrarian::pasteBlock(int32_t kind, int32_t dsp, const JxVariant& target, uint32_t flags) {
    JxVariant model;
    // Must be read before the paste, which would fill the target. The status is ignored because a
    // failed read leaves the model null, and that counts as an empty target.
    getParamValue(dsp, target, JxVariant("@model"), model);
    JxVariant fields;
    fields.makeDictionary();
    fields["dsp"] = JxVariant(dsp);
    fields["targetLoc"] = target;
    fields["flags"] = JxVariant(uint32_t(kReplay));
    // Selects the way back. For an empty target the undo value is just the location; for an
    // occupied one fillUndoValue captures the block positions, and undoOperation restores them.
    fields["Ka:pasteTargetEmpty"] = JxVariant(isEmptyValue(model));
    return blockEdit(JxEdLib_UndoMgr::kPasteItem, fields, flags,
                     [&](KasmoEditBufferContext& c) { return c.pasteItem(kind, target, false); });
}

int32_t KasmoEditorLibrarian::canPasteBlock(int32_t kind, int32_t, const JxVariant& target, uint32_t) {
    return onEditBuffer([&](KasmoEditBufferContext& c) { return c.pasteItem(kind, target, true); });
}

// --- Undo ------------------------------------------------------------------------------------

int32_t KasmoEditorLibrarian::recordUndoBarrier(uint32_t flags) {
    // Opens a marker record for a change made outside blockEdit. It stays open until
    // completeUndoRecord is called with a status of zero or more.
    if (flags & kFromUI) {
        LibrarianLock hold(mutex_);
        undoMgr_.beginRecord(JxEdLib_UndoMgr::kMoveItemMarker, JxVariant());
    }
    return 0;
}

// Commits whatever record is open. A negative status leaves it uncommitted, and the return value
// is 0 in both cases.
int32_t KasmoEditorLibrarian::completeUndoRecord(int32_t status) {
    if (status >= 0) {
        LibrarianLock hold(mutex_);
        undoMgr_.commitRecord(JxVariant());
    }
    return 0;
}

int32_t KasmoEditorLibrarian::undo() { return undoMgr_.undo(this); }
int32_t KasmoEditorLibrarian::redo() { return undoMgr_.redo(this); }
int32_t KasmoEditorLibrarian::undoOperationType(bool forRedo) { return undoMgr_.nextOperation(forRedo); }

int32_t KasmoEditorLibrarian::saveUndoState(JxBuffer& out, int32_t& index) {
    LibrarianLock hold(mutex_);
    return undoMgr_.saveHistory(out, index);
}

int32_t KasmoEditorLibrarian::restoreUndoState(const JxBuffer& in, int32_t index) {
    // Rejected before the history is touched, so an empty buffer does not replace the present
    // records.
    if (in.length() == 0) return -4;
    LibrarianLock hold(mutex_);
    return undoMgr_.restoreHistory(in, index);
}

void KasmoEditorLibrarian::fillUndoValue(JxVariant& record) {
    // Set to null first, so a capture that fails below leaves an undo value that later checks
    // recognize as missing. This has to run while the old state is still in place.
    record["undoValue"] = JxVariant();
    // The getters called below can lock this mutex again on the same thread, through
    // queueUnitRequest for example, so LibrarianLock has to allow re-entry.
    LibrarianLock hold(mutex_);
    KasmoEditBufferContext* c = current_.load();
    if (c == nullptr) return;
    const int32_t dsp = record["dsp"].toInt32();
    JxVariant v;
    switch (record["operation"].toInt32()) {
    case JxEdLib_UndoMgr::kSetParameter:
        getParamValue(dsp, record["group"], record["paramID"], v);
        record["undoValue"] = v;
        break;
    case JxEdLib_UndoMgr::kChangeModel:
        // Changing or removing a model loses more than one value, so the block positions are
        // captured rather than the old model's name.
        if (c->captureBlockPositions(textOf(record["group"]), v) >= 0) record["undoValue"] = v;
        break;
    case JxEdLib_UndoMgr::kRemoveItem:
        if (c->captureBlockPositions(textOf(record["item"]), v) >= 0) record["undoValue"] = v;
        break;
    case JxEdLib_UndoMgr::kSetDeviceSetting:
        if (str(textOf(record["paramID"])) == "EQReset") {
            // A reset is undone by putting back every value it replaced.
            v.makeDictionary();
            for (const char* name : kEqNames) {
                JxVariant one;
                // Only values already known are kept. One still awaited from the unit comes back
                // null and is left out, and with none known the record has no undo value and
                // undoOperation answers -3.
                if (getDeviceSetting(JxVariant(name), one) >= 0 && !one.isNull()) v[name] = one;
            }
            if (v.count() > 0) record["undoValue"] = v;
        } else {
            // The status is not checked: if the setting is not cached yet, v stays null and so
            // does the undo value.
            getDeviceSetting(record["paramID"], v);
            record["undoValue"] = v;
        }
        break;
    case JxEdLib_UndoMgr::kMoveItem:
        // The old position is stored as an integer, with the block looked up in dsp 0.
        getParamValue(0, record["item"], JxVariant("@position"), v);
        record["undoValue"] = JxVariant(v.toInt32());
        break;
    case JxEdLib_UndoMgr::kAddItem:
        // Undoing an insertion needs only the place where the block was put.
        record["undoValue"] = record["targetLoc"];
        break;
    case JxEdLib_UndoMgr::kPasteItem:
        if (record["Ka:pasteTargetEmpty"].toBool()) {
            record["undoValue"] = record["targetLoc"];
        } else if (c->captureBlockPositions(textOf(record["targetLoc"]), v) >= 0) {
            record["undoValue"] = v;
        }
        break;
    case JxEdLib_UndoMgr::kMoveItemMarker:
    case JxEdLib_UndoMgr::kHardwareChanges:
        // These kinds carry their state under a key of their own, and "undoValue" stays null.
        c->captureSelectionState(v);
        record["Ka:dspStateForUndo"] = v;
        break;
    default:
        break;
    }
}

// Captures the state that redoOperation puts back, so it has to run while the edit's result is
// still in place, before the undo. Other kinds are left unchanged here.
void KasmoEditorLibrarian::captureRedoState(JxVariant& record) {
    const int32_t kind = record["operation"].toInt32();
    LibrarianLock hold(mutex_);
    KasmoEditBufferContext* c = current_.load();
    if (c == nullptr) return;
    JxVariant v;
    if (kind == JxEdLib_UndoMgr::kPasteItem) {
        // Taken afresh on each call, unlike the selection state below, which is kept from the
        // first capture.
        if (c->captureBlockPositions(textOf(record["targetLoc"]), v) >= 0) record["Ka:blockStateForRedo"] = v;
    } else if ((kind == JxEdLib_UndoMgr::kMoveItemMarker || kind == JxEdLib_UndoMgr::kHardwareChanges) &&
               isEmptyValue(record["Ka:dspStateForRedo"])) {
        c->captureSelectionState(v);
        record["Ka:dspStateForRedo"] = v;
    }
}

// Handles the records that are undone by restoring a captured state. For the rest, and for those
// whose state was not captured, it returns -3 without changing anything.
int32_t KasmoEditorLibrarian::undoOperation(JxVariant& record) {
    const int32_t kind = record["operation"].toInt32();
    if (kind == JxEdLib_UndoMgr::kSetDeviceSetting && str(textOf(record["paramID"])) == "EQReset")
        return isEmptyValue(record["undoValue"]) ? -3 : restoreEqValues(record["undoValue"]);
    LibrarianLock hold(mutex_);
    KasmoEditBufferContext* c = current_.load();
    if (c == nullptr) return -3;
    // A paste into an empty target is not handled here, as its undo value is a location and not a
    // set of block positions.
    if (kind == JxEdLib_UndoMgr::kPasteItem && !record["Ka:pasteTargetEmpty"].toBool() &&
        !isEmptyValue(record["undoValue"]))
        return c->restoreBlockPositions(record["undoValue"]);
    if ((kind == JxEdLib_UndoMgr::kMoveItemMarker || kind == JxEdLib_UndoMgr::kHardwareChanges) &&
        !isEmptyValue(record["Ka:dspStateForUndo"]))
        return c->restoreSelectionState(record["Ka:dspStateForUndo"], JxVariant());
    return -3;
}

// The counterpart of undoOperation, using the states from captureRedoState. It also returns -3
// when it has nothing to restore.
int32_t KasmoEditorLibrarian::redoOperation(JxVariant& record) {
    const int32_t kind = record["operation"].toInt32();
    if (kind == JxEdLib_UndoMgr::kSetDeviceSetting && str(textOf(record["paramID"])) == "EQReset")
        return setDeviceSetting(JxVariant("EQReset"), JxVariant(true), kReplay);
    // Taken after the EQReset case, which queues a new reset on the unit instead of writing stored
    // values; the true passed there is not used by resetEq.
    LibrarianLock hold(mutex_);
    KasmoEditBufferContext* c = current_.load();
    if (kind == JxEdLib_UndoMgr::kPasteItem) {
        if (c == nullptr || isEmptyValue(record["Ka:blockStateForRedo"])) return -3;
        return c->restoreBlockPositions(record["Ka:blockStateForRedo"]);
    }
    if (kind == JxEdLib_UndoMgr::kMoveItemMarker || kind == JxEdLib_UndoMgr::kHardwareChanges) {
        if (isEmptyValue(record["Ka:dspStateForRedo"])) return -3;
        if (c == nullptr) return kNoEditBuffer;
        return c->restoreSelectionState(record["Ka:dspStateForRedo"], JxVariant());
    }
    return -3;
}

// Expects a state of the form captureBlockPositions produces. The first argument is not used, and
// no undo record is opened here.
int32_t KasmoEditorLibrarian::restoreState(int32_t, const JxVariant& state) {
    return onEditBuffer([&](KasmoEditBufferContext& c) { return c.restoreBlockPositions(state); });
}

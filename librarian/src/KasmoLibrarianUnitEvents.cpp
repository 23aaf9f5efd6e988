/*
 * Turns messages from the connected unit into updates of the librarian's caches and edit buffer
 * context, and into notifications for listeners. Handlers read the tagged values they need on the
 * calling thread, then give defer a lambda that does the cache, context and post work later. The
 * two reply handlers go straight to a service's engine instead. onPresetChanged and onPresetSaved
 * share savePending_ and savePendingAt_: the first records a slot that was written, the second
 * settles the record once the unit reports a slot as playing.
 */
#include <string>

#include "edlib/notifications/JxEdLibNotifications.h"
#include "editbuffer/KasmoEditBufferContext.h"
#include "librarian/KasmoEditorLibrarian.h"
#include "platform/clock/Clock.h"
#include "services/KasmoEditorService.h"
#include "services/KasmoLibrarianService.h"
#include "servicemaps/KasmoSettingTables.h"
#include "LibrarianValues.h"

// A null result means the id does not belong to this group of settings; onSettingChanged relies on
// that to choose its path.
const char* eqSettingNameForId(uint16_t id);

// The Notify reader calls these. Replies and the confirmations a waiting
// request needs are handled here at once, without a lock; everything else
// runs on the librarian's event thread, in arrival order, so the reader
// never waits for the librarian mutex.

using librarian_values::textOf;

namespace {

constexpr int32_t kStoreGapMs = 250;

// Anything but a dictionary yields a null variant, so handlers can read tags without checking the
// message first. The null is static because the function returns a reference that has to outlive
// the call.
const JxVariant& tag(const JxVariant& data, uint32_t t) {
    static const JxVariant none;
    return data.type() == JxVariant::kDictionary ? data[JxVariant(t)] : none;
}

// The indices go out unsigned, so a -1 passed in here would reach listeners as 4294967295.
JxVariant location(bool onDevice, int32_t setlist, int32_t preset) {
    JxVariant p;
    p.makeDictionary();
    p[kNotifyKeyOnDevice] = JxVariant(onDevice);
    p[kNotifyKeySetlistIndex] = JxVariant(uint32_t(setlist));
    p[kNotifyKeyPresetIndex] = JxVariant(uint32_t(preset));
    return p;
}

}  // namespace

// Runs on the caller's thread with no defer. The local keeps what engineRef returned until the
// reply is handled; with no service or no engine the reply is dropped.
void KasmoEditorLibrarian::onLibrarianReply(const JxVariant& data) {
    KasmoLibrarianService* l = librarian_.load();
    if (l == nullptr) return;
    if (const auto engine = l->engineRef()) engine->handleNotifiedReply(data);
}

void KasmoEditorLibrarian::onEditorReply(const JxVariant& data) {
    KasmoEditorService* e = editor_.load();
    if (e == nullptr) return;
    if (const auto engine = e->engineRef()) engine->handleNotifiedReply(data);
}

void KasmoEditorLibrarian::onSetlistRenamed(const JxVariant& d) {
    const int32_t setlist = tag(d, 107).toInt32();
    const JxString name = textOf(tag(d, 109));
    // The values are captured by value because the lambda runs after the handler has returned,
    // when d may no longer exist. The cached setlist is invalidated before the post, so a listener
    // that asks again does not meet the old entry.
    defer([this, setlist, name] {
        if (KasmoLibrarianService* l = librarian_.load()) l->invalidateSetlist(uint32_t(setlist));
        JxVariant p;
        p.makeDictionary();
        p[kNotifyKeyOnDevice] = JxVariant(true);
        p[kNotifyKeySetlistIndex] = JxVariant(uint32_t(setlist));
        p[kNotifyKeyName] = JxVariant(name);
        post(kNotifySetlistRenamed, nullptr, p);
    });
}

void KasmoEditorLibrarian::onPresetSaved(const JxVariant& d) {
    const int32_t setlist = tag(d, 107).toInt32();
    const int32_t preset = tag(d, 108).toInt32();
    bool onDevice = true;
    if (KasmoEditorService* e = editor_.load()) {
        // A slot equal to the one the editor service expects is the echo of the editor's own
        // select, so it is not reported as a change on the device. The comparison comes before
        // confirmSelect, while the expectation is still there to read.
        int32_t s = -1, p = -1;
        e->expectedSelect(s, p);
        if (s == setlist && p == preset) onDevice = false;
        // A select waits for this with the librarian mutex held: confirm it now.
        e->confirmSelect(setlist, preset);
    }
    defer([this, setlist, preset, onDevice] {
        undoMgr_.clear();
        KasmoEditBufferContext* c = current_.load();
        // A pending save ends when the unit plays the slot it went to; any
        // other slot played is a change of preset, whose contents are read.
        if (savePending_.exchange(false) && savePendingAt_ == std::make_pair(setlist, preset)) {
            // Example: onPresetChanged recorded setlist 1, preset 7. If the unit now reports 1/7,
            // these three posts complete the save and nothing is reloaded. If it reports 1/8, the
            // record is dropped by the exchange and the code below loads 1/8.
            post(kNotifyPresetSavedToDevice, c, location(true, setlist, preset));
            post(kNotifyPresetChanged, nullptr, location(true, setlist, preset));
            post(kNotifyDevicePresetChanged, c, location(true, setlist, preset));
            return;
        }
        {
            LibrarianLock hold(mutex_);
            // Loaded again under the mutex, since the context may have been replaced after the
            // first load, which took no lock.
            c = current_.load();
            if (c == nullptr) return;
            // The location first: the reload this queues on the edit buffer's
            // worker would otherwise report the new slot as a unit-side change.
            c->setDevicePresetLocation(setlist, preset);
            c->handlePresetLoadEvent(1000);
        }
        post(kNotifyDevicePresetChanged, c, location(onDevice, setlist, preset));
    });
}

// Handles a preset written to a slot. If the edit buffer already stands on that slot, the save is
// announced at once. Otherwise, or with no context, the slot is kept as pending and the
// announcement is left to onPresetSaved.
void KasmoEditorLibrarian::onPresetChanged(const JxVariant& d) {
    const int32_t setlist = tag(d, 107).toInt32();
    const int32_t preset = tag(d, 108).toInt32();
    bool onDevice = true;
    if (KasmoEditorService* e = editor_.load()) {
        int32_t s = -1, p = -1;
        e->expectedStore(s, p);
        if (s == setlist && p == preset) onDevice = false;
        e->confirmStore(setlist, preset);
    }
    defer([this, setlist, preset, onDevice] {
        if (KasmoLibrarianService* l = librarian_.load()) l->invalidatePreset(uint32_t(setlist), uint32_t(preset));
        KasmoEditBufferContext* c;
        bool same = false;
        {
            LibrarianLock hold(mutex_);
            c = current_.load();
            if (c != nullptr) {
                c->lockModel();
                // What the buffer holds has just been stored, so it no longer counts as modified.
                // The flag belongs to the preset model, hence the model lock inside the librarian
                // lock.
                c->preset().setModified(false);
                c->unlockModel();
                same = c->currentSetlistIndex() == setlist && c->currentPresetIndex() == preset;
                if (!same) c->setDevicePresetLocation(setlist, preset);
            }
        }
        if (!same) {
            // The slot is written before the flag, so that a set flag has its slot ready to
            // compare.
            savePendingAt_ = {setlist, preset};
            savePending_ = true;
            return;
        }
        post(kNotifyPresetSavedToDevice, c, location(onDevice, setlist, preset));
        // Keeps the two notifications 250 ms apart. The wait is on the event thread with the mutex
        // already released, so later deferred events queue behind it but other users of the mutex
        // do not.
        platform::clock::sleepMs(kStoreGapMs);
        post(kNotifyPresetChanged, nullptr, location(onDevice, setlist, preset));
    });
}

void KasmoEditorLibrarian::onPresetRenamed(const JxVariant& d) {
    const int32_t setlist = tag(d, 107).toInt32();
    const int32_t preset = tag(d, 108).toInt32();
    const JxString name = textOf(tag(d, 109));
    // The cached entry is renamed in place rather than invalidated, as the message already carries
    // the new name.
    defer([this, setlist, preset, name] {
        if (KasmoLibrarianService* l = librarian_.load())
            l->renameCachedPreset(uint32_t(setlist), uint32_t(preset), name);
        JxVariant p = location(true, setlist, preset);
        p[kNotifyKeyName] = JxVariant(name);
        post(kNotifyPresetRenamed, nullptr, p);
    });
}

void KasmoEditorLibrarian::onPresetMoved(const JxVariant& d) {
    const int32_t setlist = tag(d, 107).toInt32();
    const int32_t source = tag(d, 108).toInt32();
    const int32_t target = tag(d, 122).toInt32();
    defer([this, setlist, source, target] {
        if (KasmoLibrarianService* l = librarian_.load())
            l->moveCachedPreset(uint32_t(setlist), uint32_t(source), uint32_t(target));
        JxVariant p;
        p.makeDictionary();
        p[kNotifyKeyOnDevice] = JxVariant(true);
        p[kNotifyKeySetlistIndex] = JxVariant(uint32_t(setlist));
        p[kNotifyKeySource] = JxVariant(uint32_t(source));
        p[kNotifyKeyTarget] = JxVariant(uint32_t(target));
        post(kNotifyPresetMoved, nullptr, p);
        KasmoEditBufferContext* c;
        {
            LibrarianLock hold(mutex_);
            c = current_.load();
            // The played location follows the move only when the moved preset is the one being
            // played. Otherwise the lambda ends here, with kNotifyPresetMoved as its only
            // notification.
            if (c == nullptr || c->currentSetlistIndex() != setlist || c->currentPresetIndex() != source) return;
            c->setDevicePresetLocation(setlist, target);
        }
        // The payload is reused, so this second notification still carries source and target
        // beside the preset index.
        p[kNotifyKeyPresetIndex] = JxVariant(uint32_t(target));
        post(kNotifyDevicePresetChanged, c, p);
    });
}

void KasmoEditorLibrarian::onSettingChanged(const JxVariant& d) {
    const uint16_t id = tag(d, 118).toUInt16();
    // Equalizer ids have a cache of their own and are handed over before anything is deferred.
    if (eqSettingNameForId(id) != nullptr) {
        onEqSettingChanged(d);
        return;
    }
    const JxVariant value = tag(d, 119);
    defer([this, id, value] {
        JxVariant p;
        p.makeDictionary();
        p[kNotifyKeyOnDevice] = JxVariant(true);
        // This id stands for all settings at once: the cache is emptied and the payload carries
        // the reset mark in place of a name and value.
        if (id == 0xFFFF) {
            clearSettingsCache();
            p[kNotifyKeyResetAll] = JxVariant(true);
            post(kNotifyDeviceSettingChanged, nullptr, p);
            return;
        }
        // Not an alternative to the lookup below: id 73 updates the context here and is still
        // cached and posted if it has a name.
        if (id == 73) withContext([&](KasmoEditBufferContext& c) { c.setSnapshotModeOne(value.toUInt32() == 1); });
        if (const char* name = presetSettingNameForId(id)) {
            {
                // The block ends the cache lock before post, so a listener that reads the cache in
                // response does not find it held.
                std::lock_guard<std::mutex> hold(cacheLock_);
                settingsCache_[id] = value;
            }
            p[kNotifyKeySetting] = JxVariant(name);
            p[kNotifyKeyValue] = value;
            post(kNotifyDeviceSettingChanged, nullptr, p);
        } else if (id == 16) {
            withContext([&](KasmoEditBufferContext& c) { c.handleSnapshotSelected("@tempo", "global", value); });
        }
    });
}

void KasmoEditorLibrarian::onEqSettingChanged(const JxVariant& d) {
    const uint16_t id = tag(d, 118).toUInt16();
    const char* name = eqSettingNameForId(id);
    if (name == nullptr) return;
    const JxVariant value = tag(d, 119);
    // The name is captured as a bare pointer, so eqSettingNameForId must return text that lives
    // until the event thread has run this.
    defer([this, id, name, value] {
        {
            std::lock_guard<std::mutex> hold(cacheLock_);
            eqCache_[id] = value;
        }
        JxVariant p;
        p.makeDictionary();
        p[kNotifyKeyOnDevice] = JxVariant(true);
        p[kNotifyKeySetting] = JxVariant(name);
        p[kNotifyKeyValue] = value;
        post(kNotifyDeviceSettingChanged, nullptr, p);
    });
}

void KasmoEditorLibrarian::onPresetLoadEvent(uint32_t code, const JxVariant&) {
    defer([this, code] { withContext([&](KasmoEditBufferContext& c) { c.handlePresetLoadEvent(int32_t(code)); }); });
}

void KasmoEditorLibrarian::onFlowChanged(uint32_t code, const JxVariant& d) {
    defer([this, code, d] { withContext([&](KasmoEditBufferContext& c) { c.handleFlowChanged(int32_t(code), d); }); });
}

void KasmoEditorLibrarian::onIoChanged(const JxVariant& d) {
    defer([this, d] { withContext([&](KasmoEditBufferContext& c) { c.handleIoChanged(d); }); });
}

void KasmoEditorLibrarian::onFootswitchAssigned(const JxVariant& d) {
    defer([this, d] { withContext([&](KasmoEditBufferContext& c) { c.handleFootswitchAssigned(d); }); });
}

void KasmoEditorLibrarian::onRefreshRequested(const JxVariant&) {
    defer([this] {
        withContext([](KasmoEditBufferContext& c) {
            c.lockModel();
            // The ids are compared under the model lock, which is released before the event is
            // queued. A preset belonging to a different device id gets no refresh.
            const bool same = c.preset().deviceId() == c.deviceInfo().deviceId;
            c.unlockModel();
            if (same) c.postWorkerEvent(KasmoEditBufferContext::kRefreshAssignments);
        });
    });
}

void KasmoEditorLibrarian::onFootswitchUnassigned(const JxVariant& d) {
    defer([this, d] { withContext([&](KasmoEditBufferContext& c) { c.handleFootswitchUnassigned(d, true); }); });
}

void KasmoEditorLibrarian::onSwitchPropertiesChanged(const JxVariant& d) {
    defer([this, d] { withContext([&](KasmoEditBufferContext& c) { c.handleSwitchPropertiesChanged(d); }); });
}

void KasmoEditorLibrarian::onControllerChanged(const JxVariant& d) {
    defer([this, d] { withContext([&](KasmoEditBufferContext& c) { c.handleControllerChanged(d); }); });
}

void KasmoEditorLibrarian::onCursorChanged(const JxVariant& d) {
    const JxVariant slot = tag(d, 98);
    // A cursor message without an integer slot is dropped here, before it takes a place in the
    // event queue.
    if (!slot.isInteger()) return;
    const uint32_t s = slot.toUInt32();
    defer([this, s] { withContext([&](KasmoEditBufferContext& c) { c.handleCursorChanged(s); }); });
}

void KasmoEditorLibrarian::onSnapshotSelected(const JxVariant& d) {
    const JxVariant state = tag(d, 91);
    // A missing state must not be converted, or it would be passed on as if the unit had selected
    // a snapshot.
    if (state.isNull()) return;
    const JxVariant value(state.toUInt32());
    defer([this, value] {
        withContext([&](KasmoEditBufferContext& c) { c.handleSnapshotSelected("@pedalstate", "global", value); });
    });
}

void KasmoEditorLibrarian::onSwitchStateChanged(const JxVariant& d) {
    const JxVariant s = tag(d, 70);
    // The range is checked before narrowing: 256 would otherwise become switch 0.
    if (!s.isInteger() || s.toUInt32() > 255) return;
    const uint8_t index = s.toUInt8();
    defer([this, index] { withContext([&](KasmoEditBufferContext& c) { c.handleSwitchStateChanged(index); }); });
}

void KasmoEditorLibrarian::onDeviceEvent42(const JxVariant&) {
    defer([this] { withContext([](KasmoEditBufferContext& c) { c.handleDeviceEvent42(); }); });
}

void KasmoEditorLibrarian::onDeviceEvent46(bool flag, const JxVariant& d) {
    // A false flag only ends a snapshot change, by clearing both marks. A true flag carries an
    // index in tag 92, and the settings cache is emptied before the context handles it.
    if (!flag) {
        defer([this] {
            withContext([](KasmoEditBufferContext& c) {
                c.setSnapshotChanging(false);
                c.setSnapshotChangeFromEditor(false);
            });
        });
        return;
    }
    const uint8_t index = tag(d, 92).toUInt8();
    defer([this, index] {
        clearSettingsCache();
        withContext([&](KasmoEditBufferContext& c) { c.handleDeviceEvent46(index); });
    });
}

void KasmoEditorLibrarian::onSnapshotRenamed(const JxVariant& d) {
    const uint8_t index = tag(d, 92).toUInt8();
    const JxString name = textOf(tag(d, 109));
    defer([this, index, name] { withContext([&](KasmoEditBufferContext& c) { c.handleSnapshotRenamed(index, name); }); });
}

void KasmoEditorLibrarian::onSnapshotPasted(const JxVariant& d) {
    const uint8_t from = tag(d, 92).toUInt8(), to = tag(d, 93).toUInt8();
    defer([this, from, to] { withContext([&](KasmoEditBufferContext& c) { c.handleSnapshotPasted(from, to); }); });
}

void KasmoEditorLibrarian::onSnapshotsSwapped(const JxVariant& d) {
    const JxVariant& pair = tag(d, 92);
    // Here tag 92 holds a pair of indices, where the other snapshot handlers read a single number
    // from it. Any other shape is ignored.
    if (pair.type() != JxVariant::kArray || pair.count() != 2) return;
    const uint8_t a = pair.at(0).toUInt8(), b = pair.at(1).toUInt8();
    defer([this, a, b] { withContext([&](KasmoEditBufferContext& c) { c.handleSnapshotsSwapped(a, b); }); });
}

void KasmoEditorLibrarian::onSnapshotColorChanged(const JxVariant& d) {
    const uint8_t index = tag(d, 92).toUInt8(), colour = tag(d, 66).toUInt8();
    defer([this, index, colour] {
        withContext([&](KasmoEditBufferContext& c) { c.handleSnapshotColorChanged(index, colour); });
    });
}

void KasmoEditorLibrarian::onMidiClockChanged(const JxVariant& d) {
    const JxVariant value = tag(d, 59);
    defer([this, value] {
        {
            std::lock_guard<std::mutex> hold(cacheLock_);
            // This message has no setting id, so the value shares the settings cache under a key
            // of its own.
            settingsCache_[kMidiClockKey] = value;
        }
        JxVariant p;
        p.makeDictionary();
        p[kNotifyKeyOnDevice] = JxVariant(true);
        p[kNotifyKeySetting] = JxVariant("MIDIClock");
        p[kNotifyKeyValue] = value;
        post(kNotifyDeviceSettingChanged, nullptr, p);
    });
}

void KasmoEditorLibrarian::onSnapshotBypassChanged(const JxVariant& d) {
    const uint32_t group = tag(d, 98).toUInt32();
    const bool follows = tag(d, 59).toBool();
    defer([this, group, follows] {
        withContext([&](KasmoEditBufferContext& c) { c.handleSnapshotBypassChanged(group, follows); });
    });
}

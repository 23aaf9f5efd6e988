// What the player does on the unit itself, brought into the preset. The
// handlers run on the Notify reader thread and never wait for the unit:
// whatever needs a switch record read goes to the worker, since the reply
// to that read (and to any request of another thread) comes back through
// the very reader that would be waiting.
#include <mutex>

#include "EditBufferKeys.h"
#include "editbuffer/KasmoEditBufferContext.h"
#include "platform/clock/Clock.h"
#include "servicemaps/KasmoDeviceNames.h"
#include "services/KasmoEditorReplies.h"
#include "services/KasmoEditorService.h"

using namespace editbuffer_keys;

namespace {

enum : uint32_t {
    kKeyParamIndex = 28, kKeyModelParam = 29, kKeyEnabled = 59, kKeySwitch = 70, kKeyMin = 72, kKeyMax = 73,
    kKeyController = 74, kKeyFrom = 75, kKeyTo = 76, kKeyPosition = 95, kKeyWait = 96, kKeyOverThreshold = 97,
    kKeySlot = 98, kKeyValue = 119,
};

// The 0-based footswitch index of a payload (0..8); false when absent or out of range.
bool switchIndexOf(const JxVariant& data, uint8_t& s) {
    // The output is written only on success. The preset stores switches one higher than this
    // index, so payload 0 becomes @fs_index 1 and 8 becomes 9, which leaves 0 free to mean no
    // switch.
    int64_t v = 0;
    if (!intField(data, kKeySwitch, v) || v < 0 || v > 8) return false;
    s = uint8_t(v);
    return true;
}

}  // namespace

// --- Hand-over to the worker ---------------------------------------------------

void KasmoEditBufferContext::queueUnitRead(UnitRead read) {
    {
        std::lock_guard<std::mutex> hold(unitReadsLock_);
        unitReads_.push_back(std::move(read));
    }
    // Posted after the push and outside the lock, so the worker finds the read in the list and
    // does not meet a held lock when it wakes.
    postWorkerEvent(kUnitReads);
}

// Works the list off in arrival order until it is empty. One run may serve several queued events,
// so a later run that finds nothing simply returns.
void KasmoEditBufferContext::runUnitReads() {
    for (;;) {
        UnitRead read;
        {
            // The lock covers only taking one entry out. The read that follows waits for the unit,
            // and queueUnitRead on the reader thread must be able to add entries meanwhile.
            std::lock_guard<std::mutex> hold(unitReadsLock_);
            if (unitReads_.empty()) return;
            read = std::move(unitReads_.front());
            unitReads_.erase(unitReads_.begin());
        }
        switch (read.kind) {
        case UnitRead::Assigned: footswitchAssignedRead(read); break;
        case UnitRead::SwitchProperties: switchPropertiesRead(read); break;
        case UnitRead::SwitchState: switchStateRead(read); break;
        case UnitRead::EnabledLed:
        case UnitRead::ControllerLed: ledRead(read); break;
        }
    }
}

// Empties both lists, taking the two locks one after the other and never together. Work that a
// worker run has already taken out of a list is not reached from here.
void KasmoEditBufferContext::dropUnitWork() {
    {
        std::lock_guard<std::mutex> hold(unitReadsLock_);
        unitReads_.clear();
    }
    std::lock_guard<std::mutex> hold(deferredMutex_);
    deferredNotifications_.clear();
}

// Second half of handleFootswitchUnassigned. The sleep gives a following event time to withdraw
// the unassign: when a block moves from one switch to another, the assigned event calls
// dropDeferred for that block and nothing is left to undo.
void KasmoEditBufferContext::runDeferredUnassigns() {
    platform::clock::sleepMs(kDeferralMs);
    // Taken out first: the reads below wait for the unit, and the reader
    // must never wait on deferredMutex meanwhile.
    std::vector<JxVariant> kept;
    {
        std::lock_guard<std::mutex> hold(deferredMutex_);
        kept.swap(deferredNotifications_);
    }
    // Passing false makes the handler do the work now; true would park the payload again and post
    // another event.
    for (const auto& payload : kept) handleFootswitchUnassigned(payload, false);
}

// Withdraws the parked unassigns of one block, because a newer event for that block has overtaken
// them. Those of other blocks stay in the list.
void KasmoEditBufferContext::dropDeferred(uint16_t blockId) {
    // Payloads that name no valid block must not be matched with each other through the shared
    // kNoBlock value.
    if (blockId == kNoBlock) return;
    std::lock_guard<std::mutex> hold(deferredMutex_);
    std::erase_if(deferredNotifications_, [&](const JxVariant& p) {
        return p.type() != JxVariant::kNull && blockIdFromPayload(p) == blockId;
    });
}

size_t KasmoEditBufferContext::deferredCount() {
    std::lock_guard<std::mutex> hold(deferredMutex_);
    return deferredNotifications_.size();
}

// Checks the slot while it is still signed and 64 bits wide. A negative or oversized number
// therefore ends as kNoBlock and cannot wrap into a valid table index in the cast.
uint16_t KasmoEditBufferContext::strictBlockId(const JxVariant& data) {
    int64_t slot = 0;
    if (!intField(data, kKeySlot, slot) || slot < 0 || slot >= int64_t(KasmoEditorService::kSlotTableSize))
        return kNoBlock;
    return blockIdForSlot(uint32_t(slot));
}

// --- Handlers ------------------------------------------------------------------------

void KasmoEditBufferContext::handlePresetLoadEvent(int32_t code) {
    // Code 1000 alone is passed on to the overload without arguments; other codes are ignored.
    if (code == 1000) handlePresetLoadEvent();
}

void KasmoEditBufferContext::handleFlowChanged(int32_t code, const JxVariant& data) {
    if (!deviceMatches()) return;
    int64_t slot = -1;
    // Worked out once for all codes, but each case decides whether it needs it: 2015 carries a
    // from and a to slot instead.
    const bool hasSlot = intField(data, kKeySlot, slot) && slot >= 0 &&
                         slot < int64_t(KasmoEditorService::kSlotTableSize);
    switch (code) {
    case 2012:
    case 2017:
    case 2016:
    case 2018:
        // The four codes differ here only in the flag: true for 2016 and 2018, false for 2012 and
        // 2017.
        if (hasSlot) noteBlockInSlot(uint32_t(slot), code == 2016 || code == 2018);
        return;
    case 2015: {
        int64_t from = 0, to = 0;
        // Both ends must be inside the slot table before either is cast, otherwise the move is
        // ignored as a whole.
        if (intField(data, kKeyFrom, from) && intField(data, kKeyTo, to) && from >= 0 && to >= 0 &&
            from < int64_t(KasmoEditorService::kSlotTableSize) && to < int64_t(KasmoEditorService::kSlotTableSize)) {
            blockMoved(uint32_t(from), uint32_t(to));
        }
        return;
    }
    case 2019: {
        bool enabled;
        if (!hasSlot || !boolField(data, kKeyEnabled, enabled)) return;
        const uint16_t id = blockIdForSlot(uint32_t(slot));
        JxString name;
        {
            // The name is checked before the hardware change is recorded, so an event for an
            // unknown block leaves no trace. The lock is then released, so the owner is not called
            // with the model locked.
            Lock hold(modelMutex_);
            if (!blockNameForId(id, name)) return;
        }
        if (owner_) owner_->recordHardwareChange();
        uint32_t fs = 0;
        {
            Lock hold(modelMutex_);
            // Looked up again because the model was unlocked during the owner's call and the block
            // may have gone or changed its name.
            if (!blockNameForId(id, name)) return;
            preset_.setParamValue(0, name, "@enabled", enabled, true);
            // Between handleDeviceEvent42 and handleDeviceEvent46 the bypass changes belong to the
            // snapshot switch itself. Writing them into the snapshot then would record the switch
            // as if it were an edit.
            if (!snapshotChanging_ && !snapshotModeOne_) preset_.setSnapshotBlockEnabled(name, enabled);
            JxVariant v;
            // A block without an assignment leaves fs at 0, which the range test below rejects.
            if (preset_.getParamValue(-1, kFootswitch, join(join("dsp0", name), "@fs_index"), v)) fs = v.toUInt8();
        }
        // The switch's LED follows the block.
        if (fs >= 1 && fs <= 9) {
            // Converts the stored number back to an index, so @fs_index 3 reads switch 2. The
            // values 14 and 15 stand for controllers, have no switch record and cause no read.
            UnitRead read{UnitRead::EnabledLed, JxVariant(), uint8_t(fs - 1), id};
            queueUnitRead(std::move(read));
        }
        postParamChanged(0, 0, name, "@enabled", enabled, true);
        return;
    }
    case 2022: {
        int64_t index = 0;
        const JxVariant value = field(data, kKeyValue);
        // The index is limited to 0..255 because it is narrowed to uint8_t when queued. A larger
        // one would silently address another parameter.
        if (!hasSlot || !intField(data, kKeyParamIndex, index) || index < 0 || index > 255 || !present(value))
            return;
        bool modelParam = false;
        boolField(data, kKeyModelParam, modelParam);
        const uint16_t id = blockIdForSlot(uint32_t(slot));
        // A value recognised as the echo of the editor's own edit stops here, so it is not queued
        // as a change made on the unit.
        if (id == kNoBlock || isOwnParamEcho(id, modelParam, uint32_t(index), value)) return;
        queueDeviceParamChange(id, uint8_t(index), modelParam ? 1 : 0, value);
        return;
    }
    default:
        return;
    }
}

void KasmoEditBufferContext::handleFootswitchAssigned(const JxVariant& data) {
    if (!deviceMatches()) return;
    uint8_t s = 0;
    const uint16_t id = strictBlockId(data);
    if (!switchIndexOf(data, s) || id == kNoBlock) return;
    // The new assignment replaces whatever the block had, so a parked unassign for it is out of
    // date, even if this block turns out to be unknown below.
    dropDeferred(id);
    {
        JxString name;
        // Only tests that the block is known, to save a pointless read. The name is not passed on,
        // since footswitchAssignedRead looks it up again after waiting for the unit.
        Lock hold(modelMutex_);
        if (!blockNameForId(id, name)) return;
    }
    UnitRead read{UnitRead::Assigned, data, s, id};
    queueUnitRead(std::move(read));
}

// Worker half of handleFootswitchAssigned. It reads the record first without the model lock, then
// moves the assignment and its usage counts in one locked step. A failed read leaves the preset as
// it was.
void KasmoEditBufferContext::footswitchAssignedRead(const UnitRead& read) {
    KasmoSwitchAssignments record;
    if (readSwitchRecord(read.switchIndex, record) < 0) return;
    const uint32_t s = read.switchIndex;
    JxString key;
    {
        Lock hold(modelMutex_);
        JxString name;
        if (!blockNameForId(read.blockId, name)) return;
        const JxString prefix = join("dsp0", name);
        key = join(prefix, "@fs_index");
        JxVariant old;
        // The stored number tells what the block hangs on: 0 nothing, 1..9 a footswitch, 14 or 15
        // a bypass controller. Each has its own usage count to give back.
        const uint32_t was = preset_.getParamValue(-1, kFootswitch, key, old) ? old.toUInt8() : 0;
        if (was == s + 1) {
            // Already there (the editor's own change, or a repeat): only the record.
            const int32_t e = findEntry(record, 1, read.blockId, 0, 0);
            if (e >= 0) writeSwitchRecord(kFootswitch, prefix, record, e);
            return;
        }
        if (was >= 1 && was <= 9) {
            // Old count down, new count up further below. A block going from switch index 1 to 4
            // has was = 2, so entry 1 is lowered, entry 4 is raised and @fs_index becomes 5.
            lower(resourceUsage_.switchAssignments[was - 1]);
            if (resourceUsage_.exclusiveSwitch == was) resourceUsage_.exclusiveSwitch = 0;
        } else if (was == 14 || was == 15) {
            lower(resourceUsage_.controllerAssignments);
            preset_.removeParam(-1, kFootswitch, prefix);
        }
        // The count after adding this block. Above 1 the switch is shared, and the primary
        // assignment is updated once the new key has been stored.
        const uint32_t carried = ++resourceUsage_.switchAssignments[s];
        JxVariant type;
        // A block of type 4 claims its switch as the exclusive one. That field holds the 1-based
        // number, with 0 for none, which is why it is reset above when the block leaves.
        if (preset_.getParamValue(0, name, "@type", type) && type.toInt32() == 4)
            resourceUsage_.exclusiveSwitch = s + 1;
        preset_.setParamValue(-1, kFootswitch, key, uint32_t(s + 1), true);
        if (carried > 1) preset_.updateFootswitchPrimary(s, kFootswitch, prefix);
        const int32_t e = findEntry(record, 1, read.blockId, 0, 0);
        if (e >= 0) writeSwitchRecord(kFootswitch, prefix, record, e);
    }
    postParamChanged(0, -1, kFootswitch, key, uint32_t(s + 1), true);
}

// Runs twice for one event. With deferred set it only parks the payload and wakes the worker;
// runDeferredUnassigns later calls it with false, and that pass waits for a unit read, so it must
// stay off the reader thread.
void KasmoEditBufferContext::handleFootswitchUnassigned(const JxVariant& data, bool deferred) {
    if (deferred) {
        {
            std::lock_guard<std::mutex> hold(deferredMutex_);
            deferredNotifications_.push_back(data);
        }
        postWorkerEvent(kDeferred);
        return;
    }
    if (!deviceMatches()) return;
    uint8_t s = 0;
    const uint16_t id = strictBlockId(data);
    if (!switchIndexOf(data, s) || id == kNoBlock) return;
    KasmoSwitchAssignments record;
    const int32_t status = readSwitchRecord(s, record);
    // A record that was read and still lists the block cancels the unassign. If the read fails
    // there is nothing to contradict the event, and the removal goes ahead.
    if (status >= 0 && findEntry(record, 1, id, 0, 0) != -1) return;   // the unit still lists it
    JxString key;
    {
        Lock hold(modelMutex_);
        JxString name;
        if (!blockNameForId(id, name)) return;
        const JxString prefix = join("dsp0", name);
        key = join(prefix, "@fs_index");
        JxVariant v;
        // Only an assignment to this switch is undone: the block may have
        // moved on since the unit reported it.
        if (!preset_.getParamValue(-1, kFootswitch, key, v) || v.toUInt8() != s + 1) return;
        lower(resourceUsage_.switchAssignments[s]);
        // The exclusive mark is cleared only if it names this switch; another switch may hold it.
        if (resourceUsage_.exclusiveSwitch == uint32_t(s) + 1) resourceUsage_.exclusiveSwitch = 0;
        preset_.removeParam(-1, kFootswitch, prefix);
    }
    // Zero tells the observers that the block has no switch any more. It is posted after the model
    // lock is released.
    postParamChanged(0, -1, kFootswitch, key, int32_t(0), true);
}

void KasmoEditBufferContext::handleSwitchPropertiesChanged(const JxVariant& data) {
    if (!deviceMatches()) return;
    {
        std::lock_guard<std::mutex> hold(deferredMutex_);
        // Clears the parked unassigns of all blocks, not just those on the switch named here, and
        // does so before the switch index is checked.
        deferredNotifications_.clear();
    }
    uint8_t s = 0;
    if (!switchIndexOf(data, s)) return;
    UnitRead read{UnitRead::SwitchProperties, JxVariant(), s};
    queueUnitRead(std::move(read));
}

// Brings the properties of one switch to the assignments it carries. A label or colour that is not
// customised travels as a null value, in the store as well as in the posts.
void KasmoEditBufferContext::switchPropertiesRead(const UnitRead& read) {
    KasmoSwitchAssignments record;
    if (readSwitchRecord(read.switchIndex, record) < 0) return;
    const JxVariant values[3] = {
        JxVariant(record.momentary != 0),
        record.hasCustomLabel ? JxVariant(record.customLabel) : JxVariant(),
        record.hasCustomColor ? JxVariant(uint32_t(record.customColor)) : JxVariant(),
    };
    const char* attributes[3] = {"@fs_momentary", "@fs_customlabel", "@fs_customcolor"};
    for (int i = 0; i < 3; ++i) {
        // One switch can carry block bypasses and parameter controllers at once, so each attribute
        // is applied to both groups. The lock is taken anew for each step, and the keys collected
        // in changed are posted after it is released.
        for (const char* group : {kFootswitch, kController}) {
            JxArray<JxString> changed;
            {
                Lock hold(modelMutex_);
                preset_.setAssignmentAttribute(group, read.switchIndex + 1u, attributes[i], values[i], &changed);
            }
            for (uint32_t k = 0; k < changed.count(); ++k) postParamChanged(0, -1, group, changed.at(k), values[i], true);
        }
    }
}

void KasmoEditBufferContext::handleControllerChanged(const JxVariant& data) {
    if (!deviceMatches()) return;
    const uint16_t id = strictBlockId(data);
    dropDeferred(id);
    // Without a parameter index the event is about a block's bypass, which is kept in the
    // footswitch group and follows different numbering.
    if (!present(field(data, kKeyParamIndex))) {
        handleBypassControllerChanged(data);
        return;
    }
    int64_t index = 0;
    if (id == kNoBlock || !intField(data, kKeyParamIndex, index) || index < 0 || index > 255) return;
    bool modelParam = false;
    boolField(data, kKeyModelParam, modelParam);
    bool enabled = false;
    boolField(data, kKeyEnabled, enabled);
    int64_t wanted = 0;
    // A controller number is demanded only when the assignment is enabled. Otherwise wanted stays
    // 0, and controller 0 means removal from here on.
    if (enabled && (!intField(data, kKeyController, wanted) || wanted < 0 || wanted > 255)) return;
    const uint32_t controller = uint32_t(wanted);
    const JxVariant min = field(data, kKeyMin), max = field(data, kKeyMax);

    JxString block, param;
    bool announce = true;
    {
        Lock hold(modelMutex_);
        if (!namesForParam(id, modelParam ? 1 : 0, int32_t(index), block, param)) return;
    }
    const JxString prefix = join(join("dsp0", block), param);
    const JxString key = join(prefix, "@controller");
    std::vector<std::pair<JxString, JxVariant>> posts;
    bool onSwitch = false;
    {
        Lock hold(modelMutex_);
        JxVariant v;
        const uint32_t old = preset_.getParamValue(-1, kController, key, v) ? v.toUInt8() : 0;
        // Same controller as before: at most the range has changed. A limit is replaced only if
        // both the stored and the sent value are present and differ, and with no change at all
        // nothing is announced.
        if (old == controller) {
            announce = false;
            for (auto [k, value] : {std::pair<const char*, JxVariant>{"@min", min}, {"@max", max}}) {
                JxVariant stored;
                const JxString full = join(prefix, k);
                if (old != 0 && preset_.getParamValue(-1, kController, full, stored) && present(stored) &&
                    present(value) && !valuesEqual(stored, value)) {
                    preset_.setParamValue(-1, kController, full, value, true);
                    posts.emplace_back(full, value);
                    announce = true;
                }
            }
        } else {
            // Controllers 3..10 are footswitches, offset by 3 from the index: controller 5 counts
            // on entry 2. Others do not touch the switch counts.
            if (old >= 3 && old <= 10) lower(resourceUsage_.switchAssignments[old - 3]);
            preset_.removeParam(-1, kController, prefix);
            if (controller != 0) {
                // Counts assigned parameters, not changes. Going from controller 1 to 5 leaves the
                // total alone; only a parameter that had none adds to it.
                if (old == 0) ++resourceUsage_.controllerAssignments;
                preset_.setParamValue(-1, kController, key, uint8_t(controller), true);
                if (present(min)) preset_.setParamValue(-1, kController, join(prefix, "@min"), min, true);
                if (present(max)) preset_.setParamValue(-1, kController, join(prefix, "@max"), max, true);
                posts.emplace_back(key, uint8_t(controller));
                // Starts with the flag off, since the event does not carry it. For a footswitch,
                // ledRead sets the values again once the record is known.
                preset_.initSnapshotControllerValues(block, param, false);
                if (controller >= 3 && controller <= 10) {
                    onSwitch = true;
                    const uint32_t carried = ++resourceUsage_.switchAssignments[controller - 3];
                    if (carried > 1) preset_.updateFootswitchPrimary(controller - 3, kController, prefix);
                }
            } else {
                // Reached only if a controller was assigned before, because 0 to 0 is caught by
                // the equality branch, so the total is lowered once per removal.
                lower(resourceUsage_.controllerAssignments);
                preset_.removeSnapshotControllerValues(block, param);
                posts.emplace_back(key, uint8_t(0));
            }
        }
    }
    if (onSwitch) {
        // The switch record gives the LED state and the snapshot flag.
        UnitRead read{UnitRead::ControllerLed, JxVariant(), uint8_t(controller - 3), id, uint8_t(modelParam ? 1 : 0),
                      int32_t(index)};
        queueUnitRead(std::move(read));
    }
    // Changes are collected under the lock and posted here, after it is released, so observers are
    // not called with the model locked.
    for (const auto& [k, value] : posts) postParamChanged(0, -1, kController, k, value, true);
    if (announce) {
        JxVariant payload;
        payload.makeDictionary();
        payload["object"] = "controller-parameter";
        payload["attr"] = param;
        post("Device_UIStateChanged", payload);
    }
}

void KasmoEditBufferContext::handleBypassControllerChanged(const JxVariant& data) {
    const uint16_t id = strictBlockId(data);
    dropDeferred(id);
    int64_t controller = 0;
    if (id == kNoBlock || !intField(data, kKeyController, controller) || (controller != 1 && controller != 2)) return;
    // Maps the two bypass controllers above the switch numbers 1..9 in @fs_index: 1 becomes 14 and
    // 2 becomes 15.
    const uint32_t wanted = uint32_t(controller) + 13;
    JxString postKey;
    JxVariant postValue;
    {
        Lock hold(modelMutex_);
        JxString name;
        if (!blockNameForId(id, name)) return;
        const JxString prefix = join("dsp0", name);
        const JxString fsKey = join(prefix, "@fs_index");
        JxVariant v;
        const uint32_t old = preset_.getParamValue(-1, kFootswitch, fsKey, v) ? v.toUInt8() : 0;
        const std::pair<const char*, uint32_t> extras[3] = {
            {"@position", kKeyPosition}, {"@wait", kKeyWait}, {"@overthresh", kKeyOverThreshold}};
        if (old == wanted) {
            for (const auto& [attribute, tag] : extras) {
                const JxVariant value = field(data, tag);
                JxVariant stored;
                const JxString k = join(prefix, attribute);
                if (preset_.getParamValue(-1, kFootswitch, k, stored) && present(stored) && present(value) &&
                    !valuesEqual(stored, value)) {
                    preset_.setParamValue(-1, kFootswitch, k, value, true);
                    // At most one post leaves this branch, for the first changed attribute. If
                    // position and wait both change, both are stored but only @position is posted;
                    // a changed @overthresh is stored without a post.
                    if (postKey.isEmpty() && tag != kKeyOverThreshold) {
                        postKey = k;
                        postValue = value;
                    }
                }
            }
        } else {
            int8_t fs;
            // If the block sat on a real footswitch, that switch gives up its count and its
            // exclusive mark before the old entry is removed.
            if (checkSwitchNumber(int8_t(old), fs)) {
                lower(resourceUsage_.switchAssignments[fs - 1]);
                if (resourceUsage_.exclusiveSwitch == uint32_t(fs)) resourceUsage_.exclusiveSwitch = 0;
            }
            preset_.removeParam(-1, kFootswitch, prefix);
            preset_.setParamValue(-1, kFootswitch, fsKey, uint8_t(wanted), true);
            // Moving between 14 and 15 keeps one controller assignment; coming from a switch or
            // from nothing adds one.
            if (old != 14 && old != 15) ++resourceUsage_.controllerAssignments;
            for (const auto& [attribute, tag] : extras) {
                const JxVariant value = field(data, tag);
                if (present(value)) preset_.setParamValue(-1, kFootswitch, join(prefix, attribute), value, true);
            }
            postKey = fsKey;
            postValue = uint8_t(wanted);
        }
    }
    if (!postKey.isEmpty()) postParamChanged(0, -1, kFootswitch, postKey, postValue, true);
}

void KasmoEditBufferContext::handleCursorChanged(uint32_t slot) {
    if (!deviceMatches()) return;
    const uint16_t id = slot < KasmoEditorService::kSlotTableSize ? blockIdForSlot(slot) : kNoBlock;
    JxString name;
    {
        Lock hold(modelMutex_);
        if (!blockNameForId(id, name)) return;
        JxVariant current;
        preset_.getParamValue(-1, "global", "@cursor_group", current);
        // Selecting the block that already has the cursor ends here, with neither a store nor a
        // post.
        if (str(textOf(current)) == str(name)) return;
        storeCursorGroup(name);
    }
    postCursorChange(name, true);
}

void KasmoEditBufferContext::handleSnapshotSelected(const JxString& paramID, const JxString& groupID,
                                                    const JxVariant& value) {
    // Only a change of the current snapshot counts as a hardware change; other parameters arriving
    // here are just stored and posted.
    if (str(paramID) == "@current_snapshot" && owner_) owner_->recordHardwareChange();
    {
        Lock hold(modelMutex_);
        preset_.setParamValue(-1, groupID, paramID, value, true);
    }
    postParamChanged(0, -1, groupID, paramID, value, true);
}

void KasmoEditBufferContext::handleSwitchStateChanged(uint8_t switchIndex) {
    if (!deviceMatches() || switchIndex > 8) return;
    UnitRead read{UnitRead::SwitchState, JxVariant(), switchIndex};
    queueUnitRead(std::move(read));
}

// Copies the LED state and colour of each entry in the switch record into the preset. An entry
// whose block or parameter is unknown is skipped, and the rest are still stored.
void KasmoEditBufferContext::switchStateRead(const UnitRead& read) {
    KasmoSwitchAssignments record;
    if (readSwitchRecord(read.switchIndex, record) < 0) return;
    // Announced when they change: the views show the switch's LED from them.
    struct Change {
        const char* group;
        JxString key;
        JxVariant value;
    };
    std::vector<Change> changes;
    {
        Lock hold(modelMutex_);
        // Writes the value in any case, but notes a change only if the key was missing or held
        // something else, so repeated reads of the same state stay silent.
        const auto store = [&](const char* group, const JxString& key, const JxVariant& value) {
            JxVariant old;
            const bool had = preset_.getParamValue(-1, group, key, old);
            preset_.setParamValue(-1, group, key, value, true);
            if (!had || !valuesEqual(old, value)) changes.push_back({group, key, value});
        };
        // The count comes from the record, so it is capped at the array size before it drives the
        // loop.
        const uint32_t n = record.count < KasmoSwitchAssignments::kMaxEntries ? record.count
                                                                               : KasmoSwitchAssignments::kMaxEntries;
        for (uint32_t i = 0; i < n; ++i) {
            const auto& e = record.entries[i];
            JxString block, param, prefix;
            const char* group;
            if (e.kind == 1) {
                if (!blockNameForId(e.target, block)) continue;
                group = kFootswitch;
                prefix = join("dsp0", block);
            } else if (e.kind == 2) {
                if (!namesForParam(e.target, e.isModelParam, e.paramIndex, block, param)) continue;
                group = kController;
                prefix = join(join("dsp0", block), param);
                preset_.setSnapshotControllerFsEnabled(block, param, e.enabled != 0);
            } else {
                continue;
            }
            store(group, join(prefix, "@fs_enabled"), JxVariant(e.enabled != 0));
            store(group, join(prefix, "@fs_ledcolor"), JxVariant(uint32_t(e.colour)));
        }
    }
    for (const Change& c : changes) postParamChanged(0, -1, c.group, c.key, c.value, true);
}

// Finishes what the 2019 event and handleControllerChanged began. The record is read before the
// model is locked, and everything about the block is looked up afresh because it may have changed
// during the wait.
void KasmoEditBufferContext::ledRead(const UnitRead& read) {
    KasmoSwitchAssignments record;
    if (readSwitchRecord(read.switchIndex, record) < 0) return;
    Lock hold(modelMutex_);
    if (read.kind == UnitRead::EnabledLed) {
        JxString name;
        const int32_t e = findEntry(record, 1, read.blockId, 0, 0);
        if (e >= 0 && blockNameForId(read.blockId, name)) writeSwitchRecord(kFootswitch, join("dsp0", name), record, e);
        return;
    }
    JxString block, param;
    if (!namesForParam(read.blockId, read.isModelParam, read.paramIndex, block, param)) return;
    const JxString prefix = join(join("dsp0", block), param);
    JxVariant v;
    // Still on that switch (the unit may have moved it on meanwhile).
    if (!preset_.getParamValue(-1, kController, join(prefix, "@controller"), v) ||
        v.toUInt32() != uint32_t(read.switchIndex) + 3) {
        return;
    }
    const int32_t e = findEntry(record, 2, read.blockId, read.isModelParam, read.paramIndex);
    if (e < 0 || record.present == 0) return;
    writeSwitchRecord(kController, prefix, record, e);
    // Replaces the provisional false given by handleControllerChanged with the enabled flag the
    // record holds for this parameter.
    preset_.initSnapshotControllerValues(block, param, record.entries[e].enabled != 0);
}

// --- Snapshot switches on the unit -----------------------------------------------------

void KasmoEditBufferContext::handleDeviceEvent42() {
    // Raised before anything else, so that bypass events arriving from now on stay out of the
    // snapshot until handleDeviceEvent46 lowers it.
    snapshotChanging_ = true;
    std::lock_guard<std::mutex> hold(snapshotLock_);
    // The value -1 means no earlier switch is still settling. During a quick series of switches
    // the coming change is therefore not announced again.
    if (pendingSnapshot_ == -1) {
        JxVariant payload;
        payload.makeDictionary();
        payload["result"] = int32_t(0);
        payload["onDevice"] = !snapshotChangeFromEditor_;
        post("EditBuffer_KasmoSnapshotWillChange", payload);
    }
}

void KasmoEditBufferContext::handleDeviceEvent46(uint8_t index) {
    // Copied at the start because the flag is cleared at the end, while the worker event still
    // needs to know where the change came from.
    const bool fromEditor = snapshotChangeFromEditor_;
    if (!fromEditor && owner_) owner_->recordHardwareChange();
    {
        Lock hold(modelMutex_);
        JxVariant v;
        if (preset_.getParamValue(-1, "global", "@current_snapshot", v))
            preset_.setParamValue(-1, "global", "@current_snapshot", uint8_t(index), false);
    }
    {
        std::lock_guard<std::mutex> hold(snapshotLock_);
        if (pendingSnapshot_ == -1) {
            // The first event of a series records its index and starts the settling on the worker.
            // While that is pending, later ones only signal snapshotEvent_ and post no second
            // event.
            pendingSnapshot_ = index;
            postWorkerEvent(kSnapshotSettle, fromEditor ? 1 : 0, 0);
        } else {
            snapshotEvent_.set();
        }
    }
    // Lowered last, after the new snapshot number is stored, so later bypass changes are written
    // to snapshots again.
    snapshotChanging_ = false;
    snapshotChangeFromEditor_ = false;
}

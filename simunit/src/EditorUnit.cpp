// The Editor model: its state, the faults a test sets and the echoes it sends.
#include "simunit/EditorUnit.h"

#include <msgpack.h>

#include <algorithm>
#include <iterator>
#include <utility>

#include "EditorUnitWire.h"

namespace simunit {

using namespace editorwire;

// Gives the model its starting state and then registers one handler for the listed operations.
// Registration comes last so that a request cannot meet a half-filled model.
EditorUnit::EditorUnit(ServiceEndpoint& endpoint, NotifySource& notify) : endpoint_(endpoint), notify_(notify) {
    blocks_[0].present = true;
    blocks_[0].params = {Value::boolean(false), Value::real(-48.0f), Value::real(0.5f)};
    blocks_[kSlots - 1].present = true;
    blocks_[kSlots - 1].params = {Value::real(0.5f), Value::real(0.0f)};
    for (int i = 0; i < 4; ++i) snapshots_[i].name = "SNAPSHOT " + std::to_string(i + 1);
    // Setting 14 selects where the tempo lives: 0 keeps it per snapshot, 1 per preset and 2 uses
    // the global one. tempo() reads setting 15 for mode 2 and setting 16 otherwise.
    settings_[14] = Value::integer(1);         // tempo per preset
    settings_[15] = Value::real(120.0f);       // the global tempo
    settings_[16] = Value::real(120.0f);
    settings_[27] = Value::boolean(false);
    settings_[73] = Value::integer(0);
    settings_[118] = Value::integer(0);
    settings_[122] = Value::integer(0);
    // No lock is taken, since nothing else can reach the object yet.
    resetGlobalEqLocked();
    Pack blob;
    // Four groups, each an array of one-entry maps from id to value, which is the shape
    // globalSettings walks. The counts given to map and array must equal the entries that follow,
    // or the packed data no longer parses.
    blob.map(4);
    blob.key(0).array(2).map(1).key(153).value(Value::real(0.0f)).map(1).key(154).u32(0);
    blob.key(1).array(1).map(1).key(190).value(Value::real(110.0f));
    blob.key(2).array(2).map(1).key(9).u32(0).map(1).key(13).boolean(true);
    blob.key(3).array(2).map(1).key(1).u32(0).map(1).key(3).value(Value::real(440.0f));
    globalBlob_ = blob.take();

    for (uint8_t op : {20, 21, 22, 23, 24, 25, 28, 30, 33, 36, 37, 39, 40, 41, 42, 45, 56, 57, 58, 59, 60, 61, 62,
                       65, 66, 71, 76, 77, 78, 85, 86, 88, 89, 90, 91, 96, 97, 98, 99, 102}) {
        // op is captured by value, because the loop variable is gone by the time a request
        // arrives.
        endpoint_.setOperation(op, [this, op](const UnitRequest& r) { return handle(op, r); });
    }
}

void EditorUnit::setFault(Fault fault) {
    std::lock_guard<std::mutex> hold(mutex_);
    fault_ = fault;
}

// The flag is set in its own scope so that the model's mutex is free again before the endpoint is
// called.
void EditorUnit::failNext(int32_t code) {
    {
        std::lock_guard<std::mutex> hold(mutex_);
        failNext_ = true;
    }
    endpoint_.setFailureCode(code);
    endpoint_.queueMode(ReplyMode::FailureCode111);
}

void EditorUnit::releaseEchoes() {
    std::vector<std::pair<uint32_t, std::vector<uint8_t>>> held;
    {
        std::lock_guard<std::mutex> hold(mutex_);
        // Swapping empties held_ under the lock, and the sending happens without it. Echoes leave
        // in the order they were made, and a second call sends nothing new.
        held.swap(held_);
    }
    for (auto& [code, data] : held) notify_.send(code, data);
}

// Expects mutex_ to be held, as it reads fault_ and appends to queues shared with other threads.
// Under LateEcho the message waits in held_ for releaseEchoes.
void EditorUnit::echo(uint32_t code, std::vector<uint8_t> data) {
    if (fault_ == Fault::LateEcho) {
        held_.emplace_back(code, std::move(data));
    } else {
        outbox_.emplace_back(code, std::move(data));
    }
}

void EditorUnit::flowEcho(uint32_t type) {
    Pack p;
    p.map(3).key(82).u32(0).key(121).u32(type).key(106).map(0);
    echo(kFlow, p.take());
}

void EditorUnit::confirm(uint32_t code, int32_t setlist, int32_t preset) {
    if (fault_ == Fault::NoConfirmation) return;
    // Names the neighbouring preset instead, wrapping within 128: 5 becomes 6 and 127 becomes 0.
    if (fault_ == Fault::ConfirmOtherLocation) preset = (preset + 1) % 128;
    Pack p;
    p.map(1).key(106).map(2).key(107).i32(setlist).key(108).i32(preset);
    echo(code, p.take());
}

// Slot must lie within 0 to kSlots - 1, as it is not checked here. An empty slot is answered with
// nil under key 24, so the map keeps its two entries.
std::vector<uint8_t> EditorUnit::blockReply(int slot) const {
    Pack p;
    p.map(2).key(13).u32(uint32_t(slot)).key(24);
    const Block& b = blocks_[slot];
    if (!b.present) {
        p.nil();
    } else {
        packRecord(p, b, slot);
    }
    return p.take();
}

void EditorUnit::setPresetSource(PresetSource source) {
    std::lock_guard<std::mutex> hold(mutex_);
    presetSource_ = std::move(source);
}

void EditorUnit::setPresetSink(PresetSink sink) {
    std::lock_guard<std::mutex> hold(mutex_);
    presetSink_ = std::move(sink);
}

// The old model's parameters are gone, and with them what controlled them.
void EditorUnit::clearParameterAssignmentsLocked(int s) {
    // Matches on the slot alone, so controllers of both model parameters and attributes go, here
    // and in the stored values of the snapshots.
    std::erase_if(controllers_, [s](const auto& kv) { return int(std::get<0>(kv.first)) == s; });
    for (SnapshotState& st : snapshotStates_)
        std::erase_if(st.values, [s](const auto& kv) { return int(std::get<0>(kv.first)) == s; });
    for (auto& [n, sw] : switches_) {
        // Items of kind 1, which follow the block's on/off state, stay, and so do items with a
        // target, whose slot number is not consulted.
        std::erase_if(sw.items, [s](const Item& i) { return i.target.empty() && i.kind == 2 && int(i.slot) == s; });
    }
}

// The flag in the key chooses between params and attributes. A slot out of range, an absent block
// or an index past the list gives a default Value, so callers need no checks of their own.
EditorUnit::Value EditorUnit::paramLocked(const ControllerKey& key) const {
    const auto& [slot, modelParam, param] = key;
    if (slot >= uint32_t(kSlots) || !blocks_[slot].present) return Value();
    const auto& list = modelParam ? blocks_[slot].params : blocks_[slot].attributes;
    return param < list.size() ? list[param] : Value();
}

// Setting 73 at 1: edits are not kept in the snapshot.
bool EditorUnit::snapshotEditsKeptLocked() const {
    // A missing setting, or one that is not an integer, counts as kept; only the integer 1 turns
    // it off.
    const auto it = settings_.find(73);
    return it == settings_.end() || it->second.kind != Value::Int || it->second.i != 1;
}

// Parameters without an entry in controllers_ are not tracked per snapshot, so an edit to them is
// shared by the snapshots.
void EditorUnit::keepInSnapshotLocked(const ControllerKey& key, const Value& v) {
    if (controllers_.count(key) == 0 || !snapshotEditsKeptLocked()) return;
    snapshotStates_[currentSnapshot_].values[key].value = v;
}

// A newly controlled parameter starts with its present value in each snapshot, so recalling
// another one does not make it jump until it has been edited there.
void EditorUnit::initSnapshotValuesLocked(const ControllerKey& key) {
    const Value now = paramLocked(key);
    for (SnapshotState& st : snapshotStates_) st.values[key] = SnapshotValue{now, false};
}

// The current snapshot's values and block states take over; its tempo too
// when the tempo is kept per snapshot.
void EditorUnit::recallSnapshotLocked() {
    const SnapshotState& st = snapshotStates_[currentSnapshot_];
    // The first and last slots are left out; a block in between follows the snapshot only if it is
    // present and has snapshotBypass set.
    for (int s = 1; s < kSlots - 1; ++s) {
        Block& b = blocks_[s];
        if (!b.present || !b.snapshotBypass) continue;
        b.enabled = st.enabled[s];
        for (auto& [n, sw] : switches_) {
            for (Item& i : sw.items) {
                // Footswitch items for this block carry their own enabled flag, which must be kept
                // equal to the block's.
                if (i.kind == 1 && i.target.empty() && int(i.slot) == s) i.enabled = b.enabled;
            }
        }
    }
    for (const auto& [key, c] : controllers_) {
        // Parameters driven by another controller keep their live value, even though a value is
        // stored for them too.
        if (c.controller != kSnapshotController) continue;
        auto v = st.values.find(key);
        const auto& [slot, modelParam, param] = key;
        // A missing or nil stored value leaves the parameter as it is instead of blanking it.
        if (v == st.values.end() || v->second.value.kind == Value::Nil || slot >= uint32_t(kSlots)) continue;
        auto& list = modelParam ? blocks_[slot].params : blocks_[slot].attributes;
        if (param < list.size()) list[param] = v->second.value;
    }
    const auto mode = settings_.find(14);
    if (mode != settings_.end() && mode->second.kind == Value::Int && mode->second.i == 0)
        settings_[16] = Value::real(snapshotTempo_[currentSnapshot_]);
}

// Counts parameter controllers and blocks with a bypass controller together: three controlled
// parameters and one such block make 4. It takes no lock, because its caller controllerCount
// already holds it.
int EditorUnit::controllersInUse() const {
    int n = 0;
    for (const auto& [key, c] : controllers_) n += c.controller != 0 ? 1 : 0;
    for (const Block& b : blocks_) n += b.bypassController != 0 ? 1 : 0;
    return n;
}

EditorUnit::Assignments EditorUnit::assignmentsLocked() const {
    Assignments out;
    for (const auto& [n, sw] : switches_) {
        // Switches with nothing on them are left out, so one stored with default contents does not
        // appear as an assignment.
        if (!sw.items.empty() || sw.momentary || sw.hasLabel || sw.hasColour) out.switches[n] = sw;
    }
    out.controllers = controllers_;
    for (int s = 0; s < kSlots; ++s) {
        if (blocks_[s].bypassController != 0) out.toeSwitches[uint32_t(s)] = blocks_[s];
    }
    return out;
}

// --- the model, for tests ------------------------------------------------------------

#define LOCKED std::lock_guard<std::mutex> hold(mutex_)

// LOCKED holds the mutex to the end of the method, and std::mutex is not recursive, so the public
// methods below must not be called from code that already holds it. Slots out of range read as a
// default Block and are ignored on writing.
EditorUnit::Block EditorUnit::block(int slot) const { LOCKED; return slot >= 0 && slot < kSlots ? blocks_[slot] : Block(); }
void EditorUnit::setBlock(int slot, const Block& block) { LOCKED; if (slot >= 0 && slot < kSlots) blocks_[slot] = block; }
EditorUnit::Switch EditorUnit::footswitch(uint32_t number) const {
    LOCKED;
    // find is used because indexing would add an empty entry for a switch that was merely asked
    // about.
    auto it = switches_.find(number);
    return it == switches_.end() ? Switch() : it->second;
}
void EditorUnit::setFootswitch(uint32_t number, const Switch& sw) { LOCKED; switches_[number] = sw; }
EditorUnit::Controller EditorUnit::controller(uint32_t slot, bool modelParam, uint32_t param) const {
    LOCKED;
    auto it = controllers_.find(std::make_tuple(slot, modelParam, param));
    return it == controllers_.end() ? Controller() : it->second;
}
void EditorUnit::setController(uint32_t slot, bool modelParam, uint32_t param, const Controller& c) {
    LOCKED;
    const auto key = std::make_tuple(slot, modelParam, param);
    // Controller 0 means none, so the entry is removed. Snapshot values left behind have no
    // effect, since recall walks controllers_, and they are overwritten if the parameter is
    // assigned again.
    if (c.controller == 0) {
        controllers_.erase(key);
        return;
    }
    Controller next = c;
    auto it = controllers_.find(key);
    // A negative formSlot means not given: an existing assignment keeps the place it had.
    if (next.formSlot < 0 && it != controllers_.end()) next.formSlot = it->second.formSlot;
    // Must come before the entry is stored below. Changing an existing controller keeps the values
    // the snapshots already hold.
    if (it == controllers_.end()) initSnapshotValuesLocked(key);
    controllers_[key] = next;
}
EditorUnit::Assignments EditorUnit::assignments() const { LOCKED; return assignmentsLocked(); }
void EditorUnit::clearParameterAssignments(int slot) { LOCKED; clearParameterAssignmentsLocked(slot); }
// Moves what refers to the two slots along with the blocks: parameter controllers, snapshot
// values, enabled states and footswitch items. Bypass controllers travel inside the Block itself.
void EditorUnit::swapBlocks(int from, int to) {
    LOCKED;
    if (from < 0 || from >= kSlots || to < 0 || to >= kSlots) return;
    std::swap(blocks_[from], blocks_[to]);
    // Exchanges the two slot numbers and leaves others alone: for a swap of 2 and 5, 2 gives 5, 5
    // gives 2 and 7 stays 7.
    auto other = [&](uint32_t slot) { return slot == uint32_t(from) ? uint32_t(to) : slot == uint32_t(to) ? uint32_t(from) : slot; };
    // Built as a new map because keys cannot be changed in place, and renaming one slot first
    // could overwrite entries of the other.
    std::map<std::tuple<uint32_t, bool, uint32_t>, Controller> moved;
    for (const auto& [key, c] : controllers_) {
        moved[std::make_tuple(other(std::get<0>(key)), std::get<1>(key), std::get<2>(key))] = c;
    }
    controllers_.swap(moved);
    for (SnapshotState& st : snapshotStates_) {
        std::map<ControllerKey, SnapshotValue> values;
        for (const auto& [key, v] : st.values) values[std::make_tuple(other(std::get<0>(key)), std::get<1>(key), std::get<2>(key))] = v;
        st.values.swap(values);
        std::swap(st.enabled[from], st.enabled[to]);
    }
    for (auto& [n, sw] : switches_) {
        for (Item& i : sw.items) {
            // Items with a target are not tied to a slot and stay as they are.
            if (i.target.empty()) i.slot = other(i.slot);
        }
    }
}
int EditorUnit::controllerCount() const { LOCKED; return controllersInUse(); }
void EditorUnit::setFormWriter(FormWriter writer) { LOCKED; formWriter_ = std::move(writer); }
EditorUnit::Snapshot EditorUnit::snapshot(uint32_t index) const { LOCKED; return index < 4 ? snapshots_[index] : Snapshot(); }
void EditorUnit::setSnapshot(uint32_t index, const Snapshot& snapshot) { LOCKED; if (index < 4) snapshots_[index] = snapshot; }
uint32_t EditorUnit::currentSnapshot() const { LOCKED; return currentSnapshot_; }
EditorUnit::Value EditorUnit::snapshotValue(uint32_t index, uint32_t slot, bool modelParam, uint32_t param) const {
    LOCKED;
    if (index >= 4) return Value();
    auto it = snapshotStates_[index].values.find(std::make_tuple(slot, modelParam, param));
    return it == snapshotStates_[index].values.end() ? Value() : it->second.value;
}
bool EditorUnit::snapshotEnabled(uint32_t index, int slot) const {
    LOCKED;
    return index < 4 && slot >= 0 && slot < kSlots && snapshotStates_[index].enabled[slot];
}
float EditorUnit::snapshotTempo(uint32_t index) const { LOCKED; return index < 4 ? snapshotTempo_[index] : 0.0f; }
void EditorUnit::selectSnapshot(uint32_t index) {
    LOCKED;
    // Wraps out-of-range numbers, so 5 selects snapshot 1. It must be set before the recall, which
    // reads the snapshot to apply from it.
    currentSnapshot_ = index % 4;
    recallSnapshotLocked();
    modified_ = true;
}
// Ignores an absent block or an index past the list, and then does not mark the preset modified. A
// successful edit also goes into the current snapshot if the parameter is controlled and edits are
// kept.
void EditorUnit::setParam(int slot, uint32_t param, bool modelParam, Value v) {
    LOCKED;
    if (slot < 0 || slot >= kSlots || !blocks_[slot].present) return;
    auto& list = modelParam ? blocks_[slot].params : blocks_[slot].attributes;
    if (param >= list.size()) return;
    list[param] = v;
    keepInSnapshotLocked(std::make_tuple(uint32_t(slot), modelParam, param), v);
    // A knob turned on the panel edits the preset as a request does.
    modified_ = true;
}
EditorUnit::Value EditorUnit::tempo() const {
    LOCKED;
    const auto mode = settings_.find(14);
    // A missing mode, or one that is not an integer, is treated as not global and falls back to
    // setting 16.
    const bool global = mode != settings_.end() && mode->second.kind == Value::Int && mode->second.i == 2;
    const auto it = settings_.find(global ? 15 : 16);
    return it == settings_.end() ? Value() : it->second;
}
EditorUnit::Value EditorUnit::setting(uint16_t id) const {
    LOCKED;
    auto it = settings_.find(id);
    return it == settings_.end() ? Value() : it->second;
}
void EditorUnit::setSetting(uint16_t id, Value value) { LOCKED; settings_[id] = value; }
std::vector<uint8_t> EditorUnit::globalBlob() const { LOCKED; return globalBlob_; }
void EditorUnit::setGlobalBlob(std::vector<uint8_t> packed) { LOCKED; globalBlob_ = std::move(packed); }
// Flattens one group of the blob into id and value pairs in stored order. A missing group gives an
// empty list, and entries that are not maps are skipped.
std::vector<std::pair<uint16_t, EditorUnit::Value>> EditorUnit::globalSettings(uint32_t group) const {
    std::vector<uint8_t> blob;
    {
        LOCKED;
        // Copied under the lock so that the unpacking can run without it.
        blob = globalBlob_;
    }
    std::vector<std::pair<uint16_t, Value>> out;
    Args args(std::move(blob));
    const msgpack_object* list = find(args.root(), group);
    for (uint32_t i = 0; list != nullptr && list->type == MSGPACK_OBJECT_ARRAY && i < list->via.array.size; ++i) {
        const msgpack_object& e = list->via.array.ptr[i];
        if (e.type != MSGPACK_OBJECT_MAP) continue;
        for (uint32_t k = 0; k < e.via.map.size; ++k)
            out.emplace_back(uint16_t(num(&e.via.map.ptr[k].key)), valueOf(&e.via.map.ptr[k].val));
    }
    return out;
}

// Writes settings 190 to 203 and nothing else; the copy of such values in globalBlob_ is not
// touched.
void EditorUnit::resetGlobalEqLocked() {
    // A flat EQ, switched on: low cut 19.9 Hz, peaks at 110 Hz, 2 kHz and
    // 8 kHz with Q 0.7 and no gain, high cut 20.1 kHz.
    static const std::pair<uint16_t, float> kDefaults[] = {
        {190, 110.0f}, {191, 0.7f}, {192, 0.0f}, {193, 2000.0f}, {194, 0.7f}, {195, 0.0f},
        {196, 8000.0f}, {197, 0.7f}, {198, 0.0f}, {199, 19.9f}, {200, 20100.0f}, {201, 0.0f}, {202, 0.0f}};
    for (const auto& [id, value] : kDefaults) settings_[id] = Value::real(value);
    settings_[203] = Value::boolean(true);
}

void EditorUnit::fillGlobalSettings() {
    Pack blob;
    blob.map(4);
    blob.key(0).array(3);
    blob.map(1).key(153).value(Value::real(-3.14159274f));
    blob.map(1).key(154).u32(2);
    blob.map(1).key(157).value(Value::real(0.1f));
    // Twelve entries: the eleven ids from 190 to 200, then 203. The loop gives about 32.334 for id
    // 190 and 355.668 for id 200.
    blob.key(1).array(12);
    for (uint16_t id = 190; id <= 200; ++id) {
        // 1/3, 2/3, ... scaled: none of them has a short decimal form.
        blob.map(1).key(id).value(Value::real(float(id - 189) / 3.0f * 97.0f + 1e-3f));
    }
    blob.map(1).key(203).boolean(true);
    blob.key(2).array(5);
    blob.map(1).key(9).u32(5);
    blob.map(1).key(13).boolean(false);
    blob.map(1).key(15).value(Value::real(123.456787f));
    blob.map(1).key(31).boolean(true);
    blob.map(1).key(86).value(Value::real(441.333344f));
    blob.key(3).array(2);
    blob.map(1).key(1).u32(1);
    blob.map(1).key(3).value(Value::real(1.0f / 7.0f));
    // Taken only now, since the blob is built in a local variable and just the hand-over needs the
    // lock.
    LOCKED;
    globalBlob_ = blob.take();
}
// Both numbers are read under one lock, so they belong to the same location even if another thread
// changes it.
void EditorUnit::location(int32_t& setlist, int32_t& preset) const { LOCKED; setlist = setlist_; preset = preset_; }
void EditorUnit::setLocation(int32_t setlist, int32_t preset) { LOCKED; setlist_ = setlist; preset_ = preset; }
std::string EditorUnit::presetName() const { LOCKED; return name_; }
void EditorUnit::setPresetName(const std::string& name) { LOCKED; name_ = name; }
bool EditorUnit::modified() const { LOCKED; return modified_; }
void EditorUnit::setModified(bool m) { LOCKED; modified_ = m; }
void EditorUnit::setDspLoad(uint32_t loadTimes100) { LOCKED; dspLoad_ = loadTimes100; }
void EditorUnit::setModelLoad(uint32_t model, uint32_t loadTimes100) { LOCKED; modelLoads_[model] = loadTimes100; }
void EditorUnit::setModelType(uint32_t model, uint32_t deviceType) { LOCKED; modelTypes_[model] = deviceType; }
void EditorUnit::setModelDefaults(uint32_t model, std::vector<Value> params, std::vector<Value> attributes) {
    LOCKED;
    modelDefaults_[model] = {std::move(params), std::move(attributes)};
}
// The bytes come from formLocked, so a caller should not assume it gets back exactly what
// setEditBuffer was given.
std::vector<uint8_t> EditorUnit::editBuffer() const { LOCKED; return formLocked(); }
void EditorUnit::setEditBuffer(std::vector<uint8_t> bytes) {
    LOCKED;
    // Storing the bytes and adopting them happen under one lock, so no other thread can see the
    // new buffer beside the old model.
    editBuffer_ = std::move(bytes);
    adoptFormLocked();
}
bool EditorUnit::editBufferIsForm() const { LOCKED; return editBufferIsForm_; }
std::map<std::pair<int32_t, int32_t>, std::string> EditorUnit::storedNames() const { LOCKED; return stored_; }
uint32_t EditorUnit::cursor() const { LOCKED; return cursor_; }
bool EditorUnit::midiClock() const { LOCKED; return midiClock_; }
void EditorUnit::setMidiClock(bool on) { LOCKED; midiClock_ = on; }

#undef LOCKED

}  // namespace simunit

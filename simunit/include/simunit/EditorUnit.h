#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "simunit/ServiceUnit.h"

struct msgpack_object;

// The unit's Editor model behind a ServiceEndpoint: the edit buffer's twelve
// slots, footswitch and controller assignments, four snapshots, settings
// and the global-settings blob. Each operation changes the model and sends
// the echo notification the unit makes for that change on its Notify port.
// Thread-safe; handlers run on the endpoint's feeding thread.
//
// The edit buffer's bytes (ops 21 and 22) are the unit's preset form. A form
// taken in (op 21, setEditBuffer) replaces the slots with its flow section
// and every footswitch and controller assignment with those of its
// footswitch and assignment sections; the form read back (op 22, editBuffer)
// carries the slots, the assignments, the tempo and the snapshots as they
// are now, every other part as it came. An assignment keeps the place
// (0..63) the form gave it; one made since takes a free place. Each snapshot
// holds a value of every controlled parameter and the on/off state of every
// block: an edit is kept in the current snapshot, and a snapshot selected
// gives the snapshot-controlled parameters (controller 11) and the blocks
// that follow snapshots its values, and in per-snapshot tempo mode (setting
// 14 at 0) its tempo. Bytes
// that are not a form are kept as they are and leave the slots and the
// assignments alone. The DSP load (op 23) is a base share plus the load of
// each block's model.
namespace simunit {

class EditorUnit {
public:
    static constexpr int kSlots = 12;
    static constexpr int kSwitchItems = 8;

    struct Value {
        enum Kind { Nil, Bool, Int, Float } kind = Nil;
        bool b = false;
        int64_t i = 0;
        float f = 0.0f;
        static Value boolean(bool v) { Value x; x.kind = Bool; x.b = v; return x; }
        static Value integer(int64_t v) { Value x; x.kind = Int; x.i = v; return x; }
        static Value real(float v) { Value x; x.kind = Float; x.f = v; return x; }
        bool operator==(const Value&) const = default;
    };

    struct Block {
        bool present = false;
        uint32_t model = 0;
        uint32_t type = 0;      // device block type
        bool enabled = true;
        bool typed = false;     // a record of the typed kind (device type 22)
        uint32_t route = 1;     // input and output slots
        std::vector<Value> params;
        std::vector<Value> attributes;
        uint32_t switchPosition = 0;
        uint32_t switchWait = 0;
        uint32_t bypassController = 0;   // 1 or 2: the bypass is on that pedal's toe switch
        bool overThreshold = false;      // with bypassController: switches above the position
        bool snapshotBypass = true;      // its on/off state follows the snapshots
        // Parts of a model block's record the unit keeps as the form gave them.
        bool headerFlag = false;
        int32_t reference = -1;
        uint16_t extraKey = 12;           // 12: a parameter list, 27: a uuid
        std::vector<uint8_t> extra;       // packed; empty: an empty list
        std::vector<uint8_t> record;      // a record of another kind, packed, sent back as read
    };

    struct Item {
        uint32_t kind = 1;      // 1 bypass, 2 parameter
        uint32_t slot = 0;
        uint32_t param = 0;
        bool modelParam = false;
        std::string label;
        uint32_t colour = 0;
        bool enabled = true;
        std::vector<uint8_t> target;   // a target of another kind, packed, sent back as read
    };

    struct Switch {
        std::vector<Item> items;
        bool momentary = false;
        bool hasLabel = false;
        std::string label;
        bool hasColour = false;
        uint32_t colour = 0;
    };

    struct Controller {
        uint32_t controller = 0;
        Value min = Value::real(0.0f);
        Value max = Value::real(1.0f);
        // The place the loaded form gave it (-1: assigned since). Replacing an
        // assignment through setController keeps its place.
        int32_t formSlot = -1;
    };

    struct Snapshot {
        std::string name;
        uint32_t colour = 0;
    };

    // Everything assigned, as the unit keeps it in its preset.
    struct Assignments {
        std::map<uint32_t, Switch> switches;   // by footswitch number 1..9
        std::map<std::tuple<uint32_t, bool, uint32_t>, Controller> controllers;   // (slot, model, param)
        std::map<uint32_t, Block> toeSwitches; // by slot: blocks whose bypass is on a toe switch
    };
    // Builds the edit buffer's form bytes from the assignments (op 22); runs
    // under the model's lock and must not call back into it.
    using FormWriter = std::function<std::vector<uint8_t>(const Assignments&)>;
    // The unit's own limits: it refuses a change beyond them (status 7, code -13).
    static constexpr int kMaxControllers = 64;
    static constexpr uint32_t kControllerLists = 12;   // controllers 0..11 in the assignment section
    static constexpr int32_t kLimitCode = -13;
    static constexpr uint32_t kSnapshotController = 11;

    // Fault switches for the confirmations and echoes.
    enum class Fault {
        None,
        ConfirmOtherLocation,   // codes 4 and 5 name another location
        NoConfirmation,         // codes 4 and 5 are never sent
        LateEcho,               // every notification is held until releaseEchoes()
    };

    EditorUnit(ServiceEndpoint& endpoint, NotifySource& notify);

    void setFault(Fault fault);
    // The next request is answered with a failure (status 7, code 111) and
    // changes nothing.
    void failNext(int32_t code = -5);
    void releaseEchoes();

    // --- the model, for tests -------------------------------------------------
    Block block(int slot) const;
    void setBlock(int slot, const Block& block);
    Switch footswitch(uint32_t number) const;       // 1-based
    void setFootswitch(uint32_t number, const Switch& sw);
    Controller controller(uint32_t slot, bool modelParam, uint32_t param) const;
    void setController(uint32_t slot, bool modelParam, uint32_t param, const Controller& c);
    Assignments assignments() const;
    // What a new model in a slot does to its assignments: its parameters'
    // controllers and footswitch entries go, its bypass stays.
    void clearParameterAssignments(int slot);
    // Two slots' blocks change places and take their assignments along.
    void swapBlocks(int from, int to);
    // Assignments taking one of the unit's 64 controller places.
    int controllerCount() const;
    void setFormWriter(FormWriter writer);
    // Where a selected preset comes from (the unit's library): its name and
    // form, or an empty form for a slot that holds nothing. Without a source a
    // selection keeps the edit buffer as it is.
    using PresetSource = std::function<bool(int32_t setlist, int32_t preset, std::string& name,
                                            std::vector<uint8_t>& form)>;
    void setPresetSource(PresetSource source);
    // Where a stored edit buffer goes (the unit's library): the slot, the
    // name it was stored under and the edit buffer's form.
    using PresetSink = std::function<void(int32_t setlist, int32_t preset, const std::string& name,
                                          const std::vector<uint8_t>& form)>;
    void setPresetSink(PresetSink sink);
    Snapshot snapshot(uint32_t index) const;
    void setSnapshot(uint32_t index, const Snapshot& snapshot);
    uint32_t currentSnapshot() const;
    // What a snapshot holds: a controlled parameter's value (Nil when the
    // parameter has no controller), a slot's on/off state, its tempo.
    Value snapshotValue(uint32_t index, uint32_t slot, bool modelParam, uint32_t param) const;
    bool snapshotEnabled(uint32_t index, int slot) const;
    float snapshotTempo(uint32_t index) const;
    // On the unit's panel: a snapshot selected, a parameter's value turned
    // (kept in the current snapshot as an edit is); no notification.
    void selectSnapshot(uint32_t index);
    void setParam(int slot, uint32_t param, bool modelParam, Value v);
    // The tempo the unit plays: the global tempo (setting 15) in global tempo
    // mode (setting 14 at 2), else the preset's (setting 16).
    Value tempo() const;
    Value setting(uint16_t id) const;
    void setSetting(uint16_t id, Value value);
    std::vector<uint8_t> globalBlob() const;        // packed {g: [{id: value}...]}
    // One group (0 DSP, 1 EQ, 2 System, 3 Tuner) of the blob, in its order.
    std::vector<std::pair<uint16_t, Value>> globalSettings(uint32_t group) const;
    void setGlobalBlob(std::vector<uint8_t> packed);
    // A unit in use: every group holds settings, the reals with all 24 bits
    // of their mantissa in use (DSP 153, 157; EQ 190-200 and 203; System 9,
    // 13, 15, 31, 86; Tuner 1, 3).
    void fillGlobalSettings();
    void location(int32_t& setlist, int32_t& preset) const;
    void setLocation(int32_t setlist, int32_t preset);
    std::string presetName() const;
    void setPresetName(const std::string& name);
    bool modified() const;
    void setModified(bool m);
    // The base share of the DSP load, in hundredths (10.00 by default).
    void setDspLoad(uint32_t loadTimes100);
    // The load a model adds while a block holds it, in hundredths.
    void setModelLoad(uint32_t model, uint32_t loadTimes100);
    // A model's block type: a model change (op 40) gives the block that type
    // (22: the typed record kind). Without one the block keeps its type.
    void setModelType(uint32_t model, uint32_t deviceType);
    // What a block of the model holds once the model is placed or chosen
    // (ops 39, 40): its parameters and then its block attributes, at their
    // defaults in the unit's order. A model the unit was not told of gets
    // three parameters and one attribute.
    void setModelDefaults(uint32_t model, std::vector<Value> params, std::vector<Value> attributes);
    // The op-22 bytes; setEditBuffer takes a form in as op 21 does (no echo).
    std::vector<uint8_t> editBuffer() const;
    void setEditBuffer(std::vector<uint8_t> bytes);
    // Whether the edit buffer holds a form whose flow section the slots follow.
    bool editBufferIsForm() const;
    // Names stored by op 71, by (setlist, preset).
    std::map<std::pair<int32_t, int32_t>, std::string> storedNames() const;
    uint32_t cursor() const;
    bool midiClock() const;
    void setMidiClock(bool on);

private:
    using Handler = std::vector<uint8_t> (EditorUnit::*)(const UnitRequest&);
    std::vector<uint8_t> handle(uint8_t op, const UnitRequest& request);
    void echo(uint32_t code, std::vector<uint8_t> data);
    void flowEcho(uint32_t type);
    std::vector<uint8_t> blockReply(int slot) const;
    void confirm(uint32_t code, int32_t setlist, int32_t preset);
    int controllersInUse() const;
    void clearParameterAssignmentsLocked(int slot);
    Assignments assignmentsLocked() const;
    void adoptFormLocked();
    // The EQ a unit starts with and returns to on a reset.
    void resetGlobalEqLocked();
    // Where each assignment goes in the assignment section: every place
    // (0..63) once, the places the loaded form gave kept where they can be.
    struct SlotPlan {
        std::map<std::tuple<uint32_t, bool, uint32_t>, uint32_t> controllers;
        std::map<uint32_t, uint32_t> toeSwitches;   // by block slot
        std::vector<int32_t> others;                // by otherAssignments_ index; -1: no place left
    };
    // An assignment of a kind the unit keeps as the form gave it.
    struct OtherAssignment {
        uint32_t list = 0;
        uint32_t slot = 0;
        std::vector<uint8_t> record;   // packed
    };
    std::vector<uint8_t> formLocked() const;
    void adoptSnapshotsLocked(const msgpack_object* section);
    // The snapshots' values and block states of a form's section 10, once its
    // slots and assignments are in (null: every snapshot as the unit is now).
    void completeFromModelLocked(Block& b) const;
    void adoptSnapshotValuesLocked(const msgpack_object* section);
    using ControllerKey = std::tuple<uint32_t, bool, uint32_t>;
    Value paramLocked(const ControllerKey& key) const;
    bool snapshotEditsKeptLocked() const;
    // An edit of a controlled parameter or a block's state, kept in the current snapshot.
    void keepInSnapshotLocked(const ControllerKey& key, const Value& v);
    // Every snapshot starts with the parameter's value now.
    void initSnapshotValuesLocked(const ControllerKey& key);
    void recallSnapshotLocked();
    void adoptAssignmentsLocked(const msgpack_object* switches, const msgpack_object* assignments);
    SlotPlan slotPlanLocked() const;
    std::vector<uint8_t> switchesSectionLocked(const msgpack_object* section) const;
    std::vector<uint8_t> assignmentsSectionLocked(const SlotPlan& plan) const;
    std::vector<uint8_t> snapshotsSectionLocked(const msgpack_object* section, const SlotPlan& plan) const;
    uint32_t dspLoadLocked() const;

    ServiceEndpoint& endpoint_;
    NotifySource& notify_;
    mutable std::mutex mutex_;
    Fault fault_ = Fault::None;
    bool failNext_ = false;
    std::vector<std::pair<uint32_t, std::vector<uint8_t>>> held_;
    std::vector<std::pair<uint32_t, std::vector<uint8_t>>> outbox_;

    Block blocks_[kSlots];
    std::map<uint32_t, Switch> switches_;
    std::map<std::tuple<uint32_t, bool, uint32_t>, Controller> controllers_;
    std::vector<OtherAssignment> otherAssignments_;
    Snapshot snapshots_[4];
    Snapshot clipboard_;
    // A form's snapshot entries as they came (packed), for the parts the
    // model does not keep, and each snapshot's tempo.
    std::vector<uint8_t> snapshotEntries_[4];
    float snapshotTempo_[4] = {120.0f, 120.0f, 120.0f, 120.0f};
    std::vector<uint8_t> clipboardEntry_;
    float clipboardTempo_ = 120.0f;
    struct SnapshotValue {
        Value value;
        bool fsEnabled = false;
    };
    struct SnapshotState {
        std::map<ControllerKey, SnapshotValue> values;
        bool enabled[kSlots] = {true, true, true, true, true, true, true, true, true, true, true, true};
    };
    SnapshotState snapshotStates_[4];
    SnapshotState clipboardState_;
    uint32_t currentSnapshot_ = 0;
    std::map<uint16_t, Value> settings_;
    std::vector<uint8_t> globalBlob_;
    int32_t setlist_ = 0;
    int32_t preset_ = 0;
    std::string name_ = "New Preset";
    bool modified_ = false;
    uint32_t dspLoad_ = 1000;
    std::map<uint32_t, uint32_t> modelLoads_;
    std::map<uint32_t, uint32_t> modelTypes_;
    std::map<uint32_t, std::pair<std::vector<Value>, std::vector<Value>>> modelDefaults_;
    std::vector<uint8_t> editBuffer_;
    bool editBufferIsForm_ = false;
    uint32_t flowByte_ = 0;
    std::map<std::pair<int32_t, int32_t>, std::string> stored_;
    uint32_t cursor_ = 0;
    bool midiClock_ = false;
    FormWriter formWriter_;
    PresetSource presetSource_;
    PresetSink presetSink_;
};

}  // namespace simunit

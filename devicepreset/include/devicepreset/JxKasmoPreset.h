#pragma once

#include <cstdint>

#include "corelib/containers/JxArray.h"
#include "corelib/containers/JxDictionary.h"
#include "corelib/containers/JxVariant.h"
#include "corelib/text/JxString.h"
#include "devicepreset/KasmoDeviceInfo.h"
#include "devicepreset/KasmoResourceUsage.h"
#include "edlib/presets/JxEdLibModelDefs.h"
#include "edlib/presets/JxEdLibParamGroup.h"
#include "edlib/presets/JxEdLibPresetV5.h"

class IKasmoLibrarianService;

// The Kasmo's own preset: the generic preset bound to the unit's model
// definitions, limited to the unit's two model ids, with every edit the
// editor makes on a preset (snapshots, assignments, blocks and models,
// values by model, impulse-response references).
//
// Tree keys (level, group: key):
//   -1 "global": "@model" ("@global_params"), "@tempo", "@current_snapshot",
//       "@cursor_group", "@pedalstate" and the other global parameters;
//   -1 "snapshot0".."snapshot3": "@valid", "@name", "@tempo", "@pedalstate",
//       "@ledcolor", blocks.dsp0.B (bool), controllers.dsp0.B.P.@value and
//       controllers.dsp0.B.P.@fs_enabled;
//   -1 "footswitch": dsp0.B.A (A: "@fs_index", "@fs_primary", "@fs_momentary",
//       "@fs_enabled", "@overthresh", "@fs_label", "@fs_customlabel",
//       "@fs_ledcolor", "@fs_customcolor", "@position", "@wait");
//   -1 "controller": dsp0.B.P.A and global.P.A (A: "@controller", "@min",
//       "@max" and, for footswitch controllers, the footswitch attributes);
//   -1 "irUuidTable": "000".."127", uuid text per impulse-response number;
//    0 "input" ("@model", "@input"), "output" ("@model", "@output"),
//    0 "block0".."block9": "@model", "@type" (category), "@position" (0-9),
//       "@enabled", "@no_snapshot_bypass", "@uuid", "@mic", "@trails" and the
//       model's parameters.
// A block's group key is only a name: moves change "@position", never keys.
//
// Not locked: the owner (the edit buffer, a setlist, the librarian)
// serialises access. The model definitions are borrowed and take their own
// lock for look-ups. Container allocation failures throw eJxException 1.
class JxKasmoPreset : public JxEdLibPresetV5 {
public:
    static constexpr int32_t kDeviceKasmo = 0x210007;
    static constexpr int32_t kDeviceKasmoWireless = 0x210008;
    static constexpr uint32_t kSnapshotCount = 4;
    static constexpr uint32_t kBlockCount = 10;
    static constexpr uint32_t kAssignSlotCount = 64;
    static constexpr float kBaseDspLoad = 10.0f;
    // The edit buffer refuses a model change that takes the total above this.
    static constexpr float kMaxDspLoad = 90.0f;

    // Scratch state of the device-form conversion: which tree key each of the
    // unit's 64 assignment slots stands for. Nothing relies on it between
    // conversions.
    struct AssignSlotTable {
        uint32_t assignSlotCount = 0;              // next free slot, 0 to 64
        JxString assignSlotKeys[kAssignSlotCount];  // "" for a free slot
        uint32_t controllerSlotCount = 0;          // entries of controllerSlots in use
        int32_t controllerSlots[kAssignSlotCount];  // parameter-assignment slots, -1 free
        AssignSlotTable();
        void reset();
    };

    // Switch or controller number -> tree keys (dsp0.B, dsp0.B.P or global.P).
    using AssignmentMap = JxDictionary<uint32_t, JxArray<JxString>>;

    // modelDefs is borrowed (the librarian owns it) and may be null: values
    // are then stored as given.
    JxKasmoPreset(int32_t deviceId, uint32_t deviceVersion, JxEdLibModelDefs* modelDefs);
    JxKasmoPreset(const JxKasmoPreset& other);   // deep copy with the slot table; not modified
    JxKasmoPreset& operator=(const JxKasmoPreset& other) {
        assign(other);
        return *this;
    }
    ~JxKasmoPreset() override;

    // The generic assign (modified false), then model definitions and slot table.
    void assign(const JxKasmoPreset& other);
    // As assign, but with the generic takeFrom: other gives up its groups.
    void takeFrom(JxKasmoPreset& other);

    JxEdLibPresetV5* clone() const override;
    bool isSupportedDevice(int32_t deviceId) const override;        // 0x210007, 0x210008
    bool isSupportedDeviceVersion(uint32_t deviceVersion) const override;   // any

    // --- The unit's preset form (the work is KasmoPresetForm's) -------------
    // New preset from the built-in default form; -4 for another device.
    int32_t initNewPreset(const KasmoDeviceInfo& info);
    // The preset as the unit's form in out; -8604 without a device record;
    // -8317 while it holds groups of a second DSP, which the unit lacks.
    int32_t toDeviceForm(const KasmoDeviceInfo* info, JxBuffer& out, JxVariant& meta);
    // Reads a form; a failed read leaves the preset as it was.
    int32_t fromDeviceForm(const KasmoDeviceInfo* info, const uint8_t* data, uint32_t length,
                           bool clearModified);
    // Only the assignments, footswitch settings and snapshots of a form.
    int32_t readAssignmentsFromDeviceForm(const KasmoDeviceInfo* info, const uint8_t* data,
                                          uint32_t length);
    // Routes rewritten between the unit's two model ids; -8700 for others.
    int32_t convertDevice(int32_t fromId, uint32_t fromVersion, int32_t toId,
                          uint32_t toVersion) override;
    // The generic read, then the payload's device converted to this one's.
    // A full read of a "tone" the unit's form cannot carry (more than ten
    // blocks, any group of a second DSP or under a key the preset tree does
    // not know, a group that is no object) fails with -8317, nothing changed.
    int32_t fromVariant(const JxVariant& payload, bool resetModified, bool headerOnly) override;
    // The same bounds, held while a file's text is read: a "tone" member the
    // form cannot carry stops the read with -8317 before the rest is built.
    const JxPayloadLimits* payloadLimits() const override;

    JxEdLibModelDefs* modelDefs() const { return modelDefs_; }
    AssignSlotTable& assignSlotTable() { return slots_; }
    const AssignSlotTable& assignSlotTable() const { return slots_; }

    // --- Snapshots ---------------------------------------------------------
    // "Current" is the snapshot group named by global "@current_snapshot"
    // (absent: 0). Writes mark the preset modified when a value changes;
    // removals never do.

    // Current snapshot's "@tempo" (group and entry created).
    void setSnapshotTempo(float tempo);
    // Current snapshot's blocks.dsp0.<block> (created).
    void setSnapshotBlockEnabled(const JxString& block, bool enabled);
    // In all four snapshots: the parameter's controller value = the block's
    // current value (null when missing), its footswitch enable = fsEnabled.
    void initSnapshotControllerValues(const JxString& block, const JxString& param, bool fsEnabled);
    // Current snapshot only, and only where the entry already exists.
    void setSnapshotControllerValue(const JxString& block, const JxString& param,
                                    const JxVariant& value);
    void setSnapshotControllerFsEnabled(const JxString& block, const JxString& param,
                                        bool enabled);
    // In all four snapshots; emptied nested dictionaries go with them.
    void removeSnapshotControllerValues(const JxString& block, const JxString& param);
    void removeSnapshotControllerBlock(const JxString& block);
    void removeSnapshotBlockEnables(const JxString& block);
    // Global-level group target = a copy of source (empty when source is missing).
    void copySnapshot(const JxString& source, const JxString& target);
    // The two global-level groups exchange their contents.
    void swapSnapshots(const JxString& a, const JxString& b);
    // Takes other's tempo, block contents (matched by "@position"), snapshot
    // groups and current snapshot.
    void copyLiveState(const JxKasmoPreset& other);

    // --- Assignments ("footswitch" and "controller" tables) -----------------
    // Footswitch index -> dsp0.B keys; the map is emptied first.
    void buildFootswitchMap(AssignmentMap& map) const;
    // Controller number -> dsp0.B.P keys, then global.P keys; not emptied first.
    void buildControllerMap(AssignmentMap& map) const;
    // One half of buildControllerMap: prefix "dsp0" or "global".
    void collectControllerKeys(const JxString& prefix, AssignmentMap& map) const;
    // Sets (value not null) or removes (null) attribute A on every assignment
    // of footswitch `index` in table "footswitch" or "controller"; keys whose
    // value really changes are appended to changed (K.A) when given.
    void setAssignmentAttribute(const JxString& table, uint32_t index, const JxString& attribute,
                                const JxVariant& value, JxArray<JxString>* changed);
    // Makes key the only primary assignment of footswitch switchIndex + 1.
    void updateFootswitchPrimary(uint32_t switchIndex, const JxString& table, const JxString& key);
    // counts[f - 1]: assignments of footswitch f (1 to 9); typedBlockSwitch:
    // the switch of a block whose "@type" is 4 (0 when none).
    void countFootswitchAssignments(int32_t counts[9], int32_t& typedBlockSwitch) const;
    // The block's per-switch counts and its number of parameter assignments.
    void countBlockAssignments(const JxString& block, int32_t counts[9], int32_t& count) const;
    bool hasBlockAssignment(const JxString& block) const;
    // Assignments that take one of the unit's 64 slots.
    int32_t countControllerAssignments() const;
    // out emptied, then dsp0.B.@fs_index per block of the "footswitch" table.
    void getFootswitchAssignmentKeys(JxArray<JxString>& out) const;
    // out emptied, then dsp0.B.P of the "controller" table (all blocks when
    // blockFilter is empty); global parameters are not listed.
    void getControllerAssignmentKeys(const JxString& blockFilter, JxArray<JxString>& out) const;
    // The block's parameter assignments and their per-snapshot values.
    void removeBlockControllerAssignments(const JxString& block);
    // The block's bypass assignment.
    void removeBlockFootswitchAssignment(const JxString& block);

    // --- Blocks and models --------------------------------------------------
    // The group (created when missing) holds only "@model" (when not empty)
    // and, for a model the definitions know, every parameter at its default.
    // Marks the preset modified.
    void setGroupModel(int32_t dsp, const JxString& group, const JxString& model);
    // The same for a group key the caller holds: gives the group, and the
    // model's definition (null for none) in def.
    JxEdLibParamGroup& setGroupModel(int32_t dsp, const JxVariant& groupKey, const JxString& model,
                                     JxEdLibModelDefs::ModelDef*& def);
    // The generic clearGroup, then the block's assignments go (with keep:
    // parameter assignments only; without: also its bypass assignment and
    // snapshot block states) and its "@position" is put back.
    bool clearGroup(int32_t dsp, const JxVariant& groupKey, bool keepEmpty) override;
    // Key of the first dsp0 group (key order) at that position; "" when none.
    JxString findBlockAtPosition(uint32_t position) const;
    // The model's "load"; 0.0 without definitions, an unknown model or a non-float load.
    float getModelDspLoad(const JxString& model) const;
    float getBlockDspLoad(const JxString& block) const;
    // 10.0 plus the load of every non-empty block group.
    float getTotalDspLoad() const;
    // Whether the block may take the model: the total with the block's load
    // replaced by the model's stays at or below kMaxDspLoad.
    bool modelChangeFitsDspLoad(const JxString& block, const JxString& model) const;
    // Fills usage (zeroed first); returns controllerAssignments.
    uint32_t getResourceUsage(KasmoResourceUsage& usage) const;
    // Each block's "@enabled" into the current snapshot's block states.
    void syncSnapshotBlockStates();
    // Stores the value coerced by the group's model ("@uuid" as given,
    // "@no_snapshot_bypass" as "@enabled"). False, nothing stored, when the
    // group has no model or the model refuses the parameter.
    bool setParamChecked(int32_t dsp, const JxString& group, const JxString& key,
                         const JxVariant& value);
    // out = the global-level parameter coerced by its group's model; false
    // (out null) when missing or refused.
    bool getGlobalParamChecked(const JxString& group, const JxString& key, JxVariant& out) const;

    // --- Values by model, global groups, impulse responses -----------------
    // Every group in line with its model; -8312 at the first group whose
    // model the definitions do not hold (earlier groups stay normalised).
    // The definitions' current device is left alone, so models it excludes
    // count as unknown.
    int32_t normalizeParams() override;
    // Every value but "@model", "@type", "@position" coerced by the group's
    // model; 0, or -8312 (group unchanged) for an unknown model.
    int32_t normalizeGroup(const JxString& key, JxEdLibParamGroup& group);
    // The parameter's "valueType" (0 int, 1 float, 2 bool, 3 string); 1 when unknown.
    uint32_t getParamValueType(const JxString& group, const JxString& param) const;
    // out = the parameter's model default; false (out null) when there is none.
    bool getParamDefault(const JxString& group, const JxString& param, JxVariant& out) const;
    // value replaced by its coercion to the parameter's model; unchanged when
    // there is no model or definition.
    void checkParamValue(const JxString& group, const JxString& param, JxVariant& value) const;
    // For each {group: {key: value}} of state: the global-level group is
    // created when missing and each non-null value stored.
    void restoreGlobalGroups(const JxVariant& state);
    // Makes each impulse-response block's "@uuid" and "Index" agree with the
    // unit's list. report = {"resolved": [...], "unresolved": [...]}. 0, or
    // the service's failure status when the unit's list could not be read;
    // then the preset (and its modified flag) is untouched and both lists are
    // empty. Blocks the service call may wait for the unit.
    int32_t resolveIrReferences(IKasmoLibrarianService& service, JxVariant& report);

private:
    // The form reads many parameters of one block: it looks the model up once.
    friend class KasmoPresetForm;
    // setParamChecked with the group's model given (modelOfGroup(dsp, group)).
    bool setParamChecked(int32_t dsp, const JxString& group, const JxString& model, const JxString& key,
                         const JxVariant& value);
    // The model of a group key: "@global_params" for "global", else the dsp0
    // group's "@model"; "" when none.
    JxString modelOfGroupKey(const JxString& group) const;
    // The model of a group of a level: its "@model", else the mapped global
    // name; "" when none.
    JxString modelOfGroup(int32_t dsp, const JxString& group) const;
    JxString currentSnapshotName() const;

    JxEdLibModelDefs* modelDefs_;
    AssignSlotTable slots_;
};

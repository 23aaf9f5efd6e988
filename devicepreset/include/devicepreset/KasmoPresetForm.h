#pragma once

#include <cstdint>
#include <vector>

#include "corelib/containers/JxBuffer.h"
#include "corelib/containers/JxVariant.h"
#include "corelib/text/JxString.h"
#include "devicepreset/DeviceParamRef.h"
#include "devicepreset/FlowRecord.h"
#include "devicepreset/JxKasmoPreset.h"
#include "devicepreset/KasmoDeviceInfo.h"
#include "edlib/presets/JxEdLibModelDefs.h"

class FormPacker;
struct SnapshotControllerValues;
struct AssignmentRecord;
struct FootswitchSettingRecord;
struct DeviceFormBytes;
class JxMsgPackCursor;
struct FlowBlockValues;
struct FormBlocks;

// Conversion between a JxKasmoPreset and the unit's MessagePack preset form.
// A form object works on one preset it borrows; it takes no lock (the caller
// holds the preset's). The device record is only read, never changed.
// Statuses: 0, or a negative code of KasmoFormStatus.h / JxEdLibPresetStatus.h.
class KasmoPresetForm {
public:
    explicit KasmoPresetForm(JxKasmoPreset& preset) : p_(preset) {}

    // --- whole forms -------------------------------------------------------
    // Clears the preset and reads the built-in default form; named "New
    // Preset" in every case. -4 for a device other than the unit's two.
    int32_t initNewPreset(const KasmoDeviceInfo& info);
    // Resets out, syncs the current snapshot's block states, writes the form.
    // meta becomes a dictionary and stays empty. -8604 without a record or
    // symbol table. On failure out holds a partial form to discard.
    int32_t toDeviceForm(const KasmoDeviceInfo* info, JxBuffer& out, JxVariant& meta);
    // Reads a form made for info's device (or 0x210100, or into a preset of
    // device -1): -8604, -8309, or decodeDeviceForm's status. A failed read
    // leaves the preset as it was.
    int32_t fromDeviceForm(const KasmoDeviceInfo* info, const uint8_t* data, uint32_t length,
                           bool clearModified);
    // Appends the form to out (offsets count from where it begins).
    int32_t encodeDeviceForm(const KasmoDeviceInfo& info, JxBuffer& out);
    int32_t decodeDeviceForm(const KasmoDeviceInfo& info, const uint8_t* data, uint32_t length,
                             bool clearModified);
    // Replaces only the assignments, footswitch settings and snapshots, in
    // place: a failure leaves the sections read before it.
    int32_t readAssignmentsFromDeviceForm(const KasmoDeviceInfo* info, const uint8_t* data,
                                          uint32_t length);
    // Input and output routes rewritten between the unit's two model ids;
    // -8700 for any other id, 0 without change for equal ids.
    int32_t convertDevice(int32_t fromId, int32_t toId);
    // The preset's reading of a file payload: the generic read, then the
    // payload's device converted to the preset's own (a failure sets the
    // conversion-failed flag and status). With resetModified the modified
    // flag ends cleared, also after a failure.
    int32_t fromVariant(const JxVariant& payload, bool resetModified, bool headerOnly);

    // --- section 0: signal flow --------------------------------------------
    int32_t readFlowSection(const KasmoDeviceInfo& info, const JxVariant& tree);
    // The same from the section's packed bytes (length 0: no section).
    int32_t readFlowSection(const KasmoDeviceInfo& info, const uint8_t* data, uint32_t length);
    int32_t applyFlowRecord(const KasmoDeviceInfo& info, const FlowRecord& record);
    // 0; -8609 for a block whose model is unknown, -8612 for a parameter list
    // that cannot be filled, -8610 for a block position above 9, shared by two
    // blocks, or missing. The record then holds what was written before.
    int32_t buildFlowRecord(const KasmoDeviceInfo& info, FlowRecord& record);
    // Block number for position p; next runs 0, 1, ... and -1 when used up.
    static int32_t allocateBlockNumber(int32_t& next, const KasmoDeviceInfo& info, int32_t p);

    // --- references (slots and parameters) ----------------------------------
    int32_t slotForGroup(const JxString& key) const;
    bool groupForSlot(int32_t slot, JxString& key) const;
    bool groupForCursorValue(const JxVariant& value, JxString& key) const;
    bool resolveParamRef(const KasmoDeviceInfo& info, int32_t slot, const DeviceParamRef* ref,
                         JxString& group, JxString& param) const;
    bool makeParamRef(const KasmoDeviceInfo& info, const JxString& group, const JxString& param,
                      int32_t& slot, DeviceParamRef& ref) const;

    // --- small sections ----------------------------------------------------
    int32_t writeMetaSection(JxVariant& out) const;
    int32_t readMetaSection(const JxVariant& tree, int32_t* deviceId, uint32_t* deviceVersion);
    int32_t writeGlobalParamsSection(JxVariant& out) const;
    int32_t readGlobalParamsSection(const JxVariant& tree);
    int32_t writeCursorSection(JxVariant& out) const;
    int32_t readCursorSection(const JxVariant& tree);
    // Appends the packed section; 0, or kFormPackFailed when out refuses bytes.
    int32_t writeIrUuidSection(JxBuffer& out) const;
    int32_t readIrUuidSection(const JxVariant& tree);
    // The same from the section's packed bytes (null: no section); bytes the
    // cursor does not take whole are read through their tree.
    int32_t readIrUuidSection(const uint8_t* data, uint32_t length);

    // --- assignments (sections 3 and 4) ------------------------------------
    // 0, or -8610 when more than 64 assignments need a slot (the unit holds 64).
    int32_t writeAssignmentsSection(const KasmoDeviceInfo& info,
                                    const JxKasmoPreset::AssignmentMap& controllers,
                                    const JxKasmoPreset::AssignmentMap& footswitches, JxVariant& out);
    int32_t writeFootswitchSettingsSection(const KasmoDeviceInfo& info,
                                           const JxKasmoPreset::AssignmentMap& footswitches,
                                           const JxKasmoPreset::AssignmentMap& controllers,
                                           JxVariant& out) const;
    int32_t readAssignmentsSection(const KasmoDeviceInfo& info, const JxVariant& tree);
    int32_t readAssignmentEntry(const KasmoDeviceInfo& info, const JxVariant& entry);
    int32_t readFootswitchSettingsSection(const KasmoDeviceInfo& info, const JxVariant& tree);
    int32_t readFootswitchSettingsEntry(const KasmoDeviceInfo& info, const JxVariant& entry,
                                        uint32_t index, bool first);

    // --- section 10: snapshots ---------------------------------------------
    // Appends the packed section; 0, or kFormPackFailed when out refuses bytes.
    int32_t writeSnapshotsSection(JxBuffer& out) const;
    int32_t readSnapshotsSection(const JxVariant& tree);
    // The same from the section's packed bytes (null: no section); bytes the
    // cursor does not take as the tree reads them are read through their tree.
    int32_t readSnapshotsSection(const uint8_t* data, uint32_t length);

private:
    // A form whose sections stand in the order our writer gives them, read in
    // one pass into this (fresh) preset; false for any other form or any
    // refusal, which the general read then decides.
    bool readOrderedForm(const KasmoDeviceInfo& info, const uint8_t* data, uint32_t length);
    // The general read of decodeDeviceForm into this (fresh) preset.
    int32_t readForm(const KasmoDeviceInfo& info, const uint8_t* data, uint32_t length);
    // Sections 7, 0, 4, 3, 5 and 6, in the order they build on each other;
    // trees by section number.
    int32_t readLeadingSections(const KasmoDeviceInfo& info, const JxVariant* const* trees, const FlowRecord& flow);
    // readFlowSection of a decoded flow.
    int32_t applyFlowSection(const KasmoDeviceInfo& info, const FlowRecord& record);
    // Sections 10 and 12 where c stands, c left after them; false (nothing
    // stored) for bytes the cursor does not take as the tree readers do.
    bool readSnapshotsAt(JxMsgPackCursor& c);
    bool readIrUuidsAt(JxMsgPackCursor& c);
    // The sections packed straight through the packer the whole form is
    // written with: the same bytes as the trees and buffers above give.
    void writeMetaSection(FormPacker& pk) const;
    void writeGlobalParamsSection(FormPacker& pk) const;
    void writeCursorSection(FormPacker& pk) const;
    int32_t writeAssignmentsSection(const KasmoDeviceInfo& info, const JxKasmoPreset::AssignmentMap& controllers,
                                    const JxKasmoPreset::AssignmentMap& footswitches, FormPacker& pk);
    void writeFootswitchSettingsSection(const KasmoDeviceInfo& info, const JxKasmoPreset::AssignmentMap& footswitches,
                                        const JxKasmoPreset::AssignmentMap& controllers, FormPacker& pk) const;
    void writeIrUuidSection(FormPacker& pk) const;
    // The 128 slots' raw bytes into the IR table; {nullptr, 0} for an empty slot.
    // Slots from filled on are empty and need not be set.
    void readIrSlots(const DeviceFormBytes* slots, uint32_t filled = 128);
    // 0, or kFormPackFailed when a part packed on its own was refused.
    int32_t writeSnapshotsSection(FormPacker& pk) const;
    // The same and buildFlowRecord, with the block groups found by the caller.
    int32_t writeSnapshotsSection(FormPacker& pk, const FormBlocks& blocks) const;
    int32_t buildFlowRecord(const KasmoDeviceInfo& info, const FormBlocks& blocks, FlowRecord& record);

    int32_t readFlowInput(const KasmoDeviceInfo& info, const FlowIoBody& body, bool output);
    int32_t readFlowBlock(const KasmoDeviceInfo& info, const JxVariant& groupKey, int32_t slot,
                          const FlowBlockRecord& block);
    // modelSet: the model setGroupModel gave the group just before.
    void readFlowParams(const KasmoDeviceInfo& info, const JxVariant& groupKey, JxEdLibParamGroup& g,
                        const JxString& modelSet, JxEdLibModelDefs::ModelDef* def, int32_t modelIndex,
                        int32_t category, const FlowParamList& list);
    void writeFlowInput(const KasmoDeviceInfo& info, FlowIoBody& body, bool output) const;
    // The block's group and its own attributes, found by the caller.
    int32_t writeFlowBlock(const KasmoDeviceInfo& info, const JxEdLibParamGroup& group,
                           const FlowBlockValues& values, FlowBlockRecord& slot) const;
    int32_t writeFlowParams(const KasmoDeviceInfo& info, const JxEdLibParamGroup& group,
                            const JxEdLibModelDefs::ModelDef& def, int32_t modelIndex,
                            FlowParamList& list) const;

    // The entries of one controller's list in section 4 (the table's slots
    // taken in turn), and of one footswitch's list in section 3.
    int32_t writeAssignmentList(const KasmoDeviceInfo& info, const JxKasmoPreset::AssignmentMap& controllers,
                                const JxKasmoPreset::AssignmentMap& footswitches, uint32_t controller,
                                std::vector<AssignmentRecord>& out);
    void writeFootswitchSettingsList(const KasmoDeviceInfo& info, const JxKasmoPreset::AssignmentMap& footswitches,
                                     const JxKasmoPreset::AssignmentMap& controllers, uint32_t footswitch,
                                     std::vector<FootswitchSettingRecord>& out) const;
    void writeFootswitchSettingsEntry(const KasmoDeviceInfo& info, const char* table, const JxString& key,
                                      uint32_t kind, FootswitchSettingRecord& out) const;
    // getParamValueType's type and, when fallback is given, getParamDefault's
    // value, with the group's model and the parameter looked up once.
    uint32_t paramTypeAndDefault(const JxString& group, const JxString& param, JxVariant* fallback) const;
    // Each snapshot's controller values; counters[i] counts the snapshots
    // that hold their own value for the table's i-th slot. snapshots: each
    // snapshot's group, null for none, found by the caller.
    void writeSnapshotControllerValues(SnapshotControllerValues& out,
                                       uint32_t counters[JxKasmoPreset::kAssignSlotCount],
                                       const JxEdLibParamGroup* const snapshots[JxKasmoPreset::kSnapshotCount]) const;

    JxKasmoPreset& p_;
    // The input and output groups (bits 0 and 1) just set to their models'
    // defaults, untouched since: their first reading need not set them again.
    uint8_t freshIo_ = 0;
};

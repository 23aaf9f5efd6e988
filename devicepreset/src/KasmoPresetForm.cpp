// The whole form: writing, reading, partial reading and new presets.

#include "devicepreset/KasmoPresetForm.h"

#include "FormBlocks.h"
#include "FormKeys.h"
#include "FormPacker.h"
#include "PresetKeys.h"
#include "ToneFit.h"
#include <iterator>
#include <optional>

#include "corelib/serialization/JxMsgPack.h"
#include "corelib/serialization/JxMsgPackCursor.h"
#include "devicepreset/DeviceFormFrame.h"
#include "devicepreset/DeviceFormTables.h"
#include "devicepreset/FlowCodec.h"
#include "devicepreset/KasmoDefaultPresetForm.h"
#include "devicepreset/KasmoFormStatus.h"

namespace {

constexpr int32_t kAnyDevice = 0x210100;   // a record that may load into any preset
constexpr uint32_t kFormReserve = 8192;    // a form of ten full blocks takes about 4 KB

bool usable(const KasmoDeviceInfo* info) { return info && info->symbols; }

// The most containers around a value the flow's reader passes over: the
// section map's, and six of its own.
constexpr uint32_t kFlowReadDepth = 7;

// Section 2 never changes: packed once. Empty when it could not be packed.
const JxBuffer& blankTable() {
    static const JxBuffer packed = [] {
        JxVariant table;
        writeBlankTableSection(table);
        JxBuffer bytes;
        if (!writeMsgPack(table, bytes, kMsgPackFixedWidthValues)) bytes.reset();
        return bytes;
    }();
    return packed;
}

}  // namespace

int32_t KasmoPresetForm::initNewPreset(const KasmoDeviceInfo& info) {
    p_.clear(JxEdLibPresetV5::kClearEmptyGroups | JxEdLibPresetV5::kClearRemoveGroups |
                 JxEdLibPresetV5::kClearProperties,
             true);
    int32_t status = -4;
    if (info.deviceId == JxKasmoPreset::kDeviceKasmo || info.deviceId == JxKasmoPreset::kDeviceKasmoWireless) {
        const JxBuffer& form = defaultPresetForm();
        status = fromDeviceForm(&info, form.data(), form.length(), true);
    }
    p_.setProperty(JxVariant(uint32_t(JxEdLibPresetV5::kPropertyMeta)), "name", JxVariant("New Preset"));
    return status;
}

int32_t KasmoPresetForm::toDeviceForm(const KasmoDeviceInfo* info, JxBuffer& out, JxVariant& meta) {
    out.reset();
    if (meta.type() != JxVariant::kDictionary) meta.makeDictionary();
    if (!usable(info)) return kFormMissingData;
    // The form has no room for a second DSP: refused rather than left out.
    if (p_.groupsAt(1).count() > 0) return kPresetTooLarge;
    p_.syncSnapshotBlockStates();
    return encodeDeviceForm(*info, out);
}

int32_t KasmoPresetForm::fromDeviceForm(const KasmoDeviceInfo* info, const uint8_t* data, uint32_t length,
                                        bool clearModified) {
    if (!data || length == 0 || !usable(info)) return kFormMissingData;
    if (info->deviceId != p_.deviceId() && p_.deviceId() != -1 && info->deviceId != kAnyDevice)
        return kPresetUnsupportedDevice;
    return decodeDeviceForm(*info, data, length, clearModified);
}

int32_t KasmoPresetForm::encodeDeviceForm(const KasmoDeviceInfo& info, JxBuffer& out) {
    p_.assignSlotTable().reset();
    DeviceFormWriter writer(out);
    if (!writer.begin(10)) return -2;
    // Room for a form of ten full blocks at once, rather than growing by steps.
    if (!out.reserve(kFormReserve)) return -2;
    // Every section goes straight into out, in one pass.
    FormPacker pk(out);
    int32_t status;

    writer.beginSection(7, pk);
    writeMetaSection(pk);

    // The block groups and their values, found once for sections 0 and 10.
    const FormBlocks blocks(p_);
    FlowRecord flow;
    if ((status = buildFlowRecord(info, blocks, flow)) < 0) return status;
    writer.beginSection(0, pk);
    packFlow(flow, pk);
    writer.beginSection(1, pk);
    pk.nil();

    // Section 4 numbers the assignment slots that section 10 uses; section 3
    // stands before it and takes nothing from them.
    JxKasmoPreset::AssignmentMap footswitches, controllers;
    p_.buildFootswitchMap(footswitches);
    p_.buildControllerMap(controllers);
    writer.beginSection(3, pk);
    writeFootswitchSettingsSection(info, footswitches, controllers, pk);
    writer.beginSection(4, pk);
    if ((status = writeAssignmentsSection(info, controllers, footswitches, pk)) < 0) return status;
    if (blankTable().length() == 0) return kFormPackFailed;
    writer.beginSection(2, pk);
    pk.packed(blankTable());

    writer.beginSection(5, pk);
    writeGlobalParamsSection(pk);
    writer.beginSection(6, pk);
    writeCursorSection(pk);
    writer.beginSection(10, pk);
    if ((status = writeSnapshotsSection(pk, blocks)) < 0) return status;
    writer.beginSection(12, pk);
    writeIrUuidSection(pk);
    if (!pk.finish()) return kFormPackFailed;
    return writer.finish() ? 0 : kFormPackFailed;
}

int32_t KasmoPresetForm::decodeDeviceForm(const KasmoDeviceInfo& info, const uint8_t* data, uint32_t length,
                                          bool clearModified) {
    // A fresh preset takes the form; this one changes only when all of it read.
    std::optional<JxKasmoPreset> work(std::in_place, info.deviceId, info.deviceVersion, p_.modelDefs());
    if (!KasmoPresetForm(*work).readOrderedForm(info, data, length)) {
        work.emplace(info.deviceId, info.deviceVersion, p_.modelDefs());
        if (const int32_t status = KasmoPresetForm(*work).readForm(info, data, length); status < 0) return status;
    }
    work->syncSnapshotBlockStates();
    const bool modified = p_.isModified();
    p_.takeFrom(*work);   // work is dropped next: its groups move rather than copy
    p_.setModified(clearModified ? false : modified);
    return 0;
}

int32_t KasmoPresetForm::readLeadingSections(const KasmoDeviceInfo& info, const JxVariant* const* trees,
                                             const FlowRecord& flow) {
    p_.setGroupModel(-1, "global", "@global_params");
    p_.setGroupModel(-1, "footswitch", "");
    p_.setGroupModel(-1, "controller", "");

    // The form names its own device; the caller's record stays as it is.
    KasmoDeviceInfo device = info;
    int32_t formId = -1;
    uint32_t formVersion = 0;
    readMetaSection(*trees[7], &formId, &formVersion);
    if (formId != -1) device.deviceId = formId;
    if (formVersion != 0) device.deviceVersion = formVersion;

    int32_t status;
    if ((status = applyFlowSection(device, flow)) < 0) return status;
    if ((status = readAssignmentsSection(device, *trees[4])) < 0) return status;
    if ((status = readFootswitchSettingsSection(device, *trees[3])) < 0) return status;
    if ((status = readGlobalParamsSection(*trees[5])) < 0) return status;
    return readCursorSection(*trees[6]);
}

int32_t KasmoPresetForm::readForm(const KasmoDeviceInfo& info, const uint8_t* data, uint32_t length) {
    JxVariant sections;
    DeviceFormBytes flow;
    DeviceFormBytes snapshots;
    DeviceFormBytes irTable;
    int32_t status = readDeviceFormContent(data, length, sections, flow, snapshots, irTable);
    if (status < 0) return status;
    const JxVariant* trees[8];
    for (uint8_t key = 0; key < 8; ++key) trees[key] = &deviceFormSection(sections, key);
    FlowRecord record;
    if (!decodeFlow(flow.data, flow.length, record)) return kFormBadFlow;
    if ((status = readLeadingSections(info, trees, record)) < 0) return status;
    if ((status = readSnapshotsSection(snapshots.data, snapshots.length)) < 0) return status;
    return readIrUuidSection(irTable.data, irTable.length);
}

bool KasmoPresetForm::readOrderedForm(const KasmoDeviceInfo& info, const uint8_t* data, uint32_t length) {
    uint32_t used;
    if (readDeviceFormHead(data, length, used) != 0) return false;
    const uint8_t* const end = data + length;
    const uint8_t* p = data + used;
    {
        JxMsgPackCursor c(p, uint32_t(end - p));
        uint32_t n;
        if (!c.mapHeader(n) || n != std::size(kDeviceFormSectionOrder)) return false;
        p = end - c.left();
    }
    // Each value stands one container deep, in the section map: nested
    // values are counted against the limit as the general read counts them.
    JxVariant trees[8];
    const JxVariant* treeOf[8];
    for (uint8_t key = 0; key < 8; ++key) treeOf[key] = &trees[key];
    FlowRecord flow;
    for (const uint8_t key : kDeviceFormSectionOrder) {
        JxMsgPackCursor c(p, uint32_t(end - p), 1);
        uint64_t tag;
        if (!c.tagKey(tag) || tag != key) return false;
        const uint8_t* const value = end - c.left();
        switch (key) {
            case 0: {
                // Its reader passes over values as if they stood as deep as any it
                // reads: stricter than the general read, never more lenient.
                JxMsgPackCursor deep(value, c.left(), kFlowReadDepth);
                if (!decodeFlowAt(deep, flow)) return false;
                c = deep;
                break;
            }
            case 2: {
                // Only checked; the table our writer packs is known whole.
                const JxBuffer& blank = blankTable();
                if (!(blank.length() && c.literal(blank.data(), blank.length())) && !c.skip()) return false;
                break;
            }
            case 10:
                // Every section the snapshots build on stands before them.
                if (readLeadingSections(info, treeOf, flow) < 0 || !readSnapshotsAt(c)) return false;
                break;
            case 12:
                if (!readIrUuidsAt(c)) return false;
                break;
            default: {
                const uint32_t n = readMsgPackNested(value, c.left(), trees[key], false, 1);
                if (n == 0 || (trees[key].isNull() && *value != 0xC0)) return false;
                c = JxMsgPackCursor(value + n, uint32_t(end - (value + n)), 1);
                break;
            }
        }
        p = end - c.left();
    }
    return true;
}

int32_t KasmoPresetForm::readAssignmentsFromDeviceForm(const KasmoDeviceInfo* info, const uint8_t* data,
                                                       uint32_t length) {
    if (!data || length == 0 || !usable(info)) return kFormMissingData;
    if (p_.deviceId() != info->deviceId && p_.deviceId() != -1) return kPresetUnsupportedDevice;
    JxVariant sections;
    DeviceFormBytes snapshots;
    DeviceFormBytes flow;   // neither read here: only left unbuilt
    DeviceFormBytes irTable;
    int32_t status = readDeviceFormContent(data, length, sections, flow, snapshots, irTable);
    if (status < 0) return status;

    p_.assignSlotTable().reset();
    p_.setGroupModel(-1, "footswitch", "");
    p_.setGroupModel(-1, "controller", "");
    if ((status = readAssignmentsSection(*info, deviceFormSection(sections, 4))) < 0) return status;
    if ((status = readFootswitchSettingsSection(*info, deviceFormSection(sections, 3))) < 0) return status;
    for (uint32_t i = 0; i < JxKasmoPreset::kSnapshotCount; ++i) p_.clearGroup(-1, formSnapshotName(i), false);
    return readSnapshotsSection(snapshots.data, snapshots.length);
}

// The preset's own entry points to its form.

int32_t JxKasmoPreset::initNewPreset(const KasmoDeviceInfo& info) {
    return KasmoPresetForm(*this).initNewPreset(info);
}

int32_t JxKasmoPreset::toDeviceForm(const KasmoDeviceInfo* info, JxBuffer& out, JxVariant& meta) {
    return KasmoPresetForm(*this).toDeviceForm(info, out, meta);
}

int32_t JxKasmoPreset::fromDeviceForm(const KasmoDeviceInfo* info, const uint8_t* data,
                                      uint32_t length, bool clearModified) {
    return KasmoPresetForm(*this).fromDeviceForm(info, data, length, clearModified);
}

int32_t JxKasmoPreset::readAssignmentsFromDeviceForm(const KasmoDeviceInfo* info,
                                                     const uint8_t* data, uint32_t length) {
    return KasmoPresetForm(*this).readAssignmentsFromDeviceForm(info, data, length);
}

int32_t JxKasmoPreset::convertDevice(int32_t fromId, uint32_t, int32_t toId, uint32_t) {
    return KasmoPresetForm(*this).convertDevice(fromId, toId);
}

int32_t JxKasmoPreset::fromVariant(const JxVariant& payload, bool resetModified, bool headerOnly) {
    if (!headerOnly && !toneFitsUnit(payload)) return kPresetTooLarge;
    return KasmoPresetForm(*this).fromVariant(payload, resetModified, headerOnly);
}

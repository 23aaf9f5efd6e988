/*
 * Extends the base preset with the model definitions and an assignment slot table, and tells which
 * model a parameter group belongs to. Copying, assigning and taking over let the base do its part
 * first and then carry these two members along, so a new member must be added in all three places.
 */
#include "devicepreset/JxKasmoPreset.h"

#include "PresetKeys.h"
#include "servicemaps/KasmoSettingTables.h"

JxKasmoPreset::AssignSlotTable::AssignSlotTable() { reset(); }

void JxKasmoPreset::AssignSlotTable::reset() {
    assignSlotCount = 0;
    controllerSlotCount = 0;
    // Every form written resets the table: only the slots in use drop a text.
    for (uint32_t i = 0; i < kAssignSlotCount; ++i) {
        if (assignSlotKeys[i].body()) assignSlotKeys[i].release();
        controllerSlots[i] = -1;
    }
}

JxKasmoPreset::JxKasmoPreset(int32_t deviceId, uint32_t deviceVersion, JxEdLibModelDefs* modelDefs)
    : modelDefs_(modelDefs) {
    storeDevice(deviceId, deviceVersion);
}

JxKasmoPreset::JxKasmoPreset(const JxKasmoPreset& other)
    : JxEdLibPresetV5(other), modelDefs_(other.modelDefs_), slots_(other.slots_) {}

JxKasmoPreset::~JxKasmoPreset() = default;

void JxKasmoPreset::assign(const JxKasmoPreset& other) {
    // The same object is left alone, before the base class is involved.
    if (&other == this) return;
    JxEdLibPresetV5::assign(other);
    modelDefs_ = other.modelDefs_;
    slots_ = other.slots_;
}

void JxKasmoPreset::takeFrom(JxKasmoPreset& other) {
    if (&other == this) return;
    JxEdLibPresetV5::takeFrom(other);
    // The definitions and the slot table are copied even here, so other keeps its own.
    modelDefs_ = other.modelDefs_;
    slots_ = other.slots_;
}

// The caller owns the new preset.
JxEdLibPresetV5* JxKasmoPreset::clone() const { return new JxKasmoPreset(*this); }

bool JxKasmoPreset::isSupportedDevice(int32_t deviceId) const {
    return deviceId == kDeviceKasmo || deviceId == kDeviceKasmoWireless;
}

bool JxKasmoPreset::isSupportedDeviceVersion(uint32_t) const { return true; }

JxString JxKasmoPreset::modelOfGroupKey(const JxString& group) const {
    // The global group is answered by its fixed model without a look-up; other names are looked up
    // in DSP 0 only.
    if (group == kGlobalGroup) return kGlobalParamsModel;
    JxVariant model;
    getParamValue(0, group, kModelKey, model);
    return model.toString();
}

JxString JxKasmoPreset::modelOfGroup(int32_t dsp, const JxString& group) const {
    JxVariant model;
    // The group's own model wins if its text is not empty; otherwise the name is mapped, and an
    // unmapped name gives an empty string.
    if (getParamValue(dsp, group, kModelKey, model) && !model.toString().isEmpty())
        return model.toString();
    JxVariant mapped;
    return mapGlobalGroupName(group, mapped) ? mapped.toString() : JxString();
}

#pragma once

#include <cstdint>

#include "corelib/containers/JxBuffer.h"
#include "corelib/containers/JxDictionary.h"
#include "corelib/containers/JxVariant.h"
#include "edlib/files/JxFileEnvelope.h"
#include "edlib/presets/JxEdLibParamGroup.h"
#include "edlib/presets/JxEdLibPresetStatus.h"

// The device-independent preset: a tree of parameter groups addressed by
// (DSP index, group key, parameter key), a property (meta) section, the
// device it belongs to and a modified flag; read and written as a variant
// payload and as "JxPreset" file envelopes. DSP index -1 is the global level
// (the group "global" and the global-level groups), 1 the second DSP, any
// other value the first. Device presets derive from it.
//
// Not locked: the owner serialises access. Container allocation failures
// throw eJxException 1. Every successful change marks the preset modified.
class JxEdLibPresetV5 {
public:
    using GroupDictionary = JxDictionary<JxVariant, JxEdLibParamGroup*>;   // owns the groups

    static constexpr int32_t kFileVersion = 6;
    static constexpr uint32_t kPropertyMeta = 2;     // property group of the preset's meta
    // Characters of a preset name the unit keeps; a name read from a payload
    // is cut to them, and its broken UTF-8 repaired.
    static constexpr uint32_t kNameMaxChars = 26;
    // clear() flags.
    static constexpr uint32_t kClearEmptyGroups = 1;      // empty every group, keep them
    static constexpr uint32_t kClearRemoveGroups = 2;     // remove every group but the global one
    static constexpr uint32_t kClearProperties = 4;       // remove the property groups (meta)

    JxEdLibPresetV5();
    JxEdLibPresetV5(const JxEdLibPresetV5& other);   // deep copy, not modified
    JxEdLibPresetV5& operator=(const JxEdLibPresetV5& other) {
        assign(other);
        return *this;
    }
    virtual ~JxEdLibPresetV5();

    // Deep copy of every field and group; modified false. Self-assignment does nothing.
    void assign(const JxEdLibPresetV5& other);
    // As assign, but other's groups move here instead of being copied: other
    // keeps its fields and global group and is left with no other groups.
    void takeFrom(JxEdLibPresetV5& other);

    // --- virtual operations ---
    virtual JxEdLibPresetV5* clone() const = 0;   // new preset of the same class, caller owns
    // With convert: convertDevice from the current pair, storing the new pair
    // only on success; without: stores and returns 0.
    virtual int32_t setDevice(int32_t deviceId, uint32_t deviceVersion, bool convert);
    // DSP -1 "global" empties the global group (never removed); otherwise the
    // group is emptied and, unless keep, removed. False (nothing changed) when
    // the group is missing.
    virtual bool clearGroup(int32_t dsp, const JxVariant& groupKey, bool keepEmpty);
    virtual bool isSupportedDevice(int32_t deviceId) const = 0;
    virtual bool isSupportedDeviceVersion(uint32_t deviceVersion) const = 0;
    // Resets out and writes a "JxPreset" envelope (version 6, uncompressed).
    virtual int32_t writeToBuffer(JxBuffer& out) const;
    // Reads a "JxPreset" envelope: -4 no data; envelope statuses (a full read
    // also those of payloadLimits); -8307 wrong schema or empty payload; -8308
    // other version; -8315 bad meta; then fromVariant. Every failure before
    // fromVariant leaves the preset as it was.
    virtual int32_t readFromBuffer(const uint8_t* data, uint32_t length, bool resetModified,
                                   bool headerOnly);
    // out becomes the payload {"device", "device_version", "meta"?, "tone"}. Always 0.
    virtual int32_t toVariant(JxVariant& out) const;
    // Reads a payload: -8309 / -8310 for a device or version this class does
    // not support, -8311 when "tone" is not an object (full reads); these
    // leave the preset as it was. Otherwise the meta is replaced and, unless
    // headerOnly, the groups are emptied and filled from "tone"; then
    // normalizeParams, whose negative status is returned with the content
    // read. headerOnly keeps the groups as they are.
    virtual int32_t fromVariant(const JxVariant& payload, bool resetModified, bool headerOnly);
    // out becomes a "JxPreset" envelope with the payload inline under "data".
    virtual int32_t writeToEnvelope(JxVariant& out) const;
    // Reads an envelope variant (schema, version and empty payload unchecked);
    // -8315 for bad meta; then a full fromVariant with reset.
    virtual int32_t readFromEnvelope(const JxVariant& envelope);
    // Brings values in line with the device's definitions after a read; 0 here.
    virtual int32_t normalizeParams();
    // The bounds a full read of a file holds the payload to while its text is
    // read (a device's form has room for so much); none here.
    virtual const JxPayloadLimits* payloadLimits() const { return nullptr; }
    // flags: kClearEmptyGroups, kClearRemoveGroups, kClearProperties; with
    // resetModified the modified flag is cleared.
    virtual void clear(uint32_t flags, bool resetModified);
    // -3: the generic preset cannot convert between devices.
    virtual int32_t convertDevice(int32_t fromId, uint32_t fromVersion, int32_t toId,
                                  uint32_t toVersion);

    // --- header and flags ---
    int32_t fileVersion() const { return fileVersion_; }
    int32_t deviceId() const { return deviceId_; }
    uint32_t deviceVersion() const { return deviceVersion_; }
    bool isModified() const { return modified_; }
    void setModified(bool modified) { modified_ = modified; }
    bool conversionFailed() const { return conversionFailed_; }
    int32_t conversionStatus() const { return conversionStatus_; }
    void setConversionFailed(bool failed, int32_t status) {
        conversionFailed_ = failed;
        conversionStatus_ = status;
    }

    // --- properties ---
    // Creates the property group when missing, then setParam with add; marks
    // modified when stored. Returns whether it was stored.
    bool setProperty(const JxVariant& groupId, const JxVariant& key, const JxVariant& value);
    // Group 2 "device" / "device_version" give the header fields (uint32);
    // otherwise a copy of the parameter, or null.
    JxVariant getProperty(const JxVariant& groupId, const JxVariant& key) const;

    // --- groups ---
    // The group, or null: DSP -1 "global" is the global group; other keys
    // at -1 the global-level groups; DSP 0 / 1 their groups. The preset owns it.
    JxEdLibParamGroup* findGroup(int32_t dsp, const JxVariant& groupKey);
    const JxEdLibParamGroup* findGroup(int32_t dsp, const JxVariant& groupKey) const;
    // False when the group exists (the global group always does); otherwise
    // an empty group, modified, true.
    bool addGroup(int32_t dsp, const JxVariant& groupKey);
    // Stores the value (creating the group with create, without marking
    // modified for that); modified only when the value really changed (floats
    // within 1e-5 and equal values are no change). Returns whether stored.
    bool setParamValue(int32_t dsp, const JxVariant& groupKey, const JxVariant& paramKey,
                       const JxVariant& value, bool create);
    // The same on a group the caller holds, for a run of values into one group.
    bool setParamValue(JxEdLibParamGroup& group, const JxVariant& paramKey, const JxVariant& value,
                       bool create);
    // The same with create, the parameter's likely place in the group tried
    // before a search (see JxEdLibParamGroup::valueAtIfSameKey).
    bool setParamValueAt(JxEdLibParamGroup& group, uint32_t place, const JxVariant& paramKey,
                         const JxVariant& value);
    // The group, created empty when missing as setParamValue's create does
    // (not marked modified). The preset owns it.
    JxEdLibParamGroup& groupForWriting(int32_t dsp, const JxVariant& groupKey);
    // out nulled first; false when the group or parameter is missing.
    bool getParamValue(int32_t dsp, const JxVariant& groupKey, const JxVariant& paramKey,
                       JxVariant& out) const;
    // Marks modified when something was removed.
    bool removeParam(int32_t dsp, const JxVariant& groupKey, const JxVariant& paramKey);
    // Elements of an array, entries of a dictionary, bytes of a buffer; else 0.
    uint32_t getParamValueCount(int32_t dsp, const JxVariant& groupKey,
                                const JxVariant& paramKey) const;
    // out becomes an empty group of the preset's version, then a copy of the
    // DSP -1 group of that key when it exists.
    void copyGlobalGroup(JxEdLibParamGroup& out, const JxVariant& groupKey) const;
    // The group at that level (created when missing) becomes a copy of group;
    // marks modified; true.
    bool replaceGroup(int32_t dsp, const JxVariant& groupKey, const JxEdLibParamGroup& group);
    // out emptied, then the DSP 0 group keys in dictionary order.
    void getDspGroupKeys(JxVariantArray& out) const;
    // out emptied, then the group's parameter keys in order; with expand a
    // structured value under a string key gives the paths of its leaves.
    void getParamKeys(int32_t dsp, const JxVariant& groupKey, JxVariantArray& out,
                      bool expand) const;

    // --- payload pieces ---
    // Writes every group of the level (global-level groups for -1, without
    // the global group) into out, a dictionary, as in the payload.
    void groupsToVariant(int32_t dsp, JxVariant& out) const;
    // Reads the groups of dict (skipping "global", "dsp0", "dsp1"); empty or
    // all-null groups are still created.
    void groupsFromVariant(int32_t dsp, const JxVariant& dict);
    // out[name] = {key text: value} for a non-empty group and non-empty name.
    static void groupToVariant(const JxEdLibParamGroup& group, const JxString& name,
                               JxVariant& out);
    // Stores tone["global"]'s non-null entries into the global group.
    void globalGroupFromVariant(const JxVariant& tone);

    // The group dictionary of a level (-1 global-level, 1 DSP 1, else DSP 0).
    // Callers read them: groups are added and removed through the preset.
    GroupDictionary& groupsAt(int32_t dsp);
    const GroupDictionary& groupsAt(int32_t dsp) const;
    GroupDictionary& propertyGroups() { return propertyGroups_; }
    const GroupDictionary& propertyGroups() const { return propertyGroups_; }
    JxEdLibParamGroup& globalGroup() { return globalGroup_; }
    const JxEdLibParamGroup& globalGroup() const { return globalGroup_; }

protected:
    // Stores the pair without conversion or checks.
    void storeDevice(int32_t deviceId, uint32_t deviceVersion) {
        deviceId_ = deviceId;
        deviceVersion_ = deviceVersion;
    }

private:
    // The header, flags and global group of other, shared by assign and takeFrom.
    void adoptHeader(const JxEdLibPresetV5& other);
    // A new empty group at that level under a key it lacks; the preset owns it.
    JxEdLibParamGroup& newGroup(int32_t dsp, const JxVariant& groupKey);
    // Groups found by text key, slotted by the key's hash: a cache over the
    // level dictionaries, whose every entry names a live group. Emptied
    // whenever a group goes; filled only by non-const look-ups and by the
    // making of a group, so that readers of a const preset write nothing.
    struct FoundGroup {
        const JxVariant* key = nullptr;   // the dictionary's own key
        JxEdLibParamGroup* group = nullptr;
        uint32_t hash = 0;
        int32_t dsp = 0;                  // -1, 0 or 1
    };
    static constexpr uint32_t kFoundSlots = 32;
    void forgetFoundGroups();
    // findGroup's work; remember: keep a group found in the dictionary.
    JxEdLibParamGroup* lookUpGroup(int32_t dsp, const JxVariant& groupKey, bool remember);
    FoundGroup found_[kFoundSlots];
    int32_t fileVersion_ = kFileVersion;
    int32_t deviceId_ = -1;
    uint32_t deviceVersion_ = 0;
    GroupDictionary propertyGroups_;
    JxEdLibParamGroup globalGroup_;
    GroupDictionary globalGroups_;
    GroupDictionary dsp0Groups_;
    GroupDictionary dsp1Groups_;
    bool modified_ = false;
    bool conversionFailed_ = false;
    int32_t conversionStatus_ = 0;
};

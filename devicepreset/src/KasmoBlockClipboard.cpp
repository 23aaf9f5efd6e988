// Block objects for copy and paste, and the restore of a saved dsp0 section.

#include "devicepreset/KasmoBlockClipboard.h"

#include "PresetKeys.h"
#include "edlib/presets/JxEdLibModelDefs.h"
#include "servicemaps/KasmoDeviceNames.h"

namespace {

constexpr const char* kParamsKey = "params";
constexpr const char* kBypassAssignKey = "bypass_assign";
constexpr const char* kControlAssignKey = "control_assign";
constexpr const char* kFsLabelKey = "@fs_label";

// Only the first five characters are compared, so any suffix is accepted.
bool isBlockName(const JxString& name) { return name.left(5) == "block"; }

// These keys stay out of the copied parameter list: pasteBlockObject writes model and type from
// the item itself and keeps the position of the target.
bool isLayoutKey(const JxString& key) {
    return key == kModelKey || key == kTypeKey || key == kPositionKey;
}

// In each overload the format must have exactly as many %s as there are strings passed.
JxString path(const char* format, const JxString& a) { return JxString::formatted(format, a.cString()); }
JxString path(const char* format, const JxString& a, const JxString& b) {
    return JxString::formatted(format, a.cString(), b.cString());
}
JxString path(const char* format, const JxString& a, const JxString& b, const char* c) {
    return JxString::formatted(format, a.cString(), b.cString(), c);
}

// Where snapshot N keeps the parameter's value: the block's on/off state for
// "@enabled", the controlled value otherwise.
JxString snapshotValuePath(const JxString& name, const JxString& id) {
    // For "block2" the state is at "blocks.dsp0.block2", whereas its parameter "Drive" is at
    // "controllers.dsp0.block2.Drive.@value".
    if (id == kEnabledKey) return path("blocks.dsp0.%s", name);
    return path("controllers.dsp0.%s.%s.%s", name, id, "@value");
}
JxString snapshotFsEnabledPath(const JxString& name, const JxString& id) {
    return path("controllers.dsp0.%s.%s.%s", name, id, "@fs_enabled");
}

// 0 integer, 1 float, 2 bool: how "@min" and "@max" follow the stored value.
int32_t valueKind(const JxVariant& value) {
    if (value.isInteger()) return 0;
    if (value.type() == JxVariant::kBool) return 2;
    // Whatever is neither integer nor bool ends up here, not just floats.
    return 1;
}

bool isUnitId(uint32_t id) {
    return id == uint32_t(JxKasmoPreset::kDeviceKasmo) || id == uint32_t(JxKasmoPreset::kDeviceKasmoWireless);
}

// The routes the two unit variants share: the wired unit has inputs 1 and 4
// of the wireless one's and a single output.
JxVariant convertRoute(const char* routeKey, const JxVariant& value, int32_t from, int32_t to) {
    // Going from wireless to wired, input 3 becomes 1 while 1 and 4 stay. In the other direction
    // inputs pass unchanged. An output becomes 1 both ways.
    uint8_t route = value.toUInt8();
    if (JxString(routeKey) == "@input") {
        if (from == JxKasmoPreset::kDeviceKasmoWireless && to == JxKasmoPreset::kDeviceKasmo &&
            route != 1 && route != 4)
            route = 1;
    } else if (route != 1) {
        route = 1;
    }
    return JxVariant(route);
}

}  // namespace

// Builds a self-contained object: device and version, the item under "block", "input" or "output",
// and for a block its switch assignment. It returns 0, or kBadArgument with a null object for any
// other name.
int32_t KasmoBlockClipboard::copyBlockObject(const JxString& name, JxVariant& object) const {
    object.makeDictionary();
    object["device"] = static_cast<uint32_t>(p_.deviceId());
    object["version"] = p_.deviceVersion();

    const bool block = isBlockName(name);
    // The kind is also the key of the item, and the paste methods look for it under the same word.
    const char* kind = block ? "block" : name == "input" ? "input" : name == "output" ? "output" : nullptr;
    if (!kind) {
        // Device and version are already filled in at this point, so the object is reset rather
        // than handed back half built.
        object.setNull();
        return kBadArgument;
    }

    JxVariant model, type;
    // Input and output get no model or type; both variants stay null for them and the members are
    // left out below.
    if (block) {
        p_.getParamValue(0, name, kModelKey, model);
        p_.getParamValue(0, name, kTypeKey, type);
    }
    // item refers into object. Its last use is the blockParamsToObject call, before another member
    // is added to object.
    JxVariant& item = object[kind];
    item.makeDictionary();
    if (!model.isNull()) item["model"] = model;
    if (!type.isNull()) item["type"] = type;
    blockParamsToObject(name, item);

    if (block) {
        JxVariant bypass;
        p_.getParamValue(-1, kFootswitchTable, path("dsp0.%s", name), bypass);
        // The whole attribute dictionary is taken, so a label or primary flag travels along with
        // the index.
        if (bypass.type() == JxVariant::kDictionary) object[kBypassAssignKey] = bypass;
    }
    return 0;
}

void KasmoBlockClipboard::blockParamsToObject(const JxString& name, JxVariant& item) const {
    JxVariant& params = item[kParamsKey];
    // Made an array before the group is looked up, so a missing group gives an empty list instead
    // of no list.
    params.makeArray();
    const JxEdLibParamGroup* group = p_.findGroup(0, name);
    if (!group) return;

    for (uint32_t i = 0; i < group->count(); ++i) {
        JxVariant key, value;
        group->getParamAt(i, key, value);
        const JxString id = key.toString();
        // Skipped by key, so the list index does not match the index in the group.
        if (isLayoutKey(id)) continue;

        JxVariant entry;
        entry.makeDictionary();
        entry["id"] = key;
        entry["value"] = value;

        JxVariant assign;
        p_.getParamValue(-1, kControllerTable, path("dsp0.%s.%s", name, id), assign);
        // The member exists only for a parameter with a controller; its absence is what tells the
        // paste side to assign none.
        if (assign.type() == JxVariant::kDictionary) entry[kControlAssignKey] = assign;

        const JxString valuePath = snapshotValuePath(name, id);
        const JxString fsPath = snapshotFsEnabledPath(name, id);
        for (uint32_t n = 0; n < JxKasmoPreset::kSnapshotCount; ++n) {
            const JxString snapshot = snapshotGroupName(n);
            JxVariant snapValue;
            // Only snapshots that hold a value get a member, so the paste side can tell "not
            // stored" from a stored value.
            if (!p_.getParamValue(-1, snapshot, valuePath, snapValue)) continue;
            JxVariant& snap = entry[snapshot];
            snap.makeDictionary();
            snap["value"] = snapValue;
            JxVariant fsEnabled;
            // "@enabled" is kept among the block states and has no switch flag beside it.
            if (id != kEnabledKey && p_.getParamValue(-1, snapshot, fsPath, fsEnabled))
                snap["fs_enabled"] = fsEnabled;
        }
        if (!params.append(entry)) throw kJxExceptionNoMemory;
    }
}

// Replaces the target block's model and parameters but not its place in the flow. It returns
// kBadArgument without touching the preset if the object names no block model. noFootswitch tells
// the caller that the target has no switch of its own.
int32_t KasmoBlockClipboard::pasteBlockObject(const JxVariant& object, const JxString& name,
                                              bool& noFootswitch, bool applyBypassAssign) {
    noFootswitch = false;
    const JxVariant& item = object["block"];
    const JxString model = item["model"].toString();
    if (model.isEmpty()) return kBadArgument;

    JxVariant position;
    // Read first because setGroupModel empties the group, including the position that clearGroup
    // puts back.
    p_.getParamValue(0, name, kPositionKey, position);
    // Keeping the empty group also keeps the target's switch assignment, while the old parameters
    // lose their controllers before the copied ones are written.
    p_.clearGroup(0, name, true);
    // Has to come before the parameters: it fills in the defaults for those the object lacks, and
    // setParamChecked refuses a group without a model.
    p_.setGroupModel(0, name, model);
    p_.setParamValue(0, name, kPositionKey, JxVariant(position.toUInt32()), true);
    p_.setParamValue(0, name, kTypeKey, JxVariant(item["type"].toUInt32()), true);
    blockParamsFromObject(name, item[kParamsKey]);

    // A switch label that names the old model follows the new one.
    const JxString labelPath = path("dsp0.%s.%s", name, kFsLabelKey);
    JxVariant label;
    p_.getParamValue(-1, kFootswitchTable, labelPath, label);
    // Only an existing label is rewritten. Without model definitions, or for a model they do not
    // know, it keeps its text.
    if (!label.isNull() && p_.modelDefs()) {
        if (const JxEdLibModelDefs::ModelDef* def = p_.modelDefs()->findModel(model))
            p_.setParamValue(-1, kFootswitchTable, labelPath, JxVariant(def->getProperty("name").toString()),
                             true);
    }

    const JxVariant& bypass = object[kBypassAssignKey];
    const uint8_t fsIndex = bypass[kFsIndexKey].toUInt8();
    const JxString prefix = path("dsp0.%s.", name);
    JxVariant current;
    p_.getParamValue(-1, kFootswitchTable, prefix + kFsIndexKey, current);
    // Switches 1..9 may clash with the target's own; 10 and above always go.
    if (fsIndex <= 9) {
        // With a saved switch 3 and a target without one, noFootswitch becomes true, and unless
        // applyBypassAssign is set nothing is written. A saved switch 10 skips this branch and is
        // written regardless of the flag.
        if (current.toUInt8() == 0) noFootswitch = true;
        if (!applyBypassAssign) return 0;
    }
    p_.setParamValue(-1, kFootswitchTable, prefix + kFsIndexKey, JxVariant(fsIndex), true);
    if (bypass.type() == JxVariant::kDictionary) {
        // Copies the remaining attributes one by one over the target's entry, so attributes that
        // the object lacks keep their present values.
        JxVariantArray keys;
        bypass.keys(keys);
        for (uint32_t i = 0; i < keys.count(); ++i) {
            const JxVariant& value = bypass[keys.at(i)];
            if (!value.isNull())
                p_.setParamValue(-1, kFootswitchTable, prefix + keys.at(i).toString(), value, true);
        }
    }
    return 0;
}

int32_t KasmoBlockClipboard::pasteInputObject(const JxVariant& object) {
    return pasteFixedObject(object, "input", "@input");
}

int32_t KasmoBlockClipboard::pasteOutputObject(const JxVariant& object) {
    return pasteFixedObject(object, "output", "@output");
}

int32_t KasmoBlockClipboard::pasteFixedObject(const JxVariant& object, const char* kind,
                                              const char* routeKey) {
    const JxVariant& item = object[kind];
    // An object of another kind has no such item and is refused before anything is changed.
    if (item.isNull()) return kBadArgument;

    // A route of the other unit variant means something else here.
    const uint32_t from = object["device"].toUInt32();
    const int32_t to = p_.deviceId();
    // Conversion applies only between the two unit variants. Equal devices, or a device number
    // that is neither, take the values as stored.
    if (isUnitId(from) && isUnitId(uint32_t(to)) && int32_t(from) != to) {
        // A copy, because the object is const and the route is rewritten in the list.
        JxVariant params = item[kParamsKey];
        for (uint32_t i = 0; i < params.count(); ++i) {
            JxVariant& entry = params.at(i);
            // Just the entry whose id is the route key changes; a missing value stays missing.
            if (entry.type() == JxVariant::kDictionary && entry["id"].toString() == routeKey &&
                !entry["value"].isNull())
                entry["value"] = convertRoute(routeKey, entry["value"], int32_t(from), to);
        }
        blockParamsFromObject(kind, params);
    } else {
        blockParamsFromObject(kind, item[kParamsKey]);
    }
    return 0;
}

// Shared by the block, input and output pastes. Each entry passes three stages: the value itself,
// then its controller, then its snapshot values. The later stages depend on the earlier ones.
void KasmoBlockClipboard::blockParamsFromObject(const JxString& name, const JxVariant& params) {
    for (uint32_t i = 0; i < params.count(); ++i) {
        const JxVariant& entry = params.at(i);
        if (entry.isNull()) continue;
        const JxString id = entry["id"].toString();
        // A parameter that the target's model refuses also brings no controller and no snapshot
        // values.
        if (!p_.setParamChecked(0, name, id, entry["value"])) continue;

        JxVariant current;
        // Read back instead of using the entry's value, because the checked write may have
        // converted it, and the limits below must match what is stored.
        p_.getParamValue(0, name, id, current);
        const int32_t kind = valueKind(current);

        bool assigned = false;
        const JxVariant& assign = entry[kControlAssignKey];
        // 0 stands for no controller, so such an entry writes nothing to the controller table.
        const uint8_t controller = assign[kControllerKey].toUInt8();
        const JxString prefix = path("dsp0.%s.%s.", name, id);
        if (controller != 0) {
            p_.setParamValue(-1, kControllerTable, prefix + kControllerKey, JxVariant(controller), true);
            JxVariantArray keys;
            assign.keys(keys);
            for (uint32_t k = 0; k < keys.count(); ++k) {
                const JxString key = keys.at(k).toString();
                // Already written above in its 8-bit form; copying it again would put the raw
                // value back.
                if (key == kControllerKey) continue;
                JxVariant value = assign[keys.at(k)];
                // An integer parameter has kind 0, so limits saved as floats are brought to
                // integers like the value itself.
                if (key == "@min" || key == "@max") coerceToValueType(value, kind);
                p_.setParamValue(-1, kControllerTable, prefix + key, value, true);
            }
            assigned = true;
        }

        // Other parameters have snapshot values only under a controller, so without one there is
        // nothing to write them to. "@enabled" lies among the block states and needs none.
        if (!assigned && id != kEnabledKey) continue;
        const JxString target = snapshotValuePath(name, id);
        for (uint32_t n = 0; n < JxKasmoPreset::kSnapshotCount; ++n) {
            const JxString snapshot = snapshotGroupName(n);
            // Snapshots are matched by number: the values of the third go to the third of this
            // preset.
            const JxVariant& snap = entry[snapshot];
            if (snap.isNull() || snap["value"].isNull()) continue;

            const JxEdLibParamGroup* group = p_.findGroup(-1, snapshot);
            // Tested before the first value is stored, since that store makes the group non-empty.
            // For n = 2 the new name is "SNAPSHOT 3".
            if (!group || group->count() == 0) {
                p_.setParamValue(-1, snapshot, "@name", JxVariant(JxString::formatted("SNAPSHOT %u", n + 1)),
                                 true);
                p_.setParamValue(-1, snapshot, kTempoKey, JxVariant(120.0f), true);
            }
            p_.setParamValue(-1, snapshot, target, snap["value"], true);

            JxVariant valid;
            p_.getParamValue(-1, snapshot, "@valid", valid);
            // Uses other than Use::Paste leave the validity as it is and copy no block states.
            if (!valid.toBool() && use_ == Use::Paste) {
                // A snapshot that becomes valid starts from the blocks as they are.
                p_.setParamValue(-1, snapshot, "@valid", JxVariant(true), true);
                // Runs once per snapshot, as "@valid" is already set when the next entry gets
                // here. Blocks without an on/off value are passed over.
                for (uint32_t b = 0; b < JxKasmoPreset::kBlockCount; ++b) {
                    const JxString block = blockGroupName(b);
                    JxVariant enabled;
                    if (p_.getParamValue(0, block, kEnabledKey, enabled))
                        p_.setParamValue(-1, snapshot, path("blocks.dsp0.%s", block), enabled, true);
                }
            }
            if (!snap["fs_enabled"].isNull())
                p_.setParamValue(-1, snapshot, snapshotFsEnabledPath(name, id), snap["fs_enabled"], true);
        }
    }
}

// Removes what does not fit the saved state, then writes the state. The order matters: the
// controller check compares the present models with the saved ones, so it must run before any
// block is cleared or overwritten.
void KasmoBlockClipboard::restoreDspState(const JxVariant& state) {
    JxArray<JxString> keys(16);
    int32_t dsp = -1;
    JxString block, param, extra;

    // The keys are gathered before the first removal, so the loop does not walk a table it is
    // changing. The array is reused below; both getters empty it first.
    p_.getFootswitchAssignmentKeys(keys);
    for (uint32_t i = 0; i < keys.count(); ++i) {
        splitParamPath(keys.at(i), dsp, block, param, extra);
        // A switch assignment survives only if the saved block has an on/off value to act on.
        if (dsp == 0 && state[block][kEnabledKey].isNull()) p_.removeParam(-1, kFootswitchTable, keys.at(i));
    }

    p_.getControllerAssignmentKeys(JxString(), keys);
    for (uint32_t i = 0; i < keys.count(); ++i) {
        splitParamPath(keys.at(i), dsp, block, param, extra);
        if (dsp != 0) continue;
        JxVariant model;
        p_.getParamValue(0, block, kModelKey, model);
        const JxVariant& saved = state[block];
        // The controller stays only if the saved block has this parameter and the same model. A
        // parameter of the same name in a different model is not enough.
        if (saved[param].isNull() || model.toString() != saved[kModelKey].toString())
            p_.removeParam(-1, kControllerTable, keys.at(i));
    }

    for (uint32_t b = 0; b < JxKasmoPreset::kBlockCount; ++b) {
        const JxString name = blockGroupName(b);
        const JxEdLibParamGroup* group = p_.findGroup(0, name);
        // Clearing without keepEmpty also takes the block's switch, controllers and snapshot
        // states with it.
        if (group && group->count() > 0 && state[name].isNull()) p_.clearGroup(0, name, false);
    }

    p_.groupsFromVariant(0, state);
}

// Snapshot state: the four global-level groups "snapshot0".."snapshot3".

#include "PresetKeys.h"
#include "devicepreset/JxKasmoPreset.h"

namespace {

// Gives a dotted path inside a snapshot group: "block2" becomes "blocks.dsp0.block2".
// setSnapshotBlockEnabled and removeSnapshotBlockEnables both build the key here, so the removal
// names the same entry that was written.
JxString blockStateKey(const JxString& block) {
    return JxString::formatted("blocks.dsp0.%s", block.cString());
}

// For "block2", "Gain" and "@value" the result is "controllers.dsp0.block2.Gain.@value". The two
// controller removals below spell out shorter forms of this path themselves, so a change of layout
// here must be made there too.
JxString controllerKey(const JxString& block, const JxString& param, const char* attribute) {
    return JxString::formatted("controllers.dsp0.%s.%s.%s", block.cString(), param.cString(),
                               attribute);
}

constexpr const char* kValueAttribute = "@value";
constexpr const char* kFsEnabledAttribute = "@fs_enabled";

}  // namespace

// Turns the number kept in the global group into a group name, so 2 gives "snapshot2". The setters
// for a single snapshot ask for it at each write, so a switch of snapshot has to be stored before
// edits meant for the new one.
JxString JxKasmoPreset::currentSnapshotName() const {
    JxVariant current;
    getParamValue(-1, kGlobalGroup, kCurrentSnapshotKey, current);
    return snapshotGroupName(current.toUInt32());
}

void JxKasmoPreset::setSnapshotTempo(float tempo) {
    setParamValue(-1, currentSnapshotName(), kTempoKey, JxVariant(tempo), true);
}

void JxKasmoPreset::setSnapshotBlockEnabled(const JxString& block, bool enabled) {
    setParamValue(-1, currentSnapshotName(), blockStateKey(block), JxVariant(enabled), true);
}

void JxKasmoPreset::initSnapshotControllerValues(const JxString& block, const JxString& param,
                                                 bool fsEnabled) {
    JxVariant value;
    // The value is read once from the block itself, at level 0, so all the snapshots start from
    // the same value and differ only after later edits.
    getParamValue(0, block, param, value);
    const JxString valueKey = controllerKey(block, param, kValueAttribute);
    const JxString enabledKey = controllerKey(block, param, kFsEnabledAttribute);
    for (uint32_t i = 0; i < kSnapshotCount; ++i) {
        const JxString snapshot = snapshotGroupName(i);
        setParamValue(-1, snapshot, valueKey, value, true);
        setParamValue(-1, snapshot, enabledKey, JxVariant(fsEnabled), true);
    }
}

void JxKasmoPreset::setSnapshotControllerValue(const JxString& block, const JxString& param,
                                               const JxVariant& value) {
    setParamValue(-1, currentSnapshotName(), controllerKey(block, param, kValueAttribute), value,
                  false);
}

void JxKasmoPreset::setSnapshotControllerFsEnabled(const JxString& block, const JxString& param,
                                                   bool enabled) {
    setParamValue(-1, currentSnapshotName(), controllerKey(block, param, kFsEnabledAttribute),
                  JxVariant(enabled), false);
}

namespace {

// Removals leave the modified flag alone: they only tidy up after an edit
// that already marked the preset.
void removeFromSnapshots(JxKasmoPreset& preset, const JxString& key) {
    // The key is tried in each snapshot, not just the current one. A snapshot whose group is not
    // found is skipped and the rest are still handled.
    for (uint32_t i = 0; i < JxKasmoPreset::kSnapshotCount; ++i) {
        if (JxEdLibParamGroup* group = preset.findGroup(-1, snapshotGroupName(i)))
            group->removeParam(key);
    }
}

}  // namespace

// The key stops at the parameter, one step above "@value" and "@fs_enabled", so a single removal
// is aimed at both entries that initSnapshotControllerValues wrote.
void JxKasmoPreset::removeSnapshotControllerValues(const JxString& block, const JxString& param) {
    removeFromSnapshots(*this, JxString::formatted("controllers.dsp0.%s.%s", block.cString(),
                                                   param.cString()));
}

// One step higher again, this key stands above all the block's parameters. The block's enabled
// state lies under "blocks.dsp0" instead and needs removeSnapshotBlockEnables as well.
void JxKasmoPreset::removeSnapshotControllerBlock(const JxString& block) {
    removeFromSnapshots(*this, JxString::formatted("controllers.dsp0.%s", block.cString()));
}

void JxKasmoPreset::removeSnapshotBlockEnables(const JxString& block) {
    removeFromSnapshots(*this, blockStateKey(block));
}

void JxKasmoPreset::copySnapshot(const JxString& source, const JxString& target) {
    JxEdLibParamGroup copy;
    copyGlobalGroup(copy, source);
    replaceGroup(-1, target, copy);
}

void JxKasmoPreset::swapSnapshots(const JxString& a, const JxString& b) {
    JxEdLibParamGroup copyA;
    JxEdLibParamGroup copyB;
    // Both copies must be taken before either group is replaced. If a were overwritten first, the
    // copy for b would be read from b's own content and a's would be lost.
    copyGlobalGroup(copyA, a);
    copyGlobalGroup(copyB, b);
    replaceGroup(-1, a, copyB);
    replaceGroup(-1, b, copyA);
}

void JxKasmoPreset::copyLiveState(const JxKasmoPreset& other) {
    // Global parameters that follow the unit's live state.
    static const char* const kLiveGlobals[] = {kTempoKey};
    for (const char* name : kLiveGlobals) {
        JxVariant value;
        // A parameter the other preset does not have leaves this preset's value as it was.
        if (other.getParamValue(-1, kGlobalGroup, name, value))
            setParamValue(-1, kGlobalGroup, name, value, true);
    }

    // Blocks are matched by their place in the flow, not by their names.
    JxVariantArray keys;
    JxVariantArray otherKeys;
    getDspGroupKeys(keys);
    other.getDspGroupKeys(otherKeys);
    // For each group of this preset the other's groups are searched, and the first with the same
    // position wins. If "block0" here and "block4" there both have position 3, "block0" takes the
    // content of "block4" and keeps its own key.
    for (uint32_t i = 0; i < keys.count(); ++i) {
        const JxVariant& key = keys.at(i);
        JxVariant position;
        JxVariant match;
        if (getParamValue(0, key, kPositionKey, position)) {
            for (uint32_t k = 0; k < otherKeys.count(); ++k) {
                JxVariant otherPosition;
                if (other.getParamValue(0, otherKeys.at(k), kPositionKey, otherPosition) &&
                    otherPosition.toUInt32() == position.toUInt32()) {
                    match = otherKeys.at(k);
                    break;
                }
            }
        } else {
            // A group without a position has no place to compare, so it is paired with the group
            // of the same key.
            match = key;
        }
        // A null match means that the other preset has nothing at this position; the block then
        // keeps its content.
        const JxEdLibParamGroup* source = match.isNull() ? nullptr : other.findGroup(0, match);
        JxEdLibParamGroup* target = findGroup(0, key);
        if (source && target) {
            // The group is written directly and not through setParamValue, so the modified flag is
            // set here.
            target->assign(*source);
            setModified(true);
        }
    }

    for (uint32_t i = 0; i < kSnapshotCount; ++i) {
        const JxString name = snapshotGroupName(i);
        // A snapshot the other preset lacks is not cleared here: this preset keeps its own.
        if (const JxEdLibParamGroup* snapshot = other.findGroup(-1, name))
            replaceGroup(-1, name, *snapshot);
    }

    JxVariant current;
    other.getParamValue(-1, kGlobalGroup, kCurrentSnapshotKey, current);
    setParamValue(-1, kGlobalGroup, kCurrentSnapshotKey, current, true);
}

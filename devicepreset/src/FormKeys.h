#pragma once

#include <cstdint>

#include "corelib/containers/JxVariant.h"
#include "corelib/text/JxString.h"
#include "devicepreset/FlowCodec.h"

// Small helpers shared by the form's section readers and writers.

inline JxString formBlockName(uint32_t n) { return JxString::formatted("block%u", n); }
inline JxString formSnapshotName(uint32_t n) { return JxString::formatted("snapshot%u", n); }

// Group and parameter keys the form names on every conversion, made once so
// that its look-ups build no strings. Read-only and shared by every thread:
// copying one only counts its text body up.
struct FormKeys {
    JxVariant block[10];      // "block0" .. "block9"
    JxVariant snapshot[8];    // "snapshot0" .. "snapshot7"
    JxVariant global{"global"};
    JxVariant input{"input"};
    JxVariant output{"output"};
    JxVariant inputRoute{"@input"};
    JxVariant outputRoute{"@output"};
    JxVariant model{"@model"};
    JxVariant type{"@type"};
    JxVariant position{"@position"};
    JxVariant enabled{"@enabled"};
    JxVariant uuid{"@uuid"};
    JxVariant valid{"@valid"};
    JxVariant name{"@name"};
    JxVariant tempo{"@tempo"};
    JxVariant pedalState{"@pedalstate"};
    JxVariant ledColor{"@ledcolor"};
    JxVariant currentSnapshot{"@current_snapshot"};
    JxVariant noSnapshotBypass{"@no_snapshot_bypass"};
    JxVariant irUuidTable{"irUuidTable"};
    JxVariant irSlot[128];    // "000" .. "127"
    JxVariant blockState[10]; // "blocks.dsp0.block0" ..: a block's switch in a snapshot
    JxVariant blocks{"blocks"};
    JxVariant controllers{"controllers"};
    JxVariant footswitch{"footswitch"};
    JxVariant controller{"controller"};
    JxVariant fsEnabled{"@fs_enabled"};
    JxVariant value{"@value"};
    JxVariant dsp0{"dsp0"};
    FormKeys();
};
const FormKeys& formKeys();

// Stores value under key in dict, as the path store's getOrCreate would.
void putAttribute(JxVariantDictionary& dict, const JxVariant& key, const JxVariant& value);
// The dictionary at the end of the way parts[0..count) from dict, the
// missing ones on it made as the path store makes them; null, nothing
// changed, where a value on the way (or dict) is no dictionary.
JxVariantDictionary* dictionaryAlong(JxVariantDictionary* dict, const JxVariant* parts, uint32_t count);

class JxEdLibParamGroup;
class JxKasmoPreset;
// The groups findGroup(0, block[n]) finds for blocks 0 to 9 (null: none), by
// one walk of the first DSP's groups where its keys are plain ASCII text
// (equal to a block's name in the same bytes only), else by a search each.
// Valid while the first DSP keeps its groups.
void findBlockGroups(JxKasmoPreset& preset, JxEdLibParamGroup* (&groups)[10]);
// preset.setParamChecked(-1, "global", key, value) through keys made once,
// for a key other than "@uuid" and "@no_snapshot_bypass".
bool setGlobalChecked(JxKasmoPreset& preset, const JxVariant& key, const JxVariant& value);
// What states.getParam(blockState[n]) finds, without taking the path apart:
// null when it finds nothing. Valid until the group changes.
const JxVariant* findBlockState(const JxEdLibParamGroup& states, uint32_t n);
// preset.setParamValue(states, blockState[n], on, true), which walks no path
// when blocks.dsp0 stands already and the preset is marked modified (no old
// value to compare).
void storeBlockState(JxKasmoPreset& preset, JxEdLibParamGroup& states, uint32_t n, bool on);
// The dictionary blocks.dsp0 of states, where storeBlockState stores
// directly; null where it would store through setParamValue. Valid while the
// group keeps its blocks parameter.
JxVariantDictionary* directBlockStates(const JxKasmoPreset& preset, JxEdLibParamGroup& states);
// storeBlockState's direct store into that dictionary.
void putBlockState(JxVariantDictionary& dsp, uint32_t n, bool on);
// putBlockState for any number of blocks in one dictionary: their entries
// found by one walk when every key there is one of formKeys().block's own
// (as the stores make them), else by a search each. Valid while only put
// changes the dictionary.
class BlockStates {
public:
    explicit BlockStates(JxVariantDictionary& dsp);
    void put(uint32_t n, bool on);

private:
    JxVariantDictionary& dsp_;
    JxVariantDictionary::Node* entry_[10] = {};   // null: none yet
    bool walked_ = true;
};

// The entry under a bare tag of a tree read back from MessagePack; the
// shared null when missing or when tree is no dictionary. Never inserts.
inline const JxVariant& formTag(const JxVariant& tree, uint16_t tag) {
    return tree[JxVariant(uint64_t(tag))];   // as the reader types tag keys: compared inline
}

// Sets the entry (position, tag) of a tree being written.
inline JxVariant& formSet(JxVariant& tree, uint16_t position, uint16_t tag) {
    return tree[makeTagKey(position, tag)];
}

inline JxVariant formPair(const JxVariant& a, const JxVariant& b) {
    JxVariant v;
    v.makeArray();
    v.append(a);
    v.append(b);
    return v;
}

// Text of a raw read back as a buffer; "" for anything else.
inline JxString formText(const JxVariant& v) { return v.bufferToString(); }

/*
 * Gives the form code its look-up keys, built once, and uses them to find block groups, set global
 * parameters and read or store the block switches of snapshots. The shortcuts compare text bodies
 * by address: a key copied from the shared set keeps the same body, so an equal address proves the
 * name without comparing text. Where a shortcut's condition fails, the code goes back to the
 * ordinary search or path store. For switches, directBlockStates decides between the two, and
 * BlockStates serves a caller that stores several blocks into one dictionary.
 */
#include "FormKeys.h"

#include <cstring>

#include "devicepreset/JxKasmoPreset.h"
#include "edlib/presets/JxEdLibModelDefs.h"
#include "edlib/presets/JxEdLibParamGroup.h"
#include "servicemaps/KasmoSettingTables.h"

FormKeys::FormKeys() {
    for (uint32_t n = 0; n < 10; ++n) {
        // The fallback searches and the address comparisons below both rely on these very bodies,
        // so they must not be replaced after construction.
        block[n] = JxVariant(formBlockName(n));
        blockState[n] = JxVariant(JxString::formatted("blocks.dsp0.block%u", n));
    }
    for (uint32_t n = 0; n < 8; ++n) snapshot[n] = JxVariant(formSnapshotName(n));
    // Three digits with leading zeros: slot 7 has the key "007".
    for (uint32_t n = 0; n < 128; ++n) irSlot[n] = JxVariant(JxString::formatted("%03u", n));
}

const FormKeys& formKeys() {
    // Built at the first call; C++ makes that initialisation safe when several threads arrive
    // together, and afterwards the keys are only read.
    static const FormKeys keys;
    return keys;
}

namespace {

// No byte of the text at 0x80 or above, eight at a time (an owned body holds
// at least eight bytes, so a short text is one word masked).
bool plainAscii(const JxString::Body& body) {
    const char* p = body.data;
    const uint32_t n = body.byteLength;
    // Collects the bytes by OR, so one test of the top bits at the end covers the whole text.
    uint64_t bits = 0;
    uint32_t i = 0;
    for (; i + 8 <= n; i += 8) {
        uint64_t w;
        std::memcpy(&w, p + i, 8);
        bits |= w;
    }
    // The tail of 1 to 7 bytes is read as a full word only when the body's capacity covers it. The
    // mask drops what lies behind the text: 6 bytes give a shift of 16 and keep the low 48 bits,
    // the first six bytes in little-endian order.
    if (i < n && body.capacity >= i + 8) {
        uint64_t w;
        std::memcpy(&w, p + i, 8);
        bits |= w & (~0ull >> (8 * (8 - (n - i))));
    } else {
        for (; i < n; ++i) bits |= static_cast<unsigned char>(p[i]);
    }
    return (bits & 0x8080808080808080ull) == 0;
}

}  // namespace

void putAttribute(JxVariantDictionary& dict, const JxVariant& key, const JxVariant& value) {
    auto it = dict.find(key);
    if (!it.atEnd()) it.value() = value;
    else dict.insertNode(dict.createNode(key, value));   // found missing: no second search
}

JxVariantDictionary* dictionaryAlong(JxVariantDictionary* dict, const JxVariant* parts, uint32_t count) {
    // Counts the parts already found. With "blocks" present and "dsp0" missing, the first loop
    // stops at i = 1 and the second makes just "dsp0".
    uint32_t i = 0;
    for (; dict && i < count; ++i) {
        auto it = dict->find(parts[i]);
        if (it.atEnd()) break;
        dict = it.value().asDictionary();
    }
    // Leaves before anything is inserted, which keeps the promise that a blocked way changes
    // nothing.
    if (!dict) return nullptr;
    // The rest of the way is missing: each new dictionary goes in as it is
    // made, its place found missing already.
    for (; i < count; ++i) {
        JxVariant child;
        child.makeDictionary();
        JxVariantDictionary::Node* node = dict->makeNode(JxVariant(parts[i]), static_cast<JxVariant&&>(child));
        dict->insertNode(node);
        // The new dictionary now lives in the node, since child was moved from; the next part must
        // go in there.
        dict = node->value.asDictionary();
    }
    return dict;
}

void findBlockGroups(JxKasmoPreset& preset, JxEdLibParamGroup* (&groups)[10]) {
    const FormKeys& k = formKeys();
    for (JxEdLibParamGroup*& g : groups) g = nullptr;
    bool walked = true;
    for (auto it = preset.groupsAt(0).begin(); walked && !it.atEnd(); it.next()) {
        const JxVariant& key = it.key();
        const JxString::Body* body = key.asString() ? key.asString()->body() : nullptr;
        // A key of another type might still compare equal to a block's name, so the walk gives up
        // and leaves the answer to the search.
        if (key.type() != JxVariant::kString) walked = false;
        if (!walked || !body) continue;
        uint32_t n = 10;
        // "block7" gives 7. A last character below '0' wraps to a huge number and one above '9'
        // gives 10 or more, so a single n >= 10 test sorts out both.
        if (body->byteLength == 6 && std::memcmp(body->data, "block", 5) == 0) n = uint32_t(body->data[5] - '0');
        // block[n]'s own body is its text; other bytes are looked at.
        if ((n >= 10 || body != k.block[n].asString()->body()) && !plainAscii(*body)) walked = false;
        if (!walked || n >= 10) continue;
        if (groups[n]) walked = false;   // two of one name: left to the search
        groups[n] = it.value();
    }
    if (walked) return;
    // Overwrites all ten entries, so whatever an abandoned walk had filled in does not matter.
    for (uint32_t n = 0; n < 10; ++n) groups[n] = preset.findGroup(0, k.block[n]);
}

bool setGlobalChecked(JxKasmoPreset& preset, const JxVariant& key, const JxVariant& value) {
    const FormKeys& k = formKeys();
    // modelOfGroup(-1, "global"): the group's own model, else its name's.
    const JxEdLibParamGroup* global = preset.findGroup(-1, k.global);
    // A missing group, a missing model and an empty model text all lead to the model mapped from
    // the group's name.
    const JxVariant* own = global ? global->findParamValue(k.model) : nullptr;
    JxString model = own ? own->toString() : JxString();
    if (model.isEmpty()) {
        JxVariant mapped;
        model = mapGlobalGroupName(*k.global.asString(), mapped) ? mapped.toString() : JxString();
    }
    if (model.isEmpty()) return false;
    JxEdLibModelDefs* defs = preset.modelDefs();
    // Without model definitions there is nothing to check against, and the value is stored as
    // given.
    if (!defs) return preset.setParamValue(-1, k.global, key, value, true);
    JxVariant coerced;
    // A value the definitions refuse is not stored; an accepted one is stored in its coerced form.
    if (!defs->coerceParamValue(model, *key.asString(), value, coerced)) return false;
    return preset.setParamValue(-1, k.global, key, coerced, true);
}

const JxVariant* findBlockState(const JxEdLibParamGroup& states, uint32_t n) {
    const FormKeys& k = formKeys();
    // Only a version-6 group reads a dotted key as a path.
    if (states.version() != 6) return states.findParamValue(k.blockState[n]);
    const JxVariant* value = states.findParamValue(k.blocks);
    // Goes down one level a round, from the value of "blocks" to "dsp0" and then to the block's
    // entry; a missing key or a value that is no dictionary ends it with null.
    for (const JxVariant* key : {&k.dsp0, &k.block[n]}) {
        const JxVariantDictionary* dict = value ? value->asDictionary() : nullptr;
        if (!dict) return nullptr;
        auto it = dict->find(*key);
        if (it.atEnd()) return nullptr;
        value = &it.value();
    }
    return value;
}

JxVariantDictionary* directBlockStates(const JxKasmoPreset& preset, JxEdLibParamGroup& states) {
    if (!preset.isModified() || states.version() != 6) return nullptr;
    const FormKeys& k = formKeys();
    JxVariant* blocks = states.findParamValue(k.blocks);
    JxVariantDictionary* top = blocks ? blocks->asDictionary() : nullptr;
    auto it = top ? top->find(k.dsp0) : JxVariantDictionary::Iterator();
    // top is tested first, so the default iterator made for a missing dictionary is never asked
    // for its end.
    return top && !it.atEnd() ? it.value().asDictionary() : nullptr;
}

void putBlockState(JxVariantDictionary& dsp, uint32_t n, bool on) {
    putAttribute(dsp, formKeys().block[n], JxVariant(on));
}

BlockStates::BlockStates(JxVariantDictionary& dsp) : dsp_(dsp) {
    const FormKeys& k = formKeys();
    for (auto it = dsp.begin(); !it.atEnd(); it.next()) {
        // A key sharing block[n]'s text body is that key; anything else
        // (another text, or one that might compare equal) is searched for.
        const JxString* text = it.key().asString();
        const JxString::Body* body = text ? text->body() : nullptr;
        const uint32_t n = body && body->byteLength == 6 ? uint32_t(body->data[5] - '0') : 10;
        // A second entry for the same block also ends the walk. From then on put searches and
        // ignores the entries gathered so far.
        if (n >= 10 || body != k.block[n].asString()->body() || entry_[n]) {
            walked_ = false;
            return;
        }
        entry_[n] = it.node();
    }
}

void BlockStates::put(uint32_t n, bool on) {
    if (!walked_) {
        putBlockState(dsp_, n, on);
    } else if (entry_[n]) {
        entry_[n]->value = JxVariant(on);
    } else {
        // The complete walk showed that this block has no entry, so it goes in without a search.
        // Remembering the node makes a second put for the block overwrite it instead of inserting
        // a duplicate.
        entry_[n] = dsp_.createNode(formKeys().block[n], JxVariant(on));
        dsp_.insertNode(entry_[n]);
    }
}

void storeBlockState(JxKasmoPreset& preset, JxEdLibParamGroup& states, uint32_t n, bool on) {
    if (JxVariantDictionary* dsp = directBlockStates(preset, states)) putBlockState(*dsp, n, on);
    else preset.setParamValue(states, formKeys().blockState[n], JxVariant(on), true);
}

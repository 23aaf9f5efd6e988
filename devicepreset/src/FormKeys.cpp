#include "FormKeys.h"

#include "devicepreset/JxKasmoPreset.h"
#include "edlib/presets/JxEdLibParamGroup.h"

FormKeys::FormKeys() {
    for (uint32_t n = 0; n < 10; ++n) {
        block[n] = JxVariant(formBlockName(n));
        blockState[n] = JxVariant(JxString::formatted("blocks.dsp0.block%u", n));
    }
    for (uint32_t n = 0; n < 8; ++n) snapshot[n] = JxVariant(formSnapshotName(n));
    for (uint32_t n = 0; n < 128; ++n) irSlot[n] = JxVariant(JxString::formatted("%03u", n));
}

const FormKeys& formKeys() {
    static const FormKeys keys;
    return keys;
}

const JxVariant* findBlockState(const JxEdLibParamGroup& states, uint32_t n) {
    const FormKeys& k = formKeys();
    // Only a version-6 group reads a dotted key as a path.
    if (states.version() != 6) return states.findParamValue(k.blockState[n]);
    const JxVariant* value = states.findParamValue(k.blocks);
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
    return top && !it.atEnd() ? it.value().asDictionary() : nullptr;
}

void putBlockState(JxVariantDictionary& dsp, uint32_t n, bool on) {
    const JxVariant& key = formKeys().block[n];
    auto it = dsp.find(key);
    if (!it.atEnd()) it.value() = JxVariant(on);
    else dsp.insertNode(dsp.createNode(key, JxVariant(on)));   // found missing: no second search
}

BlockStates::BlockStates(JxVariantDictionary& dsp) : dsp_(dsp) {
    const FormKeys& k = formKeys();
    for (auto it = dsp.begin(); !it.atEnd(); it.next()) {
        // A key sharing block[n]'s text body is that key; anything else
        // (another text, or one that might compare equal) is searched for.
        const JxString* text = it.key().asString();
        const JxString::Body* body = text ? text->body() : nullptr;
        const uint32_t n = body && body->byteLength == 6 ? uint32_t(body->data[5] - '0') : 10;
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
        entry_[n] = dsp_.createNode(formKeys().block[n], JxVariant(on));
        dsp_.insertNode(entry_[n]);
    }
}

void storeBlockState(JxKasmoPreset& preset, JxEdLibParamGroup& states, uint32_t n, bool on) {
    if (JxVariantDictionary* dsp = directBlockStates(preset, states)) putBlockState(*dsp, n, on);
    else preset.setParamValue(states, formKeys().blockState[n], JxVariant(on), true);
}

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

void storeBlockState(JxKasmoPreset& preset, JxEdLibParamGroup& states, uint32_t n, bool on) {
    const FormKeys& k = formKeys();
    JxVariantDictionary* dsp = nullptr;
    if (preset.isModified() && states.version() == 6) {
        JxVariant* blocks = states.findParamValue(k.blocks);
        JxVariantDictionary* top = blocks ? blocks->asDictionary() : nullptr;
        auto it = top ? top->find(k.dsp0) : JxVariantDictionary::Iterator();
        if (top && !it.atEnd()) dsp = it.value().asDictionary();
    }
    if (!dsp) {
        preset.setParamValue(states, k.blockState[n], JxVariant(on), true);
        return;
    }
    auto it = dsp->find(k.block[n]);
    if (!it.atEnd()) it.value() = JxVariant(on);
    else dsp->insertNode(dsp->createNode(k.block[n], JxVariant(on)));   // found missing: no second search
}

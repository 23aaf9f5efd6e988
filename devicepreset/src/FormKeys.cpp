#include "FormKeys.h"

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

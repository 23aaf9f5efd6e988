#include "FormKeys.h"

FormKeys::FormKeys() {
    for (uint32_t n = 0; n < 10; ++n) block[n] = JxVariant(formBlockName(n));
    for (uint32_t n = 0; n < 8; ++n) snapshot[n] = JxVariant(formSnapshotName(n));
}

const FormKeys& formKeys() {
    static const FormKeys keys;
    return keys;
}

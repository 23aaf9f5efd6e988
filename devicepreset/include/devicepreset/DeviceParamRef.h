#pragma once

#include <cstdint>

#include "corelib/containers/JxVariant.h"

// A form's reference to one block parameter: its index in the model's
// parameter order, or a block-attribute index ("@mic", "@trails").
struct DeviceParamRef {
    uint32_t paramIndex = 0;
    bool isAttribute = false;

    // Tag tree (tag 28: 0, tag 29: paramIndex, tag 41: isAttribute) into out,
    // dropping what out held.
    void write(JxVariant& out) const;
    // From a tree read back from MessagePack: tag 29 (0 when missing) and
    // tag 41 (false when missing). Always true; the tree is not changed.
    bool read(const JxVariant& tree);
};

#pragma once

#include "corelib/containers/JxVariant.h"
#include "corelib/text/JxString.h"

// Buffers and opaque type-9 values have no JSON form.
inline bool jsonRepresentable(const JxVariant& v) {
    return v.type() != JxVariant::kBuffer && (v.type() != JxVariant::kNull || v.isNull());
}

// Member name of a dictionary key: a string key's text, any other key's
// display text, so integer-keyed trees keep one member per key.
inline JxString jsonMemberName(const JxVariant& key) {
    return key.type() == JxVariant::kString ? key.toString() : key.toDisplayString();
}

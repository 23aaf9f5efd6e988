#pragma once

#include <string>

#include "corelib/containers/JxVariant.h"
#include "corelib/text/JxString.h"

// Value helpers the librarian's sources share.
namespace librarian_values {

inline std::string str(const JxString& s) { return s.cString() ? s.cString() : ""; }

inline JxVariant freshDictionary() {
    JxVariant v;
    v.makeDictionary();
    return v;
}

// A text value, or the text a buffer holds.
inline JxString textOf(const JxVariant& v) {
    if (v.type() == JxVariant::kBuffer) return v.bufferToString();
    return v.toString();
}

}  // namespace librarian_values

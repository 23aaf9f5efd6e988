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

// The edit buffer's report of a request the unit refused or never answered
// ({groupID, paramID, result}); the librarian makes it for settings too.
inline constexpr const char* kNotifyUnitEditFailed = "EditBuffer_UnitEditFailed";

}  // namespace librarian_values

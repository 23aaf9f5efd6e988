#pragma once

#include <cstdint>
#include <mutex>
#include <string>

#include "corelib/containers/JxVariant.h"
#include "corelib/text/JxString.h"
#include "corelib/threads/JxMutex.h"

// Small helpers the edit buffer's sources share: key texts, strict reads of
// the unit's payloads and a scoped lock.
namespace editbuffer_keys {

// Holds a JxMutex for one scope.
using Lock = std::lock_guard<JxMutex>;

inline constexpr const char* kFootswitch = "footswitch";
inline constexpr const char* kController = "controller";

// Counts down to zero, never below.
inline void lower(uint32_t& count) {
    if (count > 0) --count;
}

inline std::string str(const JxString& s) { return s.cString() ? s.cString() : ""; }

inline JxString textOf(const JxVariant& v) {
    if (v.type() == JxVariant::kBuffer) return v.bufferToString();
    return v.toString();
}

inline bool present(const JxVariant& v) {
    if (v.type() == JxVariant::kNull) return false;
    if (v.type() == JxVariant::kString) return !v.isNull();
    return true;
}

// prefix + "." + name, or name alone for an empty prefix.
inline JxString join(const JxString& prefix, const char* name) {
    if (prefix.isEmpty()) return JxString(name);
    return JxString((str(prefix) + "." + name).c_str());
}
inline JxString join(const JxString& prefix, const JxString& name) { return join(prefix, str(name).c_str()); }

// A payload key; null for a payload that is not a dictionary.
inline JxVariant field(const JxVariant& data, uint32_t key) {
    if (data.type() != JxVariant::kDictionary) return JxVariant();
    return data[JxVariant(key)];
}
// An integer key; false when absent or of another type.
inline bool intField(const JxVariant& data, uint32_t key, int64_t& out) {
    const JxVariant v = field(data, key);
    if (!v.isInteger()) return false;
    out = v.toInt64();
    return true;
}
// A flag: a boolean or an integer.
inline bool boolField(const JxVariant& data, uint32_t key, bool& out) {
    const JxVariant v = field(data, key);
    if (v.type() != JxVariant::kBool && !v.isInteger()) return false;
    out = v.toBool();
    return true;
}

}  // namespace editbuffer_keys

#pragma once

// Reading the members of a control definition of "KaControls.json" and the
// one rounding rule of the parameter views. A member that is absent or null
// takes the default; a member of another type reads as 0, false or "".

#include <cmath>
#include <cstdint>

#include "corelib/containers/JxVariant.h"
#include "corelib/text/JxString.h"

inline bool kaDefBool(const JxVariant& definition, const char* key, bool defaultValue = false) {
    const JxVariant& v = definition[key];
    if (v.isNull()) return defaultValue;
    if (v.type() == JxVariant::kBool || v.isInteger() || v.type() == JxVariant::kFloat) return v.toBool();
    return false;
}

inline bool kaDefHas(const JxVariant& definition, const char* key) { return !definition[key].isNull(); }

inline float kaDefNumber(const JxVariant& definition, const char* key, float defaultValue) {
    const JxVariant& v = definition[key];
    if (v.isNull()) return defaultValue;
    if (v.isInteger() || v.type() == JxVariant::kBool) return static_cast<float>(v.toInt64());
    if (v.type() == JxVariant::kFloat) return variantToFloat(v, 0.0f);
    return 0.0f;
}

inline JxString kaDefText(const JxVariant& definition, const char* key) {
    const JxVariant& v = definition[key];
    return v.type() == JxVariant::kString ? v.toString() : JxString();
}

// Half away from zero, then truncated; saturated at the 32-bit limits (NaN gives 0).
inline int32_t kaRound(double v) {
    if (std::isnan(v)) return 0;
    const double r = v > 0 ? std::trunc(v + 0.5) : std::trunc(v - 0.5);
    if (r >= 2147483647.0) return INT32_MAX;
    if (r <= -2147483648.0) return INT32_MIN;
    return static_cast<int32_t>(r);
}

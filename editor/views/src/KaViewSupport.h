#pragma once

#include <cstdint>

#include "corelib/JxVariant.h"

namespace kaview {

constexpr uint32_t fourCC(const char (&s)[5]) {
    return uint32_t(uint8_t(s[0])) << 24 | uint32_t(uint8_t(s[1])) << 16 | uint32_t(uint8_t(s[2])) << 8 |
           uint32_t(uint8_t(s[3]));
}

// A status carried by either integer kind ("DeviceUpdateFailed" sends it
// unsigned, "DeviceUpdateFinished" signed): the bits as a signed number, so
// every failure reads negative.
inline int32_t statusOf(const JxVariant& v) {
    switch (v.type()) {
        case JxVariant::kUInt8:
        case JxVariant::kUInt16:
        case JxVariant::kUInt32:
        case JxVariant::kUInt64:
            return static_cast<int32_t>(v.toUInt32());
        default:
            return v.toInt32();
    }
}

}  // namespace kaview

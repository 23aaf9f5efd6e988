#pragma once

#include <cstdint>

#include "corelib/containers/JxVariant.h"

namespace editor_replies {

// The field of a message dictionary under its numeric tag.
inline const JxVariant& at(const JxVariant& v, uint32_t tag) { return v[JxVariant(tag)]; }

}  // namespace editor_replies

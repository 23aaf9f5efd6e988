#pragma once

#include <cstdint>

#include "corelib/containers/JxVariant.h"

// The key of an entry in the unit's tag-keyed trees (service arguments and
// replies, preset forms). Only the tag travels in MessagePack; the position
// keeps a tree's entries in the order the unit expects. Any thread.

// uint32 variant (position << 16) | tag.
JxVariant makeTagKey(uint16_t position, uint16_t tag);

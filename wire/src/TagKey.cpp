/*
 * Packs position and tag into one number: 2 and 5 give 0x00020005.
 */
#include "wire/TagKey.h"

JxVariant makeTagKey(uint16_t position, uint16_t tag) {
    // Widened before the shift, because a promoted int would overflow for positions from 0x8000
    // up.
    return JxVariant(uint32_t((uint32_t(position) << 16) | tag));
}

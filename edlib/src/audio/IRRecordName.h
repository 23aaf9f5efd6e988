#pragma once

#include <cstdint>
#include <cstring>

#include "corelib/text/JxString.h"

// Bytes of text that fit max bytes without splitting a UTF-8 character.
inline uint32_t irNameBytes(const char* text, uint32_t byteLength, uint32_t max) {
    if (byteLength <= max) return byteLength;
    uint32_t n = max;
    while (n > 0 && (uint8_t(text[n]) & 0xC0) == 0x80) --n;   // text[n] begins the cut-off part
    return n;
}

// The 32-byte name field: at most 31 bytes and a zero.
inline void irWriteName(uint8_t* field, const JxString& name) {
    std::memset(field, 0, 32);
    std::memcpy(field, name.cString(), irNameBytes(name.cString(), name.byteLength(), 31));
}

// A name field that may lack its zero: never read past its 32 bytes.
inline JxString irReadName(const uint8_t* field) {
    JxString name;
    name.assignBytes(reinterpret_cast<const char*>(field), int32_t(strnlen(reinterpret_cast<const char*>(field), 32)));
    return name;
}

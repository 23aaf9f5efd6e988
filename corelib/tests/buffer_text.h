#pragma once

// Bytes of buffers and files as std::string, so tests compare them as text.

#include <cstdint>
#include <string>

#include "corelib/containers/JxBuffer.h"
#include "corelib/files/IJxFile.h"

inline std::string text(const JxBuffer& b) {
    return b.length() ? std::string(reinterpret_cast<const char*>(b.data()), b.length()) : std::string();
}

// Up to count bytes read from f at its position.
inline std::string readText(IJxFile& f, uint32_t count) {
    std::string s(count, '\0');
    s.resize(f.read(s.data(), count));
    return s;
}

#pragma once

#include <strings.h>

#include <cstdint>
#include <string>

namespace controlpanel {

// Combo commands of the dialog layer (list style).
constexpr int32_t kComboInsert = 1, kComboDelete = 2, kComboItem = 3, kComboCount = 6, kComboFind = 7;

// Window class names compare without regard to case, as the templates spell them.
inline bool isClass(const std::string& a, const char* b) { return strcasecmp(a.c_str(), b) == 0; }

}  // namespace controlpanel

#pragma once

#include <cstdint>

namespace platform::files {

// kErrorSharingViolation when another opener holds an advisory lock on the
// regular file at path, else 0 (also when the file cannot be opened to ask).
uint32_t probeFileUnlocked(const char* path);

}  // namespace platform::files

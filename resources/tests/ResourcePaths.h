#pragma once

#include <string>

// The committed sources and the folder the build assembled beside the test
// program (the copy the program would read).
namespace restest {

inline const std::string kSourceRes = std::string(KASMO_SOURCE_DIR) + "/res";

// res/ beside the running test executable.
std::string assembledRes();

}  // namespace restest

#pragma once

#include <stdexcept>
#include <string>

namespace JxUUE {

// Thrown by archive reading and the update session; the engine that runs them
// catches it.
class Exception : public std::runtime_error {
public:
    explicit Exception(const std::string& text) : std::runtime_error(text) {}
};

}  // namespace JxUUE

#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>

namespace JxUUE {

// Thrown by archive reading and the update session; the engine that runs them
// catches it.
class Exception : public std::runtime_error {
public:
    explicit Exception(const std::string& text) : std::runtime_error(text) {}
};

// A failing update step, with its result code.
class UpdateException : public Exception {
public:
    explicit UpdateException(uint32_t code, const std::string& text = "") : Exception(text), code(code) {}
    uint32_t code;
};

// The unit itself answered a step with a negative result.
class DeviceException : public UpdateException {
public:
    static constexpr uint32_t kCode = 0x80000006;
    explicit DeviceException(int32_t deviceResult) : UpdateException(kCode), deviceResult(deviceResult) {}
    int32_t deviceResult;
};

// Outcome of a run: 0 or positive success, negative failure.
struct UUEResult {
    int32_t code = 0;
    std::string detail;
};

// A failing session step of a run.
struct UUEResultEx {
    UUEResult result;
};

}  // namespace JxUUE

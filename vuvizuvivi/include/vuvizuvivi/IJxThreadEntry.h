#pragma once
#include <cstdint>

namespace jxdrv {

// A thread body as an object: run(user data) answers the thread's status.
class IJxThreadEntry {
public:
    virtual ~IJxThreadEntry() = default;
    virtual int32_t run(void* userData) = 0;
};

} // namespace jxdrv

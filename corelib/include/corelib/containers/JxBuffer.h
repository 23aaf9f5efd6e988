#pragma once

#include <cstdint>

#include "corelib/containers/JxException.h"
#include "corelib/containers/JxSmallBlock.h"

// Growable byte block. data() hands out a raw pointer; a holder that writes
// through it sets the locked flag meanwhile, and append/reset/setLength then
// refuse. Sizes are 32-bit; a request beyond that fails as out of memory.
// Not thread-safe.
class JxBuffer {
public:
    JX_SMALL_BLOCK_NEW(JxBuffer)
    JxBuffer() = default;
    JxBuffer(const void* data, uint32_t length);
    JxBuffer(const JxBuffer& other);                 // throws eJxException 1
    JxBuffer(JxBuffer&& other) noexcept;
    virtual ~JxBuffer();
    JxBuffer& operator=(const JxBuffer& other);      // throws eJxException 1
    JxBuffer& operator=(JxBuffer&& other) noexcept;

    bool append(const void* bytes, uint32_t count);
    uint8_t* data();                                 // null while length is 0
    const uint8_t* data() const;                     // null while length is 0 or no storage
    bool reset();
    bool allocate();
    bool reserve(uint32_t n);
    bool setLength(uint32_t n);

    uint32_t length() const { return length_; }
    uint32_t capacity() const { return capacity_; }
    bool isLocked() const { return locked_ != 0; }
    void setLocked(bool locked) { locked_ = locked ? 1 : 0; }
    uint32_t growthPolicy() const { return growthPolicy_; }
    void setGrowthPolicy(uint32_t policy) { growthPolicy_ = policy; }
    uint32_t initialSize() const { return initialSize_; }
    void setInitialSize(uint32_t size) { initialSize_ = size; }

private:
    // The capacity reserve grows to for n bytes under the growth policy.
    uint32_t capacityFor(uint32_t n) const;

    uint8_t locked_ = 0;
    uint32_t growthPolicy_ = 0;   // 0 doubling, 1 steps of 1024, else exact
    uint32_t initialSize_ = 256;
    uint8_t* data_ = nullptr;
    uint32_t capacity_ = 0;
    uint32_t length_ = 0;
};

void byteSwap32(uint32_t& value);

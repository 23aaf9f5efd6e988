#pragma once
// A growable byte buffer. Policy 0 doubles (from the initial size), 1 grows in
// steps of 1024 bytes, any other value grows to exactly what is asked. Owns
// its bytes; not copyable; one thread at a time. A failed growth leaves the
// buffer as it was.
#include <cstdint>

namespace jxdrv {

class JxExpandingBuffer {
public:
    enum : int32_t { kDoubling = 0, kSteps1024 = 1, kExact = 2 };

    explicit JxExpandingBuffer(int32_t policy = kDoubling, uint32_t initialSize = 1024);
    JxExpandingBuffer(const JxExpandingBuffer&) = delete;
    JxExpandingBuffer& operator=(const JxExpandingBuffer&) = delete;
    virtual ~JxExpandingBuffer();

    // Capacity of at least n bytes; false when memory cannot be had.
    bool reserve(uint32_t n);
    // Appends n bytes (n = 0 succeeds); false, unchanged, on failure or overflow.
    bool append(const void* data, uint32_t n);
    // Length n (new bytes unspecified); false on failure.
    bool resize(uint32_t n);
    // Length n when n is below the length; never grows.
    void shrink(uint32_t n);

    uint8_t* data() { return bytes_; }
    const uint8_t* data() const { return bytes_; }
    uint32_t length() const { return length_; }
    uint32_t capacity() const { return capacity_; }

protected:
    int32_t policy_;
    uint32_t initialSize_;
    uint32_t length_ = 0;
    uint32_t capacity_ = 0;
    uint8_t* bytes_ = nullptr;
};

} // namespace jxdrv

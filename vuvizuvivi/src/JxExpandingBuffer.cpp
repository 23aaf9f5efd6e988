/*
 * Keeps a growable byte array in realloc storage, with length_ counting the bytes in use and
 * capacity_ the bytes allocated. append and resize go through reserve, which picks the new
 * capacity by policy, and memory is given back only on destruction.
 */
#include "vuvizuvivi/JxExpandingBuffer.h"

#include <cstdlib>
#include <cstring>

namespace jxdrv {

JxExpandingBuffer::JxExpandingBuffer(int32_t policy, uint32_t initialSize)
    : policy_(policy), initialSize_(initialSize ? initialSize : 1)
{
}

JxExpandingBuffer::~JxExpandingBuffer()
{
    std::free(bytes_);
    bytes_ = nullptr;
}

bool JxExpandingBuffer::reserve(uint32_t n)
{
    if (capacity_ >= n)
        return true;
    uint64_t want;
    if (policy_ == kSteps1024) {
        // Goes past n even on an exact multiple: 1023 gives 1024, but 1024 gives 2048.
        want = 1024ull * (n / 1024 + 1);
    } else if (policy_ == kDoubling) {
        want = capacity_ ? capacity_ : initialSize_;
        while (want < n)
            want *= 2;
    } else {
        want = n;
    }
    if (want > UINT32_MAX)
        want = n;   // doubling past 4 GiB: take exactly what is asked
    void* p = std::realloc(bytes_, size_t(want));
    // A failed realloc leaves the old block in place, so bytes_ and capacity_ still match.
    if (!p)
        return false;
    bytes_ = static_cast<uint8_t*>(p);
    capacity_ = uint32_t(want);
    return true;
}

bool JxExpandingBuffer::append(const void* data, uint32_t n)
{
    if (n == 0)
        return true;
    if (uint64_t(length_) + n > UINT32_MAX || !reserve(length_ + n))
        return false;
    std::memcpy(bytes_ + length_, data, n);
    length_ += n;
    return true;
}

bool JxExpandingBuffer::resize(uint32_t n)
{
    // Bytes gained by growing are not initialised; the caller has to fill them.
    if (!reserve(n))
        return false;
    length_ = n;
    return true;
}

void JxExpandingBuffer::shrink(uint32_t n)
{
    if (n < length_)
        length_ = n;
}

} // namespace jxdrv

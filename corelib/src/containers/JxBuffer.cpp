/*
 * Holds a growable run of bytes in one owned block, with length_ bytes in use out of capacity_.
 * append and setLength both go through reserve, which asks capacityFor for the new size and
 * carries the contents over; reset goes through allocate, which drops the contents and starts
 * again at initialSize_. capacity_ must stay the exact size the block was allocated with, because
 * freeBlock is given it along with the block. While locked_ is set, append, setLength and reset
 * refuse.
 */
#include "corelib/containers/JxBuffer.h"

#include <cstdlib>
#include <cstring>

namespace {

// Storage comes from the small-block pool up to its largest class: a read
// tree holds short buffers by the hundred, and malloc's bins for their size
// are slow to fill and empty. Larger blocks are malloc's and grow by realloc.
uint8_t* allocateBlock(uint32_t size) { return static_cast<uint8_t*>(jxSmallBlockAllocate(size)); }
void freeBlock(uint8_t* block, uint32_t size) { jxSmallBlockFree(block, size); }

}  // namespace

JxBuffer::JxBuffer(const void* data, uint32_t length) {
    if (!data || !length) return;
    const uint32_t size = length <= initialSize_ ? initialSize_ : capacityFor(length);
    data_ = allocateBlock(size);
    // A failed allocation leaves the buffer empty without throwing, so a caller finds out by
    // comparing length() with what it passed.
    if (!data_) return;
    std::memcpy(data_, data, length);
    std::memset(data_ + length, 0, size - length);
    capacity_ = size;
    length_ = length;
}

JxBuffer::JxBuffer(const JxBuffer& other) { *this = other; }

JxBuffer::JxBuffer(JxBuffer&& other) noexcept
    : growthPolicy_(other.growthPolicy_), initialSize_(other.initialSize_), data_(other.data_),
      capacity_(other.capacity_), length_(other.length_) {
    other.data_ = nullptr;
    other.capacity_ = 0;
    other.length_ = 0;
}

JxBuffer::~JxBuffer() {
    freeBlock(data_, capacity_);
    data_ = nullptr;
    capacity_ = 0;
    length_ = 0;
}

JxBuffer& JxBuffer::operator=(const JxBuffer& other) {
    if (&other == this) return *this;
    uint8_t* copy = nullptr;
    if (other.capacity_ != 0) {
        copy = allocateBlock(other.capacity_);
        // Thrown before the old block is freed, so a failed copy leaves this buffer as it was.
        if (!copy) throw kJxExceptionNoMemory;
        std::memcpy(copy, other.data_, other.capacity_);
    }
    freeBlock(data_, capacity_);
    data_ = copy;
    growthPolicy_ = other.growthPolicy_;
    initialSize_ = other.initialSize_;
    capacity_ = other.capacity_;
    length_ = other.length_;
    return *this;
}

JxBuffer& JxBuffer::operator=(JxBuffer&& other) noexcept {
    if (&other == this) return *this;
    freeBlock(data_, capacity_);
    growthPolicy_ = other.growthPolicy_;
    initialSize_ = other.initialSize_;
    data_ = other.data_;
    capacity_ = other.capacity_;
    length_ = other.length_;
    other.data_ = nullptr;
    other.capacity_ = 0;
    other.length_ = 0;
    return *this;
}

bool JxBuffer::append(const void* bytes, uint32_t count) {
    if (locked_ || !bytes) return false;
    if (count == 0) return true;
    // A total beyond 32 bits cannot be held: out of memory, not a wrapped size.
    if (count > UINT32_MAX - length_) return false;
    // bytes must not point into this buffer: reserve may free the old block before the copy below
    // reads it.
    if (!reserve(length_ + count)) return false;
    std::memcpy(data_ + length_, bytes, count);
    length_ += count;
    return true;
}

uint8_t* JxBuffer::data() {
    if (length_ == 0) return nullptr;
    if (!data_ && !allocate()) return nullptr;
    return data_;
}

const uint8_t* JxBuffer::data() const { return length_ == 0 ? nullptr : data_; }

bool JxBuffer::reset() {
    if (locked_) return false;
    return allocate();
}

bool JxBuffer::allocate() {
    freeBlock(data_, capacity_);
    data_ = nullptr;
    capacity_ = 0;
    length_ = 0;
    if (initialSize_ == 0) return true;
    data_ = allocateBlock(initialSize_);
    if (!data_) return false;
    std::memset(data_, 0, initialSize_);
    capacity_ = initialSize_;
    return true;
}

uint32_t JxBuffer::capacityFor(uint32_t n) const {
    uint64_t c;
    if (growthPolicy_ == 0) {
        // The doubling runs in 64 bits so that it cannot wrap: from a capacity of 16, a need of
        // 100 goes through 32 and 64 to 128.
        c = capacity_ ? capacity_ : (initialSize_ ? initialSize_ : 1);
        while (c < n) c *= 2;
    } else if (growthPolicy_ == 1) {
        // Goes to the next multiple of 1024 above n, even when n is one itself: 1000 gives 1024,
        // but 1024 gives 2048.
        c = (static_cast<uint64_t>(n) / 1024 + 1) * 1024;
    } else {
        c = n;
    }
    // n itself fits in 32 bits; a step past that range is cut back to the limit.
    if (c > UINT32_MAX) c = UINT32_MAX;
    return static_cast<uint32_t>(c);
}

bool JxBuffer::reserve(uint32_t n) {
    if (capacity_ >= n) return true;
    const uint32_t size = capacityFor(n);
    uint8_t* grown;
    // size is larger than capacity_ here, so the new block is past the pool's limit too. A smaller
    // old block may be the pool's, which realloc must not touch, so it is copied by hand.
    if (capacity_ > kJxPooledBlockMax) {
        // Both blocks are malloc's.
        grown = static_cast<uint8_t*>(std::realloc(data_, size));
        if (!grown) return false;  // realloc kept the old block
    } else {
        grown = allocateBlock(size);
        if (!grown) return false;
        if (data_) std::memcpy(grown, data_, capacity_);
        freeBlock(data_, capacity_);
    }
    std::memset(grown + capacity_, 0, size - capacity_);
    data_ = grown;
    capacity_ = size;
    return true;
}

bool JxBuffer::setLength(uint32_t n) {
    if (locked_) return false;
    if (n > length_) {
        if (!reserve(n)) return false;
        // Clears what a longer length left behind: going from 10 to 4 and then to 8 zeroes bytes 4
        // to 7.
        std::memset(data_ + length_, 0, n - length_);
    }
    length_ = n;
    return true;
}

void byteSwap32(uint32_t& value) {
    value = ((value & 0x000000FFu) << 24) | ((value & 0x0000FF00u) << 8) |
            ((value & 0x00FF0000u) >> 8) | ((value & 0xFF000000u) >> 24);
}

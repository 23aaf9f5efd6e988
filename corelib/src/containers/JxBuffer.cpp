#include "corelib/containers/JxBuffer.h"

#include <cstdlib>
#include <cstring>

JxBuffer::JxBuffer(const void* data, uint32_t length) {
    if (data && length && reserve(length)) {
        std::memcpy(data_, data, length);
        length_ = length;
    }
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
    std::free(data_);
    data_ = nullptr;
    capacity_ = 0;
    length_ = 0;
}

JxBuffer& JxBuffer::operator=(const JxBuffer& other) {
    if (&other == this) return *this;
    uint8_t* copy = nullptr;
    if (other.capacity_ != 0) {
        copy = static_cast<uint8_t*>(std::malloc(other.capacity_));
        if (!copy) throw kJxExceptionNoMemory;
        std::memcpy(copy, other.data_, other.capacity_);
    }
    std::free(data_);
    data_ = copy;
    growthPolicy_ = other.growthPolicy_;
    initialSize_ = other.initialSize_;
    capacity_ = other.capacity_;
    length_ = other.length_;
    return *this;
}

JxBuffer& JxBuffer::operator=(JxBuffer&& other) noexcept {
    if (&other == this) return *this;
    std::free(data_);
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
    std::free(data_);
    data_ = nullptr;
    capacity_ = 0;
    length_ = 0;
    if (initialSize_ == 0) return true;
    // malloc and a fill rather than calloc: glibc's calloc skips the
    // per-thread cache, and buffers of this one size come and go by the
    // hundred when trees are read. The empty asm keeps the compiler from
    // fusing the two back into calloc.
    data_ = static_cast<uint8_t*>(std::malloc(initialSize_));
    if (!data_) return false;
    asm volatile("" : : "r"(data_) : "memory");
    std::memset(data_, 0, initialSize_);
    capacity_ = initialSize_;
    return true;
}

bool JxBuffer::reserve(uint32_t n) {
    if (capacity_ >= n) return true;
    uint64_t c;
    if (growthPolicy_ == 0) {
        c = capacity_ ? capacity_ : (initialSize_ ? initialSize_ : 1);
        while (c < n) c *= 2;
    } else if (growthPolicy_ == 1) {
        c = (static_cast<uint64_t>(n) / 1024 + 1) * 1024;
    } else {
        c = n;
    }
    // n itself fits in 32 bits; a step past that range is cut back to the limit.
    if (c > UINT32_MAX) c = UINT32_MAX;
    const auto size = static_cast<uint32_t>(c);
    auto* grown = static_cast<uint8_t*>(std::realloc(data_, size));
    if (!grown) return false;  // realloc kept the old block
    std::memset(grown + capacity_, 0, size - capacity_);
    data_ = grown;
    capacity_ = size;
    return true;
}

bool JxBuffer::setLength(uint32_t n) {
    if (locked_) return false;
    if (n > length_) {
        if (!reserve(n)) return false;
        std::memset(data_ + length_, 0, n - length_);
    }
    length_ = n;
    return true;
}

void byteSwap32(uint32_t& value) {
    value = ((value & 0x000000FFu) << 24) | ((value & 0x0000FF00u) << 8) |
            ((value & 0x00FF0000u) >> 8) | ((value & 0xFF000000u) >> 24);
}

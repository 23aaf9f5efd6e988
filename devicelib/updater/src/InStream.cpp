/*
 * Moves fixed-size elements between memory and callers, with the glue variants reversing the bytes
 * of each element so that values change byte order on the way.
 */
#include "devicelib/updater/InStream.h"

#include <algorithm>
#include <cstring>

// Hands out whole elements only: with 10 bytes left, a request for 5 elements of 4 yields 2 and
// leaves 2 bytes unread. When not even one fits, the result is -1.
int32_t MemoryInStream::read(void* destination, uint32_t size, uint32_t count) {
    const uint32_t left = length_ - position_;
    if (count == 0) return 0;
    if (size == 0 || left < size) return -1;
    const uint32_t n = std::min(left / size, count);
    std::memcpy(destination, data_ + position_, size_t(n) * size);
    position_ += n * size;
    return int32_t(std::min<uint32_t>(n, INT32_MAX));
}

int32_t MemoryInStream::readConverted(void* destination, uint32_t hostSize, uint32_t wireSize, uint32_t count) {
    if (hostSize == wireSize) return read(destination, wireSize, count);
    auto* out = static_cast<uint8_t*>(destination);
    uint8_t item[8] = {};
    if (wireSize > sizeof item) return -1;
    for (uint32_t i = 0; i < count; ++i) {
        const int32_t got = read(item, wireSize, 1);
        if (got < 0) return got;
        if (got == 0) return int32_t(i);
        // A wider host item gets zero bytes behind the wire bytes, a narrower one keeps just the
        // first bytes: 34 12 read into 4 bytes gives 34 12 00 00.
        std::memset(out, 0, hostSize);
        std::memcpy(out, item, std::min(hostSize, wireSize));
        out += hostSize;
    }
    return int32_t(count);
}

int32_t InStreamGlue::read(void* destination, uint32_t size, uint32_t count) {
    const int32_t n = MemoryInStream::read(destination, size, count);
    auto* p = static_cast<uint8_t*>(destination);
    for (int32_t i = 0; i < n; ++i, p += size) std::reverse(p, p + size);
    return n;
}

void OutStreamGlue::write(const void* source, uint32_t size, uint32_t count) {
    const auto* p = static_cast<const uint8_t*>(source);
    for (uint32_t i = 0; i < count; ++i, p += size)
        for (uint32_t b = size; b-- > 0;) bytes_.push_back(p[b]);
}

/*
 * Serves a block of bytes as a read-only file without copying it, so the block must outlive the
 * object's use. Reads and seeks share position_, which seek clamps to [0, size_]; write and
 * truncate refuse and leave it alone.
 */
#include "corelib/files/JxMemoryFileStatic.h"

#include <algorithm>
#include <cstring>

#include "MemoryFileSeek.h"
#include "corelib/files/JxFileError.h"

// A null pointer gets size 0, so read returns before it reaches memcpy.
JxMemoryFileStatic::JxMemoryFileStatic(const void* data, uint32_t size)
    : data_(static_cast<const uint8_t*>(data)), size_(data ? size : 0) {}

int32_t JxMemoryFileStatic::open(bool readOnly, bool create, bool truncate) {
    // A refused open leaves the position where it was.
    if (!readOnly) return kJxFileNotPermitted;
    position_ = 0;
    return lastError_ = 0;
}

uint32_t JxMemoryFileStatic::read(void* destination, uint32_t count) {
    lastError_ = 0;
    if (position_ >= size_) return 0;
    uint32_t n = std::min<uint32_t>(count, size_ - static_cast<uint32_t>(position_));
    if (n == 0) return 0;
    std::memcpy(destination, data_ + position_, n);
    position_ += n;
    return n;
}

uint32_t JxMemoryFileStatic::write(const void* source, uint32_t count) {
    lastError_ = kJxFileNotPermitted;
    return 0;
}

int64_t JxMemoryFileStatic::seek(int64_t offset, int32_t origin) {
    const int64_t previous = position_;
    position_ = memoryFileSeekTarget(position_, offset, origin, size_);
    lastError_ = 0;
    return previous;
}

int64_t JxMemoryFileStatic::tell() {
    lastError_ = 0;
    return position_;
}

int64_t JxMemoryFileStatic::size() {
    lastError_ = 0;
    return size_;
}

bool JxMemoryFileStatic::truncate() {
    lastError_ = kJxFileNotPermitted;
    return false;
}

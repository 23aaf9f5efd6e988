/*
 * Serves the bytes of a JxBuffer as a file, with position_ as the one cursor that read, write,
 * seek and truncate share. Reads and writes move it by the bytes copied, and a write past the end
 * grows the buffer. Each operation sets lastError_ anew, to 0 on success.
 */
#include "corelib/files/JxMemoryFile.h"

#include <cstring>

#include "MemoryFileSeek.h"
#include "corelib/files/JxFileError.h"

namespace {
constexpr int32_t kNoMemory = -2;
}

int32_t JxMemoryFile::open(bool readOnly, bool create, bool truncate) {
    position_ = 0;
    // Reporting success while the old bytes stay would let a writer mix its
    // output with them.
    if (!readOnly && truncate && !setLength(0)) return lastError_ = kJxFileWriteFault;
    return lastError_ = 0;
}

uint32_t JxMemoryFile::read(void* destination, uint32_t count) {
    lastError_ = 0;
    // Testing the end first keeps the subtraction below from wrapping; reaching the end is no
    // error.
    if (position_ >= length()) return 0;
    uint32_t n = std::min<uint32_t>(count, length() - static_cast<uint32_t>(position_));
    if (n == 0) return 0;
    const JxBuffer& self = *this;
    std::memcpy(destination, self.data() + position_, n);
    position_ += n;
    return n;
}

uint32_t JxMemoryFile::write(const void* source, uint32_t count) {
    if (count == 0) return lastError_ = 0, 0;
    // With position_ at 4294967290, a count of 10 ends at 4294967300, past UINT32_MAX, and is
    // refused before the cast could cut it to 4.
    const int64_t end = position_ + count;
    if (end > UINT32_MAX) return lastError_ = kNoMemory, 0;
    if (end > length() && !setLength(static_cast<uint32_t>(end))) return lastError_ = kNoMemory, 0;
    std::memcpy(data() + position_, source, count);
    position_ = end;
    lastError_ = 0;
    return count;
}

int64_t JxMemoryFile::seek(int64_t offset, int32_t origin) {
    const int64_t previous = position_;
    position_ = memoryFileSeekTarget(position_, offset, origin, length());
    lastError_ = 0;
    return previous;
}

int64_t JxMemoryFile::tell() {
    lastError_ = 0;
    return position_;
}

int64_t JxMemoryFile::size() {
    lastError_ = 0;
    return length();
}

bool JxMemoryFile::truncate() {
    bool ok = setLength(static_cast<uint32_t>(position_));
    lastError_ = ok ? 0 : kJxFileWriteFault;
    return ok;
}

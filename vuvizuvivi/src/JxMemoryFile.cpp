/*
 * Offers the file operations over a growable memory buffer instead of a disk file. size_ is the
 * file's logical size, length_ the used part of the buffer and position_ the cursor that read,
 * write, seek and truncate share. The content outlives close, so a file can be written, closed and
 * opened again for reading. An open or a successful loadFromFile must come before the other
 * operations, except subFile and path.
 */
#include "vuvizuvivi/JxMemoryFile.h"

#include <cstring>
#include <memory>

#include "vuvizuvivi/JxCoreStatus.h"
#include "vuvizuvivi/JxFile.h"

namespace jxdrv {

using namespace jxcore;

JxMemoryFile::JxMemoryFile() : JxExpandingBuffer(kSteps1024, 1024) {}

// The offset and create arguments are ignored. truncate empties the file even for a read-only
// open, but keeps the buffer's capacity for reuse.
int32_t JxMemoryFile::open(bool readOnly, int64_t, bool, bool truncate)
{
    if (open_)
        return kAlreadyOpen;
    if (truncate) {
        size_ = 0;
        length_ = 0;
    }
    readOnly_ = readOnly;
    open_ = true;
    position_ = 0;
    return kOk;
}

int32_t JxMemoryFile::loadFromFile(const JxStringEx& path, bool readOnly)
{
    if (open_)
        return kAlreadyOpen;
    JxFile file(path.c_str());
    int32_t st = file.open(readOnly, 0, false, false);
    if (st != kOk)
        return st;
    int64_t bytes = 0;
    st = file.size(bytes);
    if (st != kOk)
        return st;
    // The buffer counts in 32 bits, so a larger file must be refused before the casts below.
    if (bytes > int64_t(UINT32_MAX))
        return kAbove4GiB;
    if (!resize(uint32_t(bytes)))
        return kFailure;
    uint32_t got = bytes ? file.read(bytes_, uint32_t(bytes)) : 0;
    file.close();
    // A short read is a failure: length_ drops to the bytes that arrived and the memory file stays
    // closed.
    if (got < uint64_t(bytes)) {
        length_ = got;
        return kReadFault;
    }
    position_ = 0;
    size_ = got;
    readOnly_ = readOnly;
    open_ = true;
    return kOk;
}

int32_t JxMemoryFile::close()
{
    open_ = false;
    position_ = 0;
    return kOk;
}

uint32_t JxMemoryFile::read(void* buffer, uint32_t count)
{
    if (!open_) {
        lastError_ = kNotOpen;
        return 0;
    }
    if (count == 0) {
        lastError_ = kOk;
        return 0;
    }
    if (position_ >= size_) {
        lastError_ = kEndOfFile;
        return 0;
    }
    int64_t available = size_ - position_;
    uint32_t n = available < int64_t(count) ? uint32_t(available) : count;
    std::memcpy(buffer, bytes_ + position_, n);
    position_ += n;
    // A partial read delivers its bytes and still reports the end: with size 10 and position 8, a
    // request for 5 returns 2 with kEndOfFile.
    lastError_ = n == count ? kOk : kEndOfFile;
    return n;
}

uint32_t JxMemoryFile::write(const void* data, uint32_t count)
{
    if (!open_) {
        lastError_ = kNotOpen;
        return 0;
    }
    if (readOnly_) {
        lastError_ = kAccessDenied;
        return 0;
    }
    // seek may leave the cursor past the end, but a write there would leave a gap of undefined
    // bytes. truncate can extend the file to the cursor first.
    if (position_ > size_) {
        lastError_ = kEndOfFile;
        return 0;
    }
    int64_t end = position_ + count;
    // The end is computed in 64 bits so the limit check cannot wrap. When growing fails, the
    // position, size and content stay as they were.
    if (end > int64_t(UINT32_MAX) || (end > int64_t(length_) && !resize(uint32_t(end)))) {
        lastError_ = kFailure;
        return 0;
    }
    if (count)
        std::memcpy(bytes_ + position_, data, count);
    position_ = end;
    if (end > size_)
        size_ = end;
    lastError_ = kOk;
    return count;
}

int32_t JxMemoryFile::seek(int64_t offset, int32_t origin)
{
    if (!open_)
        return kNotOpen;
    int64_t target = position_;
    if (origin == kFromCurrent)
        target = position_ + offset;
    else if (origin == kFromStart)
        target = offset;
    // There is no upper limit here, and an unknown origin leaves the cursor where it is.
    if (target < 0)
        return kSeekOutside;
    position_ = target;
    return kOk;
}

int32_t JxMemoryFile::tell(int64_t& out)
{
    out = open_ ? position_ : 0;
    return open_ ? kOk : kNotOpen;
}

int32_t JxMemoryFile::size(int64_t& out)
{
    out = open_ ? size_ : 0;
    return open_ ? kOk : kNotOpen;
}

// Makes the cursor position the new size, in either direction.
int32_t JxMemoryFile::truncate()
{
    if (!open_)
        return kNotOpen;
    if (readOnly_)
        return kAccessDenied;
    if (position_ > int64_t(UINT32_MAX))
        return kAbove4GiB;
    if (position_ > size_) {
        uint32_t old = uint32_t(size_);
        if (!resize(uint32_t(position_)))
            return kWriteFault;
        // Growth leaves the new bytes undefined, so they are cleared: with size 40 and position
        // 100, bytes 40 to 99 become zero.
        std::memset(bytes_ + old, 0, size_t(position_ - old));
    } else {
        shrink(uint32_t(position_));
        // shrink only lowers length_, so a difference means the buffer held fewer bytes than the
        // requested size.
        if (length_ != position_)
            return kWriteFault;
    }
    size_ = position_;
    return kOk;
}

// Copies the range into a new file owned by the caller, so later writes on either side do not show
// in the other. The copy starts closed and must be opened before use. An offset equal to length_
// gives an empty file.
IJxFile* JxMemoryFile::subFile(int64_t offset, int64_t length)
{
    if (offset < 0 || offset > int64_t(length_))
        return nullptr;
    int64_t rest = int64_t(length_) - offset;
    if (length == 0 || length == -1 || length > rest)
        length = rest;
    if (length < 0)
        return nullptr;
    auto sub = std::make_unique<JxMemoryFile>();
    if (!sub->append(bytes_ + offset, uint32_t(length)))
        return nullptr;
    sub->size_ = length;
    return sub.release();
}

int32_t JxMemoryFile::path(JxStringEx& out)
{
    out.clear();
    return kOk;
}

} // namespace jxdrv

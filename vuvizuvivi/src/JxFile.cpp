/*
 * Opens a path through the platform file calls and shows the caller a window of it, which may
 * start past the beginning and may have a fixed length. read and write first pass through
 * clampToWindow and then advance the recorded absolute position, while seek, tell and size convert
 * between window offsets and absolute ones. A successful open has to come first. read and write
 * return only a byte count and leave their status in lastError; the other operations return it
 * directly.
 */
#include "vuvizuvivi/JxFile.h"

#include <string>

#include "driverlib/Utf8.h"
#include "platform/files/FileHandle.h"
#include "vuvizuvivi/JxCoreStatus.h"

namespace jxdrv {

using namespace jxcore;
namespace pf = platform::files;

struct JxFile::HANDLEBLOCK {
    std::u16string widePath;       // at most 259 units
    bool pathValid = false;
    pf::FileHandle handle = pf::kInvalidFileHandle;
    int64_t openOffset = 0;
    int32_t lastError = 0;
    int64_t position = 0;          // absolute
};

JxFile::JxFile(const char* path, int64_t windowStart, int64_t windowLength)
    : path_(path), windowStart_(windowStart < 0 ? 0 : windowStart),
      windowLength_(windowLength < 0 ? 0 : windowLength), handle_(new HANDLEBLOCK)
{
    // One 16-bit unit per UTF-8 sequence, as the system calls take it.
    const char* p = path_.c_str();
    bool valid = *p != 0;
    while (*p) {
        int len = 0;
        uint16_t unit = utf8DecodeChar(p, &len);
        // A length of zero would keep p in place forever, so it ends the loop. A path needing a
        // 260th unit is marked invalid rather than cut short.
        if (len == 0 || handle_->widePath.size() == 259) {
            valid = false;
            break;
        }
        handle_->widePath.push_back(char16_t(unit));
        p += len;
    }
    handle_->pathValid = valid;
}

JxFile::~JxFile() { close(); }

int64_t JxFile::base() const { return handle_->openOffset + windowStart_; }

// An end of -1 means the window is open and runs as far as the file does.
int64_t JxFile::windowEnd() const { return windowLength_ > 0 ? base() + windowLength_ : -1; }

// Any earlier handle is closed first, even if the new open then fails. create and truncate count
// only with write access, and a negative offset is taken as 0.
int32_t JxFile::open(bool readOnly, int64_t offset, bool create, bool truncate)
{
    close();
    if (!handle_->pathValid)
        return kBadPath;
    JxStringEx hostPath(handle_->widePath.c_str());
    uint32_t err = pf::openFile(
        hostPath.c_str(), readOnly ? pf::FileAccess::Read : pf::FileAccess::ReadWrite,
        readOnly ? pf::FileShare::Read : pf::FileShare::Exclusive,
        (!readOnly && create) ? pf::FileDisposition::OpenAlways : pf::FileDisposition::OpenExisting,
        &handle_->handle);
    if (err != 0)
        return mapFileError(err);
    handle_->openOffset = offset < 0 ? 0 : offset;
    int64_t at = 0;
    err = pf::seekFile(handle_->handle, base(), pf::SeekOrigin::Begin, &at);
    // setEndOfFile is given no offset, so the seek to the window start has to come before it.
    if (err == 0 && !readOnly && truncate)
        err = pf::setEndOfFile(handle_->handle);
    if (err != 0) {
        close();
        return mapFileError(err);
    }
    handle_->position = at;
    handle_->lastError = kOk;
    return kOk;
}

int32_t JxFile::close()
{
    if (handle_->handle != pf::kInvalidFileHandle) {
        pf::closeFile(handle_->handle);
        handle_->handle = pf::kInvalidFileHandle;
    }
    handle_->position = 0;
    return kOk;
}

// Cuts count down to what is left of the window: at position 90 with the end at 100, a count of 25
// becomes 10. Returns false, with lastError set, when no file is open or a non-empty transfer
// would start at or after the end.
bool JxFile::clampToWindow(uint32_t& count)
{
    HANDLEBLOCK& h = *handle_;
    if (h.handle == pf::kInvalidFileHandle) {
        h.lastError = kNotOpen;
        return false;
    }
    int64_t end = windowEnd();
    if (end >= 0) {
        if (h.position >= end && count > 0) {
            h.lastError = kEndOfFile;
            return false;
        }
        if (h.position + count > end)
            count = uint32_t(end - h.position);
    }
    return true;
}

uint32_t JxFile::read(void* buffer, uint32_t count)
{
    if (!clampToWindow(count))
        return 0;
    HANDLEBLOCK& h = *handle_;
    uint32_t done = 0;
    uint32_t err = pf::readFile(h.handle, buffer, count, &done);
    h.position += done;
    // No bytes and no error on a non-empty request means end of file. A read that is merely short
    // counts as kOk, so callers must look at the returned count.
    h.lastError = err != 0 ? mapFileError(err) : (done == 0 && count > 0 ? kEndOfFile : kOk);
    return done;
}

// A write shortened by the window is not flagged in lastError; it shows only in the returned
// count.
uint32_t JxFile::write(const void* data, uint32_t count)
{
    if (!clampToWindow(count))
        return 0;
    HANDLEBLOCK& h = *handle_;
    uint32_t done = 0;
    uint32_t err = pf::writeFile(h.handle, data, count, &done);
    h.position += done;
    h.lastError = mapFileError(err);
    return done;
}

int32_t JxFile::lastError() const { return handle_->lastError; }

int32_t JxFile::seek(int64_t offset, int32_t origin)
{
    HANDLEBLOCK& h = *handle_;
    if (h.handle == pf::kInvalidFileHandle)
        return kNotOpen;
    int64_t size = 0;
    int32_t st = this->size(size);
    if (st != kOk)
        return st;
    int64_t target;
    if (origin == kFromStart)
        target = base() + offset;
    else if (origin == kFromCurrent)
        target = h.position + offset;
    else
        target = base();
    // Both ends are allowed: with base 100 and size 50, offset 50 from the start lands on 150 and
    // is accepted, while 51 is refused. An unknown origin goes to the window start.
    if (target < base() || target > base() + size)
        return kSeekOutside;
    int64_t at = 0;
    uint32_t err = pf::seekFile(h.handle, target, pf::SeekOrigin::Begin, &at);
    if (err != 0)
        return mapFileError(err);
    // The recorded position changes only after the platform seek has worked, so a refused seek
    // leaves it as it was.
    h.position = at;
    return kOk;
}

int32_t JxFile::tell(int64_t& out)
{
    if (handle_->handle == pf::kInvalidFileHandle) {
        out = 0;
        return kNotOpen;
    }
    out = handle_->position - base();
    return kOk;
}

int32_t JxFile::size(int64_t& out)
{
    out = 0;
    if (handle_->handle == pf::kInvalidFileHandle)
        return kNotOpen;
    int64_t fileSize = 0;
    uint32_t err = pf::fileSize(handle_->handle, &fileSize);
    if (err != 0)
        return mapFileError(err);
    // With base 300 and a window of 500, a file of 1000 bytes leaves 700 and reports 500, while a
    // file of 600 bytes reports 300. A file that ends before the window starts reports 0.
    int64_t rest = fileSize - base();
    if (rest < 0)
        rest = 0;
    out = (windowLength_ > 0 && windowLength_ < rest) ? windowLength_ : rest;
    return kOk;
}

int32_t JxFile::truncate()
{
    if (handle_->handle == pf::kInvalidFileHandle)
        return kNotOpen;
    return mapFileError(pf::setEndOfFile(handle_->handle));
}

// Returns a new, unopened JxFile on the same path, which the caller owns. A length of 0 or -1
// means up to the end of this window, or an open window if this one has no end.
IJxFile* JxFile::subFile(int64_t offset, int64_t length)
{
    if (offset < 0)
        return nullptr;
    if (length == -1)
        length = 0;
    if (windowLength_ > 0) {
        int64_t rest = windowLength_ - offset;
        if (rest <= 0)
            return nullptr;
        // In a window of 100, offset 80 with length 50 is cut to 20; offset 100 has nothing left
        // and already returned null.
        if (length == 0 || length > rest)
            length = rest;
    }
    return new JxFile(path_.c_str(), windowStart_ + offset, length);
}

int32_t JxFile::path(JxStringEx& out)
{
    out = path_;
    return kOk;
}

} // namespace jxdrv

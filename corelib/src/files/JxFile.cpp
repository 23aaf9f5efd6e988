/*
 * Reads and writes a file through a platform handle, seen through a window that starts at a fixed
 * byte and may have a limited length. Positions handed to and from callers count from the window
 * start, while the handle works with absolute file offsets. read and write first pass through
 * clampToWindow, which cuts the request to what the window still holds. Each operation leaves its
 * outcome in lastError_, so a count of 0 has to be read together with it. readAll and writeAll are
 * built from the other methods and open the file themselves when needed.
 */
#include "corelib/files/JxFile.h"

#include <algorithm>

#include "corelib/files/JxFileError.h"
#include "platform/files/FileHandle.h"

namespace pf = platform::files;

// A negative windowLength means the window has no end; an invalid handle means the file is closed.
struct JxFile::HANDLEBLOCK {
    pf::FileHandle handle = pf::kInvalidFileHandle;
    int64_t windowStart = 0;
    int64_t windowLength = -1;
};

namespace {

// Stops at the limit instead of overflowing: INT64_MAX - 5 plus 10 gives INT64_MAX. Only the sign
// of b decides the limit, since an overflowing sum has both terms of the same sign.
int64_t saturatingAdd(int64_t a, int64_t b) {
    int64_t r;
    if (__builtin_add_overflow(a, b, &r)) return b > 0 ? INT64_MAX : INT64_MIN;
    return r;
}

}  // namespace

JxFile::JxFile(const JxString& path) : JxFile(path, 0, -1) {}

JxFile::JxFile(const JxString& path, int64_t windowStart, int64_t windowLength)
    : path_(path), handle_(std::make_unique<HANDLEBLOCK>()) {
    handle_->windowStart = std::max<int64_t>(windowStart, 0);
    handle_->windowLength = windowLength;
}

JxFile::~JxFile() { close(); }

bool JxFile::isOpen() const { return handle_->handle != pf::kInvalidFileHandle; }

// First offset past the window, so a start of 100 with length 50 gives 150.
int64_t JxFile::windowEnd() const {
    return handle_->windowLength < 0 ? INT64_MAX
                                     : saturatingAdd(handle_->windowStart, handle_->windowLength);
}

// The handle is stored only after every step has worked, so a failed open leaves the object
// closed. With readOnly set, create and truncate have no effect.
int32_t JxFile::open(bool readOnly, bool create, bool truncate) {
    close();
    pf::FileHandle h = pf::kInvalidFileHandle;
    uint32_t e = readOnly
        ? pf::openFile(path_.cString(), pf::FileAccess::Read, pf::FileShare::Read,
                       pf::FileDisposition::OpenExisting, &h)
        : pf::openFile(path_.cString(), pf::FileAccess::ReadWrite, pf::FileShare::Exclusive,
                       create ? pf::FileDisposition::OpenAlways : pf::FileDisposition::OpenExisting, &h);
    if (e != 0) return fail(jxErrorFromWin32(e));
    e = pf::seekFile(h, handle_->windowStart, pf::SeekOrigin::Begin, nullptr);
    if (e == 0 && !readOnly) {
        if (truncate) {
            // The position is at the window start, so the cut keeps the bytes before the window.
            e = pf::setEndOfFile(h);
        } else {
            // Appending: to the end of the file, never beyond the window.
            int64_t fileEnd = 0;
            e = pf::fileSize(h, &fileEnd);
            // For a window of 100 to 150, a file of 120 bytes gives 120, one of 500 gives 150, and
            // one of 40 gives 100.
            int64_t target = std::max(handle_->windowStart, std::min(fileEnd, windowEnd()));
            if (e == 0) e = pf::seekFile(h, target, pf::SeekOrigin::Begin, nullptr);
        }
    }
    if (e != 0) {
        pf::closeFile(h);
        return fail(jxErrorFromWin32(e));
    }
    handle_->handle = h;
    return fail(0);
}

void JxFile::close() {
    if (isOpen()) {
        pf::closeFile(handle_->handle);
        handle_->handle = pf::kInvalidFileHandle;
    }
    lastError_ = 0;
}

// Returns false with error 0 when the window is used up, so read reports it just like the end of
// the file: 0 bytes and no error.
bool JxFile::clampToWindow(uint32_t& count) {
    if (!isOpen()) return fail(kJxFileInvalidHandle), false;
    if (handle_->windowLength < 0) return true;
    int64_t pos = 0;
    if (uint32_t e = pf::seekFile(handle_->handle, 0, pf::SeekOrigin::Current, &pos))
        return fail(jxErrorFromWin32(e)), false;
    int64_t left = windowEnd() - pos;
    if (left <= 0) return fail(0), false;
    // The minimum is at most count, so it fits 32 bits again.
    count = static_cast<uint32_t>(std::min<int64_t>(count, left));
    return true;
}

uint32_t JxFile::read(void* destination, uint32_t count) {
    if (!clampToWindow(count)) return 0;
    uint32_t done = 0;
    lastError_ = jxErrorFromWin32(pf::readFile(handle_->handle, destination, count, &done));
    return done;
}

uint32_t JxFile::write(const void* source, uint32_t count) {
    if (!clampToWindow(count)) return 0;
    uint32_t done = 0;
    lastError_ = jxErrorFromWin32(pf::writeFile(handle_->handle, source, count, &done));
    return done;
}

// Returns the position before the move, relative to the window start, or -1 on failure. Callers
// here only test the sign.
int64_t JxFile::seek(int64_t offset, int32_t origin) {
    if (!isOpen()) return fail(kJxFileInvalidHandle), -1;
    int64_t current = 0, fileEnd = 0;
    uint32_t e = pf::seekFile(handle_->handle, 0, pf::SeekOrigin::Current, &current);
    if (e == 0) e = pf::fileSize(handle_->handle, &fileEnd);
    if (e != 0) return fail(jxErrorFromWin32(e)), -1;
    const int64_t start = handle_->windowStart;
    int64_t target = origin == kSeekStart ? saturatingAdd(start, offset)
                   : origin == kSeekCurrent ? saturatingAdd(current, offset)
                   : start;
    // A target before the window is an error, whereas one too far ahead is pulled back below.
    if (target < start) return fail(kJxFileSeekError), -1;
    // With the window starting at 100, no length limit and a file of 160 bytes, seek(500,
    // kSeekStart) aims at 600 and lands on 160.
    target = std::min({target, std::max(fileEnd, start), windowEnd()});
    e = pf::seekFile(handle_->handle, target, pf::SeekOrigin::Begin, nullptr);
    if (e != 0) return fail(jxErrorFromWin32(e)), -1;
    lastError_ = 0;
    return current - start;
}

int64_t JxFile::tell() {
    if (!isOpen()) return fail(kJxFileInvalidHandle), -1;
    int64_t pos = 0;
    if (uint32_t e = pf::seekFile(handle_->handle, 0, pf::SeekOrigin::Current, &pos))
        return fail(jxErrorFromWin32(e)), -1;
    lastError_ = 0;
    return pos - handle_->windowStart;
}

int64_t JxFile::size() {
    if (!isOpen()) return fail(kJxFileInvalidHandle), -1;
    // Nothing is buffered here, so the file's size already counts every write.
    int64_t fileEnd = 0;
    if (uint32_t e = pf::fileSize(handle_->handle, &fileEnd)) return fail(jxErrorFromWin32(e)), -1;
    // A file that ends before the window starts counts as empty, not as a negative size.
    int64_t n = std::max<int64_t>(fileEnd - handle_->windowStart, 0);
    if (handle_->windowLength >= 0) n = std::min(n, handle_->windowLength);
    lastError_ = 0;
    return n;
}

// Cuts the file at the current position, so callers seek first.
bool JxFile::truncate() {
    if (!isOpen()) return fail(kJxFileInvalidHandle), false;
    return fail(jxErrorFromWin32(pf::setEndOfFile(handle_->handle))) == 0;
}

// Works on an open or a closed file: an open one gets its old position back, a closed one is
// opened read-only and closed again.
int32_t JxFile::readAll(JxBuffer& out) {
    if (!out.reset()) return fail(kJxFileOutOfMemory);
    const bool wasOpen = isOpen();
    int64_t saved = 0;
    if (wasOpen) {
        saved = tell();
        if (saved < 0) return lastError_;
    } else if (int32_t status = open(true, false, false)) {
        return status;
    }
    int32_t status = 0;
    if (seek(0, kSeekStart) < 0) {
        status = lastError_;
    } else {
        uint8_t block[4096];
        for (;;) {
            uint32_t n = read(block, sizeof block);
            // The error is tested before the count, because 0 bytes without an error is the normal
            // end.
            if (lastError_ != 0) {
                status = lastError_;
                break;
            }
            if (n == 0) break;
            if (!out.append(block, n)) {
                status = kJxFileOutOfMemory;
                break;
            }
        }
    }
    if (wasOpen) seek(saved, kSeekStart);
    else close();
    // Set last, since the seek or close above has overwritten lastError_ with its own outcome.
    return fail(status);
}

// Ends with the file closed, even if it was open before.
int32_t JxFile::writeAll(const JxBuffer& in) {
    close();
    if (int32_t status = open(false, true, true)) return status;
    const uint8_t* p = in.data();
    uint32_t left = in.length();
    int32_t status = 0;
    // One write normally does it all; loop anyway so that a short write can
    // never pass for a complete file.
    while (left > 0) {
        uint32_t n = write(p, left);
        if (lastError_ != 0) {
            status = lastError_;
            break;
        }
        // No progress and no error happens when the window is full; without this test the loop
        // would never end.
        if (n == 0) {
            status = kJxFileWriteFault;
            break;
        }
        p += n;
        left -= n;
    }
    close();
    // close() has reset lastError_, so the status is recorded again.
    return fail(status);
}

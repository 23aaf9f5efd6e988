#include "platform/files/FileHandle.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/files/Win32Error.h"

namespace platform::files {

namespace {

int lockFor(FileAccess access, FileShare share) {
    if (share == FileShare::All) return 0;
    if (share == FileShare::Read && access == FileAccess::Read) return LOCK_SH;
    return LOCK_EX;
}

}  // namespace

uint32_t openFile(const char* path, FileAccess access, FileShare share,
                  FileDisposition disposition, FileHandle* out) {
    *out = kInvalidFileHandle;
    if (path == nullptr || *path == '\0') return kErrorPathNotFound;
    // Opened without waiting: a FIFO would block the open until a writer came,
    // a device could hang it. Only a regular file is kept, then made blocking.
    int flags = O_CLOEXEC | O_NONBLOCK | O_NOCTTY | (access == FileAccess::Read ? O_RDONLY : O_RDWR);
    switch (disposition) {
    case FileDisposition::OpenExisting: break;
    case FileDisposition::OpenAlways:
    case FileDisposition::CreateAlways: flags |= O_CREAT; break;
    case FileDisposition::CreateNew: flags |= O_CREAT | O_EXCL; break;
    }
    int fd;
    do {
        fd = ::open(path, flags, 0666);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        if (errno == EEXIST && disposition == FileDisposition::CreateNew) return kErrorFileExists;
        return win32ErrorFromErrno(errno);
    }
    struct stat st;
    if (::fstat(fd, &st) != 0) {
        uint32_t e = win32ErrorFromErrno(errno);
        ::close(fd);
        return e;
    }
    if (!S_ISREG(st.st_mode)) {
        ::close(fd);
        return kErrorAccessDenied;
    }
    if (::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK) != 0) {
        uint32_t e = win32ErrorFromErrno(errno);
        ::close(fd);
        return e;
    }
    if (int lock = lockFor(access, share)) {
        int r;
        do {
            r = ::flock(fd, lock | LOCK_NB);
        } while (r != 0 && errno == EINTR);
        if (r != 0) {
            uint32_t e = errno == EWOULDBLOCK ? kErrorSharingViolation : win32ErrorFromErrno(errno);
            ::close(fd);
            return e;
        }
    }
    // Emptied only once the lock is held, so a refused open never truncates.
    if (disposition == FileDisposition::CreateAlways && ::ftruncate(fd, 0) != 0) {
        uint32_t e = win32ErrorFromErrno(errno);
        ::close(fd);
        return e;
    }
    *out = fd;
    return kErrorSuccess;
}

uint32_t readWholeFile(const char* path, uint64_t maxBytes, std::string& out) {
    out.clear();
    FileHandle h = kInvalidFileHandle;
    uint32_t e = openFile(path, FileAccess::Read, FileShare::Read, FileDisposition::OpenExisting, &h);
    if (e != kErrorSuccess) return e;
    int64_t size = 0;
    e = fileSize(h, &size);
    if (e == kErrorSuccess && (uint64_t(size) > maxBytes || uint64_t(size) >= 0xFFFFFFFFu)) e = kErrorFileTooLarge;
    if (e == kErrorSuccess) {
        // One byte past the size shows a file that grew past the bound meanwhile.
        out.resize(size_t(size) + 1);
        uint32_t done = 0;
        e = readFile(h, out.data(), uint32_t(out.size()), &done);
        out.resize(done);
        if (e == kErrorSuccess && done > maxBytes) e = kErrorFileTooLarge;
    }
    closeFile(h);
    if (e != kErrorSuccess) out.clear();
    return e;
}

uint32_t closeFile(FileHandle handle) {
    if (handle < 0) return kErrorInvalidHandle;
    // Linux releases the descriptor even when close reports EINTR: no retry.
    if (::close(handle) != 0 && errno != EINTR) return win32ErrorFromErrno(errno);
    return kErrorSuccess;
}

uint32_t readFile(FileHandle handle, void* destination, uint32_t count, uint32_t* done) {
    *done = 0;
    if (handle < 0) return kErrorInvalidHandle;
    auto* p = static_cast<uint8_t*>(destination);
    // read(2) may return less than asked before the end (pipes, signals);
    // keep going so a short result always means the end or an error.
    while (*done < count) {
        ssize_t n = ::read(handle, p + *done, count - *done);
        if (n < 0) {
            if (errno == EINTR) continue;
            return errno == EIO ? kErrorReadFault : win32ErrorFromErrno(errno);
        }
        if (n == 0) break;
        *done += static_cast<uint32_t>(n);
    }
    return kErrorSuccess;
}

uint32_t writeFile(FileHandle handle, const void* source, uint32_t count, uint32_t* done) {
    *done = 0;
    if (handle < 0) return kErrorInvalidHandle;
    const auto* p = static_cast<const uint8_t*>(source);
    while (*done < count) {
        ssize_t n = ::write(handle, p + *done, count - *done);
        if (n < 0) {
            if (errno == EINTR) continue;
            return errno == EIO ? kErrorWriteFault : win32ErrorFromErrno(errno);
        }
        if (n == 0) return kErrorWriteFault;   // no progress: never loop forever
        *done += static_cast<uint32_t>(n);
    }
    return kErrorSuccess;
}

uint32_t seekFile(FileHandle handle, int64_t offset, SeekOrigin origin, int64_t* newPosition) {
    if (handle < 0) return kErrorInvalidHandle;
    int64_t base = 0;
    if (origin != SeekOrigin::Begin) {
        struct stat st;
        off_t cur = 0;
        if (origin == SeekOrigin::Current) {
            cur = ::lseek(handle, 0, SEEK_CUR);
            if (cur < 0) return win32ErrorFromErrno(errno);
        } else {
            if (::fstat(handle, &st) != 0) return win32ErrorFromErrno(errno);
            cur = st.st_size;
        }
        base = cur;
    }
    if ((offset > 0 && base > INT64_MAX - offset)) return kErrorInvalidParameter;
    int64_t target = base + offset;
    if (target < 0) return kErrorNegativeSeek;
    off_t r = ::lseek(handle, static_cast<off_t>(target), SEEK_SET);
    if (r < 0) return win32ErrorFromErrno(errno);
    if (newPosition) *newPosition = r;
    return kErrorSuccess;
}

uint32_t fileSize(FileHandle handle, int64_t* size) {
    if (handle < 0) return kErrorInvalidHandle;
    struct stat st;
    if (::fstat(handle, &st) != 0) return win32ErrorFromErrno(errno);
    *size = st.st_size;
    return kErrorSuccess;
}

uint32_t setEndOfFile(FileHandle handle) {
    if (handle < 0) return kErrorInvalidHandle;
    struct stat st;
    if (::fstat(handle, &st) != 0) return win32ErrorFromErrno(errno);
    if (!S_ISREG(st.st_mode)) return kErrorSuccess;   // a device or pipe has no end to move
    off_t pos = ::lseek(handle, 0, SEEK_CUR);
    if (pos < 0) return win32ErrorFromErrno(errno);
    int r;
    do {
        r = ::ftruncate(handle, pos);
    } while (r != 0 && errno == EINTR);
    return r == 0 ? kErrorSuccess : win32ErrorFromErrno(errno);
}

uint32_t flushFile(FileHandle handle) {
    if (handle < 0) return kErrorInvalidHandle;
    return ::fsync(handle) == 0 ? kErrorSuccess : win32ErrorFromErrno(errno);
}

}  // namespace platform::files

namespace platform::files {

namespace {

// Open-file-description locks: unlike classic POSIX record locks they belong
// to the handle, so a second open in the same process is excluded too, and
// closing some other handle of the same file does not drop them.
uint32_t setRangeLock(FileHandle handle, short type, uint64_t offset, uint64_t length) {
    if (handle < 0) return kErrorInvalidHandle;
    if (length == 0 || offset > uint64_t(INT64_MAX) || length > uint64_t(INT64_MAX) - offset)
        return kErrorInvalidParameter;
    struct flock fl{};
    fl.l_type = type;
    fl.l_whence = SEEK_SET;
    fl.l_start = off_t(offset);
    fl.l_len = off_t(length);
    int r;
    do {
        r = ::fcntl(handle, F_OFD_SETLK, &fl);
    } while (r != 0 && errno == EINTR);
    if (r == 0) return kErrorSuccess;
    if (errno == EAGAIN || errno == EACCES) return kErrorLockViolation;
    return win32ErrorFromErrno(errno);
}

}  // namespace

uint32_t lockFileRange(FileHandle handle, uint64_t offset, uint64_t length) {
    return setRangeLock(handle, F_WRLCK, offset, length);
}

uint32_t unlockFileRange(FileHandle handle, uint64_t offset, uint64_t length) {
    return setRangeLock(handle, F_UNLCK, offset, length);
}

}  // namespace platform::files

/*
 * Moves a file or directory by renaming it, with flags choosing replacement, copying across file
 * systems and syncing to disk. A regular source is first probed for locks. The replacing branch
 * finishes on its own; the other refuses an existing target and may fall back to copyThenDelete.
 * Write-through syncs the target's directory last, once the new name exists.
 */
#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "LockProbe.h"
#include "platform/files/FileSystem.h"
#include "platform/files/Win32Error.h"

namespace platform::files {

namespace {

// A rename changes the directory, not the file, so the directory is what must be flushed. "a/b"
// syncs "a", "/b" syncs "/", and "b" syncs ".".
uint32_t syncDirectoryOf(const char* path) {
    std::string dir = path;
    size_t slash = dir.rfind('/');
    dir = slash == std::string::npos ? "." : (slash == 0 ? "/" : dir.substr(0, slash));
    int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return win32ErrorFromErrno(errno);
    uint32_t e = ::fsync(fd) == 0 ? kErrorSuccess : win32ErrorFromErrno(errno);
    ::close(fd);
    return e;
}

uint32_t copyContents(int in, int out) {
    char block[65536];
    for (;;) {
        ssize_t n = ::read(in, block, sizeof block);
        if (n < 0) {
            if (errno == EINTR) continue;
            return errno == EIO ? kErrorReadFault : win32ErrorFromErrno(errno);
        }
        if (n == 0) return kErrorSuccess;
        // write may take less than it was given, so the rest is offered again from off.
        for (ssize_t off = 0; off < n;) {
            ssize_t w = ::write(out, block + off, static_cast<size_t>(n - off));
            if (w < 0) {
                if (errno == EINTR) continue;
                return errno == EIO ? kErrorWriteFault : win32ErrorFromErrno(errno);
            }
            if (w == 0) return kErrorWriteFault;
            off += w;
        }
    }
}

// A move across file systems: copy with mode and times, then delete the
// source. Whatever fails, the target is removed again and the source stays.
uint32_t copyThenDelete(const char* from, const char* to, const struct stat& st, bool sync) {
    int in = ::open(from, O_RDONLY | O_CLOEXEC);
    if (in < 0) return win32ErrorFromErrno(errno);
    // O_EXCL ensures that the target is a file created here, so the cleanup below cannot remove
    // someone else's. Mode 0600 keeps the contents private until the copy is complete.
    int out = ::open(to, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (out < 0) {
        uint32_t e = errno == EEXIST ? kErrorAlreadyExists : win32ErrorFromErrno(errno);
        ::close(in);
        return e;
    }
    uint32_t e = copyContents(in, out);
    if (e == kErrorSuccess && ::fchmod(out, st.st_mode & 07777) != 0) e = win32ErrorFromErrno(errno);
    if (e == kErrorSuccess) {
        struct timespec times[2] = {st.st_atim, st.st_mtim};
        ::futimens(out, times);   // best effort, as a copy keeps its data either way
    }
    if (e == kErrorSuccess && sync && ::fsync(out) != 0) e = win32ErrorFromErrno(errno);
    // Some file systems report a delayed write error only at close, so this has to be checked
    // before the source is deleted.
    if (::close(out) != 0 && e == kErrorSuccess) e = win32ErrorFromErrno(errno);
    ::close(in);
    if (e == kErrorSuccess && ::unlink(from) != 0) e = win32ErrorFromErrno(errno);
    if (e != kErrorSuccess) ::unlink(to);
    return e;
}

}  // namespace

uint32_t moveFile(const char* from, const char* to, uint32_t flags) {
    if (from == nullptr || *from == '\0' || to == nullptr || *to == '\0') return kErrorPathNotFound;
    struct stat st;
    // lstat, because a link is moved itself and not the file it leads to.
    if (::lstat(from, &st) != 0) return win32ErrorFromErrno(errno);
    if (S_ISREG(st.st_mode)) {
        if (uint32_t e = probeFileUnlocked(from)) return e;
    }
    if (flags & kMoveReplaceExisting) {
        struct stat target;
        // Refused even when the source is a directory too, where rename would replace an empty
        // target.
        if (::lstat(to, &target) == 0 && S_ISDIR(target.st_mode)) return kErrorAlreadyExists;
        if (::rename(from, to) != 0) {
            const int err = errno;
            if (err == EXDEV) return kErrorNotSameDevice;
            if (err == EISDIR || err == ENOTEMPTY || err == EEXIST) return kErrorAlreadyExists;
            return err == ENOENT ? kErrorPathNotFound : win32ErrorFromErrno(err);
        }
        if (flags & kMoveWriteThrough) return syncDirectoryOf(to);
        return kErrorSuccess;
    }
    // Checks and renames in one atomic step, so a target that appears in the meantime is not
    // overwritten.
    int r = ::renameat2(AT_FDCWD, from, AT_FDCWD, to, RENAME_NOREPLACE);
    if (r != 0 && (errno == EINVAL || errno == ENOSYS)) {
        // The file system cannot refuse a replacement itself: ask first.
        struct stat target;
        if (::lstat(to, &target) == 0) return kErrorAlreadyExists;
        r = ::rename(from, to);
    }
    if (r != 0) {
        int err = errno;
        if (err == EEXIST || err == ENOTEMPTY) return kErrorAlreadyExists;
        if (err != EXDEV) return err == ENOENT ? kErrorPathNotFound : win32ErrorFromErrno(err);
        // Only regular files can be copied; directories, links and devices stay bound to their
        // file system.
        if (!(flags & kMoveCopyAllowed) || !S_ISREG(st.st_mode)) return kErrorNotSameDevice;
        struct stat target;
        if (::lstat(to, &target) == 0) return kErrorAlreadyExists;
        if (uint32_t e = copyThenDelete(from, to, st, flags & kMoveWriteThrough)) return e;
    }
    if (flags & kMoveWriteThrough) return syncDirectoryOf(to);
    return kErrorSuccess;
}

}  // namespace platform::files

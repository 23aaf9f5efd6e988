/*
 * Tries a non-blocking exclusive flock on a fresh descriptor, so a lock held through another open
 * in this same process counts too. O_NONBLOCK keeps the open itself from waiting.
 */
#include "LockProbe.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include "platform/files/Win32Error.h"

namespace platform::files {

uint32_t probeFileUnlocked(const char* path) {
    int fd = ::open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOFOLLOW);
    if (fd < 0) return kErrorSuccess;
    int r;
    do {
        r = ::flock(fd, LOCK_EX | LOCK_NB);
    } while (r != 0 && errno == EINTR);
    bool locked = r != 0 && errno == EWOULDBLOCK;
    ::close(fd);   // drops our own probe lock
    return locked ? kErrorSharingViolation : kErrorSuccess;
}

}  // namespace platform::files

/*
 * Provides a named lock shared between processes, with a count of one, built on an exclusive flock
 * of a file in a per-user folder. create opens the file, wait polls for the lock, and release or
 * destroy gives it up. The kernel drops the lock once the open file is closed, so a crashed holder
 * leaves the file behind but not the lock.
 */
#include "controlpanel/JxSemaphore.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "platform/clock/Clock.h"

namespace controlpanel {

namespace {
std::string lockFolder() {
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (runtime && *runtime) return runtime;
    // Without a runtime folder (root in CI) a per-user folder under the temporary one.
    const char* tmp = std::getenv("TMPDIR");
    std::string folder = std::string(tmp && *tmp ? tmp : "/tmp") + "/kasmo-locks-" + std::to_string(getuid());
    mkdir(folder.c_str(), 0700);
    return folder;
}
}  // namespace

std::string JxSemaphore::lockPath(const std::string& name) {
    std::string file = "Global\\" + name.substr(0, 248);
    // Slashes of both kinds become underscores so the name stays a single path component:
    // "OrvikMutex" gives "Global_OrvikMutex.lock".
    for (char& c : file)
        if (c == '\\' || c == '/') c = '_';
    return lockFolder() + "/" + file + ".lock";
}

bool JxSemaphore::create(uint32_t initialCount, const std::string& name) {
    destroy();
    if (initialCount == 0 || name.empty()) return false;
    fd_ = open(lockPath(name).c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    return fd_ >= 0;
}

bool JxSemaphore::wait(uint32_t timeoutMs) {
    if (fd_ < 0) return false;
    if (held_) return false;  // count 1: a second take by the holder waits like any other
    const uint64_t start = platform::clock::nowMs();
    for (;;) {
        if (flock(fd_, LOCK_EX | LOCK_NB) == 0) {
            held_ = true;
            return true;
        }
        // A lock held elsewhere or an interrupting signal leads to another try; other errors fail
        // at once. The try comes before the time check, so a timeout of 0 still makes one attempt.
        if (errno != EWOULDBLOCK && errno != EINTR) return false;
        if (platform::clock::nowMs() - start >= timeoutMs) return false;
        platform::clock::sleepMs(5);
    }
}

void JxSemaphore::release() {
    if (fd_ >= 0 && held_) flock(fd_, LOCK_UN);
    held_ = false;
}

void JxSemaphore::destroy() {
    release();
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
}

}  // namespace controlpanel

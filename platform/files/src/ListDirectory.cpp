/*
 * Lists a directory in two passes: it reads and classifies all entries into a vector, closes the
 * directory, then sorts and reports them. The callback therefore runs with no directory stream
 * open and sees a fixed snapshot, even if it changes the folder. A read error ends the call before
 * anything is reported.
 */
#include <algorithm>
#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "platform/files/FileSystem.h"
#include "platform/files/Win32Error.h"

namespace platform::files {

namespace {

struct Entry {
    std::string name;
    bool directory;
    bool system;
};

}  // namespace

uint32_t listDirectory(const char* path, DirectoryCallback callback, void* context) {
    if (path == nullptr || *path == '\0') return kErrorPathNotFound;
    DIR* dir = ::opendir(path);
    if (dir == nullptr) {
        int err = errno;
        if (err == ENOTDIR) return kErrorDirectory;
        return err == ENOENT ? kErrorPathNotFound : win32ErrorFromErrno(err);
    }
    int fd = ::dirfd(dir);
    std::vector<Entry> entries;
    for (;;) {
        // readdir returns null both at the end and on failure; only an errno cleared beforehand
        // tells them apart.
        errno = 0;
        dirent* d = ::readdir(dir);
        if (d == nullptr) {
            if (errno != 0) {
                uint32_t e = win32ErrorFromErrno(errno);
                ::closedir(dir);
                return e;
            }
            break;
        }
        std::string name = d->d_name;
        if (name == "." || name == "..") continue;
        struct stat st;
        // Links are followed; one that leads nowhere is neither file nor
        // directory, so it counts as a system entry.
        bool ok = ::fstatat(fd, d->d_name, &st, 0) == 0;
        bool directory = ok && S_ISDIR(st.st_mode);
        bool system = !ok || (!directory && !S_ISREG(st.st_mode));
        entries.push_back({std::move(name), directory, system});
    }
    ::closedir(dir);
    // Byte order, so the sequence does not depend on locale or file system: "B" comes before "a".
    std::sort(entries.begin(), entries.end(),
              [](const Entry& a, const Entry& b) { return a.name < b.name; });
    for (const Entry& e : entries) {
        // The name points into entries and is valid only until listDirectory returns.
        DirectoryEntry entry{e.name.c_str(), e.directory, e.name[0] == '.', e.system};
        // A callback that returns false stops the listing, which still counts as success.
        if (!callback(entry, context)) break;
    }
    return kErrorSuccess;
}

}  // namespace platform::files

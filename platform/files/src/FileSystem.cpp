/*
 * Implements path-level file operations over POSIX calls and reports outcomes as Win32 error
 * numbers. Null or empty paths are turned away first, and errno goes through win32ErrorFromErrno
 * except where an operation knows a more exact answer. Outputs are written only on success.
 * deleteFile also asks probeFileUnlocked, so a file that another opener has locked is not removed.
 */
#include "platform/files/FileSystem.h"

#include <cerrno>
#include <cstdlib>
#include <sys/stat.h>
#include <unistd.h>

#include "LockProbe.h"
#include "platform/files/Win32Error.h"

namespace platform::files {

namespace {

bool isHiddenName(const char* path) {
    const char* slash = nullptr;
    // A slash that ends the path is ignored, so "/a/.b/" is judged by ".b"; "." and ".." do not
    // count as hidden.
    for (const char* p = path; *p; ++p)
        if (*p == '/' && p[1] != '\0') slash = p;
    const char* name = slash ? slash + 1 : path;
    return name[0] == '.' && name[1] != '\0' && name[1] != '/' &&
           !(name[1] == '.' && (name[2] == '\0' || name[2] == '/'));
}

}  // namespace

uint32_t getFileAttributes(const char* path, FileAttributes* out) {
    if (path == nullptr || *path == '\0') return kErrorPathNotFound;
    struct stat st;
    if (::stat(path, &st) != 0) return win32ErrorFromErrno(errno);
    out->directory = S_ISDIR(st.st_mode);
    // Looks at the owner's write bit alone, not at whether the calling process could write.
    out->readOnly = (st.st_mode & S_IWUSR) == 0;
    out->hidden = isHiddenName(path);
    out->system = !S_ISDIR(st.st_mode) && !S_ISREG(st.st_mode);
    return kErrorSuccess;
}

uint32_t setReadOnly(const char* path, bool readOnly) {
    if (path == nullptr || *path == '\0') return kErrorPathNotFound;
    struct stat st;
    if (::stat(path, &st) != 0) return win32ErrorFromErrno(errno);
    mode_t mode = st.st_mode & 07777;
    // Clearing drops write permission for everyone, setting gives it back to the owner only: 0664
    // becomes 0444, then 0644.
    mode = readOnly ? (mode & ~(S_IWUSR | S_IWGRP | S_IWOTH)) : (mode | S_IWUSR);
    return ::chmod(path, mode) == 0 ? kErrorSuccess : win32ErrorFromErrno(errno);
}

uint32_t deleteFile(const char* path) {
    if (path == nullptr || *path == '\0') return kErrorPathNotFound;
    struct stat st;
    // lstat looks at a link itself, so a link to a directory can be deleted like a file.
    if (::lstat(path, &st) != 0) return win32ErrorFromErrno(errno);
    if (S_ISDIR(st.st_mode)) return kErrorAccessDenied;
    if (S_ISREG(st.st_mode)) {
        if (uint32_t e = probeFileUnlocked(path)) return e;
    }
    return ::unlink(path) == 0 ? kErrorSuccess : win32ErrorFromErrno(errno);
}

uint32_t createDirectory(const char* path) {
    if (path == nullptr || *path == '\0') return kErrorPathNotFound;
    if (::mkdir(path, 0777) == 0) return kErrorSuccess;
    // mkdir reports ENOENT for a missing parent, hence path rather than file not found.
    return errno == ENOENT ? kErrorPathNotFound : win32ErrorFromErrno(errno);
}

uint32_t removeDirectory(const char* path) {
    if (path == nullptr || *path == '\0') return kErrorPathNotFound;
    if (::rmdir(path) == 0) return kErrorSuccess;
    int err = errno;
    if (err == ENOTEMPTY || err == EEXIST) return kErrorDirNotEmpty;
    // ENOTDIR can mean the last name or an earlier component. If lstat finds something, the path
    // leads to a non-directory; otherwise the way there is broken.
    if (err == ENOTDIR) {
        struct stat st;
        return ::lstat(path, &st) == 0 ? kErrorDirectory : kErrorPathNotFound;
    }
    return win32ErrorFromErrno(err);
}

uint32_t createUniqueFile(const char* folder, const char* prefix, std::string& out) {
    if (folder == nullptr || *folder == '\0') return kErrorPathNotFound;
    std::string pattern = folder;
    if (pattern.back() != '/') pattern += '/';
    pattern += prefix ? prefix : "";
    pattern += "XXXXXX.tmp";
    // The 4 is the length of ".tmp". mkstemps replaces the X's in place and creates the file,
    // which stays behind empty to reserve the name.
    int fd = ::mkstemps(pattern.data(), 4);
    if (fd < 0) return errno == ENOENT ? kErrorPathNotFound : win32ErrorFromErrno(errno);
    ::close(fd);
    out = pattern;
    return kErrorSuccess;
}

uint32_t fullPath(const char* path, std::string& out) {
    if (path == nullptr || *path == '\0') return kErrorInvalidName;
    std::string whole;
    if (path[0] != '/') {
        std::string cwd(256, '\0');
        while (::getcwd(cwd.data(), cwd.size()) == nullptr) {
            if (errno != ERANGE) return win32ErrorFromErrno(errno);
            cwd.resize(cwd.size() * 2);
        }
        whole = cwd.c_str();
        whole += '/';
    }
    whole += path;
    bool trailing = whole.size() > 1 && whole.back() == '/';
    std::string result;
    size_t i = 0;
    while (i < whole.size()) {
        while (i < whole.size() && whole[i] == '/') ++i;
        size_t j = whole.find('/', i);
        if (j == std::string::npos) j = whole.size();
        std::string part = whole.substr(i, j - i);
        i = j;
        if (part.empty() || part == ".") continue;
        // Purely textual: links are not resolved and nothing has to exist. "/a/b/../c/" gives
        // "/a/c/", and ".." at the root stays there.
        if (part == "..") {
            size_t cut = result.rfind('/');
            result.resize(cut == std::string::npos ? 0 : cut);
            continue;
        }
        result += '/';
        result += part;
    }
    if (result.empty()) result = '/';
    else if (trailing) result += '/';
    out = result;
    return kErrorSuccess;
}

}  // namespace platform::files

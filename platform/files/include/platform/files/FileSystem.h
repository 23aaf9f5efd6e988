#pragma once

#include <cstdint>
#include <string>

// Files and folders by path. Paths are UTF-8 host paths ('/' separates, "/" is
// the root). Every call returns a Win32 error number (0 on success) and keeps
// no state, so any thread may call it.
namespace platform::files {

// What the host says about an entry (symbolic links are followed). A name
// beginning with '.' is hidden; an entry that is neither a regular file nor a
// directory (device, pipe, socket) is a system entry.
struct FileAttributes {
    bool directory = false;
    bool readOnly = false;    // no write permission for the owner
    bool hidden = false;
    bool system = false;
};

// kErrorFileNotFound / kErrorPathNotFound when nothing is there.
uint32_t getFileAttributes(const char* path, FileAttributes* out);

// Gives or takes the owner's write permission.
uint32_t setReadOnly(const char* path, bool readOnly);

// Deletes a file (not a directory: kErrorAccessDenied). A file that another
// opener holds locked is refused with kErrorSharingViolation.
uint32_t deleteFile(const char* path);

enum MoveFlags : uint32_t {
    kMoveCopyAllowed = 1,     // across file systems: copy, then delete the source
    kMoveWriteThrough = 8,    // data reaches the device before the call returns
    // An existing target file is replaced in one step: at every moment the
    // target's name holds either the old file or the new one. A directory
    // target is still refused, and a move across file systems is refused
    // with kErrorNotSameDevice (a copy could not be atomic).
    kMoveReplaceExisting = 16,
};

// Moves or renames a file or directory. An existing target is never replaced
// (kErrorAlreadyExists); a locked source file is refused with
// kErrorSharingViolation. Across file systems a file is copied and the source
// deleted when kMoveCopyAllowed is set (a failed copy leaves no target behind),
// else, and always for a directory, kErrorNotSameDevice.
uint32_t moveFile(const char* from, const char* to, uint32_t flags);

// Creates one directory; its parent must exist. An existing entry of that name
// gives kErrorAlreadyExists.
uint32_t createDirectory(const char* path);

// Removes an empty directory (kErrorDirNotEmpty otherwise; a file kErrorDirectory).
uint32_t removeDirectory(const char* path);

struct DirectoryEntry {
    const char* name;         // valid during the callback only
    bool directory;
    bool hidden;
    bool system;
};

// Returns true to go on, false to stop.
using DirectoryCallback = bool (*)(const DirectoryEntry& entry, void* context);

// Lists a directory's entries, "." and ".." excluded, in byte order of their
// names (so every listing of the same directory comes in the same order).
// kErrorDirectory when the path is not a directory. The entries are read before
// the first callback, so a callback may change the directory.
uint32_t listDirectory(const char* path, DirectoryCallback callback, void* context);

// The absolute form of a path: relative paths are taken from the current
// directory, "." and ".." components and repeated separators are resolved
// without touching the file system; a trailing separator is kept.
uint32_t fullPath(const char* path, std::string& out);

// Creates a new empty file with a unique name prefix + six characters + ".tmp"
// in folder and returns its path.
uint32_t createUniqueFile(const char* folder, const char* prefix, std::string& out);

}  // namespace platform::files

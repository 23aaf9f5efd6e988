/*
 * File and directory operations on paths: finding special folders, testing, deleting, moving,
 * creating, listing, and converting to and from file URLs. The functions check their arguments and
 * the state of the disk first, so that common failures get a specific status, then call the
 * platform layer and translate its error. Listing recurses through a pair of functions: listInto
 * starts a directory and onEntry, called for each entry, starts listInto again for subdirectories.
 */
#include "corelib/files/JxFileSystem.h"

#include <string>

#include "corelib/files/JxFileError.h"
#include "platform/files/FileSystem.h"
#include "platform/files/FileUrl.h"
#include "platform/files/KnownFolders.h"

namespace pf = platform::files;

namespace {

constexpr uint32_t kMaxPathUnits = 32768;
constexpr uint32_t kMaxUrlUnits = 2084;

// The limits are the platform's, counted in UTF-16 units.
uint32_t utf16Length(const JxString& text) {
    // A character above 0xFFFF takes a surrogate pair in UTF-16, so U+1F600 counts 2 and "a"
    // counts 1.
    uint32_t units = 0;
    const char* p = text.cString();
    while (*p) {
        uint32_t n = 0;
        JxChar c = utf8DecodeChar(p, &n);
        if (n == 0) n = 1;   // an undecodable byte still takes a unit
        units += c > 0xFFFF ? 2 : 1;
        p += n;
    }
    return units;
}

}  // namespace

// Scope 1 selects the folder shared by all users. For kind 0 a scope other than 0, 1 or 2 is an
// error, while the other kinds treat every scope but 1 as the user's own.
int32_t getSpecialFolderPath(int32_t kind, int32_t scope, JxString& out) {
    pf::KnownFolder folder;
    switch (kind) {
    case 0:
        if (scope == 0 || scope == 2) folder = pf::KnownFolder::Temporary;
        else if (scope == 1) folder = pf::KnownFolder::CommonTemporary;
        else return kJxFileOtherFailure;
        break;
    case 1: folder = scope == 1 ? pf::KnownFolder::CommonAppData : pf::KnownFolder::AppData; break;
    case 2: folder = scope == 1 ? pf::KnownFolder::CommonDocuments : pf::KnownFolder::Documents; break;
    default: return kJxFileBadFolderKind;
    }
    std::string path;
    uint32_t e = pf::getKnownFolder(folder, kind != 0, path);
    // Only the temporary folder reports the platform's error; the other kinds report any failure
    // as not found.
    if (e != 0) return kind == 0 ? jxErrorFromWin32(e) : kJxFileNotFound;
    out = path.c_str();
    return 0;
}

// Any failure to read the attributes counts as absent, so false does not prove that the name is
// free.
bool fileExists(const JxString& path) {
    pf::FileAttributes a;
    return !path.isEmpty() && pf::getFileAttributes(path.cString(), &a) == 0 && !a.directory;
}

bool directoryExists(const JxString& path) {
    if (path.isEmpty()) return false;
    // Works on a copy because the separator is removed in place.
    JxString p(path);
    pathSetTrailingSeparator(p, false);
    pf::FileAttributes a;
    return pf::getFileAttributes(p.cString(), &a) == 0 && a.directory;
}

int32_t deleteFile(const JxString& path) {
    if (path.isEmpty()) return kJxFileInvalidName;
    pf::FileAttributes a;
    if (pf::getFileAttributes(path.cString(), &a) != 0 || a.directory) return kJxFileNotFound;
    // A read-only file is deleted too, after its flag is cleared.
    if (a.readOnly) {
        if (uint32_t e = pf::setReadOnly(path.cString(), false)) return jxErrorFromWin32(e);
    }
    return jxErrorFromWin32(pf::deleteFile(path.cString()));
}

namespace {

// An existing file or directory at the target gets its own status here, before the platform is
// asked to move anything.
int32_t moveTo(const JxString& from, const JxString& to, uint32_t flags) {
    if (fileExists(to) || directoryExists(to)) return kJxFileAlreadyExists;
    return jxErrorFromWin32(pf::moveFile(from.cString(), to.cString(), flags));
}

}  // namespace

int32_t moveFileToDirectory(const JxString& file, const JxString& directory) {
    if (file.isEmpty() || directory.isEmpty()) return kJxFileInvalidName;
    if (!fileExists(file) || !directoryExists(directory)) return kJxFileNotFound;
    return moveTo(file, pathInDirectory(file, directory), pf::kMoveCopyAllowed);
}

int32_t renameFile(const JxString& file, const JxString& newName) {
    if (file.isEmpty() || newName.isEmpty()) return kJxFileInvalidName;
    if (!fileExists(file)) return kJxFileNotFound;
    return moveTo(file, pathWithFileName(file, newName), pf::kMoveCopyAllowed | pf::kMoveWriteThrough);
}

int32_t renameFileReplacing(const JxString& file, const JxString& newName) {
    if (file.isEmpty() || newName.isEmpty()) return kJxFileInvalidName;
    if (!fileExists(file)) return kJxFileNotFound;
    // Bypasses moveTo, whose check would refuse the existing target that this call is meant to
    // replace.
    return jxErrorFromWin32(pf::moveFile(file.cString(), pathWithFileName(file, newName).cString(),
                                         pf::kMoveReplaceExisting | pf::kMoveWriteThrough));
}

int32_t createDirectory(const JxString& parent, const JxString& name) {
    if (parent.isEmpty() || name.isEmpty()) return kJxFileInvalidName;
    if (!directoryExists(parent)) return kJxFileNotFound;
    return jxErrorFromWin32(pf::createDirectory(pathJoin(parent, name).cString()));
}

int32_t createDirectoryPath(const JxString& path) {
    if (path.isEmpty()) return kJxFileInvalidName;
    if (directoryExists(path)) return 0;
    JxString whole(path);
    pathSetTrailingSeparator(whole, false);
    const std::string text = whole.cString();
    // Only absolute paths are accepted, as the loop below builds up from the root.
    if (text.empty() || text[0] != '/') return kJxFileInvalidName;
    int32_t status = 0;
    // Every prefix ending before a separator after the root, then the whole path.
    for (size_t i = 1; i <= text.size(); ++i) {
        // For "/a/b" this stops at i = 2 with "/a" and at i = 4 with "/a/b". Parents come first
        // because createDirectory requires an existing parent.
        if (i < text.size() && text[i] != '/') continue;
        const JxString prefix(text.substr(0, i).c_str());
        if (fileExists(prefix)) return kJxFileAlreadyExists;
        if (directoryExists(prefix)) {
            status = kJxFileAlreadyExists;
        } else {
            status = createDirectory(pathDirectory(prefix), pathFileName(prefix));
            // Already existing is no reason to stop: the directory may have appeared since the
            // test above.
            if (status != 0 && status != kJxFileAlreadyExists) return status;
        }
    }
    return status;
}

namespace {

// State of one directory level, passed to onEntry as its context. Each recursion has its own, and
// status carries the reason for stopping back to listInto.
struct Listing {
    JxString directory;
    bool recursive;
    JxEnumerateCallback callback;
    void* context;
    int32_t status;
};

int32_t listInto(const JxString& directory, bool recursive, JxEnumerateCallback callback, void* context);

bool onEntry(const pf::DirectoryEntry& entry, void* context) {
    auto* l = static_cast<Listing*>(context);
    // Hidden covers every name made of dots only.
    if (entry.hidden || entry.system) return true;
    const JxString name(entry.name);
    // The callback sees a directory before its contents, and can end the whole listing by
    // returning false.
    if (!l->callback(l->directory, name, entry.directory, l->context)) {
        l->status = kJxFileListingStopped;
        return false;
    }
    if (l->recursive && entry.directory) {
        int32_t nested = listInto(pathJoin(l->directory, name), true, l->callback, l->context);
        // A failure or stop further down ends this level too, so it travels up to the first
        // caller.
        if (nested < 0) {
            l->status = nested;
            return false;
        }
    }
    return true;
}

int32_t listInto(const JxString& directory, bool recursive, JxEnumerateCallback callback, void* context) {
    Listing l{directory, recursive, callback, context, 0};
    pathSetTrailingSeparator(l.directory, false);   // "/" keeps its separator
    uint32_t e = pf::listDirectory(l.directory.cString(), onEntry, &l);
    // The platform's own error takes precedence over the status left by onEntry.
    if (e != 0) return jxErrorFromWin32(e);
    return l.status;
}

}  // namespace

int32_t enumerateDirectory(const JxString& directory, bool recursive,
                           JxEnumerateCallback callback, void* context) {
    if (directory.isEmpty()) return kJxFileInvalidName;
    if (!directoryExists(directory)) return kJxFileNotFound;
    return listInto(directory, recursive, callback, context);
}

// Finds the first free name, such as TEMP0000, then TEMP0001, up to 9999. The file itself is not
// created.
int32_t makeUniqueFileName(const JxString& directory, const JxString& prefix, JxString& out) {
    // Released before the inputs are read, so out must not be the same object as directory or
    // prefix.
    out.release();
    const JxString name = prefix.isEmpty() ? JxString("TEMP") : prefix;
    if (!name.isValidFileName()) return kJxFileInvalidName;
    if (!directoryExists(directory)) return kJxFileNotFound;
    JxString base(directory);
    pathSetTrailingSeparator(base, true);
    base += name;
    for (int i = 0; i <= 9999; ++i) {
        JxString candidate = base + JxString::formatted("%04d", i);
        if (!fileExists(candidate)) {
            out = candidate;
            return 0;
        }
    }
    return kJxFileAlreadyExists;
}

bool pathFromFileUrl(const JxString& url, JxString& out) {
    out.release();
    // Overlong URLs are refused before the platform parses them; out is then left released.
    if (utf16Length(url) > kMaxUrlUnits) return false;
    std::string path;
    if (!pf::pathFromFileUrl(url.cString(), path)) return false;
    out = path.c_str();
    return true;
}

bool fileUrlFromPath(const JxString& path, JxString& out) {
    out.release();
    if (utf16Length(path) > kMaxPathUnits) return false;
    std::string url;
    // The length is checked again on the result, because escaping can make the URL longer than the
    // path.
    if (!pf::fileUrlFromPath(path.cString(), url) || url.size() > kMaxUrlUnits) return false;
    out = url.c_str();
    return true;
}

// The leading :: is needed: inside the class the plain name finds the member, which takes no
// argument.
bool JxString::fileExists() const { return ::fileExists(*this); }
bool JxString::directoryExists() const { return ::directoryExists(*this); }
int32_t JxString::deleteFile() const { return ::deleteFile(*this); }
int32_t JxString::createDirectoryPath() const { return ::createDirectoryPath(*this); }

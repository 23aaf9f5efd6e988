/*
 * Carries out file and folder operations by checking the path text first, then calling
 * platform::files and translating its error numbers with mapWin32Error. The existence tests,
 * deletion and folder removal share one attribute query, and both kinds of move end in moveTo.
 * Destinations are built with the PathText helpers before their length is checked, because two
 * short parts can join into a path that is too long.
 */
#include "driverlib/FileSystemUtils.h"

#include <string>
#include <utility>

#include "driverlib/PathStatus.h"
#include "driverlib/PathText.h"
#include "platform/files/FileHandle.h"
#include "platform/files/FileSystem.h"
#include "platform/files/KnownFolders.h"

namespace jxdrv {

namespace pf = platform::files;
using namespace jxdrv::jxpath;

namespace {
// Counts characters, not bytes: 260 pass, 261 do not.
bool tooLong(const JxStringEx& path) { return path.length() > kMaxPathChars; }

// False for an empty path, an overlong path and a failed query alike; a is meaningful only when
// this returns true.
bool attributes(const JxStringEx& path, pf::FileAttributes& a)
{
    return !path.isEmpty() && !tooLong(path) && pf::getFileAttributes(path.c_str(), &a) == 0;
}
} // namespace

bool fileExists(const JxStringEx& path)
{
    pf::FileAttributes a;
    return attributes(path, a) && !a.directory;
}

bool directoryExists(const JxStringEx& path)
{
    pf::FileAttributes a;
    return attributes(path, a) && a.directory;
}

int32_t getSpecialFolder(int32_t kind, int32_t common, JxStringEx& out)
{
    pf::KnownFolder which;
    switch (kind) {
    case 0:
        // Only kind 0 rejects other values of common; kinds 1 and 2 treat anything but 1 as the
        // user's own folder.
        if (common != 0 && common != 1)
            return kFailure;
        which = common ? pf::KnownFolder::CommonTemporary : pf::KnownFolder::Temporary;
        break;
    case 1:
        which = common == 1 ? pf::KnownFolder::CommonAppData : pf::KnownFolder::AppData;
        break;
    case 2:
        which = common == 1 ? pf::KnownFolder::CommonDocuments : pf::KnownFolder::Documents;
        break;
    default:
        return kUnknownFolderKind;
    }
    std::string path;
    // The second argument is true only for kinds 1 and 2, the ones whose folder is created when
    // missing.
    uint32_t err = pf::getKnownFolder(which, kind != 0, path);
    if (err != 0)
        return kind == 0 ? mapWin32Error(err) : kShellFolderFailed;
    out = path.c_str();
    return kOk;
}

int32_t getPathAttributes(const JxStringEx& path, uint32_t& flags)
{
    if (tooLong(path))
        return kInvalidName;
    pf::FileAttributes a;
    uint32_t err = pf::getFileAttributes(path.c_str(), &a);
    if (err != 0)
        return mapWin32Error(err);
    if (a.directory)
        return kNotFound;
    // Bits are added to what flags already holds, so the caller must initialise it. A read-only
    // system file adds 1 | 4 = 5.
    flags |= (a.readOnly ? 1u : 0u) | (a.hidden ? 2u : 0u) | (a.system ? 4u : 0u);
    return kOk;
}

int32_t makeTempFileName(const JxStringEx& folder, const char* prefix, JxStringEx& out)
{
    JxStringEx where(folder);
    if (where.isEmpty()) {
        int32_t st = getSpecialFolder(0, 0, where);
        if (st != kOk)
            return st;
    } else {
        // Works on the copy, so the caller's folder text stays as it was.
        int32_t st = normalizePath(where, true);
        if (st != kOk)
            return st;
        if (!directoryExists(where))
            return kNotFound;
    }
    std::string created;
    // The file exists on disk once this succeeds, and removing it is left to the caller.
    uint32_t err = pf::createUniqueFile(where.c_str(), prefix ? prefix : "", created);
    if (err != 0)
        return mapWin32Error(err);
    out = created.c_str();
    return kOk;
}

int32_t createNewFile(const JxStringEx& folder, const char* name)
{
    JxStringEx path;
    joinPath(path, folder, name);
    if (tooLong(path))
        return kInvalidName;
    pf::FileHandle h = pf::kInvalidFileHandle;
    // CreateNew refuses an existing file, so its contents are never overwritten.
    uint32_t err = pf::openFile(path.c_str(), pf::FileAccess::ReadWrite, pf::FileShare::Exclusive,
                                pf::FileDisposition::CreateNew, &h);
    if (err != 0)
        return mapWin32Error(err);
    // The handle is not kept; a failed close is returned as the status although the file has been
    // created.
    return mapWin32Error(pf::closeFile(h));
}

int32_t deletePath(const JxStringEx& path)
{
    pf::FileAttributes a;
    if (!attributes(path, a) || a.directory)
        return kBadPathArgument;
    // The attribute must go before the delete call. If the delete then fails, the file stays
    // behind without its read-only mark.
    if (a.readOnly) {
        uint32_t err = pf::setReadOnly(path.c_str(), false);
        if (err != 0)
            return mapWin32Error(err);
    }
    return mapWin32Error(pf::deleteFile(path.c_str()));
}

namespace {
int32_t moveTo(const JxStringEx& source, const JxStringEx& destination)
{
    if (destination.isEmpty())
        return kBadPathArgument;
    // Tests the finished destination: a 200-character folder and a 100-character name are each
    // acceptable but fail together.
    if (tooLong(source) || tooLong(destination))
        return kInvalidName;
    return mapWin32Error(pf::moveFile(source.c_str(), destination.c_str(), pf::kMoveWriteThrough));
}
} // namespace

int32_t moveIntoFolder(const JxStringEx& source, const JxStringEx& folder)
{
    if (source.isEmpty() || folder.isEmpty())
        return kBadPathArgument;
    JxStringEx destination;
    pathInFolder(destination, source, folder);
    return moveTo(source, destination);
}

int32_t renameInPlace(const JxStringEx& source, const char* newName)
{
    if (source.isEmpty() || !newName || !*newName)
        return kBadPathArgument;
    JxStringEx destination;
    siblingPath(destination, source, newName);
    return moveTo(source, destination);
}

int32_t createDirectoryIn(const JxStringEx& parent, const char* name)
{
    JxStringEx path;
    joinPath(path, parent, name);
    if (tooLong(path))
        return kInvalidName;
    return mapWin32Error(pf::createDirectory(path.c_str()));
}

int32_t createDirectoryPath(const JxStringEx& path)
{
    if (directoryExists(path))
        return kOk;
    if (tooLong(path))
        return kInvalidName;
    const char* text = path.c_str();
    uint32_t root = pathRootLength(text);
    if (root == 0)
        return kInvalidName;
    std::string full(text);
    // Starts after the root so that "/" itself is never created. For "/a/b/c" the separators at 2
    // and 4 give "/a" and "/a/b", and the call after the loop creates the full path.
    for (size_t i = root; i < full.size(); ++i) {
        if (full[i] != kPathSeparator)
            continue;
        std::string prefix = full.substr(0, i);
        if (directoryExists(JxStringEx(prefix.c_str())))
            continue;
        uint32_t err = pf::createDirectory(prefix.c_str());
        if (err != 0)
            return mapWin32Error(err);
    }
    if (directoryExists(path))   // the path ended with a separator
        return kOk;
    return mapWin32Error(pf::createDirectory(full.c_str()));
}

int32_t removeDirectory(const JxStringEx& path)
{
    if (tooLong(path))
        return kInvalidName;
    pf::FileAttributes a;
    // A missing path makes attributes() false and goes on to the system call, whose error is then
    // reported.
    if (attributes(path, a) && !a.directory)
        return kShellFolderFailed;
    return mapWin32Error(pf::removeDirectory(path.c_str()));
}

int32_t normalizePath(JxStringEx& path, bool stripTrailingSeparator)
{
    if (path.isEmpty())
        return kInvalidName;
    std::string full;
    uint32_t err = pf::fullPath(path.c_str(), full);
    if (err != 0)
        return mapWin32Error(err);
    JxStringEx result(full.c_str());
    uint32_t root = pathRootLength(result.c_str());
    if (root == 0)
        return kInvalidName;
    // From here the caller's path holds the absolute form, even when a check below returns an
    // error.
    path = std::move(result);
    // Stopping at the root length keeps "/" intact, while "/a//" becomes "/a".
    if (stripTrailingSeparator)
        while (path.length() > root && path.charAt(path.length() - 1) == kPathSeparator)
            path.truncate(path.length() - 1);
    // Measured after stripping, so a path of 260 characters plus one trailing separator is
    // accepted when stripping was requested.
    if (tooLong(path))
        return kInvalidName;
    return checkPathChars(path);
}

} // namespace jxdrv

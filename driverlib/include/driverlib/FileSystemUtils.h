#pragma once
// File and folder operations of the driver-side library on JxStringEx host
// paths. Every status is 0 or a negative code of PathStatus.h; failing system
// calls are reported through mapWin32Error. Nothing is retried or undone. No
// shared state: any thread may call these. Paths longer than 260 characters
// are refused (kInvalidName) rather than cut, so no call acts on another path.
#include <cstdint>

#include "driverlib/JxStringEx.h"

namespace jxdrv {

// Attributes readable and not a folder / and a folder.
bool fileExists(const JxStringEx& path);
bool directoryExists(const JxStringEx& path);

// kind 0 temporary (common 0: the user's, with a trailing '/'; common 1: the
// system's; other: kFailure), 1 application data, 2 documents (common 1: shared
// with all users); folders of kinds 1 and 2 are created when missing. -1 for
// another kind; kShellFolderFailed when kind 1 or 2 cannot be determined.
int32_t getSpecialFolder(int32_t kind, int32_t common, JxStringEx& out);
// ORs 1 read-only, 2 hidden, 4 system into flags for a file; kNotFound for a folder.
int32_t getPathAttributes(const JxStringEx& path, uint32_t& flags);
// A new empty file with a unique name in folder (the temporary folder when empty).
int32_t makeTempFileName(const JxStringEx& folder, const char* prefix, JxStringEx& out);

// Creates folder/name, failing when it exists (kAlreadyExists).
int32_t createNewFile(const JxStringEx& folder, const char* name);
// Clears read-only, then deletes; a folder or a missing path gives kBadPathArgument.
int32_t deletePath(const JxStringEx& path);
// Moves source into folder (write-through); empty source, folder or destination: kBadPathArgument.
int32_t moveIntoFolder(const JxStringEx& source, const JxStringEx& folder);
// Renames source within its folder (write-through); empty arguments: kBadPathArgument.
int32_t renameInPlace(const JxStringEx& source, const char* newName);
int32_t createDirectoryIn(const JxStringEx& parent, const char* name);
// Creates every missing folder of an absolute path; parents made stay on failure.
int32_t createDirectoryPath(const JxStringEx& path);
// kShellFolderFailed for an existing path that is not a folder.
int32_t removeDirectory(const JxStringEx& path);

// callback(folder, name, isFolder, context) answers whether to go on.
using FolderCallback = bool (*)(const JxStringEx& folder, const JxStringEx& name,
                                bool isFolder, void* context);
// Skips dot-only names and hidden or system entries; kStoppedByCallback when a
// callback stopped the walk, else the last result.
int32_t enumerateFolder(const JxStringEx& folder, bool recursive, FolderCallback callback,
                        void* context);

// The absolute form of path, in place (trailing '/' removed when asked and the
// path is longer than its root). kInvalidName when empty or too long,
// kRefusedCharacter for a refused character.
int32_t normalizePath(JxStringEx& path, bool stripTrailingSeparator);

} // namespace jxdrv

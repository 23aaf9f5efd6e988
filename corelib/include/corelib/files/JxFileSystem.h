#pragma once

#include <cstdint>

#include "corelib/text/JxString.h"

// File-system operations on UTF-8 host paths ('/' separates, "/" is the root).
// Results are 0 or a file error code (corelib/files/JxFileError.h). No state, no
// locks: any thread may call them. On failure nothing is changed beyond what
// the platform already did, and output strings are left empty (untouched by
// getSpecialFolderPath).

// kind 0 temporary (ends with '/'), 1 application data, 2 documents; scope 1
// all users, any other the current user (for kind 0 only 0, 1 and 2 are
// scopes: -421). Folders of kinds 1 and 2 are created when missing. -422 for
// another kind, -400 when the folder cannot be had.
int32_t getSpecialFolderPath(int32_t kind, int32_t scope, JxString& out);

// A non-empty path naming an existing entry that is not a directory.
bool fileExists(const JxString& path);
// An existing directory (a trailing separator is ignored); false for "".
bool directoryExists(const JxString& path);

// -417 empty, -400 not an existing file; a read-only file is made writable
// first. A file another opener holds locked gives -401.
int32_t deleteFile(const JxString& path);

// Moves file into directory under its own name: -417 an empty argument, -400
// a missing file or directory, -402 when the name is taken there. Across file
// systems the file is copied and the original deleted.
int32_t moveFileToDirectory(const JxString& file, const JxString& directory);

// Renames file within its directory, written through to the device: -417 an
// empty argument, -400 a missing file, -402 when the new name is taken.
int32_t renameFile(const JxString& file, const JxString& newName);
// As renameFile, but an existing file of the new name is replaced in one
// step (never a moment without either file): -417, -400 as renameFile; -402
// when the new name is a directory; on any failure both files stay as they were.
int32_t renameFileReplacing(const JxString& file, const JxString& newName);

// Creates parent/name: -417 an empty argument, -400 a missing parent, -402
// when the name exists.
int32_t createDirectory(const JxString& parent, const JxString& name);

// Creates every missing directory of an absolute path; 0 when it exists or was
// made, -417 for "" or a relative path, -402 when a component is a file. The
// directories made before a failure stay.
int32_t createDirectoryPath(const JxString& path);

// Called with the directory (no trailing separator unless it is "/"), an
// entry's name and whether it is a directory; returns true to go on.
using JxEnumerateCallback = bool (*)(const JxString& directory, const JxString& name,
                                     bool isDirectory, void* context);

// Lists directory in name order, skipping hidden entries (names beginning with
// '.') and entries that are neither files nor directories; with recursive set
// a directory is listed right after its own callback. -417 for "", -400 when
// it is not a directory, -423 when a callback at any level stopped it.
int32_t enumerateDirectory(const JxString& directory, bool recursive,
                           JxEnumerateCallback callback, void* context);

// The first path directory/prefixNNNN (0000 to 9999) that is not an existing
// file (a directory of that name does not count). Nothing is created, so two
// callers may get the same name. An empty prefix means "TEMP"; -417 for a
// prefix that is not a valid file name, -400 for a missing directory, -402
// when every name is taken.
int32_t makeUniqueFileName(const JxString& directory, const JxString& prefix, JxString& out);

// The host path of a "file:" URL of at most 2084 UTF-16 units; false (out
// empty) when it is none.
bool pathFromFileUrl(const JxString& url, JxString& out);
// The "file://" URL of an absolute path, at most 2084 units long; false (out
// empty) for a relative path, an existing URL, or one too long.
bool fileUrlFromPath(const JxString& path, JxString& out);

#pragma once

#include <cstdint>

// File error codes: one signed range shared by every user of files. Platform
// failures reach it only through jxErrorFromWin32, so a given failure has the
// same code everywhere.
enum eJxFileError : int32_t {
    kJxFileNotFound = -400,
    kJxFileNotPermitted = -401,        // access, sharing or lock violation; read-only target
    kJxFileAlreadyExists = -402,
    kJxFileDiskFull = -403,
    kJxFileOutOfMemory = -404,
    kJxFileReadFault = -405,
    kJxFileWriteFault = -406,
    kJxFileOpenFailed = -408,
    kJxFileTooManyOpen = -409,
    kJxFileSeekError = -410,
    kJxFileInvalidHandle = -413,       // also any operation on a closed file
    kJxFileNotSameDevice = -414,
    kJxFileNotReady = -415,
    kJxFileBadCompression = -416,
    kJxFileInvalidName = -417,
    kJxFileDamaged = -418,
    kJxFileDirectoryNotEmpty = -419,
    kJxFileOtherFailure = -421,
    kJxFileBadFolderKind = -422,
    kJxFileListingStopped = -423,
    kJxFileNotAnArchive = -425,
};

// Maps a Win32 error number (as the platform layer reports it) to a file
// error code; 0 and end-of-file give 0, numbers the table lacks -421.
int32_t jxErrorFromWin32(uint32_t win32Error);

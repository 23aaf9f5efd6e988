/*
 * Maps Win32 error numbers to the library's own file status codes. Several numbers share one
 * status, so the exact cause cannot be recovered from the result.
 */
#include "corelib/files/JxFileError.h"

int32_t jxErrorFromWin32(uint32_t win32Error) {
    switch (win32Error) {
    case 0:      // ERROR_SUCCESS
    // End of file counts as success, so readers recognise it by a short or zero byte count
    // instead.
    case 38:     // ERROR_HANDLE_EOF
        return 0;
    case 2: case 3:
        return kJxFileNotFound;
    case 5: case 19: case 26: case 32: case 33: case 82: case 108: case 148: case 170: case 1112:
        return kJxFileNotPermitted;
    case 80: case 183:
        return kJxFileAlreadyExists;
    case 39:
        return kJxFileDiskFull;
    case 8: case 14:
        return kJxFileOutOfMemory;
    case 30:
        return kJxFileReadFault;
    case 29:
        return kJxFileWriteFault;
    case 110:
        return kJxFileOpenFailed;
    case 4:
        return kJxFileTooManyOpen;
    case 25: case 131: case 132:
        return kJxFileSeekError;
    case 6:
        return kJxFileInvalidHandle;
    case 17:
        return kJxFileNotSameDevice;
    case 21:
        return kJxFileNotReady;
    case 15: case 20: case 53: case 111: case 123: case 144: case 161: case 206: case 208: case 267:
        return kJxFileInvalidName;
    case 27: case 1005: case 1006: case 1392: case 1393:
        return kJxFileDamaged;
    case 145:
        return kJxFileDirectoryNotEmpty;
    // Unlisted numbers still give a failure, never 0.
    default:
        return kJxFileOtherFailure;
    }
}

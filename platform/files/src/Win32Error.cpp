/*
 * Translates errno values into Win32 numbers through a single switch without state. It sees only
 * the number, so callers that know the operation override it first; createDirectory, for one,
 * reports ENOENT as path not found.
 */
#include "platform/files/Win32Error.h"

#include <cerrno>

namespace platform::files {

uint32_t win32ErrorFromErrno(int err) {
    switch (err) {
    case 0: return kErrorSuccess;
    // Also the answer when a parent directory is missing, since errno does not distinguish the
    // two.
    case ENOENT: return kErrorFileNotFound;
    case ENOTDIR: return kErrorPathNotFound;   // a component is not a directory
    case EMFILE:
    case ENFILE: return kErrorTooManyOpenFiles;
    case EACCES:
    case EPERM:
    case EISDIR: return kErrorAccessDenied;    // opening or deleting a directory as a file
    case EBADF: return kErrorInvalidHandle;
    case ENOMEM: return kErrorNotEnoughMemory;
    case EXDEV: return kErrorNotSameDevice;
    case EROFS: return kErrorWriteProtect;
    case ENXIO:
    case ENODEV: return kErrorNotReady;
    case ENOMEDIUM: return kErrorNoMediaInDrive;
    case ETXTBSY:
    case EWOULDBLOCK: return kErrorSharingViolation;   // advisory lock held elsewhere
    case ENOSPC:
    case EDQUOT: return kErrorHandleDiskFull;
    case EEXIST: return kErrorAlreadyExists;
    case EINVAL:
    case EOVERFLOW: return kErrorInvalidParameter;
    case ESPIPE: return kErrorSeekOnDevice;
    case ENOTEMPTY: return kErrorDirNotEmpty;
    case EBUSY: return kErrorBusy;
    case ENAMETOOLONG: return kErrorFilenameExcedRange;
    case EFBIG: return kErrorFileTooLarge;
    case EFAULT: return kErrorNoAccess;
    case EIO: return kErrorIoDevice;
    case ELOOP: return kErrorCantResolveFilename;
    // Anything not listed, such as EPROTO, becomes a general failure, so an unknown error never
    // passes as success.
    default: return kErrorGenFailure;
    }
}

}  // namespace platform::files

/*
 * Translates Win32 error numbers into the library's file statuses through one switch, without
 * state, so several system errors can share one status.
 */
#include "vuvizuvivi/JxCoreStatus.h"

namespace jxdrv {

int32_t mapFileError(uint32_t e)
{
    using namespace jxcore;
    switch (e) {
    case 0: return kOk;
    case 2: case 3: return kFileNotFound;
    // Sharing and lock violations (32, 33) count as denied access, so callers cannot tell them
    // from missing rights (5).
    case 5: case 26: case 32: case 33: case 82: case 108: case 148: case 170: case 1112:
        return kAccessDenied;
    case 80: case 183: return kAlreadyExists;
    case 39: return kDiskFull;
    case 8: case 14: return kOutOfMemory;
    case 19: return kWriteProtected;
    case 30: return kReadFault;
    case 29: return kWriteFault;
    case 38: return kEndOfFile;
    case 110: return kOpenFailed;
    case 4: return kTooManyOpenFiles;
    case 6: return kInvalidHandle;
    case 25: case 131: case 132: return kSeekOutside;
    case 27: case 1005: case 1006: case 1392: case 1393: return kMediaError;
    case 21: return kNotReady;
    case 15: case 20: case 111: case 123: case 144: case 161: case 206: case 208: case 267:
        return kBadPath;
    // Unlisted numbers still give a negative status, so only 0 maps to success.
    default: return kOtherError;
    }
}

} // namespace jxdrv

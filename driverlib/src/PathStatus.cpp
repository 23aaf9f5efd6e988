/*
 * Turns a Win32 error number into one of the jxpath status codes, with several numbers sharing one
 * status.
 */
#include "driverlib/PathStatus.h"

namespace jxdrv {

int32_t mapWin32Error(uint32_t e)
{
    using namespace jxpath;
    switch (e) {
    case 0: return kOk;
    case 2: case 3: return kNotFound;
    case 4: case 5: case 19: case 26: case 32: case 33: case 82: case 108: case 110:
    case 148: case 170: case 1112: return kAccessDenied;
    case 15: case 20: case 111: case 123: case 144: case 161: case 206: case 208:
    case 267: return kInvalidName;
    case 17: return kNotSameDevice;
    case 21: case 25: case 27: case 1005: case 1006: case 1392: case 1393: return kNotReady;
    case 29: return kWriteFault;
    case 30: return kReadFault;
    case 39: return kDiskFull;
    case 80: case 183: return kAlreadyExists;
    case 132: return kSeekOnDevice;
    case 145: return kFolderNotEmpty;
    // Every number without a case above ends here, so callers can tell a new one apart only after
    // it gets its own case.
    default: return kFailure;
    }
}

} // namespace jxdrv

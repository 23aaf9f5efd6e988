#pragma once
// Statuses of the driver-side file and folder utilities (0 success, negative failure).
#include <cstdint>

namespace jxdrv {

namespace jxpath {

constexpr int32_t status(uint32_t v) { return static_cast<int32_t>(v); }

inline constexpr int32_t kOk = 0;
inline constexpr int32_t kUnknownFolderKind = -1;
inline constexpr int32_t kFailure = status(0x80000000);
inline constexpr int32_t kStoppedByCallback = status(0x80000004);
inline constexpr int32_t kShellFolderFailed = status(0x80001002);   // also: not a folder
inline constexpr int32_t kBadPathArgument = status(0x80001017);      // empty argument, not a file
inline constexpr int32_t kNotFound = status(0x80006000);
inline constexpr int32_t kInvalidName = status(0x80006001);          // also: no root, too long
inline constexpr int32_t kRefusedCharacter = status(0x80006002);
inline constexpr int32_t kNotReady = status(0x80006003);
inline constexpr int32_t kAccessDenied = status(0x80006004);
inline constexpr int32_t kAlreadyExists = status(0x80006005);
inline constexpr int32_t kReadFault = status(0x80006006);
inline constexpr int32_t kWriteFault = status(0x80006007);
inline constexpr int32_t kDiskFull = status(0x80006008);
inline constexpr int32_t kSeekOnDevice = status(0x80006009);
inline constexpr int32_t kFolderNotEmpty = status(0x8000600A);
inline constexpr int32_t kNotSameDevice = status(0x8000600B);

// Longest path, in characters, that these utilities accept.
inline constexpr uint32_t kMaxPathChars = 260;

} // namespace jxpath

// Win32 error number to one of the statuses above.
int32_t mapWin32Error(uint32_t win32Error);

} // namespace jxdrv

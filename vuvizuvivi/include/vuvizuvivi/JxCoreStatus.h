#pragma once
// Statuses of the driver-side core library: 0 success, negative failure.
#include <cstdint>

namespace jxdrv {
namespace jxcore {

constexpr int32_t status(uint32_t v) { return static_cast<int32_t>(v); }

inline constexpr int32_t kOk = 0;
inline constexpr int32_t kOtherError = status(0x80000000);
inline constexpr int32_t kFailure = status(0x80000001);
inline constexpr int32_t kJoinUnderWay = status(0x80000006);
inline constexpr int32_t kAbove4GiB = status(0x80000007);
inline constexpr int32_t kTimeout = status(0x8000000A);
inline constexpr int32_t kFileNotFound = status(0x80001000);
inline constexpr int32_t kAccessDenied = status(0x80001003);    // also: write to a read-only file
inline constexpr int32_t kAlreadyExists = status(0x80001004);
inline constexpr int32_t kDiskFull = status(0x80001005);
inline constexpr int32_t kOutOfMemory = status(0x80001006);
inline constexpr int32_t kWriteProtected = status(0x80001007);
inline constexpr int32_t kReadFault = status(0x80001008);       // also: file shorter than its size
inline constexpr int32_t kWriteFault = status(0x80001009);      // also: incomplete write
inline constexpr int32_t kEndOfFile = status(0x8000100A);
inline constexpr int32_t kOpenFailed = status(0x8000100B);
inline constexpr int32_t kNotOpen = status(0x8000100C);
inline constexpr int32_t kAlreadyOpen = status(0x8000100D);
inline constexpr int32_t kTooManyOpenFiles = status(0x8000100E);
inline constexpr int32_t kInvalidHandle = status(0x8000100F);
inline constexpr int32_t kSeekOutside = status(0x80001010);
inline constexpr int32_t kMediaError = status(0x80001012);
inline constexpr int32_t kNotReady = status(0x80001013);
inline constexpr int32_t kBadPath = status(0x80001017);         // also: no file given
inline constexpr int32_t kXmlNotWellFormed = status(0x80001019);
inline constexpr int32_t kUnknownThread = status(0x8000D005);
inline constexpr int32_t kThreadStartFailed = status(0x8000D006);

} // namespace jxcore

// Win32 error number to one of the file statuses above.
int32_t mapFileError(uint32_t win32Error);

} // namespace jxdrv

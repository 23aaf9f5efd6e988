#pragma once

#include <cstdint>

// The shared audio region as this driver lays it out: offsets from the
// region's start. The USB audio driver fills the input rings and drains the
// output rings; every word has one writer except the input event counter.
namespace asio::region {

inline constexpr uint32_t kSize = 0x1B00000;
inline constexpr uint32_t kVersion = 3;
inline constexpr uint32_t kMagic = 0xAA123455;

// Header words.
inline constexpr uint32_t kVersionAt = 0;
inline constexpr uint32_t kMagicAt = 4;
inline constexpr uint32_t kReadyAt = 8;
inline constexpr uint32_t kHostEntriesAt = 12;
inline constexpr uint32_t kInputCountAt = 16;
inline constexpr uint32_t kOutputCountAt = 20;
inline constexpr uint32_t kFramesAt = 24;
inline constexpr uint32_t kHalfSizeAt = 28;
inline constexpr uint32_t kPeriodAt = 32;  // double
inline constexpr uint32_t kInputRecordsAt = 40;
inline constexpr uint32_t kOutputRecordsAt = 44;
inline constexpr uint32_t kTableAt = 48;
inline constexpr uint32_t kStatesAt = 52;
inline constexpr uint32_t kBufferAreaAt = 56;
inline constexpr uint32_t kInputRingsAt = 60;
inline constexpr uint32_t kSwitchCountAt = 64;
inline constexpr uint32_t kCurrentHalfAt = 68;
inline constexpr uint32_t kInputReadAt = 76;
inline constexpr uint32_t kPrimedAt = 80;
inline constexpr uint32_t kInputEventsAt = 88;
inline constexpr uint32_t kReserved96At = 96;
inline constexpr uint32_t kReserved100At = 100;
inline constexpr uint32_t kInputWriteAt = 108;

inline constexpr uint32_t kRecordsStart = 124;
inline constexpr uint32_t kRecordBytes = 48;
inline constexpr uint32_t kTableBytes = 0x4000;
inline constexpr uint32_t kTableEntryBytes = 32;
inline constexpr uint32_t kStateBytes = 28;
inline constexpr uint32_t kBufferArea = 0x100000;
inline constexpr uint32_t kInputRings = 0x700000;
inline constexpr uint32_t kSpare = 1024;

// Input record.
inline constexpr uint32_t kInChannel = 0, kInFrames = 4, kInHalf0 = 12, kInHalf1 = 16, kInRate = 36,
                          kInRingSize = 40, kInRingOffset = 44;
// Output record.
inline constexpr uint32_t kOutChannel = 0, kOutFrames = 4, kOutHalfSize = 8, kOutHalf0 = 12, kOutHalf1 = 16,
                          kOutRingFrames = 20, kOutRingSize = 24, kOutRingOffset = 28, kOutRingWrite = 32;
// Channel-table entry.
inline constexpr uint32_t kTabIsInput = 0, kTabChannel = 4, kTabBuffer0 = 8, kTabBuffer1 = 12, kTabFrames = 16,
                          kTabHalfSize = 20, kTabBothHalves = 24, kTabFill = 28;

}  // namespace asio::region

#pragma once

// The shared audio region between the ASIO driver (user mode, the host's
// side) and the USB audio driver: offsets from the region's start. The ASIO
// driver lays it out and drains the input rings; the USB audio driver fills
// the input rings and drains the output rings. Either side may touch a word
// at any time, so every word goes through load/store below; sample data is
// copied as bytes.

#include <cstdint>
#include <cstring>

namespace vuvizuvivi::region {

inline constexpr uint32_t kSize = 0x1B00000;
inline constexpr uint32_t kVersion = 3;
inline constexpr uint32_t kMagic = 0xAA123455;
// Written by the USB audio driver at kReadyAt: the magic's bytes reversed.
inline constexpr uint32_t kReadyMark = 0x553412AA;

// ---- header words (written by the ASIO driver unless said otherwise) ----
inline constexpr uint32_t kVersionAt = 0;
inline constexpr uint32_t kMagicAt = 4;
inline constexpr uint32_t kReadyAt = 8;  // USB audio driver: kReadyMark while it uses the region
inline constexpr uint32_t kHostEntriesAt = 12;
inline constexpr uint32_t kInputCountAt = 16;
inline constexpr uint32_t kOutputCountAt = 20;
inline constexpr uint32_t kBufferFramesAt = 24;
inline constexpr uint32_t kHalfSizeAt = 28;  // bytes of one half of a channel's buffer
inline constexpr uint32_t kPeriodAt = 32;    // double: ms per half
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
inline constexpr uint32_t kInputEventsAt = 88;  // USB audio driver adds, ASIO driver takes: two writers
inline constexpr uint32_t kActivePpqAt = 92;    // USB audio driver
inline constexpr uint32_t kReserved96At = 96;   // zeroed by both sides, read by neither
inline constexpr uint32_t kReserved100At = 100;
inline constexpr uint32_t kReserved104At = 104;
inline constexpr uint32_t kInputWriteAt = 108;  // USB audio driver: write position of every input ring
inline constexpr uint32_t kInputWrapsAt = 112;  // USB audio driver
inline constexpr uint32_t kWrapTimeAt = 116;    // USB audio driver: 64 bits, low word first
inline constexpr uint32_t kRecordsStart = 124;  // the input records, then the output records

// ---- areas ----
inline constexpr uint32_t kRecordBytes = 48;
inline constexpr uint32_t kTableEntries = 512;
inline constexpr uint32_t kTableEntryBytes = 32;
inline constexpr uint32_t kTableBytes = kTableEntries * kTableEntryBytes;
inline constexpr uint32_t kStateBytes = 28;
inline constexpr uint32_t kBufferArea = 0x100000;  // the host's halves; everything above is buffers and rings
inline constexpr uint32_t kInputRings = 0x700000;
inline constexpr uint32_t kSpare = 1024;  // gap after every buffer the ASIO driver lays out

// ---- input record ----
inline constexpr uint32_t kInChannel = 0, kInFrames = 4, kInHalf0 = 12, kInHalf1 = 16, kInRate = 36,
                          kInRingSize = 40, kInRingOffset = 44;
// ---- output record (every record carries the first one's ring sizes) ----
inline constexpr uint32_t kOutChannel = 0, kOutFrames = 4, kOutHalfSize = 8, kOutHalf0 = 12, kOutHalf1 = 16,
                          kOutRingFrames = 20, kOutRingSize = 24, kOutRingOffset = 28, kOutRingWrite = 32;
// ---- channel-table entry (the ASIO driver's own) ----
inline constexpr uint32_t kTabIsInput = 0, kTabChannel = 4, kTabBuffer0 = 8, kTabBuffer1 = 12, kTabFrames = 16,
                          kTabHalfSize = 20, kTabBothHalves = 24, kTabFill = 28;
// ---- channel-state entry (the USB audio driver's trace for user mode) ----
inline constexpr uint32_t kStateInPosition = 24, kStateOutPosition = 12;

static_assert(__builtin_bswap32(kMagic) == kReadyMark);
static_assert(kWrapTimeAt + 8 == kRecordsStart, "the header ends where the records start");
static_assert(kInRingOffset + 4 <= kRecordBytes && kOutRingWrite + 4 <= kRecordBytes);
static_assert(kTabFill + 4 <= kTableEntryBytes && kStateInPosition + 4 <= kStateBytes);
static_assert(kRecordsStart + kRecordBytes * kTableEntries + kTableBytes + kStateBytes * kTableEntries <= kBufferArea,
              "records, table and states of every host entry fit below the buffers");
static_assert(kBufferArea < kInputRings && kInputRings < kSize);
static_assert(kRecordsStart % 4 == 0 && kRecordBytes % 4 == 0 && kTableBytes % 4 == 0 && kStateBytes % 4 == 0,
              "every word is aligned for load/store");

// Where the ASIO driver puts each area for the given channel counts; the
// USB audio driver accepts no other layout.
constexpr uint32_t inputRecordAt(uint32_t i) { return kRecordsStart + kRecordBytes * i; }
constexpr uint32_t outputRecordsAt(uint32_t inputs) { return kRecordsStart + kRecordBytes * inputs; }
constexpr uint32_t tableAt(uint32_t inputs, uint32_t outputs) {
    return outputRecordsAt(inputs) + kRecordBytes * outputs;
}
constexpr uint32_t statesAt(uint32_t inputs, uint32_t outputs) { return tableAt(inputs, outputs) + kTableBytes; }

// The one way to touch a shared word: acquire loads, release stores.
inline uint32_t load(const volatile uint8_t* base, uint32_t at) {
    return __atomic_load_n(reinterpret_cast<const volatile uint32_t*>(base + at), __ATOMIC_ACQUIRE);
}
inline void store(volatile uint8_t* base, uint32_t at, uint32_t v) {
    __atomic_store_n(reinterpret_cast<volatile uint32_t*>(base + at), v, __ATOMIC_RELEASE);
}
inline uint32_t exchange(volatile uint8_t* base, uint32_t at, uint32_t v) {
    return __atomic_exchange_n(reinterpret_cast<volatile uint32_t*>(base + at), v, __ATOMIC_ACQ_REL);
}
inline uint32_t fetchAdd(volatile uint8_t* base, uint32_t at, uint32_t v) {
    return __atomic_fetch_add(reinterpret_cast<volatile uint32_t*>(base + at), v, __ATOMIC_ACQ_REL);
}
// The period is written once, before the region is handed over.
inline void storePeriod(uint8_t* base, double ms) { std::memcpy(base + kPeriodAt, &ms, sizeof ms); }
inline double loadPeriod(const uint8_t* base) {
    double ms;
    std::memcpy(&ms, base + kPeriodAt, sizeof ms);
    return ms;
}

}  // namespace vuvizuvivi::region

#pragma once

// The test driver's interface, shared by the driver and its tests.

#include <cstdint>

#include "platform/wdf/Wdf.h"

namespace testdriver {

// {6c1a4e07-3b52-4d8e-9f10-2a7c5e9b0d11}
inline constexpr GUID kInterfaceClass = {0x6c1a4e07, 0x3b52, 0x4d8e, {0x9f, 0x10, 0x2a, 0x7c, 0x5e, 0x9b, 0x0d, 0x11}};
inline constexpr const char16_t* kReference = u"TestDevice";
inline constexpr uint32_t kPoolSize = 128 * 1024;
inline constexpr ULONG kPoolTag = 0x32447354;   // "TsD2"
inline constexpr ULONG kLeakTag = 0x6b4c7354;   // "TsLk"

constexpr ULONG code(ULONG function) { return CTL_CODE(0x8000, function, METHOD_BUFFERED, FILE_ANY_ACCESS); }
// Output = the input bytes (one system buffer); too short an output fails.
inline constexpr ULONG kEcho = code(0x800);
// Parks the request in the manual queue.
inline constexpr ULONG kPend = code(0x801);
// Completes the oldest parked request with the u32 of this request's input
// as its 4-byte answer.
inline constexpr ULONG kCompletePending = code(0x802);
// Takes the oldest parked request and puts it back at the head.
inline constexpr ULONG kRequeueHead = code(0x803);
inline constexpr ULONG kCompleteTwice = code(0x804);
inline constexpr ULONG kLeak = code(0x805);
inline constexpr ULONG kWaitAtDispatch = code(0x806);
// Answered by the device's system thread with STATUS_IO_TIMEOUT once 5 s
// pass without another request arriving.
inline constexpr ULONG kIdleTimeout = code(0x807);
// Answers the u64 user address of this opener's mapping of the pool.
inline constexpr ULONG kMapping = code(0x808);
// Writes the input bytes at the start of the pool through its kernel address.
inline constexpr ULONG kWritePool = code(0x809);
// Sends an internal request to the device below that it parks, with a 2 s
// time-out, and completes with the send's status.
inline constexpr ULONG kSendDown = code(0x80A);
// Answers the u32 value of the Parameters key's "Mode" read at prepare.
inline constexpr ULONG kMode = code(0x80B);
// Takes the u32 of its input as this device's mode and stores it as "Mode"
// in the Parameters key, where the next prepare reads it.
inline constexpr ULONG kSetMode = code(0x80F);
// Answers the u32 thread id the in-caller-context callback saw, and the
// one the queue callback saw (8 bytes).
inline constexpr ULONG kThreads = code(0x80C);

// Stops the I/O target below cancelling what was sent, tries a send (which
// the stopped target refuses), starts the target again and completes with
// the refused send's status.
inline constexpr ULONG kStopTarget = code(0x80D);

// Forwarded unchanged to the device below, whose answer a completion routine
// passes on; a device with nothing below answers as kEcho.
inline constexpr ULONG kForwardEcho = code(0x80E);

// Held by the driver outside any queue (one at a time), so closing its
// handle cancels nothing; kReleaseHeld completes it with STATUS_SUCCESS.
// Both are taken as internal requests too.
inline constexpr ULONG kHold = code(0x810);
inline constexpr ULONG kReleaseHeld = code(0x811);
// Deletes a memory object, then deletes its handle again and handles 1 to 16.
inline constexpr ULONG kStaleHandles = code(0x812);

}  // namespace testdriver

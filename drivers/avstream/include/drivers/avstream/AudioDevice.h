#pragma once

// The driver's entry, its hooks over AVStream's dispatch, and the device
// object JxAvstreamAudioDevice with its Plug and Play and power dispatch
// and the internal requests it sends to the USB audio driver below.

#include <cstdint>

#include "drivers/avstream/AudioFormats.h"
#include "drivers/avstream/AudioPins.h"
#include "drivers/avstream/DeviceSupport.h"
#include "platform/ks/Ks.h"

namespace avstream {

using namespace platform::ks;

// Synchronous sends wait at most this long (100 ns units, relative).
constexpr LONGLONG kSyncTimeout = -5LL * 10 * 1000 * 1000;

class JxAvstreamAudioDevice {
public:
    PKSDEVICE device = nullptr;
    KEVENT requestEvent{};
    uint8_t* sharedBuffer = nullptr;
    uint32_t sharedBufferSize = 0;
    usbaudio::internal::AvstreamRingHeader* captureRing = nullptr;
    usbaudio::internal::AvstreamRingHeader* renderRing = nullptr;
    uint32_t productId = 0;
    bool usable = false;
    AudioRanges ranges;  // this device's own copy
    AudioFilterDescriptors descriptors;  // over ranges

    NTSTATUS PnpStart();
    void PnpStop();
    PDEVICE_OBJECT lowerDevice() const { return device ? device->NextDeviceObject : nullptr; }

    // One synchronous internal request to the USB audio driver, waiting on
    // event (the device's own when null); a request still pending after the
    // wait is cancelled and awaited, so it never outlives the caller's
    // buffers. information: bytes returned.
    NTSTATUS sendSync(ULONG code, const void* in, ULONG inSize, void* out, ULONG outSize, ULONG_PTR* information,
                      KEVENT* event = nullptr);
    // One asynchronous internal request: outstanding is raised before it
    // goes down, the completion routine lowers it. The reply, if any, is in
    // out when the completion routine runs. Returns the pass-down status
    // (STATUS_PENDING as a rule).
    NTSTATUS sendAsync(ULONG code, const void* in, ULONG inSize, KEVENT* event, IO_STATUS_BLOCK* iosb,
                       PIO_COMPLETION_ROUTINE completion, PVOID context, LONG* outstanding, void* out = nullptr,
                       ULONG outSize = 0);
    // An AVSM message for one pin kind (start, stop, shared buffer ready).
    NTSTATUS sendPinMessage(uint32_t id, uint32_t pinKind, KEVENT* event);
    NTSTATUS sendSetFormat(const PinFormat& format, uint32_t pinKind, KEVENT* event);
    // An AVSM message (12 to 28 bytes), reply in out.
    NTSTATUS sendMessage(const void* message, ULONG size, void* reply, ULONG replySize, ULONG_PTR* information);
};

JxAvstreamAudioDevice* audioDeviceOf(PKSDEVICE device);

// Driver-wide state, for tests of the dispatch (the module keeps one).
extern DeviceTable deviceTable;
ULONG osMajorVersion();

NTSTATUS DriverEntryImpl(PDRIVER_OBJECT driver, PUNICODE_STRING registryPath);

}  // namespace avstream

#pragma once

// Loads an AVStream driver library and stacks its devices above a lower
// device (the USB audio driver in the framework host, or a test's model);
// plays Plug and Play, power and the I/O that enters at the top of the stack.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/ks/Ks.h"

namespace platform::ks {

// The device below: handles each IRP that reaches it (completing it with
// IoCompleteRequest, now or later from any thread) and returns its status
// or STATUS_PENDING.
class LowerDevice {
public:
    virtual ~LowerDevice() = default;
    virtual NTSTATUS dispatch(PIRP irp) = 0;
};

// The version RtlGetVersion reports (10.0.19045 unless told).
void setOsVersionForTesting(ULONG major, ULONG minor, ULONG build);
// The next n stream-pointer clones fail for want of memory.
void failNextStreamPointerClonesForTesting(unsigned n);

class KsHost {
public:
    KsHost();
    ~KsHost();  // unloads a loaded driver
    KsHost(const KsHost&) = delete;
    KsHost& operator=(const KsHost&) = delete;

    NTSTATUS load(const std::string& libraryPath);
    // The driver's add-device routine for a new device above lower.
    NTSTATUS addDevice(std::shared_ptr<LowerDevice> lower, PKSDEVICE* device);
    NTSTATUS start(PKSDEVICE device);
    void stop(PKSDEVICE device);  // factories made with KSCREATE_ITEM_FREEONSTOP go
    void surpriseRemoval(PKSDEVICE device);
    // Orderly removal: the device object is deleted and its object bag freed.
    void removeDevice(PKSDEVICE device);
    NTSTATUS queryPower(PKSDEVICE device, ULONG deviceTo);
    void setPower(PKSDEVICE device, ULONG to, ULONG from);

    // Reference strings of the device's filter factories, in creation order.
    std::vector<std::string> factories(PKSDEVICE device) const;

    // I/O entering at the top of the device's stack, on a file object of
    // that name (null for a request without one). Each call waits for
    // completion.
    NTSTATUS create(PKSDEVICE device, const std::u16string& fileName, PFILE_OBJECT* file);
    NTSTATUS deviceControl(PKSDEVICE device, PFILE_OBJECT file, ULONG code, const void* in, ULONG inSize, void* out,
                           ULONG outSize, ULONG_PTR* information);
    NTSTATUS close(PKSDEVICE device, PFILE_OBJECT file);  // cleanup, then close

    // A pin of an open filter: the create carries the connect record for
    // pinId followed by the format (formatSize bytes).
    NTSTATUS createPin(PKSDEVICE device, PFILE_OBJECT filter, ULONG pinId, const void* format, ULONG formatSize,
                       PFILE_OBJECT* pin);
    // A property request (IOCTL_KS_PROPERTY) on a filter's or pin's file.
    NTSTATUS property(PKSDEVICE device, PFILE_OBJECT file, const void* request, ULONG requestSize, void* data,
                      ULONG dataSize, ULONG_PTR* information);
    // The pin's state through its connection property; AVStream takes it
    // there one step at a time.
    NTSTATUS setPinState(PKSDEVICE device, PFILE_OBJECT pin, ULONG state);
    ULONG pinState(PFILE_OBJECT pin) const;

    // The client's frames on a pin's queue: an input pin's carry dataUsed
    // bytes, an output pin's room for frameExtent. Arrival asks for
    // processing on this thread. Completed frames come back in order with
    // the bytes they hold (DataUsed).
    struct CompletedFrame {
        uint64_t id;
        NTSTATUS status;  // STATUS_CANCELLED when flushed at stop or close
        std::vector<uint8_t> data;
    };
    NTSTATUS submitFrame(PFILE_OBJECT pin, const void* data, ULONG dataUsed, ULONG frameExtent, uint64_t* id);
    std::vector<CompletedFrame> takeCompletedFrames(PFILE_OBJECT pin);
    size_t queuedFrames(PFILE_OBJECT pin) const;  // not yet completed
    // The pin object behind a pin's file (tests read its descriptor).
    const KSPIN* pinObject(PFILE_OBJECT pin) const;

    // The device node the device's filter interfaces are published under
    // (one per factory and category, opened at the top of the stack);
    // without one none is published.
    void setDeviceInstance(PKSDEVICE device, const std::string& instanceId);

    // Removes every device, calls the unload routine, unloads the library.
    void unload();
    bool loaded() const;

private:
    struct State;
    std::unique_ptr<State> state_;
};

}  // namespace platform::ks

#pragma once

// Loads an AVStream driver library and stacks its devices above a lower
// device (the USB audio driver in the framework host, or a test's model);
// plays Plug and Play, power and the I/O that enters at the top of the stack.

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

    // Removes every device, calls the unload routine, unloads the library.
    void unload();
    bool loaded() const;

private:
    struct State;
    std::unique_ptr<State> state_;
};

}  // namespace platform::ks

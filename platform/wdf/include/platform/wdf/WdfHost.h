#pragma once

// Loads a driver library and plays the system around it: plug and play,
// power, the Parameters key, and fault injection into framework calls.

#include <functional>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/deviceio/DeviceIo.h"
#include "platform/wdf/Wdf.h"

namespace platform::wdf {

// The nth call (1 = the next) of the named framework function, counted from
// now, returns status instead of doing its work. Several rules may stand.
void injectFailure(const std::string& function, unsigned nth, NTSTATUS status);
void clearInjections();

// Device-control requests with this code, sent through an open handle, that
// a driver keeps pending: not completed when its dispatch of them returned.
// Lets a test wait until a reader's request is in the driver's hands.
size_t parkedDeviceControls(ULONG code);

struct DeviceDescription {
    deviceio::DeviceNode node;  // instance id, parent, hardware ids, description
};

class DriverHost {
public:
    // Starts the dispatch-level workers (two unless told otherwise). They wait
    // on the clock: install its mode first, and destroy the host before
    // changing it.
    explicit DriverHost(unsigned dispatchWorkers = 2);
    ~DriverHost();  // unloads a loaded driver
    DriverHost(const DriverHost&) = delete;
    DriverHost& operator=(const DriverHost&) = delete;

    // The driver's Parameters key, seeded and read by tests.
    void setParameter(const std::string& name, ULONG value);
    std::optional<ULONG> parameter(const std::string& name) const;
    // The whole key replaced by values: what the driver wrote is gone.
    void resetParameters(const std::map<std::string, ULONG>& values);

    // dlopen, then DriverEntry; a failing DriverEntry unloads again.
    NTSTATUS load(const std::string& libraryPath, const std::string& serviceName = "KasmoSim");

    // EvtDriverDeviceAdd for a new device node; lower: the device below it
    // in its stack (its I/O target), or none.
    NTSTATUS addDevice(const DeviceDescription& description, WDFDEVICE* device, WDFDEVICE lower = nullptr);
    // Prepare hardware, then D0 entry from D3Final; the device's interfaces
    // are published once both succeed. A failure releases the hardware.
    NTSTATUS start(WDFDEVICE device);
    NTSTATUS prepareHardware(WDFDEVICE device);
    NTSTATUS d0Entry(WDFDEVICE device, WDF_POWER_DEVICE_STATE previous);
    NTSTATUS d0Exit(WDFDEVICE device, WDF_POWER_DEVICE_STATE target);
    void surpriseRemoval(WDFDEVICE device);
    // An internal device-control request to the device, as the driver above
    // it in its stack sends one (no file object; input and output share one
    // system buffer). Waits until the driver completes it, so a request the
    // driver parks is sent from a thread of its own; information receives
    // the bytes returned. delivered runs once the driver's dispatch has
    // taken the request (a sender keeping several in order waits for it).
    NTSTATUS sendInternal(WDFDEVICE device, ULONG code, const void* input, uint32_t inputSize, void* output,
                          uint32_t outputSize, uint32_t* information,
                          const std::function<void()>& delivered = {});
    // As sendInternal without waiting: returns once the driver's dispatch
    // has taken the request. done runs once, on the thread that completes
    // it: this one when the dispatch completes it at once, else the driver's
    // (which may hold its own locks then). output holds information bytes,
    // valid only during the call.
    using InternalDone = std::function<void(NTSTATUS status, const uint8_t* output, uint32_t information)>;
    void sendInternalAsync(WDFDEVICE device, ULONG code, const void* input, uint32_t inputSize, uint32_t outputSize,
                           InternalDone done);
    // Opens a file on the device directly, as a driver stacked above it
    // passes an open down (fileName as deviceio hands it to an endpoint).
    NTSTATUS openFile(WDFDEVICE device, const std::u16string& fileName, std::unique_ptr<deviceio::OpenFile>* file);
    NTSTATUS releaseHardware(WDFDEVICE device);
    // Orderly removal: interfaces withdrawn, D0 exit to D3Final (if in D0),
    // release hardware (if prepared), open files closed, device deleted.
    void removeDevice(WDFDEVICE device);
    // Surprise removal: interfaces withdrawn, surprise removal callback,
    // then as removeDevice.
    void unplugDevice(WDFDEVICE device);

    // Removes every device, deletes the driver, waits for system threads,
    // unloads the library. Returns the problems found: leaked pool per tag,
    // system threads still running, violations recorded meanwhile.
    std::vector<std::string> unload();

    bool loaded() const;
    WDFDRIVER driver() const;
    // The idle timeout a device assigned (0 when none).
    ULONG idleTimeoutMs(WDFDEVICE device) const;
    // Paths of the interfaces the device publishes while started.
    std::vector<std::string> interfacePaths(WDFDEVICE device) const;

private:
    struct State;
    std::unique_ptr<State> state_;
};

}  // namespace platform::wdf

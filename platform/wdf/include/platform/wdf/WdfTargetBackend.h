#pragma once

// I/O targets whose far end is not a framework device: the USB target's
// device and pipe objects. Requests sent to such a target go through the
// framework's bookkeeping (send options, time-outs, cancellation, completion
// routines) and are served by the backend, which completes each one later.

#include <string>

#include "platform/wdf/Wdf.h"

struct WDF_USB_REQUEST_COMPLETION_PARAMS;

namespace platform::wdf {

// One request in flight through a backend target.
using SentToken = void*;

class TargetBackend {
public:
    virtual ~TargetBackend() = default;
    // A request was sent; complete it with completeSent, now or later.
    virtual void sent(SentToken token, WDFREQUEST request) = 0;
    // The framework wants it back (cancel, time-out, target stop): complete
    // it soon, with STATUS_CANCELLED unless it finished meanwhile.
    virtual void cancel(SentToken token) = 0;
    // WdfIoTargetStart and WdfIoTargetStop on the target.
    virtual void started() {}
    virtual void stopped() {}
    // The target object is being deleted (with its parent, or by
    // WdfObjectDelete); children's backends hear it before their parent's.
    // Cancels on other threads have returned by then, and none start after.
    virtual void deleted() {}
};

// The backend must outlive the target object.
WDFIOTARGET createBackendTarget(WDFOBJECT parent, TargetBackend* backend);
// The device instance id the host added the device with ("" when none).
std::string deviceInstanceId(WDFDEVICE device);
// Ends a sent request: its completion routine runs on this thread.
void completeSent(SentToken token, NTSTATUS status, ULONG_PTR information,
                  WDF_USB_REQUEST_COMPLETION_PARAMS* usbCompletion = nullptr);

}  // namespace platform::wdf

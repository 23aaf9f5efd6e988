#pragma once

// The USB audio driver in the framework host as the device below an
// AVStream device, and the device's interfaces re-published so that opens
// through platform/deviceio enter at the top of the stack.

#include <memory>
#include <vector>

#include "platform/deviceio/DeviceIo.h"
#include "platform/ks/KsHost.h"
#include "platform/wdf/WdfHost.h"

namespace platform::ks {

// Internal requests are sent from a thread of their own (the driver may
// hold them) and completed at dispatch level; opens, device control,
// cleanup and close on a forwarded file object reach the framework device's
// own file.
std::shared_ptr<LowerDevice> makeFrameworkLower(wdf::DriverHost& host, WDFDEVICE device);

// Replaces each of the lower device's interfaces with one whose opens enter
// at the top of the AVStream device's stack (the host must outlive them).
void publishAbove(KsHost& host, PKSDEVICE device, const std::vector<deviceio::InterfaceInfo>& interfaces);

}  // namespace platform::ks

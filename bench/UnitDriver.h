#pragma once

// A USB audio driver started on the simulated unit's device node.

#include <benchmark/benchmark.h>

#include "platform/deviceio/DeviceIo.h"
#include "platform/wdf/WdfHost.h"

// The unit's product; a prefix of its device node's instance id.
inline constexpr const char* kUnitInstance = "USB\\VID_0E41&PID_4247";

// The last present device node whose instance id starts with prefix.
inline platform::wdf::DeviceDescription unitDeviceNode(const char* prefix = kUnitInstance) {
    platform::wdf::DeviceDescription d;
    for (const auto& n : platform::deviceio::presentDevices()) {
        if (n.instanceId.find(prefix) == 0) d.node = n;
    }
    return d;
}

// Loads the driver at path into host and starts it on the unit's node.
inline bool startDriverOnUnit(platform::wdf::DriverHost& host, const char* path, WDFDEVICE* device,
                              const char* prefix = kUnitInstance) {
    return NT_SUCCESS(host.load(path)) && NT_SUCCESS(host.addDevice(unitDeviceNode(prefix), device)) &&
           NT_SUCCESS(host.start(*device));
}

// The same for a benchmark: false, and the benchmark skipped with the
// reason, when the driver does not load or does not start.
inline bool startDriverOnUnit(benchmark::State& state, platform::wdf::DriverHost& host, const char* path,
                              WDFDEVICE* device) {
    if (!NT_SUCCESS(host.load(path))) {
        state.SkipWithError("driver not loaded");
        return false;
    }
    if (!NT_SUCCESS(host.addDevice(unitDeviceNode(), device)) || !NT_SUCCESS(host.start(*device))) {
        state.SkipWithError("driver not started");
        return false;
    }
    return true;
}

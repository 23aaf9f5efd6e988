#pragma once

#include <algorithm>
#include <functional>
#include <vector>

#include "platform/kernel/KernelSim.h"
#include "platform/ks/Ks.h"
#include "platform/ks/KsHost.h"

namespace platform::ks {

struct IrpExtra {
    std::vector<uint8_t> buffer;  // the system buffer of a built request
    PVOID output = nullptr;
    ULONG outputSize = 0;
    PDRIVER_CANCEL cancel = nullptr;
    std::function<void(PIRP)> onComplete;  // set by the host for its own requests
};

// A device object standing for a LowerDevice (HostData points at it).
LowerDevice* lowerOf(PDEVICE_OBJECT device);

struct OsVersion {
    ULONG major, minor, build;
};
OsVersion osVersion();

}  // namespace platform::ks

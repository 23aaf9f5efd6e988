#pragma once

// What the USB audio driver's message fuzz targets share: the simulated
// unit's device node, the requests that end what the AVStream driver's pins
// leave pending, and one input through the harness, where any kernel
// violation is a crash.

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <string>
#include <vector>

#include "platform/deviceio/DeviceIo.h"
#include "platform/wdf/DriverIoHarness.h"

namespace driver_fuzz {

inline std::vector<uint8_t> words(std::initializer_list<uint32_t> w) {
    std::vector<uint8_t> bytes(4 * w.size());
    std::memcpy(bytes.data(), std::data(w), bytes.size());
    return bytes;
}

// The present device whose instance id starts with prefix.
inline platform::deviceio::DeviceNode nodeOf(const std::string& prefix) {
    platform::deviceio::DeviceNode node;
    for (const auto& n : platform::deviceio::presentDevices()) {
        if (n.instanceId.find(prefix) == 0) {
            node = n;
        }
    }
    return node;
}

// Position requests wait for their pin's stop.
inline void stopPinsAtTheEnd(platform::wdf::HarnessOptions& options) {
    for (uint32_t pin : {1u, 2u}) {
        options.finalInternal.emplace_back(0x80002000, words({16, 0x90000004, 0, pin}));
    }
}

inline int runInput(platform::wdf::DriverIoHarness& harness, const uint8_t* data, size_t size) {
    if (!harness.ready()) {
        fprintf(stderr, "the driver did not start\n");
        abort();
    }
    const auto problems = harness.run(data, size);
    for (const auto& p : problems) {
        fprintf(stderr, "%s\n", p.c_str());
    }
    if (!problems.empty()) {
        abort();
    }
    return 0;
}

}  // namespace driver_fuzz

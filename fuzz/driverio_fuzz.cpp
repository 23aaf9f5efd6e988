// Arbitrary device-control codes, lengths and bytes sent through the device
// I/O layer to the framework's test driver; any kernel violation is a crash.
// The drivers' own targets use the same harness with their library.

#include <cstdio>
#include <cstdlib>

#include "TestDriverCodes.h"
#include "platform/wdf/DriverIoHarness.h"

namespace {

platform::wdf::DriverIoHarness& harness() {
    static auto* h = [] {
        platform::wdf::HarnessOptions options;
        options.library = KASMO_TEST_DRIVER;
        options.device.node.instanceId = "USB\\VID_0E41&PID_4247\\FUZZ";
        options.fileNames = {"", "\\Callback"};
        // The driver's deliberate faults, and the hold, which no close ends.
        options.skipCodes = {testdriver::kCompleteTwice, testdriver::kLeak, testdriver::kWaitAtDispatch,
                             testdriver::kHold, testdriver::kStaleHandles};
        return new platform::wdf::DriverIoHarness(options);
    }();
    return *h;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const auto problems = harness().run(data, size);
    for (const auto& p : problems) {
        fprintf(stderr, "%s\n", p.c_str());
    }
    if (!problems.empty()) {
        abort();
    }
    return 0;
}

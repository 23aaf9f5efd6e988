// Descriptor bytes searched for the DFU functional descriptor.
#include <cstddef>
#include <cstdint>

#include "devicelib/control/JxUsbControlEndpoint.h"

// Searches at most the first 65535 input bytes and traps unless the returned length lies between 0
// and 9.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    devicelib::control::DfuFunctionalDescriptor d;
    const int32_t n = devicelib::control::findDfuFunctionalDescriptor(data, int32_t(size > 65535 ? 65535 : size), d);
    if (n < 0 || n > 9) __builtin_trap();
    return 0;
}

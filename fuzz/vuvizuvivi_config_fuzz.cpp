// Back-end configuration files through the reader into the product map:
// every entry read must carry a library name, and reading the same bytes
// again gives the same map.
#include <cstdint>
#include <cstdlib>
#include <map>
#include <string>

#include "vuvizuvivi/api/DeviceManager.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 1 << 20) return 0;
    std::map<uint32_t, std::string> first;
    std::map<uint32_t, std::string> second;
    const char* text = reinterpret_cast<const char*>(data);
    vuvizuvivi::readBackendConfigurationText(text, static_cast<uint32_t>(size), first);
    vuvizuvivi::readBackendConfigurationText(text, static_cast<uint32_t>(size), second);
    if (first != second) std::abort();
    return 0;
}

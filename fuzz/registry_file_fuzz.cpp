// Any bytes as the registry file: what loads dumps to a text that loads to
// the same store again.

#include <cstdlib>
#include <string>

#include "platform/registry/Registry.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    namespace reg = platform::registry;
    static const bool ready = [] {
        reg::useInMemory();
        return true;
    }();
    if (!ready || size > 1u << 16) return 0;
    reg::load(std::string(reinterpret_cast<const char*>(data), size));
    const std::string first = reg::dump();
    if (reg::load(first) != 0) std::abort();
    if (reg::dump() != first) std::abort();
    return 0;
}

// Host-preference values as the registry may hold them: any bytes, longer
// than the read allows, unterminated, not a number.

#include <cstdlib>
#include <string>

#include "asio/ComServer.h"
#include "platform/registry/Registry.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    namespace reg = platform::registry;
    static const bool ready = [] {
        reg::useInMemory();
        return reg::createKey(reg::Root::LocalMachine, "SOFTWARE\\ASIO\\ASIO Kasmo\\HostPrefs") == reg::kOk;
    }();
    if (!ready || size > 4096) return 0;
    const std::string key = "SOFTWARE\\ASIO\\ASIO Kasmo\\HostPrefs";
    reg::setValue(reg::Root::LocalMachine, key, "DebugFlags", reg::kTypeString, data, static_cast<uint32_t>(size));
    const int32_t v = asio::readHostPref("DebugFlags", 77, "ASIO Kasmo");
    if (size > 256) {
        // Too long: the default, written back as text.
        char buf[16];
        uint32_t len = sizeof buf;
        if (v != 77 || reg::queryValue(reg::Root::LocalMachine, key, "DebugFlags", nullptr, buf, &len) != reg::kOk ||
            std::string(buf, len) != "77") {
            std::abort();
        }
    } else if (v != asio::parseHostPref(data, static_cast<uint32_t>(size))) {
        std::abort();
    }
    return 0;
}

// Hardware-id strings through the parser: ids found are 16-bit, and a text
// without "USB" or "usb" gives none.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "vuvizuvivi/api/DeviceManager.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    uint32_t vid = 0x10000;
    uint32_t pid = 0x10000;
    const bool ok = vuvizuvivi::parseHardwareId(text, vid, pid);
    if (ok && (vid > 0xFFFF || pid > 0xFFFF)) std::abort();
    if (ok && text.find("USB") == std::string::npos && text.find("usb") == std::string::npos) std::abort();
    return 0;
}

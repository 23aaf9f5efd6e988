// What the device side reads from the system and the unit before it trusts
// anything: the device path or instance id text (vid, pid, place) and the
// running image's identity in a port-mode reply, with its version text.
// Input: text up to the first NUL, then the reply bytes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "devicelib/usbdevice/JxDeviceCenter_Win.h"
#include "devicelib/usbdevice/JxKasmoDevice.h"
#include "platform/deviceio/UsbDevices.h"

using namespace devicelib::usbdevice;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const uint8_t* nul = static_cast<const uint8_t*>(std::memchr(data, 0, size));
    const size_t textSize = nul != nullptr ? size_t(nul - data) : size;
    const std::string text(reinterpret_cast<const char*>(data), textSize);

    uint16_t vid = 0, pid = 0;
    JxDeviceCenter_Win::parseVidPid(text, vid, pid);
    uint8_t bus = 0;
    std::vector<uint8_t> ports;
    const bool place = platform::deviceio::parseUsbPlace(text, bus, ports);
    const uint32_t instance = JxDeviceCenter_Win::instanceOfPlace(text);
    if (place != (instance != 0)) std::abort();  // a place always has an instance

    if (nul == nullptr) return 0;
    uint8_t reply[64] = {};
    const size_t rest = size - textSize - 1;
    std::memcpy(reply, nul + 1, rest < sizeof reply ? rest : sizeof reply);
    ImageIdentity id;
    if (decodeImageIdentity(reply, id)) {
        if (std::memchr(id.name, 0, sizeof id.name) == nullptr) std::abort();
        if (id.name[0] == '!' && std::strlen(id.name) > 4) std::abort();
        const JxString version = firmwareVersionText(id.version, id.build);
        if (version.length() == 0 || version.length() > 63) std::abort();
    }
    return 0;
}

// Configuration descriptor sets through the USB audio driver's walks: the
// Audio Class 2 probe and the endpoint search of every setting the set may
// name, each over a copy of exactly the bytes given.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>

#include "drivers/usbaudio/Frame.h"
#include "drivers/usbaudio/MessageDevice.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::unique_ptr<uint8_t[]> exact(new uint8_t[size ? size : 1]);
    if (size) {
        std::memcpy(exact.get(), data, size);
    }
    (void)usbaudio::hasAudio2Association(exact.get(), size);
    for (UCHAR i = 0; i < 4; ++i) {
        for (UCHAR a = 0; a < 3; ++a) {
            usbaudio::SettingEndpoints e;
            if (usbaudio::findSettingEndpoints(exact.get(), size, i, a, &e) == STATUS_SUCCESS) {
                for (auto* d : {e.isoIn, e.isoOut, e.bulkIn, e.bulkOut, e.interruptIn, e.interruptOut}) {
                    if (d) {
                        // Every endpoint found lies wholly inside the bytes.
                        const auto* p = reinterpret_cast<const uint8_t*>(d);
                        if (p < exact.get() || p + sizeof(USB_ENDPOINT_DESCRIPTOR) > exact.get() + size) {
                            __builtin_trap();
                        }
                    }
                }
            }
        }
    }
    return 0;
}

// Callback records as the driver could return them, through the back-end's
// dispatch: a registration is only ever called with a record whose size
// field lies within the bytes returned, and keyed type-0 registrations only
// with a record that has a byte 15 equal to their key.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "vuvizuvivi/backend/Backend.h"

namespace {

using namespace vuvizuvivi;

struct Check {
    uint32_t length = 0;
    int32_t key = 0;
    static void called(void* context, const void* record) {
        const auto* c = static_cast<const Check*>(context);
        const uint32_t size = readU32(record);
        if (size < 12 || size > c->length) std::abort();
        if (c->key != 0 && (size < 16 || static_cast<const uint8_t*>(record)[15] != c->key)) std::abort();
    }
};

class Device : public backend::VuvizuviviDevice {
public:
    Device() {
        for (uint32_t t : {0u, 2u, 3u, 5u}) caps_.declare(t);
    }
    int32_t getDevCaps(void*, uint32_t) override { return 0; }
    int32_t getAppId(uint32_t*) override { return 0; }
    int32_t message(const void*, void*, uint32_t, uint32_t*) override { return 0; }
    int32_t surpriseRemoval() override { return 0; }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > backend::kCallbackBufferSize) return 0;
    static Device device;
    static Check any, keyed, asio, debug;
    static bool registered = [] {
        keyed.key = 0x42;
        device.registerCallback(Check::called, &any, 0, 0);
        device.registerCallback(Check::called, &keyed, 0, 0x42);
        device.registerCallback(Check::called, &asio, 3, 0);
        device.registerCallback(Check::called, &debug, 2, 0);
        return true;
    }();
    (void)registered;
    // The exact bytes returned, in a buffer of that length only.
    std::vector<uint8_t> record(data, data + size);
    any.length = keyed.length = asio.length = debug.length = static_cast<uint32_t>(size);
    device.dispatchCallback(record.data(), static_cast<uint32_t>(size));
    return 0;
}

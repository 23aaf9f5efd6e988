// Descriptor records of any content (names without a terminator, any
// product id, any count and record size) through the applet's unit bag,
// its pipes and the device list's naming and selection.

#include <cstring>
#include <vector>

#include "controlpanel/Applet.h"
#include "controlpanel/MavlinDevice.h"

namespace {

namespace vz = vuvizuvivi;

// The callbacks take no context argument, so they find the current input through two globals. Its
// words at 0, 4 and 8 give the version, unit count and record size, and the bytes from 12 on are
// the records. The bag is filled through the callbacks, each record is wrapped as a device, and
// the resulting list goes to the text and selection functions.
const uint8_t* gData = nullptr;
size_t gSize = 0;

// Bytes past the end count as zero: with only 34 12 left the result is 0x1234.
uint32_t word(size_t at) {
    uint32_t v = 0;
    for (size_t i = 0; i < 4 && at + i < gSize; ++i) v |= uint32_t{gData[at + i]} << (8 * i);
    return v;
}

int32_t init() { return 0; }
int32_t cleanup() { return 0; }
int32_t version(uint32_t* v) {
    *v = word(0);
    return 0;
}
// Reports 0 to 63 units. An odd word at 8 is passed on as the record size, so 0xFFFFFFFF becomes
// -1; an even one gives 532.
int32_t count(int32_t* n, int32_t* size) {
    *n = static_cast<int32_t>(word(4) % 64);
    *size = (word(8) & 1) ? static_cast<int32_t>(word(8)) : 532;
    return 0;
}
int32_t descriptors(void* buffer, uint32_t length) {
    const size_t records = gSize > 12 ? gSize - 12 : 0;
    std::memset(buffer, 0, length);
    if (records) std::memcpy(buffer, gData + 12, std::min<size_t>(records, length));
    return 0;
}
int32_t openPipe(uint32_t number, vz::VuvizuviviPipe* pipe) {
    // Odd unit numbers fail to open; even ones get a non-null handle that no callback
    // dereferences.
    if (number & 1) return vz::kVzNotFound;
    *pipe = reinterpret_cast<void*>(uintptr_t{number} | 0x1000);
    return 0;
}
int32_t closePipe(vz::VuvizuviviPipe) { return 0; }
int32_t message(vz::VuvizuviviPipe, const void*, void*, uint32_t, uint32_t*) { return vz::kVzUnavailable; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    gData = data;
    gSize = size;
    vz::VuvizuviviLibrary l;
    l.init = init;
    l.cleanup = cleanup;
    l.getVersion = version;
    l.getDescriptorCount = count;
    l.getDescriptors = descriptors;
    l.openPipe = openPipe;
    l.closePipe = closePipe;
    l.message = message;
    controlpanel::MavlinDeviceBag bag(l);
    std::vector<controlpanel::ListedUnit> units;
    for (size_t i = 0; i < bag.count(); ++i) {
        controlpanel::MavlinDevice d(l, *bag.record(i));
        uint32_t ppq = 0;
        d.getPacketsPerQuantum(&ppq);
        units.push_back({d.productId(), d.name(), d.deviceNumberText()});
    }
    const auto texts = controlpanel::deviceListTexts(units);
    const int chosen = controlpanel::preselectUnit(units, static_cast<uint16_t>(word(0)));
    // The choice must be negative exactly when the list is empty, and otherwise a valid index.
    if (texts.size() != units.size() || chosen >= static_cast<int>(units.size()) || (units.empty() != (chosen < 0)))
        __builtin_trap();
    return 0;
}

// A preset file read by the offline edit buffer from arbitrary bytes: no
// crash, and whatever it adopts writes out and reads back.

#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "edlib/notifications/JxEdLibNotificationCenter.h"
#include "editbuffer/KasmoEditBufferContext.h"

namespace {

class Owner : public IKasmoEditBufferOwner {
public:
    JxEdLibNotificationCenter* notificationCenter() override { return &centre; }
    JxEdLibModelDefs* modelDefs() override { return nullptr; }
    JxString applicationName() override { return "fuzz"; }
    uint32_t applicationVersion() override { return 1; }
    void recordHardwareChange() override {}
    JxEdLibNotificationCenter centre;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 1 << 20) return 0;
    static Owner owner;
    KasmoEditBufferContext context(&owner, "OFFLINE", 0x210007, "");
    const JxBuffer file(data, static_cast<uint32_t>(size));
    if (context.loadPresetFromBuffer(file) < 0) return 0;
    JxBuffer out;
    if (context.savePresetToBuffer(out) < 0) abort();
    KasmoEditBufferContext again(&owner, "OFFLINE", 0x210007, "");
    if (again.loadPresetFromBuffer(out) < 0) abort();
    return 0;
}

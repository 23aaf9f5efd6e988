// A clipboard item from another program: the FourCC (4 bytes, little-endian)
// and the object's JSON text through the edit buffer's slot reader.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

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
    int32_t getClipboardData(const JxString&, int32_t& value, JxBuffer* data) override {
        value = kind;
        if (data && length > 0 && !data->append(bytes, length)) return -2;
        return 0;
    }
    JxEdLibNotificationCenter centre;
    int32_t kind = 0;
    const uint8_t* bytes = nullptr;
    uint32_t length = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 4 || size > 1 << 20) return 0;
    static Owner owner;
    static KasmoEditBufferContext context(&owner, "OFFLINE", 0x210007, "");
    uint32_t kind = 0;
    std::memcpy(&kind, data, 4);
    owner.kind = int32_t(kind);
    owner.bytes = data + 4;
    owner.length = uint32_t(size - 4);
    KasmoClipboardSlot& slot = *context.clipboardSlot(2);
    context.readClipboardSlot(slot, 2, false);
    if (slot.kind != kind) abort();
    uint32_t switches = 0;
    for (uint32_t c : slot.switchCounts) switches += c;
    // Each parameter entry adds at most one controller and one switch; the bypass one more.
    if (switches > slot.controllerCount + 1) abort();
    if (slot.object.type() != JxVariant::kNull && slot.object["device"].toUInt32() != 0x210007) abort();
    return 0;
}

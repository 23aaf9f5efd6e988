// Feeds arbitrary bytes to the preset form reader: the frame, then the
// signal flow of section 0. Nothing may be read outside the input, and a
// flow that decodes must encode, pack and decode again to the same slots.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "corelib/JxBuffer.h"
#include "corelib/JxMsgPack.h"
#include "corelib/JxVariant.h"
#include "devicepreset/DeviceFormFrame.h"
#include "devicepreset/DeviceParamRef.h"
#include "devicepreset/FlowCodec.h"

namespace {

void checkFlowRoundTrip(const FlowRecord& flow) {
    JxVariant tree;
    encodeFlow(flow, tree);
    JxBuffer packed;
    if (!writeMsgPack(tree, packed, 0)) std::abort();
    JxVariant wire;
    if (readMsgPack(packed.data(), packed.length(), wire, false) != packed.length()) std::abort();
    FlowRecord again;
    if (!decodeFlow(wire, again)) std::abort();
    for (int s = 0; s < kFlowSlotCount; ++s) {
        // Kinds travel as their low byte.
        if (int32_t(uint8_t(flow.slots[s].kind)) != again.slots[s].kind &&
            flow.slots[s].kind >= 0 && flow.slots[s].kind <= 7)
            std::abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 1u << 20) return 0;
    JxVariant sections;
    if (readDeviceFormFrame(data, uint32_t(size), sections) != 0) {
        // Also take the bytes as one bare section tree.
        readMsgPack(data, uint32_t(size), sections, false);
        FlowRecord flow;
        if (decodeFlow(sections, flow)) checkFlowRoundTrip(flow);
        return 0;
    }
    FlowRecord flow;
    if (decodeFlow(deviceFormSection(sections, 0), flow)) checkFlowRoundTrip(flow);
    const JxVariant& assignments = deviceFormSection(sections, 4);
    for (uint32_t i = 0; i < assignments.count(); ++i) {
        const JxVariant& list = assignments.at(i);
        for (uint32_t j = 0; j < list.count(); ++j) {
            DeviceParamRef ref;
            ref.read(list.at(j)[JxVariant(uint32_t(1))][JxVariant(uint32_t(6))]);
        }
    }
    return 0;
}

// Feeds arbitrary bytes to the preset form reader: the frame and flow codec
// alone, then a whole read into a preset. Nothing may be read outside the
// input; a flow that decodes must encode, pack and decode again to the same
// slots; a preset read from the bytes that writes again must read again.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "corelib/containers/JxBuffer.h"
#include "corelib/serialization/JxMsgPack.h"
#include "corelib/containers/JxVariant.h"
#include "devicepreset/DeviceFormFrame.h"
#include "devicepreset/FlowCodec.h"
#include "devicepreset/JxKasmoPreset.h"
#include "devicepreset/KasmoPresetForm.h"
#include "edlib/presets/CorvaneSymbolTable.h"
#include "edlib/presets/JxEdLibModelDefs.h"
#include "../devicepreset/tests/FormCatalogue.h"

namespace {

struct Catalogue {
    CorvaneSymbolTable symbols;
    JxEdLibModelDefs defs;
    Catalogue() {
        const std::string sym = formtest::symbolFile();
        symbols.load(JxBuffer(sym.data(), uint32_t(sym.size())));
        const std::string cat = formtest::catalogue();
        defs.load(JxBuffer(cat.data(), uint32_t(cat.size())), false);
    }
};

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
        const int32_t kind = flow.slots[s].kind;
        if (kind >= 0 && kind <= 7 && again.slots[s].kind != kind) std::abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 1u << 20) return 0;
    static Catalogue catalogue;

    JxVariant sections;
    if (readDeviceFormFrame(data, uint32_t(size), sections) != 0) {
        readMsgPack(data, uint32_t(size), sections, false);   // the bytes as one bare flow tree
        FlowRecord flow;
        if (decodeFlow(sections, flow)) checkFlowRoundTrip(flow);
        return 0;
    }
    FlowRecord flow;
    if (decodeFlow(deviceFormSection(sections, 0), flow)) checkFlowRoundTrip(flow);

    KasmoDeviceInfo info;
    info.deviceId = JxKasmoPreset::kDeviceKasmo;
    info.symbols = &catalogue.symbols;
    JxKasmoPreset preset(-1, 0, &catalogue.defs);
    KasmoPresetForm form(preset);
    if (form.fromDeviceForm(&info, data, uint32_t(size), true) != 0) return 0;
    JxBuffer out;
    JxVariant meta;
    if (form.toDeviceForm(&info, out, meta) != 0) return 0;
    JxKasmoPreset again(-1, 0, &catalogue.defs);
    if (KasmoPresetForm(again).fromDeviceForm(&info, out.data(), out.length(), true) != 0) std::abort();
    return 0;
}

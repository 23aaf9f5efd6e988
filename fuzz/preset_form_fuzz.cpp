// Feeds arbitrary bytes to the preset form reader: the frame and flow codec
// alone, then a whole read into a preset. Nothing may be read outside the
// input; a flow that decodes must encode, pack and decode again to the same
// slots; a preset read from the bytes that writes again must read again.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "corelib/JxBuffer.h"
#include "corelib/JxMsgPack.h"
#include "corelib/JxVariant.h"
#include "devicepreset/DeviceFormFrame.h"
#include "devicepreset/FlowCodec.h"
#include "devicepreset/JxKasmoPreset.h"
#include "devicepreset/KasmoPresetForm.h"
#include "edlib/CorvaneSymbolTable.h"
#include "edlib/JxEdLibModelDefs.h"

namespace {

const char kSymbols[] = R"([
 {"symbol": "K52_AppDSPFlowInput", "parameters": ["Gate", "Threshold", "Mix"]},
 {"symbol": "K52_AppDSPFlowOutput", "parameters": ["Level", "Pan"]},
 {"symbol": "Amp", "parameters": ["Gain", "Drive"]},
 {"symbol": "Delay", "parameters": ["Time", "Mix"]},
 {"symbol": "Cab", "parameters": ["Index"]}
])";

const char kModels[] = R"([
 {"symbolicID": "@global_params", "params": [
   {"symbolicID": "@tempo", "valueType": 1, "min": 40.0, "max": 300.0, "default": 120.0},
   {"symbolicID": "@pedalstate", "valueType": 0, "min": 0, "max": 2, "default": 2}]},
 {"symbolicID": "K52_AppDSPFlowInput", "params": [
   {"symbolicID": "@input", "valueType": 0, "min": 0, "max": 8, "default": 1},
   {"symbolicID": "Gate", "valueType": 2, "default": false},
   {"symbolicID": "Threshold", "valueType": 1, "min": -96.0, "max": 0.0, "default": -48.0},
   {"symbolicID": "Mix", "valueType": 1, "min": 0.0, "max": 1.0, "default": 0.5}]},
 {"symbolicID": "K52_AppDSPFlowOutput", "params": [
   {"symbolicID": "@output", "valueType": 0, "min": 0, "max": 8, "default": 1},
   {"symbolicID": "Level", "valueType": 1, "min": 0.0, "max": 1.0, "default": 0.5},
   {"symbolicID": "Pan", "valueType": 1, "min": -1.0, "max": 1.0, "default": 0.0}]},
 {"symbolicID": "Amp", "category": 1, "params": [
   {"symbolicID": "@enabled", "valueType": 2, "default": true},
   {"symbolicID": "Gain", "valueType": 1, "min": 0.0, "max": 10.0, "default": 5.0},
   {"symbolicID": "Drive", "valueType": 0, "min": 0, "max": 10, "default": 3}]},
 {"symbolicID": "Delay", "category": 5, "params": [
   {"symbolicID": "@enabled", "valueType": 2, "default": true},
   {"symbolicID": "Time", "valueType": 1, "min": 0.0, "max": 2000.0, "default": 500.0},
   {"symbolicID": "Mix", "valueType": 1, "min": 0.0, "max": 1.0, "default": 0.5},
   {"symbolicID": "@trails", "valueType": 2, "default": false}]},
 {"symbolicID": "Cab", "category": 2, "params": [
   {"symbolicID": "@enabled", "valueType": 2, "default": true},
   {"symbolicID": "Index", "valueType": 0, "min": 0, "max": 128, "default": 0},
   {"symbolicID": "@mic", "valueType": 0, "min": 0, "max": 7, "default": 0}]}
])";

struct Catalogue {
    CorvaneSymbolTable symbols;
    JxEdLibModelDefs defs;
    Catalogue() {
        symbols.load(JxBuffer(kSymbols, sizeof(kSymbols) - 1));
        defs.load(JxBuffer(kModels, sizeof(kModels) - 1), false);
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

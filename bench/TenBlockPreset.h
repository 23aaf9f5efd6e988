/*
 * Generates JSON text for ten models, loads it into one process-wide catalogue and fills presets
 * from it. The catalogue is built on first use; the device info points at its symbols and each
 * preset is given its definitions, so neither has to own them. One loop writes the parameter names
 * for both texts, which keeps the symbol lists and the model definitions in step.
 */
#pragma once

// A preset of ten blocks (ten models of twelve float parameters each, plus
// input and output, two assignments) and its catalogue, for the preset
// benchmarks.

#include <string>

#include "corelib/containers/JxBuffer.h"
#include "devicepreset/JxKasmoPreset.h"
#include "devicepreset/KasmoPresetForm.h"
#include "edlib/presets/CorvaneSymbolTable.h"
#include "edlib/presets/JxEdLibModelDefs.h"

namespace tenblock {

// Ten models of twelve float parameters each, plus input and output.
struct Catalogue {
    CorvaneSymbolTable symbols;
    JxEdLibModelDefs defs;
    Catalogue() {
        // Both texts are left as open arrays, without the closing bracket, so that the loop below
        // can append ten more objects to each.
        std::string sym = R"([{"symbol": "K52_AppDSPFlowInput", "parameters": ["Gate", "Threshold", "Mix"]},
            {"symbol": "K52_AppDSPFlowOutput", "parameters": ["Level", "Pan"]})";
        std::string models = R"([{"symbolicID": "@global_params", "params": [
            {"symbolicID": "@tempo", "valueType": 1, "min": 40.0, "max": 300.0, "default": 120.0}]},
          {"symbolicID": "K52_AppDSPFlowInput", "params": [
            {"symbolicID": "@input", "valueType": 0, "min": 0, "max": 8, "default": 1},
            {"symbolicID": "Gate", "valueType": 2, "default": false},
            {"symbolicID": "Threshold", "valueType": 1, "min": -96.0, "max": 0.0, "default": -48.0},
            {"symbolicID": "Mix", "valueType": 1, "min": 0.0, "max": 1.0, "default": 0.5}]},
          {"symbolicID": "K52_AppDSPFlowOutput", "params": [
            {"symbolicID": "@output", "valueType": 0, "min": 0, "max": 8, "default": 1},
            {"symbolicID": "Level", "valueType": 1, "min": 0.0, "max": 1.0, "default": 0.5},
            {"symbolicID": "Pan", "valueType": 1, "min": -1.0, "max": 1.0, "default": 0.0}]})";
        for (int m = 0; m < 10; ++m) {
            std::string params, names;
            for (int p = 0; p < 12; ++p) {
                // Starts with a comma because these entries follow @enabled, which is written
                // first in each model's params array.
                params += ", {\"symbolicID\": \"P" + std::to_string(p) +
                          "\", \"valueType\": 1, \"min\": 0.0, \"max\": 10.0, \"default\": 1.0}";
                // This list has nothing before it, so only later names get a comma: p = 0 gives
                // "P0", p = 1 appends , "P1".
                names += (p ? ", \"P" : "\"P") + std::to_string(p) + "\"";
            }
            sym += ", {\"symbol\": \"M" + std::to_string(m) + "\", \"parameters\": [" + names + "]}";
            models += ", {\"symbolicID\": \"M" + std::to_string(m) +
                      "\", \"category\": 1, \"params\": [{\"symbolicID\": \"@enabled\", \"valueType\": 2, "
                      "\"default\": true}" + params + "]}";
        }
        // Until these brackets are added neither text is complete JSON, so both loads have to come
        // after them.
        sym += "]";
        models += "]";
        symbols.load(JxBuffer(sym.data(), uint32_t(sym.size())));
        defs.load(JxBuffer(models.data(), uint32_t(models.size())), false);
    }
};

inline Catalogue& catalogue() {
    // Built once, at the first call, and kept at the same address until the process exits, which
    // is what lets others hold pointers into it.
    static Catalogue c;
    return c;
}

// Returned by value, yet every copy refers to the same static symbol table. The device version is
// not set here.
inline KasmoDeviceInfo deviceInfo() {
    KasmoDeviceInfo info;
    info.deviceId = JxKasmoPreset::kDeviceKasmo;
    info.symbols = &catalogue().symbols;
    return info;
}

// A new preset whose ten positions hold a block each, with two assignments.
inline JxKasmoPreset tenBlockPreset() {
    JxKasmoPreset preset(JxKasmoPreset::kDeviceKasmo, 0, &catalogue().defs);
    const KasmoDeviceInfo info = deviceInfo();
    KasmoPresetForm form(preset);
    form.initNewPreset(info);   // the built-in form's models are not in this catalogue
    // Block n takes model Mn, so each generated model is used once: n = 4 puts M4 into block4 at
    // @position 4.
    for (uint32_t n = 0; n < 10; ++n) {
        const JxString block = JxString::formatted("block%u", n);
        preset.setGroupModel(0, block, JxString::formatted("M%u", n));
        preset.setParamValue(0, block, "@type", JxVariant(uint32_t(1)), true);
        preset.setParamValue(0, block, "@position", JxVariant(n), true);
    }
    // The two assignment groups are set at index -1, while the blocks are at index 0.
    preset.setGroupModel(-1, "controller", "");
    preset.setGroupModel(-1, "footswitch", "");
    // The dotted names refer to blocks filled above: block2 holds M2, whose parameters run from P0
    // to P11, so P3 exists. The footswitch entry names block4 as a whole, with no parameter.
    preset.setParamValue(-1, "controller", "dsp0.block2.P3.@controller", JxVariant(uint32_t(1)), true);
    preset.setParamValue(-1, "footswitch", "dsp0.block4.@fs_index", JxVariant(uint32_t(2)), true);
    return preset;
}

}  // namespace tenblock

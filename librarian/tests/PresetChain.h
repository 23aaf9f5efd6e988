#pragma once

#include "devicepreset/JxKasmoPreset.h"

namespace presetchain {

// The rigs' preset: input, output and an amp at gain in block0; a delay in
// block1 when asked.
inline void buildAmpChain(JxKasmoPreset& p, float gain, bool delay) {
    p.setGroupModel(0, "input", "K52_AppDSPFlowInput");
    p.setGroupModel(0, "output", "K52_AppDSPFlowOutput");
    p.setGroupModel(0, "block0", "Amp");
    p.setParamValue(0, "block0", "@type", JxVariant(uint32_t(1)), true);
    p.setParamValue(0, "block0", "@position", JxVariant(uint32_t(0)), true);
    p.setParamValue(0, "block0", "Gain", JxVariant(gain), true);
    if (delay) {
        p.setGroupModel(0, "block1", "Delay");
        p.setParamValue(0, "block1", "@type", JxVariant(uint32_t(5)), true);
        p.setParamValue(0, "block1", "@position", JxVariant(uint32_t(1)), true);
    }
}

}  // namespace presetchain

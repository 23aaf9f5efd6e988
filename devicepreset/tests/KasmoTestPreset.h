/*
 * Gives preset tests a preset whose models come from a fixed JSON catalogue, so expected loads,
 * clamped values and defaults can be worked out by hand. The fixture hands the preset a pointer to
 * its definitions at construction and fills those definitions in SetUp, before a test body runs.
 * Tests then write through addBlock or set and read back through the free helpers, which take the
 * preset as an argument and so also work on presets built inside a test.
 */
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "devicepreset/JxKasmoPreset.h"
#include "edlib/presets/JxEdLibModelDefs.h"

// A small catalogue: loads that add up to known sums, one parameter of each
// value type, two impulse-response models, a cabinet and a model limited to
// the wireless unit.
inline const char* kTestModels = R"([
 {"symbolicID": "@global_params", "params": [
   {"symbolicID": "@tempo", "valueType": 1, "min": 40.0, "max": 300.0, "default": 120.0}]},
 {"symbolicID": "Amp", "load": 12.5, "params": [
   {"symbolicID": "@enabled", "valueType": 2, "default": true},
   {"symbolicID": "Gain", "valueType": 1, "min": 0.0, "max": 10.0, "default": 5.0},
   {"symbolicID": "Drive", "valueType": 0, "min": 0, "max": 10, "default": 3},
   {"symbolicID": "Label", "valueType": 3, "default": "amp"}]},
 {"symbolicID": "Delay", "load": 30.0, "params": [
   {"symbolicID": "@enabled", "valueType": 2, "default": true},
   {"symbolicID": "Time", "valueType": 1, "min": 0.0, "max": 2000.0, "default": 500.0},
   {"symbolicID": "@trails", "valueType": 2, "default": false}]},
 {"symbolicID": "Fifty", "load": 50.0, "params": []},
 {"symbolicID": "Big", "load": 45.0, "params": []},
 {"symbolicID": "NoLoad", "params": [
   {"symbolicID": "Level", "valueType": 0, "min": 0, "max": 10, "default": 5}]},
 {"symbolicID": "IntLoad", "load": 7, "params": []},
 {"symbolicID": "VQ2_ImpulseResponse2048Mono", "load": 5.0, "params": [
   {"symbolicID": "@enabled", "valueType": 2, "default": true},
   {"symbolicID": "Index", "valueType": 0, "min": 0, "max": 128, "default": 0}]},
 {"symbolicID": "VQ2_ImpulseResponse1024Stereo", "load": 5.0, "params": [
   {"symbolicID": "Index", "valueType": 0, "min": 0, "max": 128, "default": 0}]},
 {"symbolicID": "Cab", "params": [
   {"symbolicID": "Index", "valueType": 0, "min": 0, "max": 128, "default": 0}]},
 {"symbolicID": "WirelessOnly", "devices": [2162696], "params": [
   {"symbolicID": "Level", "valueType": 0, "min": 0, "max": 10, "default": 5}]}
])";

// The ASSERT returns from this helper alone, so a failed load is recorded while the caller runs on
// with unloaded definitions. The length leaves out the terminating zero.
inline void loadTestModels(JxEdLibModelDefs& defs) {
    ASSERT_TRUE(defs.load(JxBuffer(kTestModels, static_cast<uint32_t>(std::strlen(kTestModels))), false));
}

// A null C string becomes "", since std::string must not be built from a null pointer.
inline std::string str(const JxString& s) { return s.cString() ? s.cString() : ""; }

// The value at (dsp, group, key), null when missing.
inline JxVariant valueAt(const JxKasmoPreset& preset, int32_t dsp, const char* group, const char* key) {
    JxVariant v;
    preset.getParamValue(dsp, group, key, v);
    return v;
}

inline bool has(const JxKasmoPreset& preset, int32_t dsp, const char* group, const char* key) {
    JxVariant v;
    return preset.getParamValue(dsp, group, key, v);
}

inline std::vector<std::string> strings(const JxArray<JxString>& list) {
    std::vector<std::string> out;
    for (uint32_t i = 0; i < list.count(); ++i) out.push_back(str(list.at(i)));
    return out;
}

// A Kasmo preset over the test catalogue.
class KasmoPresetTest : public ::testing::Test {
protected:
    void SetUp() override { loadTestModels(defs); }

    // A block with a model, category and position, not counted as an edit.
    void addBlock(const char* block, const char* model, uint32_t position, uint32_t type = 1) {
        // The model goes first because it fills the group with the model's parameters; type and
        // position are then added on top.
        preset.setGroupModel(0, block, model);
        preset.setParamValue(0, block, "@type", JxVariant(type), true);
        preset.setParamValue(0, block, "@position", JxVariant(position), true);
        // This clears the mark for the whole preset, including one left by edits made before the
        // call.
        preset.setModified(false);
    }
    void set(int32_t dsp, const char* group, const char* key, const JxVariant& value) {
        ASSERT_TRUE(preset.setParamValue(dsp, group, key, value, true)) << group << " " << key;
    }

    // Must stay declared above preset, whose initializer takes its address; members are also
    // destroyed in reverse, so the definitions outlive the preset.
    JxEdLibModelDefs defs;
    JxKasmoPreset preset{JxKasmoPreset::kDeviceKasmo, 0, &defs};
};

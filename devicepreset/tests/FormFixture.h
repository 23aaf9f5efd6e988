#pragma once

// A preset over the form tests' small catalogue and symbol table.

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "corelib/containers/JxBuffer.h"
#include "corelib/serialization/JxMsgPack.h"
#include "devicepreset/JxKasmoPreset.h"
#include "devicepreset/KasmoDeviceInfo.h"
#include "devicepreset/KasmoPresetForm.h"
#include "edlib/presets/CorvaneSymbolTable.h"
#include "edlib/presets/JxEdLibModelDefs.h"
#include "FormCatalogue.h"

namespace formtest {

// Packs and unpacks a tree as the unit's forms travel (bare tags, raws as buffers).
inline JxVariant wire(const JxVariant& tree) {
    JxBuffer bytes;
    EXPECT_TRUE(writeMsgPack(tree, bytes, 0));
    JxVariant back;
    readMsgPack(bytes.data(), bytes.length(), back, false);
    return back;
}

inline std::string str(const JxVariant& v) {
    const JxString s = v.type() == JxVariant::kBuffer ? v.bufferToString() : v.toString();
    return s.cString() ? s.cString() : "";
}

// A form python3-msgpack builds over the fixture's symbols.
inline std::vector<uint8_t> pythonForm() {
    const std::string path = "/tmp/kasmo_form_built_" + std::to_string(::getpid()) + ".bin";
    const std::string cmd = std::string(KASMO_PYTHON3) + " " + KASMO_TEST_DATA_DIR + "/form_build.py " + path +
                            " preset > /dev/null";
    EXPECT_EQ(std::system(cmd.c_str()), 0);
    std::ifstream f(path, std::ios::binary);
    std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    std::remove(path.c_str());
    return bytes;
}

class FormTest : public ::testing::Test {
public:   // cases of table-driven tests reach the fixture
    void SetUp() override {
        const std::string sym = symbolFile();
        ASSERT_EQ(symbols.load(JxBuffer(sym.data(), uint32_t(sym.size()))), 0);
        const std::string cat = catalogue();
        ASSERT_TRUE(defs.load(JxBuffer(cat.data(), uint32_t(cat.size())), false));
        info.deviceId = JxKasmoPreset::kDeviceKasmo;
        info.deviceVersion = 7;
        info.symbols = &symbols;
    }

    JxVariant value(int32_t dsp, const char* group, const char* key) const {
        JxVariant v;
        preset.getParamValue(dsp, group, key, v);
        return v;
    }
    bool has(int32_t dsp, const char* group, const char* key) const {
        JxVariant v;
        return preset.getParamValue(dsp, group, key, v);
    }
    void set(int32_t dsp, const char* group, const char* key, const JxVariant& v) {
        ASSERT_TRUE(preset.setParamValue(dsp, group, key, v, true)) << group << " " << key;
    }
    // A block with a model, category and position.
    void addBlock(const char* block, const char* model, uint32_t position, uint32_t category) {
        preset.setGroupModel(0, block, model);
        set(0, block, "@type", JxVariant(category));
        set(0, block, "@position", JxVariant(position));
    }
    // A fresh preset with input and output as a form gives them.
    void addIo() {
        preset.setGroupModel(0, "input", "K52_AppDSPFlowInput");
        preset.setGroupModel(0, "output", "K52_AppDSPFlowOutput");
    }

    CorvaneSymbolTable symbols;
    JxEdLibModelDefs defs;
    KasmoDeviceInfo info;
    JxKasmoPreset preset{JxKasmoPreset::kDeviceKasmo, 7, &defs};
    KasmoPresetForm form{preset};
};

}  // namespace formtest

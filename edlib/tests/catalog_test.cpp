// The unit's model catalogue in res/: the generated files agree with their
// source, and they hold what the built-in default preset form refers to.

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "testsupport/Command.h"
#include "edlib/presets/CorvaneSymbolTable.h"
#include "edlib/presets/JxEdLibModelDefs.h"

namespace {

const std::string kRes = std::string(KASMO_SOURCE_DIR) + "/res/";

JxBuffer fileBuffer(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    const std::string bytes(std::istreambuf_iterator<char>(f), {});
    // EXPECT rather than ASSERT, because ASSERT needs a function that returns void. A missing file
    // thus gives a failure naming the path and an empty buffer, and the caller has to check its
    // own load.
    EXPECT_FALSE(bytes.empty()) << path;
    return JxBuffer(bytes.data(), static_cast<uint32_t>(bytes.size()));
}

TEST(Catalog, GeneratedFilesAreCurrentAndPythonReadsThem) {
    // Both sides are rounded to single precision before comparing: 0.1 parsed from JSON is a
    // double and would differ from a 0.1 that passed through a 32-bit float. Python holds 1 and
    // 1.0 equal, so this comparison is about values, not number types.
    const char* script = R"PY(
import json, struct, sys, subprocess, msgpack
root = sys.argv[1]
rc = subprocess.call([sys.executable, root + "/scripts/gen_catalog.py", "--check"])
if rc:
    sys.exit("stale")
single = lambda x: struct.unpack("f", struct.pack("f", x))[0]
def norm(v):
    if isinstance(v, float): return single(v)
    if isinstance(v, list): return [norm(e) for e in v]
    if isinstance(v, dict): return {k: norm(e) for k, e in v.items()}
    return v
source = json.load(open(root + "/res/catalog/Kasmo.models"))
defs = msgpack.unpackb(open(root + "/res/KasmoModelDefs.bin", "rb").read(), raw=False)
if norm(source) != norm(defs):
    sys.exit("definitions differ from the source")
print(len(defs))
)PY";
    const auto r = testsupport::runPython(script, testsupport::shellQuote(KASMO_SOURCE_DIR));
    ASSERT_EQ(0, r.status) << r.output;
    // The bound is a floor, so adding models needs no change here. The generator's child process
    // shares this stdout, so a passing --check has to stay silent for the count to come first.
    EXPECT_GE(std::stoi(r.output), 60);
}

// googletest builds a new fixture for each test, so the tables are loaded afresh and a setDevice
// call in one test cannot reach another.
class CatalogTest : public ::testing::Test {
protected:
    void SetUp() override {
        // A fatal failure in SetUp keeps the test body from running on unloaded tables. True
        // selects the binary form, false the JSON source; success is true here but 0 for the
        // symbol table.
        ASSERT_TRUE(defs.load(fileBuffer(kRes + "KasmoModelDefs.bin"), true));
        ASSERT_EQ(0, symbols.load(fileBuffer(kRes + "Kasmo.sym")));
    }

    JxEdLibModelDefs defs;
    CorvaneSymbolTable symbols;
};

TEST_F(CatalogTest, SymbolFileNumbersTheModelsOwnParameters) {
    uint32_t numbered = 0;
    for (uint32_t n = 0; n < symbols.modelCount(); ++n) {
        std::string symbol = symbols.getModelSymbol(static_cast<int32_t>(n));
        // An empty name is a gap in the numbering: it counts towards modelCount() but belongs to
        // no model, so it stays out of numbered.
        if (symbol.empty()) continue;
        ++numbered;
        auto* model = defs.findModel(symbol.c_str());
        ASSERT_NE(nullptr, model) << symbol;
        EXPECT_EQ(n, model->getProperty("symbolIndex").toUInt32()) << symbol;
        std::vector<std::string> own;
        for (uint32_t k = 0; k < model->paramCount(); ++k) {
            std::string id = model->paramAt(k)->getProperty("symbolicID").toString().cString();
            // Parameters whose id starts with '@' take no number in the symbol file; the rest are
            // numbered in definition order. For @enabled, Drive, @trails, Tone the file must give
            // Drive 0 and Tone 1.
            if (id[0] != '@') own.push_back(id);
        }
        ASSERT_GT(own.size(), 0u) << symbol;
        // Runs one past the end on purpose: with three own parameters, 0 to 2 must match by name
        // and 3 must be null, which catches a surplus entry in the symbol file.
        for (uint32_t k = 0; k <= own.size(); ++k) {
            const char* p = symbols.getParamSymbol(static_cast<int32_t>(n), static_cast<int32_t>(k));
            if (k == own.size()) { EXPECT_EQ(nullptr, p) << symbol; }
            else EXPECT_EQ(own[k], p ? p : "(none)") << symbol << " parameter " << k;
        }
    }
    // Every model but the global settings carries a unit number.
    EXPECT_EQ(defs.modelCount() - 1, numbered);
    EXPECT_TRUE(defs.findModel("@global_params")->getProperty("symbolIndex").isNull());
}

// What the built-in default preset form holds: flow slot, model (by unit
// number, or the input and output by symbol), block category, and the values
// with the model-parameter count, the attribute after them.
struct FormBlock {
    const char* what;
    int32_t modelIndex;
    const char* symbol;
    int32_t category;
    // The C++ type matters as well as the number: the test compares variant types, so false, 0.0f
    // and int32_t(5) are not interchangeable.
    std::vector<JxVariant> values;
    uint32_t modelParamCount;
};

const std::vector<FormBlock>& defaultForm() {
    static const std::vector<FormBlock> blocks = {
        {"input", -1, "K52_AppDSPFlowInput", 0, {false, -48.0f, 0.5f}, 3},
        {"output", -1, "K52_AppDSPFlowOutput", 0, {0.5f, 0.0f}, 2},
        {"slot 1", 224, nullptr, 14, {1.0f, false}, 2},
        {"slot 2", 239, nullptr, 9, {1.0f, 455.0f, 2155.0f, 1.0f, 0.0f}, 5},
        {"slot 5", 119, nullptr, 14, {0.0f, 0.0f, 1.0f, false}, 3},
        {"slot 6", 41, nullptr, 1, {0.45f, 0.44f, 0.52f, 0.57f, 0.1f, 0.85f, 1.0f, 0.5f, 0.5f, 0.5f, 0.6f, 0.5f}, 12},
        {"slot 7", 54, nullptr, 2, {3.0f, 80.0f, 8000.0f, 0.0f, 0.0f, int32_t(5)}, 5},
        {"slot 8", 472, nullptr, 10,
         {110.0f, 0.707f, 0.0f, 2000.0f, 0.707f, 0.0f, 8000.0f, 0.707f, 0.0f, 19.9f, 20100.0f, 0.0f}, 12},
    };
    return blocks;
}

TEST_F(CatalogTest, DefaultPresetFormFindsItsModelsOnBothDevices) {
    for (int32_t device : {0x210007, 0x210008}) {
        defs.setDevice(device, 0x01000161);
        for (const FormBlock& b : defaultForm()) {
            SCOPED_TRACE(std::string(b.what) + " on " + std::to_string(device));
            // Either key ends as an index, and the symbol is then read back from it, so both kinds
            // of block pass through the same checks. A negative index means not found.
            int32_t index = b.symbol ? symbols.findModelIndex(b.symbol) : b.modelIndex;
            ASSERT_GE(index, 0);
            const char* symbol = symbols.getModelSymbol(index);
            ASSERT_NE(nullptr, symbol);
            auto* model = defs.findModel(symbol);
            ASSERT_NE(nullptr, model) << symbol;
            EXPECT_EQ(b.category, model->getProperty("category").toInt32());
            // Together these two pin the exact count: for slot 7, parameter 5 must be absent and
            // parameter 4 present, so the model has five.
            EXPECT_EQ(nullptr, symbols.getParamSymbol(index, static_cast<int32_t>(b.modelParamCount)));
            ASSERT_NE(nullptr, symbols.getParamSymbol(index, static_cast<int32_t>(b.modelParamCount) - 1));

            // Every value is valid for its parameter: it coerces to itself.
            for (uint32_t i = 0; i < b.values.size(); ++i) {
                std::string param;
                // A value beyond the counted ones has no number and goes by name. Slot 7 lists six
                // values for five parameters, so its sixth is @mic; slot 5 lists four for three,
                // so its fourth is @trails.
                if (i < b.modelParamCount) param = symbols.getParamSymbol(index, static_cast<int32_t>(i));
                else param = b.category == 2 ? "@mic" : "@trails";
                JxVariant out;
                ASSERT_TRUE(defs.coerceParamValue(symbol, param.c_str(), b.values[i], out)) << param;
                // A true return alone would not show that the value came through unchanged, so its
                // type and text are compared too.
                EXPECT_EQ(b.values[i].type(), out.type()) << param;
                EXPECT_EQ(std::string(b.values[i].toDisplayString().cString()), out.toDisplayString().cString())
                    << param;
            }
            // Blocks found by unit number must have an @enabled default; the input and output are
            // exempt.
            if (b.symbol == nullptr) {
                JxVariant on;
                EXPECT_TRUE(defs.getParamDefault(symbol, "@enabled", on));
            }
        }
    }
}

TEST_F(CatalogTest, HoldsEveryModelTheEditorNames) {
    struct Named {
        const char* symbol;
        int32_t category;
        const char* param;  // a parameter the editor relies on
    } named[] = {
        {"K52_AppDSPFlowInput", 0, "@input"},
        {"K52_AppDSPFlowOutput", 0, "@output"},
        {"VQ2_AppDSPFlow1Input", 0, "@input"},
        {"VQ2_AppDSPFlow2Input", 0, "@input"},
        {"VQ2_ImpulseResponse1024Mono", 16, "Index"},
        {"VQ2_ImpulseResponse1024Stereo", 16, "Index"},
        {"VQ2_ImpulseResponse2048Mono", 16, "Index"},
        {"VQ2_FXLoopMono1", 14, "@trails"},
        {"VQ2_FXLoopStereo1_2", 14, "@trails"},
    };
    for (const Named& n : named) {
        auto* model = defs.findModel(n.symbol);
        ASSERT_NE(nullptr, model) << n.symbol;
        EXPECT_GE(symbols.findModelIndex(n.symbol), 0) << n.symbol;
        EXPECT_EQ(n.category, model->getProperty("category").toInt32()) << n.symbol;
        EXPECT_NE(nullptr, model->findParam(n.param)) << n.symbol;
    }

    JxVariant tempo;
    ASSERT_TRUE(defs.getParamDefault("@global_params", "@tempo", tempo));
    EXPECT_EQ(JxVariant::kFloat, tempo.type());
    EXPECT_FLOAT_EQ(120.0f, variantToFloat(tempo, 0));
    JxVariant pedal;
    EXPECT_TRUE(defs.coerceParamValue("@global_params", "@pedalstate", uint32_t(2), pedal));
    EXPECT_EQ(2, pedal.toInt32());

    // The DSP budget leaves room for a typical chain.
    float load = 10.0f;
    for (const char* m : {"VQ2_AmpHarbor100", "VQ2_Cab4x12Harbor", "VQ2_DelayDigital", "VQ2_ReverbHall", "VQ2_DistAmberDrive"})
        load += variantToFloat(defs.findModel(m)->getProperty("load"), -1000.0f);
    EXPECT_LT(load, 90.0f);
    EXPECT_GT(load, 10.0f);
}

TEST_F(CatalogTest, SourceLoadsAsTheSameDefinitions) {
    JxEdLibModelDefs fromSource;
    ASSERT_TRUE(fromSource.load(fileBuffer(kRes + "catalog/Kasmo.models"), false));
    // With equal counts, finding each source model in the binary also rules out extra models
    // there, provided ids are unique.
    ASSERT_EQ(defs.modelCount(), fromSource.modelCount());
    for (uint32_t i = 0; i < fromSource.modelCount(); ++i) {
        auto* a = fromSource.modelAt(i);
        JxString id = a->getProperty("symbolicID").toString();
        auto* b = defs.findModel(id);
        ASSERT_NE(nullptr, b) << id.cString();
        ASSERT_EQ(a->paramCount(), b->paramCount()) << id.cString();
        for (uint32_t k = 0; k < a->paramCount(); ++k)
            for (const char* key : {"valueType", "min", "max", "default"})
                EXPECT_EQ(std::string(a->paramAt(k)->getProperty(key).toDisplayString().cString()),
                          b->paramAt(k)->getProperty(key).toDisplayString().cString())
                    << id.cString() << " " << k << " " << key;
    }
}

}  // namespace

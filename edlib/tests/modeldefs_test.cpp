// Model definitions: building, device filtering, defaults and coercion.

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "corelib/serialization/JxJson.h"
#include "corelib/serialization/JxMsgPack.h"
#include "edlib/presets/JxEdLibModelDefs.h"

namespace {

// Valid JSON, but its top level is a dictionary where a list of models is needed, so load must
// refuse it.
const char* kDocument = R"({"unused": 0}
)";

// One model per parameter type, plus models limited to devices.
const char* kModels = R"([
 {"symbolicID": "Types", "name": "Types", "category": 2, "load": 12.5, "params": [
   {"symbolicID": "Int", "valueType": 0, "min": 0, "max": 10, "default": 4},
   {"symbolicID": "Float", "valueType": 1, "min": -1.0, "max": 1.0, "default": 0.25},
   {"symbolicID": "FloatNoMin", "valueType": 1, "max": 5.0, "default": 1.0},
   {"symbolicID": "Bool", "valueType": 2, "default": true},
   {"symbolicID": "Text", "valueType": 3, "min": 1, "max": 9, "default": "abc"},
   {"symbolicID": "Odd", "valueType": 7, "default": 1},
   {"symbolicID": "Rounded", "valueType": 0, "min": -2.5, "max": 2.5, "default": true},
   {"symbolicID": "Int", "valueType": 1, "default": 99.0}
 ]},
 {"symbolicID": "NewFirmware", "devices": [{"id": 2162695, "version": "0x03000000"}], "params": []},
 {"symbolicID": "OldFirmware", "exclude_devices": [{"id": 2162695, "version": "0x03000000"}], "params": []},
 {"symbolicID": "KasmoOnly", "devices": [2162695, "not an entry", {"id": 0}], "params": []},
 {"symbolicID": "NotWireless", "exclude_devices": [2162696], "params": []},
 {"symbolicID": "DictDevices", "devices": {"id": 2162695}, "params": []},
 "not a model",
 {"symbolicID": "Types", "name": "second definition", "params": []}
])";

// A string built from a char pointer at the call lives until the end of the full expression, which
// covers the load or readJson call that uses the buffer.
JxBuffer bufferOf(const std::string& text) { return JxBuffer(text.data(), static_cast<uint32_t>(text.size())); }

// Each test gets its own definitions, freshly loaded from kModels, so a device set or a model
// added in one test cannot reach another. If loading fails in SetUp, the test body does not run.
class ModelDefsTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(defs.load(bufferOf(kModels), false)); }

    // Returns the output even when the coercion reports false, because the parameter's default is
    // delivered that way. Pass ok to tell a default from a usable input that happens to give the
    // same value.
    JxVariant coerce(const char* param, const JxVariant& in, bool* ok = nullptr) {
        JxVariant out;
        bool r = defs.coerceParamValue("Types", param, in, out);
        if (ok) *ok = r;
        return out;
    }

    JxEdLibModelDefs defs;
};

TEST_F(ModelDefsTest, BuildKeepsFirstDefinitionsAndCoercesBounds) {
    auto* types = defs.findModel("Types");
    ASSERT_NE(nullptr, types);
    // The list defines "Types" twice; the name shows that the first definition won over "second
    // definition".
    EXPECT_EQ("Types", std::string(types->getProperty("name").toString().cString()));
    // Eight entries are listed and seven stay. "Odd" counts although its value type is 7, and the
    // later float "Int" with default 99.0 does not replace the integer one with default 4.
    EXPECT_EQ(7u, types->paramCount()) << "the repeated \"Int\" is ignored";
    EXPECT_EQ(4, types->findParam("Int")->getProperty("default").toInt32());
    EXPECT_TRUE(types->getProperty("missing").isNull());

    // Bounds and defaults are converted to the parameter's type when loading.
    auto* rounded = types->findParam("Rounded");
    // Halves round away from zero: -2.5 becomes -3 and 2.5 becomes 3. The default of true becomes
    // the integer 1.
    EXPECT_EQ(-3, rounded->getProperty("min").toInt32());
    EXPECT_EQ(3, rounded->getProperty("max").toInt32());
    EXPECT_EQ(1, rounded->getProperty("default").toInt32());
    auto* noMin = types->findParam("FloatNoMin");
    EXPECT_EQ(JxVariant::kFloat, noMin->getProperty("min").type());
    auto* text = types->findParam("Text");
    // A text parameter keeps neither bounds nor a default: 1, 9 and "abc" from the document all
    // become the integer 0.
    for (const char* key : {"min", "max", "default"}) {
        EXPECT_EQ(JxVariant::kInt32, text->getProperty(key).type()) << key;
        EXPECT_EQ(0, text->getProperty(key).toInt32()) << key;
    }

    JxVariant d;
    EXPECT_TRUE(defs.getParamDefault("Types", "Float", d));
    EXPECT_FLOAT_EQ(0.25f, variantToFloat(d, 0));
    // d still holds 0.25 from the look-up before, so the null check that follows proves that a
    // failed look-up clears its output.
    EXPECT_FALSE(defs.getParamDefault("Types", "Nope", d));
    EXPECT_TRUE(d.isNull());
    EXPECT_FALSE(defs.getParamDefault("Nope", "Int", d));
}

// Looking a parameter up by its bytes finds what the look-up by string finds,
// for every identifier, near misses, the empty text and null.
TEST_F(ModelDefsTest, ParameterLookUpByTextAgreesWithLookUpByString) {
    auto* types = defs.findModel("Types");
    ASSERT_NE(nullptr, types);
    std::vector<std::string> names;
    for (uint32_t i = 0; i < types->paramCount(); ++i)
        names.push_back(types->paramAt(i)->id().toString().cString());
    // The misses differ from real identifiers in one way each: a shorter or longer text, another
    // case, a trailing space, and bytes outside ASCII.
    for (const char* miss : {"", "In", "Intt", "int", "Float ", "Tex\xC3\xA9"}) names.push_back(miss);
    for (const std::string& name : names) {
        // Compares the returned pointers, so both look-ups must reach the same definition or both
        // find none.
        EXPECT_EQ(types->findParam(name.c_str()), types->findParam(JxString(name.c_str()))) << name;
    }
    EXPECT_EQ(types->findParam(static_cast<const char*>(nullptr)), types->findParam(JxString("")));
    // Without a known hit and a known miss, two look-ups that both found nothing would pass the
    // comparisons above.
    EXPECT_NE(types->findParam("Bool"), nullptr);
    EXPECT_EQ(types->findParam("Boo"), nullptr);
}

// "Int" runs from 0 to 10 with default 4. A float is rounded and then clamped: -2.5 becomes -3 and
// then 0, and 1e30 becomes 10. An integer input of another width is fine while its value fits 32
// signed bits, so a 64-bit 7 stays 7. One that does not fit, such as 0x80000000, is not clamped
// but gives the default 4 and false, as text and null do.
TEST_F(ModelDefsTest, IntegerParametersRoundAndClamp) {
    struct Case {
        JxVariant in;
        int32_t expected;
        bool ok;
    } cases[] = {
        {2.5f, 3, true},   {-2.5f, 0, true}, {2.4f, 2, true},   {int32_t(11), 10, true},
        {int32_t(-1), 0, true}, {true, 1, true}, {false, 0, true}, {"5", 4, false},
        {uint32_t(0x80000000u), 4, false}, {uint64_t(1) << 40, 4, false}, {int64_t(-5000000000LL), 4, false},
        {uint64_t(0), 0, true}, {int8_t(0), 0, true}, {uint64_t(7), 7, true}, {1e30f, 10, true},
        {JxVariant(), 4, false},
    };
    for (const Case& c : cases) {
        bool ok;
        JxVariant out = coerce("Int", c.in, &ok);
        // The type must be a 32-bit integer for refused inputs too, since the default is stored in
        // that type.
        EXPECT_EQ(JxVariant::kInt32, out.type()) << c.in.toDisplayString().cString();
        EXPECT_EQ(c.expected, out.toInt32()) << c.in.toDisplayString().cString();
        EXPECT_EQ(c.ok, ok) << c.in.toDisplayString().cString();
    }
    // Rounding happens before clamping: -2.5 rounds to -3, clamped at min -3 of "Rounded".
    EXPECT_EQ(-3, coerce("Rounded", -2.5f).toInt32());
}

TEST_F(ModelDefsTest, FloatBoolAndStringParameters) {
    bool ok;
    // "Float" runs from -1 to 1, so the integer 3 is accepted as a number and clamped to 1.
    EXPECT_FLOAT_EQ(1.0f, variantToFloat(coerce("Float", int32_t(3), &ok), 9));
    EXPECT_TRUE(ok);
    EXPECT_FLOAT_EQ(-1.0f, variantToFloat(coerce("Float", -7.5f), 9));
    EXPECT_FLOAT_EQ(0.5f, variantToFloat(coerce("Float", 0.5f), 9));
    EXPECT_FLOAT_EQ(0.25f, variantToFloat(coerce("Float", true, &ok), 9));
    EXPECT_FALSE(ok) << "a bool is no float";
    EXPECT_FLOAT_EQ(0.0f, variantToFloat(coerce("FloatNoMin", -3.0f), 9)) << "a missing min is 0.0";
    EXPECT_FLOAT_EQ(5.0f, variantToFloat(coerce("FloatNoMin", 8.0f), 9));

    // A float is true only above 0.001, so 0.001 itself and -5.0 are false. An integer is true
    // when it is not zero, so -5 is true.
    struct BoolCase {
        JxVariant in;
        bool expected;
    } bools[] = {{0.001f, false}, {0.0011f, true}, {-5.0f, false}, {int32_t(-5), true},
                 {uint64_t(0), false}, {false, false}};
    for (const BoolCase& c : bools) {
        JxVariant out = coerce("Bool", c.in, &ok);
        EXPECT_EQ(JxVariant::kBool, out.type());
        EXPECT_EQ(c.expected, out.toBool()) << c.in.toDisplayString().cString();
        EXPECT_TRUE(ok);
    }
    EXPECT_TRUE(coerce("Bool", "yes", &ok).toBool()) << "the default";
    EXPECT_FALSE(ok);

    // Numbers and bools become text, floats with six decimals. The bounds 1 and 9 in the document
    // do not limit the 42.
    EXPECT_STREQ("42", coerce("Text", int32_t(42)).toString().cString());
    EXPECT_STREQ("true", coerce("Text", true).toString().cString());
    EXPECT_STREQ("1.500000", coerce("Text", 1.5f).toString().cString());
    EXPECT_STREQ("kept", coerce("Text", "kept", &ok).toString().cString());
    EXPECT_TRUE(ok);

    // A value type outside 0-3: true with a null output.
    EXPECT_TRUE(coerce("Odd", int32_t(1), &ok).isNull());
    EXPECT_TRUE(ok);
    // Unknown model or parameter.
    JxVariant out = int32_t(5);
    EXPECT_FALSE(defs.coerceParamValue("Types", "Nope", int32_t(1), out));
    EXPECT_TRUE(out.isNull());
    EXPECT_FALSE(defs.coerceParamValue("Nope", "Int", int32_t(1), out));
}

// The scalar coercion gives the type and number of the variant coercion, for
// every parameter type, every kind of input and each way to a default.
TEST_F(ModelDefsTest, ScalarCoercionAgreesWithCoercion) {
    auto* types = defs.findModel("Types");
    ASSERT_NE(nullptr, types);
    // A list stands for inputs that are not scalars at all.
    JxVariant list;
    list.makeArray();
    const JxVariant inputs[] = {
        int32_t(7), int32_t(40), int32_t(-1), int32_t(0), uint8_t(3), int16_t(-7), uint32_t(0x80000000u),
        uint64_t(1) << 40, int64_t(-5000000000LL), uint64_t(0), 2.5f, -2.5f, 0.0011f, 0.001f, 1e30f,
        -1e30f, std::nanf(""), INFINITY, true, false, "5", JxVariant(), list,
    };
    for (uint32_t i = 0; i < types->paramCount(); ++i) {
        const JxEdLibModelDefs::ParamDef& param = *types->paramAt(i);
        for (const JxVariant& in : inputs) {
            JxVariant out;
            const bool usable = JxEdLibModelDefs::coerceParamValue(param, in, out);
            const JxEdLibModelDefs::CoercedValue c = JxEdLibModelDefs::coerceParamScalar(param, in);
            const std::string what = std::string(param.id().toString().cString()) + " <- " +
                                     in.toDisplayString().cString();
            // The usable flags are compared only for integer, bool and float results; for text and
            // null results just the types must agree.
            if (c.type != JxVariant::kString && c.type != JxVariant::kNull) {
                EXPECT_EQ(usable, c.usable) << what;
            }
            // Must hold before the branches below, because the type decides which member of the
            // scalar result is read.
            ASSERT_EQ(out.type(), c.type) << what;
            if (c.type == JxVariant::kInt32) {
                EXPECT_EQ(out.toInt32(), c.i) << what;
            } else if (c.type == JxVariant::kBool) {
                EXPECT_EQ(out.toBool(), c.b) << what;
            } else if (c.type == JxVariant::kFloat) {
                const float f = variantToFloat(out, 0.0f);
                // Compares the bits, not the numbers: a NaN is unequal to itself under ==, and 0.0
                // and -0.0 would count as equal.
                EXPECT_EQ(0, std::memcmp(&f, &c.f, sizeof f)) << what << ": " << f << " " << c.f;
            }
        }
    }
}

// A value coerced in place (out is in) gives what a separate output gives.
TEST_F(ModelDefsTest, CoercionInPlaceMatchesCoercionIntoAnotherValue) {
    auto* types = defs.findModel("Types");
    ASSERT_NE(nullptr, types);
    struct Case {
        const char* param;
        JxVariant in;
    } cases[] = {
        {"Int", int32_t(7)}, {"Int", int32_t(40)}, {"Int", 2.6f}, {"Int", "5"},
        {"Float", 0.5f}, {"Float", 3.0f}, {"Float", int32_t(-4)}, {"Float", true},
        {"Bool", true}, {"Bool", int32_t(0)}, {"Bool", 0.5f},
        {"Text", "kept"}, {"Text", int32_t(42)}, {"Odd", int32_t(1)},
    };
    for (const Case& c : cases) {
        const JxEdLibModelDefs::ParamDef* param = types->findParam(c.param);
        ASSERT_NE(nullptr, param) << c.param;
        JxVariant separate;
        const bool separateOk = JxEdLibModelDefs::coerceParamValue(*param, c.in, separate);
        // Works on a copy, because c.in is still needed unchanged for the message.
        JxVariant value = c.in;
        // The same object is input and output, so a coercion that cleared or wrote the output
        // before it had finished reading the input would fail here. With "Int" and 40, both ways
        // must end at 10.
        const bool inPlaceOk = JxEdLibModelDefs::coerceParamValue(*param, value, value);
        const std::string what = std::string(c.param) + " " + c.in.toDisplayString().cString();
        EXPECT_EQ(separateOk, inPlaceOk) << what;
        EXPECT_EQ(separate.type(), value.type()) << what;
        EXPECT_EQ(0, separate.compare(value)) << what;
    }
}

// The two ids are 2162695 and 2162696 in the document. A version in "devices" is a minimum:
// 0x03000000 and above see "NewFirmware". A version in "exclude_devices" is the last one excluded:
// "OldFirmware" is hidden at 0x03000000 and returns at 0x03000001. Version 0 matches both kinds of
// entry, so it sees the first model and not the second. Id -1 turns the filter off, which even
// shows "DictDevices", whose "devices" is a dictionary and not a list and so matches neither
// device.
TEST_F(ModelDefsTest, DevicesAndVersionsFilterModels) {
    const int32_t kasmo = 0x210007, wireless = 0x210008;
    struct Case {
        int32_t id;
        uint32_t version;
        bool newFirmware, oldFirmware, kasmoOnly, notWireless, dictDevices;
    } cases[] = {
        {kasmo, 0x03000000, true, false, true, true, false},
        {kasmo, 0x03000001, true, true, true, true, false},
        {kasmo, 0x02FFFFFF, false, false, true, true, false},
        {kasmo, 0, true, false, true, true, false},
        {wireless, 0x03000000, false, true, false, false, false},
        {-1, 0, true, true, true, true, true},
    };
    for (const Case& c : cases) {
        defs.setDevice(c.id, c.version);
        EXPECT_EQ(c.id, defs.deviceId());
        EXPECT_EQ(c.version, defs.deviceVersion());
        std::string at = std::to_string(c.id) + " version " + std::to_string(c.version);
        EXPECT_EQ(c.newFirmware, defs.findModel("NewFirmware") != nullptr) << at;
        EXPECT_EQ(c.oldFirmware, defs.findModel("OldFirmware") != nullptr) << at;
        EXPECT_EQ(c.kasmoOnly, defs.findModel("KasmoOnly") != nullptr) << at;
        EXPECT_EQ(c.notWireless, defs.findModel("NotWireless") != nullptr) << at;
        EXPECT_EQ(c.dictDevices, defs.findModel("DictDevices") != nullptr) << at;
        EXPECT_NE(nullptr, defs.findModel("Types")) << at;
        // Each bool adds 0 or 1, and the leading 1 is "Types", which has no device lists. The
        // count must leave out hidden models just as findModel does.
        uint32_t expectedCount = 1 + c.newFirmware + c.oldFirmware + c.kasmoOnly + c.notWireless + c.dictDevices;
        EXPECT_EQ(expectedCount, defs.modelCount()) << at;
    }
    // An excluded model is still known: adding it again is refused.
    defs.setDevice(wireless, 1);
    // An empty dictionary is enough for a definition, as the identifier is passed separately. The
    // refusal of "KasmoOnly" is therefore about the name and not the content.
    JxVariant extra;
    extra.makeDictionary();
    EXPECT_EQ(nullptr, defs.addModel("KasmoOnly", &extra));
    EXPECT_NE(nullptr, defs.addModel("Brand New", &extra));
}

// The prefix picks the base, so "0X1f" is 31 and "017" is 15. Reading stops at the first character
// that is no digit in that base: "42abc" gives 42, and "08" gives 0 because 8 is not octal. Values
// out of range stop at the 32-bit limits, so "0xFFFFFFFF" gives INT32_MAX and not -1.
TEST(ModelDefs, VersionTextsParseWithTheirBase) {
    const std::pair<const char*, int32_t> cases[] = {
        {"0x03000000", 0x03000000}, {"0X1f", 31}, {"017", 15}, {"42abc", 42}, {"-12", -12},
        {"+7", 7}, {"", 0}, {"abc", 0}, {"0x", 0}, {"08", 0}, {"99999999999", INT32_MAX},
        {"-99999999999", INT32_MIN}, {"0xFFFFFFFF", INT32_MAX},
    };
    for (auto [text, expected] : cases) EXPECT_EQ(expected, parseVersionText(text)) << text;
}

// Tries a wrong top level, an empty list, a cut-off text, an empty MessagePack buffer and a null
// root on one object. The single count at the end thus covers all five attempts.
TEST(ModelDefs, UnusableDocumentsAddNothing) {
    JxEdLibModelDefs defs;
    EXPECT_FALSE(defs.load(bufferOf(kDocument), false));
    EXPECT_FALSE(defs.load(bufferOf("[]"), false));
    EXPECT_FALSE(defs.load(bufferOf("[{"), false));
    EXPECT_FALSE(defs.load(JxBuffer(), true));
    EXPECT_FALSE(defs.build(nullptr));
    EXPECT_EQ(0u, defs.modelCount());
}

TEST(ModelDefs, LoadsMessagePackWithTextKeys) {
    JxVariant root;
    // Starts from the JSON text so that both formats describe the same models, then packs the
    // parsed tree.
    ASSERT_TRUE(readJson(bufferOf(kModels), root));
    JxBuffer packed;
    ASSERT_TRUE(writeMsgPack(root, packed, 0));
    JxEdLibModelDefs defs;
    ASSERT_TRUE(defs.load(packed, true));
    // Integers come back 64-bit; the coercion makes the width irrelevant.
    JxVariant out;
    // 20 must be clamped to 10, which works only if the unpacked bounds were converted to the
    // parameter's type.
    EXPECT_TRUE(defs.coerceParamValue("Types", "Int", int32_t(20), out));
    EXPECT_EQ(10, out.toInt32());
    // Device ids have gone through the packed form too, and the filter must still tell 0x210008
    // from the listed 2162695.
    defs.setDevice(0x210008, 0);
    EXPECT_EQ(nullptr, defs.findModel("KasmoOnly"));
}

// Used to compare values by their text, which includes whatever is nested inside them. The length
// is passed along, so no terminator is needed in the buffer.
std::string jsonOf(const JxVariant& v) {
    JxBuffer out;
    EXPECT_TRUE(writeJson(v, out));
    return std::string(reinterpret_cast<const char*>(out.data()), out.length());
}

// The prepared group of a model's defaults is what adding each default in
// definition order makes: paths split, a repeated head refused, other keys
// as they are; it goes once parameters are added after it was made.
TEST(ModelDefs, DefaultGroupIsEachDefaultAddedInOrder) {
    JxEdLibModelDefs defs;
    ASSERT_TRUE(defs.load(bufferOf(R"([
 {"symbolicID": "M", "params": [
   {"symbolicID": "a.b", "default": 1},
   {"symbolicID": "plain", "valueType": 3, "default": "x"},
   {"symbolicID": "a.c", "default": 2},
   {"symbolicID": "a", "default": 3},
   {"symbolicID": "list.0", "default": 4.5},
   {"symbolicID": "nodefault"},
   {"symbolicID": "@model", "default": "other"}
 ]},
 {"symbolicID": "Empty", "params": []}
])"),
                          false));
    JxEdLibModelDefs::ModelDef* m = defs.findModel("M");
    ASSERT_NE(nullptr, m);
    JxEdLibParamGroup expected(6);
    // Builds the expected group by hand with the same public calls. "a.b" creates the head "a", so
    // "a.c" and "a" are refused afterwards, and five of the seven parameters remain.
    for (uint32_t i = 0; i < m->paramCount(); ++i) expected.addParam(m->paramAt(i)->id(), m->paramAt(i)->defaultValue());
    const JxEdLibParamGroup* prepared = m->defaultGroup();
    ASSERT_NE(nullptr, prepared);
    EXPECT_EQ(prepared, m->defaultGroup()) << "made once";
    EXPECT_EQ(6, prepared->version());
    ASSERT_EQ(expected.count(), prepared->count());
    EXPECT_EQ(5u, prepared->count());
    // Goes by position, so the order of the entries must match as well as their keys and values.
    for (uint32_t i = 0; i < expected.count(); ++i) {
        EXPECT_EQ(0, prepared->paramAt(i)->key.compare(expected.paramAt(i)->key)) << i;
        EXPECT_EQ(jsonOf(prepared->paramAt(i)->value), jsonOf(expected.paramAt(i)->value)) << i;
    }
    // A model without parameters gives an empty group, not null; null is what the model answers
    // after a late addition.
    ASSERT_NE(nullptr, defs.findModel("Empty")->defaultGroup());
    EXPECT_EQ(0u, defs.findModel("Empty")->defaultGroup()->count());

    JxVariant late;
    ASSERT_TRUE(readJson(bufferOf(R"({"symbolicID": "late", "default": 1})"), late));
    // The reads of prepared all come before this call, because the group it points to does not
    // outlast the addition. The model then gives null, not a group that lacks "late".
    ASSERT_TRUE(m->addParam("late", &late));
    EXPECT_EQ(nullptr, m->defaultGroup());
}

}  // namespace

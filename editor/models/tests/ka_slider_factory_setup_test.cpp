// The slider factory's decisions without views: which control a parameter
// gets, the ranges in display and widget units, the step bands, and what
// the catalogue file does to init.

#include <gtest/gtest.h>

#include <climits>
#include <string>

#include "corelib/containers/JxVariant.h"
#include "editor/models/KaSliderFactory.h"
#include "testsupport/TempFolder.h"

namespace {

// The entries isolate the rules the tests check: discreteness, an explicit control type, scales,
// step shapes, labels, offsets, aliases and a null definition. The expected numbers further down
// follow from these values, so a changed scale or step means reworking them. The name "unknown"
// used in the tests is deliberately absent here.
const char* kControls = R"({
  "int": {"isDiscrete": true, "format": "%d"},
  "seg": {"isDiscrete": false, "controlType": "segmented"},
  "odd": {"isDiscrete": true, "controlType": "knob"},
  "float": {"isDiscrete": false, "dspToDisplayScale": 100, "displayToWidgetScale": 10,
            "step": {"fine": 0.5, "coarse": 2}},
  "half": {"isDiscrete": false, "step": {"fine": 0.5, "coarse": 5}},
  "tiny": {"isDiscrete": false, "step": {"fine": 0.4, "coarse": 5}},
  "over": {"isDiscrete": false, "minimumValue": -10, "maximumValue": "x", "zeroValue": 2,
           "step": [{"lowerBound": 0, "upperBound": 5, "fine": 1, "coarse": 2}, 7,
                    {"lowerBound": 5, "upperBound": 10, "fine": 0, "coarse": 3}]},
  "labels": {"isDiscrete": true, "dspToDisplayIntegerOffset": 5, "format": ["a", "b", "c"]},
  "offset": {"isDiscrete": true, "dspToDisplayIntegerOffset": 5, "format": "%d"},
  "alias1": {"alias": "int"},
  "alias2": {"alias": "int", "controlType": "slider"},
  "vol_GEQ": {"isDiscrete": false},
  "vol_gEQ": {"isDiscrete": false},
  "nullDef": null
})";

class SetupTest : public ::testing::Test {
protected:
    // The file must exist before init reads the folder. Init also succeeds when the file is
    // missing, so the second assertion is what proves the definitions were loaded.
    void SetUp() override {
        folder_.write("KaControls.json", kControls);
        ASSERT_TRUE(factory_.init(nullptr, JxString(folder_.path().c_str())));
        ASSERT_FALSE(factory_.controls().isNull());
    }
    // Resolving succeeds even for a name without a definition, as long as a catalogue is loaded;
    // it is computeSetup that turns such a key down. The bounds keep their variant type, so
    // integer parameters need int32_t arguments and float ones need float literals.
    KaSliderFactory::ControlDef key(const char* name, int32_t type, JxVariant lo, JxVariant hi, bool force = false) {
        KaSliderFactory::ControlDef k;
        EXPECT_TRUE(factory_.resolve(JxString(name), type, lo, hi, force, k));
        return k;
    }
    // Declared before the factory, so the folder is created first and removed last.
    testsupport::TempFolder folder_{"kaslider"};
    KaSliderFactory factory_{nullptr};
};

// For a discrete integer the width of the range decides, not its upper bound: 0..8 and -4..4 both
// span 8 and become segmented, while 0..9 spans 9 and becomes a slider.
TEST_F(SetupTest, ControlTypeChoice) {
    struct Case {
        const char* name;
        int32_t type;
        JxVariant lo, hi;
        // When set, it overrides both the range rule and an explicit controlType: the segmented
        // and knob rows turn into sliders.
        bool force;
        const char* expected;
    } cases[] = {
        {"int", 0, int32_t(0), int32_t(8), false, "segmented"},
        {"int", 0, int32_t(0), int32_t(9), false, "slider"},
        {"int", 0, int32_t(0), int32_t(8), true, "slider"},
        {"int", 0, int32_t(-4), int32_t(4), false, "segmented"},
        {"int", 0, 0.0f, 8.0f, false, "segmented"},  // floats read as 0
        {"int", 2, int32_t(0), int32_t(1), false, "slider"},
        {"float", 1, 0.0f, 1.0f, false, "slider"},
        {"seg", 1, 0.0f, 1.0f, false, "segmented"},
        {"seg", 1, 0.0f, 1.0f, true, "slider"},
        {"odd", 0, int32_t(0), int32_t(3), false, "knob"},
        {"odd", 0, int32_t(0), int32_t(3), true, "slider"},
        {"alias2", 0, int32_t(0), int32_t(3), false, "segmented"},  // the aliased definition decides
        {"unknown", 0, int32_t(0), int32_t(3), false, "segmented"},
    };
    for (const Case& c : cases) {
        const KaSliderFactory::ControlDef k = key(c.name, c.type, c.lo, c.hi, c.force);
        EXPECT_EQ(std::string(k.controlType.cString()), c.expected) << c.name;
    }
    // An alias takes on the name of its target, which makes both keys equal; equal keys must also
    // hash alike. The bounds belong to the key, so 0..3 and 0..4 stay distinct.
    EXPECT_EQ(std::string(key("alias1", 0, int32_t(0), int32_t(3)).name.cString()), "int");
    EXPECT_EQ(key("alias1", 0, int32_t(0), int32_t(3)), key("int", 0, int32_t(0), int32_t(3)));
    EXPECT_EQ(key("alias1", 0, int32_t(0), int32_t(3)).hash(), key("int", 0, int32_t(0), int32_t(3)).hash());
    EXPECT_FALSE(key("int", 0, int32_t(0), int32_t(3)) == key("int", 0, int32_t(0), int32_t(4)));
}

TEST_F(SetupTest, RangesInDisplayAndWidgetUnits) {
    KaParamViewSetup s;
    // Two scales apply in turn: 0..1 times 100 gives 0..100 for display, and times 10 gives
    // 0..1000 for the widget.
    ASSERT_TRUE(factory_.computeSetup(key("float", 1, 0.0f, 1.0f), s));
    EXPECT_FLOAT_EQ(s.displayMin, 0);
    EXPECT_FLOAT_EQ(s.displayMax, 100);
    EXPECT_EQ(s.widgetMin, 0);
    EXPECT_EQ(s.widgetMax, 1000);
    // Only the first factor is reported here, not the product of both.
    EXPECT_FLOAT_EQ(s.scale, 100);
    // A step written as a single object becomes one band over the whole int32 range. Its steps are
    // converted to widget units: 0.5 * 10 = 5 and 2 * 10 = 20.
    ASSERT_EQ(s.bands.count(), 1u);
    EXPECT_EQ(s.bands.at(0).lower, INT32_MIN);
    EXPECT_EQ(s.bands.at(0).upper, INT32_MAX);
    EXPECT_EQ(s.bands.at(0).fine, 5);
    EXPECT_EQ(s.bands.at(0).coarse, 20);
    EXPECT_FALSE(s.globalEQ);

    // Limits in the definition replace the parameter's own -1..20, even when the given value is
    // unusable.
    ASSERT_TRUE(factory_.computeSetup(key("over", 1, -1.0f, 20.0f), s));
    EXPECT_FLOAT_EQ(s.displayMin, -10);
    EXPECT_FLOAT_EQ(s.displayMax, 0);  // a string where a number is expected reads 0
    EXPECT_FLOAT_EQ(s.zero, 2);
    ASSERT_EQ(s.bands.count(), 1u);  // the non-object skipped, the zero fine step dropped
    EXPECT_EQ(s.bands.at(0).upper, 5);

    // With a label array the offset of 5 is not applied: -1..1 becomes 0..2, the indexes of the
    // three labels.
    ASSERT_TRUE(factory_.computeSetup(key("labels", 0, int32_t(-1), int32_t(1)), s));
    EXPECT_FLOAT_EQ(s.displayMin, 0);  // labels: the minimum shows the first one
    EXPECT_FLOAT_EQ(s.displayMax, 2);
    EXPECT_FLOAT_EQ(s.zero, 0);
    // With a plain format the offset is added to both ends: -1 + 5 = 4 and 20 + 5 = 25.
    ASSERT_TRUE(factory_.computeSetup(key("offset", 0, int32_t(-1), int32_t(20)), s));
    EXPECT_FLOAT_EQ(s.displayMin, 4);
    EXPECT_FLOAT_EQ(s.displayMax, 25);
    EXPECT_EQ(s.bands.count(), 0u);  // no "step": no band
}

TEST_F(SetupTest, FineStepsRoundedAndDropped) {
    KaParamViewSetup s;
    ASSERT_TRUE(factory_.computeSetup(key("half", 1, 0.0f, 1.0f), s));
    ASSERT_EQ(s.bands.count(), 1u);
    // 0.5 rounds up to 1, the smallest step that keeps a band.
    EXPECT_EQ(s.bands.at(0).fine, 1);
    ASSERT_TRUE(factory_.computeSetup(key("tiny", 1, 0.0f, 1.0f), s));
    // 0.4 rounds to 0, which drops the band despite its coarse step of 5. The setup object is
    // reused, so this also shows that the band left by the previous call is cleared.
    EXPECT_EQ(s.bands.count(), 0u);
}

TEST_F(SetupTest, DefinitionsThatGiveNoView) {
    KaParamViewSetup s;
    // The parameter type and isDiscrete have to agree, and a missing or null definition is refused
    // as well.
    EXPECT_FALSE(factory_.computeSetup(key("float", 0, int32_t(0), int32_t(20)), s));  // integer, not discrete
    EXPECT_FALSE(factory_.computeSetup(key("int", 1, 0.0f, 20.0f), s));               // float, discrete
    EXPECT_FALSE(factory_.computeSetup(key("unknown", 1, 0.0f, 1.0f), s));
    EXPECT_FALSE(factory_.computeSetup(key("nullDef", 1, 0.0f, 1.0f), s));
    EXPECT_TRUE(factory_.computeSetup(key("int", 2, false, true), s));  // booleans are discrete
    // The match on the name is case-sensitive: "GEQ" sets the flag, "gEQ" does not.
    ASSERT_TRUE(factory_.computeSetup(key("vol_GEQ", 1, 0.0f, 1.0f), s));
    EXPECT_TRUE(s.globalEQ);
    ASSERT_TRUE(factory_.computeSetup(key("vol_gEQ", 1, 0.0f, 1.0f), s));
    EXPECT_FALSE(s.globalEQ);
    // Without a kit (no templates) nothing is handed out.
    EXPECT_EQ(factory_.createParamView(JxString("float"), 1, 0.0f, 1.0f, false), nullptr);
    // A refused request must not leave an entry in the cache.
    EXPECT_EQ(factory_.cachedViewCount(), 0u);
}

// A missing file is a valid state with null controls, whereas truncated JSON makes init fail. In
// both cases the controls stay null, and without them resolve fails too.
TEST(KaSliderFactoryInit, CatalogueFileCases) {
    testsupport::TempFolder folder("kaslider");
    KaSliderFactory factory(nullptr);
    EXPECT_TRUE(factory.init(nullptr, JxString(folder.path().c_str())));  // missing: fine, no controls
    EXPECT_TRUE(factory.controls().isNull());
    KaSliderFactory::ControlDef k;
    EXPECT_FALSE(factory.resolve(JxString("int"), 0, int32_t(0), int32_t(1), false, k));
    folder.write("KaControls.json", "{ \"int\": ");
    EXPECT_FALSE(factory.init(nullptr, JxString(folder.path().c_str())));
    EXPECT_TRUE(factory.controls().isNull());
}

TEST(KaSliderFactoryInit, ShippedCatalogueGivesAViewForEveryControl) {
    KaSliderFactory factory(nullptr);
    ASSERT_TRUE(factory.init(nullptr, JxString(KASMO_SOURCE_DIR "/res")));
    const JxVariantDictionary* all = factory.controls().asDictionary();
    ASSERT_NE(all, nullptr);
    JxVariantArray names;
    factory.controls().keys(names);
    // Guards against a nearly empty catalogue, with which the loop would pass having checked
    // almost nothing.
    ASSERT_GT(names.count(), 20u);
    for (uint32_t i = 0; i < names.count(); ++i) {
        const JxString name = names.at(i).toString();
        // The type and bounds must follow the definition's own flag, because computeSetup refuses
        // a mismatch.
        const bool discrete = factory.controls()[name.cString()]["isDiscrete"].toBool();
        KaSliderFactory::ControlDef k;
        ASSERT_TRUE(factory.resolve(name, discrete ? 0 : 1, discrete ? JxVariant(int32_t(0)) : JxVariant(0.0f),
                                    discrete ? JxVariant(int32_t(20)) : JxVariant(1.0f), false, k));
        KaParamViewSetup s;
        EXPECT_TRUE(factory.computeSetup(k, s)) << name.cString();
        // Equal ends are accepted; an inverted range, such as a negative scale would produce, is
        // not.
        EXPECT_LE(s.widgetMin, s.widgetMax) << name.cString();
    }
}

}  // namespace

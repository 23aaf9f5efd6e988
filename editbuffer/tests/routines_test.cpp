/*
 * Checks the edit buffer's static helpers on a bare preset, and its name and index look-ups on a
 * full rig. The fixture loads the model catalogue first; the tests then fill blocks through one
 * helper and, where order matters, read the positions of block0 to block9 back through another.
 * The last test runs on a rig's context instead and holds the model lock while it resolves
 * parameters.
 */
#include "EditBufferRig.h"

namespace {

struct Routines : ::testing::Test {
    void SetUp() override {
        const std::string cat = formtest::catalogue();
        ASSERT_TRUE(defs.load(JxBuffer(cat.data(), uint32_t(cat.size())), false));
    }
    // The n-th entry places block n; a negative entry adds the block with no @position, so {2, 2,
    // -1} leaves block2 without one.
    void blocks(std::initializer_list<int> positions) {
        int n = 0;
        for (int p : positions) {
            const JxString key = JxString::formatted("block%d", n++);
            preset.setGroupModel(0, key, "Amp");
            if (p >= 0) preset.setParamValue(0, key, "@position", JxVariant(uint32_t(p)), true);
        }
    }
    std::vector<int> positions() {
        std::vector<int> out;
        for (int n = 0; n < 10; ++n) {
            JxVariant v;
            preset.getParamValue(0, JxString::formatted("block%d", n), "@position", v);
            out.push_back(v.toInt32());
        }
        return out;
    }
    // The preset below takes this address, so defs is declared first and destroyed last.
    JxEdLibModelDefs defs;
    JxKasmoPreset preset{0x210007, 0x301, &defs};
};

TEST_F(Routines, ValuesEqual) {
    EXPECT_TRUE(KasmoEditBufferContext::valuesEqual(0.5f, 0.50005f));
    EXPECT_FALSE(KasmoEditBufferContext::valuesEqual(0.5f, 0.5002f));
    EXPECT_TRUE(KasmoEditBufferContext::valuesEqual("a", "a"));
    EXPECT_FALSE(KasmoEditBufferContext::valuesEqual(uint32_t(1), uint32_t(2)));
}

TEST_F(Routines, BlockPositionMapKeepsTheLaterBlockAndFlagsMissingPositions) {
    blocks({2, 2, -1});
    int32_t map[10];
    // block0 and block1 both claim position 2 and the later one wins; block2's missing position
    // makes the call return false.
    EXPECT_FALSE(KasmoEditBufferContext::blockPositionMap(preset, map));
    EXPECT_EQ(1, map[2]);
    EXPECT_EQ(-1, map[0]);
}

TEST_F(Routines, ReorderBlockPositions) {
    struct Case {
        uint32_t from, to;
        bool before;
        std::vector<int> want;
    };
    // Each list gives the new positions of block0, block1 and so on. Moving 2 to 5 puts block2 at
    // 5 and shifts blocks 3 to 5 down by one; with before set, it stops at 4 and block5 stays.
    const std::vector<Case> cases{
        {2, 5, false, {0, 1, 5, 2, 3, 4, 6, 7, 8, 9}},
        {2, 5, true, {0, 1, 4, 2, 3, 5, 6, 7, 8, 9}},
        {5, 2, false, {0, 1, 2, 4, 5, 3, 6, 7, 8, 9}},
        {3, 3, false, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9}},
    };
    for (const auto& c : cases) {
        preset.clear(JxEdLibPresetV5::kClearProperties, true);
        for (int n = 0; n < 10; ++n) preset.clearGroup(0, JxString::formatted("block%d", n), false);
        blocks({0, 1, 2, 3, 4, 5, 6, 7, 8, 9});
        EXPECT_TRUE(KasmoEditBufferContext::reorderBlockPositions(&preset, c.from, c.to, c.before));
        EXPECT_EQ(c.want, positions()) << c.from << "->" << c.to << " " << c.before;
    }
    // One block without a position makes the reorder refuse, and the other positions must be left
    // as they were.
    ASSERT_TRUE(preset.removeParam(0, "block9", "@position"));
    const auto before = positions();
    EXPECT_FALSE(KasmoEditBufferContext::reorderBlockPositions(&preset, 2, 5, false));
    EXPECT_EQ(before, positions());
}

TEST(EditBufferAddressingOnline, ResolvesParametersBothWays) {
    EditBufferRig rig;
    rig.context.lockModel();
    uint16_t id = 0;
    uint8_t isModel = 9;
    int32_t index = -1;
    EXPECT_TRUE(rig.context.resolveParam("block0", "Drive", id, isModel, index));
    EXPECT_EQ(0, id);
    EXPECT_EQ(1, isModel);
    EXPECT_EQ(1, index);
    JxString block, param;
    EXPECT_TRUE(rig.context.namesForParam(0, 1, 1, block, param));
    EXPECT_STREQ("Drive", param.cString());
    EXPECT_FALSE(rig.context.resolveParam("block0", "NoSuchParam", id, isModel, index));
    EXPECT_FALSE(rig.context.resolveParam("block9x", "Drive", id, isModel, index));
    rig.context.unlockModel();
    int32_t category = -1;
    EXPECT_FALSE(rig.context.blockModelCategory("input", &category));
    // The failed look-up still writes its output: -1 becomes 0.
    EXPECT_EQ(0, category);
}

}  // namespace

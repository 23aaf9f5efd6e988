/*
 * Checks the lookups between the unit's block types, model categories, preset block types and
 * special attribute names against literal tables of inputs and answers. The two block type lookups
 * are tested apart and then chained, so an edit to one that the other does not follow is caught.
 * Inputs outside the known ranges are included to pin the fallback answers. The tests share no
 * state and need no order.
 */
#include <gtest/gtest.h>

#include "servicemaps/KasmoBlockMaps.h"

namespace {

TEST(BlockMaps, CategoryForEveryDeviceType) {
    // Index = device block type; 16 and 18 sit between known types and map to 0.
    const int32_t expected[] = {0, 0, 0, 0, 0, 0, 0, 0,   // 0..7
                                5, 5, 5, 5, 5, 5, 5,      // 8..14
                                2, 0, 1, 0,               // 15..18
                                3, 3, 3, 4, 6,            // 19..23
                                0, 0};                    // 24, 25
    // The table runs two entries past 23, the last type with a category, so the upper edge is
    // covered as well. Its size drives the loop: type 17 is expected to give 1 and type 18 to give
    // 0.
    for (uint32_t type = 0; type < std::size(expected); ++type) {
        EXPECT_EQ(blockCategoryForType(type), expected[type]) << "type " << type;
    }
    // Read as a signed number this is -1, which a signed check of the upper bound alone would let
    // through.
    EXPECT_EQ(blockCategoryForType(0xFFFFFFFFu), 0);
}

TEST(BlockMaps, DeviceTypeForCategoryAndModel) {
    struct Case {
        int32_t category;
        const char* model;
        int32_t type;
    } cases[] = {
        {1, "Any", 17},
        {2, "Any", 15},
        {3, "VQ2_ImpulseResponse1024Mono", 19},
        {3, "VQ2_ImpulseResponse1024Stereo", 21},
        {3, "VQ2_ImpulseResponse2048Mono", 20},
        {3, "VQ2_ImpulseResponse2048Stereo", 1},   // no such unit type
        {3, "VQ2_ImpulseResponse1024", 1},         // prefix only
        {4, "Any", 22},
        {5, "VQ2_FXLoopStereo1_2", 13},
        {5, "VQ2_FXLoopMono1", 8},
        {5, "", 8},
        {6, "Any", 23},
        {0, "VQ2_FXLoopStereo1_2", 1},
        {7, "Any", 1},
        {-1, "Any", 1},
    };
    // The model decides the type only in categories 3 and 5. An unmatched model gives 1 in
    // category 3 but 8 in category 5.
    for (const Case& c : cases) {
        EXPECT_EQ(blockTypeForCategory(c.category, c.model), c.type) << c.category << " " << c.model;
    }
}

// Every device type the category map produces must map back to the same
// category, or a block would change kind on its way to the unit and back.
TEST(BlockMaps, DeviceTypesOfKnownModelsMapBackToTheirCategory) {
    const char* models[] = {"Any", "VQ2_ImpulseResponse1024Mono", "VQ2_ImpulseResponse1024Stereo",
                            "VQ2_ImpulseResponse2048Mono", "VQ2_FXLoopStereo1_2", "VQ2_FXLoopMono1"};
    for (int32_t category = 1; category <= 6; ++category) {
        for (const char* model : models) {
            int32_t type = blockTypeForCategory(category, model);
            // Type 1 has category 0, so it could not map back to 3. The same answer in another
            // category is not excused and fails below.
            if (category == 3 && type == 1) continue;   // unknown impulse-response model
            EXPECT_EQ(blockCategoryForType(static_cast<uint32_t>(type)), category) << model;
        }
    }
}

TEST(BlockMaps, PresetTypeForModelCategory) {
    struct Case {
        int32_t modelCategory;
        bool hasTrails;
        int32_t type;
    } cases[] = {
        {0, true, -1}, {0, false, -1}, {1, false, 1},  {13, true, 1},  {2, true, 2},
        {15, false, 4}, {16, false, 3}, {7, true, 5},  {7, false, 0},  {14, true, 5},
        {-3, false, 0},
    };
    // The trails flag matters for category 7, which gives 5 with it and 0 without, while category
    // 0 gives -1 either way.
    for (const Case& c : cases) {
        EXPECT_EQ(presetBlockTypeForCategory(c.modelCategory, c.hasTrails), c.type)
            << c.modelCategory << (c.hasTrails ? " trails" : "");
    }
}

TEST(BlockMaps, SpecialAttributes) {
    EXPECT_EQ(attributeIndexForName("@mic"), 0);
    EXPECT_EQ(attributeIndexForName("@trails"), 0);
    EXPECT_EQ(attributeIndexForName("@Mic"), -1);      // byte comparison
    EXPECT_EQ(attributeIndexForName("@mic "), -1);
    EXPECT_EQ(attributeIndexForName(""), -1);

    // Both names have index 0, so the way back needs the category too: 2 selects @mic and 5
    // selects @trails.
    EXPECT_STREQ(attributeNameForIndex(0, 2), "@mic");
    EXPECT_STREQ(attributeNameForIndex(0, 5), "@trails");
    EXPECT_EQ(attributeNameForIndex(0, 3), nullptr);    // category must match
    EXPECT_EQ(attributeNameForIndex(1, 2), nullptr);
    EXPECT_EQ(attributeNameForIndex(-1, 5), nullptr);
}

}  // namespace

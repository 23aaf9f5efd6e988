// The global EQ's table: every slider id goes to one band and kind and back,
// every setting name to its pair and back, and nothing else maps.

#include <gtest/gtest.h>

#include <set>
#include <string>

#include "editor/dialogs/KaGlobalEQSettings.h"

namespace {

// Both loops start one below and end one past the valid ranges, so pairs that belong to no slider
// are checked too: they must give id 0 and a null setting name.
TEST(GlobalEQSettings, ControlIdsAndPairsMapBothWaysOverTheWholeDomain) {
    std::set<int32_t> ids;
    for (int32_t band = -1; band <= kGlobalEQBands; ++band) {
        for (int32_t kind = -1; kind <= kGlobalEQKinds; ++kind) {
            const int32_t id = eqControlId(band, kind);
            // The expected shape is written out by hand: bands 0 and 4 have only kind 0, bands 1
            // to 3 have kinds 0 to 2. That makes 2 + 3 * 3 = 11 sliders, as many as the ids 100 to
            // 110 below.
            const bool slider = (band == 0 || band == 4) ? kind == 0 : (band >= 1 && band <= 3 && kind >= 0 && kind <= 2);
            EXPECT_EQ(slider, id != 0) << band << "/" << kind;
            EXPECT_EQ(slider, eqSettingName(band, kind) != nullptr) << band << "/" << kind;
            if (!slider) continue;
            // insert reports false for an id already in the set, so two pairs sharing one id fail
            // here.
            EXPECT_TRUE(ids.insert(id).second) << id;
            EXPECT_EQ(band, eqBandForControlId(id));
            EXPECT_EQ(kind, eqKindForControlId(id));
            // 9 is neither a valid band nor a valid kind, so an output left unwritten fails the
            // comparisons below.
            int32_t b = 9, k = 9;
            ASSERT_TRUE(eqBandAndKindForSetting(eqSettingName(band, kind), &b, &k));
            EXPECT_EQ(band, b);
            EXPECT_EQ(kind, k);
        }
    }
    EXPECT_EQ(std::set<int32_t>({100, 101, 102, 103, 104, 105, 106, 107, 108, 109, 110}), ids);
    // 99 and 111 lie just outside the id range, and 0 is what eqControlId gives for a pair without
    // a slider.
    for (int32_t id : {0, 99, 111, -1, 1000}) {
        EXPECT_EQ(-1, eqBandForControlId(id)) << id;
        EXPECT_EQ(-1, eqKindForControlId(id)) << id;
    }
}

TEST(GlobalEQSettings, IdsNamesAndColoursOfThePeaksAndCuts) {
    struct Row {
        int32_t id;
        const char* setting;
        const char* alias;
    } rows[] = {
        {100, "EQLowCut", "eq_low_cut_GEQ"}, {101, "EQLowFreq", "frequency_GEQ"}, {102, "EQLowGain", "volume_GEQ"},
        {103, "EQLowQ", "q_knob_GEQ"},       {105, "EQMidGain", "volume_GEQ"},     {109, "EQHighQ", "q_knob_GEQ"},
        {110, "EQHighCut", "eq_high_cut_GEQ"},
    };
    for (const Row& r : rows) {
        // Looking the row up through the id ties id, setting name and alias together. An alias
        // alone does not identify a band: 102 and 105 share volume_GEQ.
        const KaGlobalEQSetting* s = eqSetting(eqBandForControlId(r.id), eqKindForControlId(r.id));
        ASSERT_NE(nullptr, s) << r.id;
        EXPECT_STREQ(r.setting, s->settingName);
        EXPECT_STREQ(r.alias, s->controlAlias);
    }
    // Both start at 0, a valid band and kind, so the -1 read back shows that a failed lookup
    // overwrites its outputs.
    int32_t band = 0, kind = 0;
    EXPECT_FALSE(eqBandAndKindForSetting("EQEnable", &band, &kind));
    EXPECT_EQ(-1, band);
    EXPECT_EQ(-1, kind);
    EXPECT_FALSE(eqBandAndKindForSetting(nullptr, &band, &kind));
    EXPECT_EQ(XGColor(0xF8, 0xE8, 0x1C, 255), eqBandColor(0));
    // The two cuts, bands 0 and 4, share one colour.
    EXPECT_EQ(eqBandColor(0), eqBandColor(4));
    EXPECT_EQ(XGColor(0x50, 0xE3, 0xC2, 255), eqBandColor(2));
    EXPECT_EQ(30u, eqBandIcon(0));
    EXPECT_EQ(29u, eqBandIcon(3));
    // Band 5 is one past the last band; an icon of 0 and an empty, non-null name stand for no
    // band.
    EXPECT_EQ(0u, eqBandIcon(5));
    EXPECT_STREQ("High Peak", eqBandName(3));
    EXPECT_STREQ("", eqBandName(-1));
}

}  // namespace

#include <gtest/gtest.h>

#include "app/update/KaReleaseVersion.h"

namespace {

TEST(ReleaseVersion, TextsPackInTheirFirstFittingForm) {
    const struct {
        const char* text;
        uint32_t packed;
    } cases[] = {
        {"2.10.3.0", 0x02100300},   // four numbers: the second split into minor and sub
        {"1.2.3.4", 0x01020364},    // fourth number 4 is the letter 'd'
        {"2.3.1b", 0x02310062},
        {"2.3.1B", 0x02310062},     // upper case lowered
        {"2.3.1-", 0x02310000},     // not a letter: none
        {"2.00.1", 0x02000100},     // the last form: major, minor, sub, build
        {"2.10.0", 0x02100000},     // digit by digit after the first point
        {"2.3.0", 0x02300000},
        {"2.3b", 0x02300062},       // third form: major, minor, letter
        {"2.31c", 0x02310063},      // fourth form
        {"1.11", 0x01110000},
        {"3.4.5.27", 0x03040500},   // 'a' - 1 + 27 is past 'z': no letter
        {"", 0},
        {"x", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(packReleaseVersion(c.text), c.packed);
    }
}

JxVariant release(const char* version, int64_t date, int32_t id) {
    JxVariant r;
    r.makeDictionary();
    r["version"] = version;
    r["release_date_unix"] = date;
    r["id"] = id;
    return r;
}

TEST(ReleaseVersion, ListsSortNewestFirstThenLatestDate) {
    JxVariant list;
    list.makeArray();
    list.append(release("2.10.0", 300, 1));
    list.append(release("2.3.0", 100, 2));
    list.append(release("2.3.0", 200, 3));
    packAndSortReleases(list);
    ASSERT_EQ(list.count(), 3u);
    // 2.3.0 packs above 2.10.0; the later of the two equal versions first.
    EXPECT_EQ(list.at(0)["id"].toInt32(), 3);
    EXPECT_EQ(list.at(1)["id"].toInt32(), 2);
    EXPECT_EQ(list.at(2)["id"].toInt32(), 1);
    EXPECT_EQ(list.at(0)["jxversion"].toUInt32(), 0x02300000u);
    EXPECT_EQ(list.at(2)["jxversion"].toUInt32(), 0x02100000u);
}

}  // namespace

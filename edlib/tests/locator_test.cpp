// Resource locators: "file" URLs and "jxdevice" locators.

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "corelib/files/JxFileSystem.h"
#include "edlib/files/JxResourceUri.h"

namespace {

// The dictionary as "key=value" pairs in key order, numbers in hexadecimal.
std::string describe(JxResourceInfo& info) {
    std::string s;
    for (auto it = info.begin(); !it.atEnd(); it.next()) {
        if (!s.empty()) s += " ";
        s += std::string(it.key().cString()) + "=";
        const JxVariant& v = it.value();
        // Only unsigned 32-bit values are printed in hexadecimal, without a prefix: an index of 17
        // shows as "11", and 0xFFFFFFFF as "ffffffff". Values of other types go through toString.
        if (v.type() == JxVariant::kUInt32) {
            char hex[16];
            std::snprintf(hex, sizeof hex, "%x", v.toUInt32());
            s += hex;
        } else {
            s += v.toString().cString();
        }
    }
    return s;
}

// Each accepted row is compared as one whole text, so an unexpected or missing key fails too:
// "globals" must have no folder or index entry at all. A number left out of a preset, ir or
// partition locator reads as ffffffff, the same value a folder of -1 gives, while -1 as an index
// is refused. The prefix picks the base: 010 is 8, 0x10 is sixteen, and 2162695 equals 0x210007.
// Path parts are percent-decoded before they are read, so "%31" is folder 1.
TEST(Locator, DeviceLocators) {
    struct Case {
        const char* locator;
        const char* expected;  // null: refused
    } cases[] = {
        {"jxdevice://0x00210007:/preset/2/17",
         "device=210007 folder=2 index=11 object=preset type=2 udid="},
        {"jxdevice://0x00210007:A1B2/preset/2/17",
         "device=210007 folder=2 index=11 object=preset type=2 udid=A1B2"},
        {"jxdevice://0x00210007:/preset/2", "device=210007 folder=2 index=ffffffff object=preset type=2 udid="},
        {"jxdevice://0x00210007:/preset", "device=210007 folder=ffffffff index=ffffffff object=preset type=2 udid="},
        {"jxdevice://0x00210007:/presetBinary/1/4/extra",
         "device=210007 folder=1 index=4 object=presetBinary type=2 udid="},
        {"jxdevice://0x00210007:/ir/5", "device=210007 folder=ffffffff index=5 object=ir type=2 udid="},
        {"jxdevice://0x00210007:/partition", "device=210007 folder=ffffffff index=ffffffff object=partition type=2 udid="},
        {"jxdevice://0x00210007:/globals", "device=210007 object=globals type=2 udid="},
        {"jxdevice://2162695:/preset/%31/1", "device=210007 folder=1 index=1 object=preset type=2 udid="},
        {"jxdevice://010:/preset/0x10/010", "device=8 folder=10 index=8 object=preset type=2 udid="},
        {"jxdevice://0x00210007:/preset/-1/0", "device=210007 folder=ffffffff index=0 object=preset type=2 udid="},
        {"jxdevice://0x00210007:/globals/1", nullptr},
        {"jxdevice://0x0021g007:/preset/1/1", nullptr},
        {"jxdevice://0x:/preset/1/1", nullptr},
        {"jxdevice://:/preset/1/1", nullptr},
        {"jxdevice://0x00210007:/preset/two/1", nullptr},
        {"jxdevice://0x00210007:/preset/1/-1", nullptr},
        {"jxdevice://0x00210007:/preset/1/", nullptr},
        {"jxdevice://0x00210007:/preset/1/0x1FFFFFFFF", nullptr},
        {"jxdevice://0x00210007:/ir/x", nullptr},
        {"jxdevice://0x00210007:/setlist/1", nullptr},
        {"jxdevice://0x00210007", nullptr},
        {"JXDEVICE://0x00210007:/globals", nullptr},
        {"http://0x00210007:/globals", nullptr},
        {"no colon at all", nullptr},
    };
    for (const Case& c : cases) {
        JxResourceInfo info;
        bool ok = parseResourceUri(c.locator, info);
        if (!c.expected) {
            EXPECT_FALSE(ok) << c.locator;
            continue;
        }
        // The assertion ends the whole test at the first locator wrongly refused, so later rows
        // are not tried.
        ASSERT_TRUE(ok) << c.locator;
        EXPECT_EQ(c.expected, describe(info)) << c.locator;
    }
}

TEST(Locator, FileLocatorsGiveThePath) {
    JxString url;
    ASSERT_TRUE(fileUrlFromPath("/home/player/My Presets/lead 1.kap", url));
    JxResourceInfo info;
    ASSERT_TRUE(parseResourceUri(url, info)) << url.cString();
    EXPECT_EQ("path=/home/player/My Presets/lead 1.kap type=1", describe(info));

    // Schemes are case-sensitive; the result of an earlier parse does not survive.
    JxString upper("FILE");
    // Swaps the first four characters, the scheme, and keeps the rest, so only the letter case can
    // cause the refusal.
    upper += url.mid(4);
    EXPECT_FALSE(parseResourceUri(upper, info));
    // info held two entries, path and type, after the successful parse; zero shows that a refused
    // parse empties it.
    EXPECT_EQ(0u, info.count());
}

// An escape is decoded only when two hexadecimal digits of either case follow the percent sign.
// "%zz" and the cut-off "%4" therefore stay in the text as written.
TEST(Locator, PercentDecodeAndSplitPath) {
    EXPECT_STREQ("a b/%zz%4", percentDecode("a%20b%2f%zz%4").cString());
    EXPECT_STREQ("Az", percentDecode("%41%7a").cString());

    JxArray<JxString> parts;
    splitPath("a/b/", parts);
    ASSERT_EQ(3u, parts.count());
    EXPECT_STREQ("a", parts.at(0).cString());
    EXPECT_STREQ("b", parts.at(1).cString());
    EXPECT_STREQ("", parts.at(2).cString());
    // parts still holds three entries here. A count of one shows that splitPath replaces the old
    // contents and that an empty text gives one part, not none.
    splitPath("", parts);
    EXPECT_EQ(1u, parts.count());
}

}  // namespace

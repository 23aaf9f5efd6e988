/*
 * Checks how dotted parameter paths are taken apart, how text is reduced to a name the unit can
 * hold, and how footswitch numbers are validated and converted. Each test walks a table and
 * compares the outputs with literal answers. Output variables are first filled with values that no
 * row expects, so an output left unwritten fails even where the right answer is empty or zero.
 */
#include <string>

#include <gtest/gtest.h>

#include "servicemaps/KasmoDeviceNames.h"

namespace {

TEST(DeviceNames, SplitAtFirstDotConsumesTheHead) {
    struct Case {
        const char* text;
        const char* head;
        const char* rest;
    } cases[] = {
        {"dsp0.block1.gain", "dsp0", "block1.gain"},
        {"gain", "gain", ""},
        {".x", "", "x"},
        {"x.", "x", ""},
        {"", "", ""},
        {"é.ü", "é", "ü"},
    };
    for (const Case& c : cases) {
        JxString head("stale");
        JxString text(c.text);
        // The second argument is both input and output: "dsp0.block1.gain" goes in and
        // "block1.gain" is left, ready for another split. Without a dot the whole text becomes the
        // head and nothing remains.
        splitAtFirstDot(head, text);
        EXPECT_EQ(head, c.head) << c.text;
        EXPECT_EQ(text, c.rest) << c.text;
    }
}

TEST(DeviceNames, SplitParamPath) {
    struct Case {
        const char* path;
        int32_t dsp;
        const char* block;
        const char* param;
        const char* extra;
    } cases[] = {
        {"dsp0.block3.@fs_index", 0, "block3", "@fs_index", ""},
        {"dsp0.block3.Gain", 0, "block3", "Gain", ""},
        {"dsp1.block9.Mix.@controller", 1, "block9", "Mix", "@controller"},
        {"dsp0.block3.Gain.@min.more", 0, "block3", "Gain", "@min"},   // one segment of extra
        {"block3.Gain", -1, "block3", "Gain", ""},
        {"block3.Gain.@snapshot", -1, "block3", "Gain", "@snapshot"},
        {"dsp0.block3.", 0, "block3", "", ""},
        {"block3.", -1, "block3", "", ""},
        {"dsp0", 0, "", "", ""},
        {"global", -1, "global", "", ""},
        {"", -1, "", "", ""},
        {"ds0.block1.Gain", -1, "ds0", "block1", "Gain"},
        {"DSP0.block1.Gain", -1, "DSP0", "block1", "Gain"},             // case matters
    };
    // The first segment counts as the dsp only if it has the exact lower-case prefix.
    // "ds0.block1.Gain" therefore keeps dsp at -1 and every segment moves one place: ds0 becomes
    // the block, block1 the parameter and Gain the extra.
    for (const Case& c : cases) {
        int32_t dsp = 99;
        JxString block("x"), param("x"), extra("x");
        splitParamPath(c.path, dsp, block, param, extra);
        EXPECT_EQ(dsp, c.dsp) << c.path;
        EXPECT_EQ(block, c.block) << c.path;
        EXPECT_EQ(param, c.param) << c.path;
        EXPECT_EQ(extra, c.extra) << c.path;
    }
}

TEST(DeviceNames, SanitizeDeviceName) {
    // Some literals are split after a hex escape because B, b and c are hex digits themselves and
    // would otherwise be read as part of the escape.
    struct Case {
        const char* text;
        uint32_t maxChars;
        const char* result;
    } cases[] = {
        {"A\xC3\xA9" "B;", 26, "A?B?"},
        {"Clean Tone 1", 26, "Clean Tone 1"},
        {"abcdefgh", 3, "abc"},
        // Cut at characters before replacing: three two-byte characters, limit 2.
        {"\xC3\xA9\xC3\xA9\xC3\xA9", 2, "??"},
        {"a\xE2\x82\xAC" "b", 26, "a?b"},                 // three-byte character
        {"a\xF0\x9F\x8E\xB8" "b", 26, "a?b"},             // four-byte character
        {"\\|~`<>[]{};", 26, "???????????"},
        {"!\"#$%&'()*+,-./:=?@^_", 26, "!\"#$%&'()*+,-./:=?@^_"},
        {"a\tb\x7F" "c\x1F", 26, "a?b?c?"},
        {"ab\x80" "cd", 26, "ab"},                        // a stray continuation byte ends the name
        {"ab\xFF" "cd", 26, "ab"},
        {"", 26, ""},
        {"abc", 0, ""},
    };
    for (const Case& c : cases) {
        JxString result = sanitizeDeviceName(c.text, c.maxChars);
        EXPECT_EQ(std::string(result.cString()), c.result) << c.text;
        EXPECT_EQ(result.length(), result.byteLength()) << c.text;   // always plain ASCII
    }
}

TEST(DeviceNames, SwitchNumbers) {
    struct Case {
        int8_t n;
        bool isSwitch;
        int8_t switchOut;
        bool isStomp;
        int8_t stompOut;
    } cases[] = {
        {0, false, 0, false, 0},  {1, true, 1, false, 0},   {2, true, 2, false, 0},
        {3, true, 3, true, 1},    {9, true, 9, true, 7},    {10, false, 0, true, 8},
        {11, false, 0, false, 0}, {14, false, 0, false, 0}, {-1, false, 0, false, 0},
        {INT8_MIN, false, 0, false, 0},
    };
    // The two ranges overlap without being equal: 9 is both a switch and stomp 7, while 10 is no
    // switch but is stomp 8. A stomp number is the switch number less 2.
    for (const Case& c : cases) {
        int8_t out = 77;
        EXPECT_EQ(checkSwitchNumber(c.n, out), c.isSwitch) << int(c.n);
        EXPECT_EQ(out, c.switchOut) << int(c.n);
        // Set again because the first call may have left the very value expected from the second,
        // such as 0 for a refused number.
        out = 77;
        EXPECT_EQ(switchNumberToStomp(c.n, out), c.isStomp) << int(c.n);
        EXPECT_EQ(out, c.stompOut) << int(c.n);
    }
}

}  // namespace

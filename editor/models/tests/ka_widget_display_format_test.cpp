// Display texts of parameter values: signs, labels, ranges with unit
// multipliers, brackets, the finer display of received values, and formats
// from the resource file that do not fit the value.

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "corelib/containers/JxBuffer.h"
#include "corelib/containers/JxVariant.h"
#include "corelib/serialization/JxJson.h"
#include "editor/models/KaWidgetDisplayFormat.h"

namespace {

// Appends the text without its terminating zero, so the reader sees exactly the JSON. A parse
// failure marks the test failed and prints the source but doesn't stop it: the caller still gets
// whatever readJson left in the variant.
JxVariant parse(const char* json) {
    JxBuffer in;
    in.append(json, static_cast<uint32_t>(std::strlen(json)));
    JxVariant out;
    EXPECT_TRUE(readJson(in, out)) << json;
    return out;
}

// The control's name passed here, "ctl", is the one the refusal test searches for in the log, so
// the two must change together.
KaWidgetDisplayFormat loaded(const char* json) {
    KaWidgetDisplayFormat f;
    f.load("ctl", parse(json));
    return f;
}

// Copies the result into a std::string while the temporary it comes from still lives, and makes
// EXPECT_EQ compare characters rather than pointers.
std::string text(const KaWidgetDisplayFormat& f, float v, bool units) { return f.text(v, units).cString(); }

// The sign depends on the rounded text, not on the value: -0.04 to one decimal would print as
// "-0.0" and 0.04 as "+0.0", and both must lose the sign, while 0.06 rounds to 0.1 and keeps its
// plus. Discrete values become whole numbers first, with halves going away from zero: 2.5 gives 3
// and -2.5 gives -3.
TEST(KaWidgetDisplayFormat, SignedFormatsNeverShowASignOnZero) {
    struct Case {
        const char* def;
        float value;
        bool units;
        const char* expected;
    } cases[] = {
        {R"({"format":"%+.1f"})", -0.04f, false, "0.0"},
        {R"({"format":"%+.1f"})", 0.04f, false, "0.0"},
        {R"({"format":"%+.1f"})", 0.06f, false, "+0.1"},
        {R"({"format":"%+.1f"})", -0.06f, false, "-0.1"},
        {R"({"format":"%.1f dB"})", -0.02f, true, "0.0 dB"},
        {R"({"format":"%.1f"})", -3e-8f, false, "0.0"},
        {R"({"isDiscrete":true,"format":"%+d","formatUnits":"%+d st"})", 0, true, "0 st"},
        {R"({"isDiscrete":true,"format":"%+d"})", 3, false, "+3"},
        {R"({"isDiscrete":true,"format":"%+d"})", -3, false, "-3"},
        {R"({"isDiscrete":true,"format":"%+d"})", -0.4f, false, "0"},
        {R"({"isDiscrete":true,"format":"%d"})", 2.5f, false, "3"},
        {R"({"isDiscrete":true,"format":"%d"})", -2.5f, false, "-3"},
    };
    for (const Case& c : cases) EXPECT_EQ(text(loaded(c.def), c.value, c.units), c.expected) << c.def << " " << c.value;
}

// The value is rounded to an index into the labels: 1.4 gives 1, "On". 1.6 gives 2, past the end,
// and -0.6 gives -1; both print nothing instead of taking the nearest label.
TEST(KaWidgetDisplayFormat, LabelsByRoundedIndex) {
    const KaWidgetDisplayFormat f = loaded(R"({"isDiscrete":true,"format":["Off","On"]})");
    EXPECT_TRUE(f.hasLabels());
    EXPECT_EQ(text(f, 1.4f, true), "On");
    EXPECT_EQ(text(f, 0.0f, false), "Off");
    EXPECT_EQ(text(f, 1.6f, true), "");
    EXPECT_EQ(text(f, -0.6f, true), "");
}

TEST(KaWidgetDisplayFormat, DiscreteRangesTakeTheFirstMatchContinuousTheLast) {
    // The two ranges overlap from 5 to 10, so 7 lies in both and shows which one wins; 12 lies
    // only in the second and 25 in neither, which gives an empty text.
    const char* ranges = R"([{"lowerBound":0,"upperBound":10,"format":"%d"},{"lowerBound":5,"upperBound":20,"format":"%d x"}])";
    const std::string discrete = std::string(R"({"isDiscrete":true,"format":)") + ranges + "}";
    EXPECT_EQ(text(loaded(discrete.c_str()), 7, false), "7");
    EXPECT_EQ(text(loaded(discrete.c_str()), 12, false), "12 x");
    EXPECT_EQ(text(loaded(discrete.c_str()), 25, false), "");

    // The same bounds without isDiscrete, hence continuous: 7 now takes the later range, while 3
    // still finds the only one that holds it.
    const char* fr = R"({"format":[{"lowerBound":0,"upperBound":10,"format":"%.0f"},
                                   {"lowerBound":5,"upperBound":20,"format":"%.0f x"}]})";
    EXPECT_EQ(text(loaded(fr), 7, false), "7 x");
    EXPECT_EQ(text(loaded(fr), 3, false), "3");
}

TEST(KaWidgetDisplayFormat, HertzAndKilohertzRanges) {
    const KaWidgetDisplayFormat f = loaded(R"({"format":[
        {"lowerBound":0,"upperBound":1000,"format":"%.0f","formatUnits":"%.0f Hz","unitsMultiplier":1},
        {"lowerBound":1000,"upperBound":20001,"format":"%.1f","formatUnits":"%.2f kHz","unitsMultiplier":0.001}]})");
    EXPECT_EQ(f.ranges().count(), 2u);
    // The multiplier belongs to the units text only: 1500 * 0.001 = 1.5, printed by "%.2f kHz".
    // Without units the raw 1500 goes through "%.1f".
    EXPECT_EQ(text(f, 1500, true), "1.50 kHz");
    EXPECT_EQ(text(f, 1500, false), "1500.0");
    EXPECT_EQ(text(f, 440, true), "440 Hz");
    // Past the last range the emptied plain format prints nothing.
    EXPECT_EQ(text(f, 20001, true), "");
    // 20001 equals the last upperBound, so the upper end of a continuous range is exclusive.
    EXPECT_EQ(text(f, 20001, false), "");
}

TEST(KaWidgetDisplayFormat, DefaultsAndUnitsFallBackToTheFormat) {
    const KaWidgetDisplayFormat f = loaded(R"({"isDiscrete":false})");
    EXPECT_EQ(std::string(f.plainFormat().cString()), "%.1f");
    EXPECT_EQ(std::string(f.unitsFormat().cString()), "%.1f");
    // 2.25 is exact in binary, so "%.1f" meets a true tie and printf rounds it to the even digit,
    // 2.2. Discrete values round their halves differently, away from zero.
    EXPECT_EQ(text(f, 2.25f, true), "2.2");
    // An explicit null counts as a missing key, so the discrete default "%d" applies to both
    // texts.
    const KaWidgetDisplayFormat d = loaded(R"({"isDiscrete":true,"format":null,"formatUnits":null})");
    EXPECT_EQ(text(d, 4, true), "4");
    // A top-level multiplier is not read.
    const KaWidgetDisplayFormat m = loaded(R"({"format":"%.0f","formatUnits":"%.0f k","unitsMultiplier":0.001})");
    // Were the multiplier applied, this would read "2 k".
    EXPECT_EQ(text(m, 2000, true), "2000 k");
    // A string where a boolean is expected reads false.
    EXPECT_FALSE(loaded(R"({"isDiscrete":"true"})").isDiscrete());
}

TEST(KaWidgetDisplayFormat, BracketsOnlyWithUnitsAndNotPlain) {
    KaWidgetDisplayFormat f = loaded(R"({"format":"%.1f"})");
    f.setBracketed(true);
    EXPECT_EQ(text(f, 12, true), "[12.0]");
    EXPECT_EQ(text(f, 12, false), "12.0");
    // Plain takes precedence over the brackets even when units are asked for, and leaves the
    // bracketed setting as it was.
    f.setPlain(true);
    EXPECT_EQ(text(f, 12, true), "12.0");
}

// The value stays 5.0 and only the reference changes. A reference that differs is shown in its
// place at its own precision without trailing zeros, so 7.0 gives "7". One that equals the value,
// or is as close as 5.0004, leaves the normal format in charge, hence "5.0".
TEST(KaWidgetDisplayFormat, HigherResolutionOfReceivedValues) {
    KaWidgetDisplayFormat f = loaded(R"({"format":"%.1f","canDisplayHigherRes":true})");
    struct Case {
        float reference;
        const char* expected;
    } cases[] = {{5.04f, "5.04"}, {5.0f, "5.0"}, {7.0f, "7"}, {5.3f, "5.3"}, {5.0004f, "5.0"}};
    for (const Case& c : cases) {
        f.setHigherRes(true, c.reference);
        EXPECT_EQ(text(f, 5.0f, false), c.expected) << c.reference;
    }
    f.setHigherRes(true, 5.04f);
    // Plain also switches off the finer display, so the 5.04 set just before is ignored.
    f.setPlain(true);
    EXPECT_EQ(text(f, 5.0f, false), "5.0");
    // Without the definition's permission nothing changes.
    KaWidgetDisplayFormat g = loaded(R"({"format":"%.1f"})");
    g.setHigherRes(true, 5.04f);
    EXPECT_EQ(text(g, 5.0f, false), "5.0");
}

TEST(KaWidgetDisplayFormat, LabelsBeforeARangeAreDropped) {
    const KaWidgetDisplayFormat f =
        loaded(R"({"isDiscrete":true,"format":["A",{"lowerBound":0,"upperBound":5,"format":"%d"},"B",7]})");
    // The range object discards the "A" collected before it, "B" then starts the list again at
    // index 0, and the number 7 adds nothing. The assertion stops the test before at(0) could read
    // an empty list.
    ASSERT_EQ(f.valueLabels().count(), 1u);
    EXPECT_EQ(std::string(f.valueLabels().at(0).cString()), "B");
    EXPECT_EQ(f.ranges().count(), 1u);
}

// A format is handed to printf with a single number, so it may hold at most one conversion, of the
// matching type. "%s" would read the number as a pointer, "%n" would write through it, and "*" or
// a second conversion would take an argument that isn't there. A refused format is replaced by the
// default of its kind, "%.1f" or "%d"; text without any conversion, such as "None", fits.
TEST(KaWidgetDisplayFormat, FormatsThatDoNotFitTheValueAreRefused) {
    struct Case {
        const char* def;
        const char* format;  // the format kept
    } cases[] = {
        {R"({"format":"%s"})", "%.1f"},
        {R"({"format":"%n%.1f"})", "%.1f"},
        {R"({"format":"%.1f %.1f"})", "%.1f"},
        {R"({"format":"%d"})", "%.1f"},
        {R"({"format":"%*.1f"})", "%.1f"},
        {R"({"format":"%999f"})", "%.1f"},
        {R"({"format":"%.1"})", "%.1f"},
        {R"({"format":"%Lf"})", "%.1f"},
        {R"({"isDiscrete":true,"format":"%.1f"})", "%d"},
        {R"({"isDiscrete":true,"format":"%ld"})", "%d"},
        {R"({"isDiscrete":true,"format":"%p"})", "%d"},
        // Fitting formats are kept as they are.
        {R"({"format":"%+08.2f%%"})", "%+08.2f%%"},
        {R"({"format":"%lf dB"})", "%lf dB"},
        {R"({"format":"None"})", "None"},
        {R"({"isDiscrete":true,"format":"%02x"})", "%02x"},
    };
    for (const Case& c : cases) {
        ::testing::internal::CaptureStderr();
        // The check runs while the definition loads, so the capture has to be started before this.
        const KaWidgetDisplayFormat f = loaded(c.def);
        const std::string log = ::testing::internal::GetCapturedStderr();
        // A refusal leaves a line naming the control; a kept format none.
        const bool kept = std::string(c.def).find("\"format\":\"" + std::string(c.format) + "\"") != std::string::npos;
        // The searched text includes the closing quote; without it "%.1f %.1f" would count as kept
        // because it begins with the expected "%.1f".
        EXPECT_EQ(log.find("control \"ctl\"") == std::string::npos, kept) << c.def << ": " << log;
        EXPECT_EQ(std::string(f.plainFormat().cString()), c.format) << c.def;
        EXPECT_EQ(std::string(f.unitsFormat().cString()), c.format) << c.def;
    }
    // A range's formats are checked the same way, units separately.
    const KaWidgetDisplayFormat r =
        loaded(R"({"format":[{"lowerBound":0,"upperBound":9,"format":"%.0f","formatUnits":"%s kHz"}]})");
    ASSERT_EQ(r.ranges().count(), 1u);
    EXPECT_EQ(std::string(r.ranges().at(0).format.cString()), "%.0f");
    // The refused units format falls back to the continuous default, not to the range's own
    // "%.0f", so 3 with units reads "3.0".
    EXPECT_EQ(std::string(r.ranges().at(0).formatUnits.cString()), "%.1f");
    EXPECT_EQ(text(r, 3, true), "3.0");
}

TEST(KaWidgetDisplayFormat, BufferIsCutToFitAndCopiesAreIndependent) {
    KaWidgetDisplayFormat f = loaded(R"({"format":"%.3f units"})");
    char buf[6];
    f.format(1.5f, false, buf, sizeof buf);
    // Six bytes hold five characters and the terminating zero, so "1.500 units" stops after the
    // number.
    EXPECT_STREQ(buf, "1.500");
    char one[1] = {'x'};
    f.format(1.5f, false, one, 1);
    EXPECT_EQ(one[0], '\0');
    KaWidgetDisplayFormat labels = loaded(R"({"isDiscrete":true,"format":["Äb"]})");
    char cut[3];
    labels.format(0, true, cut, sizeof cut);  // "Ä" is two bytes: room for it only
    EXPECT_STREQ(cut, "Ä");
    char cut2[2];
    labels.format(0, true, cut2, sizeof cut2);
    // One byte is left beside the terminator, half of "Ä"; the cut drops the whole character
    // rather than leave invalid UTF-8.
    EXPECT_STREQ(cut2, "");

    KaWidgetDisplayFormat copy(f);
    JxArray<JxString> names;
    names.append("x");
    // Setting labels also turns the copy discrete, so 0 picks "x" there, while the original must
    // still print through its own format.
    copy.setValueLabels(names);
    EXPECT_TRUE(copy.isDiscrete());
    EXPECT_EQ(text(copy, 0, true), "x");
    EXPECT_EQ(text(f, 0, true), "0.000 units");
}

}  // namespace

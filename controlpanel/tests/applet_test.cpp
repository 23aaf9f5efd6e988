/*
 * Checks the applet's logic through plain function calls, without opening a window or a device.
 * Most tests walk a table of inputs and expected results, with the limits and fallbacks among the
 * rows. The meter tests look at the rectangles returned for painting, so they compare coordinates
 * and colours instead of pixels. The last test differs: it uses the process-wide timer period and
 * has to leave it released.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "controlpanel/Applet.h"
#include "controlpanel/Meter.h"
#include "controlpanel/TimerResolution.h"
#include "platform/timers/Timers.h"

namespace cp = controlpanel;

// 0x4247 occurs three times, so those entries show their third field, while the single 0x424B
// keeps its name.
TEST(DeviceList, DuplicateProductIdsShowDeviceNumbers) {
    const cp::ListedUnit units[] = {
        {0x4247, "Kasmo", "3"}, {0x424B, "Kasmo W", "4"}, {0x4247, "Kasmo", "5"}, {0x4247, "Kasmo", "6"}};
    EXPECT_EQ(cp::deviceListTexts(units), (std::vector<std::string>{"3", "Kasmo W", "5", "6"}));
    EXPECT_TRUE(cp::deviceListTexts({}).empty());
}

// Three steps decide: the first unit with the requested id, else the unit whose id ranks best in a
// preference list, else the first unit. An empty list gives -1.
TEST(DeviceList, Preselection) {
    const cp::ListedUnit wirelessFirst[] = {{0x424B, "W", "1"}, {0x4247, "K", "2"}};
    const cp::ListedUnit twoWired[] = {{0x424B, "W", "1"}, {0x4247, "K", "2"}, {0x4247, "K", "3"}};
    // The last entry wins here although it is listed last, because 0x5057 ranks before the other
    // two.
    const cp::ListedUnit others[] = {{0x4247, "K", "1"}, {0x4248, "X", "2"}, {0x5057, "P", "3"}};
    // Neither id is ranked, so the choice falls to index 0.
    const cp::ListedUnit strangers[] = {{0x1111, "a", "1"}, {0x2222, "b", "2"}};
    struct Case {
        std::span<const cp::ListedUnit> units;
        uint16_t preselected;
        int expected;
    } cases[] = {
        {wirelessFirst, 16967, 1},  // the id the ASIO driver passes
        {wirelessFirst, 0, 1},      // 0x4247 comes before 0x424B
        {wirelessFirst, 0x424B, 0},
        {twoWired, 0x4247, 1},      // the first with that id
        {others, 0, 2},             // the earliest place in the list wins
        {others, 0x9999, 2},        // an id nobody has falls back to the list
        {strangers, 0, 0},
        {{}, 0x4247, -1},
    };
    for (const Case& c : cases) EXPECT_EQ(cp::preselectUnit(c.units, c.preselected), c.expected) << c.preselected;
}

TEST(AppletVersion, TitleAndInstanceSearchUseOneForm) {
    EXPECT_EQ(cp::versionText({1, 94, 0, 0}), "1.94.0.0");
    // The second number is padded to two digits, and a letter in the last place becomes its
    // position in the alphabet: 'b' gives 2.
    EXPECT_EQ(cp::versionText({2, 5, 3, 'b'}), "2.05.3.2");
    const std::string title = cp::dialogTitle();
    EXPECT_EQ(title, "Kasmo Control Panel - " + cp::versionText(cp::appletVersion()));
}

// Leading blanks are skipped and reading stops at the first non-digit. Whatever does not fit 16
// bits gives 0 rather than a wrapped value: 65535 is kept, 65536 is not.
TEST(StartParameter, DecimalProductId) {
    struct Case {
        const char* text;
        uint16_t expected;
    } cases[] = {{"16967", 16967}, {"", 0}, {"abc", 0}, {"16967xyz", 16967}, {" 42", 42},
                 {"65535", 65535}, {"65536", 0}, {"99999999999999999999", 0}, {"-5", 0}};
    for (const Case& c : cases) {
        EXPECT_EQ(cp::parseStartParameter(std::string_view(c.text)), c.expected) << c.text;
        // The texts are plain ASCII, so widening each char gives the same text for the UTF-16
        // overload.
        std::u16string wide(c.text, c.text + std::strlen(c.text));
        EXPECT_EQ(cp::parseStartParameter(std::u16string_view(wide)), c.expected) << c.text;
    }
}

// Rows sit on both sides of each boundary: build 2221 against 2222, and csd 255, 256 and 512,
// which give 9, 10 and 11 because the service pack counts in the high byte. Code 16 covers
// everything unrecognised, such as NT 11.
TEST(WindowsVersionCode, Table) {
    using P = cp::OsPlatform;
    struct Case {
        P p;
        uint32_t major, minor, build;
        int64_t csd;
        int code;
    } cases[] = {
        {P::win32s, 3, 1, 0, -1, 1},  {P::win9x, 3, 0, 0, -1, 1},    {P::win9x, 4, 0, 0, -1, 4},
        {P::win9x, 4, 10, 2221, -1, 5}, {P::win9x, 4, 10, 2222, -1, 6}, {P::win9x, 4, 90, 0, -1, 7},
        {P::win9x, 5, 0, 0, -1, 16},  {P::nt, 2, 0, 0, -1, 1},       {P::nt, 3, 51, 0, -1, 2},
        {P::nt, 4, 0, 0, -1, 3},      {P::nt, 5, 0, 0, -1, 8},       {P::nt, 5, 1, 0, -1, 9},
        {P::nt, 5, 1, 0, 255, 9},     {P::nt, 5, 2, 0, 256, 10},     {P::nt, 5, 1, 0, 512, 11},
        {P::nt, 6, 0, 0, -1, 12},     {P::nt, 6, 1, 0, -1, 13},      {P::nt, 6, 3, 0, -1, 14},
        {P::nt, 10, 0, 0, -1, 15},    {P::nt, 11, 0, 0, -1, 16},     {P::other, 10, 0, 0, -1, 16},
    };
    for (const Case& c : cases)
        EXPECT_EQ(cp::windowsVersionCode(c.p, c.major, c.minor, c.build, c.csd), c.code)
            << c.major << "." << c.minor << " build " << c.build;
}

// A command needs the first two arguments true; the third turns next into previous. With a single
// page both directions lead back to page 0.
TEST(TabKey, PageSwitchStaysOnTheSinglePage) {
    EXPECT_EQ(cp::tabKeyCommand(true, true, false), cp::kNextPageCommand);
    EXPECT_EQ(cp::tabKeyCommand(true, true, true), cp::kPreviousPageCommand);
    EXPECT_EQ(cp::tabKeyCommand(true, false, false), 0);
    EXPECT_EQ(cp::tabKeyCommand(false, true, false), 0);
    EXPECT_EQ(cp::nextPage(0, 1, cp::kNextPageCommand), 0);
    EXPECT_EQ(cp::nextPage(0, 1, cp::kPreviousPageCommand), 0);
    EXPECT_EQ(cp::nextPage(0, 2, cp::kNextPageCommand), 1);
}

namespace {
// The colour number is the index into the string, so the letters must keep the order of the
// constants; O is an unlit segment.
std::string colours(const std::vector<cp::MeterRect>& rects) {
    std::string s;
    for (const auto& r : rects) s += "GYRO"[r.colour];
    return s;
}
}  // namespace

// Of ten segments the first six are green, two yellow and two red. Value 8 leaves the red ones
// unlit; value 10 lights all.
TEST(Meter, SegmentColours) {
    cp::MeterState m;
    m.value = 8;
    EXPECT_EQ(colours(cp::meterPaint(200, 20, m)), "GGGGGGYYOO");
    m.value = 10;
    EXPECT_EQ(colours(cp::meterPaint(200, 20, m)), "GGGGGGYYRR");
    m.value = 0;
    EXPECT_EQ(colours(cp::meterPaint(200, 20, m)), "OOOOOOOOOO");
}

// Ten steps over 20 pixels make segments of 2, one pixel of which is the gap. The longer side
// decides the direction.
TEST(Meter, Geometry) {
    cp::MeterState m;
    const cp::MeterMetrics small = cp::meterMetrics(20, 5, m);
    EXPECT_EQ(small.segment, 2);
    EXPECT_EQ(small.gap, 1);
    EXPECT_EQ(small.drawn, 1);
    EXPECT_FALSE(small.vertical);

    // Vertical: segment 1 sits at the bottom.
    m.value = 1;
    const auto v = cp::meterPaint(10, 100, m);
    ASSERT_EQ(v.size(), 10u);
    EXPECT_EQ(v[0].bottom, 100);
    // 100 pixels give segments of 10 with 9 drawn, so the first covers 91 to 100 and the next ends
    // at 90.
    EXPECT_EQ(v[0].top, 100 - 9);
    EXPECT_EQ(v[1].bottom, 90);
    // Horizontal: one pixel in from the left.
    const auto h = cp::meterPaint(100, 10, m);
    EXPECT_EQ(h[0].left, 1);
    EXPECT_EQ(h[0].right, 10);
    // The last segment needs no gap after it, hence 99 and not 100.
    EXPECT_EQ(cp::meterIdealLength(100, 10, m), 10 * 10 - 1);
}

TEST(Meter, SolidBar) {
    cp::MeterState m;
    m.value = 7;
    // 15 pixels over 10 steps: segment 1, below 2, so one yellow bar.
    auto r = cp::meterPaint(15, 4, m);
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(r[0].colour, cp::kMeterYellow);
    // Seven whole steps of one pixel each; the 5 pixels left over from the division are not
    // spread.
    EXPECT_EQ(r[0].right, 7);
    m.style = cp::kMeterSolidStyle;
    m.value = 50;  // beyond the range: the bar stops at the window's end
    r = cp::meterPaint(200, 20, m);
    ASSERT_EQ(r.size(), 1u);
    // 50 steps of 20 pixels would reach 1000, so the end is held at the width.
    EXPECT_EQ(r[0].right, 200);
    EXPECT_EQ(r[0].colour, cp::kMeterRed);
}

TEST(Meter, EmptyRangeDrawsNothing) {
    cp::MeterState m;
    // Both ends are packed into one number, one in each 16-bit half. Equal ends leave no steps to
    // divide the length by, and everything below must come out as zero or empty.
    cp::setMeterRange(m, (5u << 16) | 5u);
    EXPECT_EQ(m.minimum, 5);
    EXPECT_EQ(m.maximum, 5);
    EXPECT_EQ(cp::meterMetrics(200, 20, m).segment, 0);
    EXPECT_TRUE(cp::meterPaint(200, 20, m).empty());
    EXPECT_EQ(cp::meterIdealLength(200, 20, m), 0);
    cp::setMeterRange(m, (2u << 16) | 12u);  // ends in either order
    EXPECT_EQ(m.minimum, 2);
    EXPECT_EQ(m.maximum, 12);
    EXPECT_TRUE(cp::meterPaint(0, 0, m).empty());
}

TEST(ToolTip, TextIsCutAt255) {
    cp::JxToolTipText t;
    // Before any text is set the tip holds one space, not an empty string.
    EXPECT_EQ(t.text(), u" ");
    t.set(u"Level");
    EXPECT_EQ(t.text(), u"Level");
    const std::u16string longText(1000, u'x');
    t.set(longText);
    EXPECT_EQ(t.text(), std::u16string(255, u'x'));
    // Exactly 255 characters is the longest text that stays whole.
    t.set(std::u16string(255, u'y'));
    EXPECT_EQ(t.text().size(), 255u);
}

TEST(TimerResolution, CountedHoldOnTheOneMillisecondPeriod) {
    namespace tm = platform::timers;
    // Whether a 1 ms period is held right now: ending one succeeds only then
    // (and is undone at once).
    auto held = [] {
        if (tm::endPeriod(1) != tm::kTimerOk) return false;
        tm::beginPeriod(1);
        return true;
    };
    // The counter is global to the process, so the test depends on no earlier hold being left
    // open.
    ASSERT_EQ(cp::timerPeriodCount(), 0u);
    ASSERT_FALSE(held());
    cp::beginTimerPeriod(1);
    // The flags of both calls are merged: 1 and 4 give 5.
    cp::beginTimerPeriod(4);
    EXPECT_EQ(cp::timerPeriodCount(), 2u);
    EXPECT_EQ(cp::timerPeriodFlags() & 5u, 5u);
    EXPECT_TRUE(held());
    cp::endTimerPeriod();
    EXPECT_TRUE(held());
    cp::endTimerPeriod();
    EXPECT_EQ(cp::timerPeriodCount(), 0u);
    EXPECT_FALSE(held());
    // An end without a begin releases nobody else's period.
    tm::beginPeriod(1);
    cp::endTimerPeriod();
    // The count stays at zero instead of wrapping, and the platform is not called, so the period
    // taken directly by the test survives.
    EXPECT_EQ(cp::timerPeriodCount(), 0u);
    EXPECT_TRUE(held());
    tm::endPeriod(1);
}

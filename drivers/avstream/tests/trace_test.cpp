/*
 * Checks the text the trace code produces for filter descriptors, GUIDs, status codes and states.
 * The fixture installs a sink that collects each traced line in a vector, and the tests search
 * that vector for exact lines. Descriptors are built from real format ranges, so a change to the
 * pins, nodes or connections can also fail these tests.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "drivers/avstream/AudioPins.h"
#include "drivers/avstream/Trace.h"

namespace avstream {
namespace {

class TraceTest : public ::testing::Test {
protected:
    void SetUp() override {
        setTraceSink([this](const std::string& line) { lines.push_back(line); });
    }
    // The sink captures this fixture, so it must be removed before the fixture is destroyed.
    void TearDown() override { setTraceSink(nullptr); }
    // Returns lines.size() when the line is missing, which is why callers compare the result with
    // the size. Of equal lines, the first is found.
    size_t indexOf(const std::string& line) const {
        return static_cast<size_t>(std::find(lines.begin(), lines.end(), line) - lines.begin());
    }
    std::vector<std::string> lines;
};

// The expected list is a subset: other lines may come between, but the listed ones must appear in
// this order.
TEST_F(TraceTest, FilterDumpWalksPinsCategoriesNodesAndConnectionsInOrder) {
    AudioRanges ranges;
    ranges.adjust(0x4247);
    AudioFilterDescriptors d;
    d.build(ranges);
    traceFilterDescriptor("capture", &d.capture);
    const std::vector<std::string> expected = {
        "capture",
        "filter dispatch: Create Close",
        "filter property set KSPROPSETID_Pin",
        "pin 0 dispatch: Create Process SetDataFormat SetDeviceState",
        "pin 0 range 0 size 88 flags 0 KSDATAFORMAT_TYPE_AUDIO KSDATAFORMAT_SUBTYPE_PCM "
        "KSDATAFORMAT_SPECIFIER_WAVEFORMATEX",
        "pin 0 range KSDATAFORMAT_SPECIFIER_WAVEFORMATEX channels 4 bits 16-24 rate 44100-96000",
        "pin 0 KSPIN_DATAFLOW_OUT KSPIN_COMMUNICATION_SINK category KSCATEGORY_AUDIO name "
        "{CE722CFD-1FB5-4C5A-9880-275298A14013}",
        "pin 0 flags 0x50000 instances 1/1",
        "pin 0 framing KSMEMORY_TYPE_KERNEL_NONPAGED frames 2 size 8192-8192",
        "pin 1 range 0 size 64 flags 0 KSDATAFORMAT_TYPE_AUDIO KSDATAFORMAT_SUBTYPE_ANALOG KSDATAFORMAT_SPECIFIER_NONE",
        "pin 1 KSPIN_DATAFLOW_IN KSPIN_COMMUNICATION_BRIDGE category KSNODETYPE_DIGITAL_AUDIO_INTERFACE name "
        "{072663A0-A8F2-4D4E-8029-B640564ED6EB}",
        "category KSCATEGORY_AUDIO",
        "category KSCATEGORY_CAPTURE",
        "node 0 KSNODETYPE_ADC name none",
        "node 1 KSNODETYPE_MUTE name none",
        "node 1  property 13 get set min 40/4",
        "node 2 KSNODETYPE_VOLUME name none",
        "connection KSFILTER_NODE pin 1 -> node 0 pin 1",
        "connection node 2 pin 0 -> KSFILTER_NODE pin 0",
    };
    size_t last = 0;
    for (const auto& line : expected) {
        const size_t at = indexOf(line);
        ASSERT_LT(at, lines.size()) << "missing: " << line;
        EXPECT_GE(at, last) << "out of order: " << line;
        last = at;
    }
    // Drops the capture lines so that they cannot satisfy the render checks.
    lines.clear();
    traceFilterDescriptor("render", &d.render);
    EXPECT_LT(indexOf("pin 0 flags 0x25002D instances 1/1"), lines.size());
    EXPECT_LT(indexOf("node 2  property 4 get set support min 40/4"), lines.size());
}

TEST_F(TraceTest, NamesAndSilenceWhenOff) {
    EXPECT_EQ("KSNODETYPE_SPEAKER", ksGuidName(platform::ks::KSNODETYPE_SPEAKER));
    // A GUID without a known name falls back to its braced form; the distinct field values show up
    // a swapped field or byte.
    EXPECT_EQ("{00000001-0002-0003-0405-060708090A0B}", ksGuidName(GUID{1, 2, 3, {4, 5, 6, 7, 8, 9, 10, 11}}));
    EXPECT_STREQ("*** STATUS_NO_MATCH ***", statusName(static_cast<NTSTATUS>(0xC0000272)));
    EXPECT_STREQ("*** Unknown status ***", statusName(static_cast<NTSTATUS>(0xC0000001)));
    // KSSTATE_RUN, the highest state, is 3, so 4 is the first value without a name.
    EXPECT_STREQ("Unknown", stateName(4));
    // From here the descriptor walk must produce nothing. The final check also covers the lookups
    // above, which must not trace either.
    setTraceSink(nullptr);
    AudioRanges ranges;
    AudioFilterDescriptors d;
    d.build(ranges);
    traceFilterDescriptor("off", &d.render);
    EXPECT_TRUE(lines.empty());
}

}  // namespace
}  // namespace avstream

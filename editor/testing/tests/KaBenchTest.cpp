/*
 * Checks the bench itself with event codes given as plain numbers: connecting and unplugging a
 * unit, a slow open, a failing open and a screenshot. Each test settles a bench without units
 * first, so what it sees later comes from its own unit. Outcomes are read from the window's state
 * and from the events it recorded.
 */
#include "editor/testing/KaBench.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "librarian/KasmoEditorLibrarian.h"

namespace {

using kabench::KaBench;

// Searches the whole record, so an event counts however long ago it came.
bool handledCode(const kabench::BenchApp& app, int32_t code) {
    return std::find(app.handled.begin(), app.handled.end(), code) != app.handled.end();
}

TEST(KaBench, UnitsOfBothKindsConnectThroughTheWholeStackAndLeave) {
    struct Case {
        const simunit::ProductIdentity* identity;
        int32_t productId;
    } cases[] = {{&simunit::kWiredUnit, 0x210007}, {&simunit::kWirelessUnit, 0x210008}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.productId);
        // A new bench for each case, so the second unit does not meet a window or librarian used
        // by the first.
        KaBench bench;
        ASSERT_TRUE(bench.settle());
        EXPECT_EQ(0u, bench.app().deviceKey());
        EXPECT_FALSE(bench.app().unitReady());

        simunit::BusUnit& unit = bench.addUnit(*c.identity);
        bench.plug(unit);
        ASSERT_TRUE(bench.settle());
        kabench::BenchApp& app = bench.app();
        EXPECT_NE(0u, app.deviceKey());
        EXPECT_EQ(c.productId, app.unitProductId());
        EXPECT_TRUE(app.unitReady());
        ASSERT_NE(nullptr, app.librarian());
        EXPECT_TRUE(app.librarian()->isDeviceReady());
        // The librarian read the unit's edit buffer through its Editor service.
        EXPECT_FALSE(bench.editorRequests(unit).empty());
        EXPECT_EQ(1u, bench.apps().size());   // the launch window took the unit

        bench.unplug(unit);
        ASSERT_TRUE(bench.settle());
        // The reference from before the unplugging is still good, as the window outlives its unit.
        EXPECT_FALSE(app.unitReady());
        EXPECT_EQ(-1, app.unitProductId());
        EXPECT_TRUE(handledCode(app, 7));
    }
}

TEST(KaBench, SlowOpenKeepsTheUnitOpeningForItsDelay) {
    KaBench bench;
    ASSERT_TRUE(bench.settle());
    simunit::BusUnit& unit = bench.addUnit();
    unit.setSlowOpen(3000);
    bench.plug(unit);
    // 1500 ms is half of the 3000 ms delay, so the unit is caught while it is still opening.
    bench.step(1500);
    kabench::BenchApp& app = bench.app();
    EXPECT_TRUE(handledCode(app, 4));
    EXPECT_FALSE(app.unitReady());
    ASSERT_TRUE(bench.settle());
    EXPECT_TRUE(app.unitReady());
    EXPECT_TRUE(handledCode(app, 5));
}

TEST(KaBench, FailingOpenReportsTheFailureToTheWindow) {
    KaBench bench;
    ASSERT_TRUE(bench.settle());
    simunit::BusUnit& unit = bench.addUnit();
    unit.setFailingOpen(true);
    bench.plug(unit);
    ASSERT_TRUE(bench.settle());
    kabench::BenchApp& app = bench.app();
    EXPECT_FALSE(app.unitReady());
    EXPECT_TRUE(handledCode(app, 35));
    EXPECT_FALSE(app.lastErrorBarText().isEmpty());
}

TEST(KaBench, ScreenshotIsWrittenUnderTheArtifacts) {
    KaBench bench;
    ASSERT_TRUE(bench.settle());
    const std::string path = bench.screenshot("bench_offline");
    ASSERT_FALSE(path.empty());
    // The size limit merely rules out an empty or cut-off file; the picture's contents are not
    // compared.
    EXPECT_GT(std::filesystem::file_size(path), 100u);
}

}  // namespace

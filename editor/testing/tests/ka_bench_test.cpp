/*
 * Checks the bench with named event codes, from plugging in a unit to unplugging it, including two
 * units that compete for the one librarian. Each test settles an empty bench, plugs in its units
 * and lets settle() or step() run the connection on the simulated clock. Results are read from
 * both ends: the window's state and recorded events, and the requests and settings the simulated
 * unit holds.
 */
#include "editor/testing/KaBench.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "editor/testing/ClockPump.h"
#include "edlib/notifications/KaUIEvent.h"
#include "librarian/KasmoEditorLibrarian.h"

namespace {

using kabench::KaBench;

// Tells that the event came at some time, not when or how often.
bool handledCode(const kabench::BenchApp& app, KaUIEvent code) {
    return std::find(app.handled.begin(), app.handled.end(), code) != app.handled.end();
}

TEST(KaBench, UnitsOfBothKindsConnectThroughTheWholeStackAndLeave) {
    struct Case {
        const simunit::ProductIdentity* identity;
        int32_t productId;
    } cases[] = {{&simunit::kWiredUnit, 0x210007}, {&simunit::kWirelessUnit, 0x210008}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.productId);
        // The bench is rebuilt for each product, so the second case also shows that the first left
        // nothing behind in the process.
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
        EXPECT_FALSE(app.unitReady());
        // The window stays after its unit has gone, and -1 is then its product id.
        EXPECT_EQ(-1, app.unitProductId());
        EXPECT_TRUE(handledCode(app, KaUIEvent::DeviceClosed));
    }
}

// The process has one librarian: a second unit waits while the first holds
// it and, once the first leaves, is connected as a new unit would be; its
// window then edits it.
TEST(KaBench, ASecondUnitGetsTheLibrarianWhenTheFirstLeaves) {
    KaBench bench;
    ASSERT_TRUE(bench.settle());
    simunit::BusUnit& first = bench.addUnit();
    bench.plug(first);
    ASSERT_TRUE(bench.settle());
    simunit::BusUnit& second = bench.addUnit(simunit::kWirelessUnit);
    bench.plug(second);
    ASSERT_TRUE(bench.settle());
    // Windows come in the order they were made: the launch window took the first unit, so the
    // second unit's window is at index 1.
    const std::vector<kabench::BenchApp*> apps = bench.apps();
    ASSERT_EQ(2u, apps.size());
    kabench::BenchApp& held = *apps[0];
    kabench::BenchApp& waiting = *apps[1];
    EXPECT_TRUE(held.unitReady());
    EXPECT_FALSE(waiting.unitReady());
    bool refused = false;
    // Both the event and its status must match, so a connection that failed for another reason
    // does not pass as the refusal.
    for (const JxUIEvent& e : waiting.events) refused |= kindOf(e) == KaUIEvent::ConnectFailed && e.value.toInt32() == -8001;
    EXPECT_TRUE(refused);

    bench.unplug(first);
    ASSERT_TRUE(bench.settle());
    EXPECT_FALSE(held.unitReady());
    // Nothing was plugged in again: the unplugging alone has to bring the waiting window its
    // connection.
    ASSERT_TRUE(waiting.unitReady());
    EXPECT_EQ(0x210008, waiting.unitProductId());
    ASSERT_NE(nullptr, waiting.librarian());
    EXPECT_TRUE(waiting.librarian()->isDeviceReady());

    // Counted before the write, since connecting has already sent requests of its own.
    const size_t requests = bench.editorRequests(second).size();
    {
        // The call is made straight from the test's thread, so the pump moves the clock while it
        // runs and stops at the end of the block.
        kabench::ClockPump pump;
        EXPECT_EQ(0, waiting.librarian()->setParamValue(-1, JxVariant("global"), JxVariant("@tempo"),
                                                        JxVariant(133.0f), 0x80000000u));
    }
    ASSERT_TRUE(bench.settle());
    EXPECT_GT(bench.editorRequests(second).size(), requests);
    // The value is checked in the unit and then read back through the librarian, so a write that
    // changed just one side would be noticed.
    EXPECT_EQ(simunit::EditorUnit::Value::real(133.0f), second.editor().setting(16));
    JxVariant tempo;
    waiting.librarian()->getParamValue(-1, JxVariant("global"), JxVariant("@tempo"), tempo);
    EXPECT_FLOAT_EQ(133.0f, variantToFloat(tempo, 0.0f));
}

TEST(KaBench, SlowOpenKeepsTheUnitOpeningForItsDelay) {
    KaBench bench;
    ASSERT_TRUE(bench.settle());
    simunit::BusUnit& unit = bench.addUnit();
    unit.setSlowOpen(3000);
    bench.plug(unit);
    // Stops halfway through the 3000 ms delay, where the busy event has come but the unit cannot
    // be ready.
    bench.step(1500);
    kabench::BenchApp& app = bench.app();
    EXPECT_TRUE(handledCode(app, KaUIEvent::DeviceBusy));
    EXPECT_FALSE(app.unitReady());
    // settle() runs the remaining delay out, after which the idle event must have followed.
    ASSERT_TRUE(bench.settle());
    EXPECT_TRUE(app.unitReady());
    EXPECT_TRUE(handledCode(app, KaUIEvent::DeviceIdle));
}

TEST(KaBench, FailingOpenReportsTheFailureToTheWindow) {
    KaBench bench;
    ASSERT_TRUE(bench.settle());
    simunit::BusUnit& unit = bench.addUnit();
    unit.setFailingOpen(true);
    bench.plug(unit);
    // A failed open still settles: the bench grows quiet although no unit became ready.
    ASSERT_TRUE(bench.settle());
    kabench::BenchApp& app = bench.app();
    EXPECT_FALSE(app.unitReady());
    EXPECT_TRUE(handledCode(app, KaUIEvent::ConnectFailed));
    EXPECT_FALSE(app.lastErrorBarText().isEmpty());
}

TEST(KaBench, ScreenshotIsWrittenUnderTheArtifacts) {
    KaBench bench;
    ASSERT_TRUE(bench.settle());
    const std::string path = bench.screenshot("bench_offline");
    ASSERT_FALSE(path.empty());
    // A lower bound on the size is enough to show that a picture was written; how it looks is not
    // tested.
    EXPECT_GT(std::filesystem::file_size(path), 100u);
}

}  // namespace

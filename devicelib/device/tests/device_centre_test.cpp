/*
 * Drives a device centre through scripted USB scans and checks three outcomes: the handles on its
 * connected and disconnected lists, the notifications posted to the delegate, and the calls made
 * on the scripted devices. A test puts the units to be found in centre.found, triggers a scan
 * through initialize or rescan, and compares. Posted notifications and centre.calls both pile up
 * across scans, so a test drains or clears them just before the step it measures. Device scripts
 * are keyed by device instance and are set before the scan that finds the unit. The tests after
 * the fixture's build a centre of their own, because they control thread start-up or the centre's
 * lifetime.
 */
#include <gtest/gtest.h>
#include <algorithm>
#include <string>
#include <vector>

#include "DeviceTestSupport.h"
#include "corelib/threads/JxThreadPool.h"
#include "platform/threads/Thread.h"
#include "testsupport/ScopedEnv.h"
#include "testsupport/TempFolder.h"

using namespace devtest;
using Names = std::vector<std::string>;

namespace {

// Member order matters. The folder exists before the environment variable takes its path, and the
// centre is declared last, so it is destroyed while the delegate and the redirected data folder
// still exist.
struct DeviceCentre : ::testing::Test {
    testsupport::TempFolder home{"devcentre"};
    testsupport::ScopedEnv dataHome{"XDG_DATA_HOME", home.path().c_str()};
    RecordingDelegate delegate;
    TestCentre centre;

    void SetUp() override { centre.setDelegate(&delegate, nullptr); }
    // Runs even after a test has called shutdown itself, so shutdown has to tolerate a second
    // call.
    void TearDown() override { centre.shutdown(); }

    // Sets the units before initialize, because the tests read handles and notifications of the
    // first scan as soon as this returns. A failed ASSERT leaves only this helper; the test body
    // carries on.
    void start(std::vector<UsbDeviceRecord> units) {
        centre.found = std::move(units);
        ASSERT_EQ(centre.initialize(nullptr, &acceptAll, true), 0);
        ASSERT_TRUE(centre.notificationThreadRunning());
    }
    // The list is the complete population, not a change to it: a unit left out counts as
    // unplugged. It stays in centre.found for later scans.
    void rescanWith(std::vector<UsbDeviceRecord> units) {
        centre.found = std::move(units);
        centre.rescan(0);
    }
    std::vector<uint32_t> handles() {
        JxArray<uint32_t> h;
        centre.getDeviceHandles(h);
        std::vector<uint32_t> out;
        for (uint32_t i = 0; i < h.count(); ++i) out.push_back(h.at(i));
        return out;
    }
    // The order is kept as the centre gives it. The failed reconnect test relies on the unit
    // disconnected last being at the back.
    std::vector<uint32_t> disconnectedHandles() {
        JxArray<uint32_t> h;
        centre.getDisconnectedDeviceHandles(h);
        std::vector<uint32_t> out;
        for (uint32_t i = 0; i < h.count(); ++i) out.push_back(h.at(i));
        return out;
    }
    // Empties the record as it reads, so the next call sees only newer notifications. Payloads are
    // lost here; a test that needs them looks at delegate.posted first.
    Names takePosted() {
        Names n = delegate.names();
        delegate.posted.clear();
        return n;
    }
    // The cast is unchecked and callers dereference the result at once, so pass only a handle the
    // centre is known to hold.
    ScriptedDevice* device(uint32_t handle) { return static_cast<ScriptedDevice*>(centre.findDevice(handle)); }
};

// Builds the text that delegate.names() is compared with: h("DeviceConnect", 3) gives
// "DeviceConnect 3".
std::string h(const char* name, uint32_t handle) { return std::string(name) + " " + std::to_string(handle); }

}  // namespace

TEST_F(DeviceCentre, ScansMoveUnitsBetweenTheListsUnderStableHandles) {
    start({unit(1), unit(2)});
    ASSERT_EQ(handles().size(), 2u);
    // Later steps rely on handles counting up by one: the third unit is expected at b + 1 although
    // b has been disconnected by then.
    const uint32_t a = handles()[0], b = handles()[1];
    EXPECT_EQ(b, a + 1);
    // Each new unit is announced before its (slow) opening.
    EXPECT_EQ(takePosted(),
              (Names{h("DeviceArriving", 0), h("DeviceConnect", a), h("DeviceArriving", 0), h("DeviceConnect", b)}));

    // Nothing changed: the units go through transitioning silently.
    centre.calls.clear();
    rescanWith({unit(1), unit(2)});
    EXPECT_TRUE(takePosted().empty());
    EXPECT_EQ(handles(), (std::vector<uint32_t>{a, b}));
    EXPECT_TRUE(centre.calls.empty());   // rebindable and not updating: no device call

    // Unit 2 unplugged.
    rescanWith({unit(1)});
    EXPECT_EQ(takePosted(), (Names{h("DeviceDisconnect", b)}));
    EXPECT_EQ(handles(), (std::vector<uint32_t>{a}));
    EXPECT_EQ(disconnectedHandles(), (std::vector<uint32_t>{b}));
    // The calls were last cleared before the unchanged scan, which added none, so this is the
    // whole cost of unplugging unit 2. The connection status is asked first and decides whether
    // the other two calls follow.
    EXPECT_EQ(centre.calls, (Names{"Kasmo:connectionStatus", "Kasmo:prepareDisconnect", "Kasmo:closeConnection"}));

    // Plugged back on the same device node: the same object and handle.
    centre.calls.clear();
    // Read before the replug. An equal count afterwards, together with the unchanged handle, shows
    // that the old object was reused and no second one was built.
    const int alive = ScriptedDevice::alive;
    rescanWith({unit(1), unit(2)});
    // No DeviceArriving here: that announcement belongs to units that need a new object.
    EXPECT_EQ(takePosted(), (Names{h("DeviceConnect", b)}));
    EXPECT_EQ(handles(), (std::vector<uint32_t>{a, b}));
    EXPECT_EQ(ScriptedDevice::alive, alive);
    EXPECT_EQ(centre.calls, (Names{"Kasmo:prepareReconnect", "Kasmo:rebind(force)"}));

    // On another device node it is another unit: a new handle, and the old
    // object stays disconnected.
    rescanWith({unit(1), unit(3)});
    const Names posted = takePosted();
    // The order shows that found units are dealt with first, and that those left over from the
    // previous scan are dropped afterwards.
    EXPECT_EQ(posted, (Names{h("DeviceArriving", 0), h("DeviceConnect", b + 1), h("DeviceDisconnect", b)}));
    EXPECT_EQ(handles(), (std::vector<uint32_t>{a, b + 1}));
    EXPECT_EQ(disconnectedHandles(), (std::vector<uint32_t>{b}));
}

TEST_F(DeviceCentre, AFailedReconnectLeavesTheUnitDisconnected) {
    // The calls are the full sequence of a failing reconnect. Each list ends at the step that
    // failed, so a close or a second attempt after the failure would break the comparison.
    struct Row {
        const char* what;
        ScriptedDevice::Script script;
        Names calls;
    };
    // Each script breaks one step. badReopen also turns rebindable off, because only then does the
    // reconnect take the reopen path instead of rebind and meet the -5.
    ScriptedDevice::Script badPrepare, badRebind, badReopen;
    badPrepare.prepareReconnectResult = -1;
    badRebind.rebindResult = -5;
    badReopen.rebindable = false;
    badReopen.reopenResult = -5;
    const Row rows[] = {
        {"prepareReconnect", badPrepare, {"Kasmo:prepareReconnect"}},
        {"rebind", badRebind, {"Kasmo:prepareReconnect", "Kasmo:rebind(force)"}},
        {"reopen", badReopen, {"Kasmo:prepareReconnect", "Kasmo:reopen"}},
    };
    uint32_t devInst = 10;
    start({});
    for (const Row& row : rows) {
        // Each row needs its own instance (11, 12, 13). The units of earlier rows stay on the
        // disconnected list, and a repeated instance would match one of them instead of arriving
        // as new.
        ++devInst;
        centre.scripts[devInst] = row.script;
        rescanWith({unit(devInst)});
        ASSERT_EQ(handles().size(), 1u) << row.what;
        const uint32_t handle = handles()[0];
        // Unplugs the unit so that the next scan has something to reconnect. What this step posts
        // and calls is thrown away below.
        rescanWith({});
        takePosted();
        centre.calls.clear();
        rescanWith({unit(devInst)});
        // A failed reconnect is silent: neither DeviceConnect nor DeviceArrivalFailed is posted.
        EXPECT_TRUE(takePosted().empty()) << row.what;
        EXPECT_TRUE(handles().empty()) << row.what;
        // Only the back is compared, since the list also holds the units of earlier rows.
        EXPECT_EQ(disconnectedHandles().back(), handle) << row.what;
        EXPECT_EQ(centre.calls, row.calls) << row.what;
    }
}

TEST_F(DeviceCentre, RescansStandStillWhileSuspendedAndSkipOnceWhenAsked) {
    start({unit(1)});
    takePosted();
    const int scans = centre.scans;
    centre.setSuspended(true);
    // The unit is gone from the found list, but no scan looks, so its handle stays listed.
    rescanWith({});
    EXPECT_EQ(centre.scans, scans);
    EXPECT_EQ(handles().size(), 1u);
    centre.setSuspended(false);
    // Leaving suspension does not scan by itself: the count is still unchanged after the skipped
    // rescan below.
    centre.setSkipNextRescan(true);
    rescanWith({});
    EXPECT_EQ(centre.scans, scans);
    EXPECT_TRUE(takePosted().empty());
    rescanWith({});   // the skip is used up
    EXPECT_EQ(centre.scans, scans + 1);
    // The one notification is the loss of unit 1, noticed only now although the unit has been
    // missing since the suspended rescan.
    EXPECT_EQ(takePosted().size(), 1u);
}

TEST_F(DeviceCentre, ListMovesCallTheDeviceAsTheTransitionsSay) {
    start({unit(1)});
    const uint32_t a = handles()[0];
    takePosted();
    // The descriptor reference holds a bare pointer, so the record must outlive each use of ref.
    const UsbDeviceRecord r = unit(1);
    const DeviceDescriptorRef ref{kDescriptorUsb, &r};

    // A non-rebindable unit found again while transitioning is reopened; one
    // in an update is rebound without force.
    device(a)->setRebindable(false);
    device(a)->setUpdateInProgress(true);
    centre.calls.clear();
    EXPECT_TRUE(centre.markAllTransitioning());
    EXPECT_TRUE(centre.isOnTransitioningList(&ref));
    EXPECT_TRUE(centre.restoreTransitioningDevice(&ref));
    // This unit is both non-rebindable and in an update, so it gets both calls, the reopen first.
    // The missing "(force)" is the effect of the update.
    EXPECT_EQ(centre.calls, (Names{"Kasmo:reopen", "Kasmo:rebind"}));
    EXPECT_TRUE(centre.isOnConnectedList(&ref));

    centre.calls.clear();
    centre.markAllTransitioning();
    EXPECT_TRUE(centre.dropTransitioningDevice(&ref));
    // Called directly, the drop does not ask for the connection status; in the unplugging scans
    // that question comes before it. It also posts nothing, while the scan does.
    EXPECT_EQ(centre.calls, (Names{"Kasmo:prepareDisconnect", "Kasmo:closeConnection"}));
    EXPECT_TRUE(centre.isOnDisconnectedList(&ref));
    EXPECT_TRUE(takePosted().empty());

    // A transitioning unit whose connection is already gone is not closed again.
    centre.scripts[2].connectionStatus = -1;
    rescanWith({unit(2)});
    // Unit 1 is disconnected by now, so the first handle belongs to unit 2.
    const uint32_t b = handles()[0];
    centre.calls.clear();
    takePosted();
    rescanWith({});
    // A status of -1 skips both the preparation and the close, yet the unit still moves and its
    // disconnect is posted.
    EXPECT_EQ(centre.calls, (Names{"Kasmo:connectionStatus"}));
    EXPECT_EQ(takePosted(), (Names{h("DeviceDisconnect", b)}));

    rescanWith({unit(2)});
    takePosted();
    const UsbDeviceRecord r2 = unit(2);
    const DeviceDescriptorRef ref2{kDescriptorUsb, &r2};
    centre.calls.clear();
    EXPECT_TRUE(centre.disconnectDevice(&ref2));
    // An explicit disconnect closes without the prepare step and posts its own notification. The
    // second attempt returns false because the unit is no longer connected.
    EXPECT_EQ(centre.calls, (Names{"Kasmo:closeConnection"}));
    EXPECT_EQ(takePosted(), (Names{h("DeviceDisconnect", b)}));
    EXPECT_FALSE(centre.disconnectDevice(&ref2));

    centre.postDeviceDisconnect();
    // Without a unit to name, the notification carries handle 0.
    EXPECT_EQ(takePosted(), (Names{h("DeviceDisconnect", 0)}));
}

TEST_F(DeviceCentre, ActivationStatusesAndTheActiveNotification) {
    start({unit(1)});
    const uint32_t a = handles()[0];
    takePosted();
    // An unknown handle gives -9001 here, whereas signals and requests answer -9002 for one.
    EXPECT_EQ(centre.activateDevice(a + 100), -9001);
    EXPECT_EQ(centre.deactivateDevice(a + 100), -9001);
    EXPECT_EQ(centre.deactivateDevice(a), -9121);
    EXPECT_EQ(centre.activateDevice(a), 0);
    EXPECT_TRUE(centre.isDeviceActive(a));
    EXPECT_EQ(takePosted(), (Names{h("ActiveDevice", a)}));
    // The same -9121 covers both requests that would change nothing: activating an active device
    // and deactivating an inactive one.
    EXPECT_EQ(centre.activateDevice(a), -9121);
    EXPECT_TRUE(takePosted().empty());
    EXPECT_EQ(centre.deactivateDevice(a), 0);
    EXPECT_FALSE(centre.isDeviceActive(a));
    EXPECT_TRUE(takePosted().empty());

    rescanWith({});
    takePosted();
    // A disconnected unit is still known, so the status is -9122 and not the -9001 of an unknown
    // handle.
    EXPECT_EQ(centre.activateDevice(a), -9122);
    EXPECT_EQ(centre.deactivateDevice(a), -9122);

    // A failed activation posts nothing.
    centre.scripts[2].activateResult = -7;
    rescanWith({unit(2)});
    const uint32_t b = handles()[0];
    takePosted();
    // The device's own result is passed through unchanged.
    EXPECT_EQ(centre.activateDevice(b), -7);
    EXPECT_TRUE(takePosted().empty());
}

TEST_F(DeviceCentre, SignalsRequestsAndHandleQueries) {
    centre.scripts[3].rebindable = false;
    start({unit(1), unit(2), unit(3)});
    // Taken while all three units are connected, so all[1] still names unit 2 after it is
    // unplugged.
    const std::vector<uint32_t> all = handles();
    ASSERT_EQ(all.size(), 3u);
    rescanWith({unit(1), unit(3)});   // unit 2 disconnected
    centre.calls.clear();

    // Handle 0 reaches all three devices, including the disconnected and the non-rebindable one.
    // The status is still -9002, as for a handle that names no device.
    EXPECT_EQ(centre.signalDevice(0, 4), -9002);
    EXPECT_EQ(centre.calls, (Names{"Kasmo:signal 4", "Kasmo:signal 4", "Kasmo:signal 4"}));
    centre.calls.clear();
    EXPECT_EQ(centre.signalDevice(all[1], 6), 6);   // a disconnected device is still reached
    // Addressed by its handle, the non-rebindable unit is refused, although the signal to handle 0
    // did reach it.
    EXPECT_EQ(centre.signalDevice(all[2], 6), -9114);
    EXPECT_EQ(centre.signalDevice(999, 6), -9002);
    EXPECT_EQ(centre.deviceRequest(999, 1, 0, 0, 2), -9002);
    EXPECT_EQ(centre.deviceRequest(all[2], 1, 0, 0, 2), -9114);
    EXPECT_EQ(centre.deviceRequest(all[0], 1, 0, 0, 2), -3);
    EXPECT_EQ(centre.deviceCommand(all[0]), 0);
    EXPECT_EQ(centre.deviceCommand(999), -9002);
    EXPECT_EQ(centre.unsupportedOperation(1), -3);
    EXPECT_EQ(centre.suspend(), -3);
    EXPECT_EQ(centre.resume(), -3);

    // An unknown handle yields state 0, not a negative status.
    EXPECT_EQ(centre.getDeviceState(999), 0);
    EXPECT_FALSE(centre.isDeviceRebindable(all[2]));
    EXPECT_TRUE(centre.isDeviceRebindable(all[0]));
    EXPECT_FALSE(centre.deviceSupportsComponentUpdates(all[0]));
    EXPECT_FALSE(centre.deviceSupportsFeature(all[0]));
    EXPECT_EQ(centre.getDevicePort(all[0], 2), nullptr);
    EXPECT_TRUE(centre.isDeviceNameKnown("Kasmo"));
    EXPECT_FALSE(centre.isDeviceNameKnown("Other"));

    JxVariant v;
    // The variant is made an empty dictionary even when the handle is unknown, so a caller can
    // index it without checking first.
    centre.getDeviceProperties(999, v);
    EXPECT_EQ(v.type(), JxVariant::kDictionary);
    EXPECT_EQ(v.count(), 0u);
    centre.getDevicePropertiesList(all[0], v);
    EXPECT_EQ(v.count(), 1u);
    centre.getDeviceDriverInfo(all[0], v);
    EXPECT_EQ(v.type(), JxVariant::kArray);
}

TEST_F(DeviceCentre, HiddenStatesLeaveTheHandleList) {
    start({unit(1), unit(2)});
    const uint32_t a = handles()[0], b = handles()[1];
    device(a)->setDeviceState(100);
    // Hiding affects the list and availability only; the device remains known and its state can
    // still be read by handle.
    EXPECT_EQ(handles(), (std::vector<uint32_t>{b}));
    EXPECT_FALSE(centre.isDeviceAvailable(a));
    EXPECT_EQ(centre.getDeviceState(a), 100);
    device(a)->setDeviceState(101);
    // The unit is back in its old place without a rescan, so the filter is applied when the list
    // is queried.
    EXPECT_EQ(handles(), (std::vector<uint32_t>{a, b}));
    // Being non-rebindable does not hide a unit by itself: the signals test lists such a unit
    // right after start. Here it does so together with state 101.
    device(a)->setRebindable(false);
    EXPECT_EQ(handles(), (std::vector<uint32_t>{b}));
    EXPECT_TRUE(centre.isDeviceAvailable(b));
}

TEST_F(DeviceCentre, AddressRowsAreHeldOnlyByLivingDevices) {
    start({});
    // A device that fails after taking its row gives it back.
    centre.scripts[50].initializeResult = -9200;
    rescanWith({unit(50)});
    EXPECT_TRUE(handles().empty());
    std::vector<UsbDeviceRecord> sixteen;
    for (uint32_t i = 1; i <= 16; ++i) sixteen.push_back(unit(i));
    rescanWith(sixteen);
    ASSERT_EQ(handles().size(), 16u);
    // Unit i holds row i - 1, so unit 4 sits on row 3. Had the failed unit 50 kept row 0, the
    // first unit would have got row 1 and the sixteenth none.
    for (uint32_t i = 0; i < 16; ++i) EXPECT_EQ(device(handles()[i])->addressRow(), int32_t(i));
    EXPECT_EQ(device(handles()[3])->addressPair().unitNode, devicelib::bsp::kBspAddressPairs[3].unitNode);

    takePosted();
    auto seventeen = sixteen;
    seventeen.push_back(unit(17));
    // The first sixteen are found again and keep their rows, so the newcomer finds none free. It
    // is announced, then fails, and never gets a handle.
    rescanWith(seventeen);
    EXPECT_EQ(handles().size(), 16u);
    EXPECT_EQ(takePosted(), (Names{h("DeviceArriving", 0), h("DeviceArrivalFailed", 0)}));
    devicelib::bsp::BspAddressPair pair{};
    EXPECT_EQ(centre.allocateAddressPair(pair), -9123);

    // A freed row is handed out again, lowest first.
    centre.releaseAddressPair(5);
    centre.releaseAddressPair(2);
    EXPECT_EQ(centre.allocateAddressPair(pair), 2);
    EXPECT_EQ(centre.allocateAddressPair(pair), 5);
}

TEST_F(DeviceCentre, ANewUnitIsAnnouncedBeforeItsOpeningAndFiledByItsResult) {
    struct Row {
        int32_t initializeResult;
        const char* filed;   // the notification that follows the announcement
        size_t handles;
    };
    // Zero and the positive 9000 both file the unit under a handle, with different notifications.
    // A negative result leaves it without one.
    const Row rows[] = {{0, "DeviceConnect", 1}, {9000, "DeviceVerifyingEnvironment", 1}, {-5, "DeviceArrivalFailed", 0}};
    uint32_t devInst = 0;
    start({});
    for (const Row& row : rows) {
        SCOPED_TRACE(row.filed);
        ++devInst;
        centre.scripts[devInst].initializeResult = row.initializeResult;
        // Stays -1 if the announcement never comes, so the check for 0 below catches a missing
        // announcement as well as a late one.
        int openedBeforeAnnounced = -1;
        delegate.onNotify = [&](uint32_t, const JxString& name) {
            if (name == "DeviceArriving")
                openedBeforeAnnounced = int(std::count(centre.calls.begin(), centre.calls.end(), "Kasmo:initialize"));
        };
        centre.calls.clear();
        rescanWith({unit(devInst)});
        // The callback captures a variable of this loop pass by reference and must be removed
        // before the later rescans run it again.
        delegate.onNotify = nullptr;
        ASSERT_EQ(handles().size(), row.handles);
        const uint32_t handle = row.handles ? handles()[0] : 0;
        ASSERT_EQ(delegate.posted.size(), 2u);
        EXPECT_EQ(delegate.posted[0].name, "DeviceArriving");
        EXPECT_EQ(delegate.posted[0].handle, 0u);
        EXPECT_STREQ(delegate.posted[0].payload.toString().cString(), "Kasmo");
        EXPECT_EQ(delegate.posted[1].name, row.filed);
        EXPECT_EQ(delegate.posted[1].handle, handle);
        if (row.initializeResult < 0) {
            EXPECT_EQ(delegate.posted[1].payload.toInt32(), row.initializeResult);
        }
        EXPECT_EQ(openedBeforeAnnounced, 0) << "announced after the opening";
        takePosted();
        // Unplugs the unit so that handles()[0] is the new one in the next row.
        rescanWith({});
        takePosted();
    }
}

TEST_F(DeviceCentre, TheDelegateMayQueryTheCentreFromInsideAConnect) {
    std::vector<std::string> names;
    // Runs on the posting thread, inside the scan. A query that blocked on a lock its own thread
    // already holds would hang the test, not fail it.
    delegate.onNotify = [&](uint32_t handle, const JxString& name) {
        if (name != "DeviceConnect") return;
        JxVariant p;
        centre.getDeviceProperties(handle, p);   // both centre mutexes held here
        names.push_back(p["DeviceName"].toString().cString());
        JxArray<uint32_t> hs;
        centre.getDeviceHandles(hs);
    };
    start({unit(1)});
    // Reading the name proves that the device can already be found by its handle when its connect
    // is posted.
    EXPECT_EQ(names, (std::vector<std::string>{"Kasmo"}));
    rescanWith({});
    rescanWith({unit(1)});   // the reconnect path posts without the registry mutex
    EXPECT_EQ(names.size(), 2u);
}

TEST_F(DeviceCentre, ShutdownDeactivatesAndDestroysEveryDevice) {
    start({unit(1), unit(2)});
    const uint32_t a = handles()[0];
    ASSERT_EQ(centre.activateDevice(a), 0);
    // Leaves unit 1 active and connected and unit 2 disconnected, so shutdown has to clear both
    // lists.
    rescanWith({unit(1)});
    centre.calls.clear();
    EXPECT_EQ(centre.shutdown(), 0);
    // Only the active device is called, and no connection is closed through closeConnection.
    EXPECT_EQ(centre.calls, (Names{"Kasmo:deactivate"}));
    EXPECT_EQ(ScriptedDevice::alive, 0);
    EXPECT_TRUE(handles().empty());
    EXPECT_EQ(centre.preferences(), nullptr);
    devicelib::bsp::BspAddressPair pair{};
    // Row 0 can be handed out again, so shutdown also returned the address rows.
    EXPECT_EQ(centre.allocateAddressPair(pair), 0);
}

TEST(DeviceCentreStart, WithoutANotificationThreadItRunsNoScan) {
    testsupport::TempFolder home{"devcentre"};
    testsupport::ScopedEnv dataHome{"XDG_DATA_HOME", home.path().c_str()};
    TestCentre centre;
    centre.found = {unit(1)};
    // Set right before initialize so that the notification thread takes the failure. The reset to
    // 0 afterwards keeps an unused failure from reaching a later test.
    platform::failNextThreadStartsForTesting(1);
    // The failed thread start is not reported: initialize still returns 0, and the missing scan
    // and thread are the visible signs.
    EXPECT_EQ(centre.initialize(nullptr, &acceptAll, true), 0);
    platform::failNextThreadStartsForTesting(0);
    EXPECT_EQ(centre.scans, 0);
    EXPECT_FALSE(centre.notificationThreadRunning());
    EXPECT_NE(centre.preferences(), nullptr);   // the preferences were still read
    centre.shutdown();
}

TEST(DeviceCentreStart, DestroyingTheCentreLeavesTheThreadPoolToItsOwner) {
    testsupport::TempFolder home{"devcentre"};
    testsupport::ScopedEnv dataHome{"XDG_DATA_HOME", home.path().c_str()};
    // Fetched before the centre exists, so the pool does not owe its creation to the centre.
    JxThreadPool* pool = JxThreadPool::instance();
    {
        TestCentre centre;
        ASSERT_EQ(centre.initialize(nullptr, &acceptAll, false), 0);
        EXPECT_EQ(centre.scans, 0);
        centre.shutdown();
    }
    EXPECT_EQ(JxThreadPool::instance(), pool);
    uint32_t id = 0;
    // An equal pointer alone would not show that the pool still works, so a thread is run on it
    // and its return value 7 collected.
    ASSERT_TRUE(pool->startThread([](void*) -> int32_t { return 7; }, nullptr, &id));
    EXPECT_EQ(pool->joinThread(id, -1), 7);
}

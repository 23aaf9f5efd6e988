/*
 * Drives the update manager against a scripted web service and scripted devices, and checks what
 * its delegates are told. A request answers at once: 2 when the manager is not enabled, -2000
 * without a delegate, 0 when taken. A taken request sends its Started note straight away and then
 * runs as a queued job; the job's Completed note carries the real result, so a refusal such as
 * -2001 arrives there. A registration that succeeds queues a component sync of its own. The tests
 * therefore wait for a note before they read records or the service's log; the number given to a
 * wait picks among notes of one name, counted from 0.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <thread>

#include "ManagerRig.h"
#include "testsupport/Eventually.h"

using namespace updatetest;

namespace {

using Names = std::vector<std::string>;

// The manager has not been started here, so the state check has to come before the other checks:
// handle 2 is unknown too, yet the answer is 2 and not a code about the handle.
TEST_F(ManagerRig, DisabledManagerRefusesEverythingWithTwo) {
    EXPECT_FALSE(manager.isEnabled());
    EXPECT_EQ(manager.addDelegate(&delegate, nullptr), 2);
    EXPECT_EQ(manager.registerApp("Kasmo Edit", "p", 1, 2, 55, 0), 2);
    EXPECT_EQ(manager.registerDevice("Kasmo", 1), 2);
    EXPECT_EQ(manager.syncComponents(), 2);
    EXPECT_EQ(manager.updateApp(2), 2);
    EXPECT_EQ(manager.updateApp(2, 5), 2);
    EXPECT_EQ(manager.updateDeviceFirmware(1, 0), 2);
    EXPECT_EQ(manager.updateDeviceFirmware(1, 0, 5), 2);
    // The refused delegate was not added, so it heard nothing.
    EXPECT_TRUE(delegate.names().empty());
    EXPECT_TRUE(service->log().empty());
}

TEST_F(ManagerRig, DelegatesAreToldWhetherTheyAreFirst) {
    ASSERT_EQ(manager.start(), 0);
    EXPECT_TRUE(manager.isOnline());
    // Without delegates a request fails at once.
    EXPECT_EQ(manager.registerApp("Kasmo Edit", "p", 1, 2, 55, 0), -2000);
    EXPECT_EQ(manager.addDelegate(&delegate, nullptr), 0);
    RecordingUpdateDelegate second;
    // 3 tells a later delegate that it is not the first. It is still added, so the code is no
    // failure.
    EXPECT_EQ(manager.addDelegate(&second, nullptr), 3);
    EXPECT_EQ(manager.addDelegate(&second, nullptr), 3);   // present already: still one entry
    // Each add is announced to the whole list. The first delegate hears its own add and both adds
    // of the second, which makes 3; the second hears only its own two.
    EXPECT_EQ(delegate.count("UM_Delegate_Set"), 3);
    EXPECT_EQ(second.count("UM_Delegate_Set"), 2);
    EXPECT_EQ(second.waitFor("UM_Delegate_Set").args["result"].toInt32(), 3);
    // One removal must be enough although the delegate was added twice. A duplicate entry would
    // survive it and hear the sync that follows.
    manager.removeDelegate(&second);
    manager.syncComponents();
    // Waiting for the end of the sync makes the zero below meaningful: by then the Started note
    // has long been sent to those still on the list.
    delegate.waitFor("UM_ComponentSync_Completed");
    EXPECT_EQ(second.count("UM_ComponentSync_Started"), 0);
}

// Follows one program from its registration through the sync this queues, then checks that a
// second registration changes nothing.
TEST_F(ManagerRig, ApplicationRegistersSyncsAndIsRefusedTwice) {
    startWithDelegate();
    const Note sync = registerApp();
    const Note done = delegate.waitFor("UM_RegisterApp_Completed");
    EXPECT_EQ(done.args["result"].toInt32(), 0);
    EXPECT_EQ(done.args["appInfo"]["handle"].toUInt32(), 0xA6A60000u);
    EXPECT_EQ(delegate.waitFor("UM_RegisterApp_Started").args["handle"].toUInt32(), 0xA6A60000u);

    // No devices: the sync's result is -1; 1.11 is behind 1.12.
    EXPECT_EQ(sync.args["result"].toInt32(), -1);
    // The array holds what this sync fetched and found behind its latest release, not all records.
    // A later sync leaves the program out because it is in sync by then.
    ASSERT_EQ(sync.args["appInfoArray"].count(), 1u);
    EXPECT_EQ(sync.args["deviceInfoArray"].count(), 0u);
    const JxVariant apps = manager.appRecords();
    ASSERT_EQ(apps.count(), 1u);
    const JxVariant& app = apps.at(0);
    // The two flags are independent: inSync says the release list was fetched, atLatest compares
    // versions. Here 0x01110000 is below 0x01120000, so the program is in sync but not at the
    // latest.
    EXPECT_TRUE(app["inSync"].toBool());
    EXPECT_FALSE(app["atLatest"].toBool());
    EXPECT_EQ(app["softwareid"].toUInt32(), 55u);
    EXPECT_EQ(app["releases"].at(0)["jxversion"].toUInt32(), 0x01120000u);
    EXPECT_EQ(app["releases"].at(0)["product"].toUInt32(), 0u);

    // The order is exact. The registration job requests its sync before it reports its own end,
    // and a request sends its Started note at once, so the sync's start comes ahead of the
    // registration's completion.
    const Names expected = {"UM_Delegate_Set", "UM_RegisterApp_Started", "UM_ComponentSync_Started",
                            "UM_RegisterApp_Completed", "UM_ComponentSync_Completed"};
    EXPECT_EQ(delegate.names(), expected);

    // The same handle, or the same name under another handle: -2001, one record.
    for (uint32_t handle : {0xA6A60000u, 0x1234u}) {
        // Without the clear, the wait below would be met by the Completed note of the earlier
        // registration.
        delegate.clear();
        // The call still returns 0, since the duplicate is found by the job and not by the
        // request.
        EXPECT_EQ(manager.registerApp("Kasmo Edit", "p", 0x01110000, handle, 55, 0), 0);
        const Note again = delegate.waitFor("UM_RegisterApp_Completed");
        EXPECT_EQ(again.args["result"].toInt32(), -2001);
        EXPECT_TRUE(again.args["appInfo"].isNull());
    }
    EXPECT_EQ(manager.appRecords().count(), 1u);
    // A synchronised component is not asked for again.
    EXPECT_EQ(service->requestsTo("/api/rest/v1/release/list").size(), 1u);
}

// Registers a unit and compares two snapshots of its firmware: the one in the Completed note and
// the one in the records after the sync.
TEST_F(ManagerRig, DeviceRegistersWithItsComponentsAndDrivers) {
    // The unit has to be plugged in first, as registration takes the handle that plugging it in
    // gives.
    const auto handles = plug({devtest::unit(11)});
    ASSERT_EQ(handles.size(), 1u);
    startWithDelegate();
    const Note sync = registerUnit(handles[0]);
    const Note done = delegate.waitFor("UM_RegisterDevice_Completed");
    ASSERT_EQ(done.args["result"].toInt32(), 0);
    const JxVariant& info = done.args["deviceInfo"];
    EXPECT_EQ(info["handle"].toUInt32(), handles[0]);
    EXPECT_EQ(info["midiId"].toUInt32(), 0x210007u);
    EXPECT_EQ(info["version"].toUInt32(), 0x02000000u);
    EXPECT_STREQ(info["provider"].toString().cString(), "Jexar");
    ASSERT_EQ(info["firmware"].count(), 1u);
    // The note shows the firmware as it was before the sync that the registration queued, so it
    // has no release list yet. The records read further down show it in sync.
    EXPECT_FALSE(info["firmware"].at(0)["inSync"].toBool());
    EXPECT_EQ(info["firmware"].at(0)["handle"].toUInt32(), 0u);
    ASSERT_EQ(info["driver"].count(), 1u);
    EXPECT_EQ(info["driver"].at(0)["handle"].toUInt32(), 0u);
    EXPECT_STREQ(info["driver"].at(0)["provider"].toString().cString(), "Jexar");

    // 2.3.1b packs above 2.10.0: it is the latest, and 2.00 is behind it.
    EXPECT_EQ(sync.args["result"].toInt32(), 0);
    ASSERT_EQ(sync.args["deviceInfoArray"].count(), 1u);
    const JxVariant devices = manager.deviceRecords();
    const JxVariant& firmware = devices.at(0)["firmware"].at(0);
    EXPECT_TRUE(firmware["inSync"].toBool());
    // Versions pack digit by digit with the letter in the low byte: 2.3.1b is 0x02310062 and
    // 2.10.0 is 0x02100000. Compared as numbers the first is larger, and the unit's 0x02000000 is
    // below both.
    EXPECT_FALSE(firmware["atLatest"].toBool());
    EXPECT_EQ(firmware["releases"].at(0)["id"].toInt32(), 101);
    EXPECT_EQ(firmware["releases"].at(0)["product"].toUInt32(), 0x210007u);
    const auto asked = service->requestsTo("/api/rest/v1/release/list");
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0].value("products_id"), "5");
    // The id goes out in decimal: 0x210007 is 2162695.
    EXPECT_EQ(asked[0].value("midi_id"), "2162695");
}

// A device may register again under its handle, unlike a program, which gets -2001. The new record
// replaces the old one, so there is still one record and its version is read anew.
TEST_F(ManagerRig, UnitThatComesBackGetsAFreshRecord) {
    const auto handles = plug({devtest::unit(11)});
    startWithDelegate();
    registerUnit(handles[0]);
    // Updated meanwhile: the unit now runs the latest firmware.
    centre.last->setFirmware(0x02310062);
    // The 1 asks for the second sync's note. The delegate was not cleared, so the notes of the
    // first registration are still at 0.
    const Note sync = registerUnit(handles[0], 1);
    const Note done = delegate.waitFor("UM_RegisterDevice_Completed", 1);
    EXPECT_EQ(done.args["result"].toInt32(), 0);
    EXPECT_EQ(done.args["deviceInfo"]["version"].toUInt32(), 0x02310062u);
    // The fresh record does not inherit the old one's release list, which is why the service is
    // asked a second time below.
    EXPECT_FALSE(done.args["deviceInfo"]["firmware"].at(0)["inSync"].toBool());
    const JxVariant devices = manager.deviceRecords();
    ASSERT_EQ(devices.count(), 1u);
    EXPECT_TRUE(devices.at(0)["firmware"].at(0)["atLatest"].toBool());
    // The unit now runs 0x02310062, the latest, so this sync fetched its list but has nothing
    // behind to report.
    EXPECT_EQ(sync.args["deviceInfoArray"].count(), 0u);
    EXPECT_EQ(service->requestsTo("/api/rest/v1/release/list").size(), 2u);
}

TEST_F(ManagerRig, EveryRequestSendsItsSequence) {
    const auto handles = plug({devtest::unit(11)});
    startWithDelegate();
    registerApp();
    // The cases share one manager and run in this order: the first registers the unit that the
    // firmware case then updates. Moving them would change the notes that later cases see.
    const struct {
        const char* what;
        std::function<int32_t()> request;
        const char* last;
        Names names;
    } cases[] = {
        {"device", [&] { return manager.registerDevice("Kasmo", handles[0]); }, "UM_ComponentSync_Completed",
         {"UM_RegisterDevice_Started", "UM_ComponentSync_Started", "UM_RegisterDevice_Completed",
          "UM_ComponentSync_Completed"}},
        {"sync", [&] { return manager.syncComponents(); }, "UM_ComponentSync_Completed",
         {"UM_ComponentSync_Started", "UM_ComponentSync_Completed"}},
        {"firmware", [&] { return manager.updateDeviceFirmware(handles[0], 0); },
         "UM_DevFirmwareComponentUpdate_Completed",
         {"UM_DevFirmwareComponentUpdate_Started", "UM_DevFirmwareComponentUpdate_Completed"}},
        {"application", [&] { return manager.updateApp(0xA6A60000, 0x01110000); }, "UM_AppComponentUpdate_Completed",
         {"UM_AppComponentUpdate_Started", "UM_AppComponentUpdate_Completed"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        delegate.clear();
        ASSERT_EQ(c.request(), 0);
        // The sequence may only be compared once its last note is in; before that the job could
        // still be adding to it. A note without a name means the wait ended with nothing.
        ASSERT_FALSE(delegate.waitFor(c.last).name.empty());
        EXPECT_EQ(delegate.names(), c.names);
    }
    // The image of 1.11 is not in the table: the download's failure is the result.
    EXPECT_EQ(delegate.waitFor("UM_AppComponentUpdate_Completed").args["result"].toInt32(), -2004);
}

TEST_F(ManagerRig, DeviceWithoutALibraryIsRefused) {
    const auto handles = plug({devtest::unit(11)});
    // The manager is started by hand so that the delegate without a library is the first and only
    // one; the fixture's own delegate would supply a library.
    ASSERT_EQ(manager.start(), 0);
    RecordingUpdateDelegate blind(nullptr);
    ASSERT_EQ(manager.addDelegate(&blind, nullptr), 0);
    // The request is taken with 0; the lack of a library shows only when the job runs, and no
    // record is left behind.
    ASSERT_EQ(manager.registerDevice("Kasmo", handles[0]), 0);
    const Note done = blind.waitFor("UM_RegisterDevice_Completed");
    EXPECT_EQ(done.args["result"].toInt32(), -2003);
    EXPECT_TRUE(done.args["deviceInfo"].isNull());
    EXPECT_EQ(manager.deviceRecords().count(), 0u);
}

// A failed release list does not undo the registration. The unit keeps its record, its firmware
// stays out of sync, and an update of it is refused with -2006 before any image is asked for.
TEST_F(ManagerRig, FirmwareWhoseListFailsStaysOutOfSync) {
    devtest::ScriptedDevice::Script wireless;
    wireless.midiId = 0x210008;
    // The script is stored under 12, the number of the unit plugged in below, and has to be there
    // before that unit is used.
    centre.scripts[12] = wireless;
    const auto handles = plug({devtest::unit(12)});
    startWithDelegate();
    const Note sync = registerUnit(handles[0]);
    EXPECT_EQ(sync.args["result"].toInt32(), -2009);   // the service's code 73
    EXPECT_FALSE(manager.deviceRecords().at(0)["firmware"].at(0)["inSync"].toBool());
    ASSERT_EQ(manager.updateDeviceFirmware(handles[0], 0), 0);
    EXPECT_EQ(delegate.waitFor("UM_DevFirmwareComponentUpdate_Completed").args["result"].toInt32(), -2006);
    EXPECT_EQ(imageRequests(), 0);
}

TEST_F(ManagerRig, FirmwareJobHandsTheImageToTheUnit) {
    const auto handles = plug({devtest::unit(11)});
    startWithDelegate();
    registerUnit(handles[0]);
    ASSERT_EQ(manager.updateDeviceFirmware(handles[0], 0), 0);
    const Note started = delegate.waitFor("UM_DevFirmwareComponentUpdate_Started");
    EXPECT_EQ(started.args["deviceHandle"].toUInt32(), handles[0]);
    EXPECT_EQ(started.args["firmwareHandle"].toUInt32(), 0u);
    const Note done = delegate.waitFor("UM_DevFirmwareComponentUpdate_Completed");
    EXPECT_EQ(done.args["result"].toInt32(), 0);
    EXPECT_EQ(done.args["version"].toUInt32(), 0x02310062u);
    EXPECT_EQ(done.args["deviceHandle"].toUInt32(), handles[0]);

    // A version asked for by number need not be the latest: 0x02100000 is below 0x02310062 and is
    // still downloaded and handed over, after the newer one.
    ASSERT_EQ(manager.updateDeviceFirmware(handles[0], 0, 0x02100000), 0);
    EXPECT_EQ(delegate.waitFor("UM_DevFirmwareComponentUpdate_Completed", 1).args["result"].toInt32(), 0);
    EXPECT_EQ(centre.last->images, (std::vector<std::string>{"FIRMWARE-2.3.1b", "FIRMWARE-2.10.0"}));
    // Both images went to component 0, the firmware handle given in the two requests.
    EXPECT_EQ(centre.last->components, (std::vector<uint32_t>{0, 0}));
    const auto downloads = service->requestsTo("/getrelease");
    ASSERT_EQ(downloads.size(), 2u);
    // 101 is the id of the release that the sync put first in the list, so a request without a
    // version downloads that one.
    EXPECT_EQ(downloads[0].value("rid"), "101");
}

// Each refusal has to come before a download. The requests themselves are all taken with 0, and
// the code arrives in the Completed note.
TEST_F(ManagerRig, FirmwareJobRefusals) {
    const auto handles = plug({devtest::unit(11)});
    startWithDelegate();
    registerUnit(handles[0]);
    const struct {
        uint32_t device;
        uint32_t firmware;
        uint32_t version;   // 0: the latest
        int32_t result;
    } cases[] = {
        {999, 0, 0, -2002},
        {handles[0], 1, 0, -2002},
        {handles[0], 0, 0x02000000, -2011},   // the unit has it: nothing downloaded
        {handles[0], 0, 0x09000000, -2009},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.result);
        // The overload without a version is the one that means the latest, so 0 is never passed on
        // as a version.
        ASSERT_EQ(c.version ? manager.updateDeviceFirmware(c.device, c.firmware, c.version)
                            : manager.updateDeviceFirmware(c.device, c.firmware), 0);
        // Notes pile up over the loop, one Completed for each case, so the running index pairs
        // each case with its own note.
        const Note done = delegate.waitFor("UM_DevFirmwareComponentUpdate_Completed", n++);
        EXPECT_EQ(done.args["result"].toInt32(), c.result);
    }
    EXPECT_EQ(imageRequests(), 0);
    EXPECT_TRUE(centre.last->images.empty());
}

TEST_F(ManagerRig, FirmwareJobWithoutADeviceLibrary) {
    const auto handles = plug({devtest::unit(11)});
    startWithDelegate();
    registerUnit(handles[0]);
    // The first delegate now offers no library: that is said before a
    // missing version is.
    RecordingUpdateDelegate blind(nullptr);
    // The library is taken from the first delegate. The old one has to go before the new one is
    // added, or the blind delegate would be second and the old library would still be used.
    manager.removeDelegate(&delegate);
    ASSERT_EQ(manager.addDelegate(&blind, nullptr), 0);
    ASSERT_EQ(manager.updateDeviceFirmware(handles[0], 0, 0x09000000), 0);
    // Version 9.00 alone would give -2009, as in the refusals above; -2003 shows that the library
    // is looked for first.
    EXPECT_EQ(blind.waitFor("UM_DevFirmwareComponentUpdate_Completed").args["result"].toInt32(), -2003);
    ASSERT_EQ(manager.updateDeviceFirmware(handles[0], 0), 0);
    EXPECT_EQ(blind.waitFor("UM_DevFirmwareComponentUpdate_Completed", 1).args["result"].toInt32(), -2003);
    EXPECT_EQ(imageRequests(), 0);
}

TEST_F(ManagerRig, RefusedHandOffIsReportedNeverAsSuccess) {
    // The unit's own answer has to reach the delegate unchanged, not turned into one of the
    // manager's -20xx codes.
    centre.installAnswer = -9122;
    const auto handles = plug({devtest::unit(11)});
    startWithDelegate();
    registerUnit(handles[0]);
    ASSERT_EQ(manager.updateDeviceFirmware(handles[0], 0), 0);
    EXPECT_EQ(delegate.waitFor("UM_DevFirmwareComponentUpdate_Completed").args["result"].toInt32(), -9122);
    // A unit that is not ready never gets the image.
    centre.last->setRebindable(false);
    ASSERT_EQ(manager.updateDeviceFirmware(handles[0], 0), 0);
    EXPECT_EQ(delegate.waitFor("UM_DevFirmwareComponentUpdate_Completed", 1).args["result"].toInt32(), -9114);
    // The one image is from the first job: the unit received it and then answered -9122. The
    // second job stopped before the hand-off.
    EXPECT_EQ(centre.last->images.size(), 1u);
}

TEST_F(ManagerRig, WithoutAnOpenConnectionNothingIsAsked) {
    startWithDelegate();
    // The connection goes away under the manager.
    closeHttpSession();
    delegate.clear();
    manager.checkForUpdates();
    EXPECT_FALSE(manager.isOnline());
    // The direct check sends a Completed note without a Started one. The names are read without
    // waiting, so it has to finish within the call.
    EXPECT_EQ(delegate.names(), Names{"UM_ComponentSync_Completed"});
    EXPECT_EQ(delegate.waitFor("UM_ComponentSync_Completed").args["result"].toInt32(), -2004);
    // A request still runs its job, which finds the manager offline.
    ASSERT_EQ(manager.syncComponents(), 0);
    // Index 1, because the note from checkForUpdates is still at 0.
    EXPECT_EQ(delegate.waitFor("UM_ComponentSync_Completed", 1).args["result"].toInt32(), -2004);
    EXPECT_TRUE(service->log().empty());
}

TEST_F(ManagerRig, HeldJobsWaitInOrderForTheRelease) {
    startWithDelegate();
    // The hold has to come before the requests, or the first job could already be running.
    manager.holdJobs();
    ASSERT_EQ(manager.registerApp("Kasmo Edit", "p", 0x01110000, 0xA6A60000, 55, 0), 0);
    ASSERT_EQ(manager.syncComponents(), 0);
    // Answered and started, but nothing ran: the service heard nothing.
    EXPECT_EQ(delegate.names(), (Names{"UM_Delegate_Set", "UM_RegisterApp_Started", "UM_ComponentSync_Started"}));
    EXPECT_EQ(manager.appRecords().count(), 0u);
    EXPECT_TRUE(service->log().empty());

    manager.releaseJobs();
    // In the order asked: the held sync finds the registered program behind;
    // the sync its registration queued then finds it in step.
    EXPECT_EQ(delegate.waitFor("UM_RegisterApp_Completed").args["result"].toInt32(), 0);
    // The queue is registration, requested sync, then the sync the registration adds when it runs.
    // The requested sync therefore already meets the record and fetches its list; the added one
    // has nothing left to fetch, so its array is empty and the service sees one request.
    EXPECT_EQ(delegate.waitFor("UM_ComponentSync_Completed", 0).args["appInfoArray"].count(), 1u);
    EXPECT_EQ(delegate.waitFor("UM_ComponentSync_Completed", 1).args["appInfoArray"].count(), 0u);
    EXPECT_TRUE(manager.appRecords().at(0)["inSync"].toBool());
    EXPECT_EQ(service->requestsTo("/api/rest/v1/release/list").size(), 1u);
    // Released, new jobs run at once.
    ASSERT_EQ(manager.syncComponents(), 0);
    delegate.waitFor("UM_ComponentSync_Completed", 2);
}

TEST_F(ManagerRig, ShutdownDropsHeldJobs) {
    startWithDelegate();
    manager.holdJobs();
    ASSERT_EQ(manager.registerApp("Kasmo Edit", "p", 0x01110000, 0xA6A60000, 55, 0), 0);
    manager.shutdown();
    // Releasing after the shutdown shows that the job is gone and not merely waiting: a job left
    // in the queue would run now and add its record.
    manager.releaseJobs();
    EXPECT_EQ(delegate.count("UM_RegisterApp_Completed"), 0);
    EXPECT_EQ(manager.appRecords().count(), 0u);
    EXPECT_TRUE(service->log().empty());
}

// Shutdown must wait for a job that has begun, so that the sync can still use its client and
// delegates, and only then clear them.
TEST_F(ManagerRig, ShutdownLetsTheRunningJobEndFirst) {
    // The service holds its answer: the sync is still running when shutdown comes.
    startService(R"({"lists": {"55:": {"hold": true, "releases": [{"version": "1.12", "id": 7}]}}})");
    startWithDelegate();
    ASSERT_EQ(manager.registerApp("Kasmo Edit", "p", 0x01110000, 0xA6A60000, 55, 0), 0);
    // The service has the request: the job is running (queued jobs a stop overtakes).
    ASSERT_TRUE(testsupport::eventually([&] { return !service->requestsTo("/api/rest/v1/release/list").empty(); }));
    ASSERT_EQ(service->requestsTo("/api/rest/v1/release/list").size(), 1u);
    // Shutdown blocks until the sync ends, and the sync waits for an answer that this thread
    // releases. Called here directly, it would never return.
    std::thread stopping([&] { manager.shutdown(); });
    // The answer comes once the shutdown is under way.
    EXPECT_TRUE(testsupport::eventually([&] { return !manager.isEnabled(); }));
    service->release();
    stopping.join();
    // The sync finished with a live client before the lists and delegates went.
    const Note sync = delegate.waitFor("UM_ComponentSync_Completed", 0, 0);
    // The program is reported as behind, so the sync worked on the real answer and was not cut
    // short.
    EXPECT_EQ(sync.args["appInfoArray"].count(), 1u);
    EXPECT_EQ(httpSessionCount(), 0);
    EXPECT_EQ(manager.appRecords().count(), 0u);
    EXPECT_FALSE(manager.isEnabled());
    // After a shutdown the manager refuses requests with 2, just as before it was started.
    EXPECT_EQ(manager.syncComponents(), 2);
}

}  // namespace

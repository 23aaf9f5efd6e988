// Requests a person's acts make of a unit that answers late or never: the
// calling (UI) thread returns at once, without time passing on the manual
// clock, and the answers arrive as reports, in order, failures included.
#include "WorkerRig.h"
#include "platform/clock/Clock.h"

namespace late_unit_test {
using namespace workerrig;
using edlibrig::kUI;

namespace {

constexpr uint64_t kLate = 3000;   // within the services' 5 s time-out
constexpr uint64_t kNever = simunit::ServiceEndpoint::kNeverAnswer;

// Runs f as the UI thread and gives the clock's move while it ran: 0 unless
// f waited on something time had to pass for.
template <class F>
uint64_t elapsedDuring(edlibrig::LibrarianRig& rig, F f) {
    uint64_t elapsed = ~uint64_t(0);
    rig.ui([&] {
        const uint64_t t0 = platform::clock::nowNs();
        f();
        elapsed = platform::clock::nowNs() - t0;
    });
    return elapsed;
}

std::vector<edlibrig::RecordingClient::Post> settingReports(edlibrig::RecordingClient& client,
                                                            const std::string& setting) {
    std::vector<edlibrig::RecordingClient::Post> out;
    for (auto& p : client.named(kNotifyDeviceSettingChanged))
        if (text(p.payload["setting"]) == setting) out.push_back(p);
    return out;
}

}  // namespace

// The worker's load and store wait for the unit while the UI thread goes on
// reading the edit buffer; both finish in the order asked. A unit that
// confirmed the select and the store did both, answered or not; a silent
// unit's finish as failures.
TEST(LateUnit, PresetLoadAndStoreWaitOnTheWorkerAndReportInOrder) {
    const struct Case {
        const char* name;
        uint64_t delayMs;
        bool confirms;   // codes 4 and 5 for the select and the store
    } cases[] = {{"late", kLate, true}, {"never answers", kNever, true}, {"silent", kNever, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WorkerRig rig;
        rig.editorEnd.setAnswerDelayMs(c.delayMs);
        if (!c.confirms) rig.model.setFault(simunit::EditorUnit::Fault::NoConfirmation);
        rig.ui([&] {
            rig.worker.loadPreset(0, 3);
            rig.worker.savePresetToDevice(1, 5);
        });
        // The load's request is on its way and its answer awaited.
        rig.run(100);
        int32_t setlist = -1, preset = -1;
        rig.model.location(setlist, preset);
        EXPECT_EQ(3, preset) << "the unit never got the load";
        EXPECT_EQ(0u, rig.count(KaUIEvent::LibraryJobDone));
        EXPECT_EQ(0u, elapsedDuring(rig, [&] {
                      JxVariant name, gain;
                      EXPECT_EQ(0, rig.lib.getPresetMetaValue("name", name));
                      rig.lib.isPresetModified();
                      EXPECT_EQ(0, rig.lib.getParamValue(0, "block0", "Gain", gain));
                      EXPECT_EQ(0, rig.lib.setParamValue(0, "block0", "Gain", 0.5f, kUI));
                  }));

        ASSERT_TRUE(rig.waitFinished(2));
        const auto done = rig.eventsOf(KaUIEvent::LibraryJobDone);
        ASSERT_EQ(2u, done.size());
        EXPECT_EQ(KaLibrarianWorker::kOpLoadPreset, done[0].value["operation"].toInt32());
        EXPECT_EQ(KaLibrarianWorker::kOpSavePresetToDevice, done[1].value["operation"].toInt32());
        for (const UiEvent& e : done) {
            if (c.confirms) EXPECT_GE(e.value["result"].toInt32(), 0) << e.value["operation"].toInt32();
            else EXPECT_LT(e.value["result"].toInt32(), 0) << e.value["operation"].toInt32();
        }
        rig.editorEnd.setAnswerDelayMs(0);
    }
}

// A unit that answers only after the time-out: a paste fails for the
// time-out it is, not as a screen lock the unit refused, and the lock the unit
// took without answering is released when the job ends.
TEST(LateUnit, APasteToALateUnitIsToldAsUnansweredAndLeavesItsScreenFree) {
    WorkerRig rig;
    rig.librarianEnd.setAnswerDelayMs(kLate + 3000);
    rig.ui([&] { rig.worker.pastePresets(1, {0}, 1, 5); });
    ASSERT_TRUE(rig.waitFinished(1));
    EXPECT_EQ(-8212, rig.lastFinish()["result"].toInt32());
    rig.run(kLate + 4000);
    EXPECT_EQ(1u, rig.library.lockRequests());
    EXPECT_FALSE(rig.library.locked());
    rig.librarianEnd.setAnswerDelayMs(0);
}

// A setting the librarian has not heard of yet is read by the edit buffer's
// sender, once however often it is asked; the answer is a report, and what
// later reads answer without asking the unit.
TEST(LateUnit, UncachedSettingsAreReadOnceAndArriveAsReports) {
    edlibrig::ConnectedRig rig;
    rig.model.setSetting(14, simunit::EditorUnit::Value::integer(2));
    rig.editorEnd.setAnswerDelayMs(kLate);
    const size_t reads = rig.editorRequests(24), clocks = rig.editorRequests(99);
    EXPECT_EQ(0u, elapsedDuring(rig, [&] {
                  for (int i = 0; i < 3; ++i) {
                      JxVariant v;
                      EXPECT_EQ(KasmoEditorLibrarian::kAwaitingUnit, rig.lib.getDeviceSetting("GlobalTempo", v));
                      EXPECT_TRUE(v.isNull());
                      EXPECT_EQ(KasmoEditorLibrarian::kAwaitingUnit, rig.lib.getDeviceSetting("MIDIClock", v));
                  }
                  JxVariant v;
                  EXPECT_EQ(-4, rig.lib.getDeviceSetting("NoSuchSetting", v));
              }));
    EXPECT_TRUE(rig.client.named(kNotifyDeviceSettingChanged).empty());

    rig.run(2 * kLate + 1000);
    EXPECT_EQ(reads + 1, rig.editorRequests(24));
    EXPECT_EQ(clocks + 1, rig.editorRequests(99));
    const auto tempo = settingReports(rig.client, "GlobalTempo");
    ASSERT_EQ(1u, tempo.size());
    EXPECT_EQ(2, tempo[0].payload["value"].toInt32());
    EXPECT_TRUE(tempo[0].payload["onDevice"].toBool());
    ASSERT_EQ(1u, settingReports(rig.client, "MIDIClock").size());

    JxVariant v;
    EXPECT_EQ(0, rig.ui([&] { return rig.lib.getDeviceSetting("GlobalTempo", v); }));
    EXPECT_EQ(2, v.toInt32());
    EXPECT_EQ(reads + 1, rig.editorRequests(24));
    // The MIDI clock answers what it last read and reads it again: a change
    // the unit made meanwhile follows as a report.
    rig.model.setMidiClock(true);
    rig.client.take();
    EXPECT_EQ(0, rig.ui([&] { return rig.lib.getDeviceSetting("MIDIClock", v); }));
    EXPECT_FALSE(v.toBool());
    rig.run(kLate + 1000);
    EXPECT_EQ(clocks + 2, rig.editorRequests(99));
    const auto clock = settingReports(rig.client, "MIDIClock");
    ASSERT_EQ(1u, clock.size());
    EXPECT_TRUE(clock[0].payload["value"].toBool());
    EXPECT_EQ(0, rig.ui([&] { return rig.lib.getDeviceSetting("MIDIClock", v); }));
    EXPECT_TRUE(v.toBool());
    rig.run(kLate + 1000);
    EXPECT_EQ(1u, settingReports(rig.client, "MIDIClock").size()) << "an unchanged clock is reported again";

    // A value written while its read is on the way is newer than the read's
    // answer, which neither replaces it nor is reported.
    rig.model.setSetting(123, simunit::EditorUnit::Value::boolean(true));
    rig.client.take();
    EXPECT_EQ(0u, elapsedDuring(rig, [&] {
                  JxVariant pedal;
                  EXPECT_EQ(KasmoEditorLibrarian::kAwaitingUnit, rig.lib.getDeviceSetting("Exp2Mode", pedal));
                  EXPECT_EQ(0, rig.lib.setDeviceSetting("Exp2Mode", false, kUI));
              }));
    rig.run(2 * kLate + 1000);
    EXPECT_EQ(simunit::EditorUnit::Value::boolean(false), rig.model.setting(123));
    for (auto& p : settingReports(rig.client, "Exp2Mode")) EXPECT_FALSE(p.payload["value"].toBool());
    EXPECT_EQ(0, rig.ui([&] { return rig.lib.getDeviceSetting("Exp2Mode", v); }));
    EXPECT_FALSE(v.toBool());
    rig.editorEnd.setAnswerDelayMs(0);
}

// A global EQ reset and its undo return at once; the unit's values arrive
// as reports after the edit made before them, and a reset the unit never
// answers is reported as failed.
TEST(LateUnit, AnEqResetAndItsUndoGoAfterTheEditsBeforeThem) {
    {
        SCOPED_TRACE("late");
        edlibrig::ConnectedRig rig;
        rig.editorEnd.setAnswerDelayMs(kLate);
        EXPECT_EQ(0u, elapsedDuring(rig, [&] {
                      EXPECT_EQ(0, rig.lib.setDeviceSetting("EQLowGain", 3.5f, kUI));
                      EXPECT_EQ(0, rig.lib.setDeviceSetting("EQReset", true, kUI));
                  }));
        rig.client.take();
        rig.run(2 * kLate + 1000);
        EXPECT_FLOAT_EQ(0.0f, rig.model.setting(192).f);
        const auto gain = settingReports(rig.client, "EQLowGain");
        ASSERT_EQ(1u, gain.size());
        EXPECT_FLOAT_EQ(0.0f, variantToFloat(gain[0].payload["value"], -1));
        JxVariant v;
        ASSERT_EQ(0, rig.ui([&] { return rig.lib.getDeviceSetting("EQLowGain", v); }));
        EXPECT_FLOAT_EQ(0.0f, variantToFloat(v, -1));

        // The undo shows the values at once and the unit gets them after.
        EXPECT_EQ(0u, elapsedDuring(rig, [&] { EXPECT_GE(rig.lib.undo(), 0); }));
        ASSERT_EQ(0, rig.ui([&] { return rig.lib.getDeviceSetting("EQLowGain", v); }));
        EXPECT_FLOAT_EQ(3.5f, variantToFloat(v, -1));
        rig.run(13 * kLate);
        EXPECT_FLOAT_EQ(3.5f, rig.model.setting(192).f);
        rig.editorEnd.setAnswerDelayMs(0);
    }
    {
        SCOPED_TRACE("never");
        edlibrig::ConnectedRig rig;
        rig.editorEnd.setAnswerDelayMs(kNever);
        EXPECT_EQ(0u, elapsedDuring(rig, [&] { EXPECT_EQ(0, rig.lib.setDeviceSetting("EQReset", true, kUI)); }));
        rig.run(10000);
        const auto failed = rig.client.named("EditBuffer_UnitEditFailed");
        ASSERT_EQ(1u, failed.size());
        EXPECT_EQ("EQReset", text(failed[0].payload["paramID"]));
        EXPECT_LT(failed[0].payload["result"].toInt32(), 0);
        EXPECT_TRUE(settingReports(rig.client, "EQLowGain").empty());
        rig.editorEnd.setAnswerDelayMs(0);
    }
}

// Before the edit buffer knows where the unit plays, asking returns at once
// with "not known yet"; the sender asks the unit, once however often it is
// asked, and its answer arrives as the location's report. A unit that never
// answers is asked again at the next question once it answers again. A
// worker thread may still wait for the answer.
TEST(LateUnit, AnUnknownLocationIsReadOnTheSenderAndArrivesAsAReport) {
    const struct Case {
        const char* name;
        uint64_t delayMs;
    } cases[] = {{"late", kLate}, {"never", kNever}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        edlibrig::LibrarianRig rig;
        rig.model.setLocation(-1, -1);
        ASSERT_EQ(0, rig.connect());
        rig.model.setLocation(1, 7);
        rig.client.take();
        rig.editorEnd.setAnswerDelayMs(c.delayMs);
        const size_t reads = rig.editorRequests(23);
        EXPECT_EQ(0u, elapsedDuring(rig, [&] {
                      for (int i = 0; i < 3; ++i) {
                          int32_t setlist = 0, preset = 0;
                          EXPECT_EQ(KasmoEditorLibrarian::kAwaitingUnit,
                                    rig.lib.getCurrentPresetIndex(setlist, preset));
                          EXPECT_EQ(-1, setlist);
                          EXPECT_EQ(-1, preset);
                          JxString url("old");
                          EXPECT_EQ(KasmoEditorLibrarian::kAwaitingUnit, rig.lib.getCurrentPresetURL(url));
                          EXPECT_TRUE(url.isEmpty());
                      }
                  }));
        rig.run(2 * kLate + 1000);
        EXPECT_EQ(reads + 1, rig.editorRequests(23));
        int32_t setlist = -1, preset = -1;
        if (c.delayMs == kNever) {
            EXPECT_TRUE(rig.client.named(kNotifyDevicePresetChanged).empty());
            rig.editorEnd.setAnswerDelayMs(0);
            EXPECT_EQ(0u, elapsedDuring(rig, [&] { rig.lib.getCurrentPresetIndex(setlist, preset); }));
            rig.run(1000);
            EXPECT_EQ(reads + 2, rig.editorRequests(23));
        }
        const auto reported = rig.client.named(kNotifyDevicePresetChanged);
        ASSERT_EQ(1u, reported.size());
        EXPECT_EQ(1, reported[0].payload["setlistIndex"].toInt32());
        EXPECT_EQ(7, reported[0].payload["presetIndex"].toInt32());
        EXPECT_FALSE(reported[0].payload["onDevice"].toBool());
        EXPECT_EQ(0, rig.ui([&] { return rig.lib.getCurrentPresetIndex(setlist, preset); }));
        EXPECT_EQ(1, setlist);
        EXPECT_EQ(7, preset);
        JxString url;
        EXPECT_EQ(0, rig.ui([&] { return rig.lib.getCurrentPresetURL(url); }));
        EXPECT_NE(std::string::npos, std::string(url.cString()).find("/preset/1/7")) << url.cString();
        rig.editorEnd.setAnswerDelayMs(0);
    }
    // The waiting form, as a worker uses it, answers what the unit says.
    edlibrig::LibrarianRig rig;
    rig.model.setLocation(-1, -1);
    ASSERT_EQ(0, rig.connect());
    rig.model.setLocation(0, 4);
    int32_t setlist = -1, preset = -1;
    EXPECT_EQ(0, rig.ui([&] { return rig.lib.askCurrentPresetIndex(setlist, preset); }));
    EXPECT_EQ(0, setlist);
    EXPECT_EQ(4, preset);
}

// A setting the unit refuses or never answers is reported as a failed edit,
// and the first one it takes after that says so.
TEST(LateUnit, ARefusedOrUnansweredSettingIsReported) {
    const struct Case {
        const char* name;
        bool refuse;
        uint64_t delayMs;
    } cases[] = {{"refused", true, 0}, {"never", false, kNever}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        edlibrig::ConnectedRig rig;
        if (c.refuse) rig.model.failNext();
        rig.editorEnd.setAnswerDelayMs(c.delayMs);
        EXPECT_EQ(0u, elapsedDuring(rig, [&] { EXPECT_EQ(0, rig.lib.setDeviceSetting("EQLowGain", 2.5f, kUI)); }));
        rig.run(10000);
        const auto failed = rig.client.named("EditBuffer_UnitEditFailed");
        ASSERT_EQ(1u, failed.size());
        EXPECT_EQ("EQLowGain", text(failed[0].payload["paramID"]));
        EXPECT_LT(failed[0].payload["result"].toInt32(), 0);
        EXPECT_TRUE(rig.client.named("EditBuffer_UnitEditTaken").empty());
        rig.editorEnd.setAnswerDelayMs(0);
        EXPECT_EQ(0, rig.ui([&] { return rig.lib.setDeviceSetting("EQLowGain", 3.0f, kUI); }));
        rig.run(1000);
        const auto taken = rig.client.named("EditBuffer_UnitEditTaken");
        ASSERT_EQ(1u, taken.size());
        EXPECT_EQ("EQLowGain", text(taken[0].payload["paramID"]));
        EXPECT_FLOAT_EQ(3.0f, rig.model.setting(192).f);
    }
}

}  // namespace late_unit_test

// The librarian worker: jobs, reports, cancel, and its library operations
// against the simulated unit.
#include "WorkerRig.h"
#include "services/KasmoLibrarianService.h"

namespace librarian_worker_test {
using namespace workerrig;

namespace {

using W = KaLibrarianWorker;

// Drops the payloads and keeps the codes in arrival order, so a test can compare a whole run of
// events, queued and done alike, in one check.
std::vector<KaUIEvent> codes(const std::vector<UiEvent>& events) {
    std::vector<KaUIEvent> out;
    for (auto& e : events) out.push_back(e.code);
    return out;
}

// Keeps the progress numbers of the notifications whose status is 1, in arrival order and with
// repeats. Other events and other status values are skipped, so the result can be compared with an
// exact step list.
std::vector<uint32_t> progressSteps(const std::vector<UiEvent>& events) {
    std::vector<uint32_t> out;
    for (auto& e : events)
        if (e.code == KaUIEvent::LibrarianNotification && e.value["status"].toInt32() == 1) out.push_back(e.value["progress"].toUInt32());
    return out;
}

}  // namespace

TEST(LibrarianWorker, TwoJobsReportInTheOrderPosted) {
    WorkerRig rig;
    // Both jobs are posted inside one call on the UI thread. The final order check relies on this:
    // both queued events have to come before the first done event.
    rig.ui([&] {
        rig.worker.getSetlistNames();
        rig.worker.getPresetNames(1, 0, 3);
        // Both are announced on the posting thread at once.
        EXPECT_EQ(2u, rig.count(KaUIEvent::LibraryJobQueued));
    });
    // The result of the wait is not checked here. If it gives up early, the size assertion below
    // stops the test before finished is indexed.
    rig.waitFinished(2);
    const auto finished = rig.eventsOf(KaUIEvent::LibraryJobDone);
    ASSERT_EQ(2u, finished.size());
    EXPECT_EQ(W::kOpSetlistNames, finished[0].value["operation"].toInt32());
    EXPECT_EQ(0, finished[0].value["result"].toInt32());
    ASSERT_EQ(2u, finished[0].value["names"].count());
    // Setlist names count from one and indexes from zero, so index 1 is "SETLIST 2".
    EXPECT_EQ("SETLIST 2", text(finished[0].value["names"].at(1)));
    EXPECT_EQ(W::kOpPresetNames, finished[1].value["operation"].toInt32());
    EXPECT_EQ(3u, finished[1].value["last"].toUInt32());   // the argument's keys survive
    EXPECT_EQ(7u, finished[1].value["device"].toUInt32());
    // The range 0 to 3 includes its last slot, which makes four entries, and entry 3 of setlist 1
    // is "S1P3".
    ASSERT_EQ(4u, finished[1].value["info"].count());
    EXPECT_EQ("S1P3", text(finished[1].value["info"].at(3)["name"]));
    const std::vector<KaUIEvent> order = {KaUIEvent::LibraryJobQueued, KaUIEvent::LibraryJobQueued,
                                          KaUIEvent::LibraryJobDone, KaUIEvent::LibraryJobDone};
    EXPECT_EQ(order, codes(rig.takeEvents()));
}

// The first job waits out the unit's silence on the clock while a second is
// queued behind it: the queued job must not hold time still.
TEST(LibrarianWorker, AQueuedJobLetsTheWaitingOneTimeOut) {
    WorkerRig rig;
    // The fault takes the first request, which belongs to the job posted first. The name read
    // therefore fails while the setlist job behind it gets its answer.
    rig.librarianEnd.faultAtRequest(0, simunit::RequestFault::TimeOut);
    rig.ui([&] {
        rig.worker.getPresetNames(0, 0, 3);
        rig.worker.getSetlistNames();
    });
    rig.waitFinished(2, 60000);
    // Shows that the planned silence took place, so the failed result below is not put down to a
    // time-out that never happened.
    EXPECT_TRUE(rig.librarianEnd.faultStruck());
    const auto finished = rig.eventsOf(KaUIEvent::LibraryJobDone);
    ASSERT_EQ(2u, finished.size());
    EXPECT_EQ(W::kOpPresetNames, finished[0].value["operation"].toInt32());
    EXPECT_NE(0, finished[0].value["result"].toInt32());
    EXPECT_EQ(W::kOpSetlistNames, finished[1].value["operation"].toInt32());
    EXPECT_EQ(0, finished[1].value["result"].toInt32());
}

// A view's name read is no library job: the window shows nothing running
// and no failure for it, only the read's own report, answered or not.
TEST(LibrarianWorker, ANameReadReportsOnlyItsOwnNotification) {
    // Each pass builds its own rig, so a name or a fault from one pass cannot affect the other.
    for (const bool silent : {false, true}) {
        SCOPED_TRACE(silent ? "silent" : "answering");
        WorkerRig rig;
        // Not held: the read asks the unit.
        rig.lib.librarianService()->invalidatePreset(1, 3);
        if (silent) rig.librarianEnd.faultAtRequest(0, simunit::RequestFault::TimeOut);
        rig.ui([&] {
            rig.worker.readPresetName(1, 3);
            // A job behind it: its report comes after the read's.
            rig.worker.getSetlistNames();
        });
        // The read gives no done event to wait for. The single finish awaited is the setlist
        // job's, and as that job runs behind the read, the read's notification has arrived by
        // then.
        rig.waitFinished(1, 60000);
        // Two calls were made but only one is announced and finished, which is what sets the read
        // apart from a library job.
        EXPECT_EQ(1u, rig.count(KaUIEvent::LibraryJobQueued));
        ASSERT_EQ(1u, rig.count(KaUIEvent::LibraryJobDone));
        EXPECT_EQ(W::kOpSetlistNames, rig.lastFinish()["operation"].toInt32());
        const auto notes = rig.eventsOf(KaUIEvent::LibrarianNotification);
        ASSERT_EQ(1u, notes.size());
        const JxVariant& read = notes[0].value;
        EXPECT_EQ(std::string(W::kPresetNameRead), text(read["what"]));
        EXPECT_EQ(1, read["setlist"].toInt32());
        EXPECT_EQ(3, read["index"].toInt32());
        // An unanswered read still reports, with a negative result and an empty name, so a view
        // waiting for the name hears that none is coming.
        if (silent) {
            EXPECT_LT(read["result"].toInt32(), 0);
            EXPECT_EQ("", text(read["name"]));
        } else {
            EXPECT_EQ(0, read["result"].toInt32());
            EXPECT_EQ("S1P3", text(read["name"]));
        }
    }
}

TEST(LibrarianWorker, CancelWhileAJobWaitsReportsEveryJobOnce) {
    WorkerRig rig;
    // The application cancels when the second slot is cleared, and posts
    // another job before the worker has ended.
    bool cancelled = false;
    // Progress counts from one, so step 2 is the second slot in the list, slot 1. The flag keeps a
    // repeated step 2 from cancelling again and posting a further job, which would upset the count
    // of three.
    rig.onEvent = [&](KaUIEvent code, const JxVariant& v) {
        if (code == KaUIEvent::LibrarianNotification && v["progress"].toUInt32() == 2 && !cancelled) {
            cancelled = true;
            rig.worker.cancel();
            rig.worker.getPresetNames(0, 0, 1);
        }
    };
    rig.ui([&] {
        // Twelve slots leave plenty of work after the cancel at the second one, so a cancel that
        // was ignored would show in the last slot.
        rig.worker.clearImpulses({0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11});
        rig.worker.getSetlistNames();
    });
    rig.waitFinished(3);
    // Gives the clock further time after the third finish, so that a job reported twice would
    // raise the count checked below.
    rig.run(100);
    const auto queued = rig.eventsOf(KaUIEvent::LibraryJobQueued);
    const auto finished = rig.eventsOf(KaUIEvent::LibraryJobDone);
    ASSERT_EQ(3u, queued.size());
    ASSERT_EQ(3u, finished.size());
    EXPECT_EQ(1u, rig.count(KaUIEvent::LibraryCancelRequested));
    // The three jobs are the clear that was running, the setlist read queued behind it and the
    // name read posted just after the cancel. Each ends with -6, in the order it was queued.
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(queued[i].value["operation"].toInt32(), finished[i].value["operation"].toInt32());
        EXPECT_EQ(-6, finished[i].value["result"].toInt32()) << i;
    }
    // The running job's report is its argument, not its partial result.
    EXPECT_EQ(JxVariant::kNull, finished[1].value["names"].type());
    // Slot 1 was cleared before the cancel took hold and stays cleared, since a cancel does not
    // undo finished steps. Slot 11 was never reached.
    EXPECT_FALSE(rig.library.impulseResponse(1).filled);
    EXPECT_TRUE(rig.library.impulseResponse(11).filled);
    // The handler refers to the local flag, which is destroyed before the rig, so it is removed
    // once it has done its work.
    rig.onEvent = nullptr;
    // The cancelled job has ended: the abort flag is clear, the lockout off.
    EXPECT_FALSE(rig.lib.librarianService()->abortRequested());
    EXPECT_FALSE(rig.library.locked());

    // A later job runs normally.
    rig.takeEvents();
    rig.ui([&] { rig.worker.getSetlistNames(); });
    rig.waitFinished(1);
    EXPECT_EQ(0, rig.lastFinish()["result"].toInt32());
}

TEST(LibrarianWorker, CancelWhileIdleLeavesNoAbortForTheNextSetlistTransfer) {
    WorkerRig rig;
    TempFolderForTests dir;
    // With no job running, nothing is there to consume the abort flag and it stays set. The export
    // that follows must drop it when it starts, or it would end as cancelled without writing its
    // file.
    rig.ui([&] { rig.worker.cancel(); });
    EXPECT_EQ(1u, rig.count(KaUIEvent::LibraryCancelRequested));
    EXPECT_TRUE(rig.lib.librarianService()->abortRequested());
    rig.ui([&] { rig.worker.exportSetlist(1, JxString((dir / "s.kas").c_str())); });
    rig.waitFinished(1);
    EXPECT_EQ(0, rig.lastFinish()["result"].toInt32());
    EXPECT_TRUE(std::filesystem::exists(dir / "s.kas"));
    EXPECT_FALSE(rig.lib.librarianService()->abortRequested());
}

TEST(LibrarianWorker, ImportsAreClampedAndDeleteOnlyStagedFilesThatReachedTheUnit) {
    WorkerRig rig;
    TempFolderForTests dir;
    const auto wav = items::makeWav(48000, 1, 2048, "Imp");
    const std::string staging = text(rig.worker.stagingFolder());
    ASSERT_FALSE(staging.empty());
    // Five files are offered from slot 125, but the last slot is 127, so only the first three are
    // taken. They cover a staged file that works, a user's file that works and a staged file that
    // fails. The last two fall outside the range.
    const std::vector<std::string> paths = {staging + "a.wav", dir / "b.wav", staging + "c.wav", staging + "d.wav",
                                            staging + "e.wav"};
    items::writeBytes(paths[0], wav);
    items::writeBytes(paths[1], wav);
    items::writeBytes(paths[2], {1, 2, 3, 4, 5, 6, 7, 8});   // no audio: fails
    items::writeBytes(paths[3], wav);
    items::writeBytes(paths[4], wav);
    std::vector<JxString> list;
    for (auto& p : paths) list.push_back(JxString(p.c_str()));
    rig.ui([&] { rig.worker.importImpulses(125, list); });
    rig.waitFinished(1);
    const auto queued = rig.eventsOf(KaUIEvent::LibraryJobQueued);
    ASSERT_EQ(1u, queued.size());
    EXPECT_EQ(125u, queued[0].value["first"].toUInt32());
    EXPECT_EQ(127u, queued[0].value["last"].toUInt32());
    EXPECT_EQ(3u, queued[0].value["filePaths"].count());
    // The total is the clamped count of 3, not the 5 files asked for, so the progress shown can
    // reach its end.
    EXPECT_EQ(3u, rig.eventsOf(KaUIEvent::LibrarianNotification)[0].value["progress_total"].toUInt32());
    const JxVariant done = rig.lastFinish();
    // The job's result shows the failure, not 0.
    EXPECT_LT(done["result"].toInt32(), 0);
    // There is one detailed result for each file taken, in list order: entry 0 is slot 125 and
    // entry 2 is the file without audio, meant for slot 127.
    ASSERT_EQ(3u, done["detailedResults"].count());
    EXPECT_EQ(0, done["detailedResults"].at(0)["result"].toInt32());
    EXPECT_LT(done["detailedResults"].at(2)["result"].toInt32(), 0);
    EXPECT_TRUE(rig.library.impulseResponse(125).filled);
    EXPECT_FALSE(std::filesystem::exists(paths[0]));   // staged, on the unit
    EXPECT_TRUE(std::filesystem::exists(paths[1]));    // the user's own
    EXPECT_TRUE(std::filesystem::exists(paths[2]));    // staged, failed
    EXPECT_TRUE(std::filesystem::exists(paths[3]));    // never imported
    EXPECT_FALSE(rig.library.locked());
}

TEST(LibrarianWorker, PastingFourPresetsCountsOutThenIn) {
    WorkerRig rig;
    rig.ui([&] { rig.worker.pastePresets(0, {1, 2, 3, 4}, 1, 2); });
    rig.waitFinished(1);
    EXPECT_EQ(0, rig.lastFinish()["result"].toInt32());
    // Four presets give eight steps, each number coming twice and never going back.
    const std::vector<uint32_t> expected = {1, 1, 2, 2, 3, 3, 4, 4};
    EXPECT_EQ(expected, progressSteps(rig.takeEvents()));
    // The copies keep their order from the target slot on: i = 0 puts "S0P1" in slot 2 of setlist
    // 1, and i = 3 puts "S0P4" in slot 5.
    for (uint32_t i = 0; i < 4; ++i) EXPECT_EQ("S0P" + std::to_string(1 + i), rig.library.setlists()[1].presets[2 + i].name);
    // The staging files are gone.
    std::vector<std::string> left;
    for (auto& e : std::filesystem::directory_iterator(text(rig.worker.stagingFolder()))) left.push_back(e.path());
    EXPECT_TRUE(left.empty());
}

TEST(LibrarianWorker, ExportsReportTheFirstFailureAndMismatchedListsCopyNothing) {
    WorkerRig rig;
    TempFolderForTests dir;
    rig.ui([&] {
        // Slot 0 goes to a folder that does not exist; slot 1 to a real file.
        rig.worker.exportPresets(0, {0, 1}, {JxString((dir / "no/such/a.kap").c_str()), JxString((dir / "b.kap").c_str())},
                                 false);
        // Three slots against two paths cannot be paired, so the job is refused as a whole with
        // -4, before the first file is written and with no detailed results.
        rig.worker.exportPresets(0, {0, 1, 2}, {JxString((dir / "x.kap").c_str()), JxString((dir / "y.kap").c_str())}, true);
    });
    rig.waitFinished(2);
    const auto finished = rig.eventsOf(KaUIEvent::LibraryJobDone);
    ASSERT_EQ(2u, finished.size());
    // One failed slot makes the whole job's result negative, yet the slot after it is still
    // exported.
    EXPECT_LT(finished[0].value["result"].toInt32(), 0);
    EXPECT_LT(finished[0].value["detailedResults"].at(0)["result"].toInt32(), 0);
    EXPECT_EQ(0, finished[0].value["detailedResults"].at(1)["result"].toInt32());
    EXPECT_TRUE(std::filesystem::exists(dir / "b.kap"));
    EXPECT_EQ(-4, finished[1].value["result"].toInt32());
    EXPECT_EQ(0u, finished[1].value["detailedResults"].count());
    EXPECT_FALSE(std::filesystem::exists(dir / "x.kap"));
}

TEST(LibrarianWorker, SavingToTheUnitGivesOneReport) {
    WorkerRig rig;
    rig.ui([&] { rig.worker.savePresetToDevice(1, 6); });
    rig.waitFinished(1);
    // Waits on after the finish, so that a second report of the same save would be counted.
    rig.run(200);
    const auto finished = rig.eventsOf(KaUIEvent::LibraryJobDone);
    ASSERT_EQ(1u, finished.size());
    // Checks the number itself and not the constant, so renumbering the operation fails here.
    EXPECT_EQ(24, finished[0].value["operation"].toInt32());
    EXPECT_EQ(1u, finished[0].value["setlist"].toUInt32());
    EXPECT_EQ(6u, finished[0].value["index"].toUInt32());
    EXPECT_GE(finished[0].value["result"].toInt32(), 0);
}

TEST(LibrarianWorker, EmptyInputPostsNothingAndFailureTextsByOperation) {
    WorkerRig rig;
    rig.worker.importPresets(0, 0, {});
    rig.worker.exportImpulses({}, {JxString("/tmp/a.wav")}, false);
    rig.worker.clearImpulses({});
    // Slot 128 is one past the last, so clamping leaves no file to import and the call counts as
    // empty input.
    rig.worker.importImpulses(128, {JxString("/tmp/a.wav")});
    EXPECT_TRUE(rig.takeEvents().empty());
    EXPECT_STREQ("Librarian operation failed.", operationFailureText(15));
    EXPECT_STREQ("Librarian operation failed.", operationFailureText(1));
    EXPECT_STREQ("Failed to backup Kasmo device.", operationFailureText(28));
    EXPECT_STREQ("Failed to paste one or more IRs.", operationFailureText(18));
    int32_t s = 0, p = 0;
    // True means success here, while the librarian's own getCurrentPresetIndex answers 0 for it.
    EXPECT_TRUE(rig.worker.getCurrentPresetIndex(s, p));
}

TEST(LibrarianWorker, JobsACancelAndTheUnitsLibraryNotificationsAtOnce) {
    WorkerRig rig;
    // Set on the UI thread and read by the panel thread, so it has to be atomic.
    std::atomic<bool> stop{false};
    // The unit reports library changes made on its panel the whole time,
    // one each 5 microseconds of the clock: a flood in real time, faster
    // than a slow machine handles it, would never let the clock's threads all
    // rest.
    platform::clock::expectSimulationThread();
    std::thread panel([&] {
        platform::clock::SimulationThread simulated(true);
        for (int32_t i = 0; !stop.load(); ++i) {
            simunit::UnitPacker p;
            // Even passes send type 2 with 0 under key 107, odd passes type 6 with 1, and key 108
            // runs from 0 to 7. Pass 3 sends 6, 1 and 3; pass 10 sends 2, 0 and 2.
            rig.source.send(i % 2 ? 6u : 2u, p.map(1).key(106).map(2).key(107).i32(i % 2).key(108).i32(i % 8).take());
            platform::clock::sleepNs(5000);
        }
    });
    for (int round = 0; round < 3; ++round) {
        rig.takeEvents();
        rig.ui([&] {
            rig.worker.getImpulseNames(0, 127);
            // Each round clears a different pair: 0 and 10, then 1 and 11, then 2 and 12.
            rig.worker.clearImpulses({uint32_t(round), uint32_t(round + 10)});
            rig.worker.getPresetNames(0, 0, 7);
            // Lets the worker get into its jobs before the cancel. How far it gets is left open,
            // so the results are not checked, only that each queued job has its finish.
            platform::clock::sleepMs(1);
            rig.worker.cancel();
            rig.worker.getSetlistNames();
        });
        // Three jobs are posted before the cancel and one after it, so four finishes are due in a
        // round, cancelled or not.
        rig.waitFinished(4);
        EXPECT_EQ(rig.count(KaUIEvent::LibraryJobQueued), rig.count(KaUIEvent::LibraryJobDone)) << round;
    }
    rig.ui([&] {
        stop = true;
        // The panel thread sleeps on the clock and sees the flag only when it wakes. These 2 ms
        // cover its 5 microsecond sleep, so it can leave its loop before the join, which does not
        // itself move the clock.
        platform::clock::sleepMs(2);
    });
    panel.join();
    rig.run(200);
    // After three cancelled rounds amid the notifications, no job may have left the unit locked.
    EXPECT_FALSE(rig.library.locked());
}

}  // namespace librarian_worker_test

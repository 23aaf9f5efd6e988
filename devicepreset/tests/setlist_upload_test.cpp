/*
 * Uploads setlists to the fake service and checks the unit's slots, the order of service calls and
 * the reported statuses. An upload opens a bracket with BeginSetlistUpdate, writes or clears the
 * slots in order, closes the bracket and then sends the names in one ReorderPresets. Slot failures
 * do not stop it, but the first one becomes the result. The tests also require that no service
 * call is made while the librarian's lock is held, and that the unit's UI lock is pulsed at the
 * right moment.
 */
#include "SetlistFixture.h"

namespace setlisttest {
namespace {

// Four slots go to a setlist of six, covering a named preset, an empty slot and a preset without a
// name.
TEST_F(SetlistTest, UploadWritesClearsAndNamesOnlyTheObjectsSlots) {
    unitSetlist("Gig", 6);
    JxKasmoSetlist setlist(librarian, JxKasmoPreset::kDeviceKasmo, 7);
    setlist.setName("Gig");
    addSlot(setlist, makePreset("Lead", 8.0f));
    addSlot(setlist, nullptr);
    addSlot(setlist, makePreset(nullptr, 3.0f));   // no meta name
    addSlot(setlist, makePreset("Clean", 2.0f));

    ASSERT_EQ(setlist.uploadToDevice(&service, 0, results, progress), 0);

    EXPECT_EQ(unitName(0, 0), "Lead");
    EXPECT_FLOAT_EQ(gainOf(service.setlists[0].presets[0].form), 8.0f);
    EXPECT_EQ(unitName(0, 1), "New Preset");
    // A null preset clears the unit's slot: its form is gone and its name becomes "New Preset".
    EXPECT_EQ(service.setlists[0].presets[1].form.length(), 0u);
    EXPECT_EQ(unitName(0, 2), "");   // not "New Preset"
    EXPECT_FLOAT_EQ(gainOf(service.setlists[0].presets[2].form), 3.0f);
    EXPECT_EQ(unitName(0, 3), "Clean");
    // The unit's further slots are not visited.
    EXPECT_EQ(unitName(0, 4), "Old4");
    EXPECT_EQ(unitName(0, 5), "Old5");
    EXPECT_FLOAT_EQ(gainOf(service.setlists[0].presets[5].form), 1.0f);

    for (const FakeKasmoLibrarianService::Call& c : service.calls) {
        if (c.op == Op::WritePreset) {
            // The writes carry no name and do not wait; the names follow together once the slots
            // are done.
            EXPECT_FALSE(c.hasText || c.wait);
        }
    }
    EXPECT_EQ(service.callCount(Op::BeginSetlistUpdate), 1u);
    EXPECT_EQ(service.callCount(Op::EndSetlistUpdate), 1u);
    EXPECT_EQ(service.callsUnderLock, 0);
    EXPECT_FALSE(librarian.locked);
    // Slots 0, 2 and 3 hold presets and take the lock once each; the cleared slot 1 needs no
    // conversion and so no lock. That makes 1 + 3 = 4.
    EXPECT_EQ(librarian.locks, 4);   // the position, then one per preset converted

    // The pairs are slots done and slots in total. The last one, (4, 4), follows the fourth slot
    // and marks the end.
    EXPECT_EQ(log.posts, (std::vector<std::pair<int32_t, int32_t>>{{0, 4}, {1, 4}, {2, 4}, {3, 4}, {4, 4}}));
    EXPECT_EQ(std::string(results["name"].toString().cString()), "Gig");
    EXPECT_EQ(results["type"].toInt32(), 1);
    const JxVariant& entries = results["presetResults"];
    ASSERT_EQ(entries.count(), 4u);
    const char* names[] = {"Lead", "New Preset", "", "Clean"};
    for (uint32_t i = 0; i < 4; ++i) {
        EXPECT_EQ(entries.at(i)["result"].toInt32(), 0) << i;
        EXPECT_EQ(entries.at(i)["type"].toInt32(), 0) << i;
        EXPECT_EQ(std::string(entries.at(i)["name"].toString().cString()), names[i]) << i;
    }
}

// Gives the first six slots six different ways to fail and the seventh a good preset, which must
// still arrive. Slots 0 to 3 are turned down before the service is asked, 4 and 5 by the service
// itself.
TEST_F(SetlistTest, UploadLeavesSkippedAndFailedSlotsAsTheyWere) {
    unitSetlist("Gig", 7);
    JxKasmoSetlist setlist(librarian, JxKasmoPreset::kDeviceKasmo, 7);
    addSlot(setlist, nullptr, true);                 // 0: unknown model, read empty
    addSlot(setlist, makePreset("Flagged"), true);   // 1: unknown model, kept by the generic reader
    JxKasmoPreset* notConverted = makePreset("Other");
    // The code stored with the preset is passed on unchanged as the status of slot 2.
    notConverted->setConversionFailed(true, -8700);
    addSlot(setlist, notConverted);                  // 2: from a device it could not convert
    JxKasmoPreset* badPosition = makePreset("Far");
    badPosition->setParamValue(0, "block0", "@position", JxVariant(uint32_t(12)), true);
    addSlot(setlist, badPosition);                   // 3: no form for it
    addSlot(setlist, makePreset("Lost", 4.0f));      // 4: the write fails
    addSlot(setlist, nullptr);                       // 5: the clear fails
    addSlot(setlist, makePreset("Good", 6.0f));      // 6
    service.onCall = [&](Op op, int32_t slot) {
        // Armed from the hook and by slot number, since a failure armed beforehand would hit
        // whichever write or clear came first.
        if ((op == Op::WritePreset && slot == 4) || (op == Op::ClearPreset && slot == 5))
            service.failNext(op, IKasmoLibrarianService::kTimedOut);
    };

    // The status of slot 0, the first failure; the success of slot 6 does not replace it.
    EXPECT_EQ(setlist.uploadToDevice(&service, 0, results, progress), -8312);

    for (uint32_t i = 0; i < 6; ++i) {
        // The old names matter as much as the old contents: ReorderPresets still runs, and it must
        // not give a new name to a slot whose contents were not replaced.
        EXPECT_EQ(unitName(0, i), "Old" + std::to_string(i)) << i;
        EXPECT_FLOAT_EQ(gainOf(service.setlists[0].presets[i].form), 1.0f) << i;
    }
    EXPECT_EQ(unitName(0, 6), "Good");
    EXPECT_FLOAT_EQ(gainOf(service.setlists[0].presets[6].form), 6.0f);
    EXPECT_EQ(service.callCount(Op::WritePreset), 2u);   // slots 4 and 6
    EXPECT_EQ(service.callCount(Op::ReorderPresets), 1u);

    const int32_t expected[] = {-8312, -8312, -8700, -8610, IKasmoLibrarianService::kTimedOut,
                                IKasmoLibrarianService::kTimedOut, 0};
    const JxVariant& entries = results["presetResults"];
    ASSERT_EQ(entries.count(), 7u);
    for (uint32_t i = 0; i < 7; ++i) EXPECT_EQ(entries.at(i)["result"].toInt32(), expected[i]) << i;
    // A preset that failed its device conversion is listed under a lone tab instead of its name
    // "Other".
    EXPECT_EQ(std::string(entries.at(2)["name"].toString().cString()), "\t");
    EXPECT_EQ(log.posts.size(), 8u);
    EXPECT_EQ(service.callsUnderLock, 0);
}

TEST_F(SetlistTest, UploadWithoutEditBufferFailsEachPresetSlotOnly) {
    unitSetlist("Gig", 2);
    // Converting a preset needs the edit buffer's device record, so slot 0 fails. Clearing a slot
    // needs no conversion, so slot 1 goes through.
    librarian.hasEditBuffer = false;
    JxKasmoSetlist setlist(librarian, JxKasmoPreset::kDeviceKasmo, 7);
    addSlot(setlist, makePreset("Lead"));
    addSlot(setlist, nullptr);

    // A slot that could not be written is no success, though the rest went on.
    EXPECT_EQ(setlist.uploadToDevice(&service, 0, results, progress), -8604);
    EXPECT_EQ(results["presetResults"].at(0)["result"].toInt32(), -8604);    // no device record
    EXPECT_EQ(unitName(0, 0), "Old0");
    EXPECT_EQ(unitName(0, 1), "New Preset");
}

TEST_F(SetlistTest, UploadStopsAtFailedServiceQueries) {
    JxKasmoSetlist setlist(librarian, JxKasmoPreset::kDeviceKasmo, 7);
    addSlot(setlist, makePreset("Lead"));
    EXPECT_EQ(setlist.uploadToDevice(nullptr, 0, results, progress), -8207);
    // No setlist has been added yet, so index 3 does not exist. Both this and the null service end
    // the upload before the bracket is opened, so there is nothing to close.
    EXPECT_EQ(setlist.uploadToDevice(&service, 3, results, progress), IKasmoLibrarianService::kBadArgument);
    EXPECT_TRUE(log.posts.empty());
    EXPECT_EQ(service.callCount(Op::BeginSetlistUpdate), 0u);

    unitSetlist("Gig", 1);
    service.failNext(Op::ReorderPresets, IKasmoLibrarianService::kTimedOut);
    // The slot itself was written and reports 0, but the names did not reach the unit, so the
    // whole upload counts as failed.
    EXPECT_EQ(setlist.uploadToDevice(&service, 0, results, progress), IKasmoLibrarianService::kTimedOut);
    EXPECT_EQ(results["presetResults"].at(0)["result"].toInt32(), 0);
}

TEST_F(SetlistTest, UploadReportsAFailedSlotOrBracket) {
    unitSetlist("Gig", 3);
    JxKasmoSetlist setlist(librarian, JxKasmoPreset::kDeviceKasmo, 7);
    // The gains are 0, 1 and 2, so slot 2 can be told from the unit's old preset with gain 1.
    for (int i = 0; i < 3; ++i) addSlot(setlist, makePreset("P", float(i)));
    service.onCall = [&](Op op, int32_t slot) {
        if (op == Op::WritePreset && slot == 1) service.failNext(op, IKasmoLibrarianService::kTimedOut);
    };
    EXPECT_EQ(setlist.uploadToDevice(&service, 0, results, progress), IKasmoLibrarianService::kTimedOut);
    EXPECT_EQ(results["presetResults"].at(2)["result"].toInt32(), 0);   // the rest went on
    EXPECT_FLOAT_EQ(gainOf(service.setlists[0].presets[2].form), 2.0f);

    // Without the hook the slots succeed again, which leaves the closing call as the sole failure.
    service.onCall = nullptr;
    service.failNext(Op::EndSetlistUpdate, IKasmoLibrarianService::kTimedOut);
    EXPECT_EQ(setlist.uploadToDevice(&service, 0, results, progress), IKasmoLibrarianService::kTimedOut);
    service.failNext(Op::BeginSetlistUpdate, -3);
    service.failNext(Op::EndSetlistUpdate, -3);   // a unit without the bracket
    // A status of -3 from the bracket calls means that the unit does not know them. The upload
    // goes on without the bracket and succeeds, unlike the timeout above.
    EXPECT_EQ(setlist.uploadToDevice(&service, 0, results, progress), 0);
}

// A pulse is a suspend followed directly by a resume. Its place depends on where the edit buffer's
// preset lies relative to the slots being sent, and on whether the unit knows the bracket.
TEST_F(SetlistTest, UploadPulsesTheUnitsUiLock) {
    unitSetlist("A", 3);
    unitSetlist("B", 3);
    // Locked twice beforehand, so an unbalanced suspend or resume would show in the depth at the
    // end.
    service.uiLockDepth = 2;
    librarian.context.setlist = 0;
    librarian.context.preset = 1;
    JxKasmoSetlist setlist(librarian, JxKasmoPreset::kDeviceKasmo, 7);
    for (int i = 0; i < 3; ++i) addSlot(setlist, nullptr);

    // The setlist after the edit buffer's: one pulse before the slots.
    ASSERT_EQ(setlist.uploadToDevice(&service, 1, results, progress), 0);
    std::vector<Op> ops;
    for (const auto& c : service.calls)
        if (c.op != Op::GetPresetCount) ops.push_back(c.op);
    EXPECT_EQ(ops, (std::vector<Op>{Op::BeginSetlistUpdate, Op::SuspendDeviceUILock, Op::ResumeDeviceUILock,
                                    Op::ClearPreset, Op::ClearPreset, Op::ClearPreset,
                                    Op::EndSetlistUpdate, Op::ReorderPresets}));

    // The edit buffer's own setlist on a unit without the bracket: a pulse
    // right after the edit buffer's slot.
    service.calls.clear();
    service.failNext(Op::BeginSetlistUpdate, -3);
    ASSERT_EQ(setlist.uploadToDevice(&service, 0, results, progress), 0);
    ops.clear();
    for (const auto& c : service.calls)
        if (c.op != Op::GetPresetCount) ops.push_back(c.op);
    // The edit buffer sits at slot 1, so the pulse falls between the clears of slots 1 and 2.
    // EndSetlistUpdate is sent even though the opening call was refused.
    EXPECT_EQ(ops, (std::vector<Op>{Op::BeginSetlistUpdate, Op::ClearPreset, Op::ClearPreset,
                                    Op::SuspendDeviceUILock, Op::ResumeDeviceUILock, Op::ClearPreset,
                                    Op::EndSetlistUpdate, Op::ReorderPresets}));
    EXPECT_EQ(service.uiLockDepth, 2);
    EXPECT_EQ(service.callsUnderLock, 0);
}

}  // namespace
}  // namespace setlisttest

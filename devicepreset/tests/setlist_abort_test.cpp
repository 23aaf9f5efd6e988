/*
 * Cancels setlist uploads and downloads at chosen slots and checks what the unit, the setlist
 * object and the result report hold afterwards. The librarian's abort flag is raised before the
 * call or from service.onCall, so a cancel lands within a known slot's transfer. Two tests walk
 * the same case table and reset the fixture's service and log for each pass, since these outlive a
 * pass. A third covers an abort that follows a slot with its own failure status.
 */
#include "SetlistFixture.h"

namespace setlisttest {
namespace {

// Where the abort flag gets set: before the transfer, or while slot k is
// being transferred; the transfer stops before the next slot.
struct AbortCase {
    int32_t duringSlot;   // -1: before the transfer starts
    uint32_t slotsDone;
};
// In {2, 3} the flag rises while slot 2 moves; that slot still completes, so slots 0, 1 and 2
// count as done. In {4, 5} it rises in the last of five slots, where no next slot is left to stop
// at.
const AbortCase kAbortCases[] = {{-1, 0}, {0, 1}, {2, 3}, {4, 5}};

TEST_F(SetlistTest, UploadAbortPoints) {
    for (const AbortCase& c : kAbortCases) {
        SCOPED_TRACE(c.duringSlot);
        service.setlists.clear();
        service.calls.clear();
        log.posts.clear();
        unitSetlist("Gig", 5);
        JxKasmoSetlist setlist(librarian, JxKasmoPreset::kDeviceKasmo, 7);
        for (int i = 0; i < 5; ++i) addSlot(setlist, makePreset("New", 9.0f));
        if (c.duringSlot < 0) librarian.abortTransfers();
        service.onCall = [&](Op op, int32_t slot) {
            if (op == Op::WritePreset && slot == c.duringSlot) librarian.abortTransfers();
        };

        // The abort status is expected for {4, 5} too, although all five slots were written by
        // then.
        EXPECT_EQ(setlist.uploadToDevice(&service, 0, results, progress), -6);
        // The request must be down again after the call, or the next pass would begin with an
        // abort pending.
        EXPECT_FALSE(service.abortRequested());
        EXPECT_EQ(service.callCount(Op::WritePreset), c.slotsDone);
        EXPECT_EQ(results["presetResults"].count(), c.slotsDone);
        // One post for each finished slot and one more: three finished slots give four posts.
        EXPECT_EQ(log.posts.size(), c.slotsDone + 1);
        EXPECT_EQ(service.callCount(Op::EndSetlistUpdate), 1u);
        EXPECT_EQ(service.callCount(Op::ReorderPresets), 0u);   // names stay as they were
        for (uint32_t i = 0; i < 5; ++i) {
            // New presets carry gain 9 and the unit's old ones gain 1. For {2, 3}, slots 0 to 2
            // hold new contents under their old names, because names travel with ReorderPresets,
            // which an aborted upload does not reach.
            EXPECT_FLOAT_EQ(gainOf(service.setlists[0].presets[i].form), i < c.slotsDone ? 9.0f : 1.0f) << i;
            EXPECT_EQ(unitName(0, i), "Old" + std::to_string(i));
        }
        EXPECT_EQ(service.callsUnderLock, 0);
    }
}

TEST_F(SetlistTest, UploadAbortAfterASkippedSlotReportsTheSkip) {
    unitSetlist("Gig", 3);
    JxKasmoSetlist setlist(librarian, JxKasmoPreset::kDeviceKasmo, 7);
    addSlot(setlist, nullptr, true);
    addSlot(setlist, makePreset("A"));
    addSlot(setlist, makePreset("B"));
    service.onCall = [&](Op op, int32_t slot) {
        if (op == Op::WritePreset && slot == 1) librarian.abortTransfers();
    };
    // The skip of slot 0 came first and wins over the abort's -6, while the abort still keeps slot
    // 2 from being transferred.
    EXPECT_EQ(setlist.uploadToDevice(&service, 0, results, progress), -8312);
    EXPECT_FALSE(service.abortRequested());
    EXPECT_EQ(results["presetResults"].count(), 2u);
}

TEST_F(SetlistTest, DownloadAbortPointsKeepTheSlotsRead) {
    for (const AbortCase& c : kAbortCases) {
        SCOPED_TRACE(c.duringSlot);
        service.setlists.clear();
        service.calls.clear();
        log.posts.clear();
        unitSetlist("Gig", 5);
        JxKasmoSetlist setlist(librarian, -1, 0);
        addSlot(setlist, makePreset("Stale"));
        if (c.duringSlot < 0) librarian.abortTransfers();
        service.onCall = [&](Op op, int32_t slot) {
            if (op == Op::ReadPreset && slot == c.duringSlot) librarian.abortTransfers();
        };

        EXPECT_EQ(setlist.downloadFromDevice(&service, 0, results, progress), -6);
        EXPECT_EQ(results["result"].toInt32(), -6);
        EXPECT_FALSE(service.abortRequested());
        EXPECT_EQ(service.callCount(Op::ReadPreset), c.slotsDone);
        // The stale preset is dropped even when the abort precedes slot 0: the list then ends with
        // no entries, not with the old one.
        EXPECT_EQ(setlist.presets().count(), c.slotsDone);
        EXPECT_EQ(setlist.skipFlags().count(), c.slotsDone);
        EXPECT_EQ(log.posts.size(), c.slotsDone + 1);
        for (uint32_t i = 0; i < c.slotsDone; ++i) EXPECT_NE(setlist.presets().at(i), nullptr);
        EXPECT_EQ(service.callsUnderLock, 0);
    }
}

}  // namespace
}  // namespace setlisttest

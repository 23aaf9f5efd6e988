/*
 * Downloads setlists from the fake service into a JxKasmoSetlist and checks the object, the
 * results dictionary and the progress posts. The queries for name and preset count come first, and
 * a failure there leaves the object alone. After them a slot's failure is recorded in its own
 * entry while later slots are still read, and the call returns a failed slot's status. Failures
 * are armed with failNext, either ahead of the call or from onCall for one particular slot.
 */
#include "SetlistFixture.h"

namespace setlisttest {
namespace {

TEST_F(SetlistTest, DownloadReadsEverySlotAndReportsTheFirstFailure) {
    FakeKasmoLibrarianService::Setlist& list = service.addSetlist("Live", 6);
    list.presets[0] = {"Lead", unitForm(8.0f)};
    list.presets[1] = {"New Preset", JxBuffer()};   // no data: an empty slot
    list.presets[2] = {"Named", JxBuffer()};        // no data, but named: the default preset
    list.presets[3] = {"Broken", unitForm(2.0f)};   // read fails
    // The read of this slot succeeds but its four bytes are no preset form, so the failure arises
    // in the conversion.
    list.presets[4] = {"Junk", JxBuffer("nope", 4)};
    list.presets[5] = {"Last", unitForm(3.0f)};
    service.unitDeviceId = JxKasmoPreset::kDeviceKasmoWireless;
    service.unitDeviceVersion = 9;
    service.onCall = [&](Op op, int32_t slot) {
        // The hook runs before the fake settles the call's outcome, so a failure armed here hits
        // this very read of slot 3 and not the read of slot 4.
        if (op == Op::ReadPreset && slot == 3) service.failNext(op, IKasmoLibrarianService::kTimedOut);
    };

    JxKasmoSetlist setlist(librarian, -1, 0);
    // A leftover that the download has to replace; the count of 6 further down would be 7 if slots
    // were appended to it.
    addSlot(setlist, makePreset("Stale"));
    const int32_t status = setlist.downloadFromDevice(&service, 0, results, progress);

    EXPECT_EQ(status, IKasmoLibrarianService::kTimedOut);   // not the last slot's 0
    EXPECT_EQ(results["result"].toInt32(), status);
    EXPECT_EQ(std::string(results["name"].toString().cString()), "Live");
    EXPECT_EQ(results["type"].toInt32(), 1);
    const JxVariant& entries = results["presetResults"];
    ASSERT_EQ(entries.count(), 6u);
    EXPECT_EQ(entries.at(0)["result"].toInt32(), 0);
    EXPECT_EQ(entries.at(1)["result"].toInt32(), 0);
    EXPECT_EQ(entries.at(2)["result"].toInt32(), 0);
    EXPECT_EQ(entries.at(3)["result"].toInt32(), IKasmoLibrarianService::kTimedOut);
    // Just the sign is checked, as the conversion picks the code.
    EXPECT_LT(entries.at(4)["result"].toInt32(), 0);
    EXPECT_EQ(entries.at(5)["result"].toInt32(), 0);
    EXPECT_EQ(std::string(entries.at(3)["name"].toString().cString()), "Broken");

    EXPECT_EQ(std::string(setlist.name().cString()), "Live");
    EXPECT_EQ(setlist.deviceId(), JxKasmoPreset::kDeviceKasmoWireless);
    EXPECT_EQ(setlist.deviceVersion(), 9u);
    ASSERT_EQ(setlist.presets().count(), 6u);
    ASSERT_EQ(setlist.skipFlags().count(), 6u);
    // Slots 1, 3 and 4 have no preset object for different reasons: empty, failed read, failed
    // conversion. They still take a place in the list, so index i stays the unit's slot i, and
    // their skip flags stay false.
    const bool filled[] = {true, false, true, false, false, true};
    for (uint32_t i = 0; i < 6; ++i) {
        EXPECT_EQ(setlist.presets().at(i) != nullptr, filled[i]) << i;
        EXPECT_FALSE(setlist.skipFlags().at(i)) << i;
    }
    auto* lead = static_cast<JxKasmoPreset*>(setlist.presets().at(0));
    JxVariant gain;
    lead->getParamValue(0, "block0", "Gain", gain);
    EXPECT_FLOAT_EQ(variantToFloat(gain, 0), 8.0f);
    EXPECT_EQ(lead->deviceId(), JxKasmoPreset::kDeviceKasmo);   // the edit buffer's unit
    // The unit's name is no change of the user's: nothing downloaded is modified.
    EXPECT_FALSE(lead->isModified());
    EXPECT_FALSE(setlist.presets().at(5)->isModified());
    auto* named = setlist.presets().at(2);
    EXPECT_FALSE(named->isModified());
    EXPECT_EQ(std::string(named->getProperty(int32_t(JxEdLibPresetV5::kPropertyMeta), "name").toString().cString()),
              "Named");

    // Six slots give six posts and the closing (6, 6).
    EXPECT_EQ(log.posts.size(), 7u);
    EXPECT_EQ(log.posts.back(), std::make_pair(6, 6));
    EXPECT_EQ(service.callsUnderLock, 0);
    EXPECT_FALSE(librarian.locked);
}

// With the failure in the last slot there is no later success that could cover it; together with
// the test above this pins the result for a failure in the middle and at the end.
TEST_F(SetlistTest, DownloadOfAFailingLastSlotReturnsItsStatus) {
    FakeKasmoLibrarianService::Setlist& list = service.addSetlist("Live", 2);
    list.presets[0] = {"Lead", unitForm(8.0f)};
    list.presets[1] = {"Last", unitForm(3.0f)};
    service.onCall = [&](Op op, int32_t slot) {
        if (op == Op::ReadPreset && slot == 1) service.failNext(op, IKasmoLibrarianService::kBadReply);
    };
    JxKasmoSetlist setlist(librarian, -1, 0);
    EXPECT_EQ(setlist.downloadFromDevice(&service, 0, results, progress), IKasmoLibrarianService::kBadReply);
    ASSERT_EQ(setlist.presets().count(), 2u);
    EXPECT_NE(setlist.presets().at(0), nullptr);
}

TEST_F(SetlistTest, DownloadStopsAtFailedQueriesWithTheSetlistUnchanged) {
    service.addSetlist("Live", 1);
    // One failing query per row. The failing field has no effect in the first two rows, where the
    // null service and the unknown setlist index 4 cause the failure by themselves.
    struct Case {
        IKasmoLibrarianService* service;
        int32_t setlist;
        Op failing;
        int32_t expected;
    } cases[] = {
        {nullptr, 0, Op::GetSetlistName, -8207},
        {&service, 4, Op::GetSetlistName, IKasmoLibrarianService::kBadArgument},
        {&service, 0, Op::GetSetlistName, IKasmoLibrarianService::kNotHandshaken},
        {&service, 0, Op::GetPresetCount, IKasmoLibrarianService::kTimedOut},
    };
    for (const Case& c : cases) {
        // Armed just for the rows that reach the named query. In the row with setlist 4 an armed
        // failure could stay pending and disturb a later row.
        if (c.service && c.setlist == 0) service.failNext(c.failing, c.expected);
        JxKasmoSetlist setlist(librarian, -1, 0);
        setlist.setName("Mine");
        addSlot(setlist, makePreset("Kept"));
        EXPECT_EQ(setlist.downloadFromDevice(c.service, c.setlist, results, progress), c.expected);
        // The object's slots, name and device are replaced after both queries have succeeded, so a
        // failed query costs the user nothing.
        EXPECT_EQ(setlist.presets().count(), 1u);
        EXPECT_EQ(std::string(setlist.name().cString()), "Mine");
        EXPECT_EQ(setlist.deviceId(), -1);
    }
    // Progress starts with the slots, so none of the four rows posts.
    EXPECT_TRUE(log.posts.empty());
}

}  // namespace
}  // namespace setlisttest

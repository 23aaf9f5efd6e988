/*
 * Drives the librarian service against a simulated unit that disconnects, falls silent, refuses or
 * sends a malformed reply, and checks the result code, the cached names and the posted
 * notifications. A rig is built per test, or per table row where a fault would spoil it for the
 * next one. Where a test compares against cached data, it reads the names first, while the unit
 * still answers, and only then arms the fault. A lost reply is ended in one of two ways:
 * unplugDuring closes the stream under a waiting request, while runSimulated moves the manual
 * clock on until the request times out.
 */
#include "LibrarianRig.h"

#include <functional>
#include <future>

namespace {

// Starts op on another thread, waits until the unit has the request that
// will not be answered, then pulls the plug.
template <class F>
auto unplugDuring(LibrarianRig& rig, F op) {
    // Taken before op starts, so the wait below sees the request op sends and not the ones the
    // test made while setting up.
    const size_t before = rig.allRequests();
    // Has to be queued before op runs, or the unit could answer first. It uses up one reply; later
    // requests are answered normally.
    rig.endpoint.queueMode(simunit::ReplyMode::None);
    // std::launch::async is needed: a deferred op would not start until get(), and the wait below
    // would never see its request.
    auto fut = std::async(std::launch::async, op);
    EXPECT_TRUE(eventually([&] { return rig.allRequests() > before; }));
    // Must come before get(), which waits for op, while op itself waits for a reply that the unit
    // will not send.
    rig.port.endStream();
    return fut.get();
}

}  // namespace

TEST(LibrarianFaults, UnplugMidReadHandsOutNothing) {
    LibrarianRig rig;
    rig.unit.addSetlist("S", 2);
    JxString name;
    // Brings the preset listing in while the unit still answers, so the reply withheld below is
    // the one to the read itself.
    ASSERT_EQ(0, rig.service.getPresetName(0, 0, name));
    JxBuffer out;
    // Starts as true so that the false expected after the failed read shows that the call reset
    // it.
    bool isDefault = true;
    JxVariant info;
    const int32_t rc = unplugDuring(rig, [&] { return rig.service.readPreset(0, 0, out, isDefault, info); });
    EXPECT_LT(rc, 0);
    EXPECT_EQ(0u, out.length());
    EXPECT_FALSE(isDefault);
    // The unit is gone: the next request is refused at once.
    EXPECT_EQ(-8207, rig.service.readPreset(0, 0, out, isDefault, info));
}

// A listing cut off half way must not count as fetched, yet the table keeps its 128 slots.
TEST(LibrarianFaults, UnplugMidListingLeavesTheSlotTableStale) {
    LibrarianRig rig;
    rig.unit.setImpulseResponse(3, "Cab", 1, 1, "u", std::vector<uint8_t>(2048));
    EXPECT_LT(unplugDuring(rig, [&] { return rig.service.fetchImpulseResponses(); }), 0);
    EXPECT_FALSE(rig.service.impulseResponsesValid());
    EXPECT_EQ(128u, rig.service.impulseResponseTableSize());
    // Starts at 0, which is a real slot number, so the -1 below shows that a failed look-up
    // overwrites it. A caller that ignores the status then does not end up with slot 0.
    int32_t index = 0;
    EXPECT_EQ(-8207, rig.service.findImpulseResponseByUuid(JxString("u"), index));
    EXPECT_EQ(-1, index);
}

TEST(LibrarianFaults, UnplugMidChangeNeitherSucceedsNorPosts) {
    // One entry per kind of change. Each runs on its own rig, because ending the stream leaves the
    // service without a unit.
    const std::vector<std::function<int32_t(KasmoLibrarianService&)>> changes = {
        [](KasmoLibrarianService& s) {
            const JxString n("Lead");
            return s.writePreset(0, 0, JxBuffer("ab", 2), &n, JxVariant(), false);
        },
        [](KasmoLibrarianService& s) { return s.clearPreset(0, 0); },
        [](KasmoLibrarianService& s) { return s.renamePreset(0, 0, JxString("X")); },
        [](KasmoLibrarianService& s) { return s.movePreset(0, 0, 1); },
        [](KasmoLibrarianService& s) { return s.renameSetlist(0, JxString("X")); },
    };
    int row = 0;
    for (auto& change : changes) {
        LibrarianRig rig;
        rig.unit.addSetlist("S", 2);
        JxString name;
        ASSERT_EQ(0, rig.service.getSetlistName(0, name));
        ASSERT_EQ(0, rig.service.getPresetName(0, 0, name));
        EXPECT_LT(unplugDuring(rig, [&] { return change(rig.service); }), 0) << row;
        EXPECT_TRUE(rig.posts.take().empty()) << row;
        // A change cut off by the unplug leaves the cached entry valid and under its old name;
        // neither "Lead" nor "X" may show up there.
        EXPECT_TRUE(rig.service.getCachedPreset(0, 0).valid) << row;
        EXPECT_STREQ("New Preset", rig.service.getCachedPreset(0, 0).name.cString()) << row;
        ++row;
    }
}

TEST(LibrarianFaults, SilentUnitTimesOutAndLeavesTheCache) {
    LibrarianRig rig;
    rig.unit.addSetlist("S", 2);
    JxString name;
    ASSERT_EQ(0, rig.service.getPresetName(0, 1, name));
    rig.endpoint.queueMode(simunit::ReplyMode::None);
    // The call blocks until its timeout, so it needs runSimulated to advance the manual clock.
    // -8212 means no answer in time, as opposed to -8207 for no unit.
    EXPECT_EQ(-8212, runSimulated([&] { return rig.service.renamePreset(0, 1, JxString("Late")); }));
    // getCachedPreset still shows the old name. getPresetName, by contrast, asks the unit again
    // after such a timeout, as the last test here checks.
    EXPECT_STREQ("New Preset", rig.service.getCachedPreset(0, 1).name.cString());
    EXPECT_TRUE(rig.posts.take().empty());
    // The service goes on afterwards.
    EXPECT_EQ(0, rig.service.renamePreset(0, 1, JxString("Now")));
}

TEST(LibrarianFaults, RefusalsAreMappedAndChangeNothing) {
    LibrarianRig rig;
    rig.unit.addSetlist("S", 2);
    JxString name;
    ASSERT_EQ(0, rig.service.getPresetName(0, 1, name));
    // Pairs the code the unit refuses with and the code the caller gets: a refusal with -30, for
    // example, must come back from renamePreset as -4.
    const struct { int32_t unitCode; int32_t result; } table[] = {
        {-30, -4}, {-9, -2}, {-47, -8206}, {-2, -3}, {-77, -8200}};
    for (auto& t : table) {
        // 6 is the operation renamePreset sends. The refusal is armed anew for each row.
        rig.unit.refuse(6, t.unitCode);
        EXPECT_EQ(t.result, rig.service.renamePreset(0, 1, JxString("No"))) << t.unitCode;
    }
    EXPECT_EQ("New Preset", rig.unitPresetNames()[1]);
    // A failed status without a code.
    rig.endpoint.queueMode(simunit::ReplyMode::Failure);
    EXPECT_EQ(-8213, rig.service.renamePreset(0, 1, JxString("No")));
    EXPECT_STREQ("New Preset", rig.service.getCachedPreset(0, 1).name.cString());
    EXPECT_TRUE(rig.posts.take().empty());
    // A listing of the wrong shape.
    simunit::UnitPacker p;
    // A map with the single entry 1: 1, sent in answer to operation 1, which fetchSetlistPresets
    // uses.
    p.map(1).key(1).u32(1);
    rig.unit.replaceNextReply(1, p.take());
    EXPECT_EQ(-8214, rig.service.fetchSetlistPresets(0));
    // The unreadable listing is dropped as a whole: the presets read at the start of the test
    // still count as valid.
    EXPECT_TRUE(rig.service.presetsValid(0));
}

// The reply comes in on the Notify port: the rig strips 8 bytes from the frame, the Notify service
// hands it to onLibrarianReply, and the engine matches it to the waiting getSetlistCount. Without
// setNotify and passed.service in the rig, the request would get no answer.
TEST(LibrarianFaults, RepliesDeliveredAsNotifications) {
    LibrarianRig rig;
    rig.unit.addSetlist("A", 1);
    rig.unit.addSetlist("B", 1);
    rig.endpoint.queueMode(simunit::ReplyMode::ViaNotify);
    uint32_t count = 0;
    EXPECT_EQ(0, rig.service.getSetlistCount(count));
    EXPECT_EQ(2u, count);
}

TEST(LibrarianFaults, EveryOperationNeedsTheUnit) {
    LibrarianRig rig(0x210007, false);
    KasmoLibrarianService& s = rig.service;
    JxBuffer out;
    bool isDefault = false;
    JxVariant v;
    JxString text;
    uint32_t n = 0;
    int32_t index = 0;
    uint8_t* record = nullptr;
    uint32_t words[2];
    // A braced list is evaluated from left to right, so the index printed on failure counts the
    // calls in this order: 0 is readPreset and 9 is getSetlistCount. A new operation that needs
    // the unit belongs in this list.
    const int32_t results[] = {
        s.readPreset(0, 0, out, isDefault, v), s.writePreset(0, 0, out, nullptr, v, false), s.clearPreset(0, 0),
        s.renamePreset(0, 0, text), s.movePreset(0, 0, 1), s.reorderPresets(0, v), s.renameSetlist(0, text),
        s.beginSetlistUpdate(0), s.endSetlistUpdate(), s.getSetlistCount(n), s.getSetlistName(0, text),
        s.getPresetCount(0, n), s.getPresetName(0, 0, text), s.getPresetInfo(0, 0, v),
        s.importToTargetNode(0, 0, words), s.getImpulseResponseCount(n),
        s.readImpulseResponse(0, &record, nullptr, nullptr), s.getImpulseResponseName(0, text),
        s.getImpulseResponseInfo(0, v), s.renameImpulseResponse(0, text), s.clearImpulseResponse(0),
        s.getImpulseResponseUuid(0, text), s.findImpulseResponseByUuid(text, index), s.lockDeviceUI(),
        s.fetchSetlists(), s.fetchSetlistPresets(0), s.fetchImpulseResponses()};
    for (size_t i = 0; i < std::size(results); ++i) EXPECT_EQ(-8207, results[i]) << i;
    EXPECT_EQ(0u, rig.allRequests());
    // The cache reports two setlists although none was added or fetched.
    EXPECT_EQ(2u, s.cachedSetlistCount());
}

// A change the unit took without answering in time may have been made: what
// the service read before is not handed out again as what the unit holds.
TEST(LibrarianFaults, AChangeLeftUnansweredIsReadAgainFromTheUnit) {
    using Service = KasmoLibrarianService;
    // Each row pairs a change with the getter that must reveal it. The cleared impulse response is
    // the one row whose getter fails: an empty slot gives -8215 and an empty name.
    const struct Case {
        const char* name;
        std::function<int32_t(Service&)> change;
        std::function<int32_t(Service&, JxString&)> read;
        int32_t readStatus;
        const char* held;   // what the unit holds after the change
    } cases[] = {
        {"preset rename", [](Service& s) { return s.renamePreset(0, 1, JxString("Late")); },
         [](Service& s, JxString& n) { return s.getPresetName(0, 1, n); }, 0, "Late"},
        {"named preset write",
         [](Service& s) {
             const JxString n("Late");
             return s.writePreset(0, 1, JxBuffer("ab", 2), &n, JxVariant(), false);
         },
         [](Service& s, JxString& n) { return s.getPresetName(0, 1, n); }, 0, "Late"},
        {"preset clear", [](Service& s) { return s.clearPreset(0, 0); },
         [](Service& s, JxString& n) { return s.getPresetName(0, 0, n); }, 0, "New Preset"},
        {"preset move", [](Service& s) { return s.movePreset(0, 0, 1); },
         [](Service& s, JxString& n) { return s.getPresetName(0, 1, n); }, 0, "First"},
        {"setlist rename", [](Service& s) { return s.renameSetlist(0, JxString("Late")); },
         [](Service& s, JxString& n) { return s.getSetlistName(0, n); }, 0, "Late"},
        {"IR rename", [](Service& s) { return s.renameImpulseResponse(3, JxString("Late")); },
         [](Service& s, JxString& n) { return s.getImpulseResponseName(3, n); }, 0, "Late"},
        {"IR clear", [](Service& s) { return s.clearImpulseResponse(3); },
         [](Service& s, JxString& n) { return s.getImpulseResponseName(3, n); }, -8215, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LibrarianRig rig;
        rig.unit.addSetlist("S", 2);
        rig.unit.setImpulseResponse(3, "Cab", 1, 1, "u", std::vector<uint8_t>(2048));
        // Makes preset 0 differ from the default name. Otherwise clearing it would read "New
        // Preset" before and after, and moving it to 1 would swap two equal names.
        ASSERT_EQ(0, rig.service.renamePreset(0, 0, JxString("First")));
        JxString name;
        // These reads fill the setlist, preset and slot caches. Without them the getter below
        // would have to ask the unit anyway, and a stale answer could not be caught.
        ASSERT_EQ(0, rig.service.getSetlistName(0, name));
        ASSERT_EQ(0, rig.service.getPresetName(0, 1, name));
        ASSERT_EQ(0, rig.service.getImpulseResponseName(3, name));
        rig.posts.take();

        rig.endpoint.queueMode(simunit::ReplyMode::None);
        EXPECT_EQ(-8212, runSimulated([&] { return c.change(rig.service); }));
        EXPECT_EQ(c.readStatus, c.read(rig.service, name));
        // name still holds "Cab" from the setup, so the empty text in the last row also shows that
        // the failing getter cleared it.
        EXPECT_STREQ(c.held, name.cString());
    }
}

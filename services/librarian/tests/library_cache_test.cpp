/*
 * Checks the librarian service's in-memory lists of setlists, presets and impulse responses
 * against a simulated unit. Tests that need the unit build a rig, seed its simulated unit, call
 * the service and then compare the cache with what the unit holds. Request counts, taken before
 * and after a call, tell an answer from the cache apart from a fetch. The decoding tests need no
 * unit: they hand hand-built elements straight to the static decode functions. Valid flags are
 * checked apart from entry counts, because a list can hold entries and still be stale.
 */
#include "LibrarianRig.h"
#include "testsupport/Joined.h"

namespace {

using FILENODE = KasmoLibrarianService::FILENODE;

// An empty dictionary is a case of its own here: as a preset element it is refused, as the value
// inside one it is accepted with an empty name.
JxVariant dict() {
    JxVariant d;
    d.makeDictionary();
    return d;
}

// Reads the cached list without sending anything, so it can run between two request counts. A
// refused copy gives an empty vector, which a caller can't tell from a setlist with no presets.
std::vector<std::string> cachedNames(KasmoLibrarianService& s, uint32_t setlist) {
    std::vector<FILENODE> nodes;
    std::vector<std::string> out;
    if (s.copySetlistPresets(setlist, nodes)) {
        for (auto& n : nodes) out.push_back(n.name.cString());
    }
    return out;
}

}  // namespace

TEST(LibrarianCache, NilSetlistListFallsBackForTheUnitsModelsOnly) {
    const struct { uint32_t deviceId; int32_t result; uint32_t count; } table[] = {
        {0x210007, 0, 1}, {0x210008, 0, 1}, {0x210009, -8214, 0}};
    for (auto& t : table) {
        LibrarianRig rig(t.deviceId);
        rig.unit.setNilSetlists(true);
        // Starts at 99 so that the refused row proves the count is set to 0, not merely left
        // alone.
        uint32_t count = 99;
        EXPECT_EQ(t.result, rig.service.getSetlistCount(count)) << std::hex << t.deviceId;
        EXPECT_EQ(t.count, count);
        JxString name;
        if (t.result == 0) {
            EXPECT_EQ(0, rig.service.getSetlistName(0, name));
            EXPECT_STREQ("PRESETS", name.cString());
        } else {
            // The cache is as a new service holds it: two placeholders, not valid.
            EXPECT_EQ(2u, rig.service.cachedSetlistCount());
            EXPECT_FALSE(rig.service.setlistsValid());
        }
    }
}

// The two entries present before any fetch are placeholders, not an answer. The first count query
// must go to the unit, which replaces 2 with 3; the second is served without another request.
TEST(LibrarianCache, NewServiceAnswersCountsOnlyAfterAFetch) {
    LibrarianRig rig;
    for (int i = 0; i < 3; ++i) rig.unit.addSetlist(testsupport::joined({"S", std::to_string(i)}), 2);
    EXPECT_EQ(2u, rig.service.cachedSetlistCount());
    uint32_t count = 0;
    EXPECT_EQ(0, rig.service.getSetlistCount(count));
    EXPECT_EQ(3u, count);
    EXPECT_EQ(1u, rig.requests(0));
    EXPECT_EQ(0, rig.service.getSetlistCount(count));
    EXPECT_EQ(1u, rig.requests(0));   // from the cache now
}

TEST(LibrarianCache, SameSetlistCountKeepsPresetListsAnotherDropsThem) {
    LibrarianRig rig;
    for (int i = 0; i < 3; ++i) rig.unit.addSetlist(testsupport::joined({"S", std::to_string(i)}), 2);
    uint32_t count = 0;
    ASSERT_EQ(0, rig.service.getSetlistCount(count));
    ASSERT_EQ(0, rig.service.getPresetCount(1, count));
    ASSERT_TRUE(rig.service.presetsValid(1));
    // Asks the unit although the cached list is valid, which getSetlistCount would not do. The
    // count is still 3, so setlist 1 keeps its presets; with a fourth setlist the next fetch drops
    // them.
    EXPECT_EQ(0, rig.service.fetchSetlists());
    EXPECT_TRUE(rig.service.presetsValid(1));
    rig.unit.addSetlist("S3", 2);
    EXPECT_EQ(0, rig.service.fetchSetlists());
    EXPECT_EQ(4u, rig.service.cachedSetlistCount());
    EXPECT_FALSE(rig.service.presetsValid(1));
    EXPECT_STREQ("S3", rig.service.getCachedSetlist(3).name.cString());
}

TEST(LibrarianCache, PresetFetchBeyondTheCachedSetlistsRebuildsTheCache) {
    LibrarianRig rig;
    for (int i = 0; i < 6; ++i) rig.unit.addSetlist(testsupport::joined({"S", std::to_string(i)}), 3);
    // Index 5 lies past the two placeholders, so the cache grows to 5 + 1 = 6 entries. Only entry
    // 5 gets a valid preset list, and the setlist list itself stays not valid because it was not
    // fetched.
    EXPECT_EQ(0, rig.service.fetchSetlistPresets(5));
    EXPECT_EQ(6u, rig.service.cachedSetlistCount());
    for (uint32_t i = 0; i < 6; ++i) EXPECT_EQ(i == 5, rig.service.presetsValid(i)) << i;
    EXPECT_FALSE(rig.service.setlistsValid());
    // getPresetCount for a setlist beyond the entries does the same.
    uint32_t count = 0;
    LibrarianRig other;
    for (int i = 0; i < 6; ++i) other.unit.addSetlist(testsupport::joined({"S", std::to_string(i)}), 3);
    // The size follows the index asked for, not the unit: index 4 gives 5 entries although the
    // unit has 6 setlists.
    EXPECT_EQ(0, other.service.getPresetCount(4, count));
    EXPECT_EQ(3u, count);
    EXPECT_EQ(5u, other.service.cachedSetlistCount());
}

// The target is the preset's final index, counted after its removal. For 2 to 5, taking C out of
// ABCDEFG leaves ABDEFG, and C put at index 5 gives ABDEFCG. With seven presets the last legal
// index is 6, so 7 changes nothing.
TEST(LibrarianCache, MoveCachedPresetInPlace) {
    const struct { uint32_t from, to; const char* want; } table[] = {
        {2, 5, "ABDEFCG"}, {5, 2, "ABFCDEG"}, {0, 6, "BCDEFGA"}, {6, 0, "GABCDEF"}, {3, 3, "ABCDEFG"},
        {2, 7, "ABCDEFG"}};   // out of range: nothing
    for (auto& t : table) {
        LibrarianRig rig;
        rig.unit.addSetlist("S", 7);
        for (uint32_t i = 0; i < 7; ++i) rig.unit.setPreset(0, i, std::string(1, char('A' + i)), {});
        ASSERT_EQ(0, rig.service.fetchSetlistPresets(0));
        // Counted after the fetch, so the later comparison covers just the move and the read-back.
        const size_t sent = rig.allRequests();
        rig.service.moveCachedPreset(0, t.from, t.to);
        std::string got;
        for (auto& n : cachedNames(rig.service, 0)) got += n;
        EXPECT_EQ(t.want, got) << t.from << "->" << t.to;
        EXPECT_EQ(sent, rig.allRequests());
    }
}

// Called on the Notify reader thread: a move that cannot be made in place
// marks the list stale and sends nothing; the next query fetches it.
TEST(LibrarianCache, MoveOfUnknownEntriesMarksTheListStaleWithoutSending) {
    LibrarianRig rig;
    rig.unit.addSetlist("S", 4);
    ASSERT_EQ(0, rig.service.fetchSetlistPresets(0));
    // One unknown entry is enough to rule out the move in place, even though the other three are
    // loaded.
    rig.service.invalidatePreset(0, 1);
    const size_t sent = rig.allRequests();
    rig.service.moveCachedPreset(0, 1, 3);
    EXPECT_EQ(sent, rig.allRequests());
    EXPECT_FALSE(rig.service.presetsValid(0));
    rig.unit.movePresetOnPanel(0, 1, 3);
    // Set on the unit after the cached list went stale, so "Moved" can only come from the one
    // fetch counted below.
    rig.unit.setPreset(0, 3, "Moved", {});
    JxString name;
    EXPECT_EQ(0, rig.service.getPresetName(0, 3, name));
    EXPECT_STREQ("Moved", name.cString());
    EXPECT_EQ(sent + 1, rig.allRequests());
}

// The element's key is the slot number; its value is text, bytes or a dictionary with the name
// under 109. Any other key in that dictionary, 200 or "x", refuses the element even beside a good
// name, and the id becomes 0xFFFF. An element that is no dictionary, or an empty one, is refused
// with id 0.
TEST(LibrarianCache, PresetElementDecoding) {
    auto element = [](const JxVariant& key, const JxVariant& value) {
        JxVariant e = dict();
        e[key] = value;
        return e;
    };
    JxVariant named = dict();
    named[u32key(109)] = JxVariant("Lead");
    JxVariant extra = named;
    extra[u32key(200)] = JxVariant(uint32_t(1));
    JxVariant textKey = dict();
    textKey[JxVariant("x")] = JxVariant("Lead");
    JxVariant buffer;
    buffer.makeBuffer();
    // The length of 4 includes the closing zero byte, which must not become part of the name.
    buffer.setBufferData("Buf\0", 4);
    const struct { JxVariant element; int32_t result; uint16_t id; bool valid; const char* name; } table[] = {
        {element(u32key(5), JxVariant("Clean")), 0, 5, true, "Clean"},
        {element(u32key(6), buffer), 0, 6, true, "Buf"},
        {element(u32key(7), named), 0, 7, true, "Lead"},
        {element(u32key(8), dict()), 0, 8, true, ""},
        {element(u32key(9), extra), -8214, 0xFFFF, false, ""},
        {element(u32key(9), textKey), -8214, 0xFFFF, false, ""},
        {JxVariant("text"), -8214, 0, false, ""},
        {dict(), -8214, 0, false, ""},
    };
    int row = 0;
    for (auto& t : table) {
        FILENODE node;
        EXPECT_EQ(t.result, KasmoLibrarianService::decodePresetEntry(node, t.element)) << row;
        EXPECT_EQ(t.id, node.id) << row;
        EXPECT_EQ(t.valid, node.valid) << row;
        EXPECT_STREQ(t.name, node.name.cString()) << row;
        ++row;
    }
}

// Two shapes are accepted: a dictionary of fields, with the slot under 112, the name under 109 and
// the uuid bytes under 104, or a single entry whose key is the slot. Without 112 the slot is 0 and
// the element still counts as valid.
TEST(LibrarianCache, ImpulseResponseElementDecoding) {
    JxVariant uuid;
    uuid.makeBuffer();
    uuid.setBufferData("abc-1\0", 6);
    JxVariant fields = dict();
    fields[u32key(112)] = JxVariant(uint32_t(9));
    fields[u32key(109)] = JxVariant("Cab");
    fields[u32key(104)] = uuid;
    JxVariant noSlot = dict();
    noSlot[u32key(109)] = JxVariant("Cab");
    noSlot[u32key(104)] = JxVariant(uint32_t(3));   // not a buffer: skipped
    JxVariant bad = fields;
    // One unknown field refuses the whole element, though its slot, name and uuid are good.
    bad[u32key(1)] = JxVariant(uint32_t(1));
    JxVariant one = dict();
    one[u32key(4)] = JxVariant("Room");
    const struct { JxVariant element; int32_t result; uint16_t id; bool valid; const char* name; const char* uuid; } table[] = {
        {fields, 0, 9, true, "Cab", "abc-1"},
        {noSlot, 0, 0, true, "Cab", ""},
        {one, 0, 4, true, "Room", ""},
        {bad, -8214, 0xFFFF, false, "", ""},
        {JxVariant(uint32_t(3)), -8214, 0, false, "", ""},
    };
    int row = 0;
    for (auto& t : table) {
        FILENODE node;
        EXPECT_EQ(t.result, KasmoLibrarianService::decodeImpulseResponseEntry(node, t.element)) << row;
        EXPECT_EQ(t.id, node.id) << row;
        EXPECT_EQ(t.valid, node.valid) << row;
        EXPECT_STREQ(t.name, node.name.cString()) << row;
        EXPECT_STREQ(t.uuid, node.uuid.cString()) << row;
        ++row;
    }
    // Setlist elements: the first (smallest) key gives number and name.
    JxVariant two = dict();
    // Key 3 goes in before key 1, so taking the first one inserted would give the wrong setlist.
    two[u32key(3)] = JxVariant("Three");
    two[u32key(1)] = JxVariant("One");
    FILENODE node;
    KasmoLibrarianService::decodeSetlistEntry(node, two);
    EXPECT_EQ(1, node.id);
    EXPECT_STREQ("One", node.name.cString());
    // Reuses the node that holds 1 and "One", to show that a failed decode resets the id and the
    // valid flag.
    KasmoLibrarianService::decodeSetlistEntry(node, JxVariant("x"));
    EXPECT_FALSE(node.valid);
    EXPECT_EQ(0, node.id);
}

TEST(LibrarianCache, SlotTableKeepsSlotsBelow128) {
    LibrarianRig rig;
    // Slot 127 is the last that fits. Slot 130 and the element with the unknown key 200 are
    // skipped without failing the fetch, which still returns 0.
    simunit::UnitPacker p;
    p.array(3);
    p.map(2).key(112).u32(127).key(109).str("Last");
    p.map(2).key(112).u32(130).key(109).str("Beyond");
    p.map(2).key(112).u32(3).key(200).str("Bad");
    rig.unit.replaceNextReply(13, p.take());
    EXPECT_EQ(0, rig.service.fetchImpulseResponses());
    EXPECT_EQ(128u, rig.service.impulseResponseTableSize());
    FILENODE slot;
    ASSERT_TRUE(rig.service.getCachedImpulseResponse(127, slot));
    EXPECT_EQ(127, slot.id);
    EXPECT_STREQ("Last", slot.name.cString());
    ASSERT_TRUE(rig.service.getCachedImpulseResponse(3, slot));
    EXPECT_EQ(0xFFFF, slot.id);   // the bad element is dropped
    // False means the index is outside the table. An empty slot inside it returns true with id
    // 0xFFFF, so a caller has to check both.
    EXPECT_FALSE(rig.service.getCachedImpulseResponse(200, slot));

    // A nil list: 128 empty slots, valid.
    rig.service.invalidateImpulseResponses();
    EXPECT_EQ(0, rig.service.fetchImpulseResponses());
    EXPECT_TRUE(rig.service.impulseResponsesValid());
    ASSERT_TRUE(rig.service.getCachedImpulseResponse(5, slot));
    EXPECT_EQ(0xFFFF, slot.id);
    JxString name;
    EXPECT_EQ(-8215, rig.service.getImpulseResponseName(5, name));

    // A reply of another shape: 128 empty slots, not valid.
    simunit::UnitPacker text;
    text.str("nonsense");
    rig.unit.replaceNextReply(13, text.take());
    EXPECT_EQ(-8214, rig.service.fetchImpulseResponses());
    EXPECT_FALSE(rig.service.impulseResponsesValid());
    EXPECT_EQ(128u, rig.service.impulseResponseTableSize());
}

TEST(LibrarianCache, OneEntryElementsNameTheirSlot) {
    LibrarianRig rig;
    simunit::UnitPacker p;
    // The map has no field 112; its single key, 5, serves as the slot and its value as the name.
    p.array(1).map(1).u32(5).str("Five");
    rig.unit.replaceNextReply(13, p.take());
    ASSERT_EQ(0, rig.service.fetchImpulseResponses());
    FILENODE slot;
    ASSERT_TRUE(rig.service.getCachedImpulseResponse(5, slot));
    EXPECT_STREQ("Five", slot.name.cString());
    EXPECT_TRUE(rig.service.impulseResponsesValid());
}

#include "LibrarianRig.h"

#include <algorithm>

#include "devicepreset/KasmoDefaultPresetForm.h"

namespace {

std::vector<uint8_t> bytesOf(const JxBuffer& b) {
    return std::vector<uint8_t>(b.data(), b.data() + b.length());
}

JxBuffer formOf(std::initializer_list<uint8_t> bytes) {
    std::vector<uint8_t> v(bytes);
    return JxBuffer(v.data(), uint32_t(v.size()));
}

}  // namespace

TEST(LibrarianPresets, SetlistTableBytes) {
    KasmoLibrarianService::FILENODE a;
    a.id = 5;
    a.name = "A";
    JxBuffer out;
    ASSERT_TRUE(KasmoLibrarianService::packSetlistTable({a}, out));
    EXPECT_EQ((std::vector<uint8_t>{0x91, 0x81, 0xCD, 0x00, 0x05, 0x81, 0x6D, 0xA2, 0x41, 0x00}), bytesOf(out));
    // Slot order, whatever the ids.
    KasmoLibrarianService::FILENODE b = a, c = a;
    b.id = 1;
    c.id = 9;
    ASSERT_TRUE(KasmoLibrarianService::packSetlistTable({c, a, b}, out));
    JxVariant table;
    readMsgPack(out.data(), out.length(), table, true);
    ASSERT_EQ(3u, table.count());
    EXPECT_EQ(1u, table.at(0).count());
    EXPECT_FALSE(table.at(0)[u32key(9)].isNull());
    EXPECT_FALSE(table.at(2)[u32key(1)].isNull());
}

TEST(LibrarianPresets, ReadPresetForms) {
    LibrarianRig rig;
    rig.unit.addSetlist("S", 3);
    rig.unit.setPreset(0, 1, "Stored", {1, 2, 3});
    JxBuffer out;
    bool isDefault = true;
    JxVariant info;
    // Nil: the built-in default form.
    EXPECT_EQ(0, rig.service.readPreset(0, 0, out, isDefault, info));
    EXPECT_TRUE(isDefault);
    EXPECT_GT(out.length(), 3000u);
    EXPECT_EQ(bytesOf(defaultPresetForm()), bytesOf(out));
    EXPECT_STREQ("New Preset", info["name"].toString().cString());
    // A buffer: its bytes.
    EXPECT_EQ(0, rig.service.readPreset(0, 1, out, isDefault, info));
    EXPECT_FALSE(isDefault);
    EXPECT_EQ((std::vector<uint8_t>{1, 2, 3}), bytesOf(out));
    EXPECT_STREQ("Stored", info["name"].toString().cString());
    // Neither nil nor bytes: a bad reply and nothing handed out.
    simunit::UnitPacker p;
    p.u32(7);
    rig.unit.replaceNextReply(4, p.take());
    EXPECT_EQ(-8214, rig.service.readPreset(0, 1, out, isDefault, info));
    EXPECT_EQ(0u, out.length());
    EXPECT_FALSE(isDefault);
    // A slot the unit does not have: the name look-up fails first.
    EXPECT_EQ(-4, rig.service.readPreset(0, 3, out, isDefault, info));
    EXPECT_EQ(3u, rig.requests(4));
}

TEST(LibrarianPresets, NamesAreCutAndCleaned) {
    LibrarianRig rig;
    rig.unit.addSetlist("S", 2);
    rig.unit.setImpulseResponse(0, "Old", 1, 1, "u0", std::vector<uint8_t>(2048));
    const std::string forty(40, 'x');
    EXPECT_EQ(0, rig.service.renamePreset(0, 0, JxString(forty.c_str())));
    EXPECT_EQ(std::string(26, 'x'), rig.unitPresetNames()[0]);
    EXPECT_EQ(0, rig.service.renamePreset(0, 1, JxString("a<b\xC3\xA9z")));
    EXPECT_EQ("a?b?z", rig.unitPresetNames()[1]);
    EXPECT_EQ(0, rig.service.renameSetlist(0, JxString(forty.c_str())));
    EXPECT_EQ(std::string(16, 'x'), rig.unit.setlists()[0].name);
    const std::string seventy(70, 'y');
    EXPECT_EQ(0, rig.service.renameImpulseResponse(0, JxString(seventy.c_str())));
    EXPECT_EQ(std::string(63, 'y'), rig.unit.impulseResponse(0).name);
    // writePreset: a 30-character name goes as op 8 with its first 26; none as op 5 without tag 109.
    const std::string thirty(30, 'w');
    const JxString name(thirty.c_str());
    EXPECT_EQ(0, rig.service.writePreset(0, 0, formOf({9}), &name, JxVariant(), false));
    EXPECT_EQ(std::string(26, 'w'), rig.unitPresetNames()[0]);
    EXPECT_STREQ(std::string(26, 'w').c_str(), rig.lastArgs(8)[u32key(109)].bufferToString().cString());
    EXPECT_EQ(0, rig.service.writePreset(0, 1, formOf({8}), nullptr, JxVariant(), false));
    EXPECT_TRUE(rig.lastArgs(5)[u32key(109)].isNull());
    EXPECT_EQ(1u, rig.lastArgs(5)[u32key(110)].count());
}

TEST(LibrarianPresets, ChangesPostInOrderAndFilterTheirEchoes) {
    LibrarianRig rig;
    rig.unit.addSetlist("S", 3);
    JxString name;
    ASSERT_EQ(0, rig.service.getPresetName(0, 1, name));
    const JxString lead("Lead");

    // A named write: changed, then renamed; the unit's rename echo (6) and
    // its stored notice (5) are ignored: the write is no save of the edit
    // buffer.
    EXPECT_EQ(0, rig.service.writePreset(0, 1, formOf({1}), &lead, JxVariant(), false));
    auto posts = rig.posts.take();
    ASSERT_EQ(2u, posts.size());
    EXPECT_EQ(kLibrarianPresetChanged, posts[0].name);
    EXPECT_FALSE(posts[0].payload["onDevice"].toBool());
    EXPECT_EQ(0u, posts[0].payload["setlistIndex"].toUInt32());
    EXPECT_EQ(1u, posts[0].payload["presetIndex"].toUInt32());
    EXPECT_EQ(kLibrarianPresetRenamed, posts[1].name);
    EXPECT_STREQ("Lead", posts[1].payload["name"].toString().cString());
    EXPECT_TRUE(rig.passed.take().empty());
    // The cached name is stale and is fetched again.
    EXPECT_FALSE(rig.service.getCachedPreset(0, 1).valid);
    ASSERT_EQ(0, rig.service.getPresetName(0, 1, name));
    EXPECT_STREQ("Lead", name.cString());

    // Clear: changed first, then renamed "New Preset".
    EXPECT_EQ(0, rig.service.clearPreset(0, 1));
    auto cleared = rig.posts.take();
    ASSERT_EQ(2u, cleared.size());
    EXPECT_EQ(kLibrarianPresetChanged, cleared[0].name);
    EXPECT_EQ(kLibrarianPresetRenamed, cleared[1].name);
    EXPECT_STREQ("New Preset", cleared[1].payload["name"].toString().cString());
    EXPECT_TRUE(rig.passed.take().empty());

    // Setlist rename: its echo (2) is ignored; the cached name is stale.
    EXPECT_EQ(0, rig.service.renameSetlist(0, JxString("Gig")));
    EXPECT_EQ(std::vector<std::string>{kLibrarianSetlistRenamed}, rig.posts.takeNames());
    EXPECT_TRUE(rig.passed.take().empty());
    EXPECT_FALSE(rig.service.getCachedSetlist(0).valid);

    // A rename renames the cached entry in place.
    ASSERT_EQ(0, rig.service.getPresetName(0, 2, name));
    EXPECT_EQ(0, rig.service.renamePreset(0, 2, JxString("Solo")));
    EXPECT_STREQ("Solo", rig.service.getCachedPreset(0, 2).name.cString());
    EXPECT_EQ(std::vector<std::string>{kLibrarianPresetRenamed}, rig.posts.takeNames());
    EXPECT_TRUE(rig.passed.take().empty());
}

TEST(LibrarianPresets, QuietSilencesWritesAndClearsOnly) {
    LibrarianRig rig;
    rig.unit.addSetlist("S", 3);
    JxString name;
    ASSERT_EQ(0, rig.service.getPresetName(0, 0, name));
    rig.service.setQuiet(true);
    const JxString lead("Lead");
    EXPECT_EQ(0, rig.service.writePreset(0, 0, formOf({1}), &lead, JxVariant(), false));
    EXPECT_FALSE(rig.service.getCachedPreset(0, 0).valid);
    EXPECT_EQ(0, rig.service.clearPreset(0, 1));
    EXPECT_TRUE(rig.posts.take().empty());
    EXPECT_EQ(0, rig.service.renamePreset(0, 2, JxString("X")));
    EXPECT_EQ(0, rig.service.movePreset(0, 0, 2));
    EXPECT_EQ((std::vector<std::string>{kLibrarianPresetRenamed, kLibrarianPresetMoved}), rig.posts.takeNames());
    // open clears it.
    rig.service.close();
    ASSERT_EQ(0, rig.service.open());
    EXPECT_FALSE(rig.service.quiet());
}

TEST(LibrarianPresets, MoveSendsTheWholeTableInTheNewOrder) {
    LibrarianRig rig;
    rig.unit.addSetlist("S", 4);
    for (uint32_t i = 0; i < 4; ++i) rig.unit.setPreset(0, i, std::string(1, char('A' + i)), {});
    EXPECT_EQ(0, rig.service.movePreset(0, 0, 2));
    EXPECT_EQ((std::vector<std::string>{"B", "C", "A", "D"}), rig.unitPresetNames());
    auto posts = rig.posts.take();
    ASSERT_EQ(1u, posts.size());
    EXPECT_EQ(kLibrarianPresetMoved, posts[0].name);
    EXPECT_EQ(0u, posts[0].payload["source"].toUInt32());
    EXPECT_EQ(2u, posts[0].payload["target"].toUInt32());
    // The cache moved with it: a second move needs no fetch.
    const size_t fetches = rig.requests(1);
    EXPECT_EQ(0, rig.service.movePreset(0, 3, 0));
    EXPECT_EQ((std::vector<std::string>{"D", "B", "C", "A"}), rig.unitPresetNames());
    EXPECT_EQ(fetches, rig.requests(1));

    // Same place: nothing sent or posted. Out of range: -4, nothing sent.
    rig.posts.take();
    const size_t tables = rig.requests(2);
    EXPECT_EQ(0, rig.service.movePreset(0, 3, 3));
    EXPECT_EQ(-4, rig.service.movePreset(0, 1, 200));
    EXPECT_EQ(tables, rig.requests(2));
    EXPECT_TRUE(rig.posts.take().empty());

    // An empty setlist: nothing sent, 0, and still posted.
    rig.unit.addSetlist("Empty", 0);
    EXPECT_EQ(0, rig.service.movePreset(1, 0, 1));
    EXPECT_EQ(tables, rig.requests(2));
    EXPECT_EQ(std::vector<std::string>{kLibrarianPresetMoved}, rig.posts.takeNames());
}

TEST(LibrarianPresets, ReorderKeepsCachedNamesPastTheListAndForTabs) {
    LibrarianRig rig;
    rig.unit.addSetlist("S", 4);
    for (uint32_t i = 0; i < 4; ++i) rig.unit.setPreset(0, i, std::string(1, char('A' + i)), {});
    JxVariant names;
    names.makeArray();
    names.append(JxVariant("One"));
    names.append(JxVariant("\t"));
    names.append(JxVariant("Th<ree"));
    EXPECT_EQ(0, rig.service.reorderPresets(0, names));
    EXPECT_EQ((std::vector<std::string>{"One", "B", "Th?ree", "D"}), rig.unitPresetNames());
    EXPECT_FALSE(rig.service.presetsValid(0));
    EXPECT_TRUE(rig.posts.take().empty());
}

TEST(LibrarianPresets, SaveWaitHoldsForTheUnitsConfirmation) {
    LibrarianRig rig;
    rig.unit.addSetlist("S", 3);
    rig.unit.setPlaying(0, 1);
    const uint64_t start = platform::clock::nowMs();
    EXPECT_EQ(0, runSimulated([&] {
        return rig.service.writePreset(0, 1, formOf({1}), nullptr, JxVariant(), true);
    }));
    // Code 4 came at once; the settle sleep of 2000 ms followed.
    EXPECT_GE(platform::clock::nowMs() - start, 2000u);
    EXPECT_LT(platform::clock::nowMs() - start, 4000u);
    EXPECT_FALSE(rig.notify.suppressing());
    // Code 4 passed the window; code 5 was suppressed.
    EXPECT_EQ(std::vector<uint32_t>{4}, rig.passed.take());
    EXPECT_EQ(std::vector<std::string>{kLibrarianPresetChanged}, rig.posts.takeNames());

    // A slot that is not playing: the wait runs out after 2000 ms, no settle.
    const uint64_t again = platform::clock::nowMs();
    EXPECT_EQ(0, runSimulated([&] {
        return rig.service.writePreset(0, 2, formOf({1}), nullptr, JxVariant(), true);
    }));
    EXPECT_GE(platform::clock::nowMs() - again, 2000u);
    EXPECT_LT(platform::clock::nowMs() - again, 4000u);

    // Without the Notify service the save cannot be confirmed: nothing sent.
    rig.service.setNotify(nullptr);
    const size_t writes = rig.requests(5);
    EXPECT_EQ(-8207, rig.service.writePreset(0, 1, formOf({1}), nullptr, JxVariant(), true));
    EXPECT_EQ(writes, rig.requests(5));
    // ...while a plain write goes on without its filter.
    EXPECT_EQ(0, rig.service.writePreset(0, 0, formOf({1}), nullptr, JxVariant(), false));
}

// A save the unit reported (code 4, the playing slot) is done though the
// unit never answered the write; without the report the time-out stands.
TEST(LibrarianPresets, AReportedSaveNeedsNoReply) {
    const struct Case {
        const char* name;
        int32_t preset;
        int32_t result;
    } cases[] = {{"playing slot, reported", 1, 0}, {"other slot, not reported", 2, -8212}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LibrarianRig rig;
        rig.unit.addSetlist("S", 3);
        rig.unit.setPlaying(0, 1);
        JxString name;
        ASSERT_EQ(0, rig.service.getPresetName(0, c.preset, name));
        rig.endpoint.queueMode(simunit::ReplyMode::None);
        JxString newName("Kept");
        EXPECT_EQ(c.result, runSimulated([&] {
            return rig.service.writePreset(0, c.preset, formOf({1}), &newName, JxVariant(), true);
        }));
        EXPECT_FALSE(rig.notify.suppressing());
        // Done or unanswered, the unit took the write: the slot is read again, not
        // answered from the cache.
        EXPECT_FALSE(rig.service.getCachedPreset(0, uint32_t(c.preset)).valid)
            << "a done or unanswered save leaves no stale entry in the cache";
        ASSERT_EQ(0, rig.service.getPresetName(0, c.preset, name));
        EXPECT_STREQ("Kept", name.cString());
        const auto posted = rig.posts.takeNames();
        EXPECT_EQ(c.result == 0, std::find(posted.begin(), posted.end(), std::string(kLibrarianPresetChanged)) !=
                                     posted.end());
    }
}

TEST(LibrarianPresets, BracketAndQueries) {
    LibrarianRig rig;
    rig.unit.addSetlist("S", 2);
    EXPECT_EQ(0, rig.service.beginSetlistUpdate(300));
    EXPECT_EQ(300u, rig.lastArgs(103)[u32key(107)].toUInt32());
    EXPECT_EQ(0, rig.service.endSetlistUpdate());
    rig.unit.setBracketSupported(false);
    EXPECT_EQ(-3, rig.service.beginSetlistUpdate(0));
    EXPECT_EQ(-3, rig.service.endSetlistUpdate());

    JxVariant info;
    EXPECT_EQ(0, rig.service.getPresetInfo(0, 1, info));
    EXPECT_STREQ("New Preset", info["name"].toString().cString());
    EXPECT_EQ(-4, rig.service.getPresetInfo(0, 2, info));
    uint32_t out[2] = {7, 7};
    EXPECT_EQ(-3, rig.service.importToTargetNode(0, 0, out));
    EXPECT_EQ(0u, out[0] + out[1]);
    JxString name;
    EXPECT_EQ(-4, rig.service.getSetlistName(3, name));
    // Indexes wider than the wire's 8 bits are refused before sending.
    const size_t sent = rig.allRequests();
    EXPECT_EQ(-4, rig.service.renamePreset(0, 256, JxString("x")));
    EXPECT_EQ(-4, rig.service.fetchSetlistPresets(256));
    EXPECT_EQ(sent, rig.allRequests());
}

/*
 * Drives LibrarianUnit with msgpack requests fed to its endpoint, then checks the reply codes, the
 * notifications and the setlists left behind. A test builds a Library, fills a setlist directly on
 * the unit, and sends operations through call, which packs the arguments, frames them and hands
 * back the code from the latest reply. Replies and notifications arrive through two senders that
 * decode each frame into a plain list. Notifications pile up across calls, so a test clears that
 * list before it checks the next step.
 */
#include <gtest/gtest.h>
#include <msgpack.h>

#include <cstring>

#include "simunit/LibrarianUnit.h"

using simunit::LibrarianUnit;
using simunit::UnitPacker;

namespace {

// The unit's library with its replies and notifications collected.
struct Library {
    // Members are built in this order and destroyed in reverse, so endpoint and notify exist
    // before unit is handed them and outlive it.
    simunit::ServiceEndpoint endpoint{2};
    simunit::NotifySource notify;
    LibrarianUnit unit{endpoint, &notify};
    std::vector<uint32_t> notified;
    std::vector<int64_t> codes;   // per reply: the value's 111, or 0
    uint16_t seq = 1;
    Library() {
        notify.setSender([this](std::vector<uint8_t> f) { notified.push_back(codeOf(f, 105)); });
        endpoint.setSender([this](std::vector<uint8_t> f) { codes.push_back(resultOf(f)); });
    }
    // The result points into the unpacked message, so it may be used only until that message is
    // destroyed. A value that is not a map, such as nil, gives null, which lets callers look
    // inside an optional value without checking its type.
    static msgpack_object* find(msgpack_object& map, uint64_t key) {
        if (map.type != MSGPACK_OBJECT_MAP) return nullptr;
        for (uint32_t i = 0; i < map.via.map.size; ++i) {
            if (map.via.map.ptr[i].key.via.u64 == key) return &map.via.map.ptr[i].val;
        }
        return nullptr;
    }
    static uint32_t codeOf(const std::vector<uint8_t>& f, uint64_t key) {
        msgpack_unpacked u;
        msgpack_unpacked_init(&u);
        size_t off = 0;
        // The body starts after the 8-byte frame header.
        msgpack_unpack_next(&u, reinterpret_cast<const char*>(f.data() + 8), f.size() - 8, &off);
        msgpack_object* v = find(u.data, key);
        const uint32_t out = v ? uint32_t(v->via.u64) : 0;
        msgpack_unpacked_destroy(&u);
        return out;
    }
    static int64_t resultOf(const std::vector<uint8_t>& f) {
        msgpack_unpacked u;
        msgpack_unpacked_init(&u);
        size_t off = 0;
        msgpack_unpack_next(&u, reinterpret_cast<const char*>(f.data() + 8), f.size() - 8, &off);
        // Stays 0 when the reply has no value map or the map has no 111, so a plain success and an
        // explicit 0 read the same.
        int64_t out = 0;
        if (msgpack_object* v = find(u.data, 104)) {
            if (msgpack_object* c = find(*v, 111)) out = c->via.i64;
        }
        msgpack_unpacked_destroy(&u);
        return out;
    }
    // Sends op with the argument map built by args; returns the reply's code.
    template <class F>
    int64_t call(uint8_t op, uint32_t entries, F args) {
        UnitPacker p;
        // The map header states its size before the entries, so args must write exactly that many
        // key and value pairs.
        p.map(3).key(102).u32(seq++).key(100).u32(op).key(101).map(entries);
        args(p);
        const auto body = p.take();
        endpoint.feed(simunit::unitFrame(1, 2, body));
        // Relies on the endpoint sending its reply before feed returns; 99 means no reply has
        // arrived yet.
        return codes.empty() ? 99 : codes.back();
    }
};

std::vector<uint8_t> words(uint32_t count, uint32_t value) {
    std::vector<uint8_t> b(size_t(count) * 4);
    for (size_t i = 0; i < b.size(); i += 4) std::memcpy(&b[i], &value, 4);
    return b;
}

}  // namespace

TEST(LibrarianUnit, EchoesByTheMeaningOfTheirCodes) {
    Library lib;
    lib.unit.addSetlist("S", 3);
    lib.unit.setPlaying(0, 2);
    auto write = [&](uint8_t op, uint32_t slot) {
        return lib.call(op, op == 8 ? 4 : 3, [&](UnitPacker& p) {
            p.key(107).u32(0).key(108).u32(slot).key(110).raw(std::vector<uint8_t>{1});
            if (op == 8) p.key(109).str("N");
        });
    };
    EXPECT_EQ(0, write(5, 1));
    // The list was not cleared after the setup, so this also shows that addSetlist and setPlaying
    // sent no notification.
    EXPECT_EQ(std::vector<uint32_t>{5}, lib.notified);
    lib.notified.clear();
    EXPECT_EQ(0, write(8, 2));   // the slot playing: 5, 4, then the rename 6
    EXPECT_EQ((std::vector<uint32_t>{5, 4, 6}), lib.notified);
    lib.notified.clear();
    EXPECT_EQ(0, lib.call(3, 2, [](UnitPacker& p) { p.key(107).u32(0).key(109).str("Gig"); }));
    EXPECT_EQ(0, lib.call(16, 2, [](UnitPacker& p) { p.key(107).u32(0).key(108).u32(2); }));
    EXPECT_EQ((std::vector<uint32_t>{2, 6}), lib.notified);
    // Op 8 had renamed this slot, so the default name shows that op 16 reset it.
    EXPECT_EQ("New Preset", lib.unit.setlists()[0].presets[2].name);
    EXPECT_TRUE(lib.unit.setlists()[0].presets[2].form.empty());
    lib.notified.clear();
    lib.unit.movePresetOnPanel(0, 0, 2);
    EXPECT_EQ(std::vector<uint32_t>{7}, lib.notified);
}

// A rename of the slot playing names the preset played; others do not.
TEST(LibrarianUnit, ARenameOfTheSlotPlayingNamesThePresetPlayed) {
    Library lib;
    lib.unit.addSetlist("S", 3);
    lib.unit.setPlaying(0, 2);
    std::vector<std::string> named;
    lib.unit.setPlayedRenamed([&](const std::string& name) { named.push_back(name); });
    const auto rename = [&](uint32_t slot, const char* name) {
        return lib.call(6, 3, [&](UnitPacker& p) { p.key(107).u32(0).key(108).u32(slot).key(109).str(name); });
    };
    EXPECT_EQ(0, rename(1, "Other"));
    EXPECT_TRUE(named.empty());
    EXPECT_EQ(0, rename(2, "Played"));
    // Comparing the whole list also proves the callback ran just once.
    EXPECT_EQ(std::vector<std::string>{"Played"}, named);
    EXPECT_EQ("Played", lib.unit.setlists()[0].presets[2].name);
}

TEST(LibrarianUnit, ImpulseResponseWritesAreChecked) {
    Library lib;
    auto write = [&](uint32_t channels, uint32_t code, const std::vector<uint8_t>& samples, uint32_t sum) {
        return lib.call(9, 6, [&](UnitPacker& p) {
            p.key(112).u32(4).key(113).u32(sum).key(109).str("IR").key(114).u32(channels).key(115).u32(code);
            p.key(110).raw(samples);
        });
    };
    // 1024 words of 1.0f's bits sum to 0x3F800000 x 1024 (mod 2^32) = 0.
    EXPECT_EQ(0, write(2, 1, words(1024, 0x3F800000), 0));
    EXPECT_TRUE(lib.unit.impulseResponse(4).filled);
    // 512 words of 1 sum to 512, so a stated 511 is off by one.
    EXPECT_EQ(LibrarianUnit::kRefuseChecksum, write(1, 1, words(512, 1), 511));
    // The sum is right here, but two channels need the 1024 words accepted above; the shortage is
    // refused with the checksum code too.
    EXPECT_EQ(LibrarianUnit::kRefuseChecksum, write(2, 1, words(512, 1), 512));   // one channel short
    EXPECT_EQ(LibrarianUnit::kRefuseBadIndex, write(1, 4, words(512, 1), 512));
    // Counts the wrong sum and the short data; the refused format code 4 adds nothing.
    EXPECT_EQ(2u, lib.unit.checksumFailures());
}

TEST(LibrarianUnit, SetlistTableMustNameTheSetlistsOwnPresets) {
    Library lib;
    lib.unit.addSetlist("S", 2);   // ids 0 and 1
    auto table = [&](uint16_t first, uint16_t second) {
        // The table is packed on its own and travels as raw bytes under 110: an array of one-entry
        // maps, each from a preset id to its name.
        UnitPacker t;
        t.array(2).map(1).u32(first).map(1).key(109).str("X").map(1).u32(second).map(1).key(109).str("Y");
        const auto bytes = t.take();
        return lib.call(2, 2, [&](UnitPacker& p) { p.key(107).u32(0).key(110).raw(bytes); });
    };
    EXPECT_EQ(LibrarianUnit::kRefuseBadIndex, table(0, 7));
    // Id 0 was valid and came first, yet its name is unchanged: one unknown id rejects the whole
    // table before anything is applied.
    EXPECT_EQ("New Preset", lib.unit.setlists()[0].presets[0].name);
    EXPECT_EQ(0, table(1, 0));
    // Table order becomes slot order, so listing 1 before 0 swaps the presets, and each id takes
    // the name given beside it.
    EXPECT_EQ(1, lib.unit.setlists()[0].presets[0].id);
    EXPECT_EQ("X", lib.unit.setlists()[0].presets[0].name);
    EXPECT_EQ("Y", lib.unit.setlists()[0].presets[1].name);
}

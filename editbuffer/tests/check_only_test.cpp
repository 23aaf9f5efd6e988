/*
 * Runs a table of edits on the edit buffer in check-only mode and shows that they answer as
 * expected but change nothing. The rig attaches a preset of four blocks and fills two clipboards,
 * since the paste cases need something to read. Then the request count and a JSON dump of the
 * preset are taken as baselines and the announcements collected so far are thrown away. The count
 * is compared after each case, the dump and the announcements once after the last one.
 */
#include "EditBufferRig.h"
#include "corelib/serialization/JxJson.h"

namespace {

// Every operation of the edit buffer in check-only mode: the answer, and
// nothing sent to the unit, stored or announced.
TEST(EditBufferCheckOnly, NothingReachesTheUnitOrThePreset) {
    EditBufferRig rig(false);
    JxKasmoPreset p(0x210007, 0x301, &rig.owner.defs);
    buildPreset(p, {{"block0", "Amp", 0, 1}, {"block1", "Delay", 1, 5}, {"block3", "Model472", 3, 1},
                    {"block5", "Model41", 5, 1}},
                "Checks");
    rig.unitPreset(rig.form(p));
    rig.attachNow();
    KasmoEditBufferContext& c = rig.context;
    // Something on both clipboards: a block in the librarian's store, a snapshot on the unit.
    ASSERT_EQ(0, runSimulated([&] { return c.copyBlockToClipboard(2, "block1", false); }));
    ASSERT_EQ(0, runSimulated([&] { return c.copySnapshotOnDevice(0, false); }));
    rig.drain();

    struct Case {
        const char* what;
        int32_t expected;
        std::function<int32_t()> check;
    };
    // The returned check runs after this call has ended, so g, k and v are captured by value; c
    // can go by reference as it lives as long as the rig.
    auto param = [&](const char* g, const char* k, JxVariant v) {
        return [&c, g, k, v] { return c.setParamValue(paramEdit(g, k, v), true); };
    };
    // The pastes near the end also test the copies above them. Source 2 still has to hold the
    // Delay of block1 stored before the table, so pasting it as input answers -4; had the
    // check-only copy of input been stored, the kind would match.
    const std::vector<Case> cases{
        {"parameter", 0, param("block0", "Gain", 2.0f)},
        {"parameter beyond its range", 0, param("block0", "Gain", 50.0f)},
        {"block state", 0, param("block0", "@enabled", false)},
        {"snapshot bypass", 0, param("block0", "@no_snapshot_bypass", true)},
        {"input selector", 0, param("input", "@input", uint32_t(2))},
        {"output selector", 0, param("output", "@output", uint32_t(1))},
        {"input selector out of range", -8309, param("input", "@input", uint32_t(5))},
        {"snapshot switch", 0, param("global", "@current_snapshot", uint32_t(1))},
        {"cursor", 0, param("global", "@cursor_group", "block1")},
        {"tempo", 0, param("global", "@tempo", 100.0f)},
        {"snapshot name", 0, param("snapshot2", "@name", "Chorus")},
        {"snapshot colour", 0, param("snapshot2", "@ledcolor", uint32_t(4))},
        {"footswitch", 0, param("footswitch", "dsp0.block0.@fs_index", uint32_t(3))},
        {"controller", 0, param("controller", "dsp0.block5.P0.@controller", uint32_t(2))},
        {"model change", 0, [&] { return c.setBlockModel("block3", "Delay", true); }},
        {"block removal", 0, [&] { return c.setBlockModel("block3", "", true); }},
        {"move", 0, [&] { return c.moveBlock("block0", 4, false, true); }},
        {"block copy", 0, [&] { return c.copyItem(2, "block0", true); }},
        {"input copy", 0, [&] { return c.copyItem(2, "input", true); }},
        {"snapshot copy", 0, [&] { return c.copyItem(0, "snapshot", true); }},
        {"block paste", 0, [&] { return c.pasteItem(2, JxVariant("block3"), true); }},
        {"snapshot paste", 0, [&] { return c.pasteItem(0, JxVariant("snapshot"), true); }},
        {"input paste of a block", -4, [&] { return c.pasteItem(2, JxVariant("input"), true); }},
    };
    // Level 0 holds the blocks and level -1 groups such as footswitch and controller, so both are
    // dumped to catch a change in either.
    auto dsp = [&] {
        std::string out;
        for (int32_t level : {0, -1}) {
            JxVariant v;
            v.makeDictionary();
            c.lockModel();
            c.preset().groupsToVariant(level, v);
            c.unlockModel();
            JxBuffer b;
            writeJson(v, b);
            out.append(reinterpret_cast<const char*>(b.data()), b.length());
        }
        return out;
    };
    const std::string before = dsp();
    const size_t sent = rig.editorEnd.requests().size();
    rig.owner.take();
    for (const auto& k : cases) {
        SCOPED_TRACE(k.what);
        EXPECT_EQ(k.expected, runSimulated(k.check));
        EXPECT_EQ(k.expected, c.lastResult());
        EXPECT_EQ(sent, rig.editorEnd.requests().size());
    }
    // Draining first gives anything still queued the chance to show up in the two comparisons
    // below.
    rig.drain();
    EXPECT_EQ(before, dsp());
    EXPECT_TRUE(rig.owner.take().empty());
}

}  // namespace

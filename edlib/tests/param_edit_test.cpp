// Typed edits: group references by kind and number, and the edit's phase and
// origin against the design's flags word.

#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <string>

#include "edlib/edits/JxAssignRef.h"
#include "edlib/edits/JxMoveEdit.h"
#include "edlib/edits/JxParamEdit.h"
#include "edlib/testing/NullEditorLibrarian.h"

namespace {

// Checks the typed edit layer in both directions: group keys and flags words become typed
// references, phases and origins, and those become the design's strings and bits again. The tests
// that walk a table set a SCOPED_TRACE or compare a text that names the row, so a failure can be
// traced to its case. The last test calls the typed overloads through the IJxEditorEdits interface
// on a CallLog, whose overrides turn each arriving call into one line of text. The helper here
// gives an empty string for a null group name, so invalid references can be compared as text too.
std::string name(const JxBlockRef& ref) { return ref.groupName().cString() ? ref.groupName().cString() : ""; }

TEST(JxBlockRef, GroupKeysRoundTripAndOthersNameNothing) {
    using Kind = JxBlockRef::Kind;
    // The index is 0 for kinds without a number. The dsp is 0 for items of the signal flow (input,
    // output, blocks) and -1 for the groups that lie outside it.
    struct Case {
        const char* group;
        Kind kind;
        int32_t index;
        int32_t dsp;
    };
    const Case named[] = {
        {"input", Kind::Input, 0, 0},          {"output", Kind::Output, 0, 0},
        {"block0", Kind::Block, 0, 0},         {"block9", Kind::Block, 9, 0},
        {"block12", Kind::Block, 12, 0},       {"global", Kind::Global, 0, -1},
        {"controller", Kind::Controller, 0, -1}, {"footswitch", Kind::Footswitch, 0, -1},
        {"snapshot0", Kind::Snapshot, 0, -1},  {"snapshot3", Kind::Snapshot, 3, -1},
    };
    for (const Case& c : named) {
        SCOPED_TRACE(c.group);
        const JxBlockRef ref = JxBlockRef::fromGroup(c.group);
        EXPECT_EQ(c.kind, ref.kind());
        EXPECT_EQ(c.index, ref.index());
        EXPECT_EQ(c.dsp, ref.dsp());
        EXPECT_EQ(c.group, name(ref));
    }
    // Keys no group of the preset has, and numbers beyond the unit's.
    for (const char* other : {"", "blocks", "block", "block-1", "block01", "block16383", "Block0", "snapshot",
                              "snapshot4", "snapshot01", "snapshot1x", "global ", "dsp0"}) {
        SCOPED_TRACE(other);
        // The refused keys fix the grammar: a number must be present, without sign, leading zero
        // or trailing characters, and case counts. If block01 were read as block 1, one group
        // would have two spellings and the round trip above would no longer hold.
        const JxBlockRef ref = JxBlockRef::fromGroup(other);
        EXPECT_FALSE(ref.isValid());
        EXPECT_EQ("", name(ref));
    }
    // 16382 is the highest block number, one below the refused block16383.
    EXPECT_EQ(JxBlockRef::block(16382), JxBlockRef::fromGroup("block16382"));
    // The factories keep the same limits as the text keys and answer with an invalid reference
    // rather than a clamped number.
    EXPECT_FALSE(JxBlockRef::block(-1).isValid());
    EXPECT_FALSE(JxBlockRef::snapshot(4).isValid());
    // Equality takes in the kind, not just the number.
    EXPECT_NE(JxBlockRef::block(1), JxBlockRef::snapshot(1));
}

TEST(JxParamEdit, DesignFlagsMapToPhaseAndOriginBothWays) {
    // The two undo columns tell whether this edit starts or finishes an undo record; adjusting
    // tells whether the gesture is still going on after it.
    struct Case {
        uint32_t flags;
        JxEditPhase phase;
        JxEditOrigin origin;
        bool adjusting, opens, closes;
    };
    const uint32_t ui = JxParamEdit::kFromUIFlag, replay = JxParamEdit::kReplayFlag;
    // The low two bits hold the phase: 0 Single, 1 Begin, 3 Continue, 2 End. A user's drag is
    // therefore ui|1, ui|3, ui|2, which opens the record on the first edit and closes it on the
    // last, while a lone user edit does both. The program and replay rows do neither, even with a
    // Begin phase.
    const Case cases[] = {
        {0, JxEditPhase::Single, JxEditOrigin::Program, false, false, false},
        {ui, JxEditPhase::Single, JxEditOrigin::User, false, true, true},
        {ui | 1, JxEditPhase::Begin, JxEditOrigin::User, true, true, false},
        {ui | 3, JxEditPhase::Continue, JxEditOrigin::User, true, false, false},
        {ui | 2, JxEditPhase::End, JxEditOrigin::User, false, false, true},
        {1, JxEditPhase::Begin, JxEditOrigin::Program, true, false, false},
        {replay, JxEditPhase::Single, JxEditOrigin::Replay, false, false, false},
        {replay | 1, JxEditPhase::Begin, JxEditOrigin::Replay, true, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.flags);
        const JxParamEdit edit = JxParamEdit::fromFlags(JxVariant("block2"), JxVariant("Gain"), JxVariant(0.5f), c.flags);
        EXPECT_EQ(JxBlockRef::block(2), edit.block);
        EXPECT_EQ(JxParamRef("Gain"), edit.param);
        EXPECT_EQ(c.phase, edit.phase);
        EXPECT_EQ(c.origin, edit.origin);
        EXPECT_EQ(c.adjusting, edit.isAdjusting());
        EXPECT_EQ(c.opens, edit.opensUndoRecord());
        EXPECT_EQ(c.closes, edit.closesUndoRecord());
        // The word must come back bit for bit, because the design's calls still take flags and not
        // phase and origin.
        EXPECT_EQ(c.flags, edit.flags());
    }
    // A replay stays a replay when the user bit comes with it; phase bits beyond the three read as a lone change.
    EXPECT_EQ(JxEditOrigin::Replay, JxParamEdit::fromFlags(JxVariant("input"), JxVariant("@input"), JxVariant(1), ui | replay).origin);
    // 7 has the two low bits of Continue, yet it reads as Single, so masking with 3 alone would
    // give the wrong phase.
    EXPECT_EQ(JxEditPhase::Single, JxParamEdit::fromFlags(JxVariant("input"), JxVariant("@input"), JxVariant(1), ui | 7).phase);
}

// A leading '@' makes an id an attribute, and the model is exactly "@model"; "model" without it is
// an ordinary parameter id.
TEST(JxParamRef, AttributesAndTheModel) {
    EXPECT_TRUE(JxParamRef("@model").isModel());
    EXPECT_TRUE(JxParamRef("@model").isAttribute());
    EXPECT_TRUE(JxParamRef("@enabled").isAttribute());
    EXPECT_FALSE(JxParamRef("@enabled").isModel());
    EXPECT_FALSE(JxParamRef("Gain").isAttribute());
    EXPECT_FALSE(JxParamRef("model").isModel());
    EXPECT_FALSE(JxParamRef().isAttribute());
    EXPECT_TRUE(JxParamRef().isEmpty());
}

// The unit and saved undo histories hold these texts byte for byte.
TEST(JxAssignRef, EntriesSpellTheTablesPaths) {
    struct Case {
        JxAssignRef ref;
        JxBlockRef table;
        const char* index;
        const char* min;
    };
    // A path is the DSP, the item's group, the parameter's id for controllers only, then the
    // attribute. Gain on block 12 thus gives dsp0.block12.Gain followed by .@controller or .@min.
    // The attribute holding the index differs between the tables, @fs_index against @controller,
    // while @min is spelled alike in both.
    const Case cases[] = {
        {JxAssignRef::footswitch(JxBlockRef::block(3)), JxBlockRef::footswitch(), "dsp0.block3.@fs_index",
         "dsp0.block3.@min"},
        {JxAssignRef::footswitch(JxBlockRef::input()), JxBlockRef::footswitch(), "dsp0.input.@fs_index",
         "dsp0.input.@min"},
        {JxAssignRef::controller(JxBlockRef::block(12), JxParamRef("Gain")), JxBlockRef::controller(),
         "dsp0.block12.Gain.@controller", "dsp0.block12.Gain.@min"},
        {JxAssignRef::controller(JxBlockRef::output(), JxParamRef("@enabled")), JxBlockRef::controller(),
         "dsp0.output.@enabled.@controller", "dsp0.output.@enabled.@min"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.index);
        ASSERT_TRUE(c.ref.isValid());
        EXPECT_EQ(c.table, c.ref.table());
        EXPECT_EQ(JxParamRef(c.index), c.ref.index());
        EXPECT_EQ(JxParamRef(c.min), c.ref.attribute("@min"));
    }
    // This is the first part of the paths above, standing alone as the parameter.
    EXPECT_EQ(JxParamRef("dsp0"), JxAssignRef::wholeTable());
    EXPECT_EQ(JxParamRef("Gain"), JxAssignRef::controller(JxBlockRef::block(1), JxParamRef("Gain")).param());
    EXPECT_TRUE(JxAssignRef::footswitch(JxBlockRef::block(1)).param().isEmpty());

    // Only the signal flow's items have entries, and a parameter's id is one part of the path.
    for (const JxAssignRef& none :
         {JxAssignRef(), JxAssignRef::footswitch(JxBlockRef()), JxAssignRef::footswitch(JxBlockRef::global()),
          JxAssignRef::footswitch(JxBlockRef::snapshot(1)), JxAssignRef::controller(JxBlockRef::controller(), JxParamRef("Gain")),
          JxAssignRef::controller(JxBlockRef::block(1), JxParamRef()),
          JxAssignRef::controller(JxBlockRef::block(1), JxParamRef("Gain.@min"))}) {
        // A bad parameter spoils the whole reference, table included. "Gain.@min" is refused
        // because its '.' would add a level to the path.
        EXPECT_FALSE(none.isValid());
        EXPECT_FALSE(none.table().isValid());
        EXPECT_TRUE(none.index().isEmpty());
        EXPECT_TRUE(none.attribute("@min").isEmpty());
    }
}

// The design calls a typed edit reaches on a librarian that has only those.
struct CallLog : NullEditorLibrarian {
    // Each logged call overwrites this, so it has to be read before the next one.
    std::string last;
    // Whatever is not a string is read as an int32, which is why a null argument shows up as 0 in
    // the expected texts of remove and load.
    static std::string t(const JxVariant& v) {
        if (v.type() == JxVariant::kString) return v.toString().cString() ? v.toString().cString() : "";
        return std::to_string(v.toInt32());
    }
    std::string note(const char* op, int32_t dsp, const JxVariant& a, const JxVariant& b, uint32_t flags) {
        // Eight hex digits and the terminating zero fit with room to spare.
        char f[16];
        std::snprintf(f, sizeof f, "%08x", flags);
        return last = std::string(op) + " " + std::to_string(dsp) + " " + t(a) + " " + t(b) + " " + f;
    }
    int32_t setParamValue(const JxParamEdit& edit) override {
        note("set", edit.block.dsp(), JxVariant(edit.block.groupName()), JxVariant(edit.param.id()), edit.flags());
        // The note has room for two arguments only, so the value follows the flags.
        last += " " + t(edit.value);
        return 0;
    }
    int32_t moveBlock(int32_t dsp, const JxVariant& item, const JxVariant& target, uint32_t flags) override {
        note("move", dsp, item, target, flags);
        return 0;
    }
    int32_t insertBlock(int32_t dsp, const JxVariant& item, const JxVariant& target, uint32_t flags) override {
        note("insert", dsp, item, target, flags);
        return 0;
    }
    int32_t removeBlock(int32_t dsp, const JxVariant& item, uint32_t flags) override {
        note("remove", dsp, item, JxVariant(), flags);
        return 0;
    }
    int32_t loadPreset(const JxString& locator, uint32_t flags) override {
        // This call carries no DSP index; the 0 is a filler that keeps the text's layout.
        note("load", 0, JxVariant(locator), JxVariant(), flags);
        return 0;
    }
};

TEST(IJxEditorEdits, TypedEditsReachTheDesignCallsWithTheirFlags) {
    CallLog log;
    // The calls must go through the base: the overrides in CallLog hide the typed overloads of the
    // same names, so they would not be found on log itself.
    IJxEditorEdits& edits = log;
    struct Case {
        std::function<void()> call;
        const char* expected;
    };
    // The flags are the origin's bit joined with the low bits: a user's Continue is 80000000 | 3 =
    // 80000003, and a move whose bool is true sets bit 0, giving 80000001.
    const Case cases[] = {
        {[&] { edits.setParamValue(JxParamEdit{JxBlockRef::block(3), JxParamRef("Gain"), JxVariant(7), JxEditPhase::Continue, JxEditOrigin::User}); },
         "set 0 block3 Gain 80000003 7"},
        {[&] { edits.setParamValue(JxParamEdit::byProgram(JxBlockRef::controller(), JxParamRef("dsp0.block0.Gain.@min"), JxVariant(2))); },
         "set -1 controller dsp0.block0.Gain.@min 00000000 2"},
        {[&] { edits.setParamValue(JxParamEdit::byUser(JxBlockRef::global(), JxParamRef("@current_snapshot"), JxVariant(1))); },
         "set -1 global @current_snapshot 80000000 1"},
        // An undo record's form: the group, not the record's DSP index, names the level.
        {[&] { edits.setParamValue(-1, JxVariant("block3"), JxVariant("Gain"), JxVariant(7), 0x40000002u); },
         "set 0 block3 Gain 40000002 7"},
        {[&] { edits.moveBlock(JxMoveEdit{JxBlockRef::block(2), 5, true, JxEditOrigin::User}); }, "move 0 block2 5 80000001"},
        {[&] { edits.moveBlock(JxMoveEdit{JxBlockRef::block(4), 0, false, JxEditOrigin::Program}); }, "move 0 block4 0 00000000"},
        {[&] { edits.insertBlock(JxString("Model119"), JxBlockRef::block(5), JxEditOrigin::User); }, "insert 0 Model119 block5 80000000"},
        {[&] { edits.removeBlock(JxBlockRef::block(1), JxEditOrigin::Replay); }, "remove 0 block1 0 40000000"},
        {[&] { edits.loadPreset(JxString("file:///a.kpr"), JxEditOrigin::User); }, "load 0 file:///a.kpr 0 80000000"},
        {[&] { edits.loadPreset(JxString("file:///a.kpr"), JxEditOrigin::Program); }, "load 0 file:///a.kpr 0 00000000"},
    };
    for (const Case& c : cases) {
        c.call();
        EXPECT_EQ(c.expected, log.last);
    }
}

}  // namespace

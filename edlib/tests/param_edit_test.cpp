// Typed edits: group references by kind and number, and the edit's phase and
// origin against the design's flags word.

#include <gtest/gtest.h>

#include <string>

#include "edlib/edits/JxParamEdit.h"

namespace {

std::string name(const JxBlockRef& ref) { return ref.groupName().cString() ? ref.groupName().cString() : ""; }

TEST(JxBlockRef, GroupKeysRoundTripAndOthersNameNothing) {
    using Kind = JxBlockRef::Kind;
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
        const JxBlockRef ref = JxBlockRef::fromGroup(other);
        EXPECT_FALSE(ref.isValid());
        EXPECT_EQ("", name(ref));
    }
    EXPECT_EQ(JxBlockRef::block(16382), JxBlockRef::fromGroup("block16382"));
    EXPECT_FALSE(JxBlockRef::block(-1).isValid());
    EXPECT_FALSE(JxBlockRef::snapshot(4).isValid());
    EXPECT_NE(JxBlockRef::block(1), JxBlockRef::snapshot(1));
}

TEST(JxParamEdit, DesignFlagsMapToPhaseAndOriginBothWays) {
    struct Case {
        uint32_t flags;
        JxEditPhase phase;
        JxEditOrigin origin;
        bool adjusting, opens, closes;
    };
    const uint32_t ui = JxParamEdit::kFromUIFlag, replay = JxParamEdit::kReplayFlag;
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
        EXPECT_EQ(c.flags, edit.flags());
    }
    // A replay stays a replay when the user bit comes with it; phase bits beyond the three read as a lone change.
    EXPECT_EQ(JxEditOrigin::Replay, JxParamEdit::fromFlags(JxVariant("input"), JxVariant("@input"), JxVariant(1), ui | replay).origin);
    EXPECT_EQ(JxEditPhase::Single, JxParamEdit::fromFlags(JxVariant("input"), JxVariant("@input"), JxVariant(1), ui | 7).phase);
}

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

}  // namespace

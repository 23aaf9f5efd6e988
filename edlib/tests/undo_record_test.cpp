// Recording: what a commit stores, the collapse rules, and the ring's limits.

#include <gtest/gtest.h>

#include "undo_fixture.h"

namespace undo_test {
namespace {

using Mgr = JxEdLib_UndoMgr;

// One begin and commit pair for a parameter edit: the value before the edit, the value committed,
// and whether the commit is expected to store a record.
struct CollapseCase {
    const char* name;
    JxVariant undoValue;
    JxVariant value;
    bool stored;
};

class CommitTest : public UndoFixture {};

TEST_F(CommitTest, ParameterEditEndingWhereItStartedLeavesNoRecord) {
    const CollapseCase cases[] = {
        {"float within 1e-5", JxVariant(0.5f), JxVariant(0.500001f), false},
        {"float moved", JxVariant(0.5f), JxVariant(0.6f), true},
        {"float just past 1e-5", JxVariant(0.5f), JxVariant(0.50002f), true},
        {"integers of other widths", JxVariant(int32_t(3)), JxVariant(uint64_t(3)), false},
        {"integers differ", JxVariant(int32_t(3)), JxVariant(int32_t(4)), true},
        {"same text", JxVariant("Amp"), JxVariant("Amp"), false},
        {"other text", JxVariant("Amp"), JxVariant("Cab"), true},
        {"float against integer", JxVariant(1.0f), JxVariant(int32_t(1)), true},
    };
    for (const auto& c : cases) {
        // Every case runs against the same expected count of one post or none, so each needs the
        // fresh manager and the restarted count that make() leaves; a record stored by an earlier
        // case would otherwise answer nextOperation here.
        SCOPED_TRACE(c.name);
        make();
        // Floats collapse by distance, not by exact equality: 0.5 to 0.500001 is a step of 1e-6
        // and is dropped, 0.5 to 0.50002 is 2e-5 and is kept. Integers compare by value across
        // widths, but a float and an integer differ even when both are 1.
        mgr->beginRecord(Mgr::kSetParameter,
                         dict({{"group", "block0"}, {"paramID", "gain"}, {"undoValue", c.undoValue}}));
        mgr->commitRecord(c.value);
        EXPECT_EQ(mgr->nextOperation(false), c.stored ? Mgr::kSetParameter : Mgr::kNone);
        EXPECT_EQ(changes.posts.load(), c.stored ? 1 : 0);
        // The discarded record is gone for good: a second commit finds nothing.
        mgr->commitRecord(JxVariant(0.9f));
        // 0.9 differs from every undo value in the table, so a record still pending would be
        // stored by this commit and raise the count.
        EXPECT_EQ(changes.posts.load(), c.stored ? 1 : 0);
    }
}

TEST_F(CommitTest, OnlyParameterEditsCollapseOnEqualValues) {
    make();
    // The undo value equals the committed one, which would discard a parameter edit. A device
    // setting is stored all the same and posts its change.
    mgr->beginRecord(Mgr::kSetDeviceSetting, dict({{"paramID", "MIDIClock"}, {"undoValue", true}}));
    mgr->commitRecord(JxVariant(true));
    EXPECT_EQ(mgr->nextOperation(false), Mgr::kSetDeviceSetting);
    EXPECT_EQ(changes.posts.load(), 1);
}

TEST_F(CommitTest, CommitWithoutBeginDoesNothing) {
    make();
    mgr->commitRecord(JxVariant(1.0f));
    EXPECT_EQ(mgr->nextOperation(false), Mgr::kNone);
    EXPECT_EQ(changes.posts.load(), 0);
}

TEST_F(CommitTest, SecondBeginReplacesThePendingRecord) {
    make();
    mgr->beginRecord(Mgr::kSetDeviceSetting, dict({{"paramID", "a"}, {"undoValue", 1}}));
    // The pending slot holds one record. The setting begun first is lost without a post, and the
    // first commit stores the move alone, leaving nothing for the second.
    mgr->beginRecord(Mgr::kMoveItem, dict({{"item", "block1"}, {"undoValue", 2}}));
    mgr->commitRecord(JxVariant(3));
    EXPECT_EQ(mgr->nextOperation(false), Mgr::kMoveItem);
    mgr->commitRecord(JxVariant(4));
    EXPECT_EQ(changes.posts.load(), 1);
}

TEST_F(CommitTest, DelegateFillsTheUndoStateBeforeTheEdit) {
    ScriptedDelegate delegate;
    delegate.undoValue = JxVariant(0.25f);
    make(&delegate);
    // No undoValue is given, so the manager has to ask the delegate. The check before the commit
    // matters: a fill made later could pick up the state after the edit.
    mgr->beginRecord(Mgr::kSetParameter, dict({{"group", "block2"}, {"paramID", "mix"}}));
    EXPECT_EQ(delegate.calls, std::vector<std::string>{"fill"});
    mgr->commitRecord(JxVariant(0.75f));
    ASSERT_EQ(mgr->undo(&lib), 0);
    // 0.25 can only come from the delegate, as 0.75 is the committed value. The replay is the
    // first call because the modified mark follows it.
    EXPECT_EQ(lib.calls().front(), "setParamValue(0,\"block2\",\"mix\",0.25,0x40000000)");
}

TEST_F(CommitTest, RunOfHardwareChangesIsOneRecord) {
    ScriptedDelegate delegate;
    make(&delegate);
    for (int i = 0; i < 3; ++i) {
        mgr->beginRecord(Mgr::kHardwareChanges, JxVariant());
        mgr->commitRecord(JxVariant());
    }
    // The second and third pairs merge into the newest record, so they neither add a step nor
    // post.
    EXPECT_EQ(changes.posts.load(), 1);
    EXPECT_EQ(mgr->nextOperation(false), Mgr::kHardwareChanges);
    // The manager cannot replay the marker...
    EXPECT_EQ(mgr->undo(&lib), -3);
    // A declined undo must leave the position alone, or the marker would be skipped and the step
    // lost.
    EXPECT_EQ(mgr->nextOperation(false), Mgr::kHardwareChanges);
    // ...but the delegate can; behind the one record there is nothing.
    delegate.undoStatus = 0;
    EXPECT_EQ(mgr->undo(&lib), 0);
    EXPECT_EQ(mgr->nextOperation(false), Mgr::kNone);
    EXPECT_EQ(mgr->nextOperation(true), Mgr::kHardwareChanges);
}

TEST_F(CommitTest, CollapsedHardwareChangeDropsAnOlderPendingRecord) {
    make();
    mgr->beginRecord(Mgr::kHardwareChanges, JxVariant());
    mgr->commitRecord(JxVariant());
    // An edit begun but never committed, then more hardware changes: their
    // commit must not store the abandoned edit.
    mgr->beginRecord(Mgr::kSetDeviceSetting, dict({{"paramID", "a"}, {"undoValue", 1}}));
    mgr->beginRecord(Mgr::kHardwareChanges, JxVariant());
    // Had the abandoned setting survived the merge, this commit would store it with value 2,
    // making it the next undo and the count 2.
    mgr->commitRecord(JxVariant(2));
    EXPECT_EQ(mgr->nextOperation(false), Mgr::kHardwareChanges);
    EXPECT_EQ(changes.posts.load(), 1);
}

TEST_F(CommitTest, HardwareChangeAfterAnotherKindStartsANewRecord) {
    make();
    paramEdit(0.1f, 0.2f);
    // Merging looks at the newest record only. The parameter edit is newest here, so this change
    // gets its own record and the second post; the next one merges into it.
    mgr->beginRecord(Mgr::kHardwareChanges, JxVariant());
    mgr->commitRecord(JxVariant());
    mgr->beginRecord(Mgr::kHardwareChanges, JxVariant());
    mgr->commitRecord(JxVariant());
    EXPECT_EQ(changes.posts.load(), 2);
    EXPECT_EQ(mgr->nextOperation(false), Mgr::kHardwareChanges);
}

class RingTest : public UndoFixture {};

TEST_F(RingTest, MoreEditsThanTheRingHoldsUndoToTheBottom) {
    make();
    // Edit i goes from i to i + 1, so the value in a replayed call tells which edit it was. With
    // room for 64, the 70 edits push out the oldest six, 0 to 5.
    for (int i = 0; i < 70; ++i) paramEdit(float(i), float(i + 1));
    EXPECT_EQ(changes.posts.load(), 70);

    // The 64 newest edits come back in reverse order, then nothing.
    for (int i = 69; i >= 6; --i) {
        ASSERT_EQ(mgr->undo(&lib), 0) << "edit " << i;
    }
    EXPECT_EQ(mgr->undo(&lib), -3);
    EXPECT_EQ(mgr->nextOperation(false), Mgr::kNone);
    const auto undone = lib.calls();
    // 64 undos with two calls each make 128. Replays sit at the even indexes, so the last one, for
    // edit 6, is at 63 * 2 = 126.
    ASSERT_EQ(undone.size(), 128u);   // each replay, then the modified mark
    EXPECT_EQ(undone[0], "setParamValue(0,\"block0\",\"gain\",69,0x40000000)");
    EXPECT_EQ(undone[1], "setPresetModified(true)");
    EXPECT_EQ(undone[126], "setParamValue(0,\"block0\",\"gain\",6,0x40000000)");

    // And all 64 redo, oldest first.
    lib.forget();
    for (int i = 6; i < 70; ++i) {
        ASSERT_EQ(mgr->redo(&lib), 0) << "edit " << i;
    }
    EXPECT_EQ(mgr->redo(&lib), -3);
    const auto redone = lib.calls();
    // Redo applies the value after the edit: edit 6 gives 7 and edit 69 gives 70.
    EXPECT_EQ(redone.front(), "setParamValue(0,\"block0\",\"gain\",7,0x40000000)");
    EXPECT_EQ(redone[126], "setParamValue(0,\"block0\",\"gain\",70,0x40000000)");
    // 70 commits, 64 undos and 64 redos each post once; the undo and the redo that ran off the
    // ends post nothing.
    EXPECT_EQ(changes.posts.load(), 70 + 128);
}

TEST_F(RingTest, NewCommitAfterUndoDiscardsRedo) {
    make();
    paramEdit(0.1f, 0.2f);
    paramEdit(0.2f, 0.3f);
    paramEdit(0.3f, 0.4f);
    ASSERT_EQ(mgr->undo(&lib), 0);
    ASSERT_EQ(mgr->undo(&lib), 0);
    // Shows that there is something to redo, so that its absence after the next commit is the
    // commit's doing.
    EXPECT_EQ(mgr->nextOperation(true), Mgr::kSetParameter);
    paramEdit(0.2f, 0.9f);
    EXPECT_EQ(mgr->nextOperation(true), Mgr::kNone);
    lib.forget();
    EXPECT_EQ(mgr->redo(&lib), -3);
    EXPECT_TRUE(lib.calls().empty());
    // Undo goes back through the new edit, then the first one.
    ASSERT_EQ(mgr->undo(&lib), 0);
    ASSERT_EQ(mgr->undo(&lib), 0);
    EXPECT_EQ(mgr->undo(&lib), -3);
    const auto calls = lib.calls();
    // The new edit took the place of the two undone ones: its undo restores 0.2, then the first
    // edit's restores 0.1. Index 1 is the modified mark between them.
    EXPECT_EQ(calls[0], "setParamValue(0,\"block0\",\"gain\",0.2,0x40000000)");
    EXPECT_EQ(calls[2], "setParamValue(0,\"block0\",\"gain\",0.1,0x40000000)");
}

TEST_F(RingTest, ClearLeavesNothingAndPostsOnce) {
    JxEdLib_UndoMgr fresh(nullptr, &centre);
    EXPECT_EQ(changes.posts.load(), 1);   // a new manager announces its empty history
    make();
    paramEdit(0.1f, 0.2f);
    paramEdit(0.2f, 0.3f);
    // Leaves one record to undo and one to redo, so clear() has both directions to empty as well
    // as the pending record begun below.
    ASSERT_EQ(mgr->undo(&lib), 0);
    changes.posts = 0;
    mgr->beginRecord(Mgr::kSetDeviceSetting, dict({{"paramID", "a"}, {"undoValue", 1}}));
    mgr->clear();
    EXPECT_EQ(changes.posts.load(), 1);
    EXPECT_EQ(mgr->nextOperation(false), Mgr::kNone);
    EXPECT_EQ(mgr->nextOperation(true), Mgr::kNone);
    EXPECT_EQ(mgr->undo(&lib), -3);
    EXPECT_EQ(mgr->redo(&lib), -3);
    mgr->commitRecord(JxVariant(2));   // the pending record went too
    EXPECT_EQ(mgr->nextOperation(false), Mgr::kNone);
    EXPECT_EQ(changes.posts.load(), 1);
}

}  // namespace
}  // namespace undo_test

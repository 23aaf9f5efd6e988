// Undo and redo: the delegate first, then the manager's replay of each kind
// through the librarian, and what success and failure do to the position.

#include <gtest/gtest.h>

#include <algorithm>

#include "undo_fixture.h"

namespace undo_test {
namespace {

using Mgr = JxEdLib_UndoMgr;

struct ReplayCase {
    int32_t operation;
    JxVariant fields;        // begin's fields (undoValue included)
    JxVariant value;         // commit's value
    int32_t undoStatus;
    std::string undoCall;    // first call the undo makes ("" for none)
    int32_t redoStatus;      // after a successful undo; ignored otherwise
    std::string redoCall;
};

std::vector<ReplayCase> replayCases() {
    const JxVariant loc = dict({{"dsp", 0}, {"position", 3}});
    const JxVariant dst = dict({{"dsp", 0}, {"position", 5}});
    // A parameter's replay keeps the record's gesture; its level is the group's, not the record's DSP index.
    return {
        {Mgr::kSetParameter,
         dict({{"dsp", 1}, {"group", "block2"}, {"paramID", "gain"}, {"flags", 0x3u}, {"undoValue", 0.25f}}),
         JxVariant(0.75f), 0, "setParamValue(0,\"block2\",\"gain\",0.25,0x40000003)", 0,
         "setParamValue(0,\"block2\",\"gain\",0.75,0x40000003)"},
        {Mgr::kChangeModel,
         dict({{"dsp", 1}, {"group", "block2"}, {"paramID", "@model"}, {"undoValue", "saved-dsp"}}),
         JxVariant("VQ2_AmpNova"), 0, "restoreState(1,\"saved-dsp\")", 0,
         "setParamValue(0,\"block2\",\"@model\",\"VQ2_AmpNova\",0x40000000)"},
        {Mgr::kSetDeviceSetting, dict({{"paramID", "MIDIClock"}, {"flags", 0x100u}, {"undoValue", false}}),
         JxVariant(true), 0, "setDeviceSetting(\"MIDIClock\",false,0x40000100)", 0,
         "setDeviceSetting(\"MIDIClock\",true,0x40000100)"},
        {Mgr::kMoveItem, dict({{"dsp", 0}, {"item", "block4"}, {"targetLoc", dst}, {"undoValue", loc}}),
         JxVariant(), 0, "moveBlock(0,\"block4\"," + describe(loc) + ",0x40000000)", 0,
         "moveBlock(0,\"block4\"," + describe(dst) + ",0x40000000)"},
        // Adds keep the new item's location, given at commit, as the undo state.
        {Mgr::kAddItem, dict({{"dsp", 0}, {"item", "block4"}, {"targetLoc", dst}}), loc, 0,
         "removeBlock(0," + describe(loc) + ",0x40000000)", 0,
         "insertBlock(0,\"block4\"," + describe(dst) + ",0x40000000)"},
        {Mgr::kPasteItem, dict({{"dsp", 0}, {"item", "block4"}}), loc, 0,
         "removeBlock(0," + describe(loc) + ",0x40000000)", -3, ""},
        {Mgr::kRemoveItem, dict({{"dsp", 1}, {"item", "block6"}, {"undoValue", "saved-dsp"}}), JxVariant(),
         0, "restoreState(1,\"saved-dsp\")", 0, "removeBlock(1,\"block6\",0x40000000)"},
        // A preset as bytes with zeros inside goes back whole.
        {Mgr::kLoadPreset, dict({{"uri", "/presets/a.kpr"}, {"undoValue", bytes({0x6a, 0x00, 0x78, 0x00})}}),
         JxVariant(), 0, "setPresetData(6a007800)", 0, "loadPreset(/presets/a.kpr,0x40000000)"},
        // ...and text as its UTF-8 bytes.
        {Mgr::kLoadPreset, dict({{"uri", "dev://0/1"}, {"undoValue", "{}"}}), JxVariant(), 0,
         "setPresetData(7b7d)", 0, "loadPreset(dev://0/1,0x40000000)"},
        {Mgr::kClearAllBlocks, dict({{"undoValue", "saved"}}), JxVariant(), -3, "", 0, ""},
        {Mgr::kMoveItemMarker, dict({{"undoValue", 1}}), JxVariant(), -3, "", 0, ""},
        {Mgr::kHardwareChanges, dict({{"undoValue", 1}}), JxVariant(), -3, "", 0, ""},
        // Nothing to go back to.
        {Mgr::kSetParameter, dict({{"group", "block0"}, {"paramID", "gain"}}), JxVariant(0.5f), -3, "", 0, ""},
        {Mgr::kAddItem, dict({{"item", "block4"}}), JxVariant(), -3, "", 0, ""},
    };
}

class ReplayTest : public UndoFixture {};

TEST_F(ReplayTest, EachKindReplaysThroughTheLibrarianMarkedAsReplay) {
    for (const auto& c : replayCases()) {
        SCOPED_TRACE("kind " + std::to_string(c.operation) + " " + describe(c.fields));
        ScriptedDelegate delegate;   // declines, but restores DSP states
        make(&delegate);
        lib.forget();
        mgr->beginRecord(c.operation, c.fields);
        mgr->commitRecord(c.value);
        ASSERT_EQ(mgr->nextOperation(false), c.operation);
        changes.posts = 0;

        ASSERT_EQ(mgr->undo(&lib), c.undoStatus);
        std::vector<std::string> seen = lib.calls();
        for (const auto& call : delegate.calls) {
            if (call.rfind("restoreState", 0) == 0) seen.insert(seen.begin(), call);
        }
        if (c.undoStatus < 0) {
            EXPECT_TRUE(seen.empty());
            EXPECT_EQ(mgr->nextOperation(false), c.operation);
            EXPECT_EQ(changes.posts.load(), 0);
            continue;
        }
        ASSERT_FALSE(seen.empty());
        EXPECT_EQ(seen.front(), c.undoCall);
        EXPECT_EQ(seen.back(), "setPresetModified(true)");
        EXPECT_EQ(changes.posts.load(), 1);
        EXPECT_EQ(mgr->nextOperation(true), c.operation);

        lib.forget();
        ASSERT_EQ(mgr->redo(&lib), c.redoStatus);
        if (c.redoStatus < 0) {
            EXPECT_TRUE(lib.calls().empty());
            EXPECT_EQ(mgr->nextOperation(true), c.operation);
        } else {
            ASSERT_EQ(lib.calls().size(), 2u);
            EXPECT_EQ(lib.calls()[0], c.redoCall);
            EXPECT_EQ(lib.calls()[1], "setPresetModified(true)");
            EXPECT_EQ(mgr->nextOperation(false), c.operation);
        }
        EXPECT_EQ(lib.unlockedReplays(), 0);
    }
}

TEST_F(ReplayTest, DspStatesNeedADelegate) {
    for (int32_t kind : {Mgr::kChangeModel, Mgr::kRemoveItem}) {
        make();
        mgr->beginRecord(kind, dict({{"dsp", 0}, {"item", "block1"}, {"undoValue", "saved"}}));
        mgr->commitRecord(JxVariant("new"));
        EXPECT_EQ(mgr->undo(&lib), -3) << kind;
        EXPECT_EQ(mgr->nextOperation(false), kind);
    }
}

TEST_F(ReplayTest, RedoWithoutTheNewValueIsNotReplayed) {
    // A parameter edit committed with a null value has nothing to re-apply;
    // replaying null would reset the parameter instead.
    make();
    mgr->beginRecord(Mgr::kSetParameter, dict({{"group", "block0"}, {"paramID", "gain"}, {"undoValue", 0.5f}}));
    mgr->commitRecord(JxVariant());
    ASSERT_EQ(mgr->undo(&lib), 0);
    lib.forget();
    EXPECT_EQ(mgr->redo(&lib), -3);
    EXPECT_TRUE(lib.calls().empty());
}

TEST_F(ReplayTest, FailedReplayKeepsThePosition) {
    make();
    paramEdit(0.1f, 0.2f);
    changes.posts = 0;
    lib.status = -8002;   // no edit buffer
    EXPECT_EQ(mgr->undo(&lib), -8002);
    EXPECT_EQ(mgr->nextOperation(false), Mgr::kSetParameter);
    EXPECT_EQ(mgr->nextOperation(true), Mgr::kNone);
    lib.status = 0;
    ASSERT_EQ(mgr->undo(&lib), 0);
    lib.status = -8100;
    EXPECT_EQ(mgr->redo(&lib), -8100);
    EXPECT_EQ(mgr->nextOperation(true), Mgr::kSetParameter);
    EXPECT_EQ(changes.posts.load(), 1);
    // Only the one successful undo marked the preset modified.
    const auto calls = lib.calls();
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "setPresetModified(true)"), 1);
    EXPECT_EQ(calls.size(), 4u);
}

TEST_F(ReplayTest, NoLibrarianChangesNothing) {
    ScriptedDelegate delegate;
    delegate.undoStatus = 0;
    delegate.redoStatus = 0;
    make(&delegate);
    paramEdit(0.1f, 0.2f);
    delegate.calls.clear();
    changes.posts = 0;
    EXPECT_EQ(mgr->undo(nullptr), -4);
    EXPECT_EQ(mgr->redo(nullptr), -4);
    EXPECT_TRUE(delegate.calls.empty());
    EXPECT_EQ(changes.posts.load(), 0);
    EXPECT_EQ(mgr->nextOperation(false), Mgr::kSetParameter);
}

TEST_F(ReplayTest, DelegateThatHandlesTheStepIsNotReplayedOver) {
    ScriptedDelegate delegate;
    delegate.librarian = &lib;
    make(&delegate);
    paramEdit(0.1f, 0.2f);
    delegate.calls.clear();

    delegate.undoStatus = 1;
    EXPECT_EQ(mgr->undo(&lib), 1);
    EXPECT_EQ(delegate.calls, (std::vector<std::string>{"capture", "undo1"}));
    EXPECT_EQ(lib.calls(), std::vector<std::string>{"setPresetModified(true)"});

    // Redo has no capture step; a failure of the delegate's own is final.
    delegate.calls.clear();
    lib.forget();
    delegate.redoStatus = -8002;
    EXPECT_EQ(mgr->redo(&lib), -8002);
    EXPECT_EQ(delegate.calls, std::vector<std::string>{"redo1"});
    EXPECT_TRUE(lib.calls().empty());
    EXPECT_EQ(mgr->nextOperation(true), Mgr::kSetParameter);

    // Declining falls back to the replay, which sees what capture stored.
    delegate.redoStatus = -3;
    EXPECT_EQ(mgr->redo(&lib), 0);
    EXPECT_EQ(lib.calls()[0], "setParamValue(0,\"block0\",\"gain\",0.2,0x40000000)");
    EXPECT_EQ(delegate.unlockedCalls, 0);
}

// A handler of the change notification may read the history on the same
// thread while undo still holds its lock.
TEST_F(ReplayTest, ChangeHandlerMayReadTheHistory) {
    make();
    paramEdit(0.1f, 0.2f);
    paramEdit(0.2f, 0.3f);
    std::vector<int32_t> seen;
    changes.onPost = [&] { seen.push_back(mgr->nextOperation(true)); };
    ASSERT_EQ(mgr->undo(&lib), 0);
    changes.onPost = nullptr;
    EXPECT_EQ(seen, std::vector<int32_t>{Mgr::kSetParameter});
}

}  // namespace
}  // namespace undo_test

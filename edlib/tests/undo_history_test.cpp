// Saving and restoring the history as MessagePack.

#include <gtest/gtest.h>

#include <string>

#include "corelib/serialization/JxMsgPack.h"
#include "testsupport/Command.h"
#include "testsupport/TempFolder.h"
#include "undo_fixture.h"

namespace undo_test {
namespace {

using Mgr = JxEdLib_UndoMgr;

std::string bufferHex(const JxBuffer& b) { return hexBytes(b.data(), b.length()); }

class HistoryTest : public UndoFixture {
protected:
    // A history of mixed kinds and value types, with two steps undone so
    // that it holds redo steps too.
    void buildHistory() {
        paramEdit(0.25f, 0.75f, 0x3u);
        mgr->beginRecord(Mgr::kSetDeviceSetting,
                         dict({{"paramID", "Crème"}, {"undoValue", int32_t(-7)}}));
        // The record mixes a negative undo value with an unsigned one that does not fit in 16
        // bits, and its ID holds a non-ASCII letter.
        mgr->commitRecord(JxVariant(uint32_t(70000)));
        JxVariant loc = dict({{"dsp", 0}, {"position", 3}});
        JxVariant path;
        path.makeArray();
        path.append(JxVariant("a"));
        path.append(JxVariant(true));
        path.append(JxVariant());
        mgr->beginRecord(Mgr::kMoveItem, dict({{"dsp", 1}, {"item", "block4"}, {"undoValue", loc},
                                               {"targetLoc", path}, {"Ka:pasteTargetEmpty", false}}));
        // Committing null leaves the saved record without a "value" key, as the key list of slot 3
        // in the last test shows.
        mgr->commitRecord(JxVariant());
        // Preset bytes with zeros inside and one that is not text.
        mgr->beginRecord(Mgr::kLoadPreset,
                         dict({{"uri", "/p/x.kpr"},
                               {"undoValue", bytes({'j', 'x', 0, 0, 0, 12, 0xff, 0})},
                               {"Ka:dspStateForUndo", bytes({0xc3, 0x28, 0x00})},
                               {"Ka:dspStateForRedo", bytes({'a', 'b', 'c'})}}));
        mgr->commitRecord(JxVariant());
        paramEdit(0.5f, 0.125f);
        // Five records fill slots 1 to 5. Two undos move the current slot from 5 to 3, so the
        // preset load and the last parameter edit become the redo steps.
        ASSERT_EQ(mgr->undo(&lib), 0);
        ASSERT_EQ(mgr->undo(&lib), 0);
    }

    // Every undo, every redo, then every undo again, as the calls they make.
    std::vector<std::string> walk(JxEdLib_UndoMgr& m) {
        // A fresh librarian keeps the calls of earlier undos out of the result. On the history
        // built above, the three loops undo 3 steps, redo 5 and undo 5. The manager is left fully
        // undone, so anything that depends on its position must be read before the walk.
        RecordingLibrarian walker;
        while (m.undo(&walker) >= 0) {}
        while (m.redo(&walker) >= 0) {}
        while (m.undo(&walker) >= 0) {}
        return walker.calls();
    }
};

TEST_F(HistoryTest, RestoredHistoryEqualsTheSavedOne) {
    make();
    buildHistory();
    JxBuffer saved;
    int32_t current = -1;
    ASSERT_EQ(mgr->saveHistory(saved, current), 0);
    ASSERT_GT(saved.length(), 0u);

    JxEdLib_UndoMgr restored(nullptr, &centre);
    // Building the history has posted too; the reset leaves only the post made by the restore to
    // be counted.
    changes.posts = 0;
    ASSERT_EQ(restored.restoreHistory(saved, current), 0);
    EXPECT_EQ(changes.posts.load(), 1);
    // Compared before either history is walked, because walking moves the current position.
    EXPECT_EQ(restored.nextOperation(false), mgr->nextOperation(false));
    EXPECT_EQ(restored.nextOperation(true), mgr->nextOperation(true));

    // Saving again gives the same bytes: every record, key and value came
    // back, buffers whole and text as text.
    JxBuffer again;
    int32_t againCurrent = -1;
    ASSERT_EQ(restored.saveHistory(again, againCurrent), 0);
    EXPECT_EQ(againCurrent, current);
    EXPECT_EQ(bufferHex(again), bufferHex(saved));

    const auto expected = walk(*mgr);
    EXPECT_EQ(walk(restored), expected);
    // Equal walks alone would also pass if both lost the same data. This pins the preset to all
    // eight of its bytes, past the zeros inside: 'j' and 'x' are 6a 78, and 12 is 0c.
    EXPECT_NE(std::find(expected.begin(), expected.end(), "setPresetData(6a780000000cff00)"),
              expected.end());
}

TEST_F(HistoryTest, UnreadableBytesLeaveAnEmptyHistory) {
    make();
    buildHistory();
    JxBuffer saved;
    int32_t current = 0;
    ASSERT_EQ(mgr->saveHistory(saved, current), 0);

    JxBuffer truncated(saved.data(), saved.length() - 1);
    // MessagePack never uses 0xc1 as a format byte, so this fails at the first byte, whereas the
    // truncated copy fails only at its end.
    const uint8_t malformed[] = {0xc1};
    JxBuffer malformedBytes(malformed, 1);
    JxBuffer notAnArray;
    // A well-formed message whose top level is a map: it parses, and is refused only for not being
    // an array.
    ASSERT_TRUE(writeMsgPack(dict({{"operation", 1}}), notAnArray, 0));
    JxBuffer empty;
    const std::pair<const char*, const JxBuffer*> cases[] = {
        {"empty", &empty}, {"truncated", &truncated},
        {"malformed", &malformedBytes}, {"a map", &notAnArray}};
    for (const auto& [name, in] : cases) {
        SCOPED_TRACE(name);
        // Rebuilt for each case, since the failed restore before it left nothing; without this the
        // later cases could not show that old steps are discarded.
        buildHistory();
        changes.posts = 0;
        EXPECT_EQ(mgr->restoreHistory(*in, current), -4);
        // Observers are told even though the restore failed, because the history they knew is
        // gone.
        EXPECT_EQ(changes.posts.load(), 1);
        EXPECT_EQ(mgr->nextOperation(false), Mgr::kNone);
        EXPECT_EQ(mgr->nextOperation(true), Mgr::kNone);
        // The walk logs no call at all, not even setPresetModified().
        EXPECT_TRUE(walk(*mgr).empty());
    }
}

TEST_F(HistoryTest, ShortRingAndOutOfRangeIndex) {
    // Two slots given, the second a setting change; an integer where a
    // record should be; everything else missing.
    JxVariant ring;
    ring.makeArray();
    ring.append(dict({{"operation", 0}}));
    ring.append(dict({{"operation", 3}, {"paramID", "x"}, {"undoValue", 1}, {"value", 2}}));
    ring.append(JxVariant(int32_t(3)));
    JxBuffer in;
    ASSERT_TRUE(writeMsgPack(ring, in, 0));
    make();
    // The ring has 65 slots, so all three indices mean slot 1: 66 - 65 = 1 and -64 + 65 = 1. The
    // negative one matters because -64 % 65 is still -64 in C++.
    for (int32_t index : {66, -64, 1}) {
        SCOPED_TRACE(index);
        ASSERT_EQ(mgr->restoreHistory(in, index), 0);
        JxBuffer out;
        int32_t current = -1;
        ASSERT_EQ(mgr->saveHistory(out, current), 0);
        EXPECT_EQ(current, 1);
        // The integer in slot 2 counts as an empty slot, so there is nothing to redo after slot 1.
        EXPECT_EQ(mgr->nextOperation(true), Mgr::kNone);
        // One step walked down, up and down again: undo value 1, new value 2, then 1 once more,
        // each followed by marking the preset modified.
        EXPECT_EQ(walk(*mgr), (std::vector<std::string>{
                                  "setDeviceSetting(\"x\",1,0x40000000)", "setPresetModified(true)",
                                  "setDeviceSetting(\"x\",2,0x40000000)", "setPresetModified(true)",
                                  "setDeviceSetting(\"x\",1,0x40000000)", "setPresetModified(true)"}));
    }
}

TEST_F(HistoryTest, SavedHistoryIsPlainMessagePack) {
    make();
    buildHistory();
    JxBuffer saved;
    int32_t current = -1;
    ASSERT_EQ(mgr->saveHistory(saved, current), 0);
    testsupport::TempFolder dir("kasmo-undo");
    // Built from pointer and length, so zero bytes in the MessagePack data do not cut the file
    // short.
    dir.write("history.bin", std::string(reinterpret_cast<const char*>(saved.data()), saved.length()));
    // Prints every non-empty slot, keys sorted, text keys without their NUL.
    const char* script =
        "import msgpack, sys\n"
        "ring = msgpack.unpackb(open(sys.argv[1], 'rb').read(), raw=True)\n"
        "assert isinstance(ring, list) and len(ring) == 65\n"
        "for i, r in enumerate(ring):\n"
        "    assert isinstance(r, dict) and all(k.endswith(b'\\0') for k in r)\n"
        "    if r[b'operation\\0'] == 0: continue\n"
        "    keys = sorted(k[:-1].decode() for k in r)\n"
        "    v = r.get(b'value\\0', r.get(b'undoValue\\0'))\n"
        "    if isinstance(v, bytes): v = v.hex()\n"
        "    elif isinstance(v, float): v = round(v, 4)\n"
        "    elif isinstance(v, dict): v = sorted((k[:-1].decode(), x) for k, x in v.items())\n"
        "    print(i, r[b'operation\\0'], ','.join(keys), v)\n";
    // Standard error joins the output, so a failed assert or a missing module in the script shows
    // up in the failure message.
    const auto [status, output] =
        testsupport::runPython(script, testsupport::shellQuote(dir / "history.bin") + " 2>&1");
    EXPECT_EQ(status, 0) << output;
    // Slots 3 and 4 have no "value", so the script prints their undo value: the location's pairs
    // and the preset bytes in hex. Slot 0 is empty and skipped, and the undone steps 4 and 5 are
    // still saved.
    EXPECT_EQ(output,
              "1 1 dsp,flags,group,operation,paramID,undoValue,value 0.75\n"
              "2 3 operation,paramID,undoValue,value 70000\n"
              "3 4 Ka:pasteTargetEmpty,dsp,item,operation,targetLoc,undoValue [('dsp', 0), ('position', 3)]\n"
              "4 8 Ka:dspStateForRedo,Ka:dspStateForUndo,operation,undoValue,uri 6a780000000cff00\n"
              "5 1 dsp,flags,group,operation,paramID,undoValue,value 0.125\n");
    // Slot 3 is the last step not undone; a restore needs this number next to the bytes to tell
    // undo steps from redo steps.
    EXPECT_EQ(current, 3);
}

}  // namespace
}  // namespace undo_test

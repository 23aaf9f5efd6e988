// What the Editor service puts on the wire for every operation, and what it
// leaves with the Notify service before and after.
#include <gtest/gtest.h>

#include <functional>
#include <sstream>
#include <string>

#include "EditorRig.h"
#include "testsupport/Command.h"

namespace {

using Call = std::function<int32_t(KasmoEditorService&)>;

// Three tests in this file send this value. "System" is left empty on purpose of coverage: the
// putGlobalSettings row expects it to go out as an empty list under key 2, while "EQ" with LowFreq
// 100.0 becomes [{190: 100.0}] under key 1. Changing a value here means changing that row's
// literal as well.
JxVariant settingsToPut() {
    JxVariant s;
    s.makeDictionary();
    s["DSP"].makeDictionary();
    s["DSP"]["ReturnType"] = JxVariant(int32_t(2));
    s["EQ"].makeDictionary();
    s["EQ"]["LowFreq"] = JxVariant(100.0f);
    s["System"].makeDictionary();
    s["Tuner"].makeDictionary();
    s["Tuner"]["RefFreq"] = JxVariant(442.0f);
    return s;
}

// One call together with the requests it must send, in sending order. The literals are pasted into
// a Python script as source, so they must be valid Python, their key order counts, and they may
// call the script's packb helper.
struct WireRow {
    const char* name;
    Call call;
    // Each request as "op: python literal of the argument value".
    std::vector<std::pair<int, std::string>> requests;
};

// Block 7 sits in slot 3; 255 and 253 are the input and output.
std::vector<WireRow> wireRows() {
    // Static, so the lambda below can name it without a capture and it still exists when the row
    // runs, after wireRows() has returned. The length is given explicitly because the bytes are
    // binary rather than text.
    static JxBuffer editBytes("\x81\x01\x02", 3);
    return {
        {"selectPreset", [](auto& e) { return e.selectPreset(2, 17); }, {{20, "{107: 2, 108: 17}"}}},
        {"putEditBuffer", [](auto& e) { return e.putEditBuffer(editBytes); }, {{21, "{110: b'\\x81\\x01\\x02'}"}}},
        {"getEditBuffer",
         [](auto& e) {
             // This one call sends two requests, operation 23 and then 22, both with nil
             // arguments. That is why a row holds a list of requests rather than a single one.
             JxBuffer b;
             KasmoEditBufferState s;
             return e.getEditBuffer(b, &s);
         },
         {{23, "None"}, {22, "None"}}},
        {"getDspLoad", [](auto& e) { float f; return e.getDspLoad(f); }, {{23, "None"}}},
        {"getCurrentPresetLocation", [](auto& e) { int32_t a, b; return e.getCurrentPresetLocation(a, b); },
         {{23, "None"}}},
        {"getSetting", [](auto& e) { JxVariant v; return e.getSetting(16, v); }, {{24, "{118: 16}"}}},
        {"setSetting 27 as bool", [](auto& e) { return e.setSetting(27, JxVariant(int32_t(1))); },
         {{25, "{118: 27, 119: True}"}}},
        {"setSetting", [](auto& e) { return e.setSetting(16, JxVariant(120.5f)); }, {{25, "{118: 16, 119: 120.5}"}}},
        {"getEqSetting", [](auto& e) { JxVariant v; return e.getEqSetting(190, v); }, {{24, "{118: 190}"}}},
        {"setEqSetting", [](auto& e) { return e.setEqSetting(191, JxVariant(0.75f)); },
         {{25, "{118: 191, 119: 0.75}"}}},
        {"setBlockParam", [](auto& e) { return e.setBlockParam(7, true, 300, JxVariant(0.25f)); },
         {{30, "{98: 3, 29: True, 26: 0, 28: 300, 119: 0.25}"}}},
        {"getSwitchAssignments", [](auto& e) { KasmoSwitchAssignments r; return e.getSwitchAssignments(0, r); },
         {{33, "{102: 1}"}}},
        {"getControllerAssignment",
         [](auto& e) { KasmoControllerAssignment r; return e.getControllerAssignment(7, false, 2, r); },
         {{36, "{98: 3, 26: 0, 29: False, 28: 2}"}}},
        {"assignParamController", [](auto& e) { return e.assignParamController(7, true, 4, 5); },
         {{37, "{98: 3, 29: True, 26: 0, 28: 4, 74: 5, 71: 0}"}}},
        {"assignBypassController", [](auto& e) { return e.assignBypassController(7, 3); },
         {{37, "{98: 3, 95: 5, 96: 300, 74: 3, 71: 0}"}}},
        {"insertBlock", [](auto& e) { KasmoBlockInfo i; return e.insertBlock(4, 2, 41, i, 9); },
         {{39, "{98: 5, 99: {19: 6, 20: {24: {23: False, 25: 41, 26: -1}, 9: 2, 10: True}}}"}}},
        {"insertBlock type 22", [](auto& e) { KasmoBlockInfo i; return e.insertBlock(0, 22, 12, i, 10); },
         {{39, "{98: 1, 99: {19: 7, 20: {8: 12, 9: 22, 10: False}}}"}}},
        {"insertBlock type 30", [](auto& e) { KasmoBlockInfo i; return e.insertBlock(9, 30, 3, i, 11); },
         {{39, "{98: 10, 99: {19: 6, 20: {24: {23: False, 25: 3, 26: -1}, 9: 0, 10: True}}}"}}},
        {"changeBlockModel", [](auto& e) { KasmoBlockInfo i; return e.changeBlockModel(7, 0, 55, i); },
         {{40, "{98: 3, 100: {23: False, 25: 55, 26: -1}}"}}},
        {"setBlockEnabled", [](auto& e) { return e.setBlockEnabled(7, false); }, {{41, "{98: 3, 59: False}"}}},
        {"setFlowInput", [](auto& e) { return e.setFlowInput(255, 2); }, {{42, "{98: 0, 51: 2}"}}},
        {"setFlowOutput", [](auto& e) { return e.setFlowOutput(253, 1); }, {{42, "{98: 11, 52: 1}"}}},
        {"getBlockInfo", [](auto& e) { KasmoBlockInfo i; return e.getBlockInfo(253, i); }, {{45, "{98: 11}"}}},
        {"assignFootswitch", [](auto& e) { return e.assignFootswitch(2, 7); }, {{56, "{98: 3, 102: 2}"}}},
        {"unassignFootswitch", [](auto& e) { return e.unassignFootswitch(2, 7); }, {{57, "{98: 3, 102: 2}"}}},
        {"setFootswitchMomentary", [](auto& e) { return e.setFootswitchMomentary(4, true); },
         {{58, "{102: 4, 65: True}"}}},
        {"setFootswitchLabel", [](auto& e) { return e.setFootswitchLabel(4, JxString("Lead|Solo")); },
         {{59, "{102: 4, 109: b'Lead|Solo\\x00'}"}}},
        {"clearFootswitchLabel", [](auto& e) { return e.clearFootswitchLabel(4); }, {{60, "{102: 4}"}}},
        {"setFootswitchColor", [](auto& e) { return e.setFootswitchColor(4, 0x00FF8800u); },
         {{61, "{102: 4, 66: 16746496}"}}},
        {"clearFootswitchColor", [](auto& e) { return e.clearFootswitchColor(4); }, {{62, "{102: 4}"}}},
        {"setControllerMin", [](auto& e) { return e.setControllerMin(7, true, 1, JxVariant(0.1f)); },
         {{65, "{98: 3, 29: True, 26: 0, 28: 1, 119: 0.1}"}}},
        {"setControllerMax", [](auto& e) { return e.setControllerMax(7, false, 0, JxVariant(int32_t(70000))); },
         {{66, "{98: 3, 29: False, 26: 0, 28: 0, 119: 70000}"}}},
        {"storePreset",
         [](auto& e) { return e.storePreset(1, 5, JxString("Crunch Rhythm With Long Tail!")); },
         {{71, "{107: 1, 108: 5, 109: b'Crunch Rhythm With Long Ta\\x00'}"}}},
        {"getAllSettings", [](auto& e) { bool f; JxVariant l; return e.getAllSettings(f, l); }, {{76, "{}"}}},
        {"resetGlobalEq", [](auto& e) { bool f; JxVariant l; return e.resetGlobalEq(f, l); }, {{77, "{}"}}},
        {"selectBlock by fallback", [](auto& e) { return e.selectBlock(99, 0, 6); }, {{78, "{98: 7}"}}},
        {"getGlobalSettings", [](auto& e) { JxVariant s; return e.getGlobalSettings(s); }, {{85, "{}"}}},
        {"putGlobalSettings",
         [](auto& e) {
             // The expected argument is packed twice: key 110 holds a byte string that is itself
             // the packed settings, hence the nested packb in the literal.
             JxVariant s = settingsToPut();
             return e.putGlobalSettings(s);
         },
         {{86, "{110: packb({0: [{154: 2}], 1: [{190: 100.0}], 2: [], 3: [{3: 442.0}]})}"}}},
        {"selectSnapshot", [](auto& e) { return e.selectSnapshot(2); }, {{88, "{92: 2}"}}},
        {"renameSnapshot", [](auto& e) { return e.renameSnapshot(1, JxString("Verse and Chorus")); },
         {{89, "{92: 1, 109: b'Verse and \\x00'}"}}},
        {"copySnapshot", [](auto& e) { return e.copySnapshot(); }, {{90, "{}"}}},
        {"pasteSnapshot", [](auto& e) { return e.pasteSnapshot(); }, {{91, "{}"}}},
        {"setSwitchPosition", [](auto& e) { return e.setSwitchPosition(7, 1); }, {{96, "{98: 3, 95: 1}"}}},
        {"setSwitchWait", [](auto& e) { return e.setSwitchWait(7, 500); }, {{97, "{98: 3, 96: 500}"}}},
        {"setSnapshotColor", [](auto& e) { return e.setSnapshotColor(3, 6); }, {{98, "{92: 3, 66: 6}"}}},
        {"getMidiClock", [](auto& e) { bool f; return e.getMidiClock(f); }, {{99, "{}"}}},
        {"setBlockSnapshotBypass", [](auto& e) { return e.setBlockSnapshotBypass(7, true); },
         {{102, "{98: 3, 59: True}"}}},
        {"removeBlock", [](auto& e) { return e.removeBlock(7); }, {{28, "{98: 3}"}}},
    };
}

// Two lowercase digits per byte without separators, the same form as Python's bytes.hex(), because
// the script compares the two strings directly. For example, byte 129 gives digits[8] and
// digits[1], so "81".
std::string hex(const std::vector<uint8_t>& bytes) {
    static const char* digits = "0123456789abcdef";
    std::string out;
    for (uint8_t b : bytes) {
        out += digits[b >> 4];
        out += digits[b & 15];
    }
    return out;
}

// Every operation's request, byte for byte, against python3-msgpack packing
// {102: sequence, 100: op, 101: arguments} in the order of the tag positions.
TEST(EditorWire, EveryOperationMatchesReferencePacker) {
    EditorRig rig;
    // The rows share one rig, so this single mapping serves them all: calls naming block 7 are
    // expected to send slot 3 under key 98.
    rig.editor.setBlockAtSlot(3, 7);
    std::ostringstream script;
    // Both packer options matter for a byte comparison. Without use_single_float Python floats
    // would take eight bytes instead of four, and with use_bin_type byte strings would get the bin
    // header instead of the raw string one.
    script << "import msgpack, sys\n"
              "def packb(v): return msgpack.packb(v, use_bin_type=False, use_single_float=True)\n"
              "rows = [\n";
    // Gets one entry per request, not per row, so that output line i of the script belongs to
    // names[i]. getEditBuffer therefore appears twice.
    std::vector<std::string> names;
    // Position in rig.bodies() of the next request to check. The list keeps growing over the whole
    // test, so the index runs on from row to row.
    size_t index = 0;
    for (const WireRow& row : wireRows()) {
        // Only negative results count as failures here, as this test is about the bytes sent. The
        // step tests below ask for exactly 0.
        const int32_t rc = row.call(rig.editor);
        EXPECT_GE(rc, 0) << row.name;
        const auto bodies = rig.bodies();
        // Catches both missing and extra requests, and must stop the test because the loop below
        // indexes bodies. After the first two rows index is 2, so getEditBuffer with its two
        // requests must bring the total to 4.
        ASSERT_EQ(index + row.requests.size(), bodies.size()) << row.name;
        for (const auto& [op, args] : row.requests) {
            JxVariant request;
            // A return of 0 is treated as a failed parse. Stopping here keeps the script from
            // being built on a request that could not be read.
            ASSERT_GT(readMsgPack(bodies[index].data(), uint32_t(bodies[index].size()), request, false), 0u);
            // The sequence number is taken from the request under test and handed to the reference
            // packer. Its encoding is thus compared, but its value is not checked; the operation
            // and the arguments come from the table.
            const uint32_t seq = request[tag(102)].toUInt32();
            script << "  (" << seq << ", " << op << ", " << args << ", '" << hex(bodies[index]) << "'),\n";
            names.push_back(row.name);
            ++index;
        }
    }
    // Python dictionaries keep insertion order, so the envelope is packed as 102, 100, 101 and the
    // arguments in the order of the literal. A request with the right values in another key order
    // is reported as a mismatch.
    script << "]\n"
              "for seq, op, args, got in rows:\n"
              "  want = packb({102: seq, 100: op, 101: args}).hex()\n"
              "  print('ok' if want == got else 'want ' + want + ' got ' + got)\n";
    // One Python run handles the whole table, after every call has been made. A script that cannot
    // run, for instance for a malformed literal, fails here with its output shown.
    const auto result = testsupport::runPython(script.str());
    ASSERT_EQ(0, result.status) << result.output;
    std::istringstream lines(result.output);
    std::string line;
    // Declared outside the loop because the count is needed afterwards: the check in the loop
    // stops surplus output from indexing past names, and the last check catches output that ended
    // early.
    size_t i = 0;
    for (; std::getline(lines, line); ++i) {
        ASSERT_LT(i, names.size());
        EXPECT_EQ("ok", line) << names[i];
    }
    EXPECT_EQ(names.size(), i);
}

// --- before and after steps ---------------------------------------------------------

struct Ignore {
    uint32_t code;
    bool once;
    uint32_t timeout;
    // Compares code, once and timeout together, which lets the tests compare whole vectors. Order
    // and duplicates in a list therefore count too.
    bool operator==(const Ignore&) const = default;
};

// Lets GoogleTest print entries readably when a comparison fails, for example {2019, once, 1000}
// or {22, repeated, 1000}.
std::ostream& operator<<(std::ostream& os, const Ignore& i) {
    return os << "{" << i.code << (i.once ? ", once, " : ", repeated, ") << i.timeout << "}";
}

// Copies the entries in the order the Notify service lists them, so the expected lists must follow
// that order. The copy stays valid for later comparison when the service's own list changes.
std::vector<Ignore> ignores(KasmoNotifyService& n) {
    std::vector<Ignore> out;
    for (const auto& e : n.ignoreEntries()) out.push_back({e.code, e.once, uint32_t(e.timeout)});
    return out;
}

// Five rows below, covering controller, footswitch and label changes, expect exactly this list.
// Code 32 is not in it, so an added entry for 32 would fail them.
const std::vector<Ignore> kAssignmentEvents = {{31, false, 1000}, {33, false, 1000}, {34, false, 1000},
                                               {35, false, 1000}, {36, false, 1000}, {37, false, 1000}};

// The list in left is complete: an empty one means that nothing may remain after the call, not
// that the entries go unchecked.
struct StepRow {
    const char* name;
    Call call;
    std::vector<Ignore> left;   // ignore entries after the call
};

// With the unit's echoes held back, the ignore entries each operation
// leaves; windows and waiters are gone after every call.
TEST(EditorSteps, IgnoreEntriesWindowsAndWaitersPerOperation) {
    const std::vector<StepRow> rows = {
        {"putEditBuffer", [](auto& e) { return e.putEditBuffer(JxBuffer("\x90", 1)); }, {}},
        {"getEditBuffer", [](auto& e) { JxBuffer b; return e.getEditBuffer(b, nullptr); }, {}},
        {"setSetting", [](auto& e) { return e.setSetting(16, JxVariant(99.0f)); }, {{22, false, 1000}}},
        {"setEqSetting", [](auto& e) { return e.setEqSetting(192, JxVariant(1.0f)); }, {{22, false, 1000}}},
        // Not 30: knobs turned on the unit meanwhile must still arrive.
        {"setBlockParam", [](auto& e) { return e.setBlockParam(7, true, 0, JxVariant(0.5f)); },
         {{1001, false, 1000}}},
        {"assignParamController", [](auto& e) { return e.assignParamController(7, true, 0, 4); }, kAssignmentEvents},
        {"assignBypassController", [](auto& e) { return e.assignBypassController(7, 4); }, kAssignmentEvents},
        {"insertBlock", [](auto& e) { KasmoBlockInfo i; return e.insertBlock(5, 2, 4, i, 20); }, {}},
        {"changeBlockModel", [](auto& e) { KasmoBlockInfo i; return e.changeBlockModel(7, 0, 5, i); },
         {{2019, true, 1000}}},
        {"setBlockEnabled", [](auto& e) { return e.setBlockEnabled(7, true); }, {{2019, true, 1000}}},
        {"setFlowInput", [](auto& e) { return e.setFlowInput(255, 1); }, {{1002, false, 1000}, {27, false, 1000}}},
        {"getBlockInfo", [](auto& e) { KasmoBlockInfo i; return e.getBlockInfo(7, i); }, {}},
        {"assignFootswitch", [](auto& e) { return e.assignFootswitch(1, 7); }, kAssignmentEvents},
        {"setFootswitchLabel", [](auto& e) { return e.setFootswitchLabel(1, JxString("A")); }, kAssignmentEvents},
        {"setControllerMax", [](auto& e) { return e.setControllerMax(7, true, 0, JxVariant(1.0f)); },
         kAssignmentEvents},
        {"resetGlobalEq", [](auto& e) { bool f; JxVariant l; return e.resetGlobalEq(f, l); }, {{22, false, 1000}}},
        {"selectBlock", [](auto& e) { return e.selectBlock(7, 0, 0); }, {{39, true, 1000}}},
        {"putGlobalSettings", [](auto& e) { JxVariant s = settingsToPut(); return e.putGlobalSettings(s); }, {}},
        {"renameSnapshot", [](auto& e) { return e.renameSnapshot(0, JxString("X")); }, {{43, true, 1000}}},
        {"pasteSnapshot", [](auto& e) { return e.pasteSnapshot(); }, {}},
        {"setSnapshotColor", [](auto& e) { return e.setSnapshotColor(0, 2); }, {{48, true, 1000}}},
        {"setBlockSnapshotBypass", [](auto& e) { return e.setBlockSnapshotBypass(7, false); }, {{51, true, 1000}}},
        {"removeBlock", [](auto& e) { return e.removeBlock(7); }, {}},
    };
    EditorRig rig;
    // Set once for the whole table, before the first call, since the expected lists describe what
    // remains while the echoes are held back.
    rig.model.setFault(simunit::EditorUnit::Fault::LateEcho);
    for (const StepRow& row : rows) {
        // The rows share one rig, and some of them insert, change or remove blocks. Putting block
        // 7 back in slot 3 keeps each row independent of those before it.
        rig.editor.setBlockAtSlot(3, 7);
        rig.notify.endSuppress();   // a clean list for each row
        const int32_t rc = runSimulated([&] { return row.call(rig.editor); });
        EXPECT_EQ(0, rc) << row.name;
        EXPECT_EQ(row.left, ignores(rig.notify)) << row.name;
        EXPECT_FALSE(rig.notify.suppressing()) << row.name;
        EXPECT_EQ(0u, rig.notify.waiterCount()) << row.name;
    }
}

// Inside the request: the windows and the never-ending entries that the
// "after" steps end, seen by the unit at the moment the request arrives.
TEST(EditorSteps, WindowsAndEntriesHoldWhileTheRequestRuns) {
    EditorRig rig;
    rig.editor.setBlockAtSlot(3, 7);
    // The Notify service's state as copied by the handler while a request is being answered. By
    // the time the call returns, the after steps may already have changed it.
    struct Seen {
        bool suppressing = false;
        std::vector<Ignore> entries;
        size_t waiters = 0;
    };
    Seen seen;
    // Installs a handler for one operation that records the state and answers with an empty body.
    // The handler runs after watch has returned; it refers only to rig and seen, which live as
    // long as the test.
    auto watch = [&](uint8_t op) {
        rig.unit.setOperation(op, [&](const simunit::UnitRequest&) {
            seen.suppressing = rig.notify.suppressing();
            seen.entries = ignores(rig.notify);
            seen.waiters = rig.notify.waiterCount();
            return std::vector<uint8_t>();
        });
    };
    watch(28);
    // The result is dropped, as the handler's empty reply is only there to let the call finish;
    // what counts is the state recorded in seen.
    runSimulated([&] { return rig.editor.removeBlock(7); });
    EXPECT_FALSE(seen.suppressing);
    // Removing a block opens no window but relies on two groups of entries: seven that lapse after
    // 1000, and three that hold until they are cleared. The step table expects none of the ten to
    // remain after a successful call.
    std::vector<Ignore> want;
    for (uint32_t c : {23u, 1000u, 1001u, 1002u, 1003u, 1004u, 1005u}) want.push_back({c, false, 1000});
    for (uint32_t c : {2016u, 33u, 34u}) want.push_back({c, false, KasmoNotifyService::kUntilCleared});
    EXPECT_EQ(want, seen.entries);
    // The waiter must already be registered when the request arrives, so that a notification sent
    // before the reply is not missed.
    EXPECT_EQ(1u, seen.waiters);

    // No reset of seen is needed here, because the handler overwrites all its fields. The exact
    // comparison below also shows that removeBlock's entries, such as 1000, are gone by now.
    watch(20);
    runSimulated([&] { return rig.editor.selectPreset(0, 1); });
    want.clear();
    for (uint32_t c : {34u, 22u, 39u, 42u, 46u, 2019u, 25u, 33u, 27u, 2013u, 36u}) {
        want.push_back({c, false, KasmoNotifyService::kUntilCleared});
    }
    EXPECT_EQ(want, seen.entries);
    // These entries have no timeout to end them, so an empty list right after the call shows that
    // selectPreset cleared them itself.
    EXPECT_TRUE(ignores(rig.notify).empty());

    // These four operations hold a suppression window during the request instead of being checked
    // by their entries.
    for (uint8_t op : {21, 39, 71, 86}) {
        watch(op);
        // Without this reset, a request that never reached its handler would pass on the true left
        // by the previous operation.
        seen = Seen();
        runSimulated([&] {
            KasmoBlockInfo info;
            JxVariant s = settingsToPut();
            // Each case must send the operation being watched; the default stands for 86. An
            // operation added to the loop needs its own case, or it would run putGlobalSettings.
            switch (op) {
            case 21: return rig.editor.putEditBuffer(JxBuffer("\x90", 1));
            case 39: return rig.editor.insertBlock(1, 2, 3, info, 30);
            case 71: return rig.editor.storePreset(0, 1, JxString("x"));
            default: return rig.editor.putGlobalSettings(s);
            }
        });
        // The pair of checks needs both moments: true while the unit handles the request, false
        // once the call is back. The cast prints the operation as a number, since a uint8_t would
        // be streamed as a character.
        EXPECT_TRUE(seen.suppressing) << int(op);
        EXPECT_FALSE(rig.notify.suppressing()) << int(op);
    }
}

// A failed request still ends its window but leaves its waiter behind, so a
// later wait for that code returns at once when the code came in between.
TEST(EditorSteps, FailedRequestsEndWindowsAndLeaveWaiters) {
    struct Row {
        const char* name;
        uint8_t op;
        Call call;
        // Code of the single waiter the failed call leaves behind.
        uint32_t waiter;   // 0: none
    };
    const std::vector<Row> rows = {
        {"putEditBuffer", 21, [](auto& e) { return e.putEditBuffer(JxBuffer("\x90", 1)); }, 21},
        {"removeBlock", 28, [](auto& e) { return e.removeBlock(7); }, 2016},
        {"insertBlock", 39, [](auto& e) { KasmoBlockInfo i; return e.insertBlock(1, 2, 3, i, 40); }, 2012},
        {"changeBlockModel", 40, [](auto& e) { KasmoBlockInfo i; return e.changeBlockModel(7, 0, 3, i); }, 2012},
        {"pasteSnapshot", 91, [](auto& e) { return e.pasteSnapshot(); }, 44},
        {"storePreset", 71, [](auto& e) { return e.storePreset(0, 3, JxString("n")); }, 0},
        {"putGlobalSettings", 86, [](auto& e) { JxVariant s = settingsToPut(); return e.putGlobalSettings(s); }, 0},
    };
    for (const Row& row : rows) {
        // A fresh rig per row, because a waiter left by one failure would otherwise be counted in
        // the next row.
        EditorRig rig;
        rig.editor.setBlockAtSlot(3, 7);
        // The unit refuses the next request with -19, and the caller must see the mapped -8611
        // rather than the unit's own code.
        rig.model.failNext(-19);
        EXPECT_EQ(-8611, row.call(rig.editor)) << row.name;
        EXPECT_FALSE(rig.notify.suppressing()) << row.name;
        EXPECT_EQ(row.waiter != 0 ? 1u : 0u, rig.notify.waiterCount()) << row.name;
        // Makes sure the refusal hit the operation the row is about, and that nothing was sent
        // after it.
        ASSERT_EQ(row.op, rig.unit.requests().back().op);
        if (row.waiter != 0) {
            // Codes above 2000 are produced through a flow change, whose last argument is the code
            // less 2002: 2012 is sent as 10 and 2016 as 14. The others, 21 and 44, are sent under
            // their own number.
            if (row.waiter > 2000) {
                rig.source.flowChange(26, 0, row.waiter - 2002);
            } else {
                rig.source.send(row.waiter, {});
            }
            // Must come before the wait: with a timeout of 0, waitFor has no time left for a
            // notification still on its way.
            rig.drainNotifications();
            // Succeeds without waiting only because the waiter left by the failed call has already
            // taken note of the code.
            EXPECT_EQ(0, rig.notify.waitFor(row.waiter, 0)) << row.name;
        }
    }
}

}  // namespace

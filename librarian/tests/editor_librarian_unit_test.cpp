#include "EditorLibrarianRig.h"

#include <algorithm>

namespace editor_librarian_unit_test {
using namespace edlibrig;
using edlibrig::LibrarianRig;  // not the services rig of the same name

namespace {

struct UnitConnected : ConnectedRig {
    void send(uint32_t code, std::vector<uint8_t> data) { source.send(code, data); }
    // Plays slot (setlist, preset) through the librarian.
    void play(int32_t setlist, int32_t preset) {
        EXPECT_GE(ui([&] {
            const int32_t r = lib.loadPreset(JxString::formatted("jxdevice://0x%08x:/preset/%d/%d", kModel, setlist,
                                                                 preset),
                                             0);
            settleEvents(600);
            return r;
        }),
                  0);
    }
};

// A payload the Notify service reads one level down (key 106).
std::vector<uint8_t> location(int32_t setlist, int32_t preset) {
    simunit::UnitPacker p;
    return p.map(1).key(106).map(2).key(107).i32(setlist).key(108).i32(preset).take();
}

}  // namespace

TEST(EditorLibrarianUnit, AKnobOnTheUnitReachesTheClientAndOtherBuffersStayQuiet) {
    UnitConnected rig;
    rig.acts.knob(1, 0, true, simunit::EditorUnit::Value::real(0.8f));
    rig.run(600);
    bool seen = false;
    for (auto& p : rig.client.named(kNotifyParamChanged)) {
        if (text(p.payload["groupID"]) == "block0" && text(p.payload["paramID"]) == "Gain") {
            seen = true;
            EXPECT_TRUE(p.payload["onDevice"].toBool());
            EXPECT_FLOAT_EQ(0.8f, variantToFloat(p.payload["value"], -1));
        }
    }
    EXPECT_TRUE(seen);

    // The forward filter: the sender decides for edit-buffer names only.
    rig.client.take();
    JxVariant payload;
    payload.makeDictionary();
    int other = 0;
    rig.lib.notificationCenter().postNotification(kNotifyParamChanged, &other, payload);
    rig.lib.notificationCenter().postNotification(kNotifyParamChanged, rig.lib.currentContext(), payload);
    rig.lib.notificationCenter().postNotification(kNotifyDeviceSettingChanged, nullptr, payload);
    rig.lib.notificationCenter().postNotification(kNotifyTunerEnable, nullptr, payload);
    rig.lib.notificationCenter().postNotification(kNotifyServiceClosing, &other, payload);
    const std::vector<std::string> expected = {kNotifyParamChanged, kNotifyDeviceSettingChanged};
    EXPECT_EQ(expected, rig.client.names());
    EXPECT_TRUE(rig.lib.hasServices());

    // Tuner readings: an integer "cents" counts as none.
    struct Tuner : IEdLibTunerDelegate {
        void tunerReading(int32_t n, float c, uint32_t) override {
            note = n;
            cents = c;
        }
        int32_t note = -1;
        float cents = -1;
    } tuner;
    rig.lib.setTunerDelegate(&tuner, 0);
    JxVariant reading;
    reading.makeDictionary();
    reading["note"] = JxVariant(int32_t(9));
    reading["cents"] = JxVariant(int32_t(12));
    rig.lib.notificationCenter().postNotification(kNotifyTunerValue, nullptr, reading);
    EXPECT_EQ(9, tuner.note);
    EXPECT_EQ(0.0f, tuner.cents);
    reading["cents"] = JxVariant(-3.5f);
    rig.lib.notificationCenter().postNotification(kNotifyTunerValue, nullptr, reading);
    EXPECT_EQ(-3.5f, tuner.cents);
    rig.lib.setTunerDelegate(nullptr, 0);
}

TEST(EditorLibrarianUnit, TwoUnitSideChangesMakeOneHardwareEntry) {
    UnitConnected rig;
    rig.symbolsLoaded();
    ASSERT_EQ(0, rig.lib.undoOperationType(false));
    rig.acts.newModel(3, uint32_t(rig.symbols.findModelIndex("Model119")));
    rig.run(600);
    rig.acts.newModel(4, uint32_t(rig.symbols.findModelIndex("Model472")));
    rig.run(600);
    ASSERT_EQ(JxEdLib_UndoMgr::kHardwareChanges, rig.lib.undoOperationType(false));
    ASSERT_GE(rig.ui([&] { return rig.lib.undo(); }), 0);
    EXPECT_EQ(0, rig.lib.undoOperationType(false));
}

// Footswitch assignments made after the unit loaded its preset are in the
// form the unit hands out: read again from it, both blocks are still on FS3.
TEST(EditorLibrarianUnit, AssignmentsMadeAfterALoadAreReadBackFromTheUnit) {
    UnitConnected rig;
    rig.model.setEditBuffer(rig.unitForm());
    rig.source.presetLoad(0);   // loaded on the unit's panel
    rig.run();
    const std::vector<std::string> keys = {"dsp0.block0.@fs_index", "dsp0.block1.@fs_index"};
    for (const std::string& key : keys) {
        EXPECT_EQ(0, rig.ui([&] {
            return rig.lib.setParamValue(-1, JxVariant("footswitch"), JxVariant(key.c_str()), JxVariant(uint8_t(3)),
                                         kUI);
        })) << key;
    }
    ASSERT_EQ(2u, rig.model.footswitch(3).items.size());
    // The unit has the editor read its assignments again.
    const size_t reads = rig.editorRequests(22);
    rig.source.refresh();
    rig.run();
    EXPECT_GT(rig.editorRequests(22), reads);
    for (const std::string& key : keys) {
        JxVariant v;
        rig.lib.getParamValue(-1, JxVariant("footswitch"), JxVariant(key.c_str()), v);
        EXPECT_EQ(3u, v.toUInt32()) << key;
    }
}

TEST(EditorLibrarianUnit, StoresSelectsMovesAndRenamesOnTheUnit) {
    UnitConnected rig;
    rig.play(0, 3);
    rig.client.take();
    ASSERT_EQ(0, rig.ui([&] { return rig.lib.setPresetMetaValue("author", "Me"); }));
    ASSERT_TRUE(rig.lib.isPresetModified());

    // A store into the slot being edited: saved now, the library 250 ms later.
    rig.source.presetStored(0, 3);
    rig.run(100);
    EXPECT_EQ(1u, rig.client.named(kNotifyPresetSavedToDevice).size());
    EXPECT_TRUE(rig.client.named(kNotifyPresetChanged).empty());
    EXPECT_FALSE(rig.lib.isPresetModified());
    rig.run(200);
    ASSERT_EQ(1u, rig.client.named(kNotifyPresetChanged).size());

    // A store elsewhere waits for the unit to play that slot.
    rig.client.take();
    rig.source.presetStored(1, 5);
    rig.run(400);
    EXPECT_TRUE(rig.client.take().empty());
    EXPECT_TRUE(rig.lib.savePending());
    rig.source.presetPlaying(1, 5);
    rig.run(400);
    std::vector<std::string> names;
    for (auto& n : rig.client.names())
        if (n == kNotifyPresetSavedToDevice || n == kNotifyPresetChanged || n == kNotifyDevicePresetChanged)
            names.push_back(n);
    const std::vector<std::string> saveOrder = {kNotifyPresetSavedToDevice, kNotifyPresetChanged,
                                                kNotifyDevicePresetChanged};
    EXPECT_EQ(saveOrder, names);
    EXPECT_FALSE(rig.lib.savePending());

    // Our own select comes back with "onDevice" false, one made on the unit with true;
    // either way the history is gone.
    ASSERT_EQ(0, rig.ui([&] { return rig.lib.setParamValue(0, "block0", "Gain", 0.5f, kUI); }));
    rig.client.take();
    rig.play(0, 3);
    auto changed = rig.client.named(kNotifyDevicePresetChanged);
    // One report of our select, never a second one from the reload it starts.
    ASSERT_EQ(1u, changed.size());
    EXPECT_EQ(3u, changed[0].payload["presetIndex"].toUInt32());
    EXPECT_FALSE(changed[0].payload["onDevice"].toBool());
    EXPECT_EQ(0, rig.lib.undoOperationType(false));
    rig.client.take();
    rig.model.setLocation(0, 6);
    rig.send(4, location(0, 6));
    rig.run(600);
    changed = rig.client.named(kNotifyDevicePresetChanged);
    ASSERT_FALSE(changed.empty());
    for (auto& c : changed) {
        EXPECT_TRUE(c.payload["onDevice"].toBool());
        EXPECT_EQ(6u, c.payload["presetIndex"].toUInt32());
    }

    // Moves: the edited preset 6 -> 9 follows; another preset's move does not.
    rig.client.take();
    simunit::UnitPacker move;
    rig.send(7, move.map(1).key(106).map(3).key(107).i32(0).key(108).i32(6).key(122).i32(9).take());
    rig.run(100);
    EXPECT_EQ(1u, rig.client.named(kNotifyPresetMoved).size());
    changed = rig.client.named(kNotifyDevicePresetChanged);
    ASSERT_EQ(1u, changed.size());
    EXPECT_EQ(9u, changed[0].payload["presetIndex"].toUInt32());
    EXPECT_EQ(9, rig.lib.currentContext()->currentPresetIndex());
    rig.client.take();
    simunit::UnitPacker other;
    rig.send(7, other.map(1).key(106).map(3).key(107).i32(0).key(108).i32(1).key(122).i32(2).take());
    rig.run(100);
    EXPECT_EQ(1u, rig.client.named(kNotifyPresetMoved).size());
    EXPECT_TRUE(rig.client.named(kNotifyDevicePresetChanged).empty());

    // A rename of the edited preset renames the edit buffer and leaves the modified flag.
    const bool modified = rig.lib.isPresetModified();
    simunit::UnitPacker rename;
    rig.send(6, rename.map(1).key(106).map(3).key(107).i32(0).key(108).i32(9).key(109).str("Renamed").take());
    rig.run(100);
    ASSERT_EQ(1u, rig.client.named(kNotifyPresetRenamed).size());
    JxVariant name;
    ASSERT_EQ(0, rig.ui([&] { return rig.lib.getPresetMetaValue("name", name); }));
    EXPECT_EQ("Renamed", text(name));
    EXPECT_EQ(modified, rig.lib.isPresetModified());
}

// A select or store the unit never confirmed is given up: when the unit later
// plays or stores that slot itself, it is the unit's act, and the window is
// told so.
TEST(EditorLibrarianUnit, AChangeTheUnitNeverConfirmedIsNotTakenForALaterOneOnTheUnit) {
    const struct Case {
        const char* name;
        bool store;
        int32_t preset;   // the slot asked for, then changed on the unit
        const char* report;
    } cases[] = {{"select", false, 6, kNotifyDevicePresetChanged}, {"store", true, 3, kNotifyPresetSavedToDevice}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        UnitConnected rig;
        rig.play(0, 3);
        const JxString slot = JxString::formatted("jxdevice://0x%08x:/preset/0/%d", kModel, c.preset);
        rig.model.setFault(simunit::EditorUnit::Fault::NoConfirmation);
        EXPECT_LT(rig.ui([&] {
            const int32_t r = c.store ? rig.lib.savePreset(slot) : rig.lib.loadPreset(slot, 0);
            rig.settleEvents(3000);
            return r;
        }),
                  0);
        rig.model.setFault(simunit::EditorUnit::Fault::None);
        rig.client.take();

        rig.model.setLocation(0, c.preset);
        if (c.store) rig.source.presetStored(0, c.preset);
        else rig.send(4, location(0, c.preset));
        rig.run(600);
        const auto reports = rig.client.named(c.report);
        ASSERT_FALSE(reports.empty());
        for (auto& r : reports) {
            EXPECT_EQ(uint32_t(c.preset), r.payload["presetIndex"].toUInt32());
            EXPECT_TRUE(r.payload["onDevice"].toBool());
        }
    }
}

// The program's own writes into other slots (a paste, an import) are no
// save of the preset being edited: it stays where it plays, edits unsaved,
// and the next preset the unit plays is read.
TEST(EditorLibrarianUnit, PresetsWrittenIntoOtherSlotsLeaveTheEditedPresetAlone) {
    UnitConnected rig;
    rig.library.addSetlist("Factory", 8);
    rig.library.addSetlist("User", 8);
    rig.library.setPreset(0, 2, "Copied", rig.unitForm());
    rig.play(0, 3);
    ASSERT_EQ(0, rig.ui([&] { return rig.lib.setPresetMetaValue("author", "Me"); }));
    rig.client.take();
    const auto slot = [](int32_t setlist, int32_t preset) {
        return JxString::formatted("jxdevice://0x%08x:/preset/%d/%d", kModel, setlist, preset);
    };
    for (int32_t target : {0, 1}) {
        JxVariant meta;
        meta.makeDictionary();
        EXPECT_GE(rig.ui([&] { return rig.lib.copyItem(slot(0, 2), slot(1, target), meta, 0); }), 0);
        rig.run(3000);
    }
    EXPECT_EQ("Copied", rig.library.setlists().at(1).presets.at(1).name);
    EXPECT_EQ(0, rig.lib.currentContext()->currentSetlistIndex());
    EXPECT_EQ(3, rig.lib.currentContext()->currentPresetIndex());
    EXPECT_TRUE(rig.lib.isPresetModified()) << "the unsaved edit counts as saved";
    EXPECT_FALSE(rig.lib.savePending());
    EXPECT_TRUE(rig.client.named(kNotifyDevicePresetChanged).empty());
    EXPECT_TRUE(rig.client.named(kNotifyPresetSavedToDevice).empty());

    // A store the unit reports elsewhere, then another slot played: that one
    // is read, not taken for the end of the save.
    rig.source.presetStored(1, 5);
    rig.run(400);
    rig.client.take();
    rig.model.setLocation(1, 6);
    rig.source.presetPlaying(1, 6);
    rig.run(600);
    EXPECT_FALSE(rig.lib.savePending());
    EXPECT_TRUE(rig.client.named(kNotifyPresetSavedToDevice).empty()) << "a change of preset reported as a save";
    EXPECT_FALSE(rig.client.named(kNotifyPresetContentsDidChange).empty()) << "the played preset was not read";
    EXPECT_EQ(6, rig.lib.currentContext()->currentPresetIndex());
}

TEST(EditorLibrarianUnit, SettingsFromTheUnit) {
    UnitConnected rig;
    rig.source.setting(0xFFFF, 0);
    rig.run(50);
    auto posts = rig.client.named(kNotifyDeviceSettingChanged);
    ASSERT_EQ(1u, posts.size());
    EXPECT_TRUE(posts[0].payload["resetAll"].toBool());
    EXPECT_TRUE(posts[0].payload["setting"].isNull());

    rig.client.take();
    rig.source.setting(14, 0);
    rig.run(50);
    posts = rig.client.named(kNotifyDeviceSettingChanged);
    ASSERT_EQ(1u, posts.size());
    EXPECT_EQ("GlobalTempo", text(posts[0].payload["setting"]));
    // The unit's report is what a read now answers, without asking it.
    const size_t reads = rig.editorRequests(24);
    JxVariant v;
    ASSERT_EQ(0, rig.ui([&] { return rig.lib.getDeviceSetting("GlobalTempo", v); }));
    EXPECT_EQ(0, v.toInt32());
    EXPECT_EQ(reads, rig.editorRequests(24));

    rig.client.take();
    rig.source.setting(73, 1);
    rig.run(50);
    EXPECT_TRUE(rig.lib.currentContext()->snapshotModeOne());
    ASSERT_EQ(1u, rig.client.named(kNotifyDeviceSettingChanged).size());
    EXPECT_EQ("SnapshotMode", text(rig.client.named(kNotifyDeviceSettingChanged)[0].payload["setting"]));

    rig.client.take();
    rig.source.setting(16, 133);
    rig.run(50);
    EXPECT_TRUE(rig.client.named(kNotifyDeviceSettingChanged).empty());
    JxVariant tempo;
    ASSERT_EQ(0, rig.ui([&] { return rig.lib.getParamValue(-1, "global", "@tempo", tempo); }));
    EXPECT_EQ(133, int(variantToFloat(tempo, -1)));

    rig.client.take();
    rig.source.midiClock(true);
    rig.run(50);
    posts = rig.client.named(kNotifyDeviceSettingChanged);
    ASSERT_EQ(1u, posts.size());
    EXPECT_EQ("MIDIClock", text(posts[0].payload["setting"]));
}

// A reply the unit sends as a notification, behind a notification that needs
// the librarian mutex, while the UI holds that mutex waiting for the reply.
TEST(EditorLibrarianUnit, AReplyBehindAUnitChangeDoesNotWaitForTheMutex) {
    UnitConnected rig;
    rig.editorEnd.setOperation(30, [&](const simunit::UnitRequest&) {
        simunit::UnitPacker renamed;
        rig.source.send(43, renamed.map(2).key(92).u32(1).key(109).str("Verse").take());
        return std::vector<uint8_t>{0xC0};
    });
    rig.editorEnd.queueMode(simunit::ReplyMode::ViaNotify);
    const uint64_t start = platform::clock::nowMs();
    const int32_t r = rig.ui([&] { return rig.lib.setParamValue(0, "block0", "Gain", 0.7f, kUI); });
    EXPECT_EQ(0, r);
    EXPECT_LT(platform::clock::nowMs() - start, 1000u);
    rig.run(100);
    bool renamed = false;
    for (auto& p : rig.client.named(kNotifyParamChanged))
        renamed |= text(p.payload["groupID"]) == "snapshot1" && text(p.payload["value"]) == "Verse";
    EXPECT_TRUE(renamed);
}

// Faults during an edit and an undo: no services left behind, one disconnect,
// the history intact, and the next connect works.
TEST(EditorLibrarianUnit, DisconnectAndTimeOutDuringAnEditAndAnUndo) {
    UnitConnected rig;
    ASSERT_EQ(0, rig.ui([&] { return rig.lib.setParamValue(0, "block0", "Gain", 0.5f, kUI); }));

    // A time-out fails the edit on the edit buffer's sender, after the
    // call has returned, and keeps the connection and the history.
    rig.editorEnd.faultAtRequest(0, simunit::RequestFault::TimeOut);
    EXPECT_EQ(0, rig.ui([&] { return rig.lib.setParamValue(0, "block0", "Gain", 0.9f, kUI); }));
    rig.run(6000);
    EXPECT_EQ(-8212, rig.lib.currentContext()->lastResult());
    EXPECT_TRUE(rig.lib.hasServices());
    EXPECT_EQ(JxEdLib_UndoMgr::kSetParameter, rig.lib.undoOperationType(false));

    // The unit drops off the bus during an undo.
    rig.client.take();
    rig.editorEnd.faultAtRequest(0, simunit::RequestFault::Disconnect);
    EXPECT_EQ(0, rig.ui([&] { return rig.lib.undo(); }));
    rig.awaitDisconnect();
    EXPECT_FALSE(rig.lib.hasServices());
    EXPECT_EQ(1u, rig.client.named(kNotifyDisconnect).size());
    EXPECT_EQ(JxEdLib_UndoMgr::kSetParameter, rig.lib.undoOperationType(false));

    rig.client.take();
    ASSERT_EQ(0, rig.connect());
    EXPECT_TRUE(rig.lib.isDeviceReady());
    ASSERT_EQ(1u, rig.client.named(kNotifyConnect).size());
    EXPECT_EQ(0, rig.client.named(kNotifyConnect)[0].payload.toInt32());
}

}  // namespace editor_librarian_unit_test

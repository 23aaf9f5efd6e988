#include <atomic>
#include <chrono>
#include <thread>

#include "EditorLibrarianRig.h"
#include "testsupport/Eventually.h"
#include "testsupport/EventuallyOnClock.h"

namespace editor_librarian_life_test {
using namespace edlibrig;
using edlibrig::LibrarianRig;  // not the services rig of the same name

TEST(EditorLibrarianLife, FactoryPropertiesAndRepeatedStarts) {
    EXPECT_EQ(nullptr, KasmoEditorLibrarian::getEditorLibrarian(0));
    EXPECT_EQ(nullptr, KasmoEditorLibrarian::getEditorLibrarian(2));
    KasmoEditorLibrarian* one = KasmoEditorLibrarian::getEditorLibrarian(3);
    ASSERT_NE(nullptr, one);
    EXPECT_EQ(one, KasmoEditorLibrarian::getEditorLibrarian(3));
    EXPECT_EQ(0, one->shutdown());   // never initialized
    KasmoEditorLibrarian::deleteEditorLibrarian();

    LibrarianRig rig;
    EXPECT_EQ(0, rig.lib.initialize("/nonexistent"));   // a second start loads nothing
    EXPECT_EQ(1u, rig.lib.contextCount());
    JxVariant v;
    EXPECT_EQ(0, rig.lib.setProperty(1, int32_t(2)));
    EXPECT_EQ(0, rig.lib.getProperty(1, v));
    EXPECT_EQ(2, v.toInt32());
    EXPECT_EQ(2, rig.lib.irImportMode());
    EXPECT_EQ(-4, rig.lib.setProperty(2, int32_t(1)));
    EXPECT_EQ(0, rig.lib.getProperty(2, v));
    EXPECT_EQ(JxVariant::kUInt32, v.type());
    EXPECT_EQ(-4, rig.lib.setProperty(3, int32_t(1)));
    EXPECT_EQ(0, rig.lib.getProperty(3, v));
    EXPECT_EQ("0.00", text(v));
    EXPECT_EQ(-4, rig.lib.getProperty(7, v));
    EXPECT_TRUE(v.isNull());
    EXPECT_EQ("Kasmo Edit", text(rig.lib.applicationName()));

    // The clipboard store: a format never set gives 0 and no bytes.
    uint32_t number = 9;
    JxBuffer bytes("x", 1);
    EXPECT_EQ(0, rig.lib.getClipboardData("never", &number, &bytes));
    EXPECT_EQ(0u, number);
    EXPECT_EQ(0u, bytes.length());
    EXPECT_EQ(0, rig.lib.setClipboardData("fmt", 7, JxBuffer("abc", 3)));
    EXPECT_EQ(0, rig.lib.getClipboardData("fmt", &number, &bytes));
    EXPECT_EQ(7u, number);
    EXPECT_EQ(3u, bytes.length());

    // The catalogue from the ".models" file (there is no "KasmoModelDefs.bin").
    JxVariantArray models;
    EXPECT_EQ(0, rig.lib.getModelList(models));
    EXPECT_GT(models.count(), 5u);
    JxVariant info;
    EXPECT_EQ(0, rig.lib.getModelInfo("Delay", info));
    EXPECT_EQ("Delay", text(info["symbolicID"]));
    EXPECT_EQ(-4, rig.lib.getModelInfo("NoSuchModel", info));
    // Offline edits need no unit; settings do.
    EXPECT_EQ(-8207, rig.lib.setDeviceSetting("GlobalTempo", 1));
    EXPECT_EQ(-8207, rig.lib.getDeviceSetting("EQLowGain", v));
    EXPECT_EQ(-3, rig.lib.undo());
    EXPECT_EQ(-4, rig.lib.restoreUndoState(JxBuffer(), 0));
}

TEST(EditorLibrarianLife, TheReadySequenceTakesRepliesSentAsNotifications) {
    LibrarianRig rig;
    // The settings read and the reload are answered through the Notify port.
    for (int i = 0; i < 4; ++i) rig.editorEnd.queueMode(simunit::ReplyMode::ViaNotify);
    const uint64_t start = platform::clock::nowMs();
    const int32_t params[3] = {0, 0, 0};
    const bool ready = runSimulated([&] {
        rig.lib.connectDevice("SN-1", kModel, kFirmware, params, rig.ports(), 3);
        return testsupport::eventuallyOnClock([&] { return rig.lib.isDeviceReady(); }, 4000);
    });
    ASSERT_TRUE(ready);
    // Well inside one request time-out (5000 ms).
    EXPECT_LT(platform::clock::nowMs() - start, 1000u);
    JxVariant v;
    const size_t reads = rig.editorRequests(24);
    ASSERT_EQ(0, rig.ui([&] { return rig.lib.getDeviceSetting("EQEnable", v); }));
    EXPECT_EQ(reads, rig.editorRequests(24));
}

// UI edits with undo, unit-side changes recording hardware entries, and the
// unit connected and disconnected, all at once on the real clock. A deadlock
// is ended by the test's time-out.
TEST(EditorLibrarianLife, EditsUnitChangesAndReconnectsAtOnce) {
    LibrarianRig rig(true, false);
    const int32_t params[3] = {0, 0, 0};
    auto connectAndWait = [&] {
        if (rig.lib.connectDevice("SN-1", kModel, kFirmware, params, rig.ports(), 3) < 0) return false;
        // The librarian's workers report ready.
        return testsupport::eventually([&] { return rig.lib.isDeviceReady(); });
    };
    ASSERT_TRUE(connectAndWait());
    std::atomic<bool> stop{false};
    std::atomic<int> uiEdits{0}, unitChanges{0};
    std::thread ui([&] {
        for (int i = 0; !stop; ++i) {
            rig.lib.setParamValue(0, "block0", "Gain", float(i % 10) / 10.0f, 0x80000000u);
            if (i % 3 == 0) rig.lib.undo();
            if (i % 5 == 0) rig.lib.redo();
            rig.lib.setDeviceSetting("EQLowGain", float(i % 7), 0x80000000u);
            JxVariant v;
            rig.lib.getDeviceSetting("EQLowGain", v);
            rig.lib.undoOperationType(false);
            ++uiEdits;
        }
    });
    std::thread unit([&] {
        rig.symbolsLoaded();
        const uint32_t models[2] = {uint32_t(rig.symbols.findModelIndex("Model119")),
                                    uint32_t(rig.symbols.findModelIndex("Model472"))};
        for (int i = 0; !stop; ++i) {
            rig.acts.newModel(uint32_t(3 + i % 2), models[i % 2]);
            rig.source.setting(uint16_t(190 + i % 3), i);
            rig.acts.knob(1, 0, true, simunit::EditorUnit::Value::real(float(i % 4) / 4.0f));
            ++unitChanges;
            // A hand's pace, so the unit's changes leave the librarian's
            // workers room; how many land in a round is counted, not timed.
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    });
    // Each round's edits and changes meet a connected unit, however slowly
    // the machine lets both sides run.
    auto bothSidesWorked = [&] {
        const int edits = uiEdits + 20, changes = unitChanges + 10;
        EXPECT_TRUE(testsupport::eventually([&] { return uiEdits >= edits && unitChanges >= changes; }));
    };
    for (int round = 0; round < 4; ++round) {
        bothSidesWorked();
        rig.lib.disconnectDevice();
        EXPECT_TRUE(testsupport::eventually([&] { return !rig.lib.hasServices(); }));
        EXPECT_TRUE(connectAndWait());
    }
    stop = true;
    ui.join();
    unit.join();
    rig.lib.disconnectDevice();
    // The report follows the services' removal at the end of the teardown.
    EXPECT_TRUE(testsupport::eventually([&] { return rig.client.named(kNotifyDisconnect).size() >= 5; }));
    EXPECT_FALSE(rig.lib.hasServices());
    EXPECT_EQ(5u, rig.client.named(kNotifyDisconnect).size());
}

}  // namespace editor_librarian_life_test

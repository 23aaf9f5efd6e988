// A library job asked of one unit, while that unit goes and another connects
// in its place (a second unit waiting for the shared librarian): the job
// fails as the unit's going makes it fail, and never reads or writes the
// unit that came after.
#include <functional>
#include <string>
#include <vector>

#include "WorkerRig.h"
#include "corelib/files/JxFileSystem.h"
#include "librarian/KasmoLibraryItems.h"

namespace unit_swap_test {
using namespace workerrig;
using edlibrig::FaultyPort;

namespace {

using W = KaLibrarianWorker;

// A second unit on ports of its own, wired as the rig's unit is, holding a
// library of its own ("B..." names, two impulse responses).
struct OtherUnit {
    explicit OtherUnit(WorkerRig& rig) {
        editorPort.setUnit([this](std::span<const uint8_t> b) { editorEnd.feed(b); });
        editorEnd.setSender([this](std::vector<uint8_t> b) {
            platform::clock::settle();
            editorPort.push(b);
        });
        librarianPort.setUnit([this](std::span<const uint8_t> b) { librarianEnd.feed(b); });
        librarianEnd.setSender([this](std::vector<uint8_t> b) { librarianPort.push(b); });
        librarianEnd.setNotifyRoute(&source, 1);
        editorEnd.setNotifyRoute(&source, 20);
        source.setSender([this](std::vector<uint8_t> b) { notifyPort.push(b); });
        model.fillGlobalSettings();
        model.setEditBuffer(rig.unitForm());
        model.setPresetName("On B");
        for (uint32_t s = 0; s < 2; ++s) {
            library.addSetlist("B LIST " + std::to_string(s + 1), 2);
            for (uint32_t p = 0; p < 2; ++p)
                library.setPreset(s, p, "B" + std::to_string(s) + "-" + std::to_string(p), rig.namedForm(1 - s, p));
        }
        for (uint32_t slot : {0u, 2u})
            library.setImpulseResponse(slot, "B IR " + std::to_string(slot), 1, 1, "b-uuid-" + std::to_string(slot),
                                       std::vector<uint8_t>(512 * 4, uint8_t(0x40 + slot)));
        model.setPresetSource([this](int32_t s, int32_t p, std::string& name, std::vector<uint8_t>& form) {
            return library.play(s, p, name, form);
        });
    }
    devicelib::ports::IDevicePort* const* ports() {
        portList[0] = &editorPort;
        portList[1] = &librarianPort;
        portList[2] = &notifyPort;
        return portList;
    }
    // Everything the unit holds that a job could change, binary parts hashed.
    std::string holds() const {
        const auto h = [](const auto& bytes) {
            return std::to_string(std::hash<std::string>{}(std::string(bytes.begin(), bytes.end())));
        };
        std::string out;
        for (const auto& s : library.setlists()) {
            out += s.name + "[";
            for (const auto& p : s.presets) out += p.name + ":" + h(p.form) + " ";
            out += "] ";
        }
        for (uint32_t i = 0; i < W::kSlots; ++i) {
            const auto ir = library.impulseResponse(i);
            if (ir.filled) out += "ir" + std::to_string(i) + "=" + ir.name + ":" + h(ir.samples) + " ";
        }
        int32_t setlist = -1, preset = -1;
        model.location(setlist, preset);
        out += "playing " + std::to_string(setlist) + "/" + std::to_string(preset);
        out += " buffer " + h(model.editBuffer()) + " globals " + h(model.globalBlob());
        out += " locks " + std::to_string(library.lockRequests());
        return out;
    }
    std::vector<uint8_t> requestOps() const {
        std::vector<uint8_t> ops;
        for (const auto& r : librarianEnd.requests()) ops.push_back(r.op);
        ops.push_back(0xFF);   // the editor's after the librarian's
        for (const auto& r : editorEnd.requests()) ops.push_back(r.op);
        return ops;
    }

    FaultyPort editorPort, librarianPort, notifyPort;
    devicelib::ports::IDevicePort* portList[3] = {};
    simunit::ServiceEndpoint editorEnd{6};
    simunit::ServiceEndpoint librarianEnd{2};
    simunit::NotifySource source;
    simunit::EditorUnit model{editorEnd, source};
    simunit::LibrarianUnit library{librarianEnd, &source};
};

// The rig's unit (A) with the other one (B) plugged and waiting.
struct TwoUnits : SmallUnit {
    // The device manager lets A go, then hands the librarian to B.
    void swap() {
        ui([&] {
            lib.disconnectDevice();
            lib.waitForTeardown();
            const int32_t params[3] = {0, 0, 0};
            EXPECT_EQ(0, lib.connectDevice(JxString("SN-2"), kModel, kFirmware, params, b.ports(), 3));
            settleEvents();
        });
        // Whatever was asked of A has ended.
        run(60000);
    }
    OtherUnit b{*this};
};

// What B is asked by its connect alone.
std::vector<uint8_t> connectOps() {
    TwoUnits rig;
    rig.swap();
    return rig.b.requestOps();
}

std::string fileUrl(const std::string& path) {
    JxString url;
    fileUrlFromPath(JxString(path.c_str()), url);
    return text(url);
}

// Backup and restore pause after the unit's global settings: A goes then.
bool inGlobalsPause(TwoUnits& rig) {
    for (const auto& e : rig.eventsOf(KaUIEvent::LibrarianNotification)) {
        const std::string task = text(e.value["task"]);
        if (task.find("Global Settings") != std::string::npos && e.value["status"].toInt32() == 1) return true;
    }
    return false;
}

}  // namespace

// The backup reads A's header and global settings, then A goes during the
// pause and B connects: the backup fails as A's going makes it fail and
// leaves no file; the restore never writes the rest of A's backup into B.
TEST(UnitSwap, ABackupOrRestoreUnderWayStopsWhenItsUnitGoes) {
    TempFolderForTests dir;
    const std::string saved = dir / "a.kab";
    {
        SmallUnit source;
        source.ui([&] { source.worker.backupDevice(JxString(saved.c_str()), JxString()); });
        ASSERT_TRUE(source.waitFinished(1));
        ASSERT_EQ(0, source.lastFinish()["result"].toInt32());
    }
    const std::vector<uint8_t> plainConnect = connectOps();
    const std::string made = dir / "made.kab";
    const struct Case {
        const char* name;
        std::function<void(W&)> post;
    } cases[] = {
        {"backup", [&](W& w) { w.backupDevice(JxString(made.c_str()), JxString("on A")); }},
        {"restore", [&](W& w) { w.restoreDevice(JxString(saved.c_str()), W::kPartsAll); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TwoUnits rig;
        const std::string before = rig.b.holds();
        rig.takeEvents();
        rig.ui([&] { c.post(rig.worker); });
        ASSERT_TRUE(inGlobalsPause(rig));
        ASSERT_EQ(0u, rig.count(KaUIEvent::LibraryJobDone));
        rig.swap();
        ASSERT_TRUE(rig.waitFinished(1));
        EXPECT_EQ(kItemNoUnit, rig.lastFinish()["result"].toInt32());
        EXPECT_EQ(before, rig.b.holds());
        EXPECT_EQ(plainConnect, rig.b.requestOps()) << "B was asked more than its connect asks";
        const std::vector<std::string> onlyTheSaved = {"a.kab"};
        EXPECT_EQ(onlyTheSaved, dir.names());
    }
}

// Jobs asked of A and waiting behind a backup when A goes: each fails as
// without a unit once B has connected, and B is neither read nor written.
TEST(UnitSwap, JobsAskedOfAUnitThatWentNeverRunOnTheNext) {
    TempFolderForTests dir;
    const std::vector<uint8_t> plainConnect = connectOps();
    const std::string preset = dir / "p.kpr", setlist = dir / "s.ksl", ir = dir / "i.wav", saved = dir / "a.kab";
    {
        // Files of A's to import and restore.
        SmallUnit source;
        JxVariant meta;
        for (const auto& [from, to] : {std::pair{presetUri(0, 0), preset},
                                       std::pair{W::setlistLocator(kModel, 0), setlist},
                                       std::pair{W::impulseLocator(kModel, 0), ir}}) {
            meta.makeDictionary();
            ASSERT_EQ(0, source.ui([&] { return source.lib.copyItem(from, JxString(fileUrl(to).c_str()), meta); }))
                << to;
        }
        source.ui([&] { source.worker.backupDevice(JxString(saved.c_str()), JxString()); });
        ASSERT_TRUE(source.waitFinished(1));
        ASSERT_EQ(0, source.lastFinish()["result"].toInt32());
    }
    const std::vector<std::string> inputs = dir.names();
    const JxString out((dir / "out").c_str());
    const struct Case {
        const char* name;
        std::function<void(W&)> post;
    } cases[] = {
        {"preset names", [](W& w) { w.getPresetNames(0, 0, 1); }},
        {"rename preset", [](W& w) { w.renamePreset(0, 1, "Renamed"); }},
        {"import presets", [&](W& w) { w.importPresets(1, 0, {JxString(preset.c_str())}); }},
        {"export presets", [&](W& w) { w.exportPresets(0, {0, 1}, {out, out + "2"}, true); }},
        {"paste presets", [](W& w) { w.pastePresets(0, {0}, 1, 1); }},
        {"move preset", [](W& w) { w.movePreset(0, 0, 1); }},
        {"setlist names", [](W& w) { w.getSetlistNames(); }},
        {"import setlist", [&](W& w) { w.importSetlist(1, JxString(setlist.c_str())); }},
        {"export setlist", [&](W& w) { w.exportSetlist(0, out); }},
        {"impulse names", [](W& w) { w.getImpulseNames(0, 3); }},
        {"rename impulse", [](W& w) { w.renameImpulse(0, "Renamed"); }},
        {"paste impulses", [](W& w) { w.pasteImpulses({0}, 1); }},
        {"clear impulses", [](W& w) { w.clearImpulses({0, 2}); }},
        {"import impulses", [&](W& w) { w.importImpulses(1, {JxString(ir.c_str())}); }},
        {"export impulses", [&](W& w) { w.exportImpulses({0}, {out}, true); }},
        {"save preset", [](W& w) { w.savePreset(presetUri(0, 1)); }},
        {"save preset to unit", [](W& w) { w.savePresetToDevice(0, 1); }},
        {"load preset", [](W& w) { w.loadPreset(1, 1); }},
        {"backup", [&](W& w) { w.backupDevice(out, JxString()); }},
        {"restore", [&](W& w) { w.restoreDevice(JxString(saved.c_str()), W::kPartsAll); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TwoUnits rig;
        const std::string before = rig.b.holds();
        rig.takeEvents();
        // The backup in front holds the job back until A has gone.
        rig.ui([&] {
            rig.worker.backupDevice(JxString((dir / "front.kab").c_str()), JxString());
            c.post(rig.worker);
        });
        ASSERT_TRUE(inGlobalsPause(rig));
        rig.swap();
        ASSERT_TRUE(rig.waitFinished(2));
        const auto done = rig.eventsOf(KaUIEvent::LibraryJobDone);
        ASSERT_EQ(2u, done.size());
        for (const UiEvent& e : done) EXPECT_EQ(kItemNoUnit, e.value["result"].toInt32()) << e.value["operation"].toInt32();
        EXPECT_EQ(before, rig.b.holds());
        EXPECT_EQ(plainConnect, rig.b.requestOps()) << "B was asked more than its connect asks";
        EXPECT_EQ(inputs, dir.names()) << "a file was written";
    }
}

}  // namespace unit_swap_test

// Library items by locator through the librarian, against the simulated unit.
#include <condition_variable>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "WorkerRig.h"
#include "edlib/notifications/JxEdLibNotifications.h"
#include "services/KasmoLibrarianService.h"

namespace library_locator_test {
using namespace workerrig;

namespace {

JxString uri(const char* path, const char* udid = "") {
    return JxString::formatted("jxdevice://0x%08x:%s/%s", kModel, udid, path);
}

void play(WorkerRig& rig, int32_t setlist, int32_t preset) {
    EXPECT_GE(rig.ui([&] {
        const int32_t r = rig.lib.loadPreset(presetUri(setlist, preset), 0);
        rig.settleEvents(600);
        return r;
    }),
              0);
    ASSERT_EQ(setlist, rig.lib.currentContext()->currentSetlistIndex());
    ASSERT_EQ(preset, rig.lib.currentContext()->currentPresetIndex());
}

// Setlist 1 exported to a file in dir, and preset 0/3 playing: the start of a
// whole-setlist write over the playing setlist.
JxString setlistOneExportedWhile03Plays(WorkerRig& rig, TempFolderForTests& dir) {
    JxString setlistFile;
    EXPECT_TRUE(fileUrlFromPath(JxString((dir / "s.kas").c_str()), setlistFile));
    JxVariant meta;
    meta.makeDictionary();
    EXPECT_EQ(0, rig.ui([&] { return rig.lib.copyItem(uri("preset/1"), setlistFile, meta); }));
    play(rig, 0, 3);
    return setlistFile;
}

// The Notify link runs late: each notification reaches the host a
// millisecond of the clock after the unit sent it, behind the reply that
// followed it on the other link.
class LaggingNotify {
public:
    explicit LaggingNotify(WorkerRig& rig) : rig_(rig) {
        platform::clock::expectSimulationThread();
        courier_ = std::thread([this] { run(); });
        rig_.source.setSender([this](std::vector<uint8_t> b) {
            std::lock_guard<std::mutex> hold(lock_);
            frames_.push_back(std::move(b));
            platform::clock::notifyAll(changed_);
        });
    }
    ~LaggingNotify() {
        rig_.source.setSender([this](std::vector<uint8_t> b) { rig_.notifyPort.push(b); });
        {
            std::lock_guard<std::mutex> hold(lock_);
            stop_ = true;
            platform::clock::notifyAll(changed_);
        }
        courier_.join();
    }

private:
    void run() {
        platform::clock::SimulationThread simulated(true);
        std::unique_lock<std::mutex> hold(lock_);
        while (!stop_ || !frames_.empty()) {
            platform::clock::waitUntil(changed_, hold, platform::clock::kNever,
                                       [&] { return stop_ || !frames_.empty(); });
            platform::clock::waitUntil(changed_, hold, platform::clock::deadlineAfterMs(1), [&] { return stop_; });
            std::vector<std::vector<uint8_t>> frames = std::exchange(frames_, {});
            hold.unlock();
            for (auto& f : frames) rig_.notifyPort.push(f);
            hold.lock();
        }
    }
    WorkerRig& rig_;
    std::mutex lock_;
    std::condition_variable changed_;
    std::vector<std::vector<uint8_t>> frames_;
    bool stop_ = false;
    std::thread courier_;
};

}  // namespace

TEST(LibraryLocator, LocatorsParseDispatchAndRefuseByTheirEdgeCases) {
    WorkerRig rig;
    struct Case {
        const char* locator;
        int32_t status;
        const char* name;   // expected name on success
    };
    const std::string other = JxString::formatted("jxdevice://0x%08x:/preset/0/5", 0x210009u).cString();
    const Case cases[] = {
        {"jxdevice://0x00210007:/preset/0/5", 0, "S0P5"},
        {"jxdevice://0x00210008:/preset/1/2", 0, "S1P2"},
        {other.c_str(), -8102, ""},
        {"jxdevice://0x00210007:SN-1/preset/0/3", 0, "S0P3"},
        {"jxdevice://0x00210007:SN-2/preset/0/3", -8102, ""},
        {"jxdevice://0x00210007:/preset/0/x", -8100, ""},
        {"jxdevice://0x00210007:/globals/1", -8100, ""},
        {"jxdevice://0x00210007:/presetBinary/0/1", -8101, ""},
        {"jxdevice://0x00210007:/partition/1", -8101, ""},
        {"jxdevice://0x00210007:/preset/1", 0, "SETLIST 2"},
        {"jxdevice://0x00210007:/ir/4", 0, "IR 4"},
        {"nothing", -8100, ""},
    };
    for (const Case& c : cases) {
        JxString name("stale");
        const int32_t status = rig.ui([&] { return rig.lib.getItemName(JxString(c.locator), name); });
        EXPECT_EQ(c.status, status) << c.locator;
        EXPECT_EQ(std::string(c.name), text(name)) << c.locator;
    }

    // Counts and clears by object, folder and index.
    uint32_t n = 99;
    EXPECT_EQ(0, rig.ui([&] { return rig.lib.getItemCount(uri("preset"), n); }));
    EXPECT_EQ(2u, n);
    EXPECT_EQ(0, rig.ui([&] { return rig.lib.getItemCount(uri("preset/1"), n); }));
    EXPECT_EQ(8u, n);
    EXPECT_EQ(0, rig.ui([&] { return rig.lib.getItemCount(uri("ir"), n); }));
    EXPECT_EQ(128u, n);
    EXPECT_EQ(-8101, rig.ui([&] { return rig.lib.getItemCount(uri("ir/3"), n); }));
    EXPECT_EQ(0u, n);
    EXPECT_EQ(-8101, rig.ui([&] { return rig.lib.getItemCount(uri("globals"), n); }));

    // A clear without a whole slot number never reaches the unit.
    const size_t before = rig.librarianEnd.requests().size();
    for (const char* path : {"preset/0", "preset", "preset/-1/3", "ir"}) {
        EXPECT_EQ(-8101, rig.ui([&] { return rig.lib.clearItem(uri(path)); })) << path;
    }
    EXPECT_EQ(-8100, rig.ui([&] { return rig.lib.clearItem(uri("preset/0/-1")); }));   // slots are unsigned
    EXPECT_EQ(before, rig.librarianEnd.requests().size());
    EXPECT_EQ(0, rig.ui([&] { return rig.lib.clearItem(uri("preset/0/6")); }));
    EXPECT_EQ("New Preset", rig.library.setlists()[0].presets[6].name);
    EXPECT_EQ(0, rig.ui([&] { return rig.lib.clearItem(uri("ir/9")); }));
    EXPECT_FALSE(rig.library.impulseResponse(9).filled);

    // Files are not moved; impulse responses do not move.
    EXPECT_EQ(-1, rig.ui([&] { return rig.lib.moveItem(JxString("file:///tmp/x.kap"), 2); }));
    EXPECT_EQ(-3, rig.ui([&] { return rig.lib.moveItem(uri("ir/3"), 5); }));
    EXPECT_EQ(-4, rig.lib.performEditAction(JxVariant("other"), JxVariant("x")));
    EXPECT_EQ(0, rig.lib.performEditAction(JxVariant("controller-parameter"), JxVariant("Gain")));
}

TEST(LibraryLocator, CopyImportAndExportBetweenFilesAndTheUnit) {
    WorkerRig rig;
    TempFolderForTests dir;
    const std::string presetFile = dir / "p.kap";
    JxString fileUri;
    ASSERT_TRUE(fileUrlFromPath(JxString(presetFile.c_str()), fileUri));

    // Out of the unit into a preset file, and that file refused by a whole setlist.
    JxVariant meta;
    meta.makeDictionary();
    EXPECT_EQ(0, rig.ui([&] { return rig.lib.copyItem(uri("preset/0/2"), fileUri, meta); }));
    EXPECT_TRUE(std::filesystem::exists(presetFile));
    JxVariant name;
    EXPECT_EQ(0, rig.ui([&] { return rig.lib.getItemValue(fileUri, JxVariant("name"), name); }));
    EXPECT_EQ("S0P2", text(name));
    meta.makeDictionary();
    EXPECT_EQ(-8101, rig.ui([&] { return rig.lib.copyItem(fileUri, uri("preset/0"), meta); }));

    // A missing file's name: the failure, and an empty text.
    JxString missing;
    ASSERT_TRUE(fileUrlFromPath(JxString((dir / "none.kap").c_str()), missing));
    name = JxVariant("stale");
    EXPECT_LT(rig.ui([&] { return rig.lib.getItemValue(missing, JxVariant("name"), name); }), 0);
    EXPECT_EQ(JxVariant::kString, name.type());
    EXPECT_EQ("", text(name));

    // Export as a file's bytes; import them into another slot.
    JxBuffer bytes;
    meta.makeDictionary();
    EXPECT_EQ(0, rig.ui([&] { return rig.lib.exportItem(uri("preset/0/2"), bytes, meta); }));
    EXPECT_EQ(0, meta["result"].toInt32());
    EXPECT_EQ(int32_t(kResDataType_JSONPreset), detectResDataType(bytes.data(), bytes.length()));
    meta.makeDictionary();
    EXPECT_EQ(0, rig.ui([&] { return rig.lib.importItem(uri("preset/1/7"), bytes, JxString(), meta); }));
    EXPECT_EQ(0, meta["result"].toInt32());
    EXPECT_EQ("S0P2", rig.library.setlists()[1].presets[7].name);

    // Bytes of no kind the unit takes: refused, and said so in "result".
    const uint8_t junk[] = {1, 2, 3, 4, 5, 6, 7, 8};
    meta.makeDictionary();
    EXPECT_EQ(-8103, rig.ui([&] { return rig.lib.importItem(uri("preset/0/1"), JxBuffer(junk, 8), JxString(), meta); }));
    EXPECT_EQ(-8103, meta["result"].toInt32());

    // A WAV file's bytes into an impulse-response slot.
    const auto wav = items::makeWav(48000, 1, 2048, "Room");
    meta.makeDictionary();
    EXPECT_EQ(0, rig.ui([&] {
        return rig.lib.importItem(uri("ir/12"), JxBuffer(wav.data(), uint32_t(wav.size())), JxString("Room"), meta);
    }));
    EXPECT_TRUE(rig.library.impulseResponse(12).filled);
}

TEST(LibraryLocator, MovingAPresetKeepsThePlayingPresetPlaying) {
    struct Case {
        int32_t playing;
        int32_t expected;   // -1: nothing is reselected
    };
    for (const Case c : {Case{4, 3}, Case{7, -1}, Case{2, 5}, Case{5, 4}}) {
        WorkerRig rig;
        play(rig, 0, c.playing);
        const size_t selects = rig.editorRequests(20);
        EXPECT_EQ(0, rig.ui([&] {
            const int32_t r = rig.lib.moveItem(uri("preset/0/2"), 5);
            rig.settleEvents(600);
            return r;
        }));
        EXPECT_EQ("S0P2", rig.library.setlists()[0].presets[5].name);
        if (c.expected < 0) {
            EXPECT_EQ(selects, rig.editorRequests(20)) << c.playing;
            EXPECT_EQ(c.playing, rig.lib.currentContext()->currentPresetIndex());
        } else {
            EXPECT_EQ(selects + 1, rig.editorRequests(20)) << c.playing;
            EXPECT_EQ(c.expected, rig.lib.currentContext()->currentPresetIndex()) << c.playing;
        }
    }
}

TEST(LibraryLocator, AWholeSetlistWriteIsQuietAndReselectsThePlayingPreset) {
    WorkerRig rig;
    TempFolderForTests dir;
    const JxString setlistFile = setlistOneExportedWhile03Plays(rig, dir);
    ASSERT_FALSE(::testing::Test::HasFailure());
    JxVariant meta;
    rig.client.take();
    const size_t selects = rig.editorRequests(20);
    uint64_t took = 0;
    meta.makeDictionary();
    EXPECT_EQ(0, rig.ui([&] {
        const uint64_t t0 = platform::clock::nowMs();
        const int32_t r = rig.lib.copyItem(setlistFile, uri("preset/0"), meta);
        took = platform::clock::nowMs() - t0;
        return r;
    }));
    EXPECT_EQ("S1P4", rig.library.setlists()[0].presets[4].name);
    // Quiet: no notification per preset reached the client, and the flag is off again.
    EXPECT_TRUE(rig.client.named(kNotifyPresetChanged).empty());
    EXPECT_FALSE(rig.lib.librarianService()->quiet());
    // The playing slot is played again, and the wait for it is bounded.
    EXPECT_EQ(selects + 1, rig.editorRequests(20));
    EXPECT_EQ(3, rig.lib.currentContext()->currentPresetIndex());
    EXPECT_LE(took, 2000u + 1000u);

    // Notifications flow again afterwards.
    EXPECT_EQ(0, rig.ui([&] {
        const int32_t r = rig.lib.setItemName(uri("preset/0/6"), JxString("Renamed"));
        rig.settleEvents(300);
        return r;
    }));
    EXPECT_EQ("Renamed", rig.library.setlists()[0].presets[6].name);

    // Another setlist than the playing one: nothing is reselected.
    const size_t after = rig.editorRequests(20);
    meta.makeDictionary();
    EXPECT_EQ(0, rig.ui([&] { return rig.lib.copyItem(setlistFile, uri("preset/1"), meta); }));
    EXPECT_EQ(after, rig.editorRequests(20));
}

TEST(LibraryLocator, ASetlistWritesEchoesReadLateDoNotPassAsChangesOnTheUnit) {
    WorkerRig rig;
    TempFolderForTests dir;
    const JxString setlistFile = setlistOneExportedWhile03Plays(rig, dir);
    ASSERT_FALSE(::testing::Test::HasFailure());
    JxVariant meta;
    LaggingNotify lag(rig);
    meta.makeDictionary();
    EXPECT_EQ(0, rig.ui([&] { return rig.lib.copyItem(setlistFile, uri("preset/0"), meta); }));
    // The playing slot stays where it was, and the edit buffer shows what it holds now.
    EXPECT_EQ(0, rig.lib.currentContext()->currentSetlistIndex());
    EXPECT_EQ(3, rig.lib.currentContext()->currentPresetIndex());
    JxVariant name;
    EXPECT_EQ(0, rig.lib.getPresetMetaValue(JxVariant("name"), name));
    EXPECT_EQ("S1P3", text(name));
}

TEST(LibraryLocator, AGlobalSettingsWritePostsAtMostFourSettingsInOrder) {
    WorkerRig rig;
    JxBuffer globals;
    JxVariant meta;
    meta.makeDictionary();
    ASSERT_EQ(0, rig.ui([&] { return rig.lib.exportItem(uri("globals"), globals, meta); }));
    rig.client.take();
    meta.makeDictionary();
    EXPECT_EQ(0, rig.ui([&] {
        const int32_t r = rig.lib.importItem(uri("globals"), globals, JxString(), meta);
        rig.settleEvents(300);
        return r;
    }));
    std::vector<std::string> settings;
    for (auto& p : rig.client.named(kNotifyDeviceSettingChanged))
        if (p.payload["onDevice"].toBool()) settings.push_back(text(p.payload["setting"]));
    const std::vector<std::string> order = {"@tempo", "GlobalTempo", "SnapshotMode", "Exp2Mode"};
    EXPECT_FALSE(settings.empty());
    EXPECT_LE(settings.size(), 4u);
    size_t at = 0;
    for (const std::string& s : settings) {
        while (at < order.size() && order[at] != s) ++at;
        EXPECT_LT(at, order.size()) << s << " out of order";
        ++at;
    }
}

// What the UI thread may read: the names the librarian holds, never asked
// of the unit; a name the unit changed since is not held until read again.
TEST(LibraryLocator, CachedNamesAreOnlyWhatTheLibrarianHolds) {
    WorkerRig rig;
    JxString name;
    for (const char* path : {"preset/0/5", "preset/0/4", "preset/1", "ir/4"})
        ASSERT_EQ(0, rig.ui([&] { return rig.lib.getItemName(uri(path), name); })) << path;
    // The unit stored a preset in slot 5 (its notification's effect).
    rig.lib.librarianService()->invalidatePreset(0, 5);
    const size_t before = rig.librarianEnd.requests().size();
    const std::string other = JxString::formatted("jxdevice://0x%08x:/preset/0/4", 0x210009u).cString();
    const struct Case {
        std::string locator;
        int32_t status;
        const char* name;
    } cases[] = {
        {text(uri("preset/0/5")), KasmoEditorLibrarian::kNotCached, ""},
        {text(uri("preset/0/4")), 0, "S0P4"},
        {text(uri("preset/1")), 0, "SETLIST 2"},
        {text(uri("ir/4")), 0, "IR 4"},
        {text(uri("ir/-1")), -8100, ""},
        {text(uri("globals")), -8101, ""},
        {other, -8102, ""},
        {"file:///tmp/x.kap", -8100, ""},
    };
    for (const Case& c : cases) {
        name = JxString("stale");
        EXPECT_EQ(c.status, rig.lib.getCachedItemName(JxString(c.locator.c_str()), name)) << c.locator;
        EXPECT_EQ(std::string(c.name), text(name)) << c.locator;
    }
    EXPECT_EQ(before, rig.librarianEnd.requests().size()) << "the unit was asked";

    // Read again (off the UI thread), the name is held once more.
    ASSERT_EQ(0, rig.ui([&] { return rig.lib.getItemName(uri("preset/0/5"), name); }));
    EXPECT_EQ(0, rig.lib.getCachedItemName(uri("preset/0/5"), name));
    EXPECT_EQ("S0P5", text(name));
}

TEST(LibraryLocator, CurrentPresetWithoutAUnit) {
    WorkerRig rig(0, false);
    JxString out("stale");
    EXPECT_EQ(-8207, rig.lib.getCurrentPresetURL(out));
    EXPECT_EQ("", text(out));
    int32_t s = 5, p = 5;
    EXPECT_EQ(-8207, rig.lib.getCurrentPresetIndex(s, p));
    EXPECT_EQ(-1, s);
    EXPECT_EQ(-1, p);
    // Offline, a locator of any udid names the unit (there is none to ask).
    JxString name;
    EXPECT_EQ(-8207, rig.lib.getItemName(uri("preset/0/1", "SN-9"), name));
}

}  // namespace library_locator_test

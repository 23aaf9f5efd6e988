// Backup and restore through the librarian worker, against the simulated unit.
#include <cstring>

#include "WorkerRig.h"
#include "librarian/KaFileArchive.h"
#include "librarian/KasmoLibraryItems.h"

namespace backup_restore_test {
using namespace workerrig;

namespace {

using W = KaLibrarianWorker;

// A unit whose library is filled, with one global setting changed from its default.
struct Filled : WorkerRig {
    // Exports the settings as text, edits one value in the parsed form and imports the result
    // through the same librarian calls. Without the change, a restore that skipped the global
    // settings could go unnoticed, as source and target would match anyway.
    Filled() {
        JxBuffer text;
        JxVariant meta;
        meta.makeDictionary();
        const JxString globals = W::globalsLocator(kModel);
        EXPECT_EQ(0, ui([&] { return lib.exportItem(globals, text, meta); }));
        JxVariant settings;
        EXPECT_TRUE(globalsFromText(text, settings));
        settings["Tuner"]["RefFreq"] = JxVariant(432.5f);
        JxBuffer changed;
        EXPECT_TRUE(globalsToText(settings, changed));
        // The export used meta too, so it is made a fresh dictionary before the import.
        meta.makeDictionary();
        EXPECT_EQ(0, ui([&] { return lib.importItem(globals, changed, JxString(), meta); }));
        // Drops the events caused by this setup, so that a test sees only those of its own jobs.
        takeEvents();
    }
};

// A unit whose library holds nothing yet: empty presets, empty impulse-response slots.
struct Wiped : WorkerRig {
    // Connecting is put off until the setlists are in place. Eight slots each match what Filled
    // gets by default, so slots can be compared one to one.
    Wiped() : WorkerRig(0, false) {
        library.addSetlist("A", 8);
        library.addSetlist("B", 8);
        EXPECT_EQ(0, connect());
        client.take();
    }
};

// Gives the settings as exported text, so two units can be compared with a single string
// comparison.
std::string globalsOf(WorkerRig& rig) {
    JxBuffer text;
    JxVariant meta;
    meta.makeDictionary();
    EXPECT_EQ(0, rig.ui([&] { return rig.lib.exportItem(W::globalsLocator(kModel), text, meta); }));
    return std::string(reinterpret_cast<const char*>(text.data()), text.length());
}

// Old events are cleared first; otherwise waitFinished and lastFinish could take an earlier job's
// finish report for this one. The return value is the result in that report: 0 on success,
// negative on failure.
int32_t backup(WorkerRig& rig, const std::string& path, const char* description = "") {
    rig.takeEvents();
    rig.ui([&] { rig.worker.backupDevice(JxString(path.c_str()), JxString(description)); });
    rig.waitFinished(1);
    return rig.lastFinish()["result"].toInt32();
}

// Works like backup, but makes a further run after the finish report, before the caller looks at
// the unit.
int32_t restore(WorkerRig& rig, const std::string& path, uint32_t flags) {
    rig.takeEvents();
    rig.ui([&] { rig.worker.restoreDevice(JxString(path.c_str()), flags); });
    rig.waitFinished(1);
    rig.run(600);
    return rig.lastFinish()["result"].toInt32();
}

// Covers both services, so an unchanged sum shows that neither of them sent the unit a request.
size_t unitRequests(WorkerRig& rig) { return rig.librarianEnd.requests().size() + rig.editorEnd.requests().size(); }

// The file's bytes with its node table, to damage on purpose.
struct Kab {
    struct Entry {
        size_t at;   // of the entry in bytes
        int32_t id;
        uint64_t offset;
        uint32_t stored, compression, size;
    };
    // The header holds the table's offset in 8 bytes at 8 and the entry count in 4 bytes at 16.
    // Entries are 36 bytes long, with the id at 0, content offset at 4, stored length at 12,
    // compression at 20 and size at 24. With a table at 1000, entry 2 starts at 1072 and its size
    // field is at 1096.
    explicit Kab(const std::string& path) : bytes(items::readBytes(path)) {
        const uint64_t table = get(8, 8);
        const uint32_t count = uint32_t(get(16, 4));
        for (uint32_t i = 0; i < count; ++i) {
            const size_t at = size_t(table) + i * 36;
            entries.push_back({at, int32_t(get(at, 4)), get(at + 4, 8), uint32_t(get(at + 12, 4)),
                               uint32_t(get(at + 20, 4)), uint32_t(get(at + 24, 4))});
        }
    }
    // Reads n bytes, at most 8, lowest byte first: 02 01 gives 0x0102, or 258. The range must lie
    // inside bytes, as nothing here checks it.
    uint64_t get(size_t at, int n) const {
        uint64_t v = 0;
        for (int i = n - 1; i >= 0; --i) v = v << 8 | bytes[at + size_t(i)];
        return v;
    }
    // Writes in the order get reads, so 0x210008 becomes 08 00 21 00. Only bytes changes; the
    // parsed entries keep their old values.
    void put32(size_t at, uint32_t v) {
        for (int i = 0; i < 4; ++i) bytes[at + size_t(i)] = uint8_t(v >> (8 * i));
    }
    // The pointer leads into entries and is valid only as long as this Kab is; null means no entry
    // has that code.
    const Entry* find(const char* code) const {
        for (auto& e : entries)
            if (e.id == KaFileArchive::code(code)) return &e;
        return nullptr;
    }
    std::vector<uint8_t> bytes;
    std::vector<Entry> entries;
};

}  // namespace

// Takes the expected state from the source unit, checks the file by itself, then restores it onto
// a unit that differs in presets, impulse responses and global settings, and compares all three.
TEST(BackupRestore, ABackupRestoresOntoAWipedUnitWithNothingLost) {
    TempFolderForTests dir;
    const std::string file = dir / "unit.kab";
    std::vector<simunit::LibrarianUnit::Setlist> setlists;
    std::vector<simunit::LibrarianUnit::ImpulseResponse> irs;
    std::string globals;
    {
        Filled source;
        // One slot empty: it must come back empty.
        EXPECT_EQ(0, source.ui([&] { return source.lib.clearItem(W::impulseLocator(kModel, 5)); }));
        ASSERT_EQ(0, backup(source, file, "Before the gig"));
        // Copied out here because the source unit is gone by the time the target is compared.
        setlists = source.library.setlists();
        for (uint32_t i = 0; i < W::kSlots; ++i) irs.push_back(source.library.impulseResponse(i));
        globals = globalsOf(source);
        const JxVariant done = source.lastFinish();
        // Each slot has a result, the empty slot 5 included.
        EXPECT_EQ(128u, done["irResultsArray"].count());
        EXPECT_EQ(2u, done["setlistsResults"].count());
        EXPECT_FALSE(source.library.locked());
    }
    // What the restore dialog reads.
    {
        KaFileArchive archive(file.c_str());
        ASSERT_EQ(0, archive.open(JxFileArchive::kModeRead));
        KaFileArchive::DeviceInfo info;
        EXPECT_EQ(0, archive.readDeviceInfo(info));
        // Model, firmware and build id are expected to be those of the rig's device report.
        EXPECT_EQ(uint32_t(kModel), info.modelId);
        EXPECT_EQ(kFirmware, info.firmwareVersion);
        EXPECT_EQ(0x1234abcdu, info.buildId);
        EXPECT_GT(info.backupTime, 1600000000);
        JxString description;
        EXPECT_EQ(0, archive.readDescription(description));
        EXPECT_EQ("Before the gig", text(description));
        std::vector<JxString> names;
        EXPECT_EQ(0, archive.readSetlistNames(names));
        ASSERT_EQ(2u, names.size());
        EXPECT_EQ("SETLIST 2", text(names[1]));
        // An empty slot has no entry at all, so the restore has to clear slot 5 from the absence
        // alone.
        EXPECT_FALSE(archive.hasNode(KaFileArchive::impulseCode(5)));
        EXPECT_TRUE(archive.hasNode(KaFileArchive::impulseCode(127)));
    }

    Wiped target;
    // Fills the slot that is empty in the backup; otherwise a restore that left it alone would
    // pass too. One channel of length code 1 is 512 floats, or 2048 bytes.
    target.library.setImpulseResponse(5, "Stale", 1, 1, "u-5", std::vector<uint8_t>(512 * 4, 1));
    // Makes slot 3 of setlist 0 the playing preset while it is still empty, which prepares the
    // reload check at the end.
    EXPECT_EQ(0, target.ui([&] {
        const int32_t r = target.lib.loadPreset(presetUri(0, 3), 0);
        target.settleEvents(600);
        return r;
    }));
    ASSERT_EQ(0, restore(target, file, W::kPartsAll));
    const auto restored = target.library.setlists();
    for (uint32_t s = 0; s < 2; ++s) {
        for (uint32_t p = 0; p < 8; ++p) {
            EXPECT_EQ(setlists[s].presets[p].name, restored[s].presets[p].name) << s << "/" << p;
            EXPECT_EQ(setlists[s].presets[p].form, restored[s].presets[p].form) << s << "/" << p;
        }
    }
    for (uint32_t i = 0; i < W::kSlots; ++i) {
        const auto ir = target.library.impulseResponse(i);
        // Stops at the first mismatch, since the remaining fields mean nothing if only one side is
        // filled.
        ASSERT_EQ(irs[i].filled, ir.filled) << i;
        if (!ir.filled) continue;
        EXPECT_EQ(irs[i].name, ir.name) << i;
        EXPECT_EQ(irs[i].channels, ir.channels) << i;
        EXPECT_EQ(irs[i].samples, ir.samples) << i;
    }
    EXPECT_EQ(globals, globalsOf(target));
    // The playing setlist was restored: its preset is loaded again.
    JxVariant name;
    EXPECT_EQ(0, target.lib.getPresetMetaValue(JxVariant("name"), name));
    // The slot was empty when it was loaded, so this name can only come from the restored preset.
    EXPECT_EQ("S0P3", text(name));
    EXPECT_FALSE(target.library.locked());
}

TEST(BackupRestore, OptionBitsAndModelsOfBothKinds) {
    TempFolderForTests dir;
    const std::string file = dir / "unit.kab";
    {
        Filled source;
        ASSERT_EQ(0, backup(source, file));
        KaFileArchive archive(file.c_str());
        ASSERT_EQ(0, archive.open(JxFileArchive::kModeRead));
        EXPECT_FALSE(archive.hasNode(KaFileArchive::kDescriptionCode));   // empty description
    }
    // The same backup as the wireless model made it.
    const std::string wireless = dir / "wireless.kab";
    {
        Kab kab(file);
        const Kab::Entry* di = kab.find("KaDI");
        ASSERT_NE(nullptr, di);
        // Overwrites the first four bytes of the KaDI content, where the model id stands. Patching
        // in place works only because that content is stored as plain bytes.
        kab.put32(size_t(di->offset), 0x210008);
        items::writeBytes(wireless, kab.bytes);
    }

    Wiped target;
    // The global settings are not among the chosen parts, so they must read the same afterwards.
    const std::string before = globalsOf(target);
    ASSERT_EQ(0, restore(target, wireless, W::kPartSetlist0));
    EXPECT_EQ("S0P4", target.library.setlists()[0].presets[4].name);
    EXPECT_EQ("New Preset", target.library.setlists()[1].presets[4].name);
    EXPECT_FALSE(target.library.impulseResponse(3).filled);
    EXPECT_EQ(before, globalsOf(target));
    // Stages not chosen end with 2.
    std::vector<std::string> skipped;
    for (auto& e : target.eventsOf(KaUIEvent::LibrarianNotification))
        if (e.value["status"].toInt32() == 2 && e.value["result"].toInt32() == 2) skipped.push_back(text(e.value["task"]));
    // put_setlist is listed once, for setlist 1, because setlist 0 was chosen.
    const std::vector<std::string> expected = {"Importing Global Settings...", "Importing Impulses...", "put_setlist"};
    EXPECT_EQ(expected, skipped);

    // A backup of the wired model onto the wireless one.
    target.report.productId = 0x210008;
    ASSERT_EQ(0, restore(target, file, W::kPartSetlist1 | W::kPartImpulses));
    EXPECT_EQ("S1P4", target.library.setlists()[1].presets[4].name);
    EXPECT_EQ("IR 3", target.library.impulseResponse(3).name);

    // Newer firmware than the unit runs, or another product: refused before any request.
    for (auto [product, version] : {std::pair<uint32_t, uint32_t>{kModel, kFirmware - 1}, {0x210010u, kFirmware}}) {
        // The first case runs one firmware version below the one that made the backup; the second
        // has matching firmware but a different product id.
        target.report.productId = product;
        target.report.version = version;
        const size_t requests = unitRequests(target);
        EXPECT_EQ(-8309, restore(target, file, W::kPartsAll));
        EXPECT_EQ(requests, unitRequests(target));
    }
}

TEST(BackupRestore, ADamagedBackupIsRefusedBeforeTheUnitIsTouched) {
    TempFolderForTests dir;
    const std::string file = dir / "unit.kab";
    {
        // Every kind of entry, each only a few times: each entry is damaged twice.
        SmallUnit source;
        ASSERT_EQ(0, backup(source, file));
    }
    // Parsed once and left unchanged; it supplies the offsets for the damage and the bytes for
    // each copy.
    const Kab good(file);
    // Each damage is made on a fresh copy as it is tried.
    std::vector<std::pair<std::string, std::function<void(Kab&)>>> damaged;
    damaged.push_back({"truncated", [](Kab& k) { k.bytes.resize(k.bytes.size() - 10); }});
    damaged.push_back({"half", [](Kab& k) { k.bytes.resize(k.bytes.size() / 2); }});
    for (auto& e : good.entries) {
        if (e.compression != JxFileArchive::kCompressionZlib) continue;
        // Flips one bit in the middle of the stored data: for 100 bytes stored at offset 500, that
        // is in byte 550. The entry is captured by value, so the lambda does not depend on the
        // loop variable.
        damaged.push_back({"flipped " + std::to_string(e.id), [e](Kab& k) { k.bytes[size_t(e.offset + e.stored / 2)] ^= 0x10; }});
        // Raises the size in the table by one, so it no longer agrees with what the data unpacks
        // to.
        damaged.push_back({"size " + std::to_string(e.id), [e](Kab& k) { k.put32(e.at + 24, e.size + 1); }});
    }
    const size_t di = good.find("KaDI")->at;
    // Gives the table entry another id, so a lookup of KaDI finds nothing while the content stays
    // in place.
    damaged.push_back({"no KaDI", [di](Kab& k) { k.put32(di, uint32_t(KaFileArchive::code("KaDX"))); }});
    // Sets the stored length in the table entry to 23; the content itself is not touched.
    damaged.push_back({"short KaDI", [di](Kab& k) { k.put32(di + 12, 23); }});
    // One target serves all the cases, because none of them may change it; the check after the
    // loop confirms that for the first preset.
    Wiped target;
    for (auto& [what, damage] : damaged) {
        const std::string path = dir / "damaged.kab";
        {
            Kab k = good;
            damage(k);
            items::writeBytes(path, k.bytes);
        }
        const size_t requests = unitRequests(target);
        const int32_t result = restore(target, path, W::kPartsAll);
        EXPECT_LT(result, 0) << what;
        // A part that does not read back is a damaged file, not a write fault.
        if (what.rfind("flipped", 0) == 0 || what.rfind("size", 0) == 0) { EXPECT_EQ(-418, result) << what; }
        EXPECT_EQ(requests, unitRequests(target)) << what;
    }
    EXPECT_EQ("New Preset", target.library.setlists()[0].presets[0].name);
}

TEST(BackupRestore, AFailedBackupKeepsTheOldFileAndLeavesNoTemporaryFile) {
    TempFolderForTests dir;
    const std::string file = dir / "unit.kab";
    Filled rig;
    ASSERT_EQ(0, backup(rig, file));
    const auto old = items::readBytes(file);
    // A refusal halfway through the impulse responses.
    rig.librarianEnd.faultAtRequest(90, simunit::RequestFault::Failure);
    EXPECT_LT(backup(rig, file), 0);
    EXPECT_EQ(old, items::readBytes(file));
    // Comparing the whole folder listing also catches a leftover under any other name.
    const std::vector<std::string> onlyTheBackup = {"unit.kab"};
    EXPECT_EQ(onlyTheBackup, dir.names());
    EXPECT_FALSE(rig.library.locked());
    // A second complete backup replaces the first.
    rig.library.setPreset(0, 1, "Changed", rig.unitForm());
    ASSERT_EQ(0, backup(rig, file));
    // The preset changed in between makes the two backups differ, so equal bytes would mean the
    // file was not replaced.
    EXPECT_NE(old, items::readBytes(file));
    EXPECT_EQ(onlyTheBackup, dir.names());
}

TEST(BackupRestore, ABusyUnitIsAskedForItsGlobalSettingsABoundedNumberOfTimes) {
    TempFolderForTests dir;
    const std::string file = dir / "unit.kab";
    Filled rig;
    ASSERT_EQ(0, backup(rig, file));
    // The unit answers every global-settings write "busy".
    size_t writes = 0;
    // Takes over operation 86 on the editor endpoint, counts each call and refuses it with -116.
    // The returned vector is just an empty payload.
    rig.editorEnd.setOperation(86, [&](const simunit::UnitRequest&) {
        ++writes;
        rig.editorEnd.refuseCurrent(-116);
        return std::vector<uint8_t>{};
    });
    EXPECT_EQ(-8216, restore(rig, file, W::kPartGlobals));
    // One first attempt plus a retry for each busy round.
    EXPECT_EQ(1 + W::kGlobalsBusyRounds, writes);
    // A cancel ends the wait at once.
    writes = 0;
    // postUIEvent calls onEvent after releasing its lock, so cancelling from here cannot block on
    // the event list.
    rig.onEvent = [&](KaUIEvent code, const JxVariant& v) {
        if (code == KaUIEvent::LibrarianNotification && v["progress"].toUInt32() == 3) rig.worker.cancel();
    };
    EXPECT_EQ(-6, restore(rig, file, W::kPartGlobals));
    // The cancel has to take effect before a second write goes out.
    EXPECT_EQ(1u, writes);
    // Removed so that events posted while the rig is taken down no longer reach worker.cancel.
    rig.onEvent = nullptr;
}

}  // namespace backup_restore_test

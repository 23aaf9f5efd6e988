// Backup files and the two jobs that write and read them.
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>

#include "corelib/files/JxFileError.h"
#include "corelib/files/JxFileSystem.h"
#include "edlib/audio/JxImpulseResponse.h"
#include "librarian/KaFileArchive.h"
#include "librarian/KaLibrarianWorker.h"
#include "librarian/KasmoEditorLibrarian.h"
#include "librarian/KasmoLibraryItems.h"
#include "platform/clock/Clock.h"
#include "LibrarianValues.h"

using librarian_values::str;
using librarian_values::freshDictionary;

namespace {

// Lowest byte first whatever the host's own order, so 0x01020304 is stored as 04 03 02 01. get32
// is the inverse.
void put32(uint8_t* p, uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = uint8_t(v >> (8 * i));
}
uint32_t get32(const uint8_t* p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

// The two ids count as one family: doRestoreDevice lets a backup of either go to a unit of the
// other.
bool isKasmoModel(uint32_t id) {
    return id == KasmoEditorLibrarian::kModelId || id == KasmoEditorLibrarian::kWirelessModelId;
}

constexpr int32_t kIncompatibleBackup = -8309;
constexpr int32_t kNoNode = -400;
constexpr int32_t kBadNode = -418;

}  // namespace

// --- The archive ---------------------------------------------------------------------

int32_t KaFileArchive::code(const char* c) {
    // Packs four characters with the first in the top byte, so "DESC" becomes 0x44455343. c must
    // have at least four characters; later ones are ignored.
    return int32_t(uint32_t(uint8_t(c[0])) << 24 | uint32_t(uint8_t(c[1])) << 16 | uint32_t(uint8_t(c[2])) << 8 |
                   uint32_t(uint8_t(c[3])));
}
// Three hex digits after the letter: slot 10 becomes "I00A". The mask keeps the text at the four
// characters code reads, so slots 4096 apart would share a node.
int32_t KaFileArchive::impulseCode(uint32_t slot) {
    char t[16];
    std::snprintf(t, sizeof t, "I%03X", slot & 0xFFF);
    return code(t);
}
// Two hex digits, so setlist 1 is "SL01"; the mask again holds the text to four characters.
int32_t KaFileArchive::setlistCode(uint32_t setlist) {
    char t[16];
    std::snprintf(t, sizeof t, "SL%02X", setlist & 0xFF);
    return code(t);
}
const int32_t KaFileArchive::kDeviceInfoCode = KaFileArchive::code("KaDI");
const int32_t KaFileArchive::kDescriptionCode = KaFileArchive::code("DESC");
const int32_t KaFileArchive::kSetlistNamesCode = KaFileArchive::code("SLNM");
const int32_t KaFileArchive::kGlobalsCode = KaFileArchive::code("GLOB");

// Fixed layout: four 32-bit values at offsets 0, 4, 8 and 12, then the 64-bit time as its low half
// at 16 and high half at 20, 24 bytes in all. readDeviceInfo reads the same offsets, so the two
// must change together.
int32_t KaFileArchive::writeDeviceInfo(const DeviceInfo& info) {
    uint8_t b[kDeviceInfoSize];
    put32(b, info.modelId);
    put32(b + 4, info.firmwareVersion);
    put32(b + 8, info.buildId);
    put32(b + 12, info.reserved);
    put32(b + 16, uint32_t(uint64_t(info.backupTime)));
    put32(b + 20, uint32_t(uint64_t(info.backupTime) >> 32));
    return writeNode(kDeviceInfoCode, JxBuffer(b, kDeviceInfoSize), kCompressionNone);
}

// The bytes go in without a terminator; readDescription takes the node's length as the text's
// length.
int32_t KaFileArchive::writeDescription(const JxString& text) {
    const std::string s = str(text);
    return writeNode(kDescriptionCode, JxBuffer(reinterpret_cast<const uint8_t*>(s.data()), uint32_t(s.size())),
                     kCompressionNone);
}

// A zero byte follows each name, the last included: "A" and "BC" give the five bytes A 0 B C 0. An
// empty name is a lone zero and so keeps its place in the order, which matters because a name's
// position is its setlist number.
int32_t KaFileArchive::writeSetlistNames(const std::vector<JxString>& names) {
    std::string bytes;
    for (const JxString& n : names) {
        bytes += str(n);
        bytes.push_back('\0');
    }
    return writeNode(kSetlistNamesCode,
                     JxBuffer(reinterpret_cast<const uint8_t*>(bytes.data()), uint32_t(bytes.size())),
                     kCompressionNone);
}

int32_t KaFileArchive::writeImpulse(uint32_t slot, const JxBuffer& data) {
    return writeNode(impulseCode(slot), data, kCompressionZlib);
}

// info is cleared first, so a failed read leaves defaults and not old values. A node of the wrong
// size gets the same status as a missing one, before any field is read.
int32_t KaFileArchive::readDeviceInfo(DeviceInfo& info) {
    info = DeviceInfo();
    JxBuffer b;
    const int32_t status = readNode(kDeviceInfoCode, b);
    if (status < 0) return status;
    if (b.length() != kDeviceInfoSize) return kNoNode;
    const uint8_t* p = b.data();
    info.modelId = get32(p);
    info.firmwareVersion = get32(p + 4);
    info.buildId = get32(p + 8);
    info.reserved = get32(p + 12);
    info.backupTime = int64_t(uint64_t(get32(p + 16)) | uint64_t(get32(p + 20)) << 32);
    return 0;
}

int32_t KaFileArchive::readDescription(JxString& text) {
    text = JxString();
    JxBuffer b;
    const int32_t status = readNode(kDescriptionCode, b);
    if (status < 0) return status;
    text.assignBytes(reinterpret_cast<const char*>(b.data()), int32_t(b.length()));
    return 0;
}

// A name is added only when its zero byte is found, so bytes after the last zero are dropped. For
// A 0 B C 0, start moves from 0 to 2 to 5 and two names result.
int32_t KaFileArchive::readSetlistNames(std::vector<JxString>& names) {
    names.clear();
    JxBuffer b;
    const int32_t status = readNode(kSetlistNamesCode, b);
    if (status < 0) return status;
    const char* p = reinterpret_cast<const char*>(b.data());
    uint32_t start = 0;
    for (uint32_t i = 0; i < b.length(); ++i) {
        if (p[i] != '\0') continue;
        JxString name;
        name.assignBytes(p + start, int32_t(i - start));
        names.push_back(name);
        start = i + 1;
    }
    return 0;
}

// out is reset before the read because callers pass the same buffer for one node after another.
int32_t KaFileArchive::readSetlist(uint32_t setlist, JxBuffer& out) {
    out.reset();
    return readNode(setlistCode(setlist), out);
}

int32_t KaFileArchive::readImpulse(uint32_t slot, JxBuffer& out) {
    out.reset();
    return readNode(impulseCode(slot), out);
}

namespace {

// The archive reports a part that does not inflate as a write fault; in a file
// being checked that is a damaged file.
int32_t asReadStatus(int32_t status) { return status == kJxFileWriteFault ? kBadNode : status; }

}  // namespace

// Reads the nodes optionFlags chooses and tests that each can be understood, without touching the
// unit. Device info, and global settings when chosen, must be present; an absent impulse or
// setlist passes, since the restore has an answer for both.
int32_t checkBackupNodes(KaFileArchive& archive, uint32_t optionFlags) {
    KaFileArchive::DeviceInfo info;
    int32_t status = asReadStatus(archive.readDeviceInfo(info));
    if (status < 0) return status;
    JxBuffer node;
    if (optionFlags & KaLibrarianWorker::kPartGlobals) {
        status = asReadStatus(archive.readNode(KaFileArchive::kGlobalsCode, node));
        if (status < 0) return status;
        JxVariant settings;
        if (!globalsFromText(node, settings)) return kBadNode;
    }
    if (optionFlags & KaLibrarianWorker::kPartImpulses) {
        for (uint32_t slot = 0; slot < KaLibrarianWorker::kSlots; ++slot) {
            // An absent slot is no damage: the restore clears that slot on the unit.
            if (!archive.hasNode(KaFileArchive::impulseCode(slot))) continue;
            status = asReadStatus(archive.readImpulse(slot, node));
            if (status < 0) return status;
            const int32_t kind = detectResDataType(node.data(), node.length());
            // These three kinds pass on detection alone; anything else has to parse with readJxIR.
            if (kind == kResDataType_WAV || kind == kResDataType_AIFF || kind == kResDataType_JSONIR) continue;
            JxImpulseResponse ir;
            if (ir.readJxIR(node.data(), node.length()) < 0) return kBadNode;
        }
    }
    // Bit n of optionFlags chooses setlist n: value 1 for setlist 0, value 2 for setlist 1.
    for (uint32_t n = 0; n < 2; ++n) {
        if (!(optionFlags & (1u << n)) || !archive.hasNode(KaFileArchive::setlistCode(n))) continue;
        status = asReadStatus(archive.readSetlist(n, node));
        if (status < 0) return status;
        if (detectResDataType(node.data(), node.length()) != kResDataType_JSONSetlist) return kBadNode;
    }
    return 0;
}

// --- Backup ------------------------------------------------------------------------------

namespace {

// The unit's front panel locked from the first transfer to the end of a job.
class Lockout {
public:
    explicit Lockout(IJxEditorLibrarian* lib) : lib_(lib) {}
    ~Lockout() { off(); }
    void on() {
        if (lib_ && !on_) lib_->setDeviceSetting(JxVariant("UILockout"), JxVariant(true));
        on_ = true;
    }
    // Sends the unlock only after an on, and once, so a job can call it early and the destructor
    // then does nothing.
    void off() {
        if (lib_ && on_) lib_->setDeviceSetting(JxVariant("UILockout"), JxVariant(false));
        on_ = false;
    }

private:
    IJxEditorLibrarian* lib_;
    bool on_ = false;
};

}  // namespace

int32_t KaLibrarianWorker::doBackupDevice(const JxVariant& arg, JxVariant& result) {
    // The job fills a temporary archive in a fixed order: device info, description, setlist names,
    // then the chosen global settings, impulses and setlists. Any negative status, or a cancel
    // noticed along the way, discards that archive.
    IJxEditorLibrarian* l = beginJob(arg, result);
    if (l == nullptr) return finish(result, kItemNoUnit);
    l->resetAbortTransfers();
    const uint32_t flags = arg["optionFlags"].toUInt32();
    const JxString file = arg["file"].toString();
    // Made in the target's own directory, because the final rename is given only the target's file
    // name.
    JxString temp;
    int32_t status = makeUniqueFileName(pathDirectory(file), JxString("~tmpbackup-"), temp);
    if (status < 0) return finish(result, status);
    JxVariant irResults, setlistResults;
    irResults.makeArray();
    setlistResults.makeArray();
    Lockout lockout(l);
    {
        // The archive lives only inside this block, so it is closed and destroyed before the
        // rename.
        KaFileArchive archive(str(temp).c_str());
        status = archive.open(JxFileArchive::kModeCreate);
        if (status < 0) {
            deleteFile(temp);
            return finish(result, status);
        }
        // The common way out once the archive is open. It closes the archive before deleting its
        // file and unlocks the panel before the job is reported finished. The two result arrays
        // are not added to result on this path.
        auto abandon = [&](int32_t s) {
            archive.close();
            deleteFile(temp);
            lockout.off();
            return finish(result, s);
        };
        const IKaLibrarianWorkerHost::DeviceReport report = owner_->deviceReport();
        KaFileArchive::DeviceInfo info;
        info.modelId = modelId_;
        info.firmwareVersion = report.version;
        info.buildId = report.buildSha;
        info.backupTime = int64_t(std::time(nullptr));
        status = archive.writeDeviceInfo(info);
        if (status >= 0 && !arg["description"].toString().isEmpty())
            status = archive.writeDescription(arg["description"].toString());
        if (status < 0) return abandon(status);
        // Both names are stored whichever setlists optionFlags chooses; failing to get either one
        // ends the backup.
        std::vector<JxString> names(2);
        for (int32_t n = 0; n < 2 && status >= 0; ++n) status = l->getItemName(setlistLocator(modelId_, n), names[size_t(n)]);
        if (status >= 0) status = archive.writeSetlistNames(names);
        if (status < 0) return abandon(status);

        JxVariant progress;
        beginProgress(progress, "Exporting Global Settings...", 1);
        // 2 stays in place when the part is not chosen and reaches endProgress as the outcome of a
        // skipped part. Being positive, it does not stop the job. The impulse stage uses it the
        // same way.
        status = 2;
        if (flags & kPartGlobals) {
            JxVariant results = freshDictionary();
            JxBuffer data;
            status = l->exportItem(globalsLocator(modelId_), data, results);
            if (status >= 0) status = archive.writeNode(KaFileArchive::kGlobalsCode, data, JxFileArchive::kCompressionZlib);
            if (status >= 0) {
                updateProgress(progress, 1);
                platform::clock::sleepMs(kPauseMs);
            }
        }
        endProgress(progress, status);
        if (status < 0) return abandon(status);

        // Global settings are exported before the panel is locked; impulses and setlists are read
        // under the lock.
        lockout.on();
        beginProgress(progress, "Exporting Impulses...", kSlots);
        status = 2;
        if (flags & kPartImpulses) {
            status = 0;
            for (uint32_t j = 0; j < kSlots && !cancelled(); ++j) {
                JxVariant results = freshDictionary();
                JxBuffer data;
                // The unit's own record: name, channels and samples come back whole.
                const int32_t s =
                    l->exportItem(impulseLocator(modelId_, int32_t(j)), data, results,
                                  KasmoEditorLibrarian::kItemFlagUnitForm);
                irResults.append(results);
                // This status does not fail the job. The slot simply gets no node, and a restore
                // that includes impulses clears a slot without one.
                if (s == -8215) {
                    updateProgress(progress, j + 1);
                    continue;
                }
                // Any other failure, from the unit or from the archive, ends the loop with its own
                // status.
                status = s >= 0 ? archive.writeImpulse(j, data) : s;
                if (status < 0) break;
                updateProgress(progress, j + 1);
            }
        }
        // A cancel ends the loop without an error of its own, so it is turned into one here;
        // otherwise a partial set of impulses would pass as complete.
        if (cancelled()) status = kCancelled;
        endProgress(progress, status);
        if (status < 0) return abandon(status);

        for (uint32_t n = 0; n < 2 && !cancelled() && status >= 0; ++n) {
            // A setlist that was not chosen still gets a begin and end of progress, with 2 as its
            // outcome, and status is left alone.
            if (!(flags & (1u << n))) {
                beginProgress(progress, "get_setlist", kSlots);
                endProgress(progress, 2);
                continue;
            }
            JxVariant results = freshDictionary();
            JxBuffer data;
            // The setlist is asked for without compression of its own, and writeNode then
            // compresses the node with zlib.
            status = l->exportItem(setlistLocator(modelId_, int32_t(n)), data, results,
                                   KasmoEditorLibrarian::kItemFlagSetlistUncompressed);
            setlistResults.append(results);
            if (status >= 0)
                status = archive.writeNode(KaFileArchive::setlistCode(n), data, JxFileArchive::kCompressionZlib);
        }
        if (cancelled()) status = kCancelled;
        if (status < 0) {
            endProgress(progress, status);
            return abandon(status);
        }
        // The transfers are over, so the panel is freed before the remaining file work.
        lockout.off();
        status = archive.close();
    }
    // The old file stays until the new one is whole, and is replaced in one step.
    if (status >= 0) status = renameFileReplacing(temp, pathFileName(file));
    // Reached by a failed close as well as a failed rename, so neither leaves the temporary file
    // behind.
    if (status < 0) deleteFile(temp);
    result["irResultsArray"] = irResults;
    result["setlistsResults"] = setlistResults;
    // Positive statuses left by a stage are reported as plain success.
    return finish(result, status < 0 ? status : 0);
}

// --- Restore -----------------------------------------------------------------------------

int32_t KaLibrarianWorker::doRestoreDevice(const JxVariant& arg, JxVariant& result) {
    // Refuses an unsuitable or damaged backup first, then writes global settings, impulses and
    // setlists in that order. A failure or cancel after writing has begun stops there; what was
    // already imported stays on the unit.
    IJxEditorLibrarian* l = beginJob(arg, result);
    if (l == nullptr) return finish(result, kItemNoUnit);
    l->resetAbortTransfers();
    const uint32_t flags = arg["optionFlags"].toUInt32();
    KaFileArchive archive(str(arg["file"].toString()).c_str());
    int32_t status = archive.open(JxFileArchive::kModeRead);
    if (status < 0) return finish(result, status);
    KaFileArchive::DeviceInfo info;
    status = archive.readDeviceInfo(info);
    if (status < 0) return finish(result, status);
    const IKaLibrarianWorkerHost::DeviceReport unit = owner_->deviceReport();
    const bool sameModel = info.modelId == unit.productId || (isKasmoModel(info.modelId) && isKasmoModel(unit.productId));
    // A backup from newer firmware than the unit runs is refused; the same or an older version is
    // accepted. A backup of version 3 does not go to a unit at version 2.
    if (!sameModel || info.firmwareVersion > unit.version) return finish(result, kIncompatibleBackup);
    // Every node the restore will write is read and checked before the first
    // write, so a damaged file never leaves the unit half restored.
    status = checkBackupNodes(archive, flags);
    if (status < 0) return finish(result, status);

    // Asked before the first write, and used at the end to decide on a reload. If both stay -1,
    // nothing is reloaded.
    int32_t playingSetlist = -1, playingSlot = -1;
    l->askCurrentPresetIndex(playingSetlist, playingSlot);
    const uint32_t model = info.modelId;
    JxVariant irResults, setlistResults;
    irResults.makeArray();
    setlistResults.makeArray();
    // From here on each way out hands back both arrays, so after a failure the caller still has
    // the results of the items tried so far.
    auto done = [&](int32_t s) {
        result["irResultsArray"] = irResults;
        result["setlistsResults"] = setlistResults;
        return finish(result, s);
    };

    JxVariant progress;
    beginProgress(progress, "Importing Global Settings...", 100);
    status = 2;
    if (flags & kPartGlobals) {
        JxBuffer data;
        status = archive.readNode(KaFileArchive::kGlobalsCode, data);
        if (status >= 0) {
            JxVariant results = freshDictionary();
            status = l->importItem(globalsLocator(model), data, JxString(), results);
            // A busy unit is given time, but not for ever, and a cancel ends the wait.
            for (uint32_t round = 0; status == -8216 && round < kGlobalsBusyRounds && !cancelled(); ++round) {
                for (int k = 0; k < 10 && !cancelled(); ++k) {
                    // The bar moves one step a pause and stays at 100 once there, however long the
                    // wait goes on.
                    const uint32_t p = progress["progress"].toUInt32();
                    updateProgress(progress, p < 100 ? p + 1 : 100);
                    platform::clock::sleepMs(kPauseMs);
                }
                if (cancelled()) break;
                // A new dictionary for each try, so nothing from the refused one is carried over.
                results = freshDictionary();
                status = l->importItem(globalsLocator(model), data, JxString(), results);
            }
            // Only a failed import becomes a cancel here. If the settings did go in, the stage
            // ends as a success and the cancel is picked up after the impulse stage, whose loop
            // then does not run.
            if (cancelled() && status < 0) status = kCancelled;
            if (status >= 0) {
                updateProgress(progress, 100);
                platform::clock::sleepMs(kPauseMs);
            }
        }
    }
    endProgress(progress, status);
    if (status < 0) return done(status);

    // The failure return after the impulse stage has no explicit unlock; the destructor does it.
    Lockout lockout(l);
    lockout.on();
    beginProgress(progress, "Importing Impulses...", kSlots);
    status = 2;
    if (flags & kPartImpulses) {
        status = 0;
        for (uint32_t i = 0; i < kSlots && !cancelled() && status >= 0; ++i) {
            JxBuffer data;
            const int32_t read = archive.readImpulse(i, data);
            // A slot the backup lacks is cleared, so old impulses do not survive among the
            // restored ones. -8215 from the clear counts as success, and the loop goes on to the
            // next slot.
            if (read == kNoNode) {
                status = l->clearItem(impulseLocator(model, int32_t(i)));
                if (status == -8215) status = 0;
                continue;
            }
            if (read < 0) {
                status = read;
                break;
            }
            JxVariant results = freshDictionary();
            status = l->importItem(impulseLocator(model, int32_t(i)), data, JxString(), results);
            irResults.append(results);
            if (status >= 0) updateProgress(progress, i + 1);
        }
    }
    // Overrides the loop's status, so a cancel also prevents the setlists from being written.
    if (cancelled()) status = kCancelled;
    endProgress(progress, status);
    if (status < 0) return done(status);

    bool reload = false;
    for (uint32_t n = 0; n < 2 && !cancelled() && status >= 0; ++n) {
        // Unlike an impulse slot, a setlist that is absent from the backup is left as it is on the
        // unit.
        if (!(flags & (1u << n)) || !archive.hasNode(KaFileArchive::setlistCode(n))) {
            beginProgress(progress, "put_setlist", kSlots);
            endProgress(progress, 2);
            continue;
        }
        JxBuffer data;
        status = archive.readSetlist(n, data);
        if (status < 0) break;
        JxVariant results = freshDictionary();
        status = l->importItem(setlistLocator(model, int32_t(n)), data, JxString(), results);
        setlistResults.append(results);
        // Only replacing the setlist that holds the playing preset calls for a reload.
        if (status >= 0 && int32_t(n) == playingSetlist) reload = true;
    }
    // Loads the playing slot again so the unit plays what the restored setlist holds there. This
    // comes before the cancel check, so it happens even if the job was cancelled, or the other
    // setlist failed, after that import.
    if (reload && playingSlot >= 0) l->loadPreset(presetLocator(modelId_, playingSetlist, playingSlot), 0);
    if (cancelled()) status = kCancelled;
    if (status < 0) endProgress(progress, status);
    lockout.off();
    // The 2 of a skipped stage, like other positive statuses, is reported as 0.
    return done(status < 0 ? status : 0);
}

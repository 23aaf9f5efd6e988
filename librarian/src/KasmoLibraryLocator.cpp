// Library items by locator: every operation of the librarian that names a
// file or an item inside the connected unit.
#include <cstdio>
#include <cstring>
#include <ctime>
#include <memory>
#include <string>
#include <utility>

#include "corelib/files/JxFile.h"
#include "devicepreset/JxKasmoPreset.h"
#include "edlib/notifications/JxEdLibNotifications.h"
#include "edlib/audio/JxImpulseResponse.h"
#include "edlib/files/JxResourceUri.h"
#include "edlib/audio/JxWAVFile.h"
#include "corelib/files/JxMemoryFile.h"
#include "editbuffer/KasmoEditBufferContext.h"
#include "librarian/KasmoEditorLibrarian.h"
#include "librarian/KasmoLibraryItems.h"
#include "platform/clock/Clock.h"
#include "ServiceUse.h"
#include "services/KasmoEditorService.h"
#include "services/KasmoLibrarianService.h"
#include "services/KasmoNotifyService.h"
#include "servicemaps/KasmoSettingTables.h"
#include "LibrarianValues.h"

using librarian_values::str;
using librarian_values::freshDictionary;

namespace {

// The unit echoes every preset of a setlist write on the Notify link, which
// the host reads on its own thread: a stored-preset echo read after the
// suppression ends passes as a change made on the unit, moving the playing
// location and swallowing the reload below. The suppression outlasts the
// write by this much, so the echoes still in flight are read inside it.
constexpr uint32_t kSetlistEchoSettleMs = 250;

// A locator taken apart: its type, and for unit locators the object and the
// two numbers (-1 when absent).
struct Locator {
    uint32_t type = 0;
    JxString path;
    JxVariant deviceInfo;   // for isItemForDevice
    JxString object;
    int32_t folder = -1;
    int32_t index = -1;
};

// Returns false only when the text cannot be parsed. A locator of any other type still gives true
// with just the type filled in, so callers must check the type themselves. Pass a fresh Locator:
// fields that do not apply are left as they were.
bool parse(const JxString& text, Locator& out) {
    JxResourceInfo info;
    if (!parseResourceUri(text, info)) return false;
    out.type = info.getOrCreate(JxString("type")).toUInt32();
    if (out.type == kResourceFile) {
        out.path = info.getOrCreate(JxString("path")).toString();
    } else if (out.type == kResourceDevice) {
        out.deviceInfo.makeDictionary();
        // All entries are kept, not just the three read below, because isItemForDevice is given
        // the whole dictionary.
        for (auto it = info.begin(); !it.atEnd(); it.next()) out.deviceInfo[JxVariant(it.key())] = it.value();
        out.object = out.deviceInfo["object"].toString();
        const JxVariant& f = out.deviceInfo["folder"];
        const JxVariant& i = out.deviceInfo["index"];
        // An absent number becomes -1, which callers read as "no folder" or "no index". The cast
        // also turns a stored 4294967295 into -1, so both spellings mean the same.
        out.folder = f.type() == JxVariant::kNull ? -1 : int32_t(f.toUInt32());
        out.index = i.type() == JxVariant::kNull ? -1 : int32_t(i.toUInt32());
    }
    return true;
}

bool isObject(const Locator& l, const char* name) { return str(l.object) == name; }

// Only null and the empty string count as empty. A setting whose value is 0 or false is a real
// value and returns false here.
bool emptyValue(const JxVariant& v) {
    if (v.type() == JxVariant::kNull) return true;
    if (v.type() == JxVariant::kString) return v.toString().isEmpty();
    return false;
}

// The length is tested first, so memcmp never reads beyond a short buffer.
bool isJxIRRecord(const JxBuffer& data) {
    return data.length() >= kJxIRHeaderSize && std::memcmp(data.data(), "JxIR", 4) == 0;
}

}  // namespace

// --- The two central operations --------------------------------------------------

int32_t KasmoEditorLibrarian::readItemData(uint32_t flags, const JxString& locator, JxBuffer& data, JxVariant& meta,
                                           int32_t& kind, JxString& name) {
    ServiceUse use(*this);
    // The outputs are cleared before the locator is looked at, so an early return leaves no bytes,
    // kind or name from a previous call. meta is not touched here.
    data.reset();
    kind = kResDataType_Unknown;
    name = JxString();
    Locator l;
    if (!parse(locator, l)) return kBadLocator;
    // File locators are finished before the unit check, so they do not depend on which unit is
    // connected. Of the flags, only the audio import one matters to a file.
    if (l.type == kResourceFile)
        return readFileItem(l.path, data, meta, kind, name, (flags & kItemFlagAudioForImport) != 0);
    if (l.type != kResourceDevice) return kBadLocator;
    // A locator made for another unit stops here; otherwise its folder and index would be applied
    // to the unit now connected.
    if (!isItemForDevice(l.deviceInfo, currentUdid())) return kOtherUnit;
    return readDeviceItem(*this, librarian_.load(), editor_.load(), l.object, l.folder, l.index, flags, data, meta,
                          kind, name);
}

// Writes one item to a file or to the unit. For the unit it also does the follow-up a large write
// needs: after the globals it refreshes caches and announces settings, and after a whole setlist
// it lifts the suppression and plays the current preset again.
int32_t KasmoEditorLibrarian::writeItemData(const JxBuffer& data, JxVariant& meta, int32_t kind,
                                            const JxString& locator, const JxString& name) {
    ServiceUse use(*this);
    Locator l;
    if (!parse(locator, l)) return kBadLocator;
    if (l.type == kResourceFile) {
        // The range check applies to files only; for the unit, writeDeviceItem receives the kind
        // as given.
        if (kind < 0 || kind > 9) return kBadKind;
        return writeFileItem(*this, data, meta, l.path, name, kind);
    }
    if (l.type != kResourceDevice) return kBadKind;
    if (!isItemForDevice(l.deviceInfo, currentUdid())) return -1;
    KasmoLibrarianService* service = librarian_.load();
    if (service == nullptr) return kNoUnit;
    // Folder 3 without an index means setlist 3, and neither number means all setlists. With both
    // present it is a single preset, which needs no suppression.
    const bool wholeSetlist = isObject(l, "preset") && (l.folder == -1 || l.index == -1);
    KasmoNotifyService* notify = notify_.load();
    if (wholeSetlist) {
        // One change for the whole setlist: no notification per preset.
        if (notify != nullptr) notify->beginSuppress(0xFFFFFFFFu);
        // Suppression and quiet mode stay on until the matching block after the write. There is no
        // return in between, and one added there would leave both switched on.
        service->setQuiet(true);
    }
    // Taken before the write, because the write itself may change what the context reports. Both
    // stay -1 without a context, which later skips the reselect.
    int32_t playingSetlist = -1, playingPreset = -1;
    withContext([&](KasmoEditBufferContext& c) {
        playingSetlist = c.currentSetlistIndex();
        playingPreset = c.currentPresetIndex();
    });
    const int32_t status =
        writeDeviceItem(*this, service, editor_.load(), l.object, l.folder, l.index, data, meta, kind, name);
    // Writing the globals can change any setting, so cached values are stale. The EQ cache is
    // refilled from the unit and the settings cache emptied before listeners are told, so that
    // what they read next is current.
    if (status >= 0 && isObject(l, "globals")) {
        if (KasmoEditorService* editor = editor_.load()) {
            bool bypass = false;
            JxVariant values;
            if (editor->getAllSettings(bypass, values) >= 0) fillEqCache(bypass, values);
            clearSettingsCache();
            JxVariant snapshotMode;
            editor->getSetting(73, snapshotMode);
            withContext([&](KasmoEditBufferContext& c) { c.setSnapshotModeOne(snapshotMode.toUInt32() == 1); });
            postGlobalSettingsChanged();
        }
    }
    if (wholeSetlist) {
        if (notify != nullptr) {
            // The wait has to come before endSuppress. Without it, late echoes would be handled as
            // changes made on the unit.
            platform::clock::sleepMs(kSetlistEchoSettleMs);
            notify->endSuppress();
        }
        service->setQuiet(false);
        // The unit may have replaced the playing preset: play it again and
        // wait until the edit buffer shows it.
        if ((l.folder == playingSetlist || l.folder == -1) && playingSetlist >= 0 && playingPreset >= 0) {
            // Reset before the select: afterwards it could wipe out the very signal awaited, and
            // without it a signal from an earlier change would end the wait at once. Example:
            // writing setlist 2 while 2/14 plays selects 2/14 again, while writing setlist 5 does
            // not.
            contentsChanged_.reset();
            withContext([&](KasmoEditBufferContext& c) { c.selectDevicePreset(playingSetlist, playingPreset); });
            // Waits two seconds at most. A timeout does not alter the result, which remains the
            // status of the write.
            contentsChanged_.wait(2000);
        }
    }
    return status;
}

// Reads a fixed set of settings from the unit and posts one notification for each that has both a
// name and a value. Called after the globals were written, when no single setting message
// describes the change.
void KasmoEditorLibrarian::postGlobalSettingsChanged() {
    ServiceUse use(*this);
    KasmoEditorService* editor = editor_.load();
    if (editor == nullptr) return;
    for (uint16_t id : {uint16_t(27), uint16_t(15), uint16_t(14), uint16_t(73), uint16_t(123)}) {
        const char* settingName = presetSettingNameForId(id);
        if (settingName == nullptr) continue;
        JxVariant value;
        editor->getSetting(id, value);
        // A failed or empty read is passed over rather than announced, so listeners do not replace
        // a good value with nothing. A value of 0 is still posted.
        if (emptyValue(value)) continue;
        JxVariant payload = freshDictionary();
        payload["onDevice"] = true;
        payload["setting"] = settingName;
        payload["value"] = value;
        post("Device_SettingChanged", nullptr, payload);
    }
}

// --- Item values --------------------------------------------------------------------

namespace {

// Reads a preset item for its values; -3 for any other kind.
int32_t readPresetForValues(KasmoEditorLibrarian& lib, const JxString& locator, JxBuffer& data, JxString& name) {
    // The metadata of the read is needed only by readItemData and ends with this call.
    JxVariant meta = freshDictionary();
    int32_t kind = -1;
    const int32_t status = lib.readItemData(0, locator, data, meta, kind, name);
    if (status < 0) return status;
    // The kind is known only after the read, so data and name are already filled when -3 is
    // returned. Callers must go by the status.
    return kind == kResDataType_JSONPreset ? 0 : -3;
}

// Reads the preset item, edits its bytes and writes it back under its name.
template <class Edit>
int32_t editPresetItem(KasmoEditorLibrarian& lib, const JxString& locator, Edit edit) {
    JxBuffer data;
    JxString name;
    int32_t status = readPresetForValues(lib, locator, data, name);
    if (status < 0) return status;
    // The edit works on a copy in memory. If it fails, nothing has been written and the stored
    // item is unchanged.
    status = edit(data);
    if (status < 0) return status;
    // The write starts with empty metadata; none is carried over from the read.
    JxVariant meta = freshDictionary();
    return lib.writeItemData(data, meta, kResDataType_JSONPreset, locator, name);
}

}  // namespace

int32_t KasmoEditorLibrarian::setItemValues(const JxString& locator, const JxVariant& values, bool replace) {
    // Capturing by reference works because editPresetItem calls the edit before it returns and
    // does not keep it.
    return editPresetItem(*this, locator, [&](JxBuffer& data) { return setPresetBufferValues(data, values, replace); });
}

int32_t KasmoEditorLibrarian::getItemValues(const JxString& locator, JxVariant& out) {
    JxBuffer data;
    JxString name;
    const int32_t status = readPresetForValues(*this, locator, data, name);
    if (status < 0) return status;
    return getPresetBufferValues(data, out);
}

int32_t KasmoEditorLibrarian::setItemValue(const JxString& locator, const JxVariant& key, const JxVariant& value) {
    // The name is not changed through the preset bytes but by setItemName, so this key skips the
    // read, edit and write cycle and its limit to JSON presets.
    if (str(key.toString()) == "name") return static_cast<IJxEditorLibrarian*>(this)->setItemName(locator, value.toString());
    return editPresetItem(*this, locator, [&](JxBuffer& data) { return setPresetBufferValue(data, key, value); });
}

int32_t KasmoEditorLibrarian::getItemValue(const JxString& locator, const JxVariant& key, JxVariant& out) {
    if (str(key.toString()) == "name") {
        JxString name;
        const int32_t status = static_cast<IJxEditorLibrarian*>(this)->getItemName(locator, name);
        // On failure the name case sets out to an empty string. For other keys a failed read
        // leaves out as the caller passed it.
        out = JxVariant(status < 0 ? JxString() : name);
        return status;
    }
    JxBuffer data;
    JxString name;
    const int32_t status = readPresetForValues(*this, locator, data, name);
    if (status < 0) return status;
    return getPresetBufferValue(data, key, out);
}

// --- Names, information, tnid ------------------------------------------------------

int32_t KasmoEditorLibrarian::setItemName(const JxString& locator, const JxString& name) {
    ServiceUse use(*this);
    Locator l;
    if (!parse(locator, l)) return kBadLocator;
    // A file needs the model definitions but no service, so it is renamed whether or not a unit is
    // connected.
    if (l.type == kResourceFile) return setFileItemName(l.path, name, modelDefs_.get());
    if (l.type != kResourceDevice) return kBadLocator;
    if (!isItemForDevice(l.deviceInfo, currentUdid())) return kOtherUnit;
    return setDeviceItemName(librarian_.load(), l.object, l.folder, l.index, name);
}

int32_t KasmoEditorLibrarian::getItemName(const JxString& locator, JxString& out) {
    ServiceUse use(*this);
    out = JxString();
    Locator l;
    if (!parse(locator, l)) return kBadLocator;
    if (l.type == kResourceFile) return getFileItemName(*this, l.path, out);
    if (l.type != kResourceDevice) return kBadLocator;
    if (!isItemForDevice(l.deviceInfo, currentUdid())) return kOtherUnit;
    return getDeviceItemName(librarian_.load(), l.object, l.folder, l.index, out);
}

// Answers from the cache alone and does not ask the unit, so kNotCached is a normal result: the
// name may exist but has not been read yet. Files are refused, since only unit items are cached.
int32_t KasmoEditorLibrarian::getCachedItemName(const JxString& locator, JxString& out) {
    ServiceUse use(*this);
    out = JxString();
    Locator l;
    if (!parse(locator, l) || l.type != kResourceDevice) return kBadLocator;
    if (!isItemForDevice(l.deviceInfo, currentUdid())) return kOtherUnit;
    KasmoLibrarianService* service = librarian_.load();
    if (service == nullptr) return kNoUnit;
    // The cache's own lock alone: a request in flight holds the service's.
    KasmoLibrarianService::FILENODE node;
    if (isObject(l, "preset") && l.folder >= 0) {
        // Index -1 asks for the setlist itself: folder 2 with no index gives the name of setlist
        // 2, folder 2 with index 5 the name of that preset.
        node = l.index == -1 ? service->getCachedSetlist(uint32_t(l.folder))
                             : service->getCachedPreset(uint32_t(l.folder), uint32_t(l.index));
    } else if (isObject(l, "ir") && l.index >= 0) {
        if (!service->impulseResponsesValid() || !service->getCachedImpulseResponse(uint32_t(l.index), node))
            return kNotCached;
        // An empty slot is a known fact and gets its own code, apart from kNotCached, so a caller
        // can tell "nothing there" from "not read yet".
        if (node.id == KasmoLibrarianService::kNoId) return IKasmoLibrarianService::kEmptySlot;
    } else {
        // Reached by other objects, and by a preset without a folder or an impulse response
        // without an index, as those name no single cached entry.
        return kBadLocation;
    }
    if (!node.valid) return kNotCached;
    out = node.name;
    return 0;
}

// Splits by locator type like the name calls. The librarian service is also passed for files, and
// may be null in either case.
int32_t KasmoEditorLibrarian::getItemInfo(const JxString& locator, JxVariant& out) {
    ServiceUse use(*this);
    Locator l;
    if (!parse(locator, l)) return kBadLocator;
    if (l.type == kResourceFile) return getFileItemInfo(*this, librarian_.load(), l.path, out);
    if (l.type != kResourceDevice) return kBadLocator;
    if (!isItemForDevice(l.deviceInfo, currentUdid())) return kOtherUnit;
    return getDeviceItemInfo(librarian_.load(), l.object, l.folder, l.index, out);
}

int32_t KasmoEditorLibrarian::getItemTnid(const JxString& locator, uint64_t& out) {
    ServiceUse use(*this);
    out = 0;
    Locator l;
    if (!parse(locator, l)) return kBadLocator;
    if (l.type == kResourceFile) {
        // For a file the number comes from the preset's own meta group, so the whole file is read
        // and parsed. Any failure returns before out is set, leaving it 0.
        JxBuffer bytes;
        int32_t status = JxFile(l.path).readAll(bytes);
        if (status < 0) return status;
        JxKasmoPreset preset(-1, 0, modelDefs_.get());
        status = parsePresetBuffer(bytes, true, preset);
        if (status < 0) return status;
        out = preset.getProperty(JxVariant(uint32_t(JxEdLibPresetV5::kPropertyMeta)), JxVariant("tnid")).toUInt64();
        return status;
    }
    if (l.type != kResourceDevice) return kBadLocator;
    if (!isItemForDevice(l.deviceInfo, currentUdid())) return kOtherUnit;
    if (!isObject(l, "preset") || l.folder == -1 || l.index == -1) return kBadLocation;
    KasmoLibrarianService* service = librarian_.load();
    if (service == nullptr) return kNoUnit;
    uint32_t words[2] = {0, 0};
    const int32_t status = service->importToTargetNode(l.folder, l.index, words);
    out = 0;
    return status;
}

// --- Copy, import, export -----------------------------------------------------------

int32_t KasmoEditorLibrarian::copyItem(const JxString& source, const JxString& target, JxVariant& meta,
                                       uint32_t flags) {
    JxBuffer data;
    int32_t kind = -1;
    JxString name;
    // The target is parsed first because it decides how the source is read: a numbered impulse
    // response slot needs audio prepared for import. A target that does not parse is not refused
    // here; writeItemData reports it after the read.
    Locator to;
    if (parse(target, to) && to.type == kResourceDevice && isObject(to, "ir") && to.index != -1)
        flags |= kItemFlagAudioForImport;
    const int32_t status = readItemData(flags, source, data, meta, kind, name);
    if (status < 0) return status;
    // The item keeps the name it was read with, and meta from the read goes on to the write.
    return writeItemData(data, meta, kind, target, name);
}

// The kind is worked out from the bytes, as the caller does not supply one. Bytes that are not
// recognized go on as kResDataType_Unknown, leaving the decision to the write.
int32_t KasmoEditorLibrarian::importItem(const JxString& locator, const JxBuffer& data, const JxString& name,
                                         JxVariant& meta, uint32_t) {
    int32_t kind = detectResDataType(data.data(), data.length());
    // The unit's own impulse-response record goes back whole: name, channels
    // and samples as they were, never through the file import.
    if (kind == kResDataType_Unknown && isJxIRRecord(data)) kind = kResDataType_RawIR;
    const int32_t status = writeItemData(data, meta, kind, locator, name);
    // Success and failure are both recorded, but only if meta is a dictionary; no dictionary is
    // created for it.
    if (meta.type() == JxVariant::kDictionary) meta["result"] = status;
    return status;
}

// Reads the item and converts it by kind: a preset in the unit's form becomes a full preset, an
// impulse response becomes audio, and other kinds are passed through. out ends up empty on any
// failure.
int32_t KasmoEditorLibrarian::exportItem(const JxString& locator, JxBuffer& out, JxVariant& meta, uint32_t flags) {
    out.reset();
    JxBuffer data;
    int32_t kind = -1;
    JxString name;
    // Only the setlist flag reaches the read; the other flags govern the conversion below or have
    // no effect.
    int32_t status = readItemData(flags & kItemFlagSetlistUncompressed, locator, data, meta, kind, name);
    if (status >= 0) {
        // Tested before the kinds, so this flag gives the bytes exactly as read even where a
        // conversion exists.
        if (flags & kItemFlagUnitForm) {
            if (!out.append(data.data(), data.length())) status = -404;
        } else if (kind == kResDataType_CorvanePreset) {
            JxKasmoPreset preset(-1, 0, modelDefs_.get());
            {
                // The conversion uses the device information owned by the context, so the mutex is
                // held to keep that context in place. It is released before the preset is stamped
                // and written out, which needs only local data.
                LibrarianLock hold(mutex_);
                KasmoEditBufferContext* c = current_.load();
                status = c == nullptr
                             ? kItemNoEditBuffer
                             : preset.fromDeviceForm(&c->deviceInfo(), data.data(), data.length(), true);
            }
            if (status >= 0) {
                // The read name and the export details are stored in the meta group before
                // writing, so the exported file carries them itself.
                const JxVariant group{uint32_t(JxEdLibPresetV5::kPropertyMeta)};
                preset.setProperty(group, JxVariant("name"), JxVariant(name));
                preset.setProperty(group, JxVariant("modifieddate"), JxVariant(uint64_t(std::time(nullptr))));
                preset.setProperty(group, JxVariant("application"), JxVariant(applicationName()));
                preset.setProperty(group, JxVariant("appversion"), JxVariant(applicationVersion()));
                status = preset.writeToBuffer(out);
            }
        } else if (kind == kResDataType_CorvaneIR) {
            JxWAVFile wav;
            status = deviceIRRecordToWav(data.data(), data.length(), wav);
            if (status >= 0) {
                // The WAV writer needs a file to write to, so one in memory takes the audio and
                // its bytes are then appended to out.
                JxMemoryFile file;
                file.open(false, true, true);
                status = wav.write(file);
                if (status >= 0 && !out.append(file.data(), uint32_t(file.length()))) status = -404;
            }
        } else if (kind == kResDataType_RawIR) {
            JxImpulseResponse ir;
            status = ir.readJxIR(data.data(), data.length());
            if (status >= 0) {
                // The writer receives meta, so it is made a dictionary first. That also lets the
                // status be recorded at the end.
                if (meta.type() != JxVariant::kDictionary) meta.makeDictionary();
                status = ir.writeToBuffer(out, meta);
            }
        } else if (!out.append(data.data(), data.length())) {
            status = -404;
        }
        // A conversion may fail after part of the output was written; that part is dropped so the
        // caller does not mistake it for an item.
        if (status < 0) out.reset();
    }
    if (meta.type() == JxVariant::kDictionary) meta["result"] = status;
    return status;
}

// --- Move, count, clear ---------------------------------------------------------------

int32_t KasmoEditorLibrarian::moveItem(const JxString& locator, int32_t newIndex) {
    ServiceUse use(*this);
    Locator l;
    if (!parse(locator, l)) return kBadLocator;
    if (l.type != kResourceDevice) return -1;
    if (!isItemForDevice(l.deviceInfo, currentUdid())) return kOtherUnit;
    KasmoLibrarianService* service = librarian_.load();
    if (service == nullptr) return kNoUnit;
    if (isObject(l, "preset") && l.folder != -1 && l.index != -1) {
        // The playing location is read before the move, since afterwards the context may already
        // have followed it.
        int32_t cs = -1, cp = -1;
        withContext([&](KasmoEditBufferContext& c) {
            cs = c.currentSetlistIndex();
            cp = c.currentPresetIndex();
        });
        const int32_t status = service->movePreset(l.folder, l.index, newIndex);
        if (status >= 0 && l.folder == cs && cp >= 0) {
            // The preset the unit plays keeps playing at its new place.
            const int32_t i = l.index, n = newIndex;
            // Moving one preset shifts those between the two places by one. With 6 playing, moving
            // 2 to 8 puts it at 5, moving 9 to 4 puts it at 7, and moving 6 to 1 puts it at 1.
            // Moving 7 to 9 leaves it at 6, and nothing is selected.
            int32_t np = cp;
            if (cp == i) np = n;
            else if (i < cp && cp <= n) np = cp - 1;
            else if (n <= cp && cp < i) np = cp + 1;
            if (np != cp) {
                service->unlockDeviceUI(true);
                if (KasmoEditorService* editor = editor_.load()) editor->selectPreset(cs, np);
            }
        }
        return status;
    }
    // An impulse response locator with a target place gets a code of its own, -3, because only
    // presets are moved here.
    if (isObject(l, "ir") && newIndex != -1) return -3;
    return kBadLocation;
}

// What is counted depends on the numbers left out: no folder counts setlists, a folder alone
// counts the presets in it. A locator with an index names one item and is refused.
int32_t KasmoEditorLibrarian::getItemCount(const JxString& locator, uint32_t& out) {
    ServiceUse use(*this);
    out = 0;
    Locator l;
    if (!parse(locator, l) || l.type != kResourceDevice) return kBadLocator;
    if (!isItemForDevice(l.deviceInfo, currentUdid())) return kOtherUnit;
    KasmoLibrarianService* service = librarian_.load();
    if (service == nullptr) return kNoUnit;
    if (isObject(l, "preset") && l.index == -1) {
        return l.folder == -1 ? service->getSetlistCount(out) : service->getPresetCount(l.folder, out);
    }
    if (isObject(l, "ir") && l.index == -1) return service->getImpulseResponseCount(out);
    return kBadLocation;
}

int32_t KasmoEditorLibrarian::clearItem(const JxString& locator) {
    ServiceUse use(*this);
    Locator l;
    if (!parse(locator, l) || l.type != kResourceDevice) return kBadLocator;
    if (!isItemForDevice(l.deviceInfo, currentUdid())) return kOtherUnit;
    KasmoLibrarianService* service = librarian_.load();
    if (service == nullptr) return kNoUnit;
    // A slot of -1 (or any negative number) would reach the unit as a real
    // slot number: only whole numbers name a preset to clear.
    if (isObject(l, "preset")) {
        if (l.folder < 0 || l.index < 0) return kBadLocation;
        return service->clearPreset(l.folder, l.index);
    }
    // Only a single slot can be cleared; a locator for all impulse responses falls through to
    // kBadLocation.
    if (isObject(l, "ir") && l.index >= 0) return service->clearImpulseResponse(l.index);
    return kBadLocation;
}

// --- Where the unit plays ---------------------------------------------------------------

int32_t KasmoEditorLibrarian::getCurrentPresetURL(JxString& out) {
    ServiceUse use(*this);
    out = JxString();
    int32_t setlist = -1, preset = -1;
    const int32_t status = getCurrentPresetIndex(setlist, preset);
    if (status < 0) return status;
    KasmoEditorService* editor = editor_.load();
    // With no editor service the id is all ones and prints as 0xffffffff. The format pads to eight
    // hex digits, so id 42 prints as 0x0000002a.
    const uint32_t device = editor == nullptr ? 0xFFFFFFFFu : editor->deviceId();
    const std::string udid = str(currentUdid());
    char text[160];
    // The offline key is a placeholder and not a unit's own id, so it is left out of the text. Any
    // longer format must still fit the 160 bytes, terminator included.
    std::snprintf(text, sizeof text, "jxdevice://0x%08x:%s/preset/%d/%d", device,
                  udid == kOfflineKey ? "" : udid.c_str(), setlist, preset);
    out = JxString(text);
    return 0;
}

int32_t KasmoEditorLibrarian::getCurrentPresetIndex(int32_t& setlist, int32_t& preset) {
    ServiceUse use(*this);
    // Both outputs are set to -1 on every try, so a missing context counts as unknown and does not
    // leave old numbers behind.
    const auto known = [&] {
        setlist = preset = -1;
        withContext([&](KasmoEditBufferContext& c) {
            setlist = c.currentSetlistIndex();
            preset = c.currentPresetIndex();
        });
        return setlist != -1 && preset != -1;
    };
    if (known()) return 0;
    if (editor_.load() == nullptr) return kNoUnit;
    // The location is looked up once more after this call, since the read may already have
    // finished. If it is only queued, the caller gets kAwaitingUnit with both outputs at -1, and
    // the answer comes later as kNotifyDevicePresetChanged.
    const int32_t status = readCurrentPresetLocation();
    // Without a running sender the read was made here.
    if (status < 0 || known()) return status < 0 ? status : 0;
    return kAwaitingUnit;
}

// For callers that cannot wait for the notification: where getCurrentPresetIndex would say
// kAwaitingUnit, this asks the editor service within the call. The outputs change only on success,
// and the context's own location is not updated.
int32_t KasmoEditorLibrarian::askCurrentPresetIndex(int32_t& setlist, int32_t& preset) {
    ServiceUse use(*this);
    const int32_t status = getCurrentPresetIndex(setlist, preset);
    if (status != kAwaitingUnit) return status;
    KasmoEditorService* editor = editor_.load();
    if (editor == nullptr) return kNoUnit;
    int32_t s = -1, p = -1;
    const int32_t asked = editor->getCurrentPresetLocation(s, p);
    if (asked >= 0) {
        setlist = s;
        preset = p;
    }
    return asked;
}

int32_t KasmoEditorLibrarian::readCurrentPresetLocation() {
    // One read at a time, however often the views ask.
    if (locationReadPending_.exchange(true)) return 0;
    // Shared by the request, which fills it, and the completion, which reads it; both can run
    // after this function has returned, so a local would be gone. The -1 pair marks an answer that
    // never came.
    auto answer = std::make_shared<std::pair<int32_t, int32_t>>(-1, -1);
    KasmoEditBufferContext* c;
    // Stays at kNoUnit when there is no context or it is offline, so both cases return that code
    // and release the flag below.
    int32_t queued = kNoUnit;
    {
        LibrarianLock hold(mutex_);
        c = current_.load();
        if (c != nullptr && !c->offline())
            queued = c->queueRequest(
                [answer](KasmoEditorService& e) { return e.getCurrentPresetLocation(answer->first, answer->second); },
                [this, c, answer](int32_t status) {
                    // Cleared before any of the checks, so a failed or outdated answer still lets
                    // the next read start.
                    locationReadPending_ = false;
                    // A location the unit reported meanwhile is newer than the answer.
                    if (status < 0 || answer->first == -1 || answer->second == -1 ||
                        (c->currentSetlistIndex() != -1 && c->currentPresetIndex() != -1))
                        return;
                    // The context gets the location before the notification goes out, so a
                    // listener that asks for it finds it known.
                    c->setDevicePresetLocation(answer->first, answer->second);
                    JxVariant payload;
                    payload.makeDictionary();
                    payload[kNotifyKeyOnDevice] = JxVariant(false);
                    payload[kNotifyKeySetlistIndex] = JxVariant(answer->first);
                    payload[kNotifyKeyPresetIndex] = JxVariant(answer->second);
                    post(kNotifyDevicePresetChanged, c, payload);
                });
    }
    // No request was queued, so no answer will come to clear the flag; left set, it would make
    // later calls return 0 without reading.
    if (queued < 0) locationReadPending_ = false;
    return queued;
}

// Accepts a single key and answers -4 to any other. A result of 0 means the key was recognized;
// what the context did with the request is not reported.
int32_t KasmoEditorLibrarian::performEditAction(const JxVariant& key, const JxVariant& value) {
    if (str(key.toString()) != "controller-parameter") return -4;
    withContext([&](KasmoEditBufferContext& c) { c.getControllerAssignments(value.toString()); });
    return 0;
}

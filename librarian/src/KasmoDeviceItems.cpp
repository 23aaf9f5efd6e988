/*
 * Moves one preset, setlist, impulse response or block of global settings between a unit and a
 * memory buffer, and reads or changes the names of items on the unit. The public functions at the
 * end choose a path from the object word, with folder and index as the place, then hand over to
 * the helpers above them. Preset and impulse response transfers run under a scoped UI lock, while
 * globals, names and info go straight to their service. Whole setlists also post progress
 * notifications through the librarian. Failures come back as negative codes from the services or
 * as kItem codes chosen here.
 */
#include <cstdlib>
#include <cstring>

#include "devicepreset/IKasmoEditBufferContext.h"
#include "devicepreset/IKasmoSetlistLibrarian.h"
#include "devicepreset/JxKasmoPreset.h"
#include "devicepreset/JxKasmoSetlist.h"
#include "edlib/audio/JxImpulseResponse.h"
#include "edlib/notifications/JxEdLibNotificationCenter.h"
#include "edlib/notifications/JxEdLibNotifications.h"
#include "librarian/KasmoLibraryItems.h"
#include "servicemaps/IKasmoLibrarianService.h"
#include "services/KasmoEditorService.h"

namespace {

// The name starts 12 bytes into the raw block, so with a 32 byte field it takes up bytes 12 to 43.
constexpr uint32_t kJxIRNameOffset = 12;
constexpr uint32_t kNameField = 32;

// strnlen stops at 32 bytes, so a name that fills its field without a terminating zero is still
// read within the field.
JxString nameField(const uint8_t* field) {
    JxString name;
    name.assignBytes(reinterpret_cast<const char*>(field), int32_t(strnlen(reinterpret_cast<const char*>(field), kNameField)));
    return name;
}

// A dictionary the caller passed in is kept with its entries. Anything else, null included, is
// replaced by an empty one so that keys can be set.
void ensureDictionary(JxVariant& v) {
    if (v.type() != JxVariant::kDictionary) v.makeDictionary();
}

// The unit's UI lock for the length of one item transfer.
class UnitUiLock {
public:
    // The answer sets two things apart: whether there is a lock to give back and what the caller
    // is told. On kTimedOut, held_ is true and status() is kTimedOut, so the caller leaves with an
    // error and the destructor still unlocks. On a refusal, held_ is false and status() is
    // kItemUiLockRefused.
    explicit UnitUiLock(IKasmoLibrarianService& service) : service_(service) {
        const int32_t status = service_.lockDeviceUI();
        // Unanswered, the unit may have locked its screen: it is released all the same.
        const bool unanswered = status == IKasmoLibrarianService::kTimedOut;
        held_ = status >= 0 || unanswered;
        // A unit that is not there, or silent, is reported as such, not as a refusal.
        status_ = status >= 0 ? 0 : status == kItemNoUnit || unanswered ? status : kItemUiLockRefused;
    }
    ~UnitUiLock() {
        if (held_) service_.unlockDeviceUI(false);
    }
    // A copy would unlock the screen a second time, possibly while the first transfer is still
    // running.
    UnitUiLock(const UnitUiLock&) = delete;
    UnitUiLock& operator=(const UnitUiLock&) = delete;
    int32_t status() const { return status_; }

private:
    IKasmoLibrarianService& service_;
    bool held_ = false;
    int32_t status_ = 0;
};

// Status 0 marks a task that has begun; finishProgress turns it into 2. The same dictionary serves
// the whole task, so the entries set here stay in the later notifications.
JxVariant newProgress(const char* task) {
    JxVariant progress;
    progress.makeDictionary();
    progress["task"] = task;
    progress["status"] = int32_t(0);
    progress["progress"] = uint32_t(0);
    progress["progress_total"] = uint32_t(0);
    return progress;
}

// The sender is null, which suits a name that is forwarded to the client whoever posts it.
void postProgress(IKasmoSetlistLibrarian& librarian, JxVariant& progress) {
    librarian.notificationCenter().postNotification(JxString(kNotifyTaskProgress), nullptr, progress);
}

// Called on failure as well as success, since a client waiting for status 2 would otherwise see
// the task hang. The outcome itself is in "result".
void finishProgress(IKasmoSetlistLibrarian& librarian, JxVariant& progress, int32_t status) {
    progress["result"] = status;
    progress["status"] = int32_t(2);
    postProgress(librarian, progress);
}

// Downloads the folder's presets into a setlist object, then serializes that object. A failed
// download skips the second step, but meta and the closing notification are still filled in. In
// that case kind keeps the kResDataType_Unknown set by readDeviceItem, and meta's "type" says the
// same.
int32_t readSetlistTask(IKasmoSetlistLibrarian& librarian, IKasmoLibrarianService& service, int32_t folder,
                        uint32_t flags, JxBuffer& data, JxVariant& meta, int32_t& kind) {
    JxKasmoSetlist setlist(librarian, -1, 0);
    JxVariant progress = newProgress("get_setlist");
    postProgress(librarian, progress);
    JxVariant results;
    results.makeDictionary();
    JxVariant download;
    download.makeDictionary();
    int32_t status = setlist.downloadFromDevice(&service, folder, download, progress);
    results["downloadfromdevice"] = download;
    if (status >= 0) {
        JxVariant written;
        written.makeDictionary();
        JxBuffer out;
        // The last argument is true while the uncompressed flag is clear. Writing to a local
        // buffer leaves data empty if this step fails halfway.
        status = setlist.writeToBuffer(out, written, (flags & kItemSetlistUncompressed) == 0);
        if (status >= 0) {
            data = out;
            kind = kResDataType_JSONSetlist;
        }
        results["writetofile"] = written;
    }
    ensureDictionary(meta);
    meta["type"] = kind;
    meta["name"] = setlist.name();
    meta["getresourcedata"] = results;
    finishProgress(librarian, progress, status);
    return status;
}

// Parses the buffer completely before anything is sent, so a file that can't be read leaves the
// unit's setlist as it was. The results of both steps are kept apart in meta under
// "setresourcedata".
int32_t writeSetlistTask(IKasmoSetlistLibrarian& librarian, IKasmoLibrarianService& service, int32_t folder,
                         const JxBuffer& data, JxVariant& meta) {
    JxVariant progress = newProgress("put_setlist");
    postProgress(librarian, progress);
    int32_t deviceId = -1;
    uint32_t version = 0;
    // Id and version are copied out so that the edit buffer isn't locked through the long upload.
    // Without a context they stay at -1 and 0.
    if (IKasmoEditBufferContext* context = librarian.lockEditBuffer()) {
        deviceId = context->deviceInfo().deviceId;
        version = context->deviceInfo().deviceVersion;
    }
    // Stands outside the if because lockEditBuffer takes the lock even when it returns null.
    librarian.unlockEditBuffer();
    JxKasmoSetlist setlist(librarian, deviceId, version);
    JxVariant results;
    results.makeDictionary();
    JxVariant read;
    read.makeDictionary();
    int32_t status = setlist.readFromBuffer(data, read);
    read["result"] = status;
    results["readfromfile"] = read;
    if (status >= 0) {
        JxVariant upload;
        upload.makeDictionary();
        // The whole setlist is one change: no notification per preset.
        const bool wasQuiet = service.quiet();
        service.setQuiet(true);
        status = setlist.uploadToDevice(&service, folder, upload, progress);
        // Puts back the earlier state rather than false, so a caller that had already made the
        // service quiet finds it still quiet.
        service.setQuiet(wasQuiet);
        upload["result"] = status;
        results["uploadtodevice"] = upload;
    }
    ensureDictionary(meta);
    meta["type"] = int32_t(kResDataType_JSONSetlist);
    meta["setresourcedata"] = results;
    meta["name"] = setlist.name();
    finishProgress(librarian, progress, status);
    return status;
}

// Name and type go into meta whether or not the read worked, and only the status of the read is
// returned. A failed name query therefore doesn't fail the item.
int32_t readPresetItem(IKasmoLibrarianService& service, int32_t folder, int32_t index, JxBuffer& data,
                       JxVariant& meta, int32_t& kind, JxString& name) {
    ensureDictionary(meta);
    bool isDefault = false;
    const int32_t status = service.readPreset(folder, index, data, isDefault, meta);
    service.getPresetName(folder, index, name);
    kind = kResDataType_CorvanePreset;
    meta["name"] = name;
    meta["type"] = kind;
    if (status < 0) data.reset();
    return status;
}

// The service may hand back either of two layouts with one shared size. The raw block is
// preferred, and the unit's own record is used when the raw one is absent, too short or can't be
// appended. The kind tells the caller which of the two it got.
int32_t readImpulseResponseItem(IKasmoLibrarianService& service, int32_t index, JxBuffer& data, JxVariant& meta,
                                int32_t& kind, JxString& name) {
    uint8_t* jxir = nullptr;
    uint8_t* unitRecord = nullptr;
    uint32_t size = 0;
    int32_t status = service.readImpulseResponse(index, &jxir, &unitRecord, &size);
    if (status >= 0) {
        // The header size is tested before the name is read out of the block, so a short reply is
        // turned down first.
        if (jxir != nullptr && size >= kJxIRHeaderSize && data.append(jxir, size)) {
            kind = kResDataType_RawIR;
            name = nameField(jxir + kJxIRNameOffset);
        } else if (unitRecord != nullptr && size >= kDeviceIRHeaderSize && data.append(unitRecord, size)) {
            kind = kResDataType_CorvaneIR;
            name = nameField(unitRecord);
        } else {
            // Neither layout was usable: whatever an append left behind is dropped and the
            // successful status becomes -1.
            data.reset();
            status = -1;
        }
        if (status >= 0) {
            ensureDictionary(meta);
            meta["type"] = kind;
            meta["name"] = name;
        }
    }
    // Both blocks belong to this function once the call returns, on failure too. Starting them at
    // nullptr lets free run without a test.
    std::free(jxir);
    std::free(unitRecord);
    return status;
}

// kind is set only when the settings were both read and turned into text; a failed conversion
// gives -4 and an empty buffer.
int32_t readGlobalsItem(KasmoEditorService& editor, JxBuffer& data, int32_t& kind) {
    JxVariant settings;
    const int32_t status = editor.getGlobalSettings(settings);
    if (status < 0) return status;
    if (!globalsToText(settings, data)) {
        data.reset();
        return -4;
    }
    kind = kResDataType_CorvaneGlobals;
    return 0;
}

bool isPreset(const JxString& object) { return object == "preset"; }
// An index of -1 names no single impulse response, so such a request falls through to
// kItemBadLocation in the callers.
bool isIr(const JxString& object, int32_t index) { return object == "ir" && index != -1; }
bool isGlobals(const JxString& object) { return object == "globals"; }

// Takes the edit buffer lock twice, briefly: once to learn the device and whether the target slot
// is the one being edited, once to convert for that device. The parsing in between and the
// transfer afterwards run without it.
int32_t writePresetFile(IKasmoSetlistLibrarian& librarian, IKasmoLibrarianService& service, int32_t folder,
                        int32_t index, const JxBuffer& data, JxVariant& meta) {
    JxKasmoPreset* preset = nullptr;
    bool current = false;
    if (IKasmoEditBufferContext* context = librarian.lockEditBuffer()) {
        current = folder == context->currentSetlistIndex() && index == context->currentPresetIndex();
        preset = new JxKasmoPreset(context->deviceInfo().deviceId, context->deviceInfo().deviceVersion,
                                   librarian.modelDefs());
    }
    librarian.unlockEditBuffer();
    if (preset == nullptr) return kItemNoEditBuffer;
    std::unique_ptr<JxKasmoPreset> owned(preset);
    int32_t status = preset->readFromBuffer(data.data(), data.length(), true, false);
    if (status < 0) return status;
    const JxString name =
        preset->getProperty(JxVariant(uint32_t(JxEdLibPresetV5::kPropertyMeta)), JxVariant("name")).toString();
    JxBuffer form;
    // Set beforehand so that a context that has gone since the first lock ends in an error instead
    // of sending an empty form.
    status = kItemNoEditBuffer;
    if (IKasmoEditBufferContext* context = librarian.lockEditBuffer()) {
        status = preset->toDeviceForm(&context->deviceInfo(), form, meta);
    }
    librarian.unlockEditBuffer();
    if (status < 0) return status;
    return service.writePreset(folder, index, form, &name, meta, current);
}

// The kind decides which places are valid: a single preset needs folder and index of 0 or more,
// while a setlist needs index -1. Folder 2 with index 5 thus takes a preset but refuses a setlist.
int32_t writePresetItem(IKasmoSetlistLibrarian& librarian, IKasmoLibrarianService& service, int32_t folder,
                        int32_t index, const JxBuffer& data, JxVariant& meta, int32_t kind, const JxString& name) {
    switch (kind) {
    case kResDataType_JSONPreset:
        if (folder < 0 || index < 0) return kItemBadLocation;
        return writePresetFile(librarian, service, folder, index, data, meta);
    case kResDataType_CorvanePreset:
        // A negative slot would reach the unit as slot 255.
        if (folder < 0 || index < 0) return kItemBadLocation;
        // An empty name is passed as null, which keeps "no name given" apart from a name to write.
        return service.writePreset(folder, index, data, name.isEmpty() ? nullptr : &name, meta, false);
    case kResDataType_JSONSetlist:
        if (folder < 0 || index != -1) return kItemBadLocation;
        return writeSetlistTask(librarian, service, folder, data, meta);
    default:
        return kItemBadKind;
    }
}

// Audio and JSON are first decoded into an impulse response and then written as a device record
// using the librarian's import mode. A raw block skips both steps and goes to the unit as it is.
int32_t writeImpulseResponseItem(IKasmoSetlistLibrarian& librarian, IKasmoLibrarianService& service,
                                 int32_t index, const JxBuffer& data, JxVariant& meta, int32_t kind,
                                 const JxString& name) {
    JxImpulseResponse ir;
    int32_t status = 0;
    switch (kind) {
    case kResDataType_WAV:
    case kResDataType_AIFF:
        status = ir.readAudio(data.data(), data.length(), kind == kResDataType_WAV ? 0 : 1, name);
        break;
    case kResDataType_JSONIR:
        status = ir.readFromBuffer(data.data(), data.length(), name, meta);
        break;
    case kResDataType_RawIR:
        return service.writeImpulseResponseWithMeta(index, data.data(), data.length());
    default:
        return kItemBadKind;
    }
    if (status < 0) return status;
    ensureDictionary(meta);
    JxBuffer record;
    status = ir.writeDeviceRecord(record, meta, librarian.irImportMode());
    if (status < 0) return status;
    return service.writeImpulseResponse(index, record.data(), record.length());
}

}  // namespace

int32_t readDeviceItem(IKasmoSetlistLibrarian& librarian, IKasmoLibrarianService* service, KasmoEditorService* editor,
                       const JxString& object, int32_t folder, int32_t index, uint32_t flags, JxBuffer& data,
                       JxVariant& meta, int32_t& kind, JxString& name) {
    // The outputs are cleared before any check, so an early return doesn't leave the caller with
    // an item from a previous call.
    data.reset();
    kind = kResDataType_Unknown;
    name = JxString();
    if (isPreset(object)) {
        if (service == nullptr) return kItemNoUnit;
        // The lock lives until the return of this block, so it spans the whole transfer and is
        // released on each way out, including the folder check below.
        UnitUiLock lock(*service);
        if (lock.status() < 0) return lock.status();
        if (folder == -1) return -1;
        if (index == -1) return readSetlistTask(librarian, *service, folder, flags, data, meta, kind);
        return readPresetItem(*service, folder, index, data, meta, kind, name);
    }
    if (isIr(object, index)) {
        if (service == nullptr) return kItemNoUnit;
        UnitUiLock lock(*service);
        if (lock.status() < 0) return lock.status();
        return readImpulseResponseItem(*service, index, data, meta, kind, name);
    }
    if (isGlobals(object)) {
        if (editor == nullptr) return kItemNoUnit;
        return readGlobalsItem(*editor, data, kind);
    }
    return kItemBadLocation;
}

int32_t writeDeviceItem(IKasmoSetlistLibrarian& librarian, IKasmoLibrarianService* service,
                        KasmoEditorService* editor, const JxString& object, int32_t folder, int32_t index,
                        const JxBuffer& data, JxVariant& meta, int32_t kind, const JxString& name) {
    if (isPreset(object)) {
        if (service == nullptr) return kItemNoUnit;
        UnitUiLock lock(*service);
        if (lock.status() < 0) return lock.status();
        return writePresetItem(librarian, *service, folder, index, data, meta, kind, name);
    }
    if (isIr(object, index)) {
        if (service == nullptr) return kItemNoUnit;
        UnitUiLock lock(*service);
        if (lock.status() < 0) return lock.status();
        return writeImpulseResponseItem(librarian, *service, index, data, meta, kind, name);
    }
    if (isGlobals(object)) {
        if (editor == nullptr) return kItemNoUnit;
        // Unknown is accepted along with the globals kind, because the object word already says
        // what the data is; the parse below decides whether it fits.
        if (kind != kResDataType_CorvaneGlobals && kind != kResDataType_Unknown) return kItemBadKind;
        JxVariant settings;
        if (!globalsFromText(data, settings)) return -4;
        return editor->putGlobalSettings(settings);
    }
    return kItemBadLocation;
}

// An index of -1 means the folder itself: "preset", 2, -1 asks for the name of setlist 2, while
// "preset", 2, 5 asks for the preset in slot 5 of it. Globals have no name and give
// kItemBadLocation.
int32_t getDeviceItemName(IKasmoLibrarianService* service, const JxString& object, int32_t folder, int32_t index,
                          JxString& name) {
    name = JxString();
    if (service == nullptr) return kItemNoUnit;
    if (isPreset(object) && folder != -1) {
        if (index == -1) return service->getSetlistName(folder, name);
        return service->getPresetName(folder, index, name);
    }
    if (isIr(object, index)) return service->getImpulseResponseName(index, name);
    return kItemBadLocation;
}

// Follows the same addressing as getDeviceItemName, so a place whose name can be read is also the
// place that gets renamed.
int32_t setDeviceItemName(IKasmoLibrarianService* service, const JxString& object, int32_t folder, int32_t index,
                          const JxString& name) {
    if (service == nullptr) return kItemNoUnit;
    if (isPreset(object) && folder != -1) {
        if (index == -1) return service->renameSetlist(folder, name);
        return service->renamePreset(folder, index, name);
    }
    if (isIr(object, index)) return service->renameImpulseResponse(index, name);
    return kItemBadLocation;
}

int32_t getDeviceItemInfo(IKasmoLibrarianService* service, const JxString& object, int32_t folder, int32_t index,
                          JxVariant& info) {
    if (service == nullptr) return kItemNoUnit;
    // Unlike the name functions, this needs a real slot: a whole setlist gives kItemBadLocation.
    if (isPreset(object) && folder != -1 && index != -1) return service->getPresetInfo(folder, index, info);
    if (isIr(object, index)) return service->getImpulseResponseInfo(index, info);
    return kItemBadLocation;
}

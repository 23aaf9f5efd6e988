// Setlist transfers between a JxKasmoSetlist and one of the unit's setlists.

#include <memory>

#include "devicepreset/JxKasmoPreset.h"
#include "devicepreset/JxKasmoSetlist.h"
#include "devicepreset/IKasmoEditBufferContext.h"
#include "edlib/notifications/JxEdLibNotificationCenter.h"
#include "edlib/notifications/JxEdLibNotifications.h"
#include "edlib/presets/JxEdLibPresetStatus.h"
#include "platform/threads/Wait.h"
#include "servicemaps/IKasmoLibrarianService.h"
#include "PresetKeys.h"

namespace {

constexpr int32_t kSetlistType = 1;
// The answer by which the service says it has no setlist update bracket; the upload then works
// without one and does not count it as a failure.
constexpr int32_t kUnsupported = -3;

// The edit buffer's position, read under the librarian's mutex.
struct Position {
    // Both stay -1 when the librarian gives no edit buffer context.
    int32_t setlist = -1;
    int32_t preset = -1;
};

// Holds the librarian's edit-buffer mutex for one scope.
class EditBufferLock {
public:
    // The context may be null, yet the destructor still unlocks: the lock is held whether or not
    // there is a context.
    explicit EditBufferLock(IKasmoSetlistLibrarian& librarian)
        : librarian_(librarian), context_(librarian.lockEditBuffer()) {}
    ~EditBufferLock() { librarian_.unlockEditBuffer(); }
    // A copy would unlock the mutex a second time.
    EditBufferLock(const EditBufferLock&) = delete;
    EditBufferLock& operator=(const EditBufferLock&) = delete;
    IKasmoEditBufferContext* context() const { return context_; }
    // Points into the context, so it is to be used only while the lock is held.
    const KasmoDeviceInfo* deviceInfo() const { return context_ ? &context_->deviceInfo() : nullptr; }

private:
    IKasmoSetlistLibrarian& librarian_;
    IKasmoEditBufferContext* context_;
};

// Returns a copy and lets the lock go, so the position is that of the moment of the call and does
// not follow later changes on the unit.
Position readPosition(IKasmoSetlistLibrarian& librarian) {
    EditBufferLock lock(librarian);
    Position position;
    if (lock.context()) {
        position.setlist = lock.context()->currentSetlistIndex();
        position.preset = lock.context()->currentPresetIndex();
    }
    return position;
}

// Lets go of the unit's UI lock for a moment so the unit redraws.
void pulseUiLock(IKasmoLibrarianService& service) {
    // The depth handed back here must go to resumeDeviceUILock, which uses it to restore the
    // nesting.
    const int32_t depth = service.suspendDeviceUILock();
    platform::sleepMs(10);
    service.resumeDeviceUILock(depth);
}

void startProgress(JxVariant& progress, uint32_t total) {
    if (progress.type() != JxVariant::kDictionary) progress.makeDictionary();
    progress["progress"] = int32_t(0);
    progress["progress_total"] = static_cast<int32_t>(total);
    progress["status"] = int32_t(1);
}

// Turns a refused append into an exception, so names and results cannot silently lose a slot and
// shift those after it.
void append(JxVariant& array, const JxVariant& value) {
    if (!array.append(value)) throw kJxExceptionNoMemory;
}

}  // namespace

void JxKasmoSetlist::postProgress(JxVariant& progress) {
    librarian_.notificationCenter().postNotification(kNotifyTaskProgress, nullptr, progress);
}

int32_t JxKasmoSetlist::uploadToDevice(IKasmoLibrarianService* service, int32_t setlist, JxVariant& results,
                                       JxVariant& progress) {
    if (!service) return kNoService;
    // Read once before the transfer; the check for the loaded preset in the loop uses this
    // position.
    const Position current = readPosition(librarian_);

    uint32_t count = 0;
    int32_t status = service->getPresetCount(setlist, count);
    if (status < 0) return status;
    // The smaller count decides: with 128 slots on the unit and 40 here, slots 0 to 39 are sent
    // and the rest are not touched.
    const uint32_t n = count < presets().count() ? count : presets().count();

    startProgress(progress, n);
    postProgress(progress);

    JxVariant names, presetResults;
    names.makeArray();
    presetResults.makeArray();
    const bool bracketUnsupported = service->beginSetlistUpdate(setlist) == kUnsupported;
    if (setlist == current.setlist + 1) pulseUiLock(*service);

    bool skipped = false;
    int32_t firstFailure = 0;
    // The abort request is looked at between slots, so a write already begun runs to its end.
    for (uint32_t i = 0; i < n && !service->abortRequested(); ++i) {
        JxVariant entry;
        entry.makeDictionary();
        // This is the name reorderPresets gets for the slot, while entry["name"] is the one
        // reported. They differ when the unit keeps its old content: the slot is then sent as
        // kKeepName.
        JxString name = kEmptySlotName;
        // Null for an empty slot, which the last branch clears on the unit.
        auto* preset = dynamic_cast<JxKasmoPreset*>(presets().at(i));
        // A slot flagged skipped is not touched, whatever it holds: its model
        // is unknown here, so the unit keeps its content and its name.
        if (skipFlags().at(i)) {
            name = kKeepName;
            skipped = true;
            entry["result"] = kPresetUnknownModel;
            entry["name"] = name;
            entry["type"] = int32_t(0);
        } else if (preset) {
            name = preset->getProperty(int32_t(JxEdLibPresetV5::kPropertyMeta), "name").toString();
            JxBuffer form;
            int32_t result;
            {
                // The device info belongs to the edit buffer, so the conversion runs under the
                // lock. The scope ends before writePreset, which keeps the mutex free during the
                // transfer itself.
                EditBufferLock lock(librarian_);
                // A preset whose earlier conversion failed is not converted again; its stored
                // status becomes the slot's result and nothing is written.
                if (preset->conversionFailed()) {
                    result = preset->conversionStatus();
                    name = kKeepName;
                } else {
                    result = preset->toDeviceForm(lock.deviceInfo(), form, entry);
                }
                entry["result"] = result;
                entry["name"] = name;
                entry["type"] = int32_t(0);
            }
            if (result >= 0) {
                result = service->writePreset(setlist, static_cast<int32_t>(i), form, nullptr, entry, false);
                // Replaces the conversion's result, so the slot reports how the write ended.
                entry["result"] = result;
            }
            // The unit's slot still holds its old preset: keep its name too.
            if (result < 0) name = kKeepName;
        } else {
            const int32_t result = service->clearPreset(setlist, static_cast<int32_t>(i));
            name = result < 0 ? JxString(kKeepName) : JxString(kEmptySlotName);
            entry["result"] = result;
            entry["name"] = kEmptySlotName;
            entry["type"] = int32_t(0);
        }

        // Without a bracket, the slot that was loaded when the upload began gets a pause of one
        // second, and the UI lock is let go briefly so that the unit redraws it.
        if (bracketUnsupported && setlist == current.setlist && static_cast<int32_t>(i) == current.preset) {
            platform::sleepMs(1000);
            pulseUiLock(*service);
        }
        // Keeps the first failure for the return value; later ones show in presetResults alone. An
        // unknown model is left out here.
        const int32_t slotResult = entry["result"].toInt32();
        if (slotResult < 0 && slotResult != kPresetUnknownModel && firstFailure == 0) firstFailure = slotResult;
        append(names, name);
        append(presetResults, entry);
        progress["progress"] = progress["progress"].toInt32() + 1;
        postProgress(progress);
    }

    if (results.type() != JxVariant::kDictionary) results.makeDictionary();
    results["presetResults"] = presetResults;
    results["name"] = this->name();
    results["type"] = kSetlistType;

    status = 0;
    if (service->abortRequested()) {
        status = kAborted;
        // Takes the request back, or the next transfer would stop before its first slot.
        service->setAbortRequested(false);
    }
    // Called after an abort too, so an update that was begun gets its end.
    const int32_t ended = service->endSetlistUpdate();
    // After an abort, names may cover just the slots reached, so they are not sent.
    if (status != kAborted) status = service->reorderPresets(setlist, names);
    // Replaces the status from the lines above; the two checks below then change nothing unless
    // kPresetUnknownModel is not negative.
    if (skipped) status = kPresetUnknownModel;
    // A slot the unit did not take, or a bracket it did not close, is no success.
    if (status >= 0 && firstFailure < 0) status = firstFailure;
    if (status >= 0 && ended < 0 && ended != kUnsupported) status = ended;
    return status;
}

int32_t JxKasmoSetlist::downloadFromDevice(IKasmoLibrarianService* service, int32_t setlist,
                                           JxVariant& results, JxVariant& progress) {
    if (!service) return kNoService;
    JxString setlistName;
    // Name and count are asked for first; if either fails, the setlist held here is unchanged.
    int32_t status = service->getSetlistName(setlist, setlistName);
    if (status < 0) return status;
    uint32_t count = 0;
    status = service->getPresetCount(setlist, count);
    if (status < 0) return status;

    startProgress(progress, count);
    postProgress(progress);

    // Owns the downloaded presets through raw pointers until they enter the setlist; dropSlots
    // deletes them if the loop throws.
    JxArray<JxKasmoPreset*> slots(16);
    auto dropSlots = [&] {
        for (uint32_t j = 0; j < slots.count(); ++j) delete slots.at(j);
    };
    JxVariant presetResults;
    presetResults.makeArray();

    try {
        for (uint32_t i = 0; i < count && !service->abortRequested(); ++i) {
            const int32_t slot = static_cast<int32_t>(i);
            JxVariant entry;
            entry.makeDictionary();
            JxString presetName;
            service->getPresetName(setlist, slot, presetName);
            entry["name"] = presetName;

            JxBuffer form;
            bool isDefault = false;
            int32_t s = service->readPreset(setlist, slot, form, isDefault, entry);
            std::unique_ptr<JxKasmoPreset> preset;
            // Both signs are needed: a default preset under another name is read like any other.
            // An empty slot keeps a null preset and the result 0.
            if (s >= 0 && isDefault && presetName == kEmptySlotName) {
                s = 0;   // an empty slot on the unit
            } else if (s >= 0) {
                // Starts without a device; the connected unit's id and version are set before the
                // form is read, if device info is there.
                preset = std::make_unique<JxKasmoPreset>(-1, 0, librarian_.modelDefs());
                // Taken after readPreset, so the mutex is not held while the unit sends the form.
                EditBufferLock lock(librarian_);
                if (const KasmoDeviceInfo* info = lock.deviceInfo())
                    preset->setDevice(info->deviceId, info->deviceVersion, false);
                s = preset->fromDeviceForm(lock.deviceInfo(), form.data(), form.length(), true);
            }
            if (s >= 0 && preset) {
                preset->setProperty(int32_t(JxEdLibPresetV5::kPropertyMeta), "name", presetName);
                // The name is the unit's own: a downloaded preset is as the unit holds it.
                preset->setModified(false);
            } else {
                // A slot that failed goes in as null, like an empty one, so the later slots keep
                // their numbers.
                preset.reset();
            }
            entry["result"] = s;

            if (!slots.append(preset.get())) throw kJxExceptionNoMemory;
            // Released only after the append succeeded. Until then the unique_ptr owns the preset,
            // afterwards slots does, so it is deleted exactly once if something throws.
            preset.release();
            append(presetResults, entry);
            // The first failing slot decides the status; each slot has its own.
            if (s < 0 && status >= 0) status = s;
            progress["progress"] = progress["progress"].toInt32() + 1;
            postProgress(progress);
        }
    } catch (...) {
        dropSlots();
        throw;
    }

    // An aborted download still goes on to replace the setlist, with the slots read so far, and
    // reports kAborted.
    if (service->abortRequested()) {
        status = kAborted;
        service->setAbortRequested(false);
    }
    setDevice(service->deviceId(), service->deviceVersion());

    if (results.type() != JxVariant::kDictionary) results.makeDictionary();
    results["presetResults"] = presetResults;
    results["name"] = setlistName;
    results["type"] = kSetlistType;
    results["result"] = status;

    // The old presets go only now, so an exception in the loop above leaves them in place.
    deletePresets();
    setName(setlistName);
    for (uint32_t i = 0; i < slots.count(); ++i) {
        JxKasmoPreset* preset = slots.at(i);
        if (!presets().append(preset)) {
            // Slots before i already belong to the setlist, so only i and those after it are
            // deleted.
            for (uint32_t j = i; j < slots.count(); ++j) delete slots.at(j);
            throw kJxExceptionNoMemory;
        }
        // One flag a slot, since the upload reads both lists by the same index. If the flag cannot
        // be added, its preset is taken out again and deleted with the rest.
        if (!skipFlags().append(false)) {
            presets().removeAt(presets().count() - 1);
            for (uint32_t j = i; j < slots.count(); ++j) delete slots.at(j);
            throw kJxExceptionNoMemory;
        }
    }
    return status;
}

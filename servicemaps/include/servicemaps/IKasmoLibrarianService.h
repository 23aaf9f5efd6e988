#pragma once

#include <cstdint>

#include "corelib/containers/JxBuffer.h"
#include "corelib/containers/JxVariant.h"
#include "corelib/text/JxString.h"

// What the preset model and the setlist transfers ask of the unit's
// Librarian service. The real service talks to the unit; tests use
// FakeKasmoLibrarianService (services/testing/).
//
// Statuses are 0 on success and negative on failure. Every operation that
// must reach the unit answers kNotHandshaken when it cannot, and the mapped
// transport status (kTimedOut, ...) when the request fails. Calls are
// synchronous on the caller's thread and may wait for the unit; the abort
// flag alone may be set from another thread.
class IKasmoLibrarianService {
public:
    static constexpr int32_t kBadArgument = -4;      // no such setlist, slot or index
    static constexpr int32_t kNotHandshaken = -8207; // the unit cannot be asked
    static constexpr int32_t kTimedOut = -8212;      // the unit did not answer in time
    static constexpr int32_t kBadReply = -8214;      // the unit answered with something unusable
    static constexpr int32_t kEmptySlot = -8215;     // the impulse-response slot holds nothing

    virtual ~IKasmoLibrarianService() = default;

    // --- Impulse responses (index 0-based) ---

    // name = "" first. 0 with the name; kBadArgument when the unit's list has
    // no such index, kEmptySlot for an empty slot, or the failure status.
    virtual int32_t getImpulseResponseName(int32_t index, JxString& name) = 0;
    // uuid = "" first. 0 when the unit's list could be read: the uuid of the
    // slot, "" when the index is outside the list or the slot has no uuid.
    // Negative only when the list could not be read, so a caller can tell
    // "not there" (0 and "") from "could not ask" (negative).
    virtual int32_t getImpulseResponseUuid(int32_t index, JxString& uuid) = 0;
    // index = -1 first. 0 when the unit's list could be read: the first slot
    // whose uuid is byte-equal to uuid, -1 when none is (an empty uuid names
    // no impulse response). Negative only when the list could not be read.
    virtual int32_t findImpulseResponseByUuid(const JxString& uuid, int32_t& index) = 0;

    // --- Abort flag: set by the librarian's abort, cleared by its reset and
    // by a setlist transfer that stopped because of it. Any thread. ---
    virtual bool abortRequested() const = 0;
    virtual void setAbortRequested(bool requested) = 0;

    // --- The connected unit ---
    virtual int32_t deviceId() const = 0;
    virtual uint32_t deviceVersion() const = 0;

    // --- Setlists and presets (setlist and slot indexes 0-based) ---

    // count = 0 first. kBadArgument when the setlist is missing.
    virtual int32_t getPresetCount(int32_t setlist, uint32_t& count) = 0;
    // name = "" first. kBadArgument when the setlist is missing.
    virtual int32_t getSetlistName(int32_t setlist, JxString& name) = 0;
    // name = "" first. kBadArgument when the slot is missing.
    virtual int32_t getPresetName(int32_t setlist, int32_t slot, JxString& name) = 0;
    // Empties out and clears isDefault first; entry (a dictionary) gets the
    // slot's "name". A slot the unit answers without data gives the built-in
    // default preset form with isDefault set; kBadReply for an unusable reply.
    virtual int32_t readPreset(int32_t setlist, int32_t slot, JxBuffer& out, bool& isDefault,
                               JxVariant& entry) = 0;
    // Writes a preset in the unit's form to the slot. name null: the slot's
    // name stays; otherwise the slot is renamed (cut to 26 characters and
    // cleaned). entry: the preset's metadata, read only. wait: wait until the
    // unit has saved the preset.
    virtual int32_t writePreset(int32_t setlist, int32_t slot, const JxBuffer& form,
                                const JxString* name, const JxVariant& entry, bool wait) = 0;
    // Resets the slot to an empty preset named "New Preset".
    virtual int32_t clearPreset(int32_t setlist, int32_t slot) = 0;
    // names: array of strings, one per slot in slot order; a slot past the
    // end of names, or whose entry is a single tab, keeps its name.
    // kBadArgument when the setlist is missing.
    virtual int32_t reorderPresets(int32_t setlist, const JxVariant& names) = 0;
    // Brackets a run of writes to one setlist; -3 when the unit does not
    // support the bracket.
    virtual int32_t beginSetlistUpdate(int32_t setlist) = 0;
    virtual int32_t endSetlistUpdate() = 0;

    // --- The unit's UI lock ---

    // Lifts a held lock for a moment: the lock depth (0 when not held, and
    // nothing is sent), or -1 when the release fails. The depth is kept.
    virtual int32_t suspendDeviceUILock() = 0;
    // depth > 0: takes the lock again and, when that succeeds, sets the lock
    // depth to depth. depth <= 0: nothing.
    virtual void resumeDeviceUILock(int32_t depth) = 0;
    // A nesting count: only the first lock asks the unit (tried four times
    // 250 ms apart; negative when every try failed). unlock: force sets the
    // count to 1 first; the unit is asked when the count is 1; the count
    // falls by one, never below 0.
    virtual int32_t lockDeviceUI() = 0;
    virtual int32_t unlockDeviceUI(bool force) = 0;

    // --- The rest of the unit's library ---

    // Set around whole-setlist writes: preset writes and clears then post no
    // library notifications. Any thread.
    virtual void setQuiet(bool quiet) = 0;
    virtual bool quiet() const = 0;
    virtual int32_t getSetlistCount(uint32_t& count) = 0;
    virtual int32_t renameSetlist(int32_t setlist, const JxString& name) = 0;
    virtual int32_t renamePreset(int32_t setlist, int32_t slot, const JxString& name) = 0;
    virtual int32_t movePreset(int32_t setlist, int32_t from, int32_t to) = 0;
    // info becomes a dictionary with "name".
    virtual int32_t getPresetInfo(int32_t setlist, int32_t slot, JxVariant& info) = 0;
    // Not offered by the unit: out 0 and -3 when it can be asked.
    virtual int32_t importToTargetNode(int32_t setlist, int32_t slot, uint32_t out[2]) = 0;
    virtual int32_t getImpulseResponseCount(uint32_t& count) = 0;
    // record: a malloc'd "JxIR" record (64-byte header, float samples) of
    // size bytes that the caller frees; second: a device record, or null.
    // kEmptySlot for an empty slot (both null).
    virtual int32_t readImpulseResponse(int32_t index, uint8_t** record, uint8_t** second,
                                        uint32_t* size) = 0;
    // A device record (name[32], u32 frames, u32 channels, float samples) of size bytes.
    virtual int32_t writeImpulseResponse(int32_t index, const uint8_t* record, uint32_t size) = 0;
    // A "JxIR" record of size bytes.
    virtual int32_t writeImpulseResponseWithMeta(int32_t index, const uint8_t* record,
                                                 uint32_t size) = 0;
    // info becomes a dictionary with "name" and "uuid".
    virtual int32_t getImpulseResponseInfo(int32_t index, JxVariant& info) = 0;
    virtual int32_t renameImpulseResponse(int32_t index, const JxString& name) = 0;
    virtual int32_t clearImpulseResponse(int32_t index) = 0;

    // --- The name cache, kept in step with the unit's own changes; send nothing ---
    virtual void invalidateSetlist(uint32_t setlist) = 0;
    virtual void invalidatePreset(uint32_t setlist, uint32_t slot) = 0;
    virtual void renameCachedPreset(uint32_t setlist, uint32_t slot, const JxString& name) = 0;
    virtual void moveCachedPreset(uint32_t setlist, uint32_t from, uint32_t to) = 0;
};

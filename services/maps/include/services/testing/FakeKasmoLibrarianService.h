/*
 * Serves requests for presets, setlists and impulse responses from plain vectors that a test fills
 * and inspects directly. A request such as readPreset resets its outputs, takes a status from
 * gate, touches the vectors only if that status is 0, and ends in record, which logs the call and
 * hands back its result. A status from gate therefore wins over a bad index, and failed calls are
 * logged too. The abort flag, device id and device version go through neither gate nor record.
 */
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <map>
#include <vector>

#include "services/IKasmoLibrarianService.h"
#include "services/KasmoDeviceNames.h"

// A scripted stand-in for the unit's Librarian service, for tests. It holds
// what the unit would hold (impulse-response slots, setlists) and answers
// from it, following the contract of IKasmoLibrarianService. Failures are
// scripted per operation (failNext) or for the whole unit (unreachable).
// Every call is recorded in calls. One thread, except the abort flag.
class FakeKasmoLibrarianService : public IKasmoLibrarianService {
public:
    enum class Op {
        GetImpulseResponseName, GetImpulseResponseUuid, FindImpulseResponseByUuid,
        GetPresetCount, GetSetlistName, GetPresetName, ReadPreset, WritePreset, ClearPreset,
        ReorderPresets, BeginSetlistUpdate, EndSetlistUpdate, SuspendDeviceUILock,
        ResumeDeviceUILock,
    };

    struct ImpulseResponseSlot {
        bool filled = false;
        JxString name;
        JxString uuid;   // "" for a slot listed without a uuid
    };
    struct PresetSlot {
        JxString name = "New Preset";
        JxBuffer form;   // no bytes: the unit answers without data
    };
    struct Setlist {
        JxString name;
        std::vector<PresetSlot> presets;
    };
    // The overrides build this by position in braces, so changing the field order means changing
    // each of those lists as well.
    struct Call {
        Op op;
        int32_t first;       // index, setlist or depth; -1 when the operation has none
        int32_t second;      // slot; -1 when the operation has none
        JxString text;       // uuid or preset name asked for
        // Tells a writePreset without a name (null pointer) from one given an empty name; text is
        // empty in both cases.
        bool hasText;
        bool wait;           // writePreset's wait flag
        int32_t result;      // what the call returned (0 for resumeDeviceUILock)
    };

    // What the unit holds.
    std::vector<ImpulseResponseSlot> impulseResponses = std::vector<ImpulseResponseSlot>(128);
    std::vector<Setlist> setlists;
    JxBuffer defaultForm;   // handed out by readPreset for a slot without data
    int32_t unitDeviceId = 0x210007;
    uint32_t unitDeviceVersion = 0;
    int32_t uiLockDepth = 0;

    // While not 0, every call that must reach the unit answers this status
    // (kNotHandshaken, kTimedOut, ...) and changes nothing.
    int32_t unreachable = 0;
    std::vector<Call> calls;

    // The next `times` calls of op answer status and change nothing; queued
    // answers are used in order before `unreachable` applies.
    void failNext(Op op, int32_t status, uint32_t times = 1) {
        // Statuses join the end of the operation's queue. After failNext(op, kTimedOut, 2) and
        // failNext(op, 0), two calls time out and the third is carried out even while unreachable
        // is set, because a queued 0 is an answer too.
        for (uint32_t i = 0; i < times; ++i) scripted_[op].push_back(status);
    }
    void setImpulseResponse(int32_t index, const JxString& name, const JxString& uuid) {
        // Grows the list to reach the index: with the initial 128 slots, index 130 makes 131, and
        // 128 and 129 stay unfilled. The index must be 0 or more.
        if (index >= static_cast<int32_t>(impulseResponses.size())) impulseResponses.resize(index + 1);
        impulseResponses[index] = {true, name, uuid};
    }
    // The slots start out as "New Preset" without data. The returned reference holds only until
    // the next addSetlist, since push_back may move the vector's elements.
    Setlist& addSetlist(const JxString& name, uint32_t slotCount) {
        setlists.push_back({name, std::vector<PresetSlot>(slotCount)});
        return setlists.back();
    }
    uint32_t callCount(Op op) const {
        uint32_t n = 0;
        for (const Call& c : calls) n += c.op == op ? 1 : 0;
        return n;
    }

    int32_t getImpulseResponseName(int32_t index, JxString& name) override {
        name = "";
        int32_t s = gate(Op::GetImpulseResponseName);
        if (s == 0) {
            // The range test has to come first, because the next branch indexes the vector.
            if (!irIndexValid(index)) s = kBadArgument;
            else if (!impulseResponses[index].filled) s = kEmptySlot;
            else name = impulseResponses[index].name;
        }
        return record({Op::GetImpulseResponseName, index, -1, {}, false, false, s});
    }
    int32_t getImpulseResponseUuid(int32_t index, JxString& uuid) override {
        uuid = "";
        int32_t s = gate(Op::GetImpulseResponseUuid);
        // Unlike getImpulseResponseName, a bad index or an unfilled slot is no error here: the
        // result stays 0 and uuid stays empty.
        if (s == 0 && irIndexValid(index) && impulseResponses[index].filled) {
            uuid = impulseResponses[index].uuid;
        }
        return record({Op::GetImpulseResponseUuid, index, -1, {}, false, false, s});
    }
    int32_t findImpulseResponseByUuid(const JxString& uuid, int32_t& index) override {
        index = -1;
        int32_t s = gate(Op::FindImpulseResponseByUuid);
        // An empty uuid skips the search, as it could otherwise match a slot that has none.
        // Finding nothing is still result 0, with index -1, so callers must look at index. If
        // slots 3 and 7 share a uuid, 3 is returned.
        for (size_t i = 0; s == 0 && !uuid.isEmpty() && i < impulseResponses.size(); ++i) {
            const ImpulseResponseSlot& slot = impulseResponses[i];
            if ((slot.filled ? slot.uuid : JxString()) == uuid) {
                index = static_cast<int32_t>(i);
                break;
            }
        }
        return record({Op::FindImpulseResponseByUuid, -1, -1, uuid, true, false, s});
    }

    bool abortRequested() const override { return abort_.load(); }
    void setAbortRequested(bool requested) override { abort_.store(requested); }
    int32_t deviceId() const override { return unitDeviceId; }
    uint32_t deviceVersion() const override { return unitDeviceVersion; }

    int32_t getPresetCount(int32_t setlist, uint32_t& count) override {
        count = 0;
        int32_t s = gate(Op::GetPresetCount);
        if (s == 0) {
            if (Setlist* list = findSetlist(setlist)) count = static_cast<uint32_t>(list->presets.size());
            else s = kBadArgument;
        }
        return record({Op::GetPresetCount, setlist, -1, {}, false, false, s});
    }
    int32_t getSetlistName(int32_t setlist, JxString& name) override {
        name = "";
        int32_t s = gate(Op::GetSetlistName);
        if (s == 0) {
            if (Setlist* list = findSetlist(setlist)) name = list->name;
            else s = kBadArgument;
        }
        return record({Op::GetSetlistName, setlist, -1, {}, false, false, s});
    }
    int32_t getPresetName(int32_t setlist, int32_t slot, JxString& name) override {
        name = "";
        int32_t s = gate(Op::GetPresetName);
        if (s == 0) {
            if (PresetSlot* p = findSlot(setlist, slot)) name = p->name;
            else s = kBadArgument;
        }
        return record({Op::GetPresetName, setlist, slot, {}, false, false, s});
    }
    int32_t readPreset(int32_t setlist, int32_t slot, JxBuffer& out, bool& isDefault,
                       JxVariant& entry) override {
        out.reset();
        isDefault = false;
        int32_t s = gate(Op::ReadPreset);
        if (s == 0) {
            if (PresetSlot* p = findSlot(setlist, slot)) {
                // Only the name key is set, and only on success; entry is not cleared beforehand,
                // unlike out and isDefault.
                entry["name"] = p->name;
                // The default state is derived from the missing bytes rather than stored, so
                // writing an empty form makes a slot read as default again.
                isDefault = p->form.length() == 0;
                out = isDefault ? defaultForm : p->form;
            } else {
                s = kBadArgument;
            }
        }
        return record({Op::ReadPreset, setlist, slot, {}, false, false, s});
    }
    int32_t writePreset(int32_t setlist, int32_t slot, const JxBuffer& form, const JxString* name,
                        const JxVariant& entry, bool wait) override {
        int32_t s = gate(Op::WritePreset);
        if (s == 0) {
            if (PresetSlot* p = findSlot(setlist, slot)) {
                p->form = form;
                // A null name keeps the slot's present name. The slot gets the sanitised name
                // while the recorded call keeps the one passed in, so the two can differ.
                if (name) p->name = sanitizeDeviceName(*name, 26);
            } else {
                s = kBadArgument;
            }
        }
        return record({Op::WritePreset, setlist, slot, name ? *name : JxString(), name != nullptr, wait, s});
    }
    int32_t clearPreset(int32_t setlist, int32_t slot) override {
        int32_t s = gate(Op::ClearPreset);
        if (s == 0) {
            // Assigning a fresh slot resets name and form together; the next readPreset reports
            // isDefault and hands out defaultForm.
            if (PresetSlot* p = findSlot(setlist, slot)) *p = PresetSlot();
            else s = kBadArgument;
        }
        return record({Op::ClearPreset, setlist, slot, {}, false, false, s});
    }
    int32_t reorderPresets(int32_t setlist, const JxVariant& names) override {
        int32_t s = gate(Op::ReorderPresets);
        Setlist* list = s == 0 ? findSetlist(setlist) : nullptr;
        if (s == 0 && !list) s = kBadArgument;
        const JxVariantArray* given = names.asArray();
        // Writes names by position and leaves each form in its slot. With {"A", "\t", "C"} on four
        // slots, slot 0 becomes A, slot 1 keeps its name, slot 2 becomes C and slot 3 is
        // untouched. If names is not an array, nothing changes and the result is still 0.
        for (size_t i = 0; list && given && i < list->presets.size() && i < given->count(); ++i) {
            JxString name = given->at(static_cast<uint32_t>(i)).toString();
            if (name != "\t") list->presets[i].name = name;
        }
        return record({Op::ReorderPresets, setlist, -1, {}, false, false, s});
    }
    int32_t beginSetlistUpdate(int32_t setlist) override {
        // The setlist number is logged without a check that it exists, and no open update is
        // tracked; a test verifies begin and end pairs through calls.
        return record({Op::BeginSetlistUpdate, setlist, -1, {}, false, false,
                       gate(Op::BeginSetlistUpdate)});
    }
    int32_t endSetlistUpdate() override {
        return record({Op::EndSetlistUpdate, -1, -1, {}, false, false, gate(Op::EndSetlistUpdate)});
    }
    int32_t suspendDeviceUILock() override {
        int32_t result = 0;
        // At depth 0 gate is not asked, so a queued failure stays for a later call. At depth 2 the
        // result is 2, or -1 for whatever non-zero status gate gives.
        if (uiLockDepth > 0) result = gate(Op::SuspendDeviceUILock) == 0 ? uiLockDepth : -1;
        return record({Op::SuspendDeviceUILock, -1, -1, {}, false, false, result});
    }
    void resumeDeviceUILock(int32_t depth) override {
        // Sets the depth rather than adding to it. A depth of 0 or less uses up no queued status,
        // and a failure shows only in uiLockDepth staying as it was, since the recorded result is
        // 0 regardless.
        if (depth > 0 && gate(Op::ResumeDeviceUILock) == 0) uiLockDepth = depth;
        record({Op::ResumeDeviceUILock, depth, -1, {}, false, false, 0});
    }

private:
    // Consumes one queued status per use, so an override must ask it at most once per call or
    // scripted failures would run out early.
    int32_t gate(Op op) {
        std::deque<int32_t>& queue = scripted_[op];
        if (queue.empty()) return unreachable;
        int32_t status = queue.front();
        queue.pop_front();
        return status;
    }
    int32_t record(const Call& call) {
        calls.push_back(call);
        return call.result;
    }
    bool irIndexValid(int32_t index) const {
        return index >= 0 && index < static_cast<int32_t>(impulseResponses.size());
    }
    Setlist* findSetlist(int32_t setlist) {
        if (setlist < 0 || setlist >= static_cast<int32_t>(setlists.size())) return nullptr;
        return &setlists[setlist];
    }
    // Null for a bad setlist or a bad slot, which callers turn into kBadArgument. The pointer
    // leads into the vectors, so it must not be kept once they are resized.
    PresetSlot* findSlot(int32_t setlist, int32_t slot) {
        Setlist* list = findSetlist(setlist);
        if (!list || slot < 0 || slot >= static_cast<int32_t>(list->presets.size())) return nullptr;
        return &list->presets[slot];
    }

    std::map<Op, std::deque<int32_t>> scripted_;
    std::atomic<bool> abort_{false};
};

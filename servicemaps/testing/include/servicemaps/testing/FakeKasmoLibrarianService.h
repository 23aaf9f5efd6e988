/*
 * Answers the librarian interface from plain in-memory data. A typical call clears its outputs,
 * asks gate for a status, touches the held data only when that status is 0, and hands the outcome
 * to record, which logs and returns it. gate takes answers queued by failNext before it falls back
 * to unreachable. Tests fill the public members directly or through the setters, run the code
 * under test, then examine calls or the held data.
 */
#pragma once

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <cstdint>
#include <deque>
#include <map>
#include <vector>

#include "servicemaps/IKasmoLibrarianService.h"
#include "servicemaps/KasmoDeviceNames.h"

// A scripted stand-in for the unit's Librarian service, for tests. It holds
// what the unit would hold (impulse-response slots, setlists) and answers
// from it, following the contract of IKasmoLibrarianService. Failures are
// scripted per operation (failNext) or for the whole unit (unreachable).
// Every call is recorded in calls. One thread, except the abort flag.
class FakeKasmoLibrarianService : public IKasmoLibrarianService {
public:
    // Keys the scripted answers and tags each logged call. The abort flag, the quiet flag,
    // deviceId and deviceVersion have no value here: they cannot be scripted and leave no entry in
    // calls.
    enum class Op {
        GetImpulseResponseName, GetImpulseResponseUuid, FindImpulseResponseByUuid,
        GetPresetCount, GetSetlistName, GetPresetName, ReadPreset, WritePreset, ClearPreset,
        ReorderPresets, BeginSetlistUpdate, EndSetlistUpdate, SuspendDeviceUILock,
        ResumeDeviceUILock, LockDeviceUI, UnlockDeviceUI, GetSetlistCount, RenameSetlist,
        RenamePreset, MovePreset, GetPresetInfo, ImportToTargetNode, GetImpulseResponseCount,
        ReadImpulseResponse, WriteImpulseResponse, WriteImpulseResponseWithMeta,
        GetImpulseResponseInfo, RenameImpulseResponse, ClearImpulseResponse, InvalidateSetlist,
        InvalidatePreset, RenameCachedPreset, MoveCachedPreset,
    };

    // The two writers each fill one byte record and clear the other; if a test fills both,
    // readImpulseResponse prefers jxir.
    struct ImpulseResponseSlot {
        bool filled = false;
        JxString name;
        JxString uuid;   // "" for a slot listed without a uuid
        // What readImpulseResponse hands out: a "JxIR" record, else the device
        // record last written (as the second record).
        std::vector<uint8_t> jxir;
        std::vector<uint8_t> deviceRecord;
    };
    // The default values are also the cleared state, which clearPreset restores.
    struct PresetSlot {
        JxString name = "New Preset";
        JxBuffer form;   // no bytes: the unit answers without data
    };
    struct Setlist {
        JxString name;
        std::vector<PresetSlot> presets;
    };
    // The methods initialise this by position, so reordering the members would silently shift
    // values between fields of similar type.
    struct Call {
        Op op;
        // For lockDeviceUI and unlockDeviceUI this is the depth after the call.
        int32_t first;       // index, setlist or depth; -1 when the operation has none
        int32_t second;      // slot; -1 when the operation has none
        JxString text;       // uuid or preset name asked for
        // Tells a call without a name from one with an empty name.
        bool hasText;
        // unlockDeviceUI stores its force flag here.
        bool wait;           // writePreset's wait flag
        int32_t result;      // what the call returned (0 for resumeDeviceUILock)
    };

    // What the unit holds.
    std::vector<ImpulseResponseSlot> impulseResponses = std::vector<ImpulseResponseSlot>(128);
    // A setlist's number is its position here.
    std::vector<Setlist> setlists;
    JxBuffer defaultForm;   // handed out by readPreset for a slot without data
    int32_t unitDeviceId = 0x210007;
    uint32_t unitDeviceVersion = 0;
    // Number of nested locks held; 0 means unlocked.
    int32_t uiLockDepth = 0;

    // While not 0, every call that must reach the unit answers this status
    // (kNotHandshaken, kTimedOut, ...) and changes nothing.
    int32_t unreachable = 0;
    // In call order, failed calls included; it grows until the test clears it.
    std::vector<Call> calls;

    // The next `times` calls of op answer status and change nothing; queued
    // answers are used in order before `unreachable` applies.
    void failNext(Op op, int32_t status, uint32_t times = 1) {
        // A queued 0 scripts a success, which lets a single call through even while unreachable is
        // set.
        for (uint32_t i = 0; i < times; ++i) scripted_[op].push_back(status);
    }
    // index must not be negative. One past the end grows the list: 130 on 128 slots makes 131. The
    // slot gets no bytes, so readImpulseResponse answers kBadReply until something is written to
    // it.
    void setImpulseResponse(int32_t index, const JxString& name, const JxString& uuid) {
        if (index >= static_cast<int32_t>(impulseResponses.size())) impulseResponses.resize(index + 1);
        impulseResponses[index] = {true, name, uuid, {}, {}};
    }
    Setlist& addSetlist(const JxString& name, uint32_t slotCount) {
        setlists.push_back({name, std::vector<PresetSlot>(slotCount)});
        // The reference holds only until the next addSetlist, which may move the elements.
        return setlists.back();
    }
    uint32_t callCount(Op op) const {
        uint32_t n = 0;
        // Counts attempts, whatever their result.
        for (const Call& c : calls) n += c.op == op ? 1 : 0;
        return n;
    }

    // name is cleared before the gate, so every failure leaves "". A bad index and an unfilled
    // slot give different statuses.
    int32_t getImpulseResponseName(int32_t index, JxString& name) override {
        name = "";
        int32_t s = gate(Op::GetImpulseResponseName);
        if (s == 0) {
            if (!irIndexValid(index)) s = kBadArgument;
            else if (!impulseResponses[index].filled) s = kEmptySlot;
            else name = impulseResponses[index].name;
        }
        return record({Op::GetImpulseResponseName, index, -1, {}, false, false, s});
    }
    int32_t getImpulseResponseUuid(int32_t index, JxString& uuid) override {
        uuid = "";
        int32_t s = gate(Op::GetImpulseResponseUuid);
        // Unlike the name query, a bad index or an unfilled slot keeps status 0 and leaves uuid
        // "".
        if (s == 0 && irIndexValid(index) && impulseResponses[index].filled) {
            uuid = impulseResponses[index].uuid;
        }
        return record({Op::GetImpulseResponseUuid, index, -1, {}, false, false, s});
    }
    // The first matching slot wins; no match is still status 0, with index -1.
    int32_t findImpulseResponseByUuid(const JxString& uuid, int32_t& index) override {
        index = -1;
        int32_t s = gate(Op::FindImpulseResponseByUuid);
        // An empty uuid skips the search, as it would otherwise match the first unfilled slot.
        for (size_t i = 0; s == 0 && !uuid.isEmpty() && i < impulseResponses.size(); ++i) {
            const ImpulseResponseSlot& slot = impulseResponses[i];
            if ((slot.filled ? slot.uuid : JxString()) == uuid) {
                index = static_cast<int32_t>(i);
                break;
            }
        }
        return record({Op::FindImpulseResponseByUuid, -1, -1, uuid, true, false, s});
    }

    // Atomic, so another thread can request the abort while a call is running.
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
    // entry gains or overwrites "name" on success and is not cleared otherwise, so other keys the
    // caller left in it remain.
    int32_t readPreset(int32_t setlist, int32_t slot, JxBuffer& out, bool& isDefault,
                       JxVariant& entry) override {
        out.reset();
        isDefault = false;
        int32_t s = gate(Op::ReadPreset);
        if (s == 0) {
            if (PresetSlot* p = findSlot(setlist, slot)) {
                entry["name"] = p->name;
                // A slot without bytes hands out defaultForm and reports isDefault, still with
                // status 0.
                isDefault = p->form.length() == 0;
                out = isDefault ? defaultForm : p->form;
            } else {
                s = kBadArgument;
            }
        }
        return record({Op::ReadPreset, setlist, slot, {}, false, false, s});
    }
    // entry is not used and wait is only logged. A null name keeps the slot's present name.
    int32_t writePreset(int32_t setlist, int32_t slot, const JxBuffer& form, const JxString* name,
                        const JxVariant& entry, bool wait) override {
        int32_t s = gate(Op::WritePreset);
        if (s == 0) {
            if (PresetSlot* p = findSlot(setlist, slot)) {
                p->form = form;
                // The slot holds the cleaned name, cut to 26 characters, while the log below keeps
                // the text as asked for.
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
            // Restores the name "New Preset" and drops the bytes; the slot itself stays, so its
            // neighbours keep their numbers.
            if (PresetSlot* p = findSlot(setlist, slot)) *p = PresetSlot();
            else s = kBadArgument;
        }
        return record({Op::ClearPreset, setlist, slot, {}, false, false, s});
    }
    // Writes names only; the forms stay in their slots. A tab keeps a slot's name: "A", "\t", "B"
    // over X, Y, Z gives A, Y, B. Surplus names are ignored, slots beyond the list keep theirs,
    // and names that is not an array changes nothing yet returns 0.
    int32_t reorderPresets(int32_t setlist, const JxVariant& names) override {
        int32_t s = gate(Op::ReorderPresets);
        Setlist* list = s == 0 ? findSetlist(setlist) : nullptr;
        if (s == 0 && !list) s = kBadArgument;
        const JxVariantArray* given = names.asArray();
        for (size_t i = 0; list && given && i < list->presets.size() && i < given->count(); ++i) {
            JxString name = given->at(static_cast<uint32_t>(i)).toString();
            if (name != "\t") list->presets[i].name = name;
        }
        return record({Op::ReorderPresets, setlist, -1, {}, false, false, s});
    }
    // Begin and end are only gated and logged; no pairing is enforced, so a test must check it
    // through calls.
    int32_t beginSetlistUpdate(int32_t setlist) override {
        return record({Op::BeginSetlistUpdate, setlist, -1, {}, false, false,
                       gate(Op::BeginSetlistUpdate)});
    }
    int32_t endSetlistUpdate() override {
        return record({Op::EndSetlistUpdate, -1, -1, {}, false, false, gate(Op::EndSetlistUpdate)});
    }
    // Returns the depth to hand to resumeDeviceUILock: 0 when no lock is held, which does not use
    // up a scripted answer, or -1 when the gate refuses.
    int32_t suspendDeviceUILock() override {
        int32_t result = 0;
        if (uiLockDepth > 0) result = gate(Op::SuspendDeviceUILock) == 0 ? uiLockDepth : -1;
        return record({Op::SuspendDeviceUILock, -1, -1, {}, false, false, result});
    }
    void resumeDeviceUILock(int32_t depth) override {
        // A depth of 0 or -1 from suspendDeviceUILock does nothing here and leaves scripted
        // answers queued.
        if (depth > 0 && gate(Op::ResumeDeviceUILock) == 0) uiLockDepth = depth;
        // The logged result is 0 even when the gate refused; a refusal shows only in uiLockDepth
        // keeping its value.
        record({Op::ResumeDeviceUILock, depth, -1, {}, false, false, 0});
    }

    // Only the outermost lock asks the gate; nested ones just count. Two locks from 0 give depths
    // 1 and 2 and use one scripted answer. A refused first lock leaves the depth at 0.
    int32_t lockDeviceUI() override {
        int32_t s = uiLockDepth == 0 ? gate(Op::LockDeviceUI) : 0;
        if (s == 0) ++uiLockDepth;
        return record({Op::LockDeviceUI, uiLockDepth, -1, {}, false, false, s});
    }
    int32_t unlockDeviceUI(bool force) override {
        // Collapses nested locks so that the gate is asked now: a forced unlock at depth 3 goes to
        // 1, then 0, while an unforced one goes to 2 without asking.
        if (force && uiLockDepth > 0) uiLockDepth = 1;
        const int32_t s = uiLockDepth == 1 ? gate(Op::UnlockDeviceUI) : 0;
        // Falls even when the gate answered an error, and stays at 0 when nothing was locked.
        uiLockDepth = std::max(0, uiLockDepth - 1);
        return record({Op::UnlockDeviceUI, uiLockDepth, -1, {}, false, force, s});
    }
    void setQuiet(bool quiet) override { quiet_.store(quiet); }
    bool quiet() const override { return quiet_.load(); }
    int32_t getSetlistCount(uint32_t& count) override {
        count = 0;
        const int32_t s = gate(Op::GetSetlistCount);
        if (s == 0) count = static_cast<uint32_t>(setlists.size());
        return record({Op::GetSetlistCount, -1, -1, {}, false, false, s});
    }
    int32_t renameSetlist(int32_t setlist, const JxString& name) override {
        int32_t s = gate(Op::RenameSetlist);
        if (s == 0) {
            // Stored cleaned but logged as asked for: "Lead [A]" is kept as "Lead ?A?".
            if (Setlist* list = findSetlist(setlist)) list->name = sanitizeDeviceName(name, 26);
            else s = kBadArgument;
        }
        return record({Op::RenameSetlist, setlist, -1, name, true, false, s});
    }
    int32_t renamePreset(int32_t setlist, int32_t slot, const JxString& name) override {
        int32_t s = gate(Op::RenamePreset);
        if (s == 0) {
            if (PresetSlot* p = findSlot(setlist, slot)) p->name = sanitizeDeviceName(name, 26);
            else s = kBadArgument;
        }
        return record({Op::RenamePreset, setlist, slot, name, true, false, s});
    }
    int32_t movePreset(int32_t setlist, int32_t from, int32_t to) override {
        int32_t s = gate(Op::MovePreset);
        if (s == 0) {
            // Both slots are checked before anything moves, so a bad target leaves the order
            // unchanged.
            if (!findSlot(setlist, from) || !findSlot(setlist, to)) {
                s = kBadArgument;
            } else {
                std::vector<PresetSlot>& p = setlists[setlist].presets;
                // Copied out first, because erase destroys the element.
                PresetSlot moved = p[from];
                p.erase(p.begin() + from);
                // to is the final position: moving 0 to 2 in A B C D leaves B C D, then B C A D.
                // The last slot also works, as an insert at the end.
                p.insert(p.begin() + to, moved);
            }
        }
        // Only the source slot is logged; a test sees the target from the resulting order.
        return record({Op::MovePreset, setlist, from, {}, false, false, s});
    }
    int32_t getPresetInfo(int32_t setlist, int32_t slot, JxVariant& info) override {
        info.makeDictionary();
        // Drops entries the caller's dictionary held, so a failed call leaves it empty.
        info.removeAll();
        int32_t s = gate(Op::GetPresetInfo);
        if (s == 0) {
            if (PresetSlot* p = findSlot(setlist, slot)) info["name"] = p->name;
            else s = kBadArgument;
        }
        return record({Op::GetPresetInfo, setlist, slot, {}, false, false, s});
    }
    int32_t importToTargetNode(int32_t setlist, int32_t slot, uint32_t out[2]) override {
        out[0] = out[1] = 0;
        const int32_t s = gate(Op::ImportToTargetNode);
        // Never succeeds: a gate status of 0 turns into -3, and other statuses pass through.
        return record({Op::ImportToTargetNode, setlist, slot, {}, false, false, s == 0 ? -3 : s});
    }
    int32_t getImpulseResponseCount(uint32_t& count) override {
        count = 0;
        const int32_t s = gate(Op::GetImpulseResponseCount);
        if (s == 0) count = static_cast<uint32_t>(impulseResponses.size());
        return record({Op::GetImpulseResponseCount, -1, -1, {}, false, false, s});
    }
    // On success exactly one of jxirOut and second is set, to a malloc copy that the caller must
    // release with free. On failure both stay null and size 0.
    int32_t readImpulseResponse(int32_t index, uint8_t** jxirOut, uint8_t** second, uint32_t* size) override {
        *jxirOut = nullptr;
        *second = nullptr;
        *size = 0;
        int32_t s = gate(Op::ReadImpulseResponse);
        if (s == 0 && !irIndexValid(index)) s = kBadArgument;
        // Testing s again keeps a bad index from reaching the subscript.
        if (s == 0 && !impulseResponses[index].filled) s = kEmptySlot;
        if (s == 0) {
            const ImpulseResponseSlot& slot = impulseResponses[index];
            const std::vector<uint8_t>& bytes = slot.jxir.empty() ? slot.deviceRecord : slot.jxir;
            // Filled but without bytes, as setImpulseResponse leaves a slot.
            if (bytes.empty()) {
                s = kBadReply;
            } else {
                uint8_t* copy = static_cast<uint8_t*>(std::malloc(bytes.size()));
                std::memcpy(copy, bytes.data(), bytes.size());
                (slot.jxir.empty() ? *second : *jxirOut) = copy;
                *size = static_cast<uint32_t>(bytes.size());
            }
        }
        return record({Op::ReadImpulseResponse, index, -1, {}, false, false, s});
    }
    // Takes a device record of at least 40 bytes whose name lies in the first 32; the slot's uuid
    // is left as it was.
    int32_t writeImpulseResponse(int32_t index, const uint8_t* bytes, uint32_t size) override {
        int32_t s = gate(Op::WriteImpulseResponse);
        if (s == 0 && (!irIndexValid(index) || !bytes || size < 40)) s = kBadArgument;
        if (s == 0) {
            ImpulseResponseSlot& slot = impulseResponses[index];
            slot.filled = true;
            // strnlen stops at 32, so a name that fills the field needs no terminator.
            slot.name = JxString(std::string(reinterpret_cast<const char*>(bytes),
                                             strnlen(reinterpret_cast<const char*>(bytes), 32)).c_str());
            slot.jxir.clear();
            slot.deviceRecord.assign(bytes, bytes + size);
        }
        return record({Op::WriteImpulseResponse, index, -1, {}, false, false, s});
    }
    // As writeImpulseResponse, but for a record of at least 64 bytes with the name in bytes 12 to
    // 43; the size check covers that range.
    int32_t writeImpulseResponseWithMeta(int32_t index, const uint8_t* bytes, uint32_t size) override {
        int32_t s = gate(Op::WriteImpulseResponseWithMeta);
        if (s == 0 && (!irIndexValid(index) || !bytes || size < 64)) s = kBadArgument;
        if (s == 0) {
            ImpulseResponseSlot& slot = impulseResponses[index];
            slot.filled = true;
            slot.name = JxString(std::string(reinterpret_cast<const char*>(bytes) + 12,
                                             strnlen(reinterpret_cast<const char*>(bytes) + 12, 32)).c_str());
            // Must be emptied so the slot holds a single record, the one written last.
            slot.deviceRecord.clear();
            slot.jxir.assign(bytes, bytes + size);
        }
        return record({Op::WriteImpulseResponseWithMeta, index, -1, {}, false, false, s});
    }
    int32_t getImpulseResponseInfo(int32_t index, JxVariant& info) override {
        info.makeDictionary();
        info.removeAll();
        int32_t s = gate(Op::GetImpulseResponseInfo);
        if (s == 0 && !irIndexValid(index)) s = kBadArgument;
        if (s == 0 && !impulseResponses[index].filled) s = kEmptySlot;
        if (s == 0) {
            info["name"] = impulseResponses[index].name;
            info["uuid"] = impulseResponses[index].uuid;
        }
        return record({Op::GetImpulseResponseInfo, index, -1, {}, false, false, s});
    }
    int32_t renameImpulseResponse(int32_t index, const JxString& name) override {
        int32_t s = gate(Op::RenameImpulseResponse);
        if (s == 0 && !irIndexValid(index)) s = kBadArgument;
        if (s == 0 && !impulseResponses[index].filled) s = kEmptySlot;
        // Stored exactly as given, without the cleaning that preset and setlist names get.
        if (s == 0) impulseResponses[index].name = name;
        return record({Op::RenameImpulseResponse, index, -1, name, true, false, s});
    }
    int32_t clearImpulseResponse(int32_t index) override {
        int32_t s = gate(Op::ClearImpulseResponse);
        if (s == 0 && !irIndexValid(index)) s = kBadArgument;
        // Clearing a slot that is already empty succeeds; only a bad index is refused. The name,
        // uuid and both records go together.
        if (s == 0) impulseResponses[index] = ImpulseResponseSlot();
        return record({Op::ClearImpulseResponse, index, -1, {}, false, false, s});
    }
    // The fake keeps no name cache: these are only recorded.
    void invalidateSetlist(uint32_t setlist) override {
        record({Op::InvalidateSetlist, int32_t(setlist), -1, {}, false, false, 0});
    }
    void invalidatePreset(uint32_t setlist, uint32_t slot) override {
        record({Op::InvalidatePreset, int32_t(setlist), int32_t(slot), {}, false, false, 0});
    }
    void renameCachedPreset(uint32_t setlist, uint32_t slot, const JxString& name) override {
        record({Op::RenameCachedPreset, int32_t(setlist), int32_t(slot), name, true, false, 0});
    }
    void moveCachedPreset(uint32_t setlist, uint32_t from, uint32_t to) override {
        // As with movePreset, only the source slot is logged.
        record({Op::MoveCachedPreset, int32_t(setlist), int32_t(from), {}, false, false, 0});
    }

private:
    // Takes one queued answer per call, so a method must ask at most once per invocation or it
    // would use up answers meant for later calls.
    int32_t gate(Op op) {
        std::deque<int32_t>& queue = scripted_[op];
        if (queue.empty()) return unreachable;
        int32_t status = queue.front();
        queue.pop_front();
        return status;
    }
    // Returns the logged result, so a method can log and return in one statement.
    int32_t record(const Call& call) {
        calls.push_back(call);
        return call.result;
    }
    bool irIndexValid(int32_t index) const {
        return index >= 0 && index < static_cast<int32_t>(impulseResponses.size());
    }
    // The pointer is good only until setlists changes size; null stands for a number out of range,
    // which callers turn into kBadArgument.
    Setlist* findSetlist(int32_t setlist) {
        if (setlist < 0 || setlist >= static_cast<int32_t>(setlists.size())) return nullptr;
        return &setlists[setlist];
    }
    // Null for a bad setlist as well as a bad slot, so callers need a single test.
    PresetSlot* findSlot(int32_t setlist, int32_t slot) {
        Setlist* list = findSetlist(setlist);
        if (!list || slot < 0 || slot >= static_cast<int32_t>(list->presets.size())) return nullptr;
        return &list->presets[slot];
    }

    // An empty queue means nothing is scripted for that operation.
    std::map<Op, std::deque<int32_t>> scripted_;
    std::atomic<bool> abort_{false};
    std::atomic<bool> quiet_{false};
};

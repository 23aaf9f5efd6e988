/*
 * Answers the requests of a preset librarian protocol from state held in memory: setlists of
 * presets and a table of impulse responses. Each request arrives as an operation number with
 * MessagePack arguments and passes through handle, which first serves a scripted refusal or
 * replacement if one is waiting, then works on the state and packs the answer. Changes made by
 * some operations, or as if on the unit's own panel, are also announced through the notify source.
 * One mutex guards the state; callbacks and announcements run after it is released. The setter
 * methods load content and script the behaviour beforehand.
 */
#include "simunit/LibrarianUnit.h"

#include <msgpack.h>

#include <algorithm>
#include <cstring>

namespace simunit {
namespace {

// The host's argument map, unpacked once.
class LibrarianArgs {
public:
    // Reads only the first object in the buffer. The init call comes before the test for empty
    // input because the destructor destroys unpacked_ in either case.
    explicit LibrarianArgs(const std::vector<uint8_t>& packed) {
        msgpack_unpacked_init(&unpacked_);
        size_t offset = 0;
        ok_ = !packed.empty() &&
              msgpack_unpack_next(&unpacked_, reinterpret_cast<const char*>(packed.data()), packed.size(),
                                  &offset) == MSGPACK_UNPACK_SUCCESS;
    }
    ~LibrarianArgs() { msgpack_unpacked_destroy(&unpacked_); }
    LibrarianArgs(const LibrarianArgs&) = delete;
    LibrarianArgs& operator=(const LibrarianArgs&) = delete;

    bool isNil() const { return !ok_ || unpacked_.data.type == MSGPACK_OBJECT_NIL; }
    bool isMap() const { return ok_ && unpacked_.data.type == MSGPACK_OBJECT_MAP; }
    // Scans the map in order, so the first of two equal tags wins, and keys that aren't
    // non-negative integers are passed over. The pointer refers into unpacked_ and is good only
    // while this object lives.
    const msgpack_object* find(uint16_t tag) const {
        if (!isMap()) return nullptr;
        const msgpack_object& m = unpacked_.data;
        for (uint32_t i = 0; i < m.via.map.size; ++i) {
            const msgpack_object& k = m.via.map.ptr[i].key;
            if (k.type == MSGPACK_OBJECT_POSITIVE_INTEGER && k.via.u64 == tag) return &m.via.map.ptr[i].val;
        }
        return nullptr;
    }
    std::optional<uint64_t> u(uint16_t tag) const {
        const msgpack_object* o = find(tag);
        if (o == nullptr || o->type != MSGPACK_OBJECT_POSITIVE_INTEGER) return std::nullopt;
        return o->via.u64;
    }
    std::optional<std::vector<uint8_t>> bytes(uint16_t tag) const { return rawOf(find(tag)); }
    std::optional<std::string> text(uint16_t tag) const {
        auto b = bytes(tag);
        if (!b) return std::nullopt;
        std::string s(b->begin(), b->end());
        // Cuts at the first NUL: five bytes A B 0 C D become AB. Text without a NUL keeps its
        // length, since c_str ends with one.
        s.resize(std::strlen(s.c_str()));   // the NUL the host sends
        return s;
    }
    // Accepts string and binary objects alike and copies the bytes, so the result outlives the
    // unpacked message.
    static std::optional<std::vector<uint8_t>> rawOf(const msgpack_object* o) {
        if (o == nullptr) return std::nullopt;
        if (o->type == MSGPACK_OBJECT_STR) {
            return std::vector<uint8_t>(o->via.str.ptr, o->via.str.ptr + o->via.str.size);
        }
        if (o->type == MSGPACK_OBJECT_BIN) {
            return std::vector<uint8_t>(o->via.bin.ptr, o->via.bin.ptr + o->via.bin.size);
        }
        return std::nullopt;
    }

private:
    msgpack_unpacked unpacked_;
    bool ok_ = false;
};

std::vector<uint8_t> refusal(int32_t code) {
    UnitPacker p;
    p.map(1).key(111).i32(code);
    return p.take();
}

std::vector<uint8_t> nil() {
    UnitPacker p;
    p.nil();
    return p.take();
}

// Maps code 1 to 512 frames, 2 to 1024 and 3 to 2048. Any other code gives 0, which operation 9
// takes as invalid.
uint32_t framesOf(uint8_t code) {
    return code >= 1 && code <= 3 ? 256u << code : 0;
}

// Adds little-endian 32-bit words and wraps modulo 2^32. The bytes 01 00 00 00 FF FF FF FF sum to
// 0. One to three bytes left at the end are not counted.
uint32_t sumWords(const std::vector<uint8_t>& b) {
    uint32_t sum = 0;
    for (size_t i = 0; i + 4 <= b.size(); i += 4) {
        sum += uint32_t(b[i]) | uint32_t(b[i + 1]) << 8 | uint32_t(b[i + 2]) << 16 | uint32_t(b[i + 3]) << 24;
    }
    return sum;
}

}  // namespace

// Each operation listed here needs its case in handle, and a new case has to be added to the list
// to be reached. The handlers capture this, so the unit must live as long as the endpoint can call
// them.
LibrarianUnit::LibrarianUnit(ServiceEndpoint& endpoint, NotifySource* notify) : notify_(notify) {
    for (uint8_t op : {0, 1, 2, 3, 4, 5, 6, 8, 9, 10, 11, 12, 13, 15, 16, 103, 104, 254, 255}) {
        endpoint.setOperation(op, [this](const UnitRequest& r) { return handle(r); });
    }
}

// Gives each preset a fresh id, which operation 2 later uses to find it. The returned reference
// points into setlists_, so adding another setlist or calling fillLibrary can invalidate it.
LibrarianUnit::Setlist& LibrarianUnit::addSetlist(const std::string& name, uint32_t presets) {
    std::lock_guard<std::mutex> hold(mutex_);
    Setlist s;
    s.name = name;
    for (uint32_t i = 0; i < presets; ++i) {
        Preset p;
        p.id = nextId_++;
        s.presets.push_back(p);
    }
    setlists_.push_back(s);
    return setlists_.back();
}

// A slot out of range is ignored. An empty form marks the slot as empty: operation 4 then answers
// nil.
void LibrarianUnit::setPreset(uint32_t setlist, uint32_t slot, const std::string& name, std::vector<uint8_t> form) {
    std::lock_guard<std::mutex> hold(mutex_);
    if (Preset* p = presetAt(setlist, slot)) {
        p->name = name;
        p->form = std::move(form);
    }
}

void LibrarianUnit::setImpulseResponse(uint32_t slot, const std::string& name, uint8_t channels,
                                       uint8_t lengthCode, const std::string& uuid, std::vector<uint8_t> samples) {
    std::lock_guard<std::mutex> hold(mutex_);
    if (slot < kSlots) irs_[slot] = {true, name, channels, lengthCode, uuid, std::move(samples)};
}

// Replaces the whole library. The content is built before the mutex is taken, so the form callback
// runs unlocked; only the ids wait for the lock, because nextId_ is shared with addSetlist.
void LibrarianUnit::fillLibrary(const FormMaker& form, uint32_t presetsPerSetlist) {
    std::vector<Setlist> lists(2);
    for (uint32_t s = 0; s < 2; ++s) {
        lists[s].name = std::string("SETLIST ").append(std::to_string(s + 1));
        for (uint32_t i = 0; i < presetsPerSetlist; ++i) {
            Preset p;
            p.name = std::string("S").append(std::to_string(s)).append("P").append(std::to_string(i));
            p.form = form ? form(s, i) : std::vector<uint8_t>();
            lists[s].presets.push_back(std::move(p));
        }
    }
    std::vector<ImpulseResponse> irs(kSlots);
    for (uint32_t slot = 0; slot < kSlots; ++slot) {
        ImpulseResponse& ir = irs[slot];
        ir.filled = true;
        ir.name = std::string("IR ").append(std::to_string(slot));
        ir.channels = 2;
        ir.lengthCode = 3;
        ir.uuid = std::string("ir-uuid-").append(std::to_string(slot));
        ir.samples.resize(2u * 2048u * 4u);
        for (uint32_t k = 0; k < 2u * 2048u; ++k) {
            // A decaying ring of its own per slot.
            const float v = float((k * 7919u + slot * 104729u) % 2001u) / 1000.0f - 1.0f;
            // v lies between -1 and 1: slot 0 at k = 1 gives 7919 % 2001 = 1916, so 0.916. The
            // integer division k / 64 lowers the level in steps, from a divisor of 1 for the first
            // 64 samples to 64 for the last.
            const float sample = v / float(1 + k / 64);
            std::memcpy(ir.samples.data() + 4 * k, &sample, 4);
        }
    }
    std::lock_guard<std::mutex> hold(mutex_);
    for (Setlist& list : lists) {
        for (Preset& p : list.presets) p.id = nextId_++;
    }
    setlists_ = std::move(lists);
    irs_ = std::move(irs);
}

std::vector<LibrarianUnit::Setlist> LibrarianUnit::setlists() const {
    std::lock_guard<std::mutex> hold(mutex_);
    return setlists_;
}

LibrarianUnit::ImpulseResponse LibrarianUnit::impulseResponse(uint32_t slot) const {
    std::lock_guard<std::mutex> hold(mutex_);
    return slot < kSlots ? irs_[slot] : ImpulseResponse();
}

void LibrarianUnit::setPlaying(int32_t setlist, int32_t preset) {
    std::lock_guard<std::mutex> hold(mutex_);
    playingSetlist_ = setlist;
    playingPreset_ = preset;
}

// Marks the slot as playing and copies out its name and form. When it returns false, the outputs
// and the playing position stay as they were.
bool LibrarianUnit::play(int32_t setlist, int32_t preset, std::string& name, std::vector<uint8_t>& form) {
    std::lock_guard<std::mutex> hold(mutex_);
    if (setlist < 0 || preset < 0 || size_t(setlist) >= setlists_.size() ||
        size_t(preset) >= setlists_[size_t(setlist)].presets.size())
        return false;
    playingSetlist_ = setlist;
    playingPreset_ = preset;
    const Preset& stored = setlists_[size_t(setlist)].presets[size_t(preset)];
    // An empty slot plays the new preset, name included, if one with a form has been set; the slot
    // itself stays empty.
    const Preset& p = stored.form.empty() && !newPreset_.form.empty() ? newPreset_ : stored;
    name = p.name;
    form = p.form;
    return true;
}

void LibrarianUnit::setNewPreset(const std::string& name, std::vector<uint8_t> form) {
    std::lock_guard<std::mutex> hold(mutex_);
    newPreset_.name = name;
    newPreset_.form = std::move(form);
}

void LibrarianUnit::setPlayedRewritten(PlayedRewritten sink) {
    std::lock_guard<std::mutex> hold(mutex_);
    playedRewritten_ = std::move(sink);
}

void LibrarianUnit::setPlayedRenamed(PlayedRenamed sink) {
    std::lock_guard<std::mutex> hold(mutex_);
    playedRenamed_ = std::move(sink);
}

void LibrarianUnit::setNilSetlists(bool nilAnswer) {
    std::lock_guard<std::mutex> hold(mutex_);
    nilSetlists_ = nilAnswer;
}

void LibrarianUnit::setBracketSupported(bool supported) {
    std::lock_guard<std::mutex> hold(mutex_);
    bracket_ = supported;
}

void LibrarianUnit::setShortImpulseResponseList(bool shortForm) {
    std::lock_guard<std::mutex> hold(mutex_);
    shortIrList_ = shortForm;
}

// Queues the code times over; each request for op uses up one. Refusals are served before a
// replacement, which stays pending meanwhile.
void LibrarianUnit::refuse(uint8_t op, int32_t code, uint32_t times) {
    std::lock_guard<std::mutex> hold(mutex_);
    for (uint32_t i = 0; i < times; ++i) refusals_[op].push_back(code);
}

void LibrarianUnit::replaceNextReply(uint8_t op, std::vector<uint8_t> packedValue) {
    std::lock_guard<std::mutex> hold(mutex_);
    replacements_[op] = std::move(packedValue);
}

void LibrarianUnit::movePresetOnPanel(uint32_t setlist, uint32_t from, uint32_t to) {
    {
        std::lock_guard<std::mutex> hold(mutex_);
        if (setlist >= setlists_.size()) return;
        auto& p = setlists_[setlist].presets;
        if (from >= p.size() || to >= p.size()) return;
        // Erasing first makes to the final index: moving 0 to 2 in A B C D gives B C D, then B C A
        // D. The range check on to still holds after the erase, as inserting at the end is
        // allowed.
        Preset moved = p[from];
        p.erase(p.begin() + from);
        p.insert(p.begin() + to, moved);
    }
    UnitPacker d;
    d.map(1).key(106).map(3).key(107).u32(setlist).key(108).u32(from).key(122).u32(to);
    echo(7, d.take());
}

void LibrarianUnit::clearPresetOnPanel(uint32_t setlist, uint32_t slot) {
    std::string name;
    {
        std::lock_guard<std::mutex> hold(mutex_);
        Preset* p = presetAt(setlist, slot);
        if (!p) return;
        p->form.clear();
        p->name = "New Preset";
        name = p->name;
    }
    UnitPacker d;
    d.map(1).key(106).map(3).key(107).u32(setlist).key(108).u32(slot).key(109).str(name);
    echo(6, d.take());
}

uint32_t LibrarianUnit::lockRequests() const {
    std::lock_guard<std::mutex> hold(mutex_);
    return locks_;
}

uint32_t LibrarianUnit::unlockRequests() const {
    std::lock_guard<std::mutex> hold(mutex_);
    return unlocks_;
}

bool LibrarianUnit::locked() const {
    std::lock_guard<std::mutex> hold(mutex_);
    return locked_;
}

uint32_t LibrarianUnit::checksumFailures() const {
    std::lock_guard<std::mutex> hold(mutex_);
    return checksumFailures_;
}

// Does not lock: the caller must hold mutex_, which is not recursive, and may use the pointer only
// while holding it.
LibrarianUnit::Preset* LibrarianUnit::presetAt(uint32_t setlist, uint32_t slot) {
    if (setlist >= setlists_.size() || slot >= setlists_[setlist].presets.size()) return nullptr;
    return &setlists_[setlist].presets[slot];
}

// Call without holding mutex_. With no notify source the announcement is dropped.
void LibrarianUnit::echo(uint32_t code, std::vector<uint8_t> data) {
    if (notify_ != nullptr) notify_->send(code, data);
}

// Works in two phases. Under the mutex it changes the state and packs the answer, while
// announcements are gathered in echoes and a callback in replay; both run once the mutex is
// released. A return from inside the locked block, as refusals do, skips them.
std::vector<uint8_t> LibrarianUnit::handle(const UnitRequest& request) {
    const LibrarianArgs a(request.args);
    std::vector<std::pair<uint32_t, std::vector<uint8_t>>> echoes;
    std::vector<uint8_t> value;
    std::function<void()> replay;
    {
        std::lock_guard<std::mutex> hold(mutex_);
        const uint8_t op = request.op;
        // Counted before the refusal check, so a refused lock request still adds to locks_ though
        // locked_ stays as it was.
        if (op == 255) ++locks_;
        if (op == 254) ++unlocks_;
        auto refused = refusals_.find(op);
        if (refused != refusals_.end() && !refused->second.empty()) {
            const int32_t code = refused->second.front();
            refused->second.pop_front();
            return refusal(code);
        }
        // A replacement stands in for the whole operation: the state is left alone and nothing is
        // announced.
        auto replaced = replacements_.find(op);
        if (replaced != replacements_.end()) {
            value = std::move(replaced->second);
            replacements_.erase(replaced);
            return value;
        }
        // A missing tag becomes 0xFFFF, which the range checks below refuse for any list of up to
        // 65535 entries.
        const uint32_t setlist = uint32_t(a.u(107).value_or(0xFFFF));
        const uint32_t slot = uint32_t(a.u(108).value_or(0xFFFF));
        const auto irSlot = a.u(112);
        // Announces a place as {106: {107: setlist, 108: slot}}, with the name under 109 if asked.
        auto located = [&](uint32_t code, bool withName, const std::string& name) {
            UnitPacker d;
            d.map(1).key(106).map(withName ? 3 : 2).key(107).u32(setlist).key(108).u32(slot);
            if (withName) d.key(109).str(name);
            echoes.push_back({code, d.take()});
        };
        switch (op) {
        case 0: {
            UnitPacker p;
            if (nilSetlists_) {
                p.nil();
            } else {
                p.array(uint32_t(setlists_.size()));
                for (size_t i = 0; i < setlists_.size(); ++i) p.map(1).u32(uint32_t(i)).str(setlists_[i].name);
            }
            value = p.take();
            break;
        }
        case 1: {
            if (setlist >= setlists_.size()) return refusal(kRefuseBadIndex);
            UnitPacker p;
            p.array(uint32_t(setlists_[setlist].presets.size()));
            for (const Preset& pr : setlists_[setlist].presets) p.map(1).u32(pr.id).map(1).key(109).str(pr.name);
            value = p.take();
            break;
        }
        case 2: {
            // The setlist table: [{id: {109: name}}...], one per slot, in the new order.
            if (setlist >= setlists_.size()) return refusal(kRefuseBadIndex);
            auto table = a.bytes(110);
            if (!table) return refusal(kRefuseBadIndex);
            msgpack_unpacked u;
            msgpack_unpacked_init(&u);
            size_t off = 0;
            // Built to one side, so a bad entry halfway leaves the stored order untouched. Each
            // entry finds its preset by id and keeps the form, but takes the name from the table.
            std::vector<Preset> reordered;
            auto& presets = setlists_[setlist].presets;
            bool ok = msgpack_unpack_next(&u, reinterpret_cast<const char*>(table->data()), table->size(), &off) ==
                          MSGPACK_UNPACK_SUCCESS &&
                      u.data.type == MSGPACK_OBJECT_ARRAY && u.data.via.array.size == presets.size();
            for (uint32_t i = 0; ok && i < u.data.via.array.size; ++i) {
                const msgpack_object& e = u.data.via.array.ptr[i];
                ok = e.type == MSGPACK_OBJECT_MAP && e.via.map.size == 1 &&
                     e.via.map.ptr[0].key.type == MSGPACK_OBJECT_POSITIVE_INTEGER &&
                     e.via.map.ptr[0].val.type == MSGPACK_OBJECT_MAP && e.via.map.ptr[0].val.via.map.size == 1;
                // Leaves the loop rather than returning, because u has to be destroyed on failure
                // too.
                if (!ok) break;
                const uint64_t id = e.via.map.ptr[0].key.via.u64;
                auto it = std::find_if(presets.begin(), presets.end(), [id](const Preset& p) { return p.id == id; });
                auto name = LibrarianArgs::rawOf(&e.via.map.ptr[0].val.via.map.ptr[0].val);
                ok = it != presets.end() && name.has_value();
                if (!ok) break;
                Preset p = *it;
                p.name.assign(name->begin(), name->end());
                p.name.resize(std::strlen(p.name.c_str()));
                reordered.push_back(p);
            }
            msgpack_unpacked_destroy(&u);
            if (!ok) return refusal(kRefuseBadIndex);
            presets = reordered;
            value = nil();
            break;
        }
        case 3: {
            auto name = a.text(109);
            if (setlist >= setlists_.size() || !name) return refusal(kRefuseBadIndex);
            setlists_[setlist].name = *name;
            UnitPacker d;
            d.map(1).key(106).map(2).key(107).u32(setlist).key(109).str(*name);
            echoes.push_back({2, d.take()});
            value = nil();
            break;
        }
        case 4: {
            Preset* p = presetAt(setlist, slot);
            if (p == nullptr) return refusal(kRefuseBadIndex);
            UnitPacker v;
            if (p->form.empty()) v.nil();
            else v.raw(p->form);
            value = v.take();
            break;
        }
        case 5:
        case 8: {
            Preset* p = presetAt(setlist, slot);
            auto form = a.bytes(110);
            auto name = a.text(109);
            // Operation 5 replaces only the form; 8 also needs a name and stores both. The
            // arguments are checked before the first write.
            if (p == nullptr || !form || (op == 8 && !name)) return refusal(kRefuseBadIndex);
            p->form = *form;
            if (op == 8) p->name = *name;
            // The announcements go out in the order added: 5 for the form, 4 if the slot is
            // playing, then 6 for the name after operation 8.
            located(5, false, "");
            if (int32_t(setlist) == playingSetlist_ && int32_t(slot) == playingPreset_) {
                // The lambda owns copies of the sink, name and form, because it runs after the
                // mutex is released, when the preset may already have changed.
                if (playedRewritten_ && !p->form.empty())
                    replay = [sink = playedRewritten_, name = p->name, form = p->form] { sink(name, form); };
                located(4, false, "");
            }
            if (op == 8) located(6, true, p->name);
            value = nil();
            break;
        }
        case 6: {
            Preset* p = presetAt(setlist, slot);
            auto name = a.text(109);
            if (p == nullptr || !name) return refusal(kRefuseBadIndex);
            p->name = *name;
            located(6, true, p->name);
            if (int32_t(setlist) == playingSetlist_ && int32_t(slot) == playingPreset_ && playedRenamed_)
                replay = [sink = playedRenamed_, name = p->name] { sink(name); };
            value = nil();
            break;
        }
        case 16: {
            Preset* p = presetAt(setlist, slot);
            if (p == nullptr) return refusal(kRefuseBadIndex);
            // An emptied slot keeps its id and its place in the list; only the new name is
            // announced.
            p->form.clear();
            p->name = "New Preset";
            located(6, true, p->name);
            value = nil();
            break;
        }
        case 9: {
            auto sum = a.u(113);
            auto name = a.text(109);
            auto channels = a.u(114);
            auto code = a.u(115);
            auto samples = a.bytes(110);
            if (!irSlot || *irSlot >= kSlots || !sum || !name || !channels || !code || !samples ||
                framesOf(uint8_t(*code)) == 0 || *channels == 0) {
                return refusal(kRefuseBadIndex);
            }
            // For 2 channels and code 3 this is 2 * 2048 * 4 = 16384 bytes. A wrong size is
            // counted and refused like a wrong sum, whereas the bad arguments above are not
            // counted.
            const size_t expected = size_t(*channels) * framesOf(uint8_t(*code)) * 4;
            if (samples->size() != expected || sumWords(*samples) != uint32_t(*sum)) {
                ++checksumFailures_;
                return refusal(kRefuseChecksum);
            }
            // The counter makes the uuid new on each upload, so replacing the content of slot 5
            // turns uuid-5-1 into, say, uuid-5-2.
            irs_[*irSlot] = {true, *name, uint8_t(*channels), uint8_t(*code),
                             "uuid-" + std::to_string(*irSlot) + "-" + std::to_string(++uuidCounter_), *samples};
            value = nil();
            break;
        }
        case 10: {
            auto name = a.text(109);
            if (!irSlot || *irSlot >= kSlots || !irs_[*irSlot].filled || !name) return refusal(kRefuseBadIndex);
            irs_[*irSlot].name = *name;
            value = nil();
            break;
        }
        case 11: {
            if (!irSlot || *irSlot >= kSlots || !irs_[*irSlot].filled) return refusal(kRefuseBadIndex);
            UnitPacker v;
            v.raw(irs_[*irSlot].samples);
            value = v.take();
            break;
        }
        case 12: {
            if (!irSlot || *irSlot >= kSlots) return refusal(kRefuseBadIndex);
            // Unlike operation 11, an unfilled slot is not refused here; its stored fields are
            // sent.
            const ImpulseResponse& ir = irs_[*irSlot];
            UnitPacker v;
            // The map header states the entry count up front, so it must count the uuid only when
            // the uuid follows.
            v.map(ir.uuid.empty() ? 3 : 4).key(109).str(ir.name).key(114).u32(ir.channels).key(115).u32(ir.lengthCode);
            if (!ir.uuid.empty()) v.key(104).str(ir.uuid);
            value = v.take();
            break;
        }
        case 13: {
            uint32_t filled = 0;
            for (const auto& ir : irs_) filled += ir.filled ? 1 : 0;
            UnitPacker v;
            if (filled == 0) {
                v.nil();
            } else {
                v.array(filled);
                for (uint32_t i = 0; i < kSlots; ++i) {
                    const ImpulseResponse& ir = irs_[i];
                    if (!ir.filled) continue;
                    // The short form is {slot: name}; the long form spells out slot, name and uuid
                    // under tags 112, 109 and 104.
                    if (shortIrList_) {
                        v.map(1).u32(i).str(ir.name);
                    } else {
                        v.map(ir.uuid.empty() ? 2 : 3).key(112).u32(i).key(109).str(ir.name);
                        if (!ir.uuid.empty()) v.key(104).str(ir.uuid);
                    }
                }
            }
            value = v.take();
            break;
        }
        case 15: {
            if (!irSlot || *irSlot >= kSlots || !irs_[*irSlot].filled) return refusal(kRefuseBadIndex);
            irs_[*irSlot] = ImpulseResponse();
            value = nil();
            break;
        }
        case 103:
        case 104:
            value = bracket_ ? nil() : refusal(kRefuseNoBracket);
            break;
        case 254:
            // locked_ is only reported through locked(); no other operation is held back by it.
            locked_ = false;
            value = nil();
            break;
        case 255:
            locked_ = true;
            value = nil();
            break;
        default:
            value = nil();
            break;
        }
    }
    // The callback runs before the announcements, so it has the new content by the time the host
    // is notified. Both need the mutex free, since a receiver that calls back into this object
    // would otherwise deadlock on it.
    if (replay) replay();
    for (auto& e : echoes) echo(e.first, std::move(e.second));
    return value;
}

}  // namespace simunit

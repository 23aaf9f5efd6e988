#include "simunit/EditorUnit.h"

#include <msgpack.h>

#include <algorithm>
#include <iterator>
#include <utility>

namespace simunit {
namespace {

// Notification codes of the Editor model's echoes.
enum : uint32_t {
    kPresetPlaying = 4, kPresetStored = 5, kEditBuffer = 21, kSetting = 22, kFlow = 26, kIo = 27, kKnob = 30,
    kAssignment = 31, kCursor = 39, kSnapshotSwitching = 42, kSnapshotRenamed = 43, kSnapshotPasted = 44,
    kSnapshotSwitched = 46, kSnapshotColour = 48, kSnapshotBypass = 51,
};
// Flow-change types of group 0 (code 26).
constexpr uint32_t kTypeInserted = 10, kTypeRemoved = 14, kTypeEnabled = 17;

// An unpacked argument map. It keeps its bytes: unpacked raws point into them.
class Args {
public:
    explicit Args(std::vector<uint8_t> bytes) : bytes_(std::move(bytes)) {
        msgpack_unpacked_init(&unpacked_);
        size_t offset = 0;
        ok_ = !bytes_.empty() && msgpack_unpack_next(&unpacked_, reinterpret_cast<const char*>(bytes_.data()),
                                                     bytes_.size(), &offset) == MSGPACK_UNPACK_SUCCESS;
    }
    ~Args() { msgpack_unpacked_destroy(&unpacked_); }
    Args(const Args&) = delete;
    Args& operator=(const Args&) = delete;

    const msgpack_object* root() const { return ok_ ? &unpacked_.data : nullptr; }

private:
    std::vector<uint8_t> bytes_;
    msgpack_unpacked unpacked_;
    bool ok_ = false;
};

const msgpack_object* find(const msgpack_object* map, uint64_t tag) {
    if (map == nullptr || map->type != MSGPACK_OBJECT_MAP) return nullptr;
    for (uint32_t i = 0; i < map->via.map.size; ++i) {
        const msgpack_object& k = map->via.map.ptr[i].key;
        if (k.type == MSGPACK_OBJECT_POSITIVE_INTEGER && k.via.u64 == tag) return &map->via.map.ptr[i].val;
    }
    return nullptr;
}

int64_t num(const msgpack_object* o) {
    if (o == nullptr) return 0;
    switch (o->type) {
    case MSGPACK_OBJECT_POSITIVE_INTEGER: return int64_t(o->via.u64);
    case MSGPACK_OBJECT_NEGATIVE_INTEGER: return o->via.i64;
    case MSGPACK_OBJECT_BOOLEAN: return o->via.boolean ? 1 : 0;
    case MSGPACK_OBJECT_FLOAT32:
    case MSGPACK_OBJECT_FLOAT64: return int64_t(o->via.f64);
    default: return 0;
    }
}

bool flag(const msgpack_object* o) {
    return num(o) != 0;
}

// Text of a raw (the host sends strings with their NUL).
std::string text(const msgpack_object* o) {
    if (o == nullptr || (o->type != MSGPACK_OBJECT_STR && o->type != MSGPACK_OBJECT_BIN)) return {};
    const char* p = o->type == MSGPACK_OBJECT_STR ? o->via.str.ptr : o->via.bin.ptr;
    const uint32_t n = o->type == MSGPACK_OBJECT_STR ? o->via.str.size : o->via.bin.size;
    std::string s(p, n);
    const size_t nul = s.find('\0');
    return nul == std::string::npos ? s : s.substr(0, nul);
}

std::vector<uint8_t> bytesOf(const msgpack_object* o) {
    if (o == nullptr || (o->type != MSGPACK_OBJECT_STR && o->type != MSGPACK_OBJECT_BIN)) return {};
    const char* p = o->type == MSGPACK_OBJECT_STR ? o->via.str.ptr : o->via.bin.ptr;
    const uint32_t n = o->type == MSGPACK_OBJECT_STR ? o->via.str.size : o->via.bin.size;
    return std::vector<uint8_t>(p, p + n);
}

EditorUnit::Value valueOf(const msgpack_object* o) {
    if (o == nullptr) return {};
    switch (o->type) {
    case MSGPACK_OBJECT_BOOLEAN: return EditorUnit::Value::boolean(o->via.boolean);
    case MSGPACK_OBJECT_POSITIVE_INTEGER:
    case MSGPACK_OBJECT_NEGATIVE_INTEGER: return EditorUnit::Value::integer(num(o));
    case MSGPACK_OBJECT_FLOAT32:
    case MSGPACK_OBJECT_FLOAT64: return EditorUnit::Value::real(float(o->via.f64));
    default: return {};
    }
}

// msgpack-c packing with the unit's conventions (16-bit tags, raws with NUL).
class Pack {
public:
    Pack() {
        msgpack_sbuffer_init(&buffer_);
        msgpack_packer_init(&packer_, &buffer_, msgpack_sbuffer_write);
    }
    ~Pack() { msgpack_sbuffer_destroy(&buffer_); }
    Pack(const Pack&) = delete;
    Pack& operator=(const Pack&) = delete;
    Pack& map(uint32_t n) { msgpack_pack_map(&packer_, n); return *this; }
    Pack& array(uint32_t n) { msgpack_pack_array(&packer_, n); return *this; }
    Pack& key(uint16_t tag) { msgpack_pack_uint16(&packer_, tag); return *this; }
    Pack& u32(uint32_t v) { msgpack_pack_uint32(&packer_, v); return *this; }
    Pack& i32(int32_t v) { msgpack_pack_int32(&packer_, v); return *this; }
    Pack& boolean(bool v) { v ? msgpack_pack_true(&packer_) : msgpack_pack_false(&packer_); return *this; }
    Pack& nil() { msgpack_pack_nil(&packer_); return *this; }
    Pack& str(const std::string& s) {
        msgpack_pack_v4raw(&packer_, s.size() + 1);
        msgpack_pack_v4raw_body(&packer_, s.c_str(), s.size() + 1);
        return *this;
    }
    // An object already packed.
    Pack& packed(const std::vector<uint8_t>& b) {
        msgpack_sbuffer_write(&buffer_, reinterpret_cast<const char*>(b.data()), b.size());
        return *this;
    }
    Pack& raw(const std::vector<uint8_t>& b) {
        msgpack_pack_v4raw(&packer_, b.size());
        msgpack_pack_v4raw_body(&packer_, b.data(), b.size());
        return *this;
    }
    Pack& value(const EditorUnit::Value& v) {
        switch (v.kind) {
        case EditorUnit::Value::Bool: return boolean(v.b);
        case EditorUnit::Value::Int: msgpack_pack_int64(&packer_, v.i); return *this;
        case EditorUnit::Value::Float: msgpack_pack_float(&packer_, v.f); return *this;
        default: return nil();
        }
    }
    // A parameter list {2 count, 3 model-parameter count, 4 values}.
    Pack& list(const std::vector<EditorUnit::Value>& params, const std::vector<EditorUnit::Value>& attrs) {
        map(3).key(2).u32(uint32_t(params.size() + attrs.size())).key(3).u32(uint32_t(params.size()));
        key(4).array(uint32_t(params.size() + attrs.size()));
        for (const auto& v : params) value(v);
        for (const auto& v : attrs) value(v);
        return *this;
    }
    std::vector<uint8_t> take() { return std::vector<uint8_t>(buffer_.data, buffer_.data + buffer_.size); }

private:
    msgpack_sbuffer buffer_;
    msgpack_packer packer_;
};

// A slot's flow record {19 kind, 20 body}, as op 45 answers it and the
// form's flow section holds it.
void packRecord(Pack& p, const EditorUnit::Block& b, int slot) {
    if (!b.record.empty()) {
        p.packed(b.record);
    } else if (slot == 0 || slot == EditorUnit::kSlots - 1) {
        p.map(2).key(19).u32(slot == 0 ? 0 : 1).key(20).map(2).key(slot == 0 ? 5 : 6).u32(b.route).key(7);
        p.list(b.params, b.attributes);
    } else if (b.typed) {
        p.map(2).key(19).u32(7).key(20).map(4);
        p.key(8).u32(b.model).key(9).u32(b.type).key(10).boolean(b.enabled).key(7).list(b.params, b.attributes);
    } else {
        p.map(2).key(19).u32(6).key(20).map(5);
        p.key(24).map(3).key(23).boolean(b.headerFlag).key(25).i32(int32_t(b.model)).key(26).i32(b.reference);
        p.key(9).u32(b.type).key(10).boolean(b.enabled).key(11).list(b.params, b.attributes);
        p.key(b.extraKey);
        if (b.extra.empty()) p.list({}, {});
        else p.packed(b.extra);
    }
}

std::vector<uint8_t> repack(const msgpack_object& o) {
    msgpack_sbuffer buffer;
    msgpack_sbuffer_init(&buffer);
    msgpack_packer packer;
    msgpack_packer_init(&packer, &buffer, msgpack_sbuffer_write);
    msgpack_pack_object(&packer, o);
    std::vector<uint8_t> out(buffer.data, buffer.data + buffer.size);
    msgpack_sbuffer_destroy(&buffer);
    return out;
}

// A map packed again with the values of some tags given by `put`, which
// packs the new value and answers true, or answers false to keep the old one.
template <class Put>
std::vector<uint8_t> repackMap(const msgpack_object& map, Put put) {
    if (map.type != MSGPACK_OBJECT_MAP) return repack(map);
    Pack p;
    p.map(map.via.map.size);
    for (uint32_t i = 0; i < map.via.map.size; ++i) {
        const msgpack_object_kv& kv = map.via.map.ptr[i];
        p.packed(repack(kv.key));
        const bool tagged = kv.key.type == MSGPACK_OBJECT_POSITIVE_INTEGER;
        if (!tagged || !put(kv.key.via.u64, p)) p.packed(repack(kv.val));
    }
    return p.take();
}

// A map packed again with `value` (packed) under `tag`, added when the map
// has no such entry; anything but a map becomes {tag: value}.
std::vector<uint8_t> withEntry(const msgpack_object* map, uint16_t tag, const std::vector<uint8_t>& value) {
    if (map == nullptr || map->type != MSGPACK_OBJECT_MAP) {
        Pack p;
        p.map(1).key(tag).packed(value);
        return p.take();
    }
    auto put = [&](uint64_t t, Pack& p) {
        if (t != tag) return false;
        p.packed(value);
        return true;
    };
    if (find(map, tag) != nullptr) return repackMap(*map, put);
    Pack p;
    p.map(map->via.map.size + 1);
    for (uint32_t i = 0; i < map->via.map.size; ++i) {
        p.packed(repack(map->via.map.ptr[i].key)).packed(repack(map->via.map.ptr[i].val));
    }
    p.key(tag).packed(value);
    return p.take();
}

bool isInteger(const msgpack_object* o) {
    return o != nullptr && (o->type == MSGPACK_OBJECT_POSITIVE_INTEGER || o->type == MSGPACK_OBJECT_NEGATIVE_INTEGER);
}

// A parameter reference {28: 0, 29: index, 41: attribute}.
void packParamRef(Pack& p, uint32_t param, bool modelParam) {
    p.map(3).key(28).i32(0).key(29).u32(param).key(41).boolean(!modelParam);
}

float realOf(const msgpack_object* o, float otherwise) {
    if (o == nullptr) return otherwise;
    if (o->type == MSGPACK_OBJECT_FLOAT32 || o->type == MSGPACK_OBJECT_FLOAT64) return float(o->via.f64);
    return otherwise;
}

// A parameter list {2 count, 3 model-parameter count, 4 values}: the first
// values are the model's parameters, the rest attributes.
void readList(const msgpack_object* list, EditorUnit::Block& b) {
    const msgpack_object* values = find(list, 4);
    if (values == nullptr || values->type != MSGPACK_OBJECT_ARRAY) return;
    const uint32_t modelCount = uint32_t(num(find(list, 3)));
    for (uint32_t i = 0; i < values->via.array.size; ++i) {
        (i < modelCount ? b.params : b.attributes).push_back(valueOf(&values->via.array.ptr[i]));
    }
}

EditorUnit::Block readRecord(const msgpack_object& o, int slot) {
    EditorUnit::Block b;
    if (o.type != MSGPACK_OBJECT_MAP) return b;
    const int64_t kind = num(find(&o, 19));
    const msgpack_object* body = find(&o, 20);
    const bool io = slot == 0 || slot == EditorUnit::kSlots - 1;
    if (kind == 8 || body == nullptr || body->type != MSGPACK_OBJECT_MAP) return b;
    b.present = true;
    if ((kind == 0 || kind == 1) && io) {
        b.route = uint32_t(num(find(body, kind == 0 ? 5 : 6)));
        readList(find(body, 7), b);
    } else if (kind == 6 && !io) {
        const msgpack_object* header = find(body, 24);
        b.headerFlag = flag(find(header, 23));
        b.model = uint32_t(num(find(header, 25)));
        b.reference = int32_t(num(find(header, 26)));
        b.type = uint32_t(num(find(body, 9)));
        b.enabled = flag(find(body, 10));
        readList(find(body, 11), b);
        for (uint16_t key : {uint16_t(12), uint16_t(27)}) {
            if (const msgpack_object* extra = find(body, key)) {
                b.extraKey = key;
                b.extra = repack(*extra);
                break;
            }
        }
    } else if (kind == 7 && !io) {
        b.typed = true;
        b.model = uint32_t(num(find(body, 8)));
        b.type = uint32_t(num(find(body, 9)));
        b.enabled = flag(find(body, 10));
        readList(find(body, 7), b);
    } else {
        b.record = repack(o);   // a kind the panel never changes
    }
    return b;
}

// Where the parts of a form lie: the offset table's bytes, the section map's
// header and each section's value, in order.
struct FormLayout {
    size_t tableAt = 0;
    size_t mapAt = 0;
    struct Section {
        uint8_t key;
        size_t begin;
        size_t end;
    };
    std::vector<Section> sections;
};

constexpr size_t kTableEntries = 12;

bool readFormLayout(const std::vector<uint8_t>& bytes, FormLayout& layout) {
    const char* data = reinterpret_cast<const char*>(bytes.data());
    msgpack_unpacked u;
    msgpack_unpacked_init(&u);
    size_t off = 0;
    bool ok = msgpack_unpack_next(&u, data, bytes.size(), &off) == MSGPACK_UNPACK_SUCCESS &&
              text(&u.data) == "jx-corvane" && msgpack_unpack_next(&u, data, bytes.size(), &off) == MSGPACK_UNPACK_SUCCESS &&
              bytesOf(&u.data).size() == kTableEntries * 4 && off < bytes.size() && (bytes[off] & 0xF0) == 0x80;
    if (ok) {
        layout.tableAt = off - kTableEntries * 4;
        layout.mapAt = off;
        size_t pos = off + 1;
        for (uint32_t i = 0; ok && i < (bytes[off] & 0x0Fu); ++i) {
            ok = pos < bytes.size() && bytes[pos] <= 0x7F;
            size_t end = pos + 1;
            ok = ok && msgpack_unpack_next(&u, data, bytes.size(), &end) == MSGPACK_UNPACK_SUCCESS;
            if (ok) layout.sections.push_back({bytes[pos], pos + 1, end});
            pos = end;
        }
        ok = ok && pos == bytes.size();
    }
    msgpack_unpacked_destroy(&u);
    return ok;
}

// The offset table's slot of a section key (-1: none).
int tableIndex(uint8_t key) {
    switch (key) {
    case 0: return 1;
    case 1: return 2;
    case 3: return 3;
    case 4: return 4;
    case 2: return 5;
    case 5: return 6;
    case 6: return 7;
    case 7: return 8;
    case 10: return 9;
    case 12: return 10;
    default: return -1;
    }
}

EditorUnit::Item item(uint32_t kind, uint32_t slot, uint32_t param = 0, bool modelParam = false) {
    EditorUnit::Item i;
    i.kind = kind;
    i.slot = slot;
    i.param = param;
    i.modelParam = modelParam;
    return i;
}

}  // namespace

EditorUnit::EditorUnit(ServiceEndpoint& endpoint, NotifySource& notify) : endpoint_(endpoint), notify_(notify) {
    blocks_[0].present = true;
    blocks_[0].params = {Value::boolean(false), Value::real(-48.0f), Value::real(0.5f)};
    blocks_[kSlots - 1].present = true;
    blocks_[kSlots - 1].params = {Value::real(0.5f), Value::real(0.0f)};
    for (int i = 0; i < 4; ++i) snapshots_[i].name = "SNAPSHOT " + std::to_string(i + 1);
    settings_[16] = Value::real(120.0f);
    settings_[27] = Value::boolean(false);
    settings_[73] = Value::integer(0);
    settings_[118] = Value::integer(0);
    settings_[122] = Value::integer(0);
    resetGlobalEqLocked();
    Pack blob;
    blob.map(4);
    blob.key(0).array(2).map(1).key(153).value(Value::real(0.0f)).map(1).key(154).u32(0);
    blob.key(1).array(1).map(1).key(190).value(Value::real(110.0f));
    blob.key(2).array(2).map(1).key(9).u32(0).map(1).key(13).boolean(true);
    blob.key(3).array(2).map(1).key(1).u32(0).map(1).key(3).value(Value::real(440.0f));
    globalBlob_ = blob.take();

    for (uint8_t op : {20, 21, 22, 23, 24, 25, 28, 30, 33, 36, 37, 39, 40, 41, 42, 45, 56, 57, 58, 59, 60, 61, 62,
                       65, 66, 71, 76, 77, 78, 85, 86, 88, 89, 90, 91, 96, 97, 98, 99, 102}) {
        endpoint_.setOperation(op, [this, op](const UnitRequest& r) { return handle(op, r); });
    }
}

void EditorUnit::setFault(Fault fault) {
    std::lock_guard<std::mutex> hold(mutex_);
    fault_ = fault;
}

void EditorUnit::failNext(int32_t code) {
    {
        std::lock_guard<std::mutex> hold(mutex_);
        failNext_ = true;
    }
    endpoint_.setFailureCode(code);
    endpoint_.queueMode(ReplyMode::FailureCode111);
}

void EditorUnit::releaseEchoes() {
    std::vector<std::pair<uint32_t, std::vector<uint8_t>>> held;
    {
        std::lock_guard<std::mutex> hold(mutex_);
        held.swap(held_);
    }
    for (auto& [code, data] : held) notify_.send(code, data);
}

void EditorUnit::echo(uint32_t code, std::vector<uint8_t> data) {
    if (fault_ == Fault::LateEcho) {
        held_.emplace_back(code, std::move(data));
    } else {
        outbox_.emplace_back(code, std::move(data));
    }
}

void EditorUnit::flowEcho(uint32_t type) {
    Pack p;
    p.map(3).key(82).u32(0).key(121).u32(type).key(106).map(0);
    echo(kFlow, p.take());
}

void EditorUnit::confirm(uint32_t code, int32_t setlist, int32_t preset) {
    if (fault_ == Fault::NoConfirmation) return;
    if (fault_ == Fault::ConfirmOtherLocation) preset = (preset + 1) % 128;
    Pack p;
    p.map(1).key(106).map(2).key(107).i32(setlist).key(108).i32(preset);
    echo(code, p.take());
}

std::vector<uint8_t> EditorUnit::blockReply(int slot) const {
    Pack p;
    p.map(2).key(13).u32(uint32_t(slot)).key(24);
    const Block& b = blocks_[slot];
    if (!b.present) {
        p.nil();
    } else {
        packRecord(p, b, slot);
    }
    return p.take();
}

void EditorUnit::setPresetSource(PresetSource source) {
    std::lock_guard<std::mutex> hold(mutex_);
    presetSource_ = std::move(source);
}

void EditorUnit::adoptFormLocked() {
    editBufferIsForm_ = false;
    FormLayout layout;
    if (!readFormLayout(editBuffer_, layout)) return;
    bool flow = false;
    for (const auto& section : layout.sections) {
        Args args(std::vector<uint8_t>(editBuffer_.begin() + long(section.begin), editBuffer_.begin() + long(section.end)));
        if (section.key == 5) {
            if (const msgpack_object* tempo = find(args.root(), 16)) settings_[16] = valueOf(tempo);
        }
        if (section.key == 10) adoptSnapshotsLocked(args.root());
        if (section.key != 0 || flow) continue;
        const msgpack_object* slots = find(args.root(), 22);
        if (slots == nullptr || slots->type != MSGPACK_OBJECT_ARRAY || find(args.root(), 21) == nullptr) return;
        Block next[kSlots];
        for (uint32_t i = 0; i < uint32_t(kSlots) && i < slots->via.array.size; ++i) {
            next[i] = readRecord(slots->via.array.ptr[i], int(i));
        }
        std::copy(std::begin(next), std::end(next), std::begin(blocks_));
        flowByte_ = uint32_t(num(find(args.root(), 21)));
        flow = true;
    }
    editBufferIsForm_ = flow;
    if (!flow) return;
    // The assignments name blocks by slot: read once the slots are in.
    std::vector<uint8_t> switchBytes, assignmentBytes;
    for (const auto& section : layout.sections) {
        std::vector<uint8_t>* into = section.key == 3 ? &switchBytes : section.key == 4 ? &assignmentBytes : nullptr;
        if (into != nullptr && into->empty()) into->assign(editBuffer_.begin() + long(section.begin), editBuffer_.begin() + long(section.end));
    }
    Args switches(std::move(switchBytes));
    Args assignments(std::move(assignmentBytes));
    adoptAssignmentsLocked(switches.root(), assignments.root());
}

void EditorUnit::adoptAssignmentsLocked(const msgpack_object* switches, const msgpack_object* assignments) {
    switches_.clear();
    controllers_.clear();
    otherAssignments_.clear();
    std::set<uint32_t> places;
    if (assignments != nullptr && assignments->type == MSGPACK_OBJECT_ARRAY) {
        for (uint32_t n = 0; n < assignments->via.array.size && n < kControllerLists; ++n) {
            const msgpack_object& list = assignments->via.array.ptr[n];
            if (list.type != MSGPACK_OBJECT_ARRAY) continue;
            for (uint32_t j = 0; j < list.via.array.size; ++j) {
                const msgpack_object& e = list.via.array.ptr[j];
                const msgpack_object* record = find(&e, 1);
                const int64_t place = num(find(&e, 0));
                if (record == nullptr || record->type != MSGPACK_OBJECT_MAP || place < 0 || place >= kMaxControllers) continue;
                // A place named twice belongs to its first assignment.
                const bool ownPlace = places.insert(uint32_t(place)).second;
                const uint32_t kind = uint32_t(num(find(record, 4)));
                const uint32_t controller = uint32_t(num(find(record, 0)));
                const msgpack_object* at = find(record, 5);
                const int64_t slot = isInteger(at) ? num(at) : -1;
                const msgpack_object* ref = find(record, 6);
                if (kind == 0 && controller != 0 && slot >= 0 && slot < kSlots && ref != nullptr &&
                    ref->type == MSGPACK_OBJECT_MAP) {
                    Controller c;
                    c.controller = controller;
                    c.min = valueOf(find(record, 2));
                    c.max = valueOf(find(record, 3));
                    c.formSlot = ownPlace ? int32_t(place) : -1;
                    controllers_[std::make_tuple(uint32_t(slot), !flag(find(ref, 41)), uint32_t(num(find(ref, 29))))] = c;
                } else if (kind == 2 && (controller == 1 || controller == 2) && slot > 0 && slot < kSlots - 1 &&
                           blocks_[slot].present) {
                    Block& b = blocks_[slot];
                    b.bypassController = controller;
                    b.switchPosition = uint32_t(num(find(record, 9)));
                    b.switchWait = uint32_t(num(find(record, 10)));
                    b.overThreshold = flag(find(record, 11));
                } else {
                    otherAssignments_.push_back({n, uint32_t(place), repack(*record)});
                }
            }
        }
    }
    const msgpack_object* lists = switches != nullptr && switches->type == MSGPACK_OBJECT_MAP ? find(switches, 8) : nullptr;
    if (lists == nullptr || lists->type != MSGPACK_OBJECT_ARRAY) return;
    for (uint32_t n = 1; n <= 9 && n <= lists->via.array.size; ++n) {
        const msgpack_object& list = lists->via.array.ptr[n - 1];
        if (list.type != MSGPACK_OBJECT_ARRAY) continue;
        Switch sw;
        for (uint32_t j = 0; j < list.via.array.size; ++j) {
            const msgpack_object& e = list.via.array.ptr[j];
            const msgpack_object* target = find(&e, 11);
            if (target == nullptr || target->type != MSGPACK_OBJECT_MAP) continue;
            // Every entry carries the switch's own settings; the first one speaks for it.
            if (sw.items.empty()) {
                sw.momentary = flag(find(&e, 12));
                sw.hasLabel = flag(find(&e, 13));
                sw.label = sw.hasLabel ? text(find(&e, 14)) : std::string();
                sw.hasColour = flag(find(&e, 15));
                sw.colour = sw.hasColour ? uint32_t(num(find(&e, 16))) : 0;
            }
            Item i;
            i.kind = uint32_t(num(find(target, 0)));
            i.label = text(find(target, 5));
            i.colour = uint32_t(num(find(target, 6)));
            i.enabled = flag(find(target, 7));
            const msgpack_object* at = find(target, 8);
            const msgpack_object* ref = find(target, 9);
            const bool known = isInteger(at) && num(at) >= 0 && num(at) < kSlots &&
                               (i.kind == 1 || (i.kind == 2 && ref != nullptr && ref->type == MSGPACK_OBJECT_MAP));
            if (known) {
                i.slot = uint32_t(num(at));
                i.param = uint32_t(num(find(ref, 29)));
                i.modelParam = !flag(find(ref, 41));
            } else {
                i.target = repack(*target);
            }
            sw.items.push_back(std::move(i));
        }
        if (!sw.items.empty()) switches_[n] = std::move(sw);
    }
}

EditorUnit::SlotPlan EditorUnit::slotPlanLocked() const {
    SlotPlan plan;
    std::set<uint32_t> used;
    // Places from the loaded form first: nothing assigned since may take one.
    for (const auto& [key, c] : controllers_) {
        if (c.controller == 0 || c.formSlot < 0 || c.formSlot >= kMaxControllers) continue;
        if (used.insert(uint32_t(c.formSlot)).second) {
            plan.controllers[key] = uint32_t(c.formSlot);
            plan.kept.insert(uint32_t(c.formSlot));
        }
    }
    plan.others.assign(otherAssignments_.size(), -1);
    for (size_t i = 0; i < otherAssignments_.size(); ++i) {
        if (used.insert(otherAssignments_[i].slot).second) plan.others[i] = int32_t(otherAssignments_[i].slot);
    }
    uint32_t next = 0;
    auto take = [&]() -> int32_t {
        while (next < uint32_t(kMaxControllers) && used.count(next) != 0) ++next;
        if (next >= uint32_t(kMaxControllers)) return -1;
        used.insert(next);
        return int32_t(next);
    };
    for (const auto& [key, c] : controllers_) {
        if (c.controller == 0 || plan.controllers.count(key) != 0) continue;
        const int32_t place = take();
        if (place >= 0) plan.controllers[key] = uint32_t(place);
    }
    for (uint32_t s = 0; s < uint32_t(kSlots); ++s) {
        if (blocks_[s].bypassController != 1 && blocks_[s].bypassController != 2) continue;
        const int32_t place = take();
        if (place >= 0) plan.toeSwitches[s] = uint32_t(place);
    }
    for (auto& place : plan.others) {
        if (place < 0) place = take();
    }
    return plan;
}

// Section 3: the nine switches' lists as the unit has them now, every other
// entry as it came.
std::vector<uint8_t> EditorUnit::switchesSectionLocked(const msgpack_object* section) const {
    Pack lists;
    lists.array(9);
    for (uint32_t n = 1; n <= 9; ++n) {
        auto it = switches_.find(n);
        if (it == switches_.end() || it->second.items.empty()) {
            lists.nil();
            continue;
        }
        const Switch& sw = it->second;
        lists.array(uint32_t(sw.items.size()));
        for (uint32_t j = 0; j < sw.items.size(); ++j) {
            const Item& i = sw.items[j];
            lists.map(7).key(10).u32(j).key(11);
            if (!i.target.empty()) {
                lists.packed(i.target);
            } else {
                lists.map(i.kind == 2 ? 6 : 5).key(0).u32(i.kind).key(5).str(i.label).key(6).u32(i.colour);
                lists.key(7).boolean(i.enabled).key(8).u32(i.slot);
                if (i.kind == 2) packParamRef(lists.key(9), i.param, i.modelParam);
            }
            lists.key(12).boolean(sw.momentary).key(13).boolean(sw.hasLabel).key(14).str(sw.hasLabel ? sw.label : "");
            lists.key(15).boolean(sw.hasColour).key(16).u32(sw.hasColour ? sw.colour : 0);
        }
    }
    return withEntry(section, 8, lists.take());
}

// Section 4: one list per controller number, each assignment in its place.
std::vector<uint8_t> EditorUnit::assignmentsSectionLocked(const SlotPlan& plan) const {
    Pack p;
    p.array(kControllerLists);
    for (uint32_t n = 0; n < kControllerLists; ++n) {
        std::vector<std::vector<uint8_t>> entries;
        for (const auto& [key, c] : controllers_) {
            auto place = plan.controllers.find(key);
            if (c.controller != n || place == plan.controllers.end()) continue;
            const auto& [slot, modelParam, param] = key;
            Pack e;
            e.map(2).key(0).u32(place->second).key(1).map(8).key(0).u32(n).key(1).u32(4);
            e.key(2).value(c.min).key(3).value(c.max).key(4).u32(0).key(5).u32(slot).key(6);
            packParamRef(e, param, modelParam);
            e.key(7).i32(0);
            entries.push_back(e.take());
        }
        for (const auto& [slot, place] : plan.toeSwitches) {
            const Block& b = blocks_[slot];
            if (b.bypassController != n) continue;
            Pack e;
            e.map(2).key(0).u32(place).key(1).map(9).key(0).u32(n).key(1).u32(4).key(2).nil().key(3).nil();
            e.key(4).u32(2).key(5).u32(slot).key(9).u32(b.switchPosition).key(10).u32(b.switchWait);
            e.key(11).boolean(b.overThreshold);
            entries.push_back(e.take());
        }
        for (size_t i = 0; i < otherAssignments_.size(); ++i) {
            if (otherAssignments_[i].list != n || plan.others[i] < 0) continue;
            Pack e;
            e.map(2).key(0).u32(uint32_t(plan.others[i])).key(1).packed(otherAssignments_[i].record);
            entries.push_back(e.take());
        }
        if (entries.empty()) {
            p.nil();
            continue;
        }
        p.array(uint32_t(entries.size()));
        for (const auto& e : entries) p.packed(e);
    }
    return p.take();
}

void EditorUnit::adoptSnapshotsLocked(const msgpack_object* section) {
    if (section == nullptr || section->type != MSGPACK_OBJECT_MAP) return;
    currentSnapshot_ = uint32_t(num(find(section, 6))) % 4;
    const msgpack_object* list = find(section, 10);
    if (list == nullptr || list->type != MSGPACK_OBJECT_ARRAY) return;
    for (uint32_t i = 0; i < 4 && i < list->via.array.size; ++i) {
        const msgpack_object& e = list->via.array.ptr[i];
        if (e.type != MSGPACK_OBJECT_MAP) continue;
        snapshots_[i].name = text(find(&e, 4));
        snapshots_[i].colour = uint32_t(num(find(&e, 12)));
        snapshotTempo_[i] = realOf(find(&e, 5), 120.0f);
        snapshotEntries_[i] = repack(e);
    }
}

namespace {

// A snapshot's controller values [state, place, value] kept only for places
// still held by the assignment they were stored for; free entries after them.
void controllerValues(Pack& p, const msgpack_object& values, const std::set<uint32_t>& kept) {
    std::vector<const msgpack_object*> keep;
    for (uint32_t k = 0; k < values.via.array.size; ++k) {
        const msgpack_object& v = values.via.array.ptr[k];
        if (v.type == MSGPACK_OBJECT_ARRAY && v.via.array.size == 3 && isInteger(&v.via.array.ptr[1]) &&
            num(&v.via.array.ptr[1]) >= 0 && kept.count(uint32_t(num(&v.via.array.ptr[1]))) != 0) {
            keep.push_back(&v);
        }
    }
    p.array(values.via.array.size);
    for (const msgpack_object* v : keep) p.packed(repack(*v));
    for (size_t k = keep.size(); k < values.via.array.size; ++k) p.array(3).boolean(false).u32(64).nil();
}

}  // namespace

// Section 10 with the current snapshot and each snapshot's name, colour,
// tempo and controller values as the model holds them.
std::vector<uint8_t> EditorUnit::snapshotsSectionLocked(const msgpack_object* section, const SlotPlan& plan) const {
    return repackMap(*section, [&](uint64_t tag, Pack& p) {
        if (tag == 6) {
            p.u32(currentSnapshot_);
            return true;
        }
        const msgpack_object* list = find(section, 10);
        if (tag != 10 || list == nullptr || list->type != MSGPACK_OBJECT_ARRAY) return false;
        p.array(list->via.array.size);
        for (uint32_t i = 0; i < list->via.array.size; ++i) {
            const msgpack_object& e = list->via.array.ptr[i];
            if (i >= 4) {
                p.packed(repack(e));
                continue;
            }
            Args entry(snapshotEntries_[i].empty() ? repack(e) : snapshotEntries_[i]);
            if (entry.root() == nullptr || entry.root()->type != MSGPACK_OBJECT_MAP) {
                p.packed(repack(e));
                continue;
            }
            const msgpack_object* values = find(entry.root(), 2);
            p.packed(repackMap(*entry.root(), [&](uint64_t t, Pack& q) {
                if (t == 4) q.str(snapshots_[i].name);
                else if (t == 5) q.value(Value::real(snapshotTempo_[i]));
                else if (t == 12) q.u32(snapshots_[i].colour);
                else if (t == 2 && values->type == MSGPACK_OBJECT_ARRAY) controllerValues(q, *values, plan.kept);
                else return false;
                return true;
            }));
        }
        return true;
    });
}

uint32_t EditorUnit::dspLoadLocked() const {
    uint32_t load = dspLoad_;
    if (load == 0) return 0;   // a unit that answers no load
    for (int s = 1; s < kSlots - 1; ++s) {
        if (!blocks_[s].present) continue;
        auto it = modelLoads_.find(blocks_[s].model);
        if (it != modelLoads_.end()) load += it->second;
    }
    return load;
}

std::vector<uint8_t> EditorUnit::formLocked() const {
    FormLayout layout;
    if (!editBufferIsForm_ || !readFormLayout(editBuffer_, layout)) return editBuffer_;
    Pack flow;
    flow.map(2).key(21).u32(flowByte_).key(22).array(kSlots);
    for (int s = 0; s < kSlots; ++s) {
        if (blocks_[s].present) packRecord(flow, blocks_[s], s);
        else flow.map(2).key(19).u32(8).key(20).nil();
    }
    const std::vector<uint8_t> flowBytes = flow.take();
    std::vector<uint8_t> out(editBuffer_.begin(), editBuffer_.begin() + long(layout.mapAt) + 1);
    const SlotPlan plan = slotPlanLocked();
    uint32_t table[kTableEntries] = {};
    bool set[kTableEntries] = {};
    table[0] = uint32_t(layout.mapAt);
    set[0] = true;
    for (const auto& section : layout.sections) {
        const int index = tableIndex(section.key);
        if (index >= 0) {
            table[index] = uint32_t(out.size());
            set[index] = true;
        }
        out.push_back(section.key);
        if (section.key == 0) {
            out.insert(out.end(), flowBytes.begin(), flowBytes.end());
            continue;
        }
        std::vector<uint8_t> bytes(editBuffer_.begin() + long(section.begin), editBuffer_.begin() + long(section.end));
        if (section.key == 3) {
            Args args(bytes);
            bytes = switchesSectionLocked(args.root());
        } else if (section.key == 4) {
            bytes = assignmentsSectionLocked(plan);
        } else if (section.key == 5 || section.key == 10) {
            Args args(bytes);
            if (args.root() != nullptr && args.root()->type == MSGPACK_OBJECT_MAP) {
                if (section.key == 10) {
                    bytes = snapshotsSectionLocked(args.root(), plan);
                } else {
                    auto tempo = settings_.find(16);
                    bytes = repackMap(*args.root(), [&](uint64_t tag, Pack& p) {
                        if (tag != 16 || tempo == settings_.end()) return false;
                        p.value(tempo->second);
                        return true;
                    });
                }
            }
        }
        out.insert(out.end(), bytes.begin(), bytes.end());
    }
    for (size_t i = 0; i < kTableEntries; ++i) {
        const uint32_t v = i == 11 && set[10] ? table[10] : set[i] ? table[i] : uint32_t(out.size());
        for (size_t k = 0; k < 4; ++k) out[layout.tableAt + i * 4 + k] = uint8_t(v >> (8 * k));
    }
    return out;
}

std::vector<uint8_t> EditorUnit::handle(uint8_t op, const UnitRequest& request) {
    std::vector<uint8_t> reply;
    std::vector<std::pair<uint32_t, std::vector<uint8_t>>> out;
    {
        std::lock_guard<std::mutex> hold(mutex_);
        if (failNext_) {
            failNext_ = false;
            return {};
        }
        Args args(request.args);
        const msgpack_object* a = args.root();
        auto slotArg = [&]() -> int { return int(num(find(a, 98))); };
        auto validSlot = [](int s) { return s >= 0 && s < kSlots; };
        Pack p;
        switch (op) {
        case 20:   // select a preset
            setlist_ = int32_t(num(find(a, 107)));
            preset_ = int32_t(num(find(a, 108)));
            modified_ = false;
            if (presetSource_) {
                std::string name;
                std::vector<uint8_t> form;
                if (presetSource_(setlist_, preset_, name, form) && !form.empty()) {
                    editBuffer_ = std::move(form);
                    adoptFormLocked();
                    name_ = name;
                }
            }
            confirm(kPresetPlaying, setlist_, preset_);
            break;
        case 21:   // the whole edit buffer
            editBuffer_ = bytesOf(find(a, 110));
            adoptFormLocked();
            modified_ = true;
            echo(kEditBuffer, {});
            break;
        case 22:
            // A test's writer stands in for the sections the unit does not encode itself.
            if (formWriter_) {
                editBuffer_ = formWriter_(assignmentsLocked());
                p.raw(editBuffer_);
            } else {
                p.raw(formLocked());
            }
            reply = p.take();
            break;
        case 23:
            p.map(5).key(107).i32(setlist_).key(108).i32(preset_).key(109).str(name_);
            p.key(117).boolean(modified_).key(83).array(1).u32(dspLoadLocked());
            reply = p.take();
            break;
        case 24: {
            const uint16_t id = uint16_t(num(find(a, 118)));
            auto it = settings_.find(id);
            p.map(2).key(118).u32(id).key(119).value(it == settings_.end() ? Value() : it->second);
            reply = p.take();
            break;
        }
        case 25: {
            const uint16_t id = uint16_t(num(find(a, 118)));
            settings_[id] = valueOf(find(a, 119));
            // The tempo is the current snapshot's too.
            if (id == 16 && settings_[id].kind == Value::Float) snapshotTempo_[currentSnapshot_] = settings_[id].f;
            Pack e;
            e.map(1).key(106).map(2).key(118).u32(id).key(119).value(settings_[id]);
            echo(kSetting, e.take());
            break;
        }
        case 28: {
            const int s = slotArg();
            if (validSlot(s) && s != 0 && s != kSlots - 1) {
                blocks_[s] = Block();
                for (auto& [n, sw] : switches_) {
                    std::erase_if(sw.items, [s](const Item& i) { return i.target.empty() && int(i.slot) == s; });
                }
                // Its parameters' controllers go with the block.
                std::erase_if(controllers_, [s](const auto& kv) { return int(std::get<0>(kv.first)) == s; });
                modified_ = true;
                flowEcho(kTypeRemoved);
            }
            break;
        }
        case 30: {
            const int s = slotArg();
            if (validSlot(s) && blocks_[s].present) {
                auto& list = flag(find(a, 29)) ? blocks_[s].params : blocks_[s].attributes;
                const size_t index = size_t(num(find(a, 28)));
                if (index < list.size()) list[index] = valueOf(find(a, 119));
                modified_ = true;
                Pack e;
                e.map(2).key(121).u32(0).key(106).map(2).key(1).u32(uint32_t(s)).key(2).u32(uint32_t(index));
                echo(kKnob, e.take());
            }
            break;
        }
        case 33: {
            const uint32_t number = uint32_t(num(find(a, 102)));
            const Switch& sw = switches_[number];
            p.map(3 + (sw.hasLabel ? 1 : 0) + (sw.hasColour ? 1 : 0));
            p.key(102).u32(number - 1).key(65).boolean(sw.momentary);
            if (sw.hasLabel) p.key(109).str(sw.label);
            if (sw.hasColour) p.key(66).u32(sw.colour);
            p.key(67).array(uint32_t(sw.items.size()));
            for (const Item& i : sw.items) {
                p.map(4).key(68).u32(i.kind).key(69).map(i.kind == 2 ? 4 : 2).key(98).u32(i.slot);
                if (i.kind == 2) p.key(28).u32(i.param).key(29).boolean(i.modelParam);
                p.key(109).str(i.label).key(59).boolean(i.enabled).key(66).u32(i.colour);
            }
            reply = p.take();
            break;
        }
        case 36: {
            const auto key = std::make_tuple(uint32_t(slotArg()), flag(find(a, 29)), uint32_t(num(find(a, 28))));
            auto it = controllers_.find(key);
            const Controller c = it == controllers_.end() ? Controller() : it->second;
            p.map(3).key(0).u32(c.controller).key(2).value(c.min).key(3).value(c.max);
            reply = p.take();
            break;
        }
        case 37: {
            const int s = slotArg();
            const uint32_t controller = uint32_t(num(find(a, 74)));
            if (!validSlot(s)) break;
            if (find(a, 95) != nullptr) {
                Block& b = blocks_[s];
                const bool newPlace = controller != 0 && b.bypassController == 0;
                if (newPlace && (controller == 1 || controller == 2) && controllersInUse() >= kMaxControllers) {
                    endpoint_.refuseCurrent(kLimitCode);
                    break;
                }
                if (controller >= 3 && controller <= 10) {
                    // The bypass on a footswitch controller (3..10 are footswitches 1..8).
                    Switch& sw = switches_[controller - 2];
                    if (sw.items.size() >= size_t(kSwitchItems)) {
                        endpoint_.refuseCurrent(kLimitCode);
                        break;
                    }
                    sw.items.push_back(item(1, uint32_t(s)));
                } else if (controller == 1 || controller == 2) {
                    b.bypassController = controller;
                    b.switchPosition = uint32_t(num(find(a, 95)));
                    b.switchWait = uint32_t(num(find(a, 96)));
                } else if (controller == 0) {
                    b.bypassController = 0;
                }
            } else {
                const bool modelParam = flag(find(a, 29));
                const uint32_t param = uint32_t(num(find(a, 28)));
                const auto key = std::make_tuple(uint32_t(s), modelParam, param);
                auto it = controllers_.find(key);
                const uint32_t was = it == controllers_.end() ? 0 : it->second.controller;
                if (controller != 0 && was == 0 && controllersInUse() >= kMaxControllers) {
                    endpoint_.refuseCurrent(kLimitCode);
                    break;
                }
                if (controller >= 3 && controller <= 10 && controller != was) {
                    const Switch& sw = switches_[controller - 2];
                    if (sw.items.size() >= size_t(kSwitchItems)) {
                        endpoint_.refuseCurrent(kLimitCode);
                        break;
                    }
                }
                if (was >= 3 && was <= 10 && controller != was) {
                    std::erase_if(switches_[was - 2].items, [&](const Item& i) {
                        return i.kind == 2 && int(i.slot) == s && i.param == param && i.modelParam == modelParam;
                    });
                }
                Controller& c = controllers_[key];
                c.controller = controller;
                if (controller >= 3 && controller <= 10 && controller != was) {
                    switches_[controller - 2].items.push_back(item(2, uint32_t(s), param, modelParam));
                }
                if (controller == 0) controllers_.erase(key);
            }
            echo(kAssignment, {});
            break;
        }
        case 39:
        case 40: {
            int s = slotArg();
            if (!validSlot(s) || s == 0 || s == kSlots - 1) break;
            Block& b = blocks_[s];
            if (op == 39) {
                const msgpack_object* record = find(a, 99);
                const msgpack_object* body = find(record, 20);
                b = Block();
                b.present = true;
                b.typed = num(find(record, 19)) == 7;
                b.model = uint32_t(b.typed ? num(find(body, 8)) : num(find(find(body, 24), 25)));
                b.type = uint32_t(num(find(body, 9)));
                b.enabled = true;
            } else {
                const uint32_t was = b.model;
                b.model = uint32_t(num(find(find(a, 100), 25)));
                b.present = true;
                auto type = modelTypes_.find(b.model);
                if (type != modelTypes_.end() && type->second != b.type) {
                    // Another kind of block: its record starts afresh; its bypass stays where it is.
                    Block fresh;
                    fresh.present = true;
                    fresh.model = b.model;
                    fresh.enabled = b.enabled;
                    fresh.type = type->second;
                    fresh.typed = type->second == 22;
                    fresh.bypassController = b.bypassController;
                    fresh.switchPosition = b.switchPosition;
                    fresh.switchWait = b.switchWait;
                    fresh.overThreshold = b.overThreshold;
                    b = fresh;
                }
                if (b.model != was) clearParameterAssignmentsLocked(s);
            }
            // A model's defaults: three parameters and one attribute.
            b.params = {Value::real(0.5f), Value::real(0.25f), Value::integer(int64_t(b.model % 7))};
            b.attributes = {Value::boolean(false)};
            modified_ = true;
            reply = blockReply(s);
            flowEcho(kTypeInserted);
            break;
        }
        case 41: {
            const int s = slotArg();
            if (validSlot(s) && blocks_[s].present) {
                blocks_[s].enabled = flag(find(a, 59));
                // The LED of a switch carrying the bypass follows the block.
                for (auto& [n, sw] : switches_) {
                    for (Item& i : sw.items) {
                        if (i.kind == 1 && int(i.slot) == s) i.enabled = blocks_[s].enabled;
                    }
                }
                modified_ = true;
                flowEcho(kTypeEnabled);
            }
            break;
        }
        case 42: {
            const int s = slotArg();
            if (validSlot(s)) {
                const msgpack_object* in = find(a, 51);
                blocks_[s].route = uint32_t(num(in != nullptr ? in : find(a, 52)));
                echo(kIo, {});
            }
            break;
        }
        case 45: {
            const int s = slotArg();
            if (validSlot(s)) {
                reply = blockReply(s);
            }
            break;
        }
        case 56:
        case 57: {
            // Switch indexes arrive 0-based here (op 33 asks 1-based).
            const uint32_t number = uint32_t(num(find(a, 102))) + 1;
            const int s = slotArg();
            if (!validSlot(s)) break;
            auto bypass = [s](const Item& i) { return i.kind == 1 && int(i.slot) == s; };
            if (op == 57) {
                std::erase_if(switches_[number].items, bypass);
                echo(kAssignment, {});
                break;
            }
            Switch& sw = switches_[number];
            const bool already = std::any_of(sw.items.begin(), sw.items.end(), bypass);
            auto typedOn = [&](const Switch& w) {
                return std::any_of(w.items.begin(), w.items.end(),
                                   [&](const Item& i) { return i.kind == 1 && i.slot < uint32_t(kSlots) && blocks_[i.slot].typed; });
            };
            const bool typed = blocks_[s].typed;
            if (!already && (number < 1 || number > 9 || sw.items.size() >= size_t(kSwitchItems) || typedOn(sw) ||
                             (typed && (!sw.items.empty() || number == 9)))) {
                endpoint_.refuseCurrent(kLimitCode);
                break;
            }
            // A block's bypass sits in one place: the unit moves it.
            for (auto& [n, other] : switches_) {
                if (n != number) std::erase_if(other.items, bypass);
            }
            blocks_[s].bypassController = 0;
            if (!already) sw.items.push_back(item(1, uint32_t(s)));
            echo(kAssignment, {});
            break;
        }
        case 58: case 59: case 60: case 61: case 62: {
            Switch& sw = switches_[uint32_t(num(find(a, 102))) + 1];
            if (op == 58) sw.momentary = flag(find(a, 65));
            if (op == 59) { sw.hasLabel = true; sw.label = text(find(a, 109)); }
            if (op == 60) { sw.hasLabel = false; sw.label.clear(); }
            if (op == 61) { sw.hasColour = true; sw.colour = uint32_t(num(find(a, 66))); }
            if (op == 62) { sw.hasColour = false; sw.colour = 0; }
            echo(kAssignment, {});
            break;
        }
        case 65:
        case 66: {
            Controller& c = controllers_[std::make_tuple(uint32_t(slotArg()), flag(find(a, 29)),
                                                          uint32_t(num(find(a, 28))))];
            (op == 65 ? c.min : c.max) = valueOf(find(a, 119));
            break;
        }
        case 71: {
            const int32_t setlist = int32_t(num(find(a, 107)));
            const int32_t preset = int32_t(num(find(a, 108)));
            stored_[{setlist, preset}] = text(find(a, 109));
            if (setlist == setlist_ && preset == preset_) {
                name_ = text(find(a, 109));
                modified_ = false;
            }
            confirm(kPresetStored, setlist, preset);
            break;
        }
        case 76:
        case 77: {
            if (op == 77) {
                resetGlobalEqLocked();
                Pack e;
                e.map(1).key(106).map(2).key(118).u32(190).key(119).value(settings_[190]);
                echo(kSetting, e.take());
            }
            std::vector<std::pair<uint16_t, Value>> list;
            for (const auto& [id, v] : settings_) {
                if (op == 76 || (id >= 190 && id <= 203)) list.emplace_back(id, v);
            }
            // The flag says whether the global EQ is on.
            const auto on = settings_.find(203);
            const bool eqOn = on != settings_.end() && (on->second.b || on->second.i != 0 || on->second.f != 0.0f);
            p.map(2).key(63).boolean(eqOn).key(55).array(uint32_t(list.size()));
            for (const auto& [id, v] : list) p.map(2).key(118).u32(id).key(119).value(v);
            reply = p.take();
            break;
        }
        case 78: {
            const int s = slotArg();
            if (validSlot(s)) {
                cursor_ = uint32_t(s);
                Pack e;
                e.map(1).key(106).map(1).key(1).u32(cursor_);
                echo(kCursor, e.take());
            }
            break;
        }
        case 85:
            p.raw(globalBlob_);
            reply = p.take();
            break;
        case 86:
            globalBlob_ = bytesOf(find(a, 110));
            break;
        case 88: {
            currentSnapshot_ = uint32_t(num(find(a, 92))) % 4;
            // The unit reports the switch as it reports one made on its panel.
            echo(kSnapshotSwitching, {});
            Pack e;
            e.map(1).key(92).u32(currentSnapshot_);
            echo(kSnapshotSwitched, e.take());
            break;
        }
        case 89: {
            const uint32_t i = uint32_t(num(find(a, 92)));
            if (i < 4) {
                snapshots_[i].name = text(find(a, 109));
                echo(kSnapshotRenamed, {});
            }
            break;
        }
        case 90:
            clipboard_ = snapshots_[currentSnapshot_];
            clipboardEntry_ = snapshotEntries_[currentSnapshot_];
            clipboardTempo_ = snapshotTempo_[currentSnapshot_];
            break;
        case 91:
            snapshots_[currentSnapshot_] = clipboard_;
            snapshotEntries_[currentSnapshot_] = clipboardEntry_;
            snapshotTempo_[currentSnapshot_] = clipboardTempo_;
            modified_ = true;
            echo(kSnapshotPasted, {});
            break;
        case 96:
        case 97: {
            const int s = slotArg();
            if (validSlot(s)) {
                if (op == 96) blocks_[s].switchPosition = uint32_t(num(find(a, 95)));
                if (op == 97) blocks_[s].switchWait = uint32_t(num(find(a, 96)));
            }
            break;
        }
        case 98: {
            const uint32_t i = uint32_t(num(find(a, 92)));
            if (i < 4) {
                snapshots_[i].colour = uint32_t(num(find(a, 66)));
                echo(kSnapshotColour, {});
            }
            break;
        }
        case 99:
            p.map(1).key(63).boolean(midiClock_);
            reply = p.take();
            break;
        case 102: {
            const int s = slotArg();
            if (validSlot(s)) {
                blocks_[s].snapshotBypass = flag(find(a, 59));
                echo(kSnapshotBypass, {});
            }
            break;
        }
        default:
            break;
        }
        out.swap(outbox_);
    }
    for (auto& [code, data] : out) notify_.send(code, data);
    return reply;
}

// The old model's parameters are gone, and with them what controlled them.
void EditorUnit::clearParameterAssignmentsLocked(int s) {
    std::erase_if(controllers_, [s](const auto& kv) { return int(std::get<0>(kv.first)) == s; });
    for (auto& [n, sw] : switches_) {
        std::erase_if(sw.items, [s](const Item& i) { return i.target.empty() && i.kind == 2 && int(i.slot) == s; });
    }
}

int EditorUnit::controllersInUse() const {
    int n = 0;
    for (const auto& [key, c] : controllers_) n += c.controller != 0 ? 1 : 0;
    for (const Block& b : blocks_) n += b.bypassController != 0 ? 1 : 0;
    return n;
}

EditorUnit::Assignments EditorUnit::assignmentsLocked() const {
    Assignments out;
    for (const auto& [n, sw] : switches_) {
        if (!sw.items.empty() || sw.momentary || sw.hasLabel || sw.hasColour) out.switches[n] = sw;
    }
    out.controllers = controllers_;
    for (int s = 0; s < kSlots; ++s) {
        if (blocks_[s].bypassController != 0) out.toeSwitches[uint32_t(s)] = blocks_[s];
    }
    return out;
}

// --- the model, for tests ------------------------------------------------------------

#define LOCKED std::lock_guard<std::mutex> hold(mutex_)

EditorUnit::Block EditorUnit::block(int slot) const { LOCKED; return slot >= 0 && slot < kSlots ? blocks_[slot] : Block(); }
void EditorUnit::setBlock(int slot, const Block& block) { LOCKED; if (slot >= 0 && slot < kSlots) blocks_[slot] = block; }
EditorUnit::Switch EditorUnit::footswitch(uint32_t number) const {
    LOCKED;
    auto it = switches_.find(number);
    return it == switches_.end() ? Switch() : it->second;
}
void EditorUnit::setFootswitch(uint32_t number, const Switch& sw) { LOCKED; switches_[number] = sw; }
EditorUnit::Controller EditorUnit::controller(uint32_t slot, bool modelParam, uint32_t param) const {
    LOCKED;
    auto it = controllers_.find(std::make_tuple(slot, modelParam, param));
    return it == controllers_.end() ? Controller() : it->second;
}
void EditorUnit::setController(uint32_t slot, bool modelParam, uint32_t param, const Controller& c) {
    LOCKED;
    const auto key = std::make_tuple(slot, modelParam, param);
    if (c.controller == 0) {
        controllers_.erase(key);
        return;
    }
    Controller next = c;
    auto it = controllers_.find(key);
    if (next.formSlot < 0 && it != controllers_.end()) next.formSlot = it->second.formSlot;
    controllers_[key] = next;
}
EditorUnit::Assignments EditorUnit::assignments() const { LOCKED; return assignmentsLocked(); }
void EditorUnit::clearParameterAssignments(int slot) { LOCKED; clearParameterAssignmentsLocked(slot); }
void EditorUnit::swapBlocks(int from, int to) {
    LOCKED;
    if (from < 0 || from >= kSlots || to < 0 || to >= kSlots) return;
    std::swap(blocks_[from], blocks_[to]);
    auto other = [&](uint32_t slot) { return slot == uint32_t(from) ? uint32_t(to) : slot == uint32_t(to) ? uint32_t(from) : slot; };
    std::map<std::tuple<uint32_t, bool, uint32_t>, Controller> moved;
    for (const auto& [key, c] : controllers_) {
        moved[std::make_tuple(other(std::get<0>(key)), std::get<1>(key), std::get<2>(key))] = c;
    }
    controllers_.swap(moved);
    for (auto& [n, sw] : switches_) {
        for (Item& i : sw.items) {
            if (i.target.empty()) i.slot = other(i.slot);
        }
    }
}
int EditorUnit::controllerCount() const { LOCKED; return controllersInUse(); }
void EditorUnit::setFormWriter(FormWriter writer) { LOCKED; formWriter_ = std::move(writer); }
EditorUnit::Snapshot EditorUnit::snapshot(uint32_t index) const { LOCKED; return index < 4 ? snapshots_[index] : Snapshot(); }
void EditorUnit::setSnapshot(uint32_t index, const Snapshot& snapshot) { LOCKED; if (index < 4) snapshots_[index] = snapshot; }
uint32_t EditorUnit::currentSnapshot() const { LOCKED; return currentSnapshot_; }
EditorUnit::Value EditorUnit::setting(uint16_t id) const {
    LOCKED;
    auto it = settings_.find(id);
    return it == settings_.end() ? Value() : it->second;
}
void EditorUnit::setSetting(uint16_t id, Value value) { LOCKED; settings_[id] = value; }
std::vector<uint8_t> EditorUnit::globalBlob() const { LOCKED; return globalBlob_; }
void EditorUnit::setGlobalBlob(std::vector<uint8_t> packed) { LOCKED; globalBlob_ = std::move(packed); }

void EditorUnit::resetGlobalEqLocked() {
    // A flat EQ, switched on: low cut 19.9 Hz, peaks at 110 Hz, 2 kHz and
    // 8 kHz with Q 0.7 and no gain, high cut 20.1 kHz.
    static const std::pair<uint16_t, float> kDefaults[] = {
        {190, 110.0f}, {191, 0.7f}, {192, 0.0f}, {193, 2000.0f}, {194, 0.7f}, {195, 0.0f},
        {196, 8000.0f}, {197, 0.7f}, {198, 0.0f}, {199, 19.9f}, {200, 20100.0f}, {201, 0.0f}, {202, 0.0f}};
    for (const auto& [id, value] : kDefaults) settings_[id] = Value::real(value);
    settings_[203] = Value::boolean(true);
}

void EditorUnit::fillGlobalSettings() {
    Pack blob;
    blob.map(4);
    blob.key(0).array(3);
    blob.map(1).key(153).value(Value::real(-3.14159274f));
    blob.map(1).key(154).u32(2);
    blob.map(1).key(157).value(Value::real(0.1f));
    blob.key(1).array(12);
    for (uint16_t id = 190; id <= 200; ++id) {
        // 1/3, 2/3, ... scaled: none of them has a short decimal form.
        blob.map(1).key(id).value(Value::real(float(id - 189) / 3.0f * 97.0f + 1e-3f));
    }
    blob.map(1).key(203).boolean(true);
    blob.key(2).array(5);
    blob.map(1).key(9).u32(5);
    blob.map(1).key(13).boolean(false);
    blob.map(1).key(15).value(Value::real(123.456787f));
    blob.map(1).key(31).boolean(true);
    blob.map(1).key(86).value(Value::real(441.333344f));
    blob.key(3).array(2);
    blob.map(1).key(1).u32(1);
    blob.map(1).key(3).value(Value::real(1.0f / 7.0f));
    LOCKED;
    globalBlob_ = blob.take();
}
void EditorUnit::location(int32_t& setlist, int32_t& preset) const { LOCKED; setlist = setlist_; preset = preset_; }
void EditorUnit::setLocation(int32_t setlist, int32_t preset) { LOCKED; setlist_ = setlist; preset_ = preset; }
std::string EditorUnit::presetName() const { LOCKED; return name_; }
void EditorUnit::setPresetName(const std::string& name) { LOCKED; name_ = name; }
bool EditorUnit::modified() const { LOCKED; return modified_; }
void EditorUnit::setModified(bool m) { LOCKED; modified_ = m; }
void EditorUnit::setDspLoad(uint32_t loadTimes100) { LOCKED; dspLoad_ = loadTimes100; }
void EditorUnit::setModelLoad(uint32_t model, uint32_t loadTimes100) { LOCKED; modelLoads_[model] = loadTimes100; }
void EditorUnit::setModelType(uint32_t model, uint32_t deviceType) { LOCKED; modelTypes_[model] = deviceType; }
std::vector<uint8_t> EditorUnit::editBuffer() const { LOCKED; return formLocked(); }
void EditorUnit::setEditBuffer(std::vector<uint8_t> bytes) {
    LOCKED;
    editBuffer_ = std::move(bytes);
    adoptFormLocked();
}
bool EditorUnit::editBufferIsForm() const { LOCKED; return editBufferIsForm_; }
std::map<std::pair<int32_t, int32_t>, std::string> EditorUnit::storedNames() const { LOCKED; return stored_; }
uint32_t EditorUnit::cursor() const { LOCKED; return cursor_; }
bool EditorUnit::midiClock() const { LOCKED; return midiClock_; }
void EditorUnit::setMidiClock(bool on) { LOCKED; midiClock_ = on; }

#undef LOCKED

}  // namespace simunit

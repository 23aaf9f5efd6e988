// The preset form the Editor model hands out (op 22) against its live
// footswitch and controller assignments. Forms are built and read here with
// msgpack-c alone, from the form's layout.

#include <gtest/gtest.h>
#include <msgpack.h>

#include <algorithm>
#include <functional>
#include <set>

#include "simunit/AssignmentActs.h"
#include "simunit/EditorUnit.h"
#include "simunit/LibrarianUnit.h"
#include "simunit/ServiceUnit.h"

using simunit::EditorUnit;
using simunit::UnitPacker;
using Value = EditorUnit::Value;

namespace {

constexpr uint16_t kService = 3;

using Bytes = std::vector<uint8_t>;

Bytes packed(const std::function<void(UnitPacker&)>& f) {
    UnitPacker p;
    f(p);
    return p.take();
}

// A parameter list {2 count, 3 model-parameter count, 4 values}.
void valueList(UnitPacker& p, uint32_t n) {
    p.map(3).key(2).u32(n).key(3).u32(n).key(4).array(n);
    for (uint32_t i = 0; i < n; ++i) p.f32(0.5f);
}

Bytes flowSection() {
    return packed([](UnitPacker& p) {
        p.map(2).key(21).u32(0).key(22).array(12);
        p.map(2).key(19).u32(0).key(20).map(2).key(5).u32(1).key(7);
        valueList(p, 0);
        for (uint32_t slot = 1; slot <= 10; ++slot) {
            if (slot > 5) {
                p.map(2).key(19).u32(8).key(20).nil();
                continue;
            }
            p.map(2).key(19).u32(6).key(20).map(5);
            p.key(24).map(3).key(23).boolean(false).key(25).i32(int32_t(100 + slot)).key(26).i32(-1);
            p.key(9).u32(1).key(10).boolean(true).key(11);
            valueList(p, 2);
            p.key(12);
            valueList(p, 0);
        }
        p.map(2).key(19).u32(1).key(20).map(2).key(6).u32(1).key(7);
        valueList(p, 0);
    });
}

// One footswitch entry in the unit's layout; `target` is packed.
void switchEntry(UnitPacker& p, uint32_t index, const Bytes& target, bool momentary, const std::string* label) {
    p.map(7).key(10).u32(index).key(11).packed(target).key(12).boolean(momentary);
    p.key(13).boolean(label != nullptr).key(14).str(label != nullptr ? *label : "");
    p.key(15).boolean(false).key(16).u32(0);
}

Bytes bypassTarget(uint32_t slot, const std::string& label, uint32_t colour, bool on) {
    return packed([&](UnitPacker& p) {
        p.map(5).key(0).u32(1).key(5).str(label).key(6).u32(colour).key(7).boolean(on).key(8).u32(slot);
    });
}

Bytes paramTarget(uint32_t slot, uint32_t param) {
    return packed([&](UnitPacker& p) {
        p.map(6).key(0).u32(2).key(5).str("Mix").key(6).u32(3).key(7).boolean(true).key(8).u32(slot);
        p.key(9).map(3).key(28).i32(0).key(29).u32(param).key(41).boolean(false);
    });
}

// The loaded preset: FS1 switches block 1 (custom label "Lead"), FS2 moves
// block 2's parameter 1 and FS4 a global parameter (kind 4); pedal 1 moves
// block 3's parameter 0 (place 0) and switches block 2 (place 1); FS2's
// parameter is controller 4 at place 2.
Bytes switchesSection() {
    const std::string lead = "Lead";
    return packed([&](UnitPacker& p) {
        p.map(2).key(7).u32(2).key(8).array(9);
        p.array(1);
        switchEntry(p, 0, bypassTarget(1, "Drive", 5, true), false, &lead);
        p.array(1);
        switchEntry(p, 0, paramTarget(2, 1), true, nullptr);
        p.nil();
        p.array(1);
        switchEntry(p, 0, packed([](UnitPacker& t) {
                        t.map(6).key(0).u32(4).key(5).str("Tempo").key(6).u32(0).key(7).boolean(false).key(8).nil();
                        t.key(94).i32(0);
                    }),
                    false, nullptr);
        for (int n = 5; n <= 9; ++n) p.nil();
    });
}

void paramRecord(UnitPacker& p, uint32_t place, uint32_t controller, float min, float max, uint32_t slot, uint32_t param) {
    p.map(2).key(0).u32(place).key(1).map(8).key(0).u32(controller).key(1).u32(4).key(2).f32(min).key(3).f32(max);
    p.key(4).u32(0).key(5).u32(slot).key(6).map(3).key(28).i32(0).key(29).u32(param).key(41).boolean(false);
    p.key(7).i32(0);
}

Bytes assignmentsSection() {
    return packed([](UnitPacker& p) {
        p.array(12);
        p.nil();
        p.array(1);
        paramRecord(p, 0, 1, 0.0f, 1.0f, 3, 0);
        p.array(1);
        p.map(2).key(0).u32(1).key(1).map(9).key(0).u32(2).key(1).u32(4).key(2).nil().key(3).nil().key(4).u32(2);
        p.key(5).u32(2).key(9).u32(30).key(10).u32(200).key(11).boolean(true);
        p.nil();
        p.array(1);
        paramRecord(p, 2, 4, 0.2f, 0.8f, 2, 1);
        for (int n = 5; n < 12; ++n) p.nil();
    });
}

// Controller values: [state, place, value] for places 0 and 2, the rest free.
Bytes snapshotsSection() {
    return packed([](UnitPacker& p) {
        p.map(6).key(6).u32(0).key(7).i32(0).key(8).u32(2).key(9).i32(12).key(10).array(4);
        for (int i = 0; i < 4; ++i) {
            p.map(5).key(0).boolean(true).key(2).array(64);
            p.array(3).boolean(true).u32(0).f32(0.7f);
            p.array(3).boolean(false).u32(2).f32(0.4f);
            for (int k = 2; k < 64; ++k) p.array(3).boolean(false).u32(64).nil();
            p.key(4).str("SNAPSHOT " + std::to_string(i + 1)).key(5).f32(120.0f).key(12).u32(0);
        }
        p.key(13).array(12);
        for (int s = 0; s < 12; ++s) p.boolean(true);
    });
}

Bytes form(const std::vector<std::pair<uint8_t, Bytes>>& sections) {
    UnitPacker p;
    p.str("jx-corvane").raw(Bytes(48, 0)).map(uint32_t(sections.size()));
    for (const auto& [key, bytes] : sections) p.u32(key).packed(bytes);
    return p.take();
}

Bytes loadedForm() {
    return form({{7, packed([](UnitPacker& p) { p.map(1).key(36).str("K52"); })},
                 {0, flowSection()},
                 {1, packed([](UnitPacker& p) { p.nil(); })},
                 {3, switchesSection()},
                 {4, assignmentsSection()},
                 {5, packed([](UnitPacker& p) { p.map(1).key(16).f32(120.0f); })},
                 {10, snapshotsSection()}});
}

// A form read back: its sections' objects by key.
class Read {
public:
    explicit Read(Bytes bytes) : bytes_(std::move(bytes)) {
        msgpack_unpacked_init(&u_);
        size_t off = 0;
        const char* d = reinterpret_cast<const char*>(bytes_.data());
        for (int i = 0; i < 3; ++i) {
            if (msgpack_unpack_next(&u_, d, bytes_.size(), &off) != MSGPACK_UNPACK_SUCCESS) return;
        }
        ok_ = u_.data.type == MSGPACK_OBJECT_MAP && off == bytes_.size();
    }
    ~Read() { msgpack_unpacked_destroy(&u_); }
    Read(const Read&) = delete;
    Read& operator=(const Read&) = delete;

    bool ok() const { return ok_; }
    const msgpack_object* section(uint64_t key) const { return ok_ ? at(&u_.data, key) : nullptr; }
    Bytes sectionBytes(uint64_t key) const {
        const msgpack_object* o = section(key);
        if (o == nullptr) return {};
        msgpack_sbuffer sb;
        msgpack_sbuffer_init(&sb);
        msgpack_packer pk;
        msgpack_packer_init(&pk, &sb, msgpack_sbuffer_write);
        msgpack_pack_object(&pk, *o);
        Bytes out(sb.data, sb.data + sb.size);
        msgpack_sbuffer_destroy(&sb);
        return out;
    }

    static const msgpack_object* at(const msgpack_object* map, uint64_t key) {
        if (map == nullptr || map->type != MSGPACK_OBJECT_MAP) return nullptr;
        for (uint32_t i = 0; i < map->via.map.size; ++i) {
            if (map->via.map.ptr[i].key.type == MSGPACK_OBJECT_POSITIVE_INTEGER && map->via.map.ptr[i].key.via.u64 == key)
                return &map->via.map.ptr[i].val;
        }
        return nullptr;
    }
    static const msgpack_object* item(const msgpack_object* array, uint32_t i) {
        if (array == nullptr || array->type != MSGPACK_OBJECT_ARRAY || i >= array->via.array.size) return nullptr;
        return &array->via.array.ptr[i];
    }
    static uint32_t size(const msgpack_object* o) {
        return o != nullptr && o->type == MSGPACK_OBJECT_ARRAY ? o->via.array.size : 0;
    }
    static int64_t num(const msgpack_object* o) {
        if (o == nullptr) return -1;
        if (o->type == MSGPACK_OBJECT_POSITIVE_INTEGER) return int64_t(o->via.u64);
        if (o->type == MSGPACK_OBJECT_BOOLEAN) return o->via.boolean ? 1 : 0;
        return -1;
    }

private:
    Bytes bytes_;
    msgpack_unpacked u_;
    bool ok_ = false;
};

using R = Read;

// One assignment of the assignment section, as the test compares them.
struct Assigned {
    uint32_t list, place, kind, slot, param;
    bool operator==(const Assigned&) const = default;
};

std::vector<Assigned> assignmentsOf(const Read& r) {
    std::vector<Assigned> out;
    const msgpack_object* lists = r.section(4);
    EXPECT_EQ(12u, R::size(lists));
    for (uint32_t n = 0; n < R::size(lists); ++n) {
        const msgpack_object* list = R::item(lists, n);
        for (uint32_t j = 0; j < R::size(list); ++j) {
            const msgpack_object* e = R::item(list, j);
            const msgpack_object* rec = R::at(e, 1);
            const uint32_t kind = uint32_t(R::num(R::at(rec, 4)));
            out.push_back({n, uint32_t(R::num(R::at(e, 0))), kind, uint32_t(R::num(R::at(rec, 5))),
                           kind == 0 ? uint32_t(R::num(R::at(R::at(rec, 6), 29))) : 0});
        }
    }
    return out;
}

// (kind, slot) of each entry of footswitch n's list in the switch section.
std::vector<std::pair<int64_t, int64_t>> switchOf(const Read& r, uint32_t n) {
    std::vector<std::pair<int64_t, int64_t>> out;
    const msgpack_object* list = R::item(R::at(r.section(3), 8), n - 1);
    for (uint32_t j = 0; j < R::size(list); ++j) {
        const msgpack_object* target = R::at(R::item(list, j), 11);
        out.emplace_back(R::num(R::at(target, 0)), R::num(R::at(target, 8)));
    }
    return out;
}

// The places each snapshot keeps controller values for, and the list's length.
std::vector<int64_t> valuePlaces(const Read& r, uint32_t snapshot, uint32_t* length = nullptr) {
    std::vector<int64_t> out;
    const msgpack_object* values = R::at(R::item(R::at(r.section(10), 10), snapshot), 2);
    if (length != nullptr) *length = R::size(values);
    for (uint32_t k = 0; k < R::size(values); ++k) {
        const int64_t place = R::num(R::item(R::item(values, k), 1));
        if (place != 64) out.push_back(place);
    }
    return out;
}

struct Unit {
    simunit::ServiceEndpoint endpoint{kService};
    simunit::NotifySource notify;
    EditorUnit model{endpoint, notify};
    uint16_t seq = 1;

    // Sends one request as the host does.
    void op(uint8_t code, const Bytes& args) {
        UnitPacker body;
        body.map(3).key(102).u32(seq++).key(100).u32(code).key(101).packed(args);
        const Bytes b = body.take();
        endpoint.feed(simunit::unitFrame(1, kService, b));
    }
    void assignSwitch(uint32_t sw, uint32_t slot, bool on = true) {
        op(on ? 56 : 57, packed([&](UnitPacker& p) { p.map(2).key(102).u32(sw - 1).key(98).u32(slot); }));
    }
    void assignParam(uint32_t slot, uint32_t param, uint32_t controller) {
        op(37, packed([&](UnitPacker& p) {
               p.map(6).key(98).u32(slot).key(29).boolean(true).key(26).u32(0).key(28).u32(param);
               p.key(74).u32(controller).key(71).u32(0);
           }));
    }
    void paramEnd(uint8_t code, uint32_t slot, uint32_t param, float v) {
        op(code, packed([&](UnitPacker& p) {
               p.map(5).key(98).u32(slot).key(29).boolean(true).key(26).u32(0).key(28).u32(param).key(119).f32(v);
           }));
    }
    void assignBypass(uint32_t slot, uint32_t controller) {
        op(37, packed([&](UnitPacker& p) {
               p.map(5).key(98).u32(slot).key(95).u32(5).key(96).u32(300).key(74).u32(controller).key(71).i32(0);
           }));
    }
    void changeModel(uint32_t slot, uint32_t model) {
        op(40, packed([&](UnitPacker& p) { p.map(2).key(98).u32(slot).key(100).map(1).key(25).u32(model); }));
    }
    void removeBlock(uint32_t slot) {
        op(28, packed([&](UnitPacker& p) { p.map(1).key(98).u32(slot); }));
    }
    void writeEditBuffer(const Bytes& form) {
        op(21, packed([&](UnitPacker& p) { p.map(1).key(110).raw(form); }));
    }
    void selectSnapshot(uint32_t n) {
        op(88, packed([&](UnitPacker& p) { p.map(1).key(92).u32(n); }));
    }
    void enable(uint32_t slot, bool on) {
        op(41, packed([&](UnitPacker& p) { p.map(2).key(98).u32(slot).key(59).boolean(on); }));
    }
    void followSnapshots(uint32_t slot, bool follows) {
        op(102, packed([&](UnitPacker& p) { p.map(2).key(98).u32(slot).key(59).boolean(follows); }));
    }
    void setting(uint16_t id, const std::function<void(UnitPacker&)>& value) {
        op(25, packed([&](UnitPacker& p) {
               p.map(2).key(118).u32(id).key(119);
               value(p);
           }));
    }
};

// The value each snapshot of a form read back holds at a place (-1: none).
float valueAt(const Read& r, uint32_t snapshot, int64_t place) {
    const msgpack_object* values = R::at(R::item(R::at(r.section(10), 10), snapshot), 2);
    for (uint32_t k = 0; k < R::size(values); ++k) {
        const msgpack_object* v = R::item(R::item(values, k), 2);
        if (R::num(R::item(R::item(values, k), 1)) == place && v != nullptr &&
            (v->type == MSGPACK_OBJECT_FLOAT32 || v->type == MSGPACK_OBJECT_FLOAT64))
            return float(v->via.f64);
    }
    return -1.0f;
}

TEST(EditorUnitForm, LoadedAssignmentsAreTheUnitsAndReadBackAsTheyCame) {
    Unit unit;
    const Bytes in = loadedForm();
    unit.model.setEditBuffer(in);
    ASSERT_TRUE(unit.model.editBufferIsForm());

    const EditorUnit::Switch fs1 = unit.model.footswitch(1);
    ASSERT_EQ(1u, fs1.items.size());
    EXPECT_EQ(1u, fs1.items[0].kind);
    EXPECT_EQ(1u, fs1.items[0].slot);
    EXPECT_EQ("Drive", fs1.items[0].label);
    EXPECT_EQ(5u, fs1.items[0].colour);
    EXPECT_TRUE(fs1.hasLabel);
    EXPECT_EQ("Lead", fs1.label);
    const EditorUnit::Switch fs2 = unit.model.footswitch(2);
    ASSERT_EQ(1u, fs2.items.size());
    EXPECT_EQ(2u, fs2.items[0].kind);
    EXPECT_EQ(1u, fs2.items[0].param);
    EXPECT_TRUE(fs2.items[0].modelParam);
    EXPECT_TRUE(fs2.momentary);
    EXPECT_EQ(1u, unit.model.controller(3, true, 0).controller);
    EXPECT_EQ(4u, unit.model.controller(2, true, 1).controller);
    EXPECT_EQ(Value::real(0.2f), unit.model.controller(2, true, 1).min);
    EXPECT_EQ(Value::real(0.8f), unit.model.controller(2, true, 1).max);
    EXPECT_EQ(2u, unit.model.block(2).bypassController);
    EXPECT_EQ(30u, unit.model.block(2).switchPosition);
    EXPECT_EQ(200u, unit.model.block(2).switchWait);
    EXPECT_TRUE(unit.model.block(2).overThreshold);
    EXPECT_EQ(3, unit.model.controllerCount());

    // Nothing changed since: the assignment sections and the snapshots'
    // values come back byte for byte, the global entry of FS4 included.
    const Read back(unit.model.editBuffer());
    const Read sent(in);
    ASSERT_TRUE(back.ok());
    for (uint64_t key : {3, 4, 10}) {
        SCOPED_TRACE(key);
        EXPECT_EQ(sent.sectionBytes(key), back.sectionBytes(key));
    }
}

TEST(EditorUnitForm, AssignmentsMadeAfterALoadAreInTheFormAfterAModelChange) {
    Unit unit;
    unit.model.setEditBuffer(loadedForm());
    unit.model.setModelType(777, 22);   // another kind of block: block 2's record starts afresh

    unit.assignSwitch(3, 4);                 // block 4's bypass on FS3
    unit.assignParam(1, 0, 2);               // block 1's parameter 0 on pedal 2
    unit.paramEnd(65, 1, 0, 0.1f);
    unit.paramEnd(66, 1, 0, 0.9f);
    unit.assignParam(5, 1, 5);               // block 5's parameter 1 on FS3 (controller 5)
    unit.op(58, packed([](UnitPacker& p) { p.map(2).key(102).u32(2).key(65).boolean(true); }));   // FS3 momentary
    unit.changeModel(2, 777);

    const Read r(unit.model.editBuffer());
    ASSERT_TRUE(r.ok());
    const std::vector<std::pair<int64_t, int64_t>> fs3 = {{1, 4}, {2, 5}};
    EXPECT_EQ(fs3, switchOf(r, 3));
    const msgpack_object* first = R::item(R::item(R::at(r.section(3), 8), 2), 0);
    EXPECT_EQ(1, R::num(R::at(first, 12)));   // momentary, on every entry of the switch
    EXPECT_EQ(1, R::num(R::at(R::item(R::item(R::at(r.section(3), 8), 2), 1), 12)));
    // Block 2's new model dropped its parameter on FS2 (controller 4), kept its pedal switch.
    EXPECT_TRUE(switchOf(r, 2).empty());
    EXPECT_EQ((std::vector<std::pair<int64_t, int64_t>>{{1, 1}}), switchOf(r, 1));
    const std::vector<Assigned> expected = {
        {1, 0, 0, 3, 0},   // as loaded, in its place
        {2, 1, 0, 1, 0},   // new: the first free place
        {2, 3, 2, 2, 0},   // pedal 2's switch on block 2: kept through the model change
        {5, 2, 0, 5, 1},   // new, on FS3, in the place block 2's parameter left
    };
    const std::vector<Assigned> got = assignmentsOf(r);
    EXPECT_EQ(expected.size(), got.size());
    for (const Assigned& a : expected) {
        EXPECT_NE(got.end(), std::find(got.begin(), got.end(), a)) << "list " << a.list << " slot " << a.slot;
    }
    const msgpack_object* pedal = R::at(R::item(R::item(r.section(4), 2), 0), 1);
    if (R::num(R::at(pedal, 4)) == 0) pedal = R::at(R::item(R::item(r.section(4), 2), 1), 1);
    EXPECT_EQ(30, R::num(R::at(pedal, 9)));
    EXPECT_EQ(1, R::num(R::at(pedal, 11)));
    // Every controlled parameter has a value in every snapshot; place 2 now
    // holds another parameter: the value block 2's parameter had there is not its.
    uint32_t length = 0;
    for (uint32_t s = 0; s < 4; ++s) {
        EXPECT_EQ((std::vector<int64_t>{0, 1, 2}), valuePlaces(r, s, &length));
        EXPECT_FLOAT_EQ(0.5f, valueAt(r, s, 2));
    }
    EXPECT_EQ(64u, length);
}

TEST(EditorUnitForm, ClearedAssignmentsStayGoneAfterAModelChange) {
    Unit unit;
    unit.model.setEditBuffer(loadedForm());
    unit.assignSwitch(1, 1, false);   // FS1 loses block 1
    unit.assignParam(3, 0, 0);        // pedal 1 loses block 3's parameter
    unit.assignBypass(2, 0);          // pedal 2 no longer switches block 2
    unit.changeModel(4, 555);

    const Read r(unit.model.editBuffer());
    ASSERT_TRUE(r.ok());
    EXPECT_TRUE(switchOf(r, 1).empty());
    EXPECT_EQ(R::num(R::item(R::at(r.section(3), 8), 0)), -1);   // nil: nothing on FS1
    const std::vector<Assigned> left = {{4, 2, 0, 2, 1}};
    EXPECT_EQ(left, assignmentsOf(r));
    EXPECT_EQ(std::vector<int64_t>{2}, valuePlaces(r, 0));
    EXPECT_EQ(1, unit.model.controllerCount());

    // A parameter assigned now takes the freed place 0 with its own value, not the old one.
    unit.assignParam(4, 1, 1);
    const Read again(unit.model.editBuffer());
    const std::vector<Assigned> now = {{1, 0, 0, 4, 1}, {4, 2, 0, 2, 1}};
    EXPECT_EQ(now, assignmentsOf(again));
    EXPECT_EQ((std::vector<int64_t>{0, 2}), valuePlaces(again, 0));
    EXPECT_FLOAT_EQ(unit.model.block(4).params[1].f, valueAt(again, 0, 0));
}

TEST(EditorUnitForm, ARemovedBlockTakesItsAssignmentsAlong) {
    Unit unit;
    unit.model.setEditBuffer(loadedForm());
    unit.removeBlock(2);
    EXPECT_EQ(0u, unit.model.controller(2, true, 1).controller);
    EXPECT_EQ(1, unit.model.controllerCount());
    const Read r(unit.model.editBuffer());
    const std::vector<Assigned> left = {{1, 0, 0, 3, 0}};
    EXPECT_EQ(left, assignmentsOf(r));
    EXPECT_TRUE(switchOf(r, 2).empty());
}

// A block placed or given a model holds every parameter and attribute of the
// model the unit knows, at its defaults; the form read back carries them.
TEST(EditorUnitForm, ANewModelHoldsEveryParameterOfItsDefinition) {
    Unit unit;
    unit.model.setEditBuffer(loadedForm());
    const std::vector<Value> params = {Value::real(0.5f), Value::integer(3), Value::boolean(true),
                                       Value::real(-12.0f), Value::real(2000.0f)};
    const std::vector<Value> attributes = {Value::integer(2)};
    unit.model.setModelDefaults(44, params, attributes);
    unit.model.setModelDefaults(45, {Value::real(1.0f)}, {});
    unit.changeModel(2, 44);
    EXPECT_EQ(params, unit.model.block(2).params);
    EXPECT_EQ(attributes, unit.model.block(2).attributes);
    // Into an emptied slot (op 39), and one model after another in the same slot.
    unit.removeBlock(3);
    unit.op(39, packed([&](UnitPacker& p) {
        p.map(2).key(98).u32(3).key(99).map(2).key(19).u32(6).key(20).map(3);
        p.key(24).map(3).key(23).boolean(false).key(25).i32(44).key(26).i32(-1).key(9).u32(1).key(10).boolean(true);
    }));
    EXPECT_EQ(44u, unit.model.block(3).model);
    EXPECT_EQ(params, unit.model.block(3).params);
    unit.changeModel(3, 45);
    EXPECT_EQ(std::vector<Value>{Value::real(1.0f)}, unit.model.block(3).params);
    EXPECT_TRUE(unit.model.block(3).attributes.empty());
    // The form read back takes the block in again as it is.
    unit.model.setEditBuffer(unit.model.editBuffer());
    EXPECT_EQ(params, unit.model.block(2).params);
    EXPECT_EQ(attributes, unit.model.block(2).attributes);
}

// A form whose block leaves out parameters of its model: the unit holds them
// at the model's defaults, as it holds a block placed anew.
TEST(EditorUnitForm, AFormsBlockIsCompletedFromItsModel) {
    Unit unit;
    unit.model.setEditBuffer(loadedForm());
    const simunit::EditorUnit::Block given = unit.model.block(2);
    ASSERT_TRUE(given.present);
    std::vector<Value> defaults = given.params;
    for (Value& v : defaults) v = Value::real(0.125f);
    defaults.push_back(Value::real(7.0f));
    defaults.push_back(Value::integer(9));
    unit.model.setModelDefaults(given.model, defaults, {Value::integer(4)});
    unit.model.setEditBuffer(loadedForm());
    std::vector<Value> expected = given.params;  // the form's own values stay
    expected.push_back(Value::real(7.0f));
    expected.push_back(Value::integer(9));
    EXPECT_EQ(expected, unit.model.block(2).params);
    std::vector<Value> attributes = given.attributes;
    if (attributes.empty()) attributes.push_back(Value::integer(4));
    EXPECT_EQ(attributes, unit.model.block(2).attributes);
}

// A knob turned on the panel edits the preset: the unit calls it modified.
// The preset keeps the slot its edit cursor is on: a form loaded puts the
// cursor there, and the form read back holds where it is now.
TEST(EditorUnitForm, TheEditCursorIsThePresetsOwn) {
    const auto withCursor = [](uint32_t slot) {
        return form({{7, packed([](UnitPacker& p) { p.map(1).key(36).str("K52"); })},
                     {0, flowSection()},
                     {6, packed([&](UnitPacker& p) { p.map(2).key(98).u32(slot).key(26).i32(0); })}});
    };
    Unit unit;
    unit.model.setEditBuffer(withCursor(4));
    EXPECT_EQ(4u, unit.model.cursor());
    unit.op(78, packed([](UnitPacker& p) { p.map(1).key(98).u32(2); }));
    EXPECT_EQ(2u, unit.model.cursor());
    const Read r(unit.model.editBuffer());
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(2, R::num(R::at(r.section(6), 98)));
    // Past the last slot: not a place the cursor can be.
    unit.model.setEditBuffer(withCursor(40));
    EXPECT_EQ(2u, unit.model.cursor());
}

TEST(EditorUnitForm, APanelKnobMarksThePresetModified) {
    Unit unit;
    unit.model.setEditBuffer(loadedForm());
    unit.model.setModified(false);
    simunit::AssignmentActs acts(unit.model, unit.notify);
    acts.knob(2, 0, true, Value::real(0.75f));
    EXPECT_TRUE(unit.model.modified());
}

TEST(EditorUnitForm, PanelAssignmentsMovesAndNewModelsReachTheForm) {
    Unit unit;
    unit.model.setEditBuffer(loadedForm());
    simunit::AssignmentActs acts(unit.model, unit.notify);
    acts.moveBypass(4, 0, 6);                                               // block 4's bypass onto FS6
    acts.assignController(5, true, 0, 2, Value::real(0.3f), Value::real(0.6f));   // pedal 2
    acts.bypassOnToe(1, 1, 40, 100, 1);   // block 1's bypass from FS1 onto pedal 1's toe
    acts.blockMoved(3, 4);                // blocks 3 and 4 change places, assignments along
    acts.newModel(2, 999);                // block 2's parameter on FS2 goes, its pedal switch stays

    const Read r(unit.model.editBuffer());
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(-1, R::num(R::item(R::at(r.section(3), 8), 0)));   // FS1: nothing left
    EXPECT_TRUE(switchOf(r, 2).empty());
    EXPECT_EQ((std::vector<std::pair<int64_t, int64_t>>{{1, 3}}), switchOf(r, 6));
    const std::vector<Assigned> expected = {
        {1, 0, 0, 4, 0},   // loaded at place 0 for block 3, which now sits in slot 4
        {1, 2, 2, 1, 0},   // block 1 on pedal 1's toe
        {2, 1, 0, 5, 0},   // block 5's parameter on pedal 2
        {2, 3, 2, 2, 0},   // block 2 still on pedal 2's toe
    };
    EXPECT_EQ(expected, assignmentsOf(r));
    const msgpack_object* toe = R::at(R::item(R::item(r.section(4), 1), 1), 1);
    EXPECT_EQ(40, R::num(R::at(toe, 9)));
    EXPECT_EQ(100, R::num(R::at(toe, 10)));
    EXPECT_EQ(1, R::num(R::at(toe, 11)));
    EXPECT_EQ((std::vector<int64_t>{0, 1}), valuePlaces(r, 3));
}

TEST(EditorUnitForm, TheFormReadBackLoadsIntoTheSameAssignments) {
    Unit first;
    first.model.setEditBuffer(loadedForm());
    first.assignSwitch(3, 4);
    first.assignParam(1, 0, 2);
    first.paramEnd(65, 1, 0, 0.1f);
    first.assignSwitch(1, 1, false);
    const Bytes saved = first.model.editBuffer();

    // Written into another unit as the editor writes its edit buffer (op 21).
    Unit second;
    second.writeEditBuffer(saved);
    ASSERT_TRUE(second.model.editBufferIsForm());
    EditorUnit::Assignments a = first.model.assignments();
    const EditorUnit::Assignments b = second.model.assignments();
    // A switch's own settings travel on its entries: FS1, left with its
    // custom label and nothing on it, has none to carry them.
    std::erase_if(a.switches, [](const auto& kv) { return kv.second.items.empty(); });
    ASSERT_EQ(a.switches.size(), b.switches.size());
    for (const auto& [n, sw] : a.switches) {
        SCOPED_TRACE(n);
        const EditorUnit::Switch& other = b.switches.at(n);
        ASSERT_EQ(sw.items.size(), other.items.size());
        for (size_t i = 0; i < sw.items.size(); ++i) {
            EXPECT_EQ(sw.items[i].kind, other.items[i].kind);
            EXPECT_EQ(sw.items[i].slot, other.items[i].slot);
            EXPECT_EQ(sw.items[i].param, other.items[i].param);
            EXPECT_EQ(sw.items[i].target, other.items[i].target);
        }
        EXPECT_EQ(sw.momentary, other.momentary);
        EXPECT_EQ(sw.label, other.label);
    }
    ASSERT_EQ(a.controllers.size(), b.controllers.size());
    for (const auto& [key, c] : a.controllers) {
        EXPECT_EQ(c.controller, b.controllers.at(key).controller);
        EXPECT_EQ(c.min, b.controllers.at(key).min);
        EXPECT_EQ(c.max, b.controllers.at(key).max);
    }
    EXPECT_EQ(Value::real(0.1f), second.model.controller(1, true, 0).min);
    EXPECT_EQ(a.toeSwitches.size(), b.toeSwitches.size());
    EXPECT_EQ(first.model.controllerCount(), second.model.controllerCount());
    // And it reads back the same, places and snapshot values included.
    EXPECT_EQ(saved, second.model.editBuffer());
}

TEST(EditorUnitForm, OddAssignmentEntriesLoadWithoutHarm) {
    // Section 4: a place beyond 63, a place named twice, an entry that is not
    // a map, an unknown kind, a record without a parameter reference.
    const Bytes odd = packed([](UnitPacker& p) {
        p.array(13);
        p.nil();
        p.array(4);
        paramRecord(p, 70, 1, 0.0f, 1.0f, 3, 0);
        paramRecord(p, 0, 1, 0.0f, 1.0f, 3, 1);
        p.u32(5);
        p.map(2).key(0).u32(9).key(1).map(3).key(0).u32(1).key(4).u32(1).key(5).u32(0);
        p.array(2);
        paramRecord(p, 0, 2, 0.0f, 1.0f, 1, 0);
        p.map(2).key(0).u32(4).key(1).map(3).key(0).u32(2).key(4).u32(0).key(5).u32(1);
        for (int n = 3; n < 12; ++n) p.nil();
        p.array(1);
        paramRecord(p, 5, 1, 0.0f, 1.0f, 4, 0);   // a 13th list: no controller of the unit
    });
    Unit unit;
    unit.model.setEditBuffer(form({{0, flowSection()}, {4, odd}, {10, snapshotsSection()}}));
    ASSERT_TRUE(unit.model.editBufferIsForm());
    EXPECT_EQ(1u, unit.model.controller(3, true, 1).controller);
    EXPECT_EQ(2u, unit.model.controller(1, true, 0).controller);
    EXPECT_EQ(0u, unit.model.controller(3, true, 0).controller);
    EXPECT_EQ(0u, unit.model.controller(4, true, 0).controller);

    const Read r(unit.model.editBuffer());
    ASSERT_TRUE(r.ok());
    const std::vector<Assigned> got = assignmentsOf(r);
    ASSERT_EQ(4u, got.size());
    // Every place once; the first holder of place 0 keeps it and its values.
    std::set<uint32_t> places;
    for (const Assigned& a : got) EXPECT_TRUE(places.insert(a.place).second) << a.place;
    EXPECT_NE(got.end(), std::find(got.begin(), got.end(), Assigned{1, 0, 0, 3, 1}));
    EXPECT_NE(got.end(), std::find(got.begin(), got.end(), Assigned{1, 9, 1, 0, 0}));   // unknown kind, as it came
    EXPECT_EQ((std::vector<int64_t>{0, 1}), valuePlaces(r, 1));
    EXPECT_FLOAT_EQ(0.7f, valueAt(r, 1, 0));
    EXPECT_EQ(nullptr, r.section(3));   // the form had no switch section: none is made up
}

// Sections of the wrong shape load without harm, and what the unit makes of
// them reads back the same after a second load.
TEST(EditorUnitForm, MisshapenSectionsLoadAndSettle) {
    using Build = std::function<void(UnitPacker&)>;
    const std::vector<std::pair<const char*, std::pair<Build, Build>>> cases = {
        {"nil", {[](UnitPacker& p) { p.nil(); }, [](UnitPacker& p) { p.nil(); }}},
        {"scalars", {[](UnitPacker& p) { p.u32(5); }, [](UnitPacker& p) { p.str("x"); }}},
        {"swapped", {[](UnitPacker& p) { p.array(1).nil(); }, [](UnitPacker& p) { p.map(1).key(1).nil(); }}},
        {"lists of the wrong kind",
         {[](UnitPacker& p) { p.map(1).key(8).map(1).key(0).nil(); },
          [](UnitPacker& p) { p.array(3).str("x").u32(7).array(2).nil().map(1).key(0).u32(1); }}},
        {"entries of the wrong kind",
         {[](UnitPacker& p) {
              p.map(1).key(8).array(10).array(3).nil().u32(5).map(1).key(11).u32(5);
              p.array(2);
              p.map(1).key(11).map(2).key(0).u32(1).key(8).i32(-3);
              p.map(2).key(11).map(3).key(0).u32(2).key(8).u32(4).key(9).u32(1).key(13).boolean(true);
              for (int n = 3; n <= 10; ++n) p.array(1).map(1).key(11).map(2).key(0).u32(1).key(8).u32(12);
          },
          [](UnitPacker& p) {
              p.array(2).array(2).map(2).key(0).i32(-1).key(1).map(0).map(2).key(0).u32(3).key(1).map(2).key(4).u32(0).key(5).f32(2.0f);
              p.array(1).map(2).key(0).u32(63).key(1).map(4).key(0).u32(2).key(4).u32(2).key(5).u32(11).key(9).u32(1);
          }}},
    };
    for (const auto& [name, build] : cases) {
        SCOPED_TRACE(name);
        Unit unit;
        unit.model.setEditBuffer(form({{0, flowSection()}, {3, packed(build.first)}, {4, packed(build.second)},
                                       {10, snapshotsSection()}}));
        ASSERT_TRUE(unit.model.editBufferIsForm());
        const Bytes once = unit.model.editBuffer();
        ASSERT_TRUE(Read(once).ok());
        Unit again;
        again.model.setEditBuffer(once);
        EXPECT_EQ(once, again.model.editBuffer());
    }
}

// A store (op 71) goes into the library's slot with the name sent; one into
// another slot than the one played plays that slot from then on, reported
// stored (5) and then playing (4).
TEST(EditorUnitForm, AStoreGoesIntoTheLibraryAndPlaysOnFromItsSlot) {
    Unit u;
    simunit::ServiceEndpoint libraryEnd{2};
    simunit::LibrarianUnit library{libraryEnd, &u.notify};
    library.addSetlist("Factory", 4);
    library.addSetlist("User", 4);
    u.model.setPresetSource([&](int32_t s, int32_t p, std::string& name, Bytes& form) {
        return library.play(s, p, name, form);
    });
    u.model.setPresetSink([&](int32_t s, int32_t p, const std::string& name, const Bytes& form) {
        library.setPreset(uint32_t(s), uint32_t(p), name, form);
    });
    std::vector<uint32_t> codes;
    u.notify.setSender([&](Bytes frame) {
        msgpack_unpacked m;
        msgpack_unpacked_init(&m);
        size_t off = 0;
        if (frame.size() > 8 &&
            msgpack_unpack_next(&m, reinterpret_cast<const char*>(frame.data() + 8), frame.size() - 8, &off) ==
                MSGPACK_UNPACK_SUCCESS &&
            m.data.type == MSGPACK_OBJECT_MAP)
            for (uint32_t i = 0; i < m.data.via.map.size; ++i)
                if (m.data.via.map.ptr[i].key.via.u64 == 105) codes.push_back(uint32_t(m.data.via.map.ptr[i].val.via.u64));
        msgpack_unpacked_destroy(&m);
    });
    u.model.setEditBuffer(loadedForm());
    ASSERT_FALSE(u.model.editBuffer().empty());
    u.model.setModified(true);
    const auto store = [&](uint32_t setlist, uint32_t preset, const char* name) {
        codes.clear();
        u.op(71, packed([&](UnitPacker& p) { p.map(3).key(107).u32(setlist).key(108).u32(preset).key(109).str(name); }));
    };
    int32_t setlist = -1, preset = -1;
    u.model.location(setlist, preset);
    store(uint32_t(setlist), uint32_t(preset), "Here");
    EXPECT_EQ(std::vector<uint32_t>{5}, codes);
    EXPECT_FALSE(u.model.modified());

    u.model.setModified(true);
    store(1, 2, "There");
    EXPECT_EQ((std::vector<uint32_t>{5, 4}), codes);
    EXPECT_EQ("There", library.setlists().at(1).presets.at(2).name);
    EXPECT_EQ(u.model.editBuffer(), library.setlists().at(1).presets.at(2).form);
    u.model.location(setlist, preset);
    EXPECT_EQ(1, setlist);
    EXPECT_EQ(2, preset);
    EXPECT_FALSE(u.model.modified());
    EXPECT_EQ("There", u.model.presetName());
}

}  // namespace

namespace {

// Four snapshots, each given its own value of a parameter on the snapshot
// controller, its own on/off state of a block and its own tempo: each
// selected gives them back, on the blocks and in the form read back.
TEST(EditorUnitSnapshots, EachSnapshotGivesBackWhatWasSetInIt) {
    Unit unit;
    unit.model.setEditBuffer(loadedForm());
    unit.assignParam(1, 0, EditorUnit::kSnapshotController);   // block 1's parameter 0 on snapshots
    unit.setting(14, [](UnitPacker& p) { p.u32(0); });         // tempo per snapshot
    struct Set {
        float drive;
        bool on;
        float tempo;
    };
    const Set sets[4] = {{0.62f, true, 100.0f}, {0.30f, false, 130.0f}, {0.80f, false, 90.0f}, {0.50f, true, 140.0f}};
    for (uint32_t n = 0; n < 4; ++n) {
        unit.selectSnapshot(n);
        unit.paramEnd(30, 1, 0, sets[n].drive);
        unit.enable(2, sets[n].on);
        unit.setting(16, [&](UnitPacker& p) { p.f32(sets[n].tempo); });
    }
    // A parameter without a controller and a block that does not follow the
    // snapshots keep what they were last given.
    unit.paramEnd(30, 4, 1, 0.9f);
    unit.followSnapshots(3, false);
    unit.enable(3, false);
    EXPECT_EQ(Value(), unit.model.snapshotValue(0, 4, true, 1));

    for (uint32_t n : {2u, 0u, 3u, 1u, 0u}) {
        SCOPED_TRACE(n);
        unit.selectSnapshot(n);
        EXPECT_EQ(n, unit.model.currentSnapshot());
        EXPECT_EQ(Value::real(sets[n].drive), unit.model.block(1).params[0]);
        EXPECT_EQ(sets[n].on, unit.model.block(2).enabled);
        EXPECT_EQ(Value::real(sets[n].tempo), unit.model.tempo());
        EXPECT_EQ(Value::real(0.9f), unit.model.block(4).params[1]);
        EXPECT_FALSE(unit.model.block(3).enabled);
        const Read r(unit.model.editBuffer());
        ASSERT_TRUE(r.ok());
        EXPECT_EQ(int64_t(n), R::num(R::at(r.section(10), 6)));
        EXPECT_FALSE(R::num(R::item(R::at(r.section(10), 13), 3)) == 1) << "block 3 follows no snapshot";
        for (uint32_t k = 0; k < 4; ++k) {
            // The new assignment took the first free place, 1.
            EXPECT_FLOAT_EQ(sets[k].drive, valueAt(r, k, 1)) << "snapshot " << k;
            const msgpack_object* tempo = R::at(R::item(R::at(r.section(10), 10), k), 5);
            ASSERT_TRUE(tempo != nullptr && tempo->type == MSGPACK_OBJECT_FLOAT32);
            EXPECT_FLOAT_EQ(sets[k].tempo, float(tempo->via.f64));
            EXPECT_EQ(sets[k].on, unit.model.snapshotEnabled(k, 2));
        }
        // The pedal's parameter holds the value it had in every snapshot.
        EXPECT_FLOAT_EQ(0.7f, valueAt(r, n, 0));
    }
    // The form read back loads into another unit with the same snapshots.
    Unit other;
    other.model.setEditBuffer(unit.model.editBuffer());
    for (uint32_t k = 0; k < 4; ++k) EXPECT_EQ(Value::real(sets[k].drive), other.model.snapshotValue(k, 1, true, 0));
}

TEST(EditorUnitSnapshots, WhatASelectionLeavesAlone) {
    struct Case {
        const char* name;
        int32_t tempoMode;   // setting 14
        int32_t edits;       // setting 73: 1 keeps no edit in the snapshot
        uint32_t controller;
    };
    const Case cases[] = {
        {"tempo per preset", 1, 0, EditorUnit::kSnapshotController},
        {"global tempo", 2, 0, EditorUnit::kSnapshotController},
        {"edits not kept", 0, 1, EditorUnit::kSnapshotController},
        {"a pedal's parameter", 0, 0, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Unit unit;
        unit.model.setEditBuffer(loadedForm());
        unit.assignParam(1, 0, c.controller);
        unit.setting(14, [&](UnitPacker& p) { p.i32(c.tempoMode); });
        unit.setting(73, [&](UnitPacker& p) { p.i32(c.edits); });
        unit.setting(15, [](UnitPacker& p) { p.f32(77.0f); });
        unit.selectSnapshot(1);
        unit.paramEnd(30, 1, 0, 0.25f);
        unit.enable(2, false);
        unit.setting(16, [](UnitPacker& p) { p.f32(133.0f); });
        unit.selectSnapshot(0);
        const bool onSnapshots = c.controller == EditorUnit::kSnapshotController;
        EXPECT_EQ(Value::real(onSnapshots ? 0.5f : 0.25f), unit.model.block(1).params[0]);
        EXPECT_TRUE(unit.model.block(2).enabled);
        EXPECT_EQ(Value::real(c.tempoMode == 2 ? 77.0f : c.tempoMode == 1 ? 133.0f : 120.0f), unit.model.tempo());
        unit.selectSnapshot(1);
        const bool kept = c.edits == 0;
        EXPECT_EQ(Value::real(onSnapshots && !kept ? 0.5f : 0.25f), unit.model.block(1).params[0]);
        EXPECT_EQ(!kept, unit.model.block(2).enabled);
    }
    // The preset's tempo is the preset's: typed, the preset is modified; the
    // global tempo and the tempo mode are the unit's own.
    Unit unit;
    unit.model.setEditBuffer(loadedForm());
    unit.setting(14, [](UnitPacker& p) { p.i32(2); });
    unit.setting(15, [](UnitPacker& p) { p.f32(90.0f); });
    EXPECT_FALSE(unit.model.modified());
    EXPECT_EQ(Value::real(90.0f), unit.model.tempo());
    unit.setting(16, [](UnitPacker& p) { p.f32(133.0f); });
    EXPECT_TRUE(unit.model.modified());
}

}  // namespace

namespace {

// Every change to the preset marks it modified; reading it, and the unit's
// own settings, do not.
TEST(EditorUnitSnapshots, ChangesToThePresetMarkItModified) {
    const auto map = [](const std::function<void(UnitPacker&)>& f) { return packed(f); };
    struct Case {
        const char* name;
        uint8_t op;
        Bytes args;
        bool modifies;
    };
    const Case cases[] = {
        {"read back", 22, map([](UnitPacker& p) { p.nil(); }), false},
        {"global tempo", 25, map([](UnitPacker& p) { p.map(2).key(118).u32(15).key(119).f32(90.0f); }), false},
        {"tempo mode", 25, map([](UnitPacker& p) { p.map(2).key(118).u32(14).key(119).u32(0); }), false},
        {"preset tempo", 25, map([](UnitPacker& p) { p.map(2).key(118).u32(16).key(119).f32(90.0f); }), true},
        {"controller", 37, map([](UnitPacker& p) {
             p.map(6).key(98).u32(1).key(29).boolean(true).key(26).u32(0).key(28).u32(0).key(74).u32(11).key(71).u32(0);
         }), true},
        {"route", 42, map([](UnitPacker& p) { p.map(2).key(98).u32(0).key(51).u32(2); }), true},
        {"footswitch", 56, map([](UnitPacker& p) { p.map(2).key(102).u32(3).key(98).u32(4); }), true},
        {"momentary", 58, map([](UnitPacker& p) { p.map(2).key(102).u32(2).key(65).boolean(true); }), true},
        {"minimum", 65, map([](UnitPacker& p) {
             p.map(5).key(98).u32(3).key(29).boolean(true).key(26).u32(0).key(28).u32(0).key(119).f32(0.1f);
         }), true},
        {"snapshot", 88, map([](UnitPacker& p) { p.map(1).key(92).u32(2); }), true},
        {"snapshot name", 89, map([](UnitPacker& p) { p.map(2).key(92).u32(1).key(109).str("Lead"); }), true},
        {"snapshot colour", 98, map([](UnitPacker& p) { p.map(2).key(92).u32(1).key(66).u32(3); }), true},
        {"snapshot bypass", 102, map([](UnitPacker& p) { p.map(2).key(98).u32(2).key(59).boolean(false); }), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Unit unit;
        unit.model.setEditBuffer(loadedForm());
        unit.model.setModified(false);
        unit.op(c.op, c.args);
        EXPECT_EQ(c.modifies, unit.model.modified());
    }
}

}  // namespace

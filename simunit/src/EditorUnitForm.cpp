// The Editor model's edit buffer as a form: what it adopts from one, and the
// form it gives back (blocks, switches, assignments, snapshots).
#include "simunit/EditorUnit.h"

#include <msgpack.h>

#include <algorithm>
#include <iterator>
#include <utility>

#include "EditorUnitWire.h"

namespace simunit {

using namespace editorwire;

// Converts between the packed bytes of an edit buffer and the model's blocks, switches,
// controllers and snapshots. On the way in the blocks come first, then the switches and
// assignments that name them by slot, then the snapshot values that name assignments by place, so
// each step reads what the one before it stored. On the way out one plan hands out the places and
// the sections are rebuilt around the buffer's own bytes, which carries through content the model
// has no fields for. A buffer without a usable block section is not treated as a form and is given
// back unchanged.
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
        // The preset keeps the slot its edit cursor is on.
        if (section.key == 6) {
            if (const msgpack_object* slot = find(args.root(), 98); slot != nullptr && num(slot) >= 0 && num(slot) < kSlots)
                cursor_ = uint32_t(num(slot));
        }
        if (section.key != 0 || flow) continue;
        const msgpack_object* slots = find(args.root(), 22);
        // Returning here leaves editBufferIsForm_ false and blocks_ untouched, but tempo, cursor
        // and snapshots from sections ahead of this one have already been taken.
        if (slots == nullptr || slots->type != MSGPACK_OBJECT_ARRAY || find(args.root(), 21) == nullptr) return;
        // The slots are built aside and copied over as a whole, so a form with fewer than kSlots
        // records leaves the remaining slots as default blocks, not as whatever the previous form
        // had there.
        Block next[kSlots];
        for (uint32_t i = 0; i < uint32_t(kSlots) && i < slots->via.array.size; ++i) {
            next[i] = readRecord(slots->via.array.ptr[i], int(i));
            completeFromModelLocked(next[i]);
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
        // The first section of each key that has bytes is the one used. If there is none, the
        // empty buffer is still passed on, because adoptAssignmentsLocked must run to clear the
        // lists of the previous form.
        std::vector<uint8_t>* into = section.key == 3 ? &switchBytes : section.key == 4 ? &assignmentBytes : nullptr;
        if (into != nullptr && into->empty()) into->assign(editBuffer_.begin() + long(section.begin), editBuffer_.begin() + long(section.end));
    }
    Args switches(std::move(switchBytes));
    Args assignments(std::move(assignmentBytes));
    adoptAssignmentsLocked(switches.root(), assignments.root());
    // The snapshots' values name parameters by the assignments' places.
    std::vector<uint8_t> snapshotBytes;
    for (const auto& section : layout.sections) {
        if (section.key == 10 && snapshotBytes.empty())
            snapshotBytes.assign(editBuffer_.begin() + long(section.begin), editBuffer_.begin() + long(section.end));
    }
    Args snapshots(std::move(snapshotBytes));
    adoptSnapshotValuesLocked(snapshots.root());
}

// A block holds every parameter and attribute of its model: those a form
// leaves out take the model's defaults, as a block placed anew does.
void EditorUnit::completeFromModelLocked(Block& b) const {
    if (!b.present) return;
    const auto known = modelDefaults_.find(b.model);
    if (known == modelDefaults_.end()) return;
    const auto& [params, attributes] = known->second;
    // Filling goes by position: the form's values count as the first ones in the model's order and
    // only the tail is added. With 3 values read and 5 defaults, defaults 3 and 4 (counted from
    // zero) are appended.
    for (size_t i = b.params.size(); i < params.size(); ++i) b.params.push_back(params[i]);
    for (size_t i = b.attributes.size(); i < attributes.size(); ++i) b.attributes.push_back(attributes[i]);
}

void EditorUnit::adoptSnapshotValuesLocked(const msgpack_object* section) {
    // Turns the controllers around, from place to parameter. A controller whose formSlot is -1 is
    // not in here, so no value of the form can reach it and it takes the parameter's present value
    // further down.
    std::map<uint32_t, ControllerKey> byPlace;
    for (const auto& [key, c] : controllers_) {
        if (c.formSlot >= 0) byPlace[uint32_t(c.formSlot)] = key;
    }
    const msgpack_object* list = find(section, 10);
    for (uint32_t i = 0; i < 4; ++i) {
        SnapshotState& st = snapshotStates_[i];
        // All four states start afresh, even those the form has no entry for, so nothing from an
        // earlier form stays behind.
        st = SnapshotState();
        const msgpack_object* e = list != nullptr && list->type == MSGPACK_OBJECT_ARRAY && i < list->via.array.size
                                      ? &list->via.array.ptr[i]
                                      : nullptr;
        const msgpack_object* values = find(e, 2);
        for (uint32_t k = 0; values != nullptr && values->type == MSGPACK_OBJECT_ARRAY && k < values->via.array.size; ++k) {
            const msgpack_object& v = values->via.array.ptr[k];
            // Entries of another shape are skipped, and so are those whose place no controller
            // holds. If two values reach the same parameter, the first one stands.
            if (v.type != MSGPACK_OBJECT_ARRAY || v.via.array.size != 3 || !isInteger(&v.via.array.ptr[1])) continue;
            auto at = byPlace.find(uint32_t(num(&v.via.array.ptr[1])));
            if (at != byPlace.end() && st.values.count(at->second) == 0)
                st.values[at->second] = SnapshotValue{valueOf(&v.via.array.ptr[2]), flag(&v.via.array.ptr[0])};
        }
        // A controlled parameter the snapshot holds nothing for keeps its value now.
        for (const auto& [key, c] : controllers_) {
            if (st.values.count(key) == 0) st.values[key] = SnapshotValue{paramLocked(key), false};
        }
        const msgpack_object* states = find(e, 3);
        for (int s = 0; s < kSlots; ++s) {
            const msgpack_object* entry = states != nullptr && states->type == MSGPACK_OBJECT_ARRAY &&
                                                  uint32_t(s) < states->via.array.size
                                              ? &states->via.array.ptr[s]
                                              : nullptr;
            // The second element of the pair is the block's state. A missing or misshapen entry
            // falls back to the block's own state, which is one reason blocks_ must be filled
            // before this method runs.
            st.enabled[s] = entry != nullptr && entry->type == MSGPACK_OBJECT_ARRAY && entry->via.array.size == 2
                                ? flag(&entry->via.array.ptr[1])
                                : blocks_[s].enabled;
        }
    }
    const msgpack_object* follows = find(section, 13);
    for (int s = 0; s < kSlots; ++s) {
        // The flag is true unless the list holds a false for that slot: with a list of 3 flags,
        // slots 3 and up all become true.
        blocks_[s].snapshotBypass = follows == nullptr || follows->type != MSGPACK_OBJECT_ARRAY ||
                                    uint32_t(s) >= follows->via.array.size || flag(&follows->via.array.ptr[s]);
    }
}

// Rebuilds switches_, controllers_ and otherAssignments_ from nothing. Each accepted record goes
// one of three ways: kind 0 becomes a parameter's controller, kind 2 becomes settings on a block,
// and the rest is kept as packed bytes for writing back. It needs blocks_ filled already, since a
// kind 2 record for an empty slot lands in the third group.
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
                // The range is tested on the signed value, before the casts to uint32_t, so a
                // negative place cannot turn into a large one. A record that fails here is not
                // kept at all.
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
                    // -1 means the controller has no place of its own; slotPlanLocked then finds
                    // it a free one.
                    c.formSlot = ownPlace ? int32_t(place) : -1;
                    // The key is slot, model parameter or not, and parameter number; the middle
                    // part is tag 41 inverted. Two records for the same parameter share a key, so
                    // the later one replaces the earlier.
                    controllers_[std::make_tuple(uint32_t(slot), !flag(find(ref, 41)), uint32_t(num(find(ref, 29))))] = c;
                } else if (kind == 2 && (controller == 1 || controller == 2) && slot > 0 && slot < kSlots - 1 &&
                           blocks_[slot].present) {
                    // These settings live in the block itself and the place is not stored, so
                    // slotPlanLocked gives the block a free place each time the form is written.
                    Block& b = blocks_[slot];
                    b.bypassController = controller;
                    b.switchPosition = uint32_t(num(find(record, 9)));
                    b.switchWait = uint32_t(num(find(record, 10)));
                    b.overThreshold = flag(find(record, 11));
                } else {
                    // The list number and place are kept beside the bytes, so that the record goes
                    // back into the same list and, if nobody else holds it, the same place.
                    otherAssignments_.push_back({n, uint32_t(place), repack(*record)});
                }
            }
        }
    }
    const msgpack_object* lists = switches != nullptr && switches->type == MSGPACK_OBJECT_MAP ? find(switches, 8) : nullptr;
    if (lists == nullptr || lists->type != MSGPACK_OBJECT_ARRAY) return;
    // Switches are numbered from 1 but stored from 0, so switch 3 is read from element 2. A switch
    // with no usable entry gets no element in switches_.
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
            // Kind 1 needs only a valid slot, while kind 2 needs a reference map as well. For
            // anything else the whole target is kept in i.target, and its being non-empty is what
            // later tells switchesSectionLocked to write those bytes instead of the fields.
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

// Hands out distinct places below kMaxControllers in order of claim: places the controllers had in
// the form, places of the kept records, then free ones for new controllers, for block switches and
// for kept records that lost theirs. When places run out, the later claimants get none and
// assignmentsSectionLocked leaves them out.
EditorUnit::SlotPlan EditorUnit::slotPlanLocked() const {
    SlotPlan plan;
    std::set<uint32_t> used;
    // Places from the loaded form first: nothing assigned since may take one.
    for (const auto& [key, c] : controllers_) {
        if (c.controller == 0 || c.formSlot < 0 || c.formSlot >= kMaxControllers) continue;
        if (used.insert(uint32_t(c.formSlot)).second) plan.controllers[key] = uint32_t(c.formSlot);
    }
    // Runs parallel to otherAssignments_, index for index. A record whose place is already used
    // stays at -1 until the last loop, and still does after it if nothing is free.
    plan.others.assign(otherAssignments_.size(), -1);
    for (size_t i = 0; i < otherAssignments_.size(); ++i) {
        if (used.insert(otherAssignments_[i].slot).second) plan.others[i] = int32_t(otherAssignments_[i].slot);
    }
    uint32_t next = 0;
    // Gives the lowest free place, or -1 when all are used. With 0 and 2 used, it returns 1 and
    // then 3. The counter can keep moving forward because nothing is ever removed from the used
    // set.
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
    // The position in the array is the switch's number, so there must be nine elements; a switch
    // without items holds its position with nil.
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
            // The map size has to match the keys written after it: 10 to 16 make seven. Key 10 is
            // numbered anew from the item's position in the list.
            lists.map(7).key(10).u32(j).key(11);
            if (!i.target.empty()) {
                lists.packed(i.target);
            } else {
                // A kind 2 target has six keys, 0 and 5 to 9; other kinds written here have five,
                // without the parameter reference under 9.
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
            // A controller with no place in the plan, because its number is 0 or no place was
            // left, is not written.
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
            // Nine keys follow: 0 to 5, then 9, 10 and 11. The minimum and maximum are nil here.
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
    // The remainder keeps the index within the four snapshots: 5 becomes 1.
    currentSnapshot_ = uint32_t(num(find(section, 6))) % 4;
    const msgpack_object* list = find(section, 10);
    if (list == nullptr || list->type != MSGPACK_OBJECT_ARRAY) return;
    for (uint32_t i = 0; i < 4 && i < list->via.array.size; ++i) {
        const msgpack_object& e = list->via.array.ptr[i];
        if (e.type != MSGPACK_OBJECT_MAP) continue;
        snapshots_[i].name = text(find(&e, 4));
        snapshots_[i].colour = uint32_t(num(find(&e, 12)));
        snapshotTempo_[i] = realOf(find(&e, 5), 120.0f);
        // The whole entry is kept because snapshotsSectionLocked rebuilds from it, which is how
        // tags without a field of their own survive. An entry that is not a map leaves this
        // snapshot as it was.
        snapshotEntries_[i] = repack(e);
    }
}

// Section 10 with the current snapshot and each snapshot's name, colour,
// tempo, controller values and block states as the model holds them.
std::vector<uint8_t> EditorUnit::snapshotsSectionLocked(const msgpack_object* section, const SlotPlan& plan) const {
    // Each snapshot's values [state, place, value] by place, free entries after them.
    std::map<uint32_t, ControllerKey> byPlace;
    // These places must come from the same plan as section 4, or the values would belong to other
    // parameters when the form is read again.
    for (const auto& [key, place] : plan.controllers) byPlace[place] = key;
    auto controllerValues = [&](Pack& q, const SnapshotState& st, uint32_t length) {
        // The list keeps its old length and grows only when there are more controllers than
        // entries. A length of 5 with two controllers gives two values and three free entries; a
        // length of 1 gives two values.
        q.array(std::max<uint32_t>(length, uint32_t(byPlace.size())));
        for (const auto& [place, key] : byPlace) {
            auto v = st.values.find(key);
            q.array(3).boolean(v != st.values.end() && v->second.fsEnabled).u32(place);
            q.value(v != st.values.end() ? v->second.value : paramLocked(key));
        }
        for (size_t k = byPlace.size(); k < length; ++k) q.array(3).boolean(false).u32(64).nil();
    };
    auto blockStates = [&](Pack& q, const SnapshotState& st) {
        q.array(kSlots);
        for (int s = 0; s < kSlots; ++s) {
            // The first and last slots and empty ones are written as true, whatever the snapshot
            // holds for them.
            const bool block = s != 0 && s != kSlots - 1 && blocks_[s].present;
            q.array(2).boolean(false).boolean(!block || st.enabled[s]);
        }
    };
    // The callback returns true once it has written the tag's value itself, and false to leave
    // that value to repackMap.
    return repackMap(*section, [&](uint64_t tag, Pack& p) {
        if (tag == 6) {
            p.u32(currentSnapshot_);
            return true;
        }
        if (tag == 13) {
            p.array(kSlots);
            for (int s = 0; s < kSlots; ++s) {
                const bool block = s != 0 && s != kSlots - 1 && blocks_[s].present;
                p.boolean(!block || blocks_[s].snapshotBypass);
            }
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
            // The entry kept in the model goes before the section's own, which serves when none
            // was kept. The pointers taken from it below are used inside the callback, so it has
            // to outlive the repackMap call.
            Args entry(snapshotEntries_[i].empty() ? repack(e) : snapshotEntries_[i]);
            if (entry.root() == nullptr || entry.root()->type != MSGPACK_OBJECT_MAP) {
                p.packed(repack(e));
                continue;
            }
            const msgpack_object* values = find(entry.root(), 2);
            const msgpack_object* states = find(entry.root(), 3);
            p.packed(repackMap(*entry.root(), [&](uint64_t t, Pack& q) {
                if (t == 4) q.str(snapshots_[i].name);
                else if (t == 5) q.value(Value::real(snapshotTempo_[i]));
                else if (t == 12) q.u32(snapshots_[i].colour);
                else if (t == 2 && values->type == MSGPACK_OBJECT_ARRAY) controllerValues(q, snapshotStates_[i], values->via.array.size);
                else if (t == 3 && states->type == MSGPACK_OBJECT_ARRAY) blockStates(q, snapshotStates_[i]);
                else return false;
                return true;
            }));
        }
        return true;
    });
}

// Adds the load of each present block between the first and last slots to the base load; a model
// with no known load adds nothing. A base of 30 with blocks of 10 and 5 gives 45.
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
    // A slot is known only by its position, so all kSlots elements are written and an empty slot
    // gets a small map with nil under tag 20.
    flow.map(2).key(21).u32(flowByte_).key(22).array(kSlots);
    for (int s = 0; s < kSlots; ++s) {
        if (blocks_[s].present) packRecord(flow, blocks_[s], s);
        else flow.map(2).key(19).u32(8).key(20).nil();
    }
    const std::vector<uint8_t> flowBytes = flow.take();
    // Copies everything up to and including the byte at mapAt, the header of the section map. That
    // header is not rewritten, so the loop below must write exactly as many sections as were read.
    std::vector<uint8_t> out(editBuffer_.begin(), editBuffer_.begin() + long(layout.mapAt) + 1);
    // Made once and used for both sections 4 and 10, so that assignments and snapshot values agree
    // on the places.
    const SlotPlan plan = slotPlanLocked();
    uint32_t table[kTableEntries] = {};
    bool set[kTableEntries] = {};
    table[0] = uint32_t(layout.mapAt);
    set[0] = true;
    for (const auto& section : layout.sections) {
        const int index = tableIndex(section.key);
        if (index >= 0) {
            // Taken before the key is pushed, so the offset points at the section's key byte and
            // not at its body.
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
        } else if (section.key == 5 || section.key == 6 || section.key == 10) {
            Args args(bytes);
            if (args.root() != nullptr && args.root()->type == MSGPACK_OBJECT_MAP) {
                if (section.key == 10) {
                    bytes = snapshotsSectionLocked(args.root(), plan);
                } else if (section.key == 6) {
                    bytes = repackMap(*args.root(), [&](uint64_t tag, Pack& p) {
                        if (tag != 98) return false;
                        p.u32(cursor_);
                        return true;
                    });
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
        // The table is filled in last because rebuilt sections can change length and move those
        // after them. Entry 11 repeats the offset of entry 10 when that is set, and an unset entry
        // points to the end of the form.
        const uint32_t v = i == 11 && set[10] ? table[10] : set[i] ? table[i] : uint32_t(out.size());
        // Four bytes, lowest first: an offset of 0x1234 is stored as 34 12 00 00.
        for (size_t k = 0; k < 4; ++k) out[layout.tableAt + i * 4 + k] = uint8_t(v >> (8 * k));
    }
    return out;
}

}  // namespace simunit

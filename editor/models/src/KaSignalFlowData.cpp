/*
 * Keeps the signal flow as an input, a row of block slots and an output, read from the unit state
 * and linked into a ring for neighbour lookups. reload reads each object through readInto, sorts
 * the blocks into slots by position and rebuilds the ring. Moves shift the slots and keep each
 * shifted block's position equal to its slot index. computeMoves tries a drag on a clone of
 * another model and reports the operation that repeats it.
 */
#include "editor/models/KaSignalFlowData.h"

#include <cstdio>

#include "app/IKaEditorHost.h"
#include "app/JxApp.h"
#include "corelib/containers/JxVariant.h"
#include "edlib/presets/IJxEditorEdits.h"
#include "edlib/presets/IJxUnitState.h"

namespace {

// Text may arrive as a buffer or a string; other types give empty text, which the catalogue's
// findModel looks up as "None".
JxString variantText(const JxVariant& v) {
    if (v.type() == JxVariant::kBuffer) return v.bufferToString();
    if (const JxString* s = v.asString()) return *s;
    return JxString();
}

}  // namespace

const KaModelCatalog::CategoryObj* KaSignalFlowData::SFObj::category() const {
    return model && model->owner ? model->owner->parent : nullptr;
}

int32_t KaSignalFlowData::SFObj::categoryIndex() const {
    if (kind != 2) return -1;
    const KaModelCatalog::CategoryObj* c = category();
    // A block without a category counts as id 0 and gets index 6, as do ids 1 to 9; ids from 16 up
    // get -1.
    const int32_t id = c ? c->id : 0;
    switch (id) {
    case 10: return 2;
    case 11: return 0;
    case 12: return 1;
    case 13: return 3;
    case 14: return 5;
    case 15: return 4;
    default: return id >= 16 ? -1 : 6;
    }
}

bool KaSignalFlowData::SFObj::isEmpty() const {
    const KaModelCatalog::CategoryObj* c = category();
    return !c || c->id == 0;
}

KaSignalFlowData::KaSignalFlowData(IKaEditorHost* app) : app_(app) {
    input_.kind = 0;
    input_.key = "input";
    output_.kind = 1;
    output_.key = "output";
    for (int i = 0; i < kSlots; ++i) {
        auto* obj = new SFObj;
        char key[24];
        // The key is also the group name by which readInto addresses the block in the unit.
        std::snprintf(key, sizeof key, "block%d", i);
        obj->kind = 2;
        obj->key = key;
        obj->position = uint32_t(i);
        blocks_[i] = obj;
    }
}

KaSignalFlowData::~KaSignalFlowData() {
    // The ring's nodes point at the objects without owning them, so they are deleted separately.
    // The input and output are members and need no delete.
    clearChain();
    for (SFObj*& obj : blocks_) {
        delete obj;
        obj = nullptr;
    }
}

void KaSignalFlowData::setSources(IJxUnitState* state, IJxEditorEdits* edits, KaModelCatalog* catalog,
                                  IKaSignalFlowAssignments* assignments) {
    // From here on the given pointers are used even when null; the app is no longer asked.
    ownSources_ = true;
    state_ = state;
    edits_ = edits;
    catalog_ = catalog;
    assignments_ = assignments;
}

IJxUnitState* KaSignalFlowData::unitState() const {
    if (ownSources_) return state_;
    return app_ ? app_->unitState() : nullptr;
}

IJxEditorEdits* KaSignalFlowData::edits() const {
    if (ownSources_) return edits_;
    return app_ ? app_->edits() : nullptr;
}

// The copy has objects of its own, so an object is matched between two models by key, not by
// address. It shares the sources and has no ring until it is moved or reloaded. The caller deletes
// it.
KaSignalFlowData* KaSignalFlowData::clone() const {
    auto* copy = new KaSignalFlowData(app_);
    copy->ownSources_ = ownSources_;
    copy->state_ = state_;
    copy->edits_ = edits_;
    copy->catalog_ = catalog_;
    copy->assignments_ = assignments_;
    copy->input_.assign(input_);
    copy->output_.assign(output_);
    for (int i = 0; i < kSlots; ++i) copy->blocks_[i]->assign(*blocks_[i]);
    return copy;
}

KaSignalFlowData::SFObj* KaSignalFlowData::find(const JxString& key) {
    if (key == "input") return &input_;
    if (key == "output") return &output_;
    for (SFObj* obj : blocks_)
        if (obj && obj->key == key) return obj;
    return nullptr;
}

void KaSignalFlowData::blocks(JxArray<SFObj*>& out) const {
    out.removeAll();
    for (SFObj* obj : blocks_) out.append(obj);
}

namespace {

// The reads of one object; false when a block's "@position" could not be read.
bool readInto(IJxUnitState* lib, IJxEditorEdits* edits, KaModelCatalog* catalog, IKaSignalFlowAssignments* assignments,
              KaSignalFlowData::SFObj* obj, bool reloadModel) {
    // Without a unit state the object stays as it is, and true means no position failed to read.
    if (!lib || !obj) return true;
    const JxBlockRef block = JxBlockRef::fromGroup(obj->key);
    auto read = [&](const char* param, JxVariant& out) { return lib->getParamValue(block, JxParamRef(param), out); };
    if (reloadModel) {
        obj->model = nullptr;
        if (!obj->key.isEmpty()) {
            JxVariant model;
            read("@model", model);
            if (catalog) obj->model = catalog->findModel(variantText(model));
        }
    }
    // Asks whether the edit would be accepted, without making it here.
    obj->canBypass =
        edits && edits->canSetParamValue(JxParamEdit::byProgram(block, JxParamRef("@enabled"), JxVariant(false))) >= 0;
    const KaModelCatalog::CategoryObj* category = obj->category();
    // Category 9 takes a bypass switch even where the unit refuses the edit itself.
    obj->bypassAssignable = obj->canBypass || (category && category->id == 9);
    if (obj->kind == 2 && !obj->bypassAssignable) {
        // A block of type 4 has no bypass of its own, yet the unit lets it take
        // a switch and keeps it through a model change: the window must show it.
        JxVariant type;
        obj->bypassAssignable = read("@type", type) >= 0 && type.toInt32() == 4;
    }
    if (assignments) obj->bypassSwitch = assignments->switchForParam(obj->key, "@enabled");
    bool positionRead = true;
    JxVariant v;
    switch (obj->kind) {
    case 0:
        read("@input", v);
        obj->route = v.toInt32();
        obj->bypassed = false;
        break;
    case 1:
        read("@output", v);
        obj->route = v.toInt32();
        obj->bypassed = false;
        break;
    case 2: {
        // A null value counts as unread too. reload needs this answer because the number stored
        // below cannot show that the read failed.
        positionRead = read("@position", v) >= 0 && !v.isNull();
        obj->position = v.toUInt32();
        JxVariant enabled;
        const int32_t status = read("@enabled", enabled);
        // A model the catalogue has not confirmed is shown as bypassed and cannot be switched.
        // This overrides the bypass answers worked out above, so it has to come after them.
        if (obj->model && obj->model->status != 0) {
            obj->bypassed = true;
            obj->canBypass = false;
            obj->bypassAssignable = false;
        } else {
            obj->bypassed = status >= 0 && !enabled.isNull() && !enabled.toBool();
        }
        obj->canClear = edits && edits->canRemoveBlock(block) >= 0;
        JxVariant noSnapshot;
        read("@no_snapshot_bypass", noSnapshot);
        obj->snapshotBypass = !noSnapshot.toBool();
        break;
    }
    default: break;
    }
    return positionRead;
}

}  // namespace

void KaSignalFlowData::readObject(SFObj* obj, bool reloadModel) {
    // A position read here changes the object alone; the slots and the ring keep their order until
    // reload.
    readInto(unitState(), edits(), catalog_, assignments_, obj, reloadModel);
}

void KaSignalFlowData::reload() {
    IJxUnitState* lib = unitState();
    IJxEditorEdits* editing = edits();
    readInto(lib, editing, catalog_, assignments_, &input_, true);
    readInto(lib, editing, catalog_, assignments_, &output_, true);
    bool readable[kSlots];
    for (int i = 0; i < kSlots; ++i) readable[i] = readInto(lib, editing, catalog_, assignments_, blocks_[i], true);

    // Each object takes one slot: the first to claim a position gets it; an
    // unreadable, out-of-range or repeated position leaves the object for
    // the free slots, filled in order. Every object stays owned once.
    SFObj* placed[kSlots] = {};
    bool done[kSlots] = {};
    for (int i = 0; i < kSlots; ++i) {
        const uint32_t p = blocks_[i]->position;
        // With four slots and positions 0, 1, 1, 2, the first, second and fourth objects get slots
        // 0, 1 and 2; the third finds 1 taken and later gets slot 3.
        if (readable[i] && p < uint32_t(kSlots) && !placed[p]) {
            placed[p] = blocks_[i];
            done[i] = true;
        }
    }
    // There are as many free slots as objects left over, so the search for the next one cannot run
    // past the end.
    int free = 0;
    for (int i = 0; i < kSlots; ++i) {
        if (done[i]) continue;
        while (placed[free]) ++free;
        placed[free] = blocks_[i];
        blocks_[i]->position = uint32_t(free);
    }
    // Copied back only after placing is done, since both loops above still read the old order.
    for (int i = 0; i < kSlots; ++i) blocks_[i] = placed[i];
    rebuildChain();
}

bool KaSignalFlowData::moveToPosition(SFObj* obj, int32_t target, bool before) {
    if (!obj) return false;
    const uint32_t from = obj->position;
    // Compared in 64 bits so that a target of -1 cannot equal a very large unsigned position.
    if (int64_t(target) == int64_t(from)) return true;
    // Only an object of this model's slots moves; anything else would corrupt them.
    if (from >= uint32_t(kSlots) || blocks_[from] != obj || target < 0) return false;
    const int32_t i = int32_t(from);
    // Taking the object out shifts the slots between. From 5, before 2 gives 2 and after 2 gives
    // 3; from 2, before 5 gives 4 and after 5 gives 5. A target of kSlots with before set means
    // the last slot.
    int32_t to;
    if (target < i)
        to = before ? target : target + 1;
    else
        to = before ? target - 1 : target;
    if (to >= kSlots || !blocks_[to]) return false;
    // The blocks in between move one slot towards the gap, starting beside it, so none is
    // overwritten before it is copied. The ring is left to the caller.
    if (to < i) {
        for (int32_t s = i; s > to; --s) {
            blocks_[s] = blocks_[s - 1];
            blocks_[s]->position = uint32_t(s);
        }
    } else {
        for (int32_t s = i; s < to; ++s) {
            blocks_[s] = blocks_[s + 1];
            blocks_[s]->position = uint32_t(s);
        }
    }
    blocks_[to] = obj;
    obj->position = uint32_t(to);
    return true;
}

bool KaSignalFlowData::moveBlock(SFObj* obj, int32_t target, bool before) {
    // The input and output have fixed places. On false nothing has moved, and the ring is rebuilt
    // only after success.
    if (!obj || obj->kind != 2) return false;
    if (!moveToPosition(obj, target, before)) return false;
    rebuildChain();
    return true;
}

void KaSignalFlowData::clearChain() {
    if (!head_) return;
    // The ring has no null end, so the head is deleted last: its address is what stops the loop.
    Node* n = head_->next;
    while (n != head_) {
        Node* next = n->next;
        delete n;
        n = next;
    }
    delete head_;
    head_ = nullptr;
}

void KaSignalFlowData::rebuildChain() {
    clearChain();
    // The head links to itself first, so append finds a tail in head_->prev even for the first
    // block.
    head_ = new Node{nullptr, nullptr, &input_};
    head_->prev = head_->next = head_;
    auto append = [this](SFObj* obj) {
        Node* tail = head_->prev;
        Node* n = new Node{tail, head_, obj};
        tail->next = n;
        head_->prev = n;
    };
    for (SFObj* obj : blocks_) append(obj);
    append(&output_);
}

const KaSignalFlowData::Node* KaSignalFlowData::nodeOf(const SFObj* obj) const {
    if (!obj || !head_) return nullptr;
    const Node* n = head_;
    // The head is both start and stop, so it has to be checked before the loop condition is
    // tested.
    do {
        if (n->obj == obj) return n;
        n = n->next;
    } while (n != head_);
    return nullptr;
}

// The ring is closed: the input's previous object is the output, and the output's next is the
// input. An object of another model, or a call before the ring is built, gives null.
KaSignalFlowData::SFObj* KaSignalFlowData::previousInChain(const SFObj* obj) const {
    const Node* n = nodeOf(obj);
    return n ? n->prev->obj : nullptr;
}

KaSignalFlowData::SFObj* KaSignalFlowData::nextInChain(const SFObj* obj) const {
    const Node* n = nodeOf(obj);
    return n ? n->next->obj : nullptr;
}

bool KaSignalFlowData::computeMoves(KaSignalFlowData* current, SFObj* dragged, JxArray<MoveOperation>& out) {
    out.removeAll();
    if (!current) return false;
    if (!dragged) return true;
    KaSignalFlowData* work = current->clone();
    const uint32_t slotIndex = dragged->position;
    bool ok = true;
    SFObj* occupant = slotIndex < uint32_t(kSlots) ? work->blocks_[slotIndex] : nullptr;
    if (!occupant) {
        ok = false;
    } else {
        const int32_t slotNo = int32_t(slotIndex);
        // The block now in the target slot shows the side. Moving A in A B C D to get B C A D,
        // slot 2 holds C, which sits at 1 in this model, so A goes after it. Moving D to get A D B
        // C, slot 1 holds B, now at 2, so D goes before it.
        SFObj* mine = find(occupant->key);
        const bool after = mine && int32_t(mine->position) < slotNo;
        // Tried on the clone, so current stays unchanged. A refused move gives false and an empty
        // list.
        if (SFObj* moving = work->find(dragged->key)) {
            if (!work->moveBlock(moving, slotNo, !after)) {
                ok = false;
            } else {
                MoveOperation op;
                op.key = moving->key;
                op.slot = slotNo;
                op.after = after;
                out.append(op);
            }
        }
    }
    if (!ok) out.removeAll();
    delete work;
    return ok;
}

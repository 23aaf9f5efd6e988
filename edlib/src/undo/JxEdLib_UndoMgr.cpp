/*
 * Keeps the undo history as a ring of record dictionaries, where current_ is the slot to undo next
 * and the slot after it is the one to redo. Recording takes two calls: beginRecord prepares
 * pending_ with the state before a change, and commitRecord adds the new value and moves the
 * record into the ring. undo and redo share step, which asks the delegate first and replays the
 * record itself when the delegate does nothing. An "operation" of 0 marks an empty record, and
 * lock_ guards the ring, current_ and pending_ between threads.
 */
#include "edlib/undo/JxEdLib_UndoMgr.h"

#include <cmath>
#include <utility>

#include "UndoHistoryCodec.h"
#include "UndoReplay.h"
#include "corelib/serialization/JxMsgPack.h"
#include "corelib/threads/JxLockGuard.h"
#include "edlib/notifications/JxEdLibNotificationCenter.h"
#include "edlib/notifications/JxEdLibNotifications.h"
#include "edlib/presets/IJxEditorLibrarian.h"
#include "edlib/undo/IUndoDelegate.h"

namespace {

constexpr int32_t kBadArgument = -4;
// Also the delegate's answer for an operation it does not handle, which makes step replay the
// record itself.
constexpr int32_t kNothingToDo = -3;

// Holds the librarian's edit-buffer mutex for one scope.
class EditBufferScope {
public:
    explicit EditBufferScope(IJxEditorLibrarian& librarian) : librarian_(librarian) {
        librarian_.lockEditBuffer();
    }
    ~EditBufferScope() { librarian_.unlockEditBuffer(); }
    // A copy would unlock the mutex a second time.
    EditBufferScope(const EditBufferScope&) = delete;
    EditBufferScope& operator=(const EditBufferScope&) = delete;

private:
    IJxEditorLibrarian& librarian_;
};

JxVariant emptyRecord() {
    JxVariant record;
    record.makeDictionary();
    record["operation"] = JxVariant(int32_t(0));
    return record;
}

int32_t operationOf(const JxVariant& record) { return record["operation"].toInt32(); }

// Floats less than 0.00001 apart count as equal, so 0.5 and 0.500001 are the same value;
// everything else must compare equal.
bool sameUndoValue(const JxVariant& a, const JxVariant& b) {
    if (a.type() == JxVariant::kFloat && b.type() == JxVariant::kFloat) {
        return std::fabs(variantToFloat(a, 0.0f) - variantToFloat(b, 0.0f)) < 1e-5f;
    }
    return a.compare(b) == 0;
}

}  // namespace

JxEdLib_UndoMgr::JxEdLib_UndoMgr(IUndoDelegate* delegate, JxEdLibNotificationCenter* centre)
    : delegate_(delegate), centre_(centre) {
    ring_.makeArray();
    // The ring gets its full size here, so later code can overwrite any slot by index.
    for (uint32_t i = 0; i < ringSize_; ++i) {
        if (!ring_.append(emptyRecord())) throw kJxExceptionNoMemory;
    }
    pending_ = emptyRecord();
    clear();
}

JxEdLib_UndoMgr::~JxEdLib_UndoMgr() = default;

void JxEdLib_UndoMgr::makeEmptyRing(JxVariant& ring) {
    // Slots are overwritten in place so that a record a delegate is holding
    // during undo or redo stays a valid reference.
    for (uint32_t i = 0; i < ring.count(); ++i) ring.at(i) = emptyRecord();
}

void JxEdLib_UndoMgr::post() {
    if (centre_) centre_->postNotification(kNotifyUndoBufferChanged, nullptr, JxVariant());
}

void JxEdLib_UndoMgr::beginRecord(int32_t operation, const JxVariant& fields) {
    {
        JxLockGuard hold(lock_);
        if (operation == kHardwareChanges &&
            operationOf(ring_.at(static_cast<uint32_t>(current_))) == kHardwareChanges) {
            // The run of hardware changes goes on in the newest record; an
            // older pending record must not be committed in its place.
            pending_["operation"] = JxVariant(int32_t(0));
            return;
        }
    }
    JxVariant record;
    record.makeDictionary();
    if (const JxVariantDictionary* d = fields.asDictionary()) {
        for (auto it = d->begin(); !it.atEnd(); it.next()) record[it.key()] = it.value();
    }
    // Set after the fields are copied, so an "operation" among them cannot replace the real one.
    record["operation"] = JxVariant(operation);
    // The delegate runs without lock_ held, on a record that is still local, so no other thread
    // sees it half filled.
    if (delegate_) delegate_->fillUndoValue(record);
    JxLockGuard hold(lock_);
    pending_ = std::move(record);
}

void JxEdLib_UndoMgr::commitRecord(const JxVariant& value) {
    {
        JxLockGuard hold(lock_);
        const int32_t operation = operationOf(pending_);
        // Later changes in a run of hardware changes end here, because beginRecord left nothing
        // pending. The newest record thus keeps the state from before the run.
        if (operation == kNone) return;
        // Setting a parameter to the value it already had makes no undo step.
        if (operation == kSetParameter && sameUndoValue(pending_["undoValue"], value)) {
            pending_["operation"] = JxVariant(int32_t(0));
            return;
        }
        if (!value.isNull()) {
            // For an added or pasted item the value passed in belongs to the undo side, so it is
            // stored under "undoValue".
            const bool keepsLocation = operation == kAddItem || operation == kPasteItem;
            pending_[keepsLocation ? "undoValue" : "value"] = value;
        }
        current_ = static_cast<int32_t>((static_cast<uint32_t>(current_) + 1) % ringSize_);
        ring_.at(static_cast<uint32_t>(current_)) = pending_;
        pending_["operation"] = JxVariant(int32_t(0));
        // The emptied slot ends the redo path, since a new change makes older redo records
        // invalid. It also stops undo after a full turn, so a ring of 8 slots can undo at most 7
        // steps.
        ring_.at((static_cast<uint32_t>(current_) + 1) % ringSize_) = emptyRecord();
    }
    post();
}

int32_t JxEdLib_UndoMgr::undo(IJxEditorLibrarian* librarian) { return step(librarian, false); }

int32_t JxEdLib_UndoMgr::redo(IJxEditorLibrarian* librarian) { return step(librarian, true); }

int32_t JxEdLib_UndoMgr::step(IJxEditorLibrarian* librarian, bool forRedo) {
    if (!librarian) return kBadArgument;
    // The edit-buffer mutex before the history's lock: the order every
    // recording thread already follows.
    EditBufferScope editBuffer(*librarian);
    JxLockGuard hold(lock_);
    const uint32_t index = forRedo ? (static_cast<uint32_t>(current_) + 1) % ringSize_
                                   : static_cast<uint32_t>(current_);
    JxVariant& record = ring_.at(index);
    if (operationOf(record) == kNone) return kNothingToDo;

    int32_t status = kNothingToDo;
    if (delegate_) {
        if (forRedo) {
            status = delegate_->redoOperation(record);
        } else {
            // Must come before the undo, which replaces the very state that a redo needs. The
            // record is the ring's own slot, not a copy.
            delegate_->captureRedoState(record);
            status = delegate_->undoOperation(record);
        }
    }
    // Any other status from the delegate is final, errors included.
    if (!delegate_ || status == kNothingToDo) {
        status = forRedo ? replayRedo(record, *librarian)
                         : replayUndo(record, *librarian, delegate_);
    }
    if (status >= 0) {
        // Adding ringSize_ first keeps the unsigned index from wrapping: in a ring of 8, undoing
        // slot 0 leads to (0 + 8 - 1) % 8 = 7. A failed step leaves current_ where it was.
        current_ = static_cast<int32_t>(forRedo ? index : (index + ringSize_ - 1) % ringSize_);
        librarian->setPresetModified(true);
        post();
    }
    return status;
}

int32_t JxEdLib_UndoMgr::nextOperation(bool forRedo) const {
    JxLockGuard hold(lock_);
    const uint32_t index = forRedo ? (static_cast<uint32_t>(current_) + 1) % ringSize_
                                   : static_cast<uint32_t>(current_);
    return operationOf(ring_.at(index));
}

// current_ stays where it is, since any slot can be the start once all records are empty.
void JxEdLib_UndoMgr::clear() {
    {
        JxLockGuard hold(lock_);
        pending_["operation"] = JxVariant(int32_t(0));
        makeEmptyRing(ring_);
    }
    post();
}

int32_t JxEdLib_UndoMgr::saveHistory(JxBuffer& out, int32_t& outCurrent) {
    JxLockGuard hold(lock_);
    out.reset();
    // The ring is saved in slot order, not by age, so it can only be read back together with this
    // index.
    outCurrent = current_;
    return writeMsgPack(ring_, out, 0) ? 0 : kBadArgument;
}

// The old history is dropped before the new one is read, so unreadable data leaves an empty ring,
// and the change is posted all the same.
int32_t JxEdLib_UndoMgr::restoreHistory(const JxBuffer& in, const int32_t& current) {
    int32_t status = 0;
    {
        JxLockGuard hold(lock_);
        makeEmptyRing(ring_);
        const int32_t size = static_cast<int32_t>(ringSize_);
        // Brings any index into the ring, negative ones too: with size 8, -3 gives (-3 + 8) % 8 =
        // 5.
        current_ = ((current % size) + size) % size;
        JxVariant saved;
        if (!readUndoHistory(in, saved) || saved.type() != JxVariant::kArray) {
            status = kBadArgument;
        } else {
            // Records beyond the ring's size are dropped, and a slot without a usable record stays
            // empty.
            for (uint32_t i = 0; i < ringSize_ && i < saved.count(); ++i) {
                JxVariant& record = saved.at(i);
                if (record.type() == JxVariant::kDictionary && record.asDictionary()) {
                    ring_.at(i) = std::move(record);
                }
            }
        }
    }
    post();
    return status;
}

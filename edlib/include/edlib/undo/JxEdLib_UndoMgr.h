#pragma once

#include <cstdint>

#include "corelib/containers/JxBuffer.h"
#include "corelib/containers/JxVariant.h"
#include "corelib/threads/JxLock.h"

class IJxEditorLibrarian;
class IUndoDelegate;
class JxEdLibNotificationCenter;

// Undo history of the preset being edited: a ring of 65 record dictionaries
// ("operation", "flags", "dsp", "group", "paramID", "item", "targetLoc",
// "uri", "undoValue", "value" and the caller's own keys). One slot is always
// kept empty ahead of the newest record, so at most 64 edits undo in a row.
// Every change of the history posts "UndoBuffer_Changed" (null payload and
// sender) on the centre.
//
// Locking: the librarian's edit-buffer mutex always comes before the
// history's lock. The librarian records (begin, commit) while it holds its
// mutex; undo and redo take that mutex through the librarian before their
// own lock, so a replay that re-enters the librarian never waits for a
// thread that is waiting for the history.
class JxEdLib_UndoMgr {
public:
    static constexpr uint32_t kRingSize = 65;

    // Operation kinds of a record; 0 marks an empty slot.
    enum Operation : int32_t {
        kNone = 0,
        kSetParameter = 1,
        kChangeModel = 2,
        kSetDeviceSetting = 3,
        kMoveItem = 4,
        kAddItem = 5,
        kPasteItem = 6,
        kRemoveItem = 7,
        kLoadPreset = 8,
        kClearAllBlocks = 9,
        kMoveItemMarker = 10,
        kHardwareChanges = 11,
    };

    // Neither is owned; both may be null (no delegate, nothing posted).
    // Starts with an empty history (posts once).
    JxEdLib_UndoMgr(IUndoDelegate* delegate, JxEdLibNotificationCenter* centre);
    virtual ~JxEdLib_UndoMgr();
    JxEdLib_UndoMgr(const JxEdLib_UndoMgr&) = delete;
    JxEdLib_UndoMgr& operator=(const JxEdLib_UndoMgr&) = delete;

    // Opens the pending record: "operation" plus a deep copy of fields' keys
    // (fields that are not a dictionary add nothing), then lets the delegate
    // fill in the undo state. A second begin replaces the pending record. A
    // hardware-change record (11) begun while the newest record is one too
    // collapses into it: nothing is pending and the commit does nothing.
    // Called with the librarian's edit-buffer mutex held.
    void beginRecord(int32_t operation, const JxVariant& fields);
    // Stores value ("undoValue" for kinds 5 and 6, "value" otherwise; a null
    // value stores nothing) and makes the pending record the newest,
    // discarding every redo step, then posts. A parameter edit that ended
    // where it started (floats within 1e-5, else equal by compare) leaves no
    // record and posts nothing. Does nothing when nothing is pending. Called
    // with the librarian's edit-buffer mutex held.
    void commitRecord(const JxVariant& value);

    // Reverse the newest record, or re-apply the one after it: first offered
    // to the delegate, else replayed through the librarian with the record's
    // flags plus the replay bit. On success the position moves, the preset
    // is marked modified and the change is posted (with the locks held).
    // -4 without a librarian; -3 when there is nothing to undo or redo, or
    // the record cannot be replayed; else the replay's status (a negative
    // one leaves the position where it was). Takes the librarian's
    // edit-buffer mutex first; the caller may already hold it.
    int32_t undo(IJxEditorLibrarian* librarian);
    int32_t redo(IJxEditorLibrarian* librarian);

    // The kind undo (false) or redo (true) would use, 0 when none.
    int32_t nextOperation(bool forRedo) const;

    // Empties the history and the pending record, then posts.
    void clear();

    // The ring as one MessagePack array of 65 maps (empty slots are
    // {"operation": 0}); the position comes back in outCurrent, not in the
    // bytes. 0, or -4 when the ring cannot be packed into out.
    int32_t saveHistory(JxBuffer& out, int32_t& outCurrent);
    // Reads bytes that saveHistory wrote and sets the position from current
    // (taken modulo 65). Slots the bytes do not give as dictionaries come
    // back empty. Text comes back as strings, other raw bytes as buffers,
    // whole. -4 when the bytes are not a MessagePack array: the history is
    // then empty. Posts in both cases.
    int32_t restoreHistory(const JxBuffer& in, const int32_t& current);

private:
    int32_t step(IJxEditorLibrarian* librarian, bool forRedo);
    void post();
    static void makeEmptyRing(JxVariant& ring);

    mutable JxLock lock_;
    JxVariant ring_;                 // array of kRingSize dictionaries; slots never move
    uint32_t ringSize_ = kRingSize;
    int32_t current_ = 0;            // newest record, the one undo would reverse
    JxVariant pending_;              // being built between begin and commit
    IUndoDelegate* delegate_;
    JxEdLibNotificationCenter* centre_;
};

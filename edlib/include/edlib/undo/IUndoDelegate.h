#pragma once

#include <cstdint>

#include "corelib/containers/JxVariant.h"

// The undo manager's owner: fills records with the state undo needs and may
// reverse or re-apply records itself. Called on the thread that records,
// undoes or redoes; during undo and redo the edit buffer and the undo
// history are locked by that thread.
class IUndoDelegate {
public:
    virtual ~IUndoDelegate() = default;
    // At the end of beginRecord, before the edit: store what undo needs in
    // pending, normally under "undoValue", plus any keys of its own.
    virtual void fillUndoValue(JxVariant& pending) = 0;
    // Before every undo of record: store what a later redo needs.
    virtual void captureRedoState(JxVariant& record) = 0;
    // Reverse (undo) or re-apply (redo) the record and return the status, or
    // return -3 to let the manager replay it through the librarian.
    virtual int32_t undoOperation(JxVariant& record) = 0;
    virtual int32_t redoOperation(JxVariant& record) = 0;
    // Put back a DSP state saved at begin (undo of model changes and removals).
    virtual int32_t restoreState(int32_t dsp, const JxVariant& state) = 0;
};

#pragma once

#include <cstdint>

#include "edlib/edits/JxBlockRef.h"
#include "edlib/edits/JxParamEdit.h"

// One block moved in the signal flow: the block, the place it goes to, on
// which side of the block already there, and who asks (the user's move is
// one undo entry; the steps of a rearrangement are the program's). A plain value.
struct JxMoveEdit {
    JxBlockRef block;
    int32_t slot = 0;
    bool after = false;
    JxEditOrigin origin = JxEditOrigin::Program;

    // The flags word of the design's moveBlock: bit 1 for after, and the origin's bits.
    uint32_t flags() const { return (after ? 1u : 0u) | JxParamEdit::originFlags(origin); }
};

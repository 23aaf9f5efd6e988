#pragma once

#include <cstdint>

#include "corelib/containers/JxVariant.h"

class IJxEditorLibrarian;
class IUndoDelegate;

// The manager's own replay of a record through the librarian, used when the
// delegate declines. -3 for a kind without a replay or a record missing
// what the replay needs; else the librarian's (or delegate's) status.
int32_t replayUndo(const JxVariant& record, IJxEditorLibrarian& librarian,
                   IUndoDelegate* delegate);
int32_t replayRedo(const JxVariant& record, IJxEditorLibrarian& librarian);

#pragma once

#include <cstdint>

#include "xg/XGDragData.h"
#include "xg/XGTypes.h"

class XGWidget;

// Drop effects and feedback the librarian lists exchange with their list box.
enum : int32_t { kLibDropNone = 0, kLibDropMove = 1, kLibDropCopy = 2 };

struct KaLibrarianDropFeedback {
    int32_t kind = kLibDropNone;
    int32_t count = 0;
    uint32_t format = 0;
};

// What a librarian list box asks of its controller while something is
// dragged over it and dropped.
class ILibrarianDropTargetDelegate {
public:
    virtual ~ILibrarianDropTargetDelegate() = default;
    virtual bool performDrop(XGWidget* source, XGDragData::Block* first, int32_t effect, int32_t target,
                             bool* keepHighlight) = 0;
    virtual void validateDrop(XGWidget* source, const XGPoint& point, uint32_t keyState, XGDragData* data,
                              uint32_t allowedEffects, KaLibrarianDropFeedback* feedback, int32_t* target,
                              int32_t* rowCount) = 0;
};

// What a librarian list box asks of its controller when a drag starts from
// its selection and when that drag has ended.
class ILibrarianDragSourceDelegate {
public:
    virtual ~ILibrarianDragSourceDelegate() = default;
    virtual bool beginDrag(XGDragData* data) = 0;
    virtual bool endDrag(XGDragData* data) = 0;
};


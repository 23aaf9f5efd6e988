#pragma once

#include <cstdint>

#include "xg/XGDragData.h"
#include "xg/XGTypes.h"

class XGWidget;

// How the editor area's panel asks its controller about what is dragged
// over it and dropped on it.
class IEditorViewDropTargetDelegate {
public:
    struct Effect {
        uint32_t effect = 0;
        uint32_t format = 0;
    };
    virtual ~IEditorViewDropTargetDelegate() = default;
    // item: the first block of the dragged data; effect: the chosen drop effect.
    virtual bool editorViewDrop(XGWidget* source, XGDragData::Block* item, uint32_t* effect) = 0;
    virtual void editorViewDragOver(XGWidget* source, const XGPoint& p, uint32_t keyState, XGDragData* data,
                                    uint32_t allowedEffects, Effect* out) = 0;
};

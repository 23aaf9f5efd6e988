#pragma once

#include <cstdint>

#include "xg/widgets/XGPanelWidget.h"

class XGDragData;

// How the editor area's panel asks its controller about drags.
class IEditorViewDropTargetDelegate {
public:
    virtual ~IEditorViewDropTargetDelegate() = default;
    // firstItem: the drag's first item of the accepted format; result->effect
    // the chosen drop effect. True when handled.
    virtual bool editorViewDrop(XGWidget* source, void* firstItem, XGDropResult* result) = 0;
    // Fills result's effect and format (both start at 0).
    virtual void editorViewDragOver(XGWidget* source, const XGPoint& p, uint32_t keyState, XGDragData* data,
                                    uint32_t allowedEffects, XGDropResult* result) = 0;
};

// The editor area's panel ("edvw"): lit while a drag its controller accepts
// is over it; sends the editor tree's periodic notifications "rtun" (10 ms),
// "putn" (50 ms) and "entn" (200 ms) on the port's ticks, asking for none.
class KaEditorView : public XGPanelWidget {
public:
    explicit KaEditorView(uint32_t id);
    ~KaEditorView() override;
    void onTimer(uint32_t clock) override;
    uint32_t timerDueIn(uint32_t clock) const override;
    void drawOverlay(XGDrawContext* dc) override;
    void onDragOver(XGWidget* source, bool entered, const XGPoint& p, uint32_t modifiers, XGDragData* payload,
                    uint32_t allowedEffects, XGDropResult* result) override;
    // A drag that leaves takes the light with it.
    void onDragLeave(XGWidget* source, XGDragData* payload) override;
    bool onDrop(XGWidget* source, const XGPoint& p, void* firstBlock, XGDropResult* result) override;

    // Not owned; null until the editor controller installs itself.
    void setDropTargetDelegate(IEditorViewDropTargetDelegate* delegate) { delegate_ = delegate; }
    IEditorViewDropTargetDelegate* dropTargetDelegate() const { return delegate_; }
    bool isHighlighted() const { return highlighted_; }

private:
    IEditorViewDropTargetDelegate* delegate_ = nullptr;
    bool highlighted_ = false;
    uint32_t tickTimes_[3] = {};
};

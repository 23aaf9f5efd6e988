/*
 * Sends periodic notifications to listeners and passes drag and drop on to a delegate, showing a
 * highlight while a drop would be accepted. The delegate's answer during drag-over sets
 * highlighted_, the overlay paints it above the panel's content, and leaving or dropping clears
 * it.
 */
#include "editor/widgets/KaEditorView.h"

#include "xg/graphics/XGDrawContext.h"

namespace {
const XGColor kHighlightFill{0, 0, 255, 96};
const XGColor kHighlightFrame{0, 0, 255, 255};
struct Tick {
    uint32_t period;
    uint32_t code;
};
constexpr Tick kTicks[3] = {{10, XGFourCC("rtun")}, {50, XGFourCC("putn")}, {200, XGFourCC("entn")}};
}  // namespace

KaEditorView::KaEditorView(uint32_t id) : XGPanelWidget(id, XGRect{0, 0, 1, 1}, XGColor{}, nullptr) {
    setFlags(kXGWidgetDropTarget | kXGWidgetTimerTicks, true, false);
}

KaEditorView::~KaEditorView() = default;

// No controller acts on the periodic notifications: they come with the
// ticks others ask for and keep no timer of their own running.
uint32_t KaEditorView::timerDueIn(uint32_t) const { return kXGTimerIdle; }

void KaEditorView::onTimer(uint32_t clock) {
    XGPanelWidget::onTimer(clock);
    for (int i = 0; i < 3; ++i) {
        // The gap must exceed the period, so 10 does not fire but 11 does. Storing the current
        // clock means late ticks are not made up for.
        if (clock - tickTimes_[i] <= kTicks[i].period) continue;
        tickTimes_[i] = clock;
        notify(int(kTicks[i].code), nullptr);
    }
}

void KaEditorView::drawOverlay(XGDrawContext* dc) {
    XGPanelWidget::drawOverlay(dc);
    if (!highlighted_) return;
    const XGRect bounds = getLocalBounds();
    dc->fillRect(bounds, kHighlightFill);
    dc->frameRect(bounds, kHighlightFrame, 2.0f);
}

void KaEditorView::onDragOver(XGWidget* source, bool, const XGPoint& p, uint32_t modifiers, XGDragData* payload,
                              uint32_t allowedEffects, XGDropResult* result) {
    XGDropResult local;
    // The caller may pass no result, so a local one stands in and the delegate can write its
    // answer either way.
    XGDropResult* r = result ? result : &local;
    r->effect = 0;
    r->format = 0;
    bool lit = false;
    if (delegate_) {
        delegate_->editorViewDragOver(source, p, modifiers, payload, allowedEffects, r);
        // Lights up only if an effect is allowed in the low byte and the delegate chose both a
        // format and an effect.
        lit = (allowedEffects & 0xFF) != 0 && r->format != 0 && r->effect != 0;
    }
    if (lit != highlighted_) {
        highlighted_ = lit;
        invalidate();
    }
}

void KaEditorView::onDragLeave(XGWidget* source, XGDragData* payload) {
    XGPanelWidget::onDragLeave(source, payload);
    if (!highlighted_) return;
    highlighted_ = false;
    invalidate();
}

bool KaEditorView::onDrop(XGWidget* source, const XGPoint&, void* firstBlock, XGDropResult* result) {
    // With no delegate the drop counts as unhandled, but the highlight is still cleared.
    const bool handled = delegate_ && delegate_->editorViewDrop(source, firstBlock, result);
    highlighted_ = false;
    invalidate();
    return handled;
}

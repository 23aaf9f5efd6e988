/*
 * A black panel whose clone keeps the id and is filled by a deep copy whatever the caller passes.
 */
#include "editor/widgets/KaMinMaxLabel.h"

KaMinMaxLabel::KaMinMaxLabel(uint32_t id) : XGPanelWidget(id, XGRect{0, 0, 1, 1}, XGColor{0, 0, 0, 255}, nullptr) {}

KaMinMaxLabel::~KaMinMaxLabel() = default;

XGWidget* KaMinMaxLabel::clone(bool) {
    auto* copy = new KaMinMaxLabel(getId());
    copy->copyFrom(this, true);
    return copy;
}

void KaMinMaxLabel::copyFrom(XGWidget* source, bool deep) { XGPanelWidget::copyFrom(source, deep); }

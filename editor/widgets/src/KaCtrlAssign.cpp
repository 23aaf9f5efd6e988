/*
 * Draws an assignment image that shows an outline while its value is 0 and adds decorations under
 * the mouse. Mouse enter and leave only set a flag and ask for a redraw; draw() turns flag and
 * value into the picture.
 */
#include "editor/widgets/KaCtrlAssign.h"

#include "xg/graphics/XGDrawContext.h"
#include "xg/graphics/XGImage.h"
#include "xg/graphics/XGImageDB.h"

namespace {
constexpr uint32_t kAssignIconKey = 7;
const XGColor kOutline{128, 128, 128, 51};
const XGColor kChevron{255, 255, 255, 255};
}  // namespace

KaCtrlAssign::KaCtrlAssign(uint32_t id)
    : XGImageWidget(id, XGRect{0, 0, 1, 1}, nullptr, 1.0f, XGImageWidget::kScaleNone) {
    // The widget holds its own reference to the icon and gives it back in the destructor. The key
    // may yield no image, so icon_ is tested before use.
    if ((icon_ = XGImageDB::instance()->imageForKey(kAssignIconKey))) icon_->retain();
}

KaCtrlAssign::~KaCtrlAssign() {
    if (icon_) icon_->release();
}

XGWidget* KaCtrlAssign::clone(bool) {
    // The constructor gives the copy its own icon reference, so copies can be destroyed in any
    // order.
    auto* copy = new KaCtrlAssign(getId());
    copy->copyFrom(this, true);
    return copy;
}

void KaCtrlAssign::draw(XGDrawContext* dc) {
    XGImageWidget::draw(dc);
    const XGRect bounds = getLocalBounds();
    if (getValue() == 0) {
        dc->drawRoundRect(bounds, kOutline, 1.0f, 5);
        if (hover_ && icon_) {
            const XGRect inset{bounds.left + 5, bounds.top + 5, bounds.right - 5, bounds.bottom - 5};
            dc->drawImage(icon_, XGAspectFitRect(XGSize{32, 32}, inset), 0, 1.0f);
        }
    }
    if (hover_) XGDrawChevron(dc, XGPoint{bounds.right - 5, bounds.top + 5}, 2, 5, kChevron);
}

void KaCtrlAssign::onMouseEnter(const XGPoint& p, uint32_t modifiers) {
    XGImageWidget::onMouseEnter(p, modifiers);
    hover_ = true;
    invalidate();
}

void KaCtrlAssign::onMouseLeave(const XGPoint& p, uint32_t modifiers) {
    XGImageWidget::onMouseLeave(p, modifiers);
    hover_ = false;
    invalidate();
}

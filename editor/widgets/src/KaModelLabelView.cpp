/*
 * Shows a model as an image, a group name and its own name in one row, and sizes itself to fit.
 * The child widgets are looked up once the layout is built; setModel then places them from left to
 * right, each starting 5 pixels after the one before. Dimming changes the alpha of the two texts.
 */
#include "editor/widgets/KaModelLabelView.h"

#include "KaWidgetDefaults.h"
#include "xg/widgets/XGTextWidget.h"

namespace {

using kawidgets::textWidth;

void setWidth(XGWidget* w, int width) {
    const XGRect f = w->getFrame();
    w->setFrame(XGRect{f.left, f.top, f.left + width, f.bottom}, false);
}

void setAlpha(XGTextWidget* text, uint8_t alpha) {
    if (!text) return;
    XGColor c = text->label().getColor();
    c.a = alpha;
    text->label().setColor(c, false);
}

}  // namespace

KaModelLabelView::KaModelLabelView(uint32_t id) : XGPanelWidget(id, XGRect{0, 0, 1, 1}, XGColor{}, nullptr) {}

KaModelLabelView::~KaModelLabelView() = default;

void KaModelLabelView::onCommand(uint32_t command, void* argument) {
    XGPanelWidget::onCommand(command, argument);
    if (command != kXGCommandLayoutBuilt) return;
    image_ = dynamic_cast<XGImageWidget*>(findChild(XGFourCC("mimg"), true));
    group_ = dynamic_cast<XGTextWidget*>(findChild(XGFourCC("mcat"), true));
    name_ = dynamic_cast<XGTextWidget*>(findChild(XGFourCC("mnam"), true));
    setFlags(kXGWidgetIgnoresMouse, true, true);
    setFlags(kXGWidgetIgnoresMouse, false, false);
}

void KaModelLabelView::setModel(KaModelCatalog::ModelObj* model, bool dimmed) {
    if (!name_ || !image_) return;
    if (model) {
        int x = 0;
        const KaModelCatalog::CategoryObj* category = model->owner ? model->owner->parent : nullptr;
        // A model with no category counts as id 0, and its text starts at x 0.
        const int32_t categoryId = category ? category->id : 0;
        if (categoryId == 0 || categoryId == 16 || categoryId == 17) {
            image_->setImage(nullptr, false);
        } else {
            image_->setImage(model->groupImage(), false);
            x = image_->getFrame().right + 5;
        }
        int nameLeft = x;
        if (group_) {
            group_->setText(model->groupName().cString(), false);
            group_->label().setColor(model->color(), false);
            // With x at 25 and text measuring 40, the group is 45 wide and ends at 70, so the name
            // starts at 75.
            setWidth(group_, textWidth(group_) + 5);
            group_->moveTo(XGPoint{x, group_->getFrame().top}, false);
            nameLeft = group_->getFrame().right + 5;
        }
        name_->setText(model->name.cString(), false);
        setWidth(name_, textWidth(name_) + 5);
        name_->moveTo(XGPoint{nameLeft, name_->getFrame().top}, false);
        setWidth(this, name_->getFrame().right);
    }
    // This comes last because the group's new colour brings its own alpha, which would undo the
    // dimming. A null model keeps the old content and has its dimming set alone.
    setDimmed(dimmed, false);
}

void KaModelLabelView::setDimmed(bool dimmed, bool redraw) {
    setAlpha(group_, dimmed ? 128 : 255);
    setAlpha(name_, dimmed ? 128 : 255);
    if (redraw) invalidate();
}

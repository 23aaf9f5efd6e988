#include "editor/widgets/KaParamSliderMenu.h"

#include "KaWidgetDefaults.h"

using namespace kawidgets;

KaParamSliderMenu::KaParamSliderMenu(uint32_t id)
    : XGTextMenuWidget(id, kUnitFrame, "", kStockFont, kStockFontSize, kBlack, kWhite, nullptr, 0) {}

KaParamSliderMenu::~KaParamSliderMenu() = default;

XGWidget* KaParamSliderMenu::clone(bool) {
    auto* copy = new KaParamSliderMenu(getId());
    copy->copyFrom(this, true);
    return copy;
}

int KaParamSliderMenu::menuPlacement(bool* leftAligned) {
    if (leftAligned) *leftAligned = false;
    return getFrame().width();
}

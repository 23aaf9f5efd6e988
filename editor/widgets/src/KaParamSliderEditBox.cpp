/*
 * A number edit field that starts as "0" in the stock font, and whose clone is a deep copy
 * whatever the caller asks.
 */
#include "editor/widgets/KaParamSliderEditBox.h"

#include "KaWidgetDefaults.h"

using namespace kawidgets;

KaParamSliderEditBox::KaParamSliderEditBox(uint32_t id)
    : XGNumberTextEditWidget(id, kUnitFrame, "0", kStockFont, kStockFontSize, kBlack, kWhite, nullptr, 0) {}

KaParamSliderEditBox::~KaParamSliderEditBox() = default;

XGWidget* KaParamSliderEditBox::clone(bool) {
    auto* copy = new KaParamSliderEditBox(getId());
    copy->copyFrom(this, true);
    return copy;
}

#include "editor/widgets/KaParamSliderMenu.h"

#include "KaWidgetDefaults.h"

#include <algorithm>

#include "xg/graphics/XGMemoryDrawContext.h"
#include "xg/widgets/XGPopupMenuWidget.h"
#include "xg/widgets/XGRootWidget.h"
#include "xg/widgets/XGScrollWidget.h"

using namespace kawidgets;

namespace {

// Room after a list row's text.
constexpr int kListPadding = 12;

}  // namespace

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
    // As wide as the menu, or as the longest row needs beside the list's
    // scroll bar where that is more: the list then reaches left of the menu.
    int left = 0, right = 0;
    bool autoHide = false;
    menu()->getMargins(&left, &right, &autoHide);
    int widest = 0;
    XGMemoryDrawContextGDIplus dc(XGSize{1, 1});
    if (dc.hasBitmap()) {
        dc.setFont(label().getFont(), label().getFontSize());
        for (int i = 0; i < itemCount(); ++i)
            if (const char* t = itemAt(i)->text) widest = std::max(widest, static_cast<int>(dc.measureText(t, 0)));
    }
    // A list taller than the window scrolls: its bar takes room from the rows.
    const XGScrollWidget* bar = menu()->scrollBar();
    const XGRootWidget* root = getRoot();
    const bool scrolls = root && int64_t(itemCount()) * menu()->itemHeight() > root->getFrame().height();
    const int needed = left + widest + right + kListPadding + (bar && scrolls ? bar->getFrame().width() : 0);
    return std::max(getFrame().width(), needed);
}

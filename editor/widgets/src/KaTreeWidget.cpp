/*
 * Draws tree rows with a percentage bar and number at their right end. The base class paints the
 * row first; a row that has user data and is not expanded then gets the track, the filled part and
 * the text on top. The user data must point to a live float, because it is read again at each
 * draw.
 */
#include "editor/widgets/KaTreeWidget.h"

#include <algorithm>
#include <cstdio>

#include "KaWidgetDefaults.h"
#include "xg/graphics/XGDrawContext.h"

using namespace kawidgets;

namespace {
constexpr int kBarWidth = 150;
constexpr int kPercentWidth = 44;   // the percentage's column, right of the bar
const XGColor kBarColour{36, 213, 117, 255};
const XGColor kTrackColour{62, 66, 74, 255};
const XGColor kStockListText{0, 0, 0, 255};
const XGColor kStockListBackground{255, 255, 255, 255};
const XGColor kStockSelectedText{255, 255, 255, 255};
const XGColor kStockSelectedBackground{0, 0, 0, 255};
const XGColor kStockHilite{255, 0, 0, 255};
}  // namespace

KaTreeWidget::KaTreeWidget(uint32_t id)
    : XGTreeWidget(id, kUnitFrame, 16, kStockFont, kStockFontSize, kStockListText, XGColor{}, kStockListBackground,
                   kStockSelectedText, kStockSelectedBackground, kStockHilite, 16),
      percent_(this, "", XGFont("Roboto", 0, 0), 12, kWhite, kXGAlignRight | kXGAlignMiddle) {}

KaTreeWidget::~KaTreeWidget() = default;

void KaTreeWidget::drawItem(XGDrawContext* dc, const XGRect& rect, int indent, TREEITEM* item) {
    XGTreeWidget::drawItem(dc, rect, indent, item);
    if (!item || !itemUserData(item) || isItemExpanded(item)) return;
    const float percent = *static_cast<const float*>(itemUserData(item));
    // The whole bar's track, its filled part over it, and the percentage
    // beside it where neither covers the other.
    const int right = rect.right - kPercentWidth - 8;
    // With rect.right at 300, the bar runs from 98 to 248 and the number's box from 252 to 296.
    const XGRect bar{right - kBarWidth, rect.top + 4, right, rect.bottom - 4};
    dc->fillRect(bar, kTrackColour);
    // A percentage outside 0..100 stays inside the bar.
    const int filled = std::clamp(int(percent / 100.0f * kBarWidth + 0.5f), 0, kBarWidth);
    // 33.3 percent fills int(49.95 + 0.5) = 50 pixels.
    if (filled > 0) dc->fillRect(XGRect{bar.left, bar.top, bar.left + filled, bar.bottom}, kBarColour);
    char text[32];
    std::snprintf(text, sizeof text, "%d%%", int(percent + 0.5f));
    // One label serves all rows, so its text is set just before it is drawn. The number is not
    // clamped: 150 reads "150%" beside a full bar.
    percent_.setText(text, false);
    percent_.draw(dc, XGRect{rect.right - kPercentWidth - 4, rect.top, rect.right - 4, rect.bottom}, true);
}

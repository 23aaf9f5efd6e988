/*
 * Paints the rows of a dark popup menu in its own way. The constructor sets the menu's look and
 * registers the object as its own draw delegate, so drawItem receives one row per call with its
 * rectangles, colours and draw context. It fills the background first, because that covers the
 * whole row, then adds the label, the check mark, the submenu mark and the separator line. Both
 * marks use the menu's images if set and plain shapes otherwise.
 */
#include "editor/views/KaSnapshotContextMenu.h"

#include <algorithm>

#include "xg/graphics/XGDrawContext.h"
#include "xg/graphics/XGImage.h"
#include "xg/widgets/XGScrollWidget.h"

namespace {
const XGFont kFont{"Roboto", 0, 0};
const XGColor kText{0xD0, 0xD0, 0xD0, 255};
const XGColor kBackground{0x28, 0x28, 0x2A, 255};
const XGColor kWhite{255, 255, 255, 255};
const XGColor kSeparator{0x47, 0x47, 0x47, 255};
// The highlight of selection and focus, as every menu of the editor shows it.
const XGColor kAccent{0x4c, 0x9f, 0xfe, 255};
}  // namespace

KaSnapshotContextMenu::KaSnapshotContextMenu()
    : XGPopupMenuWidget(MENUPARAMS{kId, 145, 999, 22, 99, kFont, 12, kText, kBackground, kWhite, kAccent}),
      separator_(kSeparator) {
    setMaxMenuHeight(1008);
    setMargins(35, 0, false);
    setBorderThickness(0, false);
    if (XGScrollWidget* bar = scrollBar()) {
        bar->setThickness(8, false);
        bar->setArrowButtonSize(0, false);
        bar->setBorderThickness(0, false);
        bar->setBackgroundColor(XGColor{0x1A, 0x1A, 0x1A, 0xFF}, false);
        bar->setThumbColors(XGColor{0xCC, 0xCC, 0xCC, 0xFF}, XGColor{0x80, 0x80, 0x80, 0xFF});
    }
    setDrawItemDelegate(this);
}

// The delegate is this same object, so it is withdrawn before the base class destructor runs and
// could meet a half-destroyed delegate.
KaSnapshotContextMenu::~KaSnapshotContextMenu() { setDrawItemDelegate(nullptr); }

bool KaSnapshotContextMenu::drawItem(XGPopupMenuWidget* menu, XGPopupMenuWidget::DRAWITEMINFO* info) {
    if (!menu || !info || !info->item || !info->dc) return false;
    XGDrawContext* dc = info->dc;
    const XGRect& r = info->itemRect;
    const int h = r.height();
    dc->fillRect(r, info->hilited ? info->hiliteBackground : info->background);
    const bool enabled = !(info->item->flags & kItemDisabled);
    const XGColor colour = info->hilited ? info->hiliteText : info->text;
    if (info->label) {
        info->label->setText(info->item->text, false);
        info->label->setColor(colour, false);
        info->label->draw(dc, info->textRect, enabled);
    }
    int left = 0, right = 0;
    bool autoHide = false;
    menu->getMargins(&left, &right, &autoHide);
    // The check mark sits in the left margin, so a zero margin shows none.
    if ((info->item->flags & kItemChecked) && left > 0) {
        if (XGImage* image = menu->checkedImage()) {
            const int frame = info->hilited && image->frameCount() >= 2 ? 1 : 0;
            dc->drawImageAt(image, XGPoint{r.left + (left - image->frameWidth()) / 2, r.top + (h - image->frameHeight()) / 2},
                            frame, 1.0f);
        } else {
            // For a left margin of 35 and a row 22 high, e is min(18, 7) = 7, placed 14 from the
            // left and 7 from the top.
            const int e = std::min(left / 2 + 1, h / 3);
            const int x = r.left + std::max(1, (left - e) / 2), y = r.top + (h - e) / 2;
            dc->fillEllipse(XGRect{x, y, x + e, y + e}, colour);
        }
    }
    if (info->item->submenu) {
        // The constructor sets the right margin to 0, so at least 12 is reserved for the mark.
        const int margin = std::max(right, 12);
        if (XGImage* image = menu->submenuImage()) {
            const int frame = info->hilited && image->frameCount() >= 2 ? 1 : 0;
            dc->drawImageAt(image,
                            XGPoint{r.right - margin + (margin - image->frameWidth()) / 2,
                                    r.top + (h - image->frameHeight()) / 2},
                            frame, 1.0f);
        } else {
            XGDrawChevron(dc, XGPoint{r.right - margin / 2, r.top + h / 2}, 1, h / 5 + 1, colour);
        }
    }
    if (info->item->flags & kItemSeparator) {
        // The line keeps a third of its alpha, 255 becoming 85, and lies inside the row's bottom
        // edge.
        XGColor line = separator_;
        line.a = static_cast<uint8_t>(line.a / 3);
        dc->drawLine(XGPoint{r.left - 1, r.bottom - 1}, XGPoint{r.right + 1, r.bottom - 1}, line, 0);
    }
    return true;
}

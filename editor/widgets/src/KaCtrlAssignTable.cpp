/*
 * Gives the assignment table its look and a delete button that follows the mouse from row to row.
 * The table starts with a plain grey style; when the layout is built, onCommand() swaps in the
 * content widget defined here and applies the style from tableStyle(). That content has a single
 * button, whose row field tells which row it stands on, or -1 for none.
 */
#include "editor/widgets/KaCtrlAssignTable.h"

#include "KaWidgetDefaults.h"

#include "xg/graphics/XGImageDB.h"

namespace {

constexpr uint32_t kDeleteImage = 20;
constexpr uint32_t kSortArrowImage = 66;

using kawidgets::opaque;
XGColor grey(uint8_t n) { return XGColor(n, n, n, 255); }

}  // namespace

// Plain values used for construction; tableStyle() overwrites each of these fields for the final
// look.
KaAssignTableStyle::KaAssignTableStyle() {
    background = grey(0);
    borderThickness = 0;
    borderColor = XGColor{};
    gridColor = XGColor{};
    drawDelegate = nullptr;
    headerHeight = 25;
    headerFont = XGFont("", 0, 0);
    headerFontSize = 10;
    headerBackground[0] = grey(0);
    headerBackground[1] = grey(128);
    headerBackground[2] = grey(192);
    for (XGColor& c : headerText) c = grey(255);
    sortArrowImage = nullptr;
    sortArrowInset = 0;
    rowHeight = 25;
    cellFont = XGFont("", 0, 0);
    cellFontSize = 10;
    rowBackground[0] = grey(0);
    rowBackground[1] = grey(128);
    rowBackground[2] = grey(192);
    for (XGColor& c : cellText) c = grey(255);
    scrollBorderThickness = 0;
    scrollBorderColor = grey(128);
    scrollArrowButtonSize = -1;
    scrollBarThickness = 12;
    scrollBackground = grey(0);
    scrollThumb = grey(128);
    scrollActiveThumb = grey(192);
    redrawInterval = 0;
}

// ---- delete button ----------------------------------------------------------------

KaCtrlAssignTableDeleteButton::KaCtrlAssignTableDeleteButton()
    : XGPushButtonWidget(XGFourCC("catd"), XGPoint{0, 0}, XGImageDB::instance()->imageForKey(kDeleteImage)) {
    setFlags(kXGWidgetNoHover, true, false);
}

// ---- body ---------------------------------------------------------------------------

KaCtrlAssignTableContent::KaCtrlAssignTableContent() : XGTableContentWidget(nullptr, KaAssignTableStyle()) {
    delete_ = new KaCtrlAssignTableDeleteButton;
    addChild(delete_, false);
    delete_->setFlags(kXGWidgetNoHover, true, false);
    // One button serves all rows and stays hidden until the mouse is over one of them.
    delete_->setVisible(false, false);
}

XGRect KaCtrlAssignTableContent::rowRect(int row) const {
    // Rows are equally high and counted from the top of the content: at 25 pixels, row 3 spans 75
    // to 100.
    const int h = int(rowHeight());
    return XGRect{0, row * h, getFrame().width(), (row + 1) * h};
}

void KaCtrlAssignTableContent::onMouseMove(const XGPoint& p, uint32_t modifiers) {
    XGTableContentWidget::onMouseMove(p, modifiers);
    const int row = rowAtPoint(p);
    if (row < 0 || row >= rowCount()) {
        delete_->row = -1;
        delete_->setVisible(false, true);
        return;
    }
    // Mouse moves within the same row end here, without moving or redrawing the button.
    if (row == delete_->row) return;
    delete_->row = row;
    const XGRect r = rowRect(row);
    // Centres the button in the row's height: in row 2 at height 25, a button 15 high goes to 50 +
    // 5 = 55.
    delete_->moveTo(XGPoint{r.left, r.top + (int(rowHeight()) - delete_->getFrame().height()) / 2}, false);
    delete_->setVisible(true, false);
    // Redraws the whole content, as the button may have left one row and appeared in another.
    invalidate();
}

void KaCtrlAssignTableContent::onMouseLeave(const XGPoint& p, uint32_t modifiers) {
    XGTableContentWidget::onMouseLeave(p, modifiers);
    // Back to -1, so that entering the same row again is not taken for a move within it, which
    // would leave the button hidden.
    delete_->row = -1;
    delete_->setVisible(false, true);
}

// ---- table ----------------------------------------------------------------------------

KaCtrlAssignTable::KaCtrlAssignTable(uint32_t id)
    : XGTableWidget(id, XGRect{0, 0, 1, 1}, KaAssignTableStyle(), nullptr) {}

XGTableStyle KaCtrlAssignTable::tableStyle() {
    KaAssignTableStyle s;
    s.background = opaque(0x0C0C0C);
    s.borderThickness = 0;
    s.borderColor = XGColor{};
    s.gridColor = opaque(0x28282A);
    s.drawDelegate = nullptr;
    s.headerHeight = 25;
    s.headerFont = XGFont("Roboto", 0, 0);
    s.headerFontSize = 12;
    s.headerBackground[0] = opaque(0x1A1A1A);
    s.headerBackground[1] = opaque(0x1A1A1A);
    s.headerBackground[2] = opaque(0x4B4D4F);
    s.headerText[0] = opaque(0xD0D0D0);
    s.headerText[1] = opaque(0xFFFFFF);
    s.headerText[2] = opaque(0xD0D0D0);
    s.sortArrowImage = XGImageDB::instance()->imageForKey(kSortArrowImage);
    s.sortArrowInset = 5;
    s.rowHeight = 25;
    s.cellFont = XGFont("Roboto", 0, 0);
    s.cellFontSize = 12;
    s.rowBackground[0] = opaque(0x0C0C0C);
    s.rowBackground[1] = opaque(0x4B4D4F);
    s.rowBackground[2] = opaque(0x181818);
    for (XGColor& c : s.cellText) c = opaque(0xD0D0D0);
    s.scrollBorderThickness = 0;
    s.scrollBorderColor = XGColor{};
    s.scrollArrowButtonSize = 0;
    s.scrollBarThickness = 8;
    s.scrollBackground = opaque(0x1A1A1A);
    s.scrollThumb = opaque(0x808080);
    s.scrollActiveThumb = opaque(0xB1B1B1);
    s.redrawInterval = 20;
    return s;
}

void KaCtrlAssignTable::onCommand(uint32_t command, void* argument) {
    XGTableWidget::onCommand(command, argument);
    // The cast keeps a repeated layout command from replacing the content a second time.
    if (command != kXGCommandLayoutBuilt || dynamic_cast<KaCtrlAssignTableContent*>(content())) return;
    const XGTableStyle style = tableStyle();
    setContentWidget(new KaCtrlAssignTableContent);
    // The new content was built with the plain style, so the final one has to be applied after the
    // swap.
    applyStyle(0x1FF, style);
}

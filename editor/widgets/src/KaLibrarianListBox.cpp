/*
 * A list of numbered rows, grouped in banks, that can be dragged out and dropped onto through two
 * delegates. A drag passes through the states in dragState_: the drag delegate prepares the data,
 * the rows are painted into a picture, and the root runs the drag. As a target, the list keeps the
 * drop delegate's marker in dropIndex_ and dropCount_, paints it over the rows, and scrolls by
 * timer while the pointer rests near the top or bottom edge.
 */
#include "editor/widgets/KaLibrarianListBox.h"

#include <algorithm>
#include <cstdio>

#include "KaWidgetDefaults.h"
#include "xg/graphics/XGDrawContext.h"
#include "xg/graphics/XGImage.h"
#include "xg/graphics/XGImageDB.h"
#include "xg/graphics/XGMemoryDrawContext.h"
#include "xg/widgets/XGRootWidget.h"
#include "xg/window/XGWindowPort.h"

using namespace kawidgets;

namespace {

const XGColor kSelectedRow{0x47, 0x47, 0x47, 255};
const XGColor kBankSeparator{0xD5, 0xC7, 0x7E, 128};
const XGColor kDropLine{0, 0, 255, 255};
const XGColor kDropFill{0, 0, 255, 96};
constexpr uint32_t kBadgeImageKey = 33;
constexpr int kEdgeZone = 6;
constexpr uint32_t kScrollDelay = 400, kScrollInterval = 100;

}  // namespace

KaLibrarianListBox::KaLibrarianListBox(uint32_t id)
    : XGListBoxWidget(id, kUnitFrame, 16, kStockFont, kStockFontSize, XGColor{0, 0, 0, 255}, XGColor{},
                      XGColor{255, 255, 255, 255}, XGColor{192, 192, 192, 255}, XGColor{255, 255, 255, 255},
                      XGColor{0, 0, 0, 255}, XGColor{255, 0, 0, 255}, 16) {
    setFlags(kXGWidgetDropTarget, true, false);
}

KaLibrarianListBox::~KaLibrarianListBox() = default;

XGWidget* KaLibrarianListBox::clone(bool deep) {
    auto* copy = new KaLibrarianListBox(0);
    copy->copyFrom(this, deep);
    return copy;
}

// The widget's id alone selects this mode, which changes row numbering, editing, text colour and
// bank marks.
bool KaLibrarianListBox::isImpulseList() const { return getId() == XGFourCC("ilst"); }

std::string KaLibrarianListBox::rowNumber(int index) const {
    char text[32];
    if (isImpulseList())
        std::snprintf(text, sizeof text, "%d", index + 1);
    else if (plainNumbering_)
        std::snprintf(text, sizeof text, "%03d", index);
    else
        std::snprintf(text, sizeof text, "%02d%c", int(uint32_t(index) / rowsPerBank_ + 1),
                      char('A' + uint32_t(index) % rowsPerBank_));
    return text;
}

// Returns the gap between rows nearest to the point, from 0 to itemCount(), or -1 outside. With
// rows 20 high, y of 29 gives gap 1 and y of 30 gives gap 2.
int KaLibrarianListBox::insertIndexAt(const XGPoint& p) {
    const int rh = std::max(rowHeight(), 1);
    const int y = p.y - rowArea().top + scrollPosition() * rh;
    // Needed because integer division rounds towards zero: with 20-pixel rows, y of -15 would
    // otherwise count as gap 0.
    if (y < -rh / 2) return -1;
    const int boundary = (y + rh / 2) / rh;
    return boundary < 0 || boundary > itemCount() ? -1 : boundary;
}

bool KaLibrarianListBox::canEditItem(LISTBOXITEM* item) {
    if (!XGListBoxWidget::canEditItem(item)) return false;
    // In the impulse list, rows whose userData is 0 cannot be edited; itemTextColor shows them at
    // half opacity.
    return !isImpulseList() || (item && item->userData != 0);
}

void KaLibrarianListBox::itemBackgroundColor(XGColor* out, int index) {
    *out = getBackgroundColor();
    // Tints every second bank: with 8 rows per bank, rows 8 to 15 are the first to get the other
    // colour. An alternate colour with zero alpha turns this off.
    if (!isImpulseList() && alternateColor().a != 0 && index >= 0 && (uint32_t(index) / rowsPerBank_) % 2 == 1)
        *out = alternateColor();
}

void KaLibrarianListBox::itemTextColor(XGColor* out, int index) {
    *out = index == playing_ ? selectedTextColor() : textColor();
    if (isImpulseList())
        if (LISTBOXITEM* item = itemAt(index); item && item->userData == 0) out->a = uint8_t(out->a / 2);
}

void KaLibrarianListBox::drawItem(XGDrawContext* dc, const XGRect& rect, LISTBOXITEM* item, int index) {
    XGColor background;
    itemBackgroundColor(&background, index);
    // makeDragPicture draws rows through this method too; selection, hover frame and playing mark
    // are then left out.
    if (drawingPicture_) dc->fillRect(rect, getBackgroundColor());
    else if (index == editingIndex() || !item || !item->selected) dc->fillRect(rect, background);
    else dc->fillRect(rect, kSelectedRow);
    if (!item) return;
    if (!drawingPicture_ && index == hoverIndex()) dc->frameRect(rect, hiliteColor(), 0);

    XGColor colour;
    itemTextColor(&colour, index);
    const bool enabled = !(item->flags & kItemDisabled);
    label_.setColor(colour, false);
    label_.setText(rowNumber(index).c_str(), false);
    label_.draw(dc, XGRect{rect.left + 6, rect.top, rect.right, rect.bottom}, enabled);
    // The text is left out while the row is being edited, but its number stays.
    if (index != editingIndex()) {
        label_.setText(item->text, false);
        label_.draw(dc, XGRect{rect.left + leftMargin(), rect.top, rect.right - rightMargin(), rect.bottom}, enabled);
    }
    // True for the last row of each bank, such as 7 and 15 with 8 rows per bank.
    if (!isImpulseList() && !plainNumbering_ && uint32_t(index) % rowsPerBank_ == rowsPerBank_ - 1)
        dc->drawLine(XGPoint{rect.left, rect.bottom - 1}, XGPoint{rect.right, rect.bottom - 1}, kBankSeparator, 1.0f);
    if (!drawingPicture_ && index == playing_)
        XGDrawChevron(dc, XGPoint{rect.left + 3, rect.top + (rect.bottom - rect.top) / 2}, 1, 6, selectedTextColor());
    if (item->flags & kItemBadge) {
        if (XGImage* badge = XGImageDB::instance()->imageForKey(kBadgeImageKey)) {
            const int side = std::max(rect.height() - 4, 1);
            dc->drawImage(badge, XGRect{rect.right - 2 - side, rect.top + 2, rect.right - 2, rect.bottom - 2}, 0, 1.0f);
        }
    }
}

void KaLibrarianListBox::draw(XGDrawContext* dc) {
    XGListBoxWidget::draw(dc);
    // A negative index means no marker. A count of 0 marks an insertion point with a line; a
    // larger count marks that many rows as the target.
    if (dropIndex_ < 0) return;
    if (dropCount_ == 0) {
        const XGRect row = getItemRect(dropIndex_);
        dc->fillRect(XGRect{row.left, row.top, row.right, row.top + 2}, kDropLine);
        return;
    }
    // Stops the range at the last row: index 6 with count 4 in a list of 8 covers rows 6 and 7.
    const int last = std::min(dropIndex_ + dropCount_ - 1, itemCount() - 1);
    if (last < dropIndex_) return;
    const XGRect first = getItemRect(dropIndex_), end = getItemRect(last);
    const XGRect range{first.left, first.top, first.right, end.bottom};
    dc->fillRect(range, kDropFill);
    dc->frameRect(range, kDropLine, 2.0f);
}

uint32_t KaLibrarianListBox::timerDueIn(uint32_t clock) const {
    const uint32_t due = XGListBoxWidget::timerDueIn(clock);
    if (scrollTime_ == 0) return due;
    // The signed difference stays correct across a clock wrap. An overdue step asks for the
    // shortest wait, 1, rather than a huge unsigned one.
    const int32_t left = int32_t(scrollTime_ - clock);
    return std::min(due, left <= 0 ? 1u : uint32_t(left));
}

void KaLibrarianListBox::onTimer(uint32_t clock) {
    XGListBoxWidget::onTimer(clock);
    if (scrollTime_ == 0 || int32_t(clock - scrollTime_) < 0) return;
    if (XGScrollWidget* bar = scrollBar()) bar->setValueNotify(bar->getValue() + scrollDirection_, true, true);
    // Counts from the planned time, not the current clock, so late ticks do not slow the scrolling
    // down.
    scrollTime_ += kScrollInterval;
}

void KaLibrarianListBox::onMouseDown(const XGPoint& p, int button, uint32_t modifiers) {
    dragState_ = kDragIdle;
    XGListBoxWidget::onMouseDown(p, button, modifiers);
}

// Each move advances the drag by at most one state. An idle list asks the delegate to prepare
// data, a ready one becomes armed, and the move after that starts the drag. While preparing, moves
// change nothing here.
void KaLibrarianListBox::onMouseDrag(bool inside, const XGPoint& pressPoint, const XGPoint& p, uint32_t modifiers) {
    XGListBoxWidget::onMouseDrag(inside, pressPoint, p, modifiers);
    switch (dragState_) {
    case kDragArmed:
        startDrag();
        break;
    case kDragIdle: {
        const int dx = p.x - pressPoint.x, dy = p.y - pressPoint.y;
        // The pointer has to travel more than 3 pixels: (2, 2) gives 8 and is ignored, (3, 1)
        // gives 10 and counts.
        if (dx * dx + dy * dy <= 9 || selectedCount() == 0 || !dragDelegate_) break;
        dragData_.clear();
        if (dragDelegate_->prepareDragData(&dragData_)) dragState_ = kDragPreparing;
        break;
    }
    case kDragReady:
        dragState_ = kDragArmed;
        break;
    default:
        break;
    }
}

// Paints up to three dragged rows, plus a line with the number left over: 7 rows give three and
// \"(+ 4 more...)\". The caller must release the picture, which is null if no context could be
// made.
XGImage* KaLibrarianListBox::makeDragPicture(XGDragData* data) {
    uint32_t format = XGFourCC("lbpr");
    if (!data->hasFormat(format)) format = XGFourCC("lbir");
    const int n = int(data->blockCount(format));
    const int rh = std::max(rowHeight(), 1);
    const int width = std::max(getFrame().width(), 1);
    XGDrawContext* dc = XGCreateMemoryDrawContext(XGSize{width, std::max(std::min(n, 4), 1) * rh});
    if (!dc) return nullptr;
    drawingPicture_ = true;
    int row = 0;
    for (XGDragData::Block* b = data->find(format); b && row < 3; b = b->next, ++row) {
        int32_t index = -1;
        // A block starts with its row index; one too short to hold it leaves the index at -1.
        if (b->data && b->size >= sizeof index) index = *static_cast<const int32_t*>(b->data);
        dc->translate(XGPoint{0, row * rh});
        drawItem(dc, XGRect{0, 0, width, rh}, itemAt(index), index);
        // Undoes the shift, so each row is placed from the origin and offsets do not add up.
        dc->translate(XGPoint{0, -row * rh});
    }
    drawingPicture_ = false;
    if (n >= 4) {
        const XGRect more{0, 3 * rh, width, 4 * rh};
        dc->fillRect(more, getBackgroundColor());
        char text[48];
        std::snprintf(text, sizeof text, "(+ %d more...)", n - 3);
        label_.setColor(textColor(), false);
        label_.setText(text, false);
        label_.draw(dc, XGRect{more.left + 32, more.top, more.right, more.bottom}, true);
    }
    XGImage* picture = dc->createImage();
    XGDestroyDrawContext(dc);
    return picture;
}

void KaLibrarianListBox::startDrag() {
    XGRootWidget* root = getRoot();
    if (!root) return;
    XGImage* picture = makeDragPicture(&dragData_);
    clearAutoScroll();
    const int rh = rowHeight();
    // The state stays armed, which is how onDrop and onDragSourceEnd recognise a drag that began
    // in this list.
    root->startDrag(this, &dragData_, 3, picture, 0.85f, XGPoint{2 * rh, rh / 2}, nullptr);
    if (picture) picture->release();
}

void KaLibrarianListBox::onKeyDown(int key, uint32_t modifiers, bool repeat) {
    // Return with exactly this modifier is swallowed; other combinations reach the base class.
    if (key == kXGKeyReturn && modifiers == 1) return;
    XGListBoxWidget::onKeyDown(key, modifiers, repeat);
}

void KaLibrarianListBox::onDragOver(XGWidget* source, bool, const XGPoint& p, uint32_t modifiers,
                                    XGDragData* payload, uint32_t allowedEffects, XGDropResult* result) {
    XGDropResult local;
    XGDropResult* r = result ? result : &local;
    r->effect = 0;
    r->format = 0;
    // The delegate receives the current marker and may change it; if it leaves the values alone,
    // the marker stays and no redraw is needed.
    int index = dropIndex_, count = dropCount_;
    if (dropDelegate_)
        dropDelegate_->dragOverItems(source, p, modifiers, payload, allowedEffects, r, &index, &count);
    if (index != dropIndex_ || count != dropCount_) {
        dropIndex_ = index;
        dropCount_ = count;
        invalidate();
    }
    const int height = getFrame().height();
    if (p.y < kEdgeZone || p.y > height - kEdgeZone) {
        // Armed once on entering the edge zone, so further moves there neither restart the delay
        // nor change direction. In a list 200 high, y below 6 or above 194 counts as the edge.
        if (scrollTime_ == 0) {
            scrollDirection_ = p.y < kEdgeZone ? -1 : 1;
            scrollTime_ = lastClock_ + kScrollDelay;
            // Zero means no scrolling, so a sum that wraps to exactly 0 is moved to 1.
            if (scrollTime_ == 0) scrollTime_ = 1;
        }
    } else {
        clearAutoScroll();
    }
}

void KaLibrarianListBox::onDragLeave(XGWidget* source, XGDragData* payload) {
    XGListBoxWidget::onDragLeave(source, payload);
    dropIndex_ = -1;
    dropCount_ = 0;
    clearAutoScroll();
    invalidate();
}

// The delegate runs before any clean-up because it needs dropIndex_. It can set keep to leave the
// marker showing after the drop.
bool KaLibrarianListBox::onDrop(XGWidget* source, const XGPoint&, void* firstBlock, XGDropResult* result) {
    bool keep = false;
    const bool handled =
        dropDelegate_ && dropDelegate_->dropItems(source, result ? result->effect : 0, firstBlock, dropIndex_, &keep);
    // The list dropped onto itself: the drag is finished here and the state set to idle, so
    // onDragSourceEnd does not call dragEnded a second time.
    if (dragState_ == kDragArmed) {
        if (dragDelegate_) dragDelegate_->dragEnded(&dragData_);
        dragData_.clear();
        dragState_ = kDragIdle;
    }
    if (!keep) {
        dropIndex_ = -1;
        dropCount_ = 0;
    }
    clearAutoScroll();
    invalidate();
    return handled;
}

void KaLibrarianListBox::onDragSourceEnd(bool fromThisWindow, XGDropResult* result) {
    const uint8_t effect = result ? result->effect : 0;
    if (dragState_ == kDragArmed) {
        // No effect means the drag was cancelled or refused, so the delegate is told and the data
        // dropped. Otherwise dragData_ stays filled until the next drag clears it.
        if (effect == 0) {
            if (dragDelegate_) dragDelegate_->dragEnded(&dragData_);
            dragData_.clear();
        }
        dragState_ = kDragIdle;
    }
    // After a successful drop the marker is left alone, since onDrop has already settled it
    // through keep.
    if (fromThisWindow && effect == 0) {
        dropIndex_ = -1;
        dropCount_ = 0;
    }
    clearAutoScroll();
    invalidate();
}

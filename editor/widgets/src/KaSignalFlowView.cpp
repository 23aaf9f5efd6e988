/*
 * Lays out a signal chain as item widgets in twelve equal columns, an input, ten blocks and an
 * output, and handles selection, hover buttons and drag and drop on them. setData builds the items
 * from the data, then updates them, lays them out and derives the ends of the connecting line from
 * their icons, in that order. Items report to onChildNotify, which keeps at most one selected and
 * shows or hides the shared bypass and delete buttons. Drags are passed on to delegates, with
 * buildDropZones and itemFromDragData as helpers. A container around the view finds it once the
 * layout is built, gives it focus on clicks and draws the focus mark.
 */
#include "editor/widgets/KaSignalFlowView.h"

#include "xg/window/XGWindowPort.h"

#include <cstring>

#include "editor/widgets/KaInspectorView.h"
#include "xg/graphics/XGDrawContext.h"
#include "xg/graphics/XGImageDB.h"
#include "xg/widgets/XGRootWidget.h"
#include "xg/window/XGDragData.h"

namespace {

const XGColor kLineGrey{128, 128, 128, 255};

}  // namespace

KaSFBypassButton::KaSFBypassButton()
    : XGToggleWidget(XGFourCC("sfby"), XGPoint{0, 0}, XGImageDB::instance()->imageForKey(19)) {
    setFlags(kXGWidgetNoHover, true, false);
}

KaSFDeleteButton::KaSFDeleteButton()
    : XGPushButtonWidget(XGFourCC("sfdl"), XGPoint{0, 0}, XGImageDB::instance()->imageForKey(20)) {
    setFlags(kXGWidgetNoHover, true, false);
}

KaSFBanner::KaSFBanner()
    : XGTextWidget(XGFourCC("sfdb"), XGRect{0, 0, 1, 18}, "", XGFont("Roboto", 0, 0), 12, XGColor{246, 38, 0, 255},
                   XGColor{246, 38, 0, 51}, nullptr) {
    setAnchor(3, 0, false);
    setAnchor(0, 0, false);
    setAnchor(1, 0, false);
    label().setAlignment(kXGAlignCenter | kXGAlignMiddle, false);
    // The banner lies across the items, so it must leave the mouse to them.
    setFlags(kXGWidgetIgnoresMouse, true, false);
}

KaSignalFlowView::KaSignalFlowView(uint32_t id, const XGRect& frame, const XGColor& background, XGImage* image)
    : XGPanelWidget(id, frame, background, image) {
    setFlags(kXGWidgetDropTarget | kXGWidgetMarksFocusWithin, true, false);
    // The two buttons and the banner are made once and stay for the life of the view; other
    // methods use them without a null check. They are hidden until an item or a text needs them.
    bypass_ = new KaSFBypassButton;
    addChild(bypass_, true);
    bypass_->setVisible(false, true);
    delete_ = new KaSFDeleteButton;
    addChild(delete_, true);
    delete_->setVisible(false, true);
    banner_ = new KaSFBanner;
    addChild(banner_, true);
    banner_->setVisible(false, true);
}

KaSignalFlowView::KaSignalFlowView(uint32_t id)
    : KaSignalFlowView(id, XGRect{0, 0, 1, 1}, XGColor{0, 0, 0, 0}, nullptr) {}

KaSignalFlowView::~KaSignalFlowView() = default;

// Deletes the items but leaves selected_ alone, so the caller must clear it first, as setData
// does. Each pointer is passed by reference and set to null, which lets this run again on an empty
// view.
void KaSignalFlowView::removeItems() {
    auto drop = [this](KaSFVItem*& item) {
        if (!item) return;
        removeChild(item, false);
        delete item;
        item = nullptr;
    };
    for (KaSFVItem*& item : blockItems_) drop(item);
    drop(inputItem_);
    drop(outputItem_);
    // The buttons must not keep items that are gone.
    bypass_->item = nullptr;
    delete_->item = nullptr;
}

void KaSignalFlowView::setData(KaSignalFlowData* data) {
    data_ = data;
    // Dropped before the items are deleted, since selected_ points at one of them.
    selected_ = nullptr;
    preview_ = nullptr;
    removeItems();
    if (!data_) {
        // With no data both ends fall together, so no line is left from the former chain.
        lineStart_ = lineEnd_ = XGPoint{};
        return;
    }
    auto make = [this](uint32_t id, KaSignalFlowData::SFObj* obj) {
        auto* item = new KaSFVItem(id, obj);
        // Items go in ahead of the bypass button, which keeps both buttons and the banner after
        // them in child order.
        insertChildBefore(bypass_, item, false);
        item->update(false);
        return item;
    };
    inputItem_ = make(XGFourCC("inpt"), data_->input());
    outputItem_ = make(XGFourCC("outp"), data_->output());
    // Each slot gets an item, with ids 100 to 109, even if the slot has no object; layoutItem
    // passes over an item without one.
    for (int i = 0; i < 10; ++i) blockItems_[i] = make(uint32_t(100 + i), data_->slot(i));
    updateItems(false);
    layoutItem(inputItem_, false);
    layoutItem(outputItem_, false);
    for (KaSFVItem* item : blockItems_) layoutItem(item, false);
    // Must follow the layout, because the ends are taken from the icon frames.
    updateSignalLineEnds();
}

// Passing null ends the preview. Nothing here lays the items out again; that is left to
// layoutItems.
void KaSignalFlowView::setPreviewData(KaSignalFlowData* preview) {
    preview_ = preview;
    if (inputItem_) inputItem_->setPreviewObject(preview ? preview->input() : nullptr);
    if (outputItem_) outputItem_->setPreviewObject(preview ? preview->output() : nullptr);
    for (KaSFVItem* item : blockItems_) {
        if (!item) continue;
        // Blocks are matched by key, not by slot, so a block that sits elsewhere in the preview
        // keeps its own item. An item without a real object gets no preview.
        item->setPreviewObject(preview && item->realObject() ? preview->find(item->realObject()->key) : nullptr);
    }
}

// Goes by the position stored in the object, which need not be the item's index in blockItems_.
KaSFVItem* KaSignalFlowView::itemAtPosition(uint32_t slot) const {
    for (KaSFVItem* item : blockItems_)
        if (item && item->object() && item->object()->position == slot) return item;
    return nullptr;
}

KaSFVItem* KaSignalFlowView::itemForKey(const JxString& key) const {
    // An empty key matches nothing, even if some object's key is empty too.
    if (key.isEmpty()) return nullptr;
    if (inputItem_ && inputItem_->object() && inputItem_->object()->key == key) return inputItem_;
    if (outputItem_ && outputItem_->object() && outputItem_->object()->key == key) return outputItem_;
    for (KaSFVItem* item : blockItems_)
        if (item && item->object() && item->object()->key == key) return item;
    return nullptr;
}

// Direction 1 goes towards the output and 0 towards the input. The neighbour comes from the data
// and is then mapped to an item: the two ends by kind, a block by position. Null means no data, no
// selection or no neighbour.
KaSFVItem* KaSignalFlowView::chainNeighbour(int direction) const {
    if (!data_ || !selected_ || (direction != 0 && direction != 1)) return nullptr;
    const KaSignalFlowData::SFObj* obj = selected_->realObject();
    const KaSignalFlowData::SFObj* n = direction == 1 ? data_->nextInChain(obj) : data_->previousInChain(obj);
    if (!n) return nullptr;
    if (n->kind == 0) return inputItem_;
    if (n->kind == 1) return outputItem_;
    return itemAtPosition(n->position);
}

// showItemButtons sets a button's item and place only while that button is hidden, so hiding is
// what frees it for another item.
void KaSignalFlowView::hideItemButtons() {
    bypass_->setVisible(false, true);
    delete_->setVisible(false, true);
}

void KaSignalFlowView::updateItems(bool redraw) {
    if (inputItem_) inputItem_->update(false);
    if (outputItem_) outputItem_->update(false);
    for (KaSFVItem* item : blockItems_)
        if (item) item->update(false);
    // A button's state was read from the object when it was shown and may no longer fit after an
    // update.
    hideItemButtons();
    if (redraw) invalidate();
}

void KaSignalFlowView::updateOpacities() {
    for (KaSFVItem* item : blockItems_)
        if (item) item->updateOpacity();
    hideItemButtons();
    invalidate();
}

void KaSignalFlowView::layoutItem(KaSFVItem* item, bool animate) {
    if (!item || !item->object()) return;
    const KaSignalFlowData::SFObj* obj = item->object();
    const XGRect f = getFrame();
    const int colW = f.width() / 12;
    const int H = f.height();
    // Widened before one is added: the highest unsigned 32-bit position then gives a column far
    // above 11 and is skipped, instead of wrapping round to 0, the input's column.
    uint64_t column;
    if (obj->kind == 0)
        column = 0;
    else if (obj->kind == 1)
        column = 11;
    else
        column = uint64_t(obj->position) + 1;
    if (column > 11) return;
    // A width of 1200 makes columns of 100; position 3 falls in column 4 and gets 402 to 498, two
    // pixels clear on each side. The division rounds down, so up to 11 pixels may stay free at the
    // right.
    const int left = int(column) * colW + 2;
    const XGRect target{left, 0, left + colW - 4, H};
    if (animate)
        item->animateTo(target, 175, 17, true);
    else
        item->setFrame(target, false);
}

void KaSignalFlowView::layoutItems(bool redraw, bool animate) {
    // The ends keep their columns whatever the order of the blocks, so they are placed at once and
    // only blocks are animated.
    layoutItem(inputItem_, false);
    layoutItem(outputItem_, false);
    for (KaSFVItem* item : blockItems_) layoutItem(item, animate);
    updateSignalLineEnds();
    if (redraw) invalidate();
}

void KaSignalFlowView::setFrame(const XGRect& frame, bool redraw) {
    // The base goes first because layoutItem reads the new size from getFrame. Before setData
    // there are no items, and the calls below do nothing.
    XGPanelWidget::setFrame(frame, false);
    layoutItem(inputItem_, false);
    layoutItem(outputItem_, false);
    for (KaSFVItem* item : blockItems_) layoutItem(item, false);
    updateSignalLineEnds();
    if (redraw) invalidate();
}

void KaSignalFlowView::updateSignalLineEnds() {
    // Cleared first, so that a missing end item leaves a line of no length.
    lineStart_ = lineEnd_ = XGPoint{};
    if (!inputItem_ || !outputItem_) return;
    auto centre = [](const XGRect& r) {
        return XGPoint{r.left + (r.right - r.left) / 2, r.top + (r.bottom - r.top) / 2};
    };
    lineStart_ = centre(inputItem_->iconFrame());
    lineEnd_ = centre(outputItem_->iconFrame());
}

void KaSignalFlowView::setBannerText(const char* text) {
    const char* t = text ? text : "";
    banner_->setText(t, false);
    // Null and empty text both hide the banner.
    banner_->setVisible(*t != '\0', true);
}

void KaSignalFlowView::draw(XGDrawContext* dc) {
    XGPanelWidget::draw(dc);
    dc->drawLine(lineStart_, lineEnd_, kLineGrey, 2.0f);
    if (!selected_) return;
    const XGColor c = selected_->color();
    const XGRect b = getLocalBounds();
    dc->fillRect(XGRect{b.left, b.bottom - 2, b.right, b.bottom}, c);
    const XGRect f = selected_->getFrame();
    const int cx = (f.left + f.right) / 2;
    // The notch points up at the selected item: with its centre at 450 and the bottom at 100, the
    // corners are (432, 101), (450, 81) and (468, 101). Its base lies one pixel below the edge.
    const XGPoint triangle[3] = {{cx - 18, b.bottom + 1}, {cx, b.bottom - 19}, {cx + 18, b.bottom + 1}};
    dc->fillPolygon(triangle, 3, darkenColor(c, 0.76f));
    dc->drawPolygon(triangle, 3, c, 2.0f);
}

// Up and Right step forward, Down and Left back; these keys are used up even at the end of the
// chain, others go to the base. selected_ is not touched here but follows when the item reports
// its selection to onChildNotify.
void KaSignalFlowView::onKeyDown(int key, uint32_t modifiers, bool repeat) {
    int direction;
    if (key == kXGKeyUp || key == kXGKeyRight)
        direction = 1;
    else if (key == kXGKeyDown || key == kXGKeyLeft)
        direction = 0;
    else
        return XGPanelWidget::onKeyDown(key, modifiers, repeat);
    KaSFVItem* item = chainNeighbour(direction);
    if (item && item != selected_ && !item->isSelected()) item->setSelected();
}

void KaSignalFlowView::highlightItem(int32_t kind, int32_t category, int32_t n) {
    if (!data_) return;
    KaSFVItem* item = nullptr;
    if (kind == 0) {
        item = inputItem_;
    } else if (kind == 1) {
        item = outputItem_;
    } else if (kind == 2) {
        int32_t seen = 0;
        for (int i = 0; i < 10 && !item; ++i) {
            KaSignalFlowData::SFObj* obj = data_->slot(i);
            if (!obj || obj->categoryIndex() != category) continue;
            // n counts from 1 and matters only in category 6: with such blocks in slots 1 and 4,
            // an n of 2 picks the one in slot 4. In other categories the count is not reached and
            // the first match is taken.
            if (category != 6 || ++seen == n) item = itemAtPosition(obj->position);
        }
    }
    if (!item) return;
    if (!item->isSelected()) item->setSelected();
    // Moves focus here so that the arrow keys continue from the highlighted item.
    setFocus(true, true);
}

void KaSignalFlowView::showItemButtons(KaSFVItem* item) {
    // A disabled item, or one without an object, gets no buttons.
    if (!item || !item->object() || !item->isEnabled(true)) return;
    const KaSignalFlowData::SFObj* obj = item->object();
    const XGRect icon = item->iconFrame();
    const int cx = (icon.left + icon.right) / 2;
    if (obj->canBypass && !bypass_->isVisible(true)) {
        bypass_->item = item;
        bypass_->setValueNotify(obj->bypassed ? 1 : 0, true, false);
        const int w = bypass_->getFrame().width(), h = bypass_->getFrame().height();
        // Leaves room for the delete button when both apply. With the icon's centre at 100 and a
        // bypass width of 20, it sits at 76 to 96 and delete starts at 104; alone it is centred at
        // 90.
        const int x = obj->canClear ? cx - (w + 4) : cx - w / 2;
        bypass_->moveTo(XGPoint{x, icon.top - h - 1}, false);
        bypass_->setVisible(true, true);
    }
    if (obj->canClear && !delete_->isVisible(true)) {
        delete_->item = item;
        const int h = delete_->getFrame().height();
        delete_->moveTo(XGPoint{cx + 4, icon.top - h - 1}, false);
        delete_->setVisible(true, true);
    }
}

// Fills the list from left to right, with each zone the full height and carrying the dragged
// item's object as target. The list is emptied first, so a call without data or without a dragged
// object leaves no zones.
void KaSignalFlowView::buildDropZones(KaSFVItem* dragged, JxArray<KaSFDropZone>& out) {
    out.removeAll();
    if ((!data_ && !preview_) || !dragged || !dragged->object()) return;
    KaSignalFlowData::SFObj* target = dragged->object();
    const XGRect b = getLocalBounds();
    const int colW = b.width() / 12;
    const int H = b.height();
    const int halfCol = colW >> 1;
    for (int f = 0; f < 10; ++f) {
        int left = (f + 1) * colW, right = (f + 2) * colW;
        KaSFVItem* item = itemAtPosition(uint32_t(f));
        if (!item || !item->object()) continue;
        auto zone = [&](int l, int r, int type) {
            KaSFDropZone z;
            z.left = l;
            z.top = 0;
            z.right = r;
            z.bottom = H;
            z.target = target;
            z.type = type;
            z.slot = f;
            out.append(z);
        };
        if (item == dragged) {
            // The first and last slots reach half a column further out, over the input and output.
            // With columns of 100, slot 0 starts at 50 instead of 100 and slot 9 ends at 1150
            // instead of 1100.
            zone(f == 0 ? left - halfCol : left, f == 9 ? right + halfCol : right, 0);
        } else {
            const int half = (right - left) / 2;
            // Any other item is split down the middle, type 2 for its left half and type 3 for its
            // right; the dragged item is a single zone of type 0.
            zone(f == 0 ? left - halfCol : left, left + half, 2);
            zone(right - half, f == 9 ? right + halfCol : right, 3);
        }
    }
    // The dragged item's zone takes in the neighbouring halves that face it. Dragging slot 4, at
    // 500 to 600 in columns of 100, absorbs 450 to 500 and 600 to 650 and ends as one zone from
    // 450 to 650.
    for (uint32_t k = 0; k < out.count(); ++k) {
        if (out.at(k).type != 0) continue;
        if (k > 0 && out.at(k - 1).type == 3) {
            out.at(k).left = out.at(k - 1).left;
            out.removeAt(k - 1);
            // Removing the zone before moves this one down an index; k must follow, or the next
            // test would look past the right-hand neighbour. k is above 0 here, so it cannot wrap.
            --k;
        }
        if (k + 1 < out.count() && out.at(k + 1).type == 2) {
            out.at(k).right = out.at(k + 1).right;
            out.removeAt(k + 1);
        }
    }
}

// Compares pointers without following them, so an item that has since been deleted can still be
// asked about.
bool KaSignalFlowView::ownsItem(const KaSFVItem* item) const {
    if (!item) return false;
    if (item == inputItem_ || item == outputItem_) return true;
    for (const KaSFVItem* own : blockItems_)
        if (own == item) return true;
    return false;
}

KaSFVItem* KaSignalFlowView::itemFromDragData(const XGDragData* data) const {
    return data ? itemFromBlock(data->find(kKaSFDragItem)) : nullptr;
}

// The block holds an address that is only compared with the view's own
// items, never followed.
KaSFVItem* KaSignalFlowView::itemFromBlock(const XGDragData::Block* block) const {
    // The size must be exactly that of an address, since that many bytes are copied out below.
    if (!block || block->format != kKaSFDragItem || !block->data || block->size != sizeof(uintptr_t)) return nullptr;
    uintptr_t address = 0;
    // Copied bytewise because the block's data need not be aligned for a uintptr_t.
    std::memcpy(&address, block->data, sizeof address);
    auto same = [address](const KaSFVItem* item) { return item && reinterpret_cast<uintptr_t>(item) == address; };
    if (same(inputItem_)) return inputItem_;
    if (same(outputItem_)) return outputItem_;
    for (KaSFVItem* item : blockItems_)
        if (same(item)) return item;
    return nullptr;
}

void KaSignalFlowView::onChildNotify(int code, XGWidget* source, void* data) {
    KaSFVItem* item = nullptr;
    // Only items are handled here; notifications from the buttons, the banner and other children
    // go to the base.
    if (source && source->typeCode() == XGFourCC("sfvi")) item = dynamic_cast<KaSFVItem*>(source);
    if (!item) return XGPanelWidget::onChildNotify(code, source, data);
    switch (code) {
    case kKaSFNotifyDragBegins:
        hideItemButtons();
        if (dragDelegate_) dragDelegate_->beginDrag(item);
        break;
    case kKaSFNotifySelectedByUser:
    case kKaSFNotifySelectedByProgram:
        if (item->isSelected()) {
            // Selecting the selected item again is not announced.
            if (item == selected_) return;
            if (selected_) {
                // The former item is cleared before selected_ moves on, which keeps the selection
                // single.
                selected_->setSelectedFlag(false);
                selected_->updateOpacity();
            }
            selected_ = item;
        } else if (item == selected_) {
            selected_ = nullptr;
        }
        // The view announces the change under its own name with the item's code; the return below
        // then keeps the item's notification from the base.
        notify(code, nullptr);
        invalidate();
        return;
    case kKaSFNotifyOverBody:
        showItemButtons(item);
        break;
    case kKaSFNotifyOverLabelOrLeft:
        hideItemButtons();
        break;
    default: break;
    }
    XGPanelWidget::onChildNotify(code, source, data);
}

// The two block formats are accepted at any time, other payloads only while a preview is set.
bool KaSignalFlowView::acceptsDrop(XGWidget*, XGDragData* payload) {
    if (payload && (payload->hasFormat(kKaSFDragItem) || payload->hasFormat(kKaSFDragBlock))) return true;
    return preview_ != nullptr;
}

void KaSignalFlowView::onDragOver(XGWidget* source, bool entered, const XGPoint& p, uint32_t modifiers,
                                  XGDragData* payload, uint32_t allowedEffects, XGDropResult* result) {
    // Without a delegate the result stays as the caller filled it.
    if (dropDelegate_) dropDelegate_->dragOver(source, entered, p, modifiers, payload, allowedEffects, result);
}

void KaSignalFlowView::onDragLeave(XGWidget* source, XGDragData* payload) {
    if (dropDelegate_) dropDelegate_->dragLeave(source, payload);
}

bool KaSignalFlowView::onDrop(XGWidget* source, const XGPoint& p, void* firstBlock, XGDropResult* result) {
    return dropDelegate_ ? dropDelegate_->drop(source, p, firstBlock, result) : false;
}

// Feedback and the end of a drag go to dragDelegate_, which also started it in onChildNotify; what
// is dragged over or dropped here goes to dropDelegate_. The two are set apart, and either may be
// missing.
void KaSignalFlowView::onDragSourceFeedback(bool, XGDropResult* feedback) {
    if (dragDelegate_) dragDelegate_->dragFeedback(feedback);
}

void KaSignalFlowView::onDragSourceEnd(bool fromThisWindow, XGDropResult* result) {
    if (dragDelegate_) dragDelegate_->dragEnd(fromThisWindow, result);
}

KaSignalFlowContainerView::KaSignalFlowContainerView(uint32_t id, const XGRect& frame, const XGColor& background,
                                                     XGImage* image)
    : XGPanelWidget(id, frame, background, image) {}

KaSignalFlowContainerView::KaSignalFlowContainerView(uint32_t id)
    : KaSignalFlowContainerView(id, XGRect{}, XGColor{0, 0, 0, 0}, nullptr) {}

KaSignalFlowContainerView::~KaSignalFlowContainerView() = default;

void KaSignalFlowContainerView::drawOverlay(XGDrawContext* dc) {
    XGPanelWidget::drawOverlay(dc);
    XGRootWidget* root = getRoot();
    XGWidget* focus = root ? root->getFocusWidget() : nullptr;
    // The mark goes round the whole container when the focus is on any widget inside it, not just
    // on the view.
    if (focus && isAncestorOf(focus)) kaDrawFocusMark(dc, getLocalBounds());
}

void KaSignalFlowContainerView::onChildNotify(int code, XGWidget* source, void* data) {
    // A press on an item or button inside the view counts as well, so the arrow keys work after
    // any click there.
    if (code == kXGNotifyLeftDown && view_ && source && (source == view_ || view_->isAncestorOf(source))) {
        XGRootWidget* root = getRoot();
        XGWidget* focus = root ? root->getFocusWidget() : nullptr;
        // A focused widget with this id keeps the focus; with any other, or none, the view takes
        // it.
        if (!focus || focus->getId() != XGFourCC("capu")) view_->setFocus(true, true);
    }
    XGPanelWidget::onChildNotify(code, source, data);
}

void KaSignalFlowContainerView::onCommand(uint32_t command, void* argument) {
    XGPanelWidget::onCommand(command, argument);
    if (command != kXGCommandLayoutBuilt) return;
    // Until this search succeeds view_ is null and clicks leave the focus alone. The view becomes
    // focusable here, as its own constructor does not set that flag.
    if (auto* view = dynamic_cast<KaSignalFlowView*>(findChild(XGFourCC("sfvx"), true))) {
        view_ = view;
        view_->setFlags(kXGWidgetFocusable, true, false);
    }
}

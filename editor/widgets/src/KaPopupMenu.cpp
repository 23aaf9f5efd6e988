/*
 * A text menu that can also be renamed in place. A left press opens the list and starts a timer;
 * if the press lasts longer than kHoldMs, the list is closed and a hidden child editor is laid
 * over the text. The editor reports back through onChildNotify, which passes a changed name on to
 * the owner and later restores the menu's normal state. The menu also keeps two counted images,
 * one painted on the button and one in the list rows.
 */
#include "editor/widgets/KaPopupMenu.h"

#include "KaWidgetDefaults.h"

#include <algorithm>
#include <cstring>

#include "editor/models/KaControlValues.h"
#include "xg/graphics/XGDrawContext.h"
#include "xg/graphics/XGImage.h"
#include "xg/graphics/XGImageDB.h"
#include "xg/graphics/XGMemoryDrawContext.h"
#include "xg/widgets/XGRootWidget.h"
#include "xg/widgets/XGTextWidget.h"

namespace {

// Room after a list row's text.
constexpr int kListPadding = 12;

XGColor brighter(const XGColor& c) {
    // Each channel grows by a quarter and stops at 255: 100 becomes 125, while 220 would be 275
    // and becomes 255. Alpha is kept.
    auto ch = [](uint8_t v) { return static_cast<uint8_t>(std::clamp(kaRound(v * 1.25), 0, 255)); };
    return XGColor{ch(c.r), ch(c.g), ch(c.b), c.a};
}

// Takes the reference that the destructor or setImages later releases; null passes through, so an
// absent image needs no special case.
XGImage* retained(XGImage* image) {
    if (image) image->retain();
    return image;
}

}  // namespace

KaPopupMenu::KaPopupMenu(uint32_t id, bool popupMode)
    : XGTextMenuWidget(id, XGRect{0, 0, 1, 1}, "", kawidgets::kMenuFont, 12, XGColor{255, 255, 255, 255}, XGColor{0, 0, 0, 255},
                       nullptr, 0),
      popupMode_(popupMode) {
    makeEditor();
    menu()->setDrawItemDelegate(this);
    menu()->setHiliteColors(kawidgets::kWhite, kawidgets::kAccent);
}

void KaPopupMenu::makeEditor() {
    // The editor is a child that stays hidden until beginRename; editor_ is a second pointer to
    // it, so whatever drops the children must also renew editor_.
    editor_ = new XGTextEditWidget(kEditorId, XGRect{0, 0, 1, 1}, "", kawidgets::kMenuFont, 12, XGColor{255, 255, 255, 255},
                                   XGColor{0, 0, 0, 255}, nullptr, false);
    editor_->setVisible(false, false);
    addChild(editor_, false);
}

KaPopupMenu::~KaPopupMenu() {
    // The root must not keep this widget as its timer receiver once it is gone.
    setTicking(false);
    if (first_) first_->release();
    if (second_) second_->release();
}

XGWidget* KaPopupMenu::clone(bool deep) {
    auto* copy = new KaPopupMenu(getId(), popupMode_);
    copy->XGTextMenuWidget::copyFrom(this, false);  // drops the copy's children
    // The editor made by the constructor went with the other children, so editor_ must be pointed
    // at a new one before the copy is used.
    copy->makeEditor();
    copy->renameAllowed_ = renameAllowed_;
    copy->imagesSet_ = imagesSet_;
    // Both menus release their images on destruction, so the copy needs references of its own.
    copy->first_ = retained(first_);
    copy->second_ = retained(second_);
    (void)deep;
    return copy;
}

void KaPopupMenu::setImages(uint32_t firstKey, uint32_t secondKey, bool redraw) {
    imagesSet_ = true;
    // The new images are retained before the old ones are released; otherwise setting the same key
    // again could free an image that is about to be kept.
    XGImage* a = retained(XGImageDB::instance()->imageForKey(firstKey));
    XGImage* b = retained(XGImageDB::instance()->imageForKey(secondKey));
    if (first_) first_->release();
    if (second_) second_->release();
    first_ = a;
    second_ = b;
    if (redraw) invalidate();
}

bool KaPopupMenu::isRenaming() const { return renaming_; }

void KaPopupMenu::setTicking(bool on) {
    // The widget flag and the root's registration are switched together. Switching off also
    // forgets the press, so the next one is timed afresh.
    setFlags(kXGWidgetTimerTicks, on, false);
    if (XGRootWidget* root = getRoot()) root->setTimerReceiver(this, on);
    if (!on) pressTimed_ = false, pressTime_ = 0;
}

void KaPopupMenu::onCommand(uint32_t command, void* argument) {
    XGTextMenuWidget::onCommand(command, argument);
    // Read after the base class has handled the command. Hovering brightens this colour and
    // leaving restores it, so it must hold the resting background.
    if (command == 0x80000001u) normalBackground_ = getBackgroundColor();
}

XGRect KaPopupMenu::getTextRect() {
    XGRect r = XGTextMenuWidget::getTextRect();
    int left = 0, right = 0;
    bool autoHide = false;
    menu()->getMargins(&left, &right, &autoHide);
    // The text starts after the left margin, pulled back by the corner radius and moved by the
    // label's offset: margin 20, radius 4 and offset 2 give 18 from the left edge. A rectangle
    // that would turn inside out gets zero width. The rename editor takes the same rectangle.
    r.left = getLocalBounds().left + left - getCornerRadius() + label().getOffsetX();
    if (r.right < r.left) r.right = r.left;
    return r;
}

bool KaPopupMenu::openAsPopup() {
    XGRootWidget* root = getRoot();
    if (itemCount() == 0 || !root) return false;
    // This one-pixel context is there for measuring text. Without a bitmap the widest text counts
    // as 0 and the width comes from the margins, padding and border.
    XGMemoryDrawContextGDIplus dc(XGSize{1, 1});
    int widest = 0;
    if (dc.hasBitmap()) {
        dc.setFont(label().getFont(), label().getFontSize());
        for (int i = 0; i < itemCount(); ++i) {
            const char* t = itemAt(i)->text;
            widest = std::max(widest, static_cast<int>(dc.measureText(t, static_cast<int>(std::strlen(t)))));
        }
    }
    // As wide as the button, or as its rows need where that is more: only
    // then does the list reach left of the button, and only so far.
    int left = 0, right = 0;
    bool autoHide = false;
    menu()->getMargins(&left, &right, &autoHide);
    // A row's picture lives in the left margin (one wider is not drawn in rows).
    const int needed = left + widest + right + kListPadding + 2 * static_cast<int>(menu()->getBorderThickness());
    // The right edge stays put and the left one moves. With margins 20 and 10, text 100 wide and a
    // border of 1, needed is 20 + 100 + 10 + 12 + 2 = 144; a 120-pixel button ending at 300 gets a
    // list from 156 instead of 180.
    XGRect r = getFrameInRoot();
    if (r.width() < needed) r.left = r.right - needed;
    menu()->setMenuWidth(r.width());
    menu()->popup(root, this, XGPoint{r.left, r.bottom}, 0, 0, -getFrame().height(), getValue());
    return true;
}

void KaPopupMenu::onMouseDown(const XGPoint& p, int button, uint32_t modifiers) {
    if (button == 0) {
        pressTime_ = 0;
        pressTimed_ = false;
        // Timing starts before the list opens, because a successful opening returns early and the
        // hold has to be measured while the list is showing. If nothing opens, the base class
        // handles the press.
        setTicking(true);
        const bool opened = popupMode_ ? openAsPopup() : openMenu();
        if (opened) return;
    }
    XGTextMenuWidget::onMouseDown(p, button, modifiers);
}

void KaPopupMenu::onMouseUp(bool inside, const XGPoint& p, int button, uint32_t modifiers) {
    if (button == 0) setTicking(false);
    XGTextMenuWidget::onMouseUp(inside, p, button, modifiers);
}

void KaPopupMenu::onTimer(uint32_t clock) {
    // The first tick just records the clock, so the hold is counted from that tick and not from
    // the press itself.
    if (!pressTimed_) {
        pressTimed_ = true;
        pressTime_ = clock;
        return;
    }
    if (clock - pressTime_ <= kHoldMs || !renameAllowed_) return;
    // Stopping the timer first lets one press start a single rename. The modal layer is closed
    // before the editor is shown and given the focus.
    setTicking(false);
    if (XGRootWidget* root = getRoot()) root->closeModalLayer(true);
    beginRename();
}

void KaPopupMenu::beginRename() {
    if (!renameAllowed_) return;
    XGRootWidget* root = getRoot();
    if (root) root->resetState(0x8);
    // The editor copies the label's font, size, colour, offset and alignment, so the text keeps
    // its look and place when editing starts.
    editor_->label().setFont(label().getFont(), false);
    editor_->label().setFontSize(label().getFontSize(), false);
    editor_->label().setColor(label().getColor(), false);
    int ox = 0, oy = 0;
    label().getOffset(&ox, &oy);
    editor_->label().setOffset(ox, oy, false);
    editor_->label().setAlignment(label().getAlignment(), false);
    editor_->setText(getText(), false);
    editor_->setBackgroundColor(getBackgroundColor(), false);
    editor_->setFrame(getTextRect(), false);
    editor_->setVisible(true, false);
    // The rename button and the wheel flag stay off while editing; code 17 in onChildNotify
    // switches both on again, so a change here needs its counterpart there.
    if (XGWidget* rnb = findChild(kRenameButtonId, true)) rnb->setEnabled(false, false);
    renaming_ = true;
    setFlags(kXGWidgetWheelTarget, false, false);
    invalidate();
    editor_->beginEditing();
}

void KaPopupMenu::onChildNotify(int code, XGWidget* source, void* data) {
    if (source && source->getId() == kRenameButtonId && code == 6) {
        beginRename();
    } else if (source == static_cast<XGWidget*>(editor_)) {
        if (code == 3) {
            const char* typed = editor_->getText() ? editor_->getText() : "";
            const char* shown = getText() ? getText() : "";
            // Sent only when the text differs from what the menu shows. The pointer is the
            // editor's own text, and the menu's text is not changed here; that is left to the
            // receiver.
            if (std::strcmp(typed, shown) != 0) notify(kRenamed, const_cast<char*>(typed));
            return;
        }
        if (code == 17) {
            // Undoes what beginRename set up: hides the editor, enables the rename button, clears
            // renaming_ and gives the wheel flag back.
            editor_->setVisible(false, false);
            if (XGWidget* rnb = findChild(kRenameButtonId, true)) rnb->setEnabled(true, false);
            renaming_ = false;
            setFlags(kXGWidgetWheelTarget, true, false);
            invalidate();
            return;
        }
    }
    XGTextMenuWidget::onChildNotify(code, source, data);
}

void KaPopupMenu::onMouseEnter(const XGPoint& p, uint32_t modifiers) {
    XGTextMenuWidget::onMouseEnter(p, modifiers);
    // Brightens the stored resting colour and not the current one, so entering repeatedly does not
    // make the button lighter each time.
    if (isEnabled(true) && !renaming_) setBackgroundColor(brighter(normalBackground_), true);
}

void KaPopupMenu::onMouseLeave(const XGPoint& p, uint32_t modifiers) {
    XGTextMenuWidget::onMouseLeave(p, modifiers);
    setBackgroundColor(normalBackground_, true);
}

void KaPopupMenu::draw(XGDrawContext* dc) {
    XGTextMenuWidget::draw(dc);
    if (!first_) return;
    const int frame = imagesSet_ ? getValue() : 1;
    const XGRect b = getLocalBounds();
    const int y = (b.top + b.bottom - first_->frameHeight()) / 2;
    int x = 0;
    if (popupMode_) {
        x = b.width() / 2 - (second_ ? second_->width() : 0) / 2;
    } else {
        int left = 0, right = 0;
        bool autoHide = false;
        menu()->getMargins(&left, &right, &autoHide);
        // Centres the picture in the left margin, inside the border: margin 30, picture 20 and
        // border 1 give x = 5 + 1 = 6 from the left edge.
        x = (left - first_->frameWidth()) / 2 + static_cast<int>(getBorderThickness()) + b.left;
    }
    // The value serves as frame number, so one outside the image's frames draws no picture.
    if (frame >= 0 && static_cast<unsigned>(frame) < first_->frameCount())
        dc->drawImageAt(first_, XGPoint{x, y}, frame, isEffectivelyEnabled() ? 1.0f : 0.33f);
}

bool KaPopupMenu::drawItem(XGPopupMenuWidget* popup, XGPopupMenuWidget::DRAWITEMINFO* info) {
    // The list calls this for its rows through the delegate set in the constructor. False is
    // returned before anything is painted, true once the row is done.
    if (!popup || !info || !info->item) return false;
    XGDrawContext* dc = info->dc;
    dc->fillRect(info->itemRect, info->hilited ? info->hiliteBackground : info->background);
    const bool disabled = (info->item->flags & XGPopupMenuWidget::kItemDisabled) != 0;
    if (info->label) {
        info->label->setText(info->item->text, false);
        info->label->setColor(info->hilited ? info->hiliteText : info->text, false);
        info->label->draw(dc, info->textRect, !disabled);
    }
    int left = 0, right = 0;
    bool autoHide = false;
    popup->getMargins(&left, &right, &autoHide);
    // The item picture lives in the margin before the text: one wider than
    // the margin (a face made for the button) would be drawn through the text.
    if (first_ && second_ && first_->frameWidth() <= left) {
        const XGRect& r = info->itemRect;
        const int x = r.left + (left - first_->frameWidth()) / 2;
        const int y = (r.top + r.bottom - first_->frameHeight()) / 2;
        const bool current = info->item->value == getValue();
        // A picture with a frame per item (the snapshots' numbers) shows each
        // item's own; a two-frame one marks the current item.
        const bool ownFrames = popupMode_ || second_->frameCount() > 2;
        // With a frame per item, the item of value 4 shows frame 4, at full strength if it is
        // current and at half otherwise. With two frames, the current item shows frame 1 and the
        // others frame 0.
        const int frame = ownFrames ? info->item->value : (current ? 1 : 0);
        const float opacity = ownFrames ? (current ? 1.0f : 0.5f) : 1.0f;
        if (frame >= 0 && static_cast<unsigned>(frame) < second_->frameCount())
            dc->drawImageAt(second_, XGPoint{x, y}, frame, opacity);
    }
    return true;
}

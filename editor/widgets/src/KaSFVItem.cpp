/*
 * Shows one SFObj as an icon with caption, status badge and, where bypass can be assigned, a
 * label, and turns mouse input into notifications for its owner. update() reads the object and
 * sets up the children; afterwards the hovered, selected and dragging flags decide opacity and
 * drawing. Kinds 0 and 1 are painted as rings, kind 2 as a tile, or as a line symbol when its
 * category index is 5. A press sets mouseDown_, which a drag needs before it can begin.
 */
#include "editor/widgets/KaSFVItem.h"

#include "KaWidgetDefaults.h"

#include <cmath>

#include "xg/graphics/XGDrawContext.h"
#include "xg/graphics/XGImage.h"
#include "xg/graphics/XGImageDB.h"
#include "xg/graphics/XGMemoryDrawContext.h"

namespace {

const XGColor kLabelGrey{177, 177, 177, 255};
using kawidgets::kWhite;
const XGColor kRingGrey{128, 128, 128, 255};
const XGColor kRingFill{12, 12, 12, 255};
const XGFont kRoboto("Roboto", 0, 0);

XGRect inset(const XGRect& r, int d) { return XGRect{r.left + d, r.top + d, r.right - d, r.bottom - d}; }

}  // namespace

const char* kaBypassSwitchName(uint8_t index) {
    static const char* const kFootswitches[] = {"FS1", "FS2", "FS3", "FS4", "FS5", "FS6", "FS7", "FS8"};
    // Index 3 gives FS3. Zero and the gaps, such as 10 to 13, fall through to the last line, so
    // any index yields a valid string.
    if (index >= 1 && index <= 8) return kFootswitches[index - 1];
    if (index == 9) return "EXP Toe";
    if (index == 14) return "EXP 1";
    if (index == 15) return "EXP 2";
    return "(None)";
}

KaBypassLabelWidget::KaBypassLabelWidget()
    : XGTextWidget(XGFourCC("bypl"), XGRect{0, 0, 0, 11}, "", kRoboto, 10, kLabelGrey, XGColor{0, 0, 0, 0}, nullptr) {
    setAnchor(3, 0, false);
    setAnchor(1, 0, false);
    label().setAlignment(kXGAlignCenter, false);
    setFlags(kXGWidgetIgnoresMouse, true, false);
}

void KaBypassLabelWidget::draw(XGDrawContext* dc) {
    XGTextWidget::draw(dc);
    // The item's hover() sets hot while the pointer is at label height; the chevron takes the
    // label's current colour.
    if (!hot) return;
    const XGRect b = getLocalBounds();
    XGDrawChevron(dc, XGPoint{b.right - 5, b.top + 5}, 2, 5, label().getColor());
}

KaSFVItem::KaSFVItem(uint32_t id, SFObj* object)
    : XGPanelWidget(id, XGRect{0, 0, 1, 1}, XGColor{0, 0, 0, 0}, nullptr), object_(object) {
    // Kinds 0 and 1 get a 32-pixel icon; everything else, a null object included, gets 48.
    const int d = object && (object->kind == 0 || object->kind == 1) ? 32 : 48;
    icon_ = new XGImageWidget(XGFourCC("icon"), XGRect{0, 0, d, d}, nullptr, 1.0f, XGImageWidget::kScaleFit);
    icon_->setRelativeX(50, 1, false);
    icon_->setRelativeY(50, 1, false);
    // The children let the mouse through, so presses and hovering arrive at the item, which works
    // out for itself which part was meant.
    icon_->setFlags(kXGWidgetIgnoresMouse, true, false);
    iconSize_ = XGSize{d, d};
    addChild(icon_, false);

    // 14 high: Roboto at 10 needs 13.2 pixels from ascent to descent; 11 cut it.
    caption_ = new XGTextWidget(XGFourCC("text"), XGRect{0, 0, 0, 14}, "FX", kRoboto, 10, XGColor{0, 0, 0, 255},
                                XGColor{0, 0, 0, 0}, nullptr);
    caption_->setAnchor(3, 0, false);
    caption_->setAnchor(1, 0, false);
    caption_->setAnchor(2, 40, false);
    caption_->label().setAlignment(kXGAlignCenter | kXGAlignBottom, false);
    caption_->setFlags(kXGWidgetIgnoresMouse, true, false);
    caption_->label().setOffset(1, 0, false);
    addChild(caption_, false);

    badge_ = new XGImageWidget(XGFourCC("stat"), XGRect{0, 0, 16, 16}, XGImageDB::instance()->imageForKey(35), 1.0f,
                               XGImageWidget::kScaleFit);
    badge_->setFlags(kXGWidgetIgnoresMouse, true, false);
    // As a child of the icon the badge moves with it and is hidden with it.
    icon_->addChild(badge_, false);
}

KaSFVItem::~KaSFVItem() {
    // Created on demand by drawSymbol, so it is null for items that never drew the symbol.
    if (fade_) fade_->release();
}

uint32_t KaSFVItem::typeCode() { return XGFourCC("sfvi"); }

void KaSFVItem::update(bool redraw) {
    SFObj* obj = object();
    if (!obj) return;
    // The label exists only while the object allows a bypass assignment. It is taken out of the
    // child list before it is deleted, and the pointer is cleared because the mouse methods test
    // it.
    if (!obj->bypassAssignable) {
        if (label_) {
            removeChild(label_, false);
            delete label_;
            label_ = nullptr;
        }
    } else if (!label_) {
        label_ = new KaBypassLabelWidget;
        label_->setVisible(false, true);
        addChild(label_, false);
    }

    KaModelCatalog::ModelObj* model = obj->model;
    const KaModelCatalog::CategoryObj* category = obj->category();
    if (obj->kind == 0 || obj->kind == 1) {
        // draw() fills the ring with a darkened form of this colour when the item is selected.
        colour_ = category ? category->color : XGColor{0, 0, 0, 0};
        icon_->setImage(model ? model->image() : nullptr, false);
        icon_->setValueNotify(obj->route, false, false);
    } else if (obj->kind == 2) {
        if (!obj->key.isEmpty() && model && category) {
            const int32_t display = obj->categoryIndex();
            colour_ = model->color();
            // For category index 5 the image is hidden, but its frame still matters: draw() paints
            // the symbol into it, hence the narrower 24 by 48 size.
            icon_->setVisible(display != 5, false);
            if (display == 5) setIconSize(24, 48);
            else setIconSize(48, 48);
            // The caption sits under the tile on the dark view: the disabled
            // and secondary text colours read there, near-black did not.
            caption_->label().setColor(obj->isEmpty() ? XGColor{0x6B, 0x70, 0x78, 255} : XGColor{0xA2, 0xA7, 0xB0, 255},
                                       true);
            icon_->setImage(model->groupImage(), false);
            if (label_) {
                // An assigned switch keeps the label in view; without one it appears on mouse
                // enter and goes again on leave.
                label_->setVisible(obj->bypassSwitch != 0, false);
                label_->setText(kaBypassSwitchName(obj->bypassSwitch), false);
            }
            badge_->setVisible(model->status != 0, false);
            badge_->setValueNotify(int(model->status), false, false);
        } else {
            // An empty key, or an object lacking model or category, shrinks the icon to one pixel.
            // The width stays above 0, so layoutChildren still applies it.
            setIconSize(1, 1);
            icon_->setImage(nullptr, false);
            badge_->setVisible(false, false);
        }
        layoutChildren(false);
    }
    updateOpacity();
    updateCaptionVisibility();
    if (redraw) invalidate();
}

void KaSFVItem::updateOpacity() {
    SFObj* obj = object();
    if (!obj) return;
    float opacity = 1.0f;
    // For kind 2 an empty object gives 0.6, a bypassed one 0.4, and dragging overrides both with
    // 0.33. Other kinds stay opaque.
    if (obj->kind == 2) {
        if (obj->isEmpty())
            opacity = 0.6f;
        else
            opacity = obj->bypassed ? 0.4f : 1.0f;
        if (dragging_) opacity = 0.33f;
    }
    icon_->setOpacity(opacity, false);
}

void KaSFVItem::updateCaptionVisibility() {
    SFObj* obj = object();
    caption_->setVisible(obj && obj->kind == 2 && obj->categoryIndex() == 6, false);
}

void KaSFVItem::setDragging(bool dragging) {
    dragging_ = dragging;
    updateOpacity();
    updateCaptionVisibility();
    invalidate();
}

void KaSFVItem::setSelected() {
    // Selects from code and sends the same notification as a user's press, even if the item was
    // selected already.
    selected_ = true;
    updateOpacity();
    notify(kKaSFNotifySelectedByUser, nullptr);
    invalidate();
}

void KaSFVItem::setIconSize(int width, int height) {
    // This is the wanted size, kept apart from the icon's frame: layoutChildren shrinks from it,
    // so the icon regains its full size when the column widens.
    iconSize_ = XGSize{width, height};
    icon_->setFrame(XGRect{0, 0, width, height}, false);
}

void KaSFVItem::layoutChildren(bool redraw) {
    // The smallest window's columns are 46 pixels: the 48-pixel icon is
    // shown smaller there, aspect kept, rather than stick out of its item.
    if (icon_ && iconSize_.width > 0) {
        const int room = getFrame().width();
        int w = iconSize_.width, h = iconSize_.height;
        // A 48 by 48 icon in 46 pixels becomes 46 by 46. The height is worked out first because it
        // needs the old width. With no room known yet, the icon keeps its wanted size.
        if (room > 0 && w > room) {
            h = h * room / w;
            w = room;
        }
        const XGRect f = icon_->getFrame();
        if (f.width() != w || f.height() != h) icon_->setFrame(XGRect{f.left, f.top, f.left + w, f.top + h}, false);
    }
    XGPanelWidget::layoutChildren(redraw);
}

XGRect KaSFVItem::iconFrame() {
    SFObj* obj = object();
    if (!icon_ || !obj) return XGRect{};
    const XGRect f = icon_->getFrame();
    // The inset frame is shifted by the item's position: an icon at 10,5 to 58,53 becomes 11,6 to
    // 57,52, and for an item at 100,20 the result is 111,26 to 157,72.
    const XGRect r = inset(f, obj->kind == 2 ? 1 : 3);
    const XGPoint at = getPosition();
    return XGRect{r.left + at.x, r.top + at.y, r.right + at.x, r.bottom + at.y};
}

XGColor KaSFVItem::viewBackground() const {
    XGWidget* parent = getParent();
    return parent ? parent->getBackgroundColor() : XGColor{0, 0, 0, 0};
}

void KaSFVItem::drawSymbol(XGDrawContext* dc, const XGRect& r, bool bypassed, const XGColor& background) {
    const int L = r.left, T = r.top, R = r.right, B = r.bottom;
    const int mid = (T + B) / 2;
    // Half of what the height exceeds the width by, which centres a round ring in a tall
    // rectangle. For 24 by 48 it is 12, so the ring spans 2,14 to 22,34, which is 20 by 20.
    const int A = ((B - T) - (R - L)) / 2;
    const XGRect ring{L + 2, T + A + 2, R - 2, B - A - 2};
    if (bypassed) {
        // Bypassed: a closed ring in a darker grey, with two straight lines from the top down to
        // just above it.
        const XGColor half = darkenColor(kRingGrey, 0.5f);
        dc->drawEllipse(ring, half, 2.0f);
        dc->drawLine(XGPoint{L + 9, T}, XGPoint{L + 9, T + 13}, half, 2.0f);
        dc->drawLine(XGPoint{L + 14, T}, XGPoint{L + 14, T + 13}, half, 2.0f);
    } else {
        dc->fillRect(r, background);
        // Leaves gaps in the ring where the lines pass: a five-pixel band across the middle and
        // the strip above it. For 24 by 48 these are rows 22 to 26 over the full width, and
        // columns 7 to 16 down to row 23.
        const XGRect cut[2] = {XGRect{L - 1, mid - 2, R + 1, mid + 3}, XGRect{L + 7, T, R - 7, mid}};
        dc->pushExcludeClipRects(cut, 2);
        dc->drawEllipse(ring, kRingGrey, 2.0f);
        // The clip has to go before the lines are stroked, since they run through the very areas
        // it excludes.
        dc->popClip();
        // The left line runs in from the edge at mid height, bends upwards and leaves at the top;
        // the second path mirrors it from the right. At 24 wide the uprights stand at 9 and 14,
        // the same places as in the bypassed form.
        dc->beginPath(XGPoint{L, mid});
        dc->pathLineTo(XGPoint{L + 5, mid});
        dc->pathBezierTo(XGPoint{L + 9, mid - 4}, XGPoint{L + 9, mid}, XGPoint{L + 9, mid - 4});
        dc->pathLineTo(XGPoint{L + 9, T});
        dc->strokePath(kRingGrey, 2.0f, false);
        dc->beginPath(XGPoint{R - 1, mid});
        dc->pathLineTo(XGPoint{R - 6, mid});
        dc->pathBezierTo(XGPoint{R - 10, mid - 4}, XGPoint{R - 10, mid}, XGPoint{R - 10, mid - 4});
        dc->pathLineTo(XGPoint{R - 10, T});
        dc->strokePath(kRingGrey, 2.0f, false);
    }
    // Built once, on the first drawing, and kept for later ones. If no context or image can be
    // made, the symbol is drawn without it and the next drawing tries again.
    if (!fade_) {
        if (XGDrawContext* fc = XGCreateMemoryDrawContext(XGSize{24, 8})) {
            fc->fillRect(XGRect{0, 0, 24, 8}, background);
            fade_ = fc->createImage();
            XGDestroyDrawContext(fc);
            if (fade_) {
                uint8_t* bytes = reinterpret_cast<uint8_t*>(fade_->lockPixels());
                // Writes the first byte of each four-byte pixel, falling by 32 a row from 224 at
                // the top to 0 in row 7. The image must stay 8 rows high, or 7 - row goes
                // negative, and its rows must be packed without padding.
                for (int row = 0; row < fade_->height(); ++row)
                    for (int x = 0; x < fade_->width(); ++x)
                        bytes[(size_t(row) * size_t(fade_->width()) + size_t(x)) * 4] = uint8_t((7 - row) * 32);
                fade_->unlockPixels();
            }
        }
    }
    // Laid last and one pixel higher, so that it covers the upper ends of the lines.
    if (fade_) dc->drawImageAt(fade_, XGPoint{L, T - 1}, 0, 1.0f);
}

void KaSFVItem::draw(XGDrawContext* dc) {
    XGPanelWidget::draw(dc);
    SFObj* obj = object();
    if (!obj) return;
    if (obj->kind == 0 || obj->kind == 1) {
        // Drawn one pixel inside the icon's frame to leave room for the outline. Selection takes
        // precedence over hovering.
        const XGRect ring = inset(icon_->getFrame(), 1);
        XGColor outline = kRingGrey, fill = kRingFill;
        if (selected_) {
            outline = kWhite;
            fill = darkenColor(colour_, 0.8f);
        } else if (hovered_) {
            outline = kLabelGrey;
        }
        dc->fillEllipse(ring, fill);
        dc->drawEllipse(ring, outline, 1.6f);
    } else if (obj->kind == 2 && obj->categoryIndex() == 5) {
        drawSymbol(dc, icon_->getFrame(), obj->bypassed, viewBackground());
    }
}

void KaSFVItem::onMouseDown(const XGPoint& p, int button, uint32_t modifiers) {
    if (button != 0) return;
    SFObj* obj = object();
    KaSFVItemPoint at{p.x, p.y, modifiers};
    // Tested before anything else, so that a press on the label neither selects the item nor arms
    // a drag. On an empty object the label counts as part of the body.
    if (label_ && label_->getFrame().contains(p) && obj && !obj->isEmpty()) {
        notify(kKaSFNotifyPressBypassLabel, &at);
        return;
    }
    mouseDown_ = true;
    if (selected_) {
        // An item already selected reports the press and its position instead of a new selection.
        // The point is a local variable, so the receiver may not keep its address.
        notify(kKaSFNotifyPressSelected, &at);
        return;
    }
    selected_ = true;
    // The item goes on using itself after this call, so the receiver must not delete it while
    // handling the notification.
    notify(kKaSFNotifySelectedByUser, nullptr);
    updateOpacity();
    invalidate();
}

// The second press of a double click comes as the double click alone: a
// block the cursor left since the first press is selected by it all the same.
void KaSFVItem::onDoubleClick(const XGPoint& p, int button, uint32_t modifiers) {
    if (button == 0 && !selected_) onMouseDown(p, button, modifiers);
}

void KaSFVItem::onMouseUp(bool, const XGPoint&, int, uint32_t) { mouseDown_ = false; }

void KaSFVItem::hover(const XGPoint& p, bool showLabel) {
    if (!hovered_ && isEnabled(true)) {
        hovered_ = true;
        updateOpacity();
        updateCaptionVisibility();
        invalidate();
    }
    // Without a label the boundary is 0, so points below the top edge count as body. With a label
    // ending at 11, y = 11 still belongs to it and y = 12 does not; x is not looked at.
    int labelBottom = 0;
    if (label_) {
        if (showLabel) label_->setVisible(true, true);
        labelBottom = label_->getFrame().bottom;
        const bool hot = p.y <= labelBottom;
        // The colour changes and the label is redrawn only when the pointer crosses the boundary,
        // though the notification below goes out on every move.
        if (hot != label_->hot) {
            label_->hot = hot;
            label_->label().setColor(hot ? kWhite : kLabelGrey, false);
            label_->invalidate();
        }
    }
    notify(p.y <= labelBottom ? kKaSFNotifyOverLabelOrLeft : kKaSFNotifyOverBody, nullptr);
}

void KaSFVItem::onMouseEnter(const XGPoint& p, uint32_t) { hover(p, true); }
void KaSFVItem::onMouseMove(const XGPoint& p, uint32_t) { hover(p, false); }

void KaSFVItem::onMouseLeave(const XGPoint&, uint32_t) {
    if (hovered_) {
        hovered_ = false;
        updateOpacity();
        updateCaptionVisibility();
        invalidate();
    }
    notify(kKaSFNotifyOverLabelOrLeft, nullptr);
    if (label_) {
        if (label_->hot) {
            label_->hot = false;
            label_->label().setColor(kLabelGrey, false);
            label_->invalidate();
        }
        SFObj* obj = object();
        // Goes back to the rule used in update(): the label stays only if a switch is assigned.
        label_->setVisible(obj && obj->bypassSwitch != 0, true);
    }
}

void KaSFVItem::onMouseDrag(bool, const XGPoint& pressPoint, const XGPoint& p, uint32_t) {
    SFObj* obj = object();
    if (!obj || obj->kind != 2 || !mouseDown_) return;
    const double dx = p.x - pressPoint.x, dy = p.y - pressPoint.y;
    // The distance is rounded to whole pixels, and a drag starts at 4: a move of 2 and 3 is 3.6,
    // rounded to 4, and starts one; 3 and 1 is 3.2, rounded to 3, and does not.
    const int d = int(std::floor(std::sqrt(dx * dx + dy * dy) + 0.5));
    if (d < 4) return;
    // Clearing the flag makes the drag start once per press. dragging_ is not touched here; it
    // changes through setDragging.
    mouseDown_ = false;
    hovered_ = false;
    updateOpacity();
    updateCaptionVisibility();
    invalidate();
    notify(kKaSFNotifyDragBegins, nullptr);
}

XGImage* KaSFVItem::dragImage() {
    SFObj* obj = object();
    const bool symbol = obj && obj->kind == 2 && obj->categoryIndex() == 5;
    // The canvas matches the icon sizes used in update(), 24 by 48 for the symbol and 48 by 48
    // otherwise. Null is returned if it cannot be made.
    XGDrawContext* dc = XGCreateMemoryDrawContext(symbol ? XGSize{24, 48} : XGSize{48, 48});
    if (!dc) return nullptr;
    if (symbol) {
        const XGColor background = viewBackground();
        dc->fillRect(XGRect{0, 0, 24, 48}, background);
        drawSymbol(dc, XGRect{0, 0, 24, 48}, obj->bypassed, background);
    } else if (XGWidget* copy = icon_->clone(true)) {
        if (auto* image = dynamic_cast<XGImageWidget*>(copy)) image->setOpacity(1.0f, false);
        copy->redrawInContext(dc);
        delete copy;
    }
    XGImage* out = dc->createImage();
    XGDestroyDrawContext(dc);
    return out;
}

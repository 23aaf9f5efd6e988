/*
 * Shows a two-row grid of toggles from which one control is picked, by mouse or by keyboard. Once
 * the layout is built, build() clones the grid from two template toggles, and from then on the
 * panel's value is the id of the chosen toggle. Clicks arrive in onChildNotify() and Enter in
 * onKeyDown(); both pass the id to setValueNotify(), while setValue() keeps toggles and keyboard
 * mark in step with the value. The static lookups translate between toggle ids, footswitch and
 * controller numbers, and image keys.
 */
#include "editor/widgets/KaCtrlAssignSelector.h"

#include "xg/window/XGWindowPort.h"

#include "xg/graphics/XGDrawContext.h"
#include "xg/graphics/XGImageDB.h"
#include "xg/widgets/XGRootWidget.h"

namespace {

struct Cell {
    uint32_t id;  // 0: an empty cell
    const char* label;
    uint32_t image;
};

// Two rows of eight, row by row.
constexpr Cell kGrid[KaCtrlAssignSelector::kRows][KaCtrlAssignSelector::kColumns] = {
    {{1000, "None", 37}, {1001, "FS1", 46}, {1002, "FS2", 46}, {1003, "FS3", 46}, {1013, "Mode", 46},
     {1009, "EXP Toe", 46}, {1007, "FS7", 41}, {1008, "FS8", 41}},
    {{0, nullptr, 0}, {1004, "FS4", 46}, {1005, "FS5", 46}, {1006, "FS6", 46}, {1014, "Tap", 48},
     {1010, "EXP 1", 39}, {1011, "EXP 2", 40}, {1012, "Snapshots", 53}},
};

// Numbers belonging to one toggle; 0 in either field means it has none. Apart from 0, no number
// appears twice in the same column of kIndices, so the reverse lookups have one answer.
struct Indices {
    uint32_t toggle;
    uint8_t footswitch;
    uint8_t controller;
};

constexpr Indices kIndices[] = {
    {1000, 0, 0},  {1001, 1, 3},  {1002, 2, 4},  {1003, 3, 5},   {1004, 4, 6},  {1005, 5, 7},  {1006, 6, 8},
    {1007, 7, 9},  {1008, 8, 10}, {1009, 9, 0},  {1010, 14, 1},  {1011, 15, 2}, {1012, 0, 11}, {1013, 0, 0},
    {1014, 0, 0},
};

struct LedImage {
    uint32_t dim, bright;
    uint32_t image;
};

constexpr LedImage kLedImages[] = {
    {0x00040D, 0x0032FF, 42}, {0x100400, 0xFF2D00, 43}, {0x010900, 0x06FF00, 44}, {0x080600, 0xD0AF00, 45},
    {0x0B0007, 0xFF0028, 47}, {0x0C0002, 0xFF0003, 48}, {0x000D06, 0x00FF80, 49}, {0x03000B, 0x3200FF, 50},
    {0x07100C, 0x6BFFCE, 51}, {0x080C00, 0x84FF00, 52},
};

constexpr uint32_t kMoreImage = 65;
const XGColor kFrameColour{127, 127, 127, 127};
const XGColor kMarkColour{0, 128, 128, 255};

enum : int { kKeyA = 1, kKeyEscape = 50, kKeyEnter = 52 };

}  // namespace

// ---- more button ----------------------------------------------------------------

KaCtrlAssignSelectorMoreButton::KaCtrlAssignSelectorMoreButton()
    : XGPushButtonWidget(XGFourCC("more"), XGPoint{0, 0}, XGImageDB::instance()->imageForKey(kMoreImage)) {
    setFlags(kXGWidgetNoHover, true, false);
}

// ---- maps -------------------------------------------------------------------------

uint8_t KaCtrlAssignSelector::footswitchForToggle(uint32_t toggleId) {
    for (const Indices& r : kIndices)
        if (r.toggle == toggleId) return r.footswitch;
    return 0;
}

uint8_t KaCtrlAssignSelector::controllerForToggle(uint32_t toggleId) {
    for (const Indices& r : kIndices)
        if (r.toggle == toggleId) return r.controller;
    return 0;
}

uint32_t KaCtrlAssignSelector::toggleForFootswitch(uint8_t index) {
    // Several rows hold 0, so it is answered before the search. Numbers without a row, such as 10,
    // also give kToggleNone, while 14 gives 1010.
    if (index == 0) return kToggleNone;
    for (const Indices& r : kIndices)
        if (r.footswitch == index) return r.toggle;
    return kToggleNone;
}

uint32_t KaCtrlAssignSelector::toggleForController(uint8_t index) {
    if (index == 0) return kToggleNone;
    for (const Indices& r : kIndices)
        if (r.controller == index) return r.toggle;
    return kToggleNone;
}

// Colour 0 gets image 46, which the grid also uses for FS1, and a colour missing from the table
// gets 51. Both 0x100400 and 0xFF2D00 give 43.
uint32_t KaCtrlAssignSelector::ledImageKey(uint32_t ledColor) {
    if (ledColor == 0) return 46;
    for (const LedImage& r : kLedImages)
        if (r.dim == ledColor || r.bright == ledColor) return r.image;
    return 51;
}

// ---- selector -----------------------------------------------------------------------

KaCtrlAssignSelector::KaCtrlAssignSelector(uint32_t id, bool popup)
    : XGPanelWidget(id, XGRect{0, 0, 1, 1}, XGColor{}, nullptr), popup_(popup) {
    // The panel itself takes the keyboard focus; the toggles have this flag cleared and only show
    // a mark that the panel moves.
    setFlags(kXGWidgetFocusable, true, false);
}

XGToggleWidget* KaCtrlAssignSelector::toggleAt(int row, int column) const {
    if (row < 0 || row >= kRows || column < 0 || column >= kColumns) return nullptr;
    return grid_[row][column];
}

XGToggleWidget* KaCtrlAssignSelector::toggleById(uint32_t toggleId) const {
    for (int r = 0; r < kRows; ++r)
        for (int c = 0; c < kColumns; ++c)
            if (grid_[r][c] && grid_[r][c]->getId() == toggleId) return grid_[r][c];
    return nullptr;
}

// Writes row and column only on a match, so callers may read them only after true. A null toggle
// never matches, although the empty cell is null too.
bool KaCtrlAssignSelector::findInGrid(const XGWidget* toggle, int* row, int* column) const {
    for (int r = 0; r < kRows; ++r)
        for (int c = 0; c < kColumns; ++c)
            if (toggle && grid_[r][c] == toggle) {
                *row = r;
                *column = c;
                return true;
            }
    return false;
}

void KaCtrlAssignSelector::setBypassMode(bool bypass) {
    if (XGToggleWidget* toe = toggleById(kToggleExpToe)) toe->setEnabled(bypass, true);
    if (XGToggleWidget* snapshots = toggleById(kToggleSnapshots)) snapshots->setVisible(!bypass, true);
}

void KaCtrlAssignSelector::setToggleLedColor(uint32_t toggleId, uint32_t ledColor) {
    auto* toggle = dynamic_cast<KaCtrlAssignSelectorToggle*>(toggleById(toggleId));
    if (!toggle) return;
    toggle->setIcon(XGImageDB::instance()->imageForKey(ledImageKey(ledColor)), true);
}

void KaCtrlAssignSelector::onCommand(uint32_t command, void* argument) {
    XGPanelWidget::onCommand(command, argument);
    if (command == kXGCommandLayoutBuilt && !built_) build();
}

// Needs both templates, tog1 and tog2. If one is missing it returns with built_ still false, so a
// later layout command tries again.
void KaCtrlAssignSelector::build() {
    auto* small = dynamic_cast<KaCtrlAssignSelectorToggle*>(findChild(XGFourCC("tog1"), true));
    auto* wide = dynamic_cast<KaCtrlAssignSelectorToggle*>(findChild(XGFourCC("tog2"), true));
    if (!small || !wide) return;
    // The sizes are taken now because the templates are deleted below, while layoutToggles() needs
    // them at every resize.
    toggleSize_ = XGSize{small->getFrame().width(), small->getFrame().height()};
    wideToggleSize_ = XGSize{wide->getFrame().width(), wide->getFrame().height()};

    for (int r = 0; r < kRows; ++r) {
        for (int c = 0; c < kColumns; ++c) {
            const Cell& cell = kGrid[r][c];
            if (cell.id == 0) continue;
            KaCtrlAssignSelectorToggle* source = (cell.id == kToggleExp1 || cell.id == kToggleExp2) ? wide : small;
            // The cast holds because the toggle class overrides clone() to create its own type.
            // The copy starts with the template's id, hence the setId() that follows.
            auto* toggle = static_cast<KaCtrlAssignSelectorToggle*>(source->clone(true));
            toggle->setId(cell.id);
            toggle->label().setText(cell.label, true);
            toggle->setIcon(XGImageDB::instance()->imageForKey(cell.image), false);
            toggle->setFlags(kXGWidgetFocusable, false, false);
            if (cell.id == kToggleMode || cell.id == kToggleTap) toggle->setEnabled(false, false);
            addChild(toggle, false);
            grid_[r][c] = toggle;
        }
    }

    for (KaCtrlAssignSelectorToggle* t : {small, wide}) {
        // Detached first, so that the parent keeps no pointer to a deleted child.
        if (XGWidget* parent = t->getParent()) parent->removeChild(t, false);
        delete t;
    }
    built_ = true;

    setRange(kToggleNone, kToggleTap, false);
    setValue(int(kToggleNone), kXGNotifyValueByProgram, true);
    layoutToggles();

    if (!popup_) {
        more_ = new KaCtrlAssignSelectorMoreButton;
        addChild(more_, true);
        more_->setFlags(kXGWidgetNoHover, true, false);
        more_->setVisible(false, false);
    }
}

void KaCtrlAssignSelector::setFrame(const XGRect& frame, bool redraw) {
    // The base sets the frame first, as layoutToggles() works from its width.
    XGPanelWidget::setFrame(frame, redraw);
    if (built_) layoutToggles();
}

void KaCtrlAssignSelector::layoutToggles() {
    const int W = toggleSize_.width, H = toggleSize_.height, H2 = wideToggleSize_.height;
    // Eight columns leave nine equal gaps. At width 800 with toggles 80 wide, gap is 160 / 9 = 17
    // and column 1 starts at 17 + 97 = 114; the 7 pixels left over stay at the right edge.
    const int gap = (getFrame().width() - kColumns * W) / (kColumns + 1);
    for (int r = 0; r < kRows; ++r) {
        for (int c = 0; c < kColumns; ++c) {
            XGToggleWidget* t = grid_[r][c];
            if (!t) continue;
            const int x = gap + c * (W + gap);
            // The second row is as high as the wide toggle and centres the others in it: with H 40
            // and H2 60, a small toggle sits at 5 + 40 + 10 = 55 and a wide one at 45.
            const int y = r == 0 ? 5 : 5 + H + (H2 - t->getFrame().height()) / 2;
            t->moveTo(XGPoint{x, y}, false);
        }
    }
    // Around columns 1 to 5, from the middle of the gap after column 0 to
    // the middle of the gap after column 5.
    frameRect_ = XGRect{gap + W + gap / 2, 3, gap + 5 * (W + gap) + W + gap / 2, H + H2 + 7};
    invalidate();
}

void KaCtrlAssignSelector::drawOverlay(XGDrawContext* dc) {
    XGPanelWidget::drawOverlay(dc);
    if (built_ && !frameRect_.isEmpty()) dc->drawRoundRect(frameRect_, kFrameColour, 2.0f, 5);
}

// The base call comes last because getValue() must still return the old id when the old toggle is
// looked up. The toggles are changed with the by-program code, which onChildNotify() does not take
// as a choice. An id outside the grid clears the old toggle but leaves the keyboard mark where it
// was.
void KaCtrlAssignSelector::setValue(int value, int code, bool redraw) {
    if (XGToggleWidget* old = toggleById(uint32_t(getValue()))) old->setValue(0, kXGNotifyValueByProgram, true);
    XGToggleWidget* now = toggleById(uint32_t(value));
    if (now) now->setValue(1, kXGNotifyValueByProgram, true);
    if (auto* marked = dynamic_cast<KaCtrlAssignSelectorToggle*>(now)) setFocusedToggle(marked);
    XGPanelWidget::setValue(value, code, redraw);
}

void KaCtrlAssignSelector::setFocusedToggle(KaCtrlAssignSelectorToggle* toggle) {
    if (focused_ == toggle) return;
    if (focused_) {
        focused_->setKeyboardMark(false);
        focused_->invalidate();
    }
    focused_ = toggle;
    if (focused_) {
        focused_->setKeyboardMark(true);
        focused_->invalidate();
    }
}

void KaCtrlAssignSelector::onChildNotify(int code, XGWidget* source, void* data) {
    const uint32_t id = source ? source->getId() : 0;
    // Only the grid's own toggles speak for a control.
    int row, column;
    if (id >= kToggleNone && id <= kToggleTap && findInGrid(source, &row, &column)) {
        // Only a toggle going on counts as a choice; one going off has value 0 and selects
        // nothing.
        if (code == kXGNotifyValueByUser && source->getValue() > 0) {
            setValueNotify(int(id), true, true);
        } else if (code == kNotifyToggleEntered) {
            showMoreButton(source);
        } else if (code == kNotifyToggleLeft && more_) {
            more_->setVisible(false, true);
        }
    }
    XGPanelWidget::onChildNotify(code, source, data);
}

void KaCtrlAssignSelector::showMoreButton(XGWidget* source) {
    if (popup_ || !more_) return;
    auto* toggle = dynamic_cast<KaCtrlAssignSelectorToggle*>(source);
    // isMarked() is the state set by setMarked(), not the keyboard mark. When the test fails, also
    // because the button is already showing, the button is hidden.
    if (toggle && toggle->isEnabled(true) && toggle->isMarked() && !more_->isVisible(false)) {
        more_->toggle = toggle;
        const XGRect t = toggle->getFrame();
        more_->moveTo(XGPoint{t.right - more_->getFrame().width() - 4, t.top + 4}, false);
        // The toggles are siblings of the button, so it has to be in front to be seen over one.
        moveChildToFront(more_, false);
        more_->setVisible(true, true);
        return;
    }
    more_->setVisible(false, true);
}

bool KaCtrlAssignSelector::usable(const XGToggleWidget* toggle) const {
    return toggle && toggle->isEnabled(true) && toggle->isVisible(true);
}

// Arrows only move the keyboard mark; the value changes when Enter is pressed. Arrows and Enter
// with a modifier are dropped here, while A with a modifier still goes to the base.
void KaCtrlAssignSelector::onKeyDown(int key, uint32_t modifiers, bool repeat) {
    const bool plain = modifiers == 0;
    switch (key) {
    case kXGKeyUp:
    case kXGKeyDown:
    case kXGKeyLeft:
    case kXGKeyRight: {
        int row, column;
        if (!plain || !focused_ || !findInGrid(focused_, &row, &column)) return;
        XGToggleWidget* target = nullptr;
        if (key == kXGKeyUp || key == kXGKeyDown) {
            // With two rows, 1 - row is the other one, so up and down do the same. In column 0 the
            // lower cell is empty and the mark stays on the upper one.
            XGToggleWidget* t = grid_[1 - row][column];
            if (usable(t)) target = t;
        } else {
            const int step = key == kXGKeyLeft ? -1 : 1;
            // Skips unusable cells and stops at the edge without wrapping: right from FS3 passes
            // Mode, while that is disabled, and lands on EXP Toe if it is enabled.
            for (int c = column + step; c >= 0 && c < kColumns && !target; c += step)
                if (usable(grid_[row][c])) target = grid_[row][c];
        }
        if (auto* t = dynamic_cast<KaCtrlAssignSelectorToggle*>(target)) {
            setFocusedToggle(t);
            invalidate();
        }
        return;
    }
    case kKeyEnter:
        if (plain && focused_) setValueNotify(int(focused_->getId()), true, true);
        return;
    case kKeyEscape:
        if (popup_) {
            if (XGRootWidget* root = getRoot()) root->closeModalLayer(false);
            return;
        }
        break;
    case kKeyA:
        if (plain && !popup_ && focused_ && more_) {
            // Stands in for a click on the more button, even while the button is hidden, so the
            // toggle it refers to is set here first.
            more_->toggle = focused_;
            more_->notify(kXGNotifyClicked, nullptr);
            return;
        }
        break;
    default:
        break;
    }
    XGPanelWidget::onKeyDown(key, modifiers, repeat);
}

// ---- toggle ---------------------------------------------------------------------------

KaCtrlAssignSelectorToggle::KaCtrlAssignSelectorToggle(uint32_t id)
    : XGToggleWidget(id, XGRect{0, 0, 1, 1}, XGColor{}, nullptr, XGFont{}, 0, XGColor{}) {
    setRadioMode(true);
    setFlags(kXGWidgetFocusable, false, false);
}

XGWidget* KaCtrlAssignSelectorToggle::clone(bool deep) {
    auto* copy = new KaCtrlAssignSelectorToggle(getId());
    copy->copyFrom(this, deep);
    return copy;
}

// Shows the mark through the bit of value 2 in the label's font style. A change writes the whole
// style, not just that bit, and the font is set again only if the style differs.
void KaCtrlAssignSelectorToggle::setMarked(bool marked) {
    marked_ = marked;
    XGFont font = label().getFont();
    const int before = font.style;
    if (marked && !(font.style & 2))
        font.style = 2;
    else if (!marked && (font.style & 2))
        font.style = 0;
    if (font.style != before) label().setFont(font, true);
}

void KaCtrlAssignSelectorToggle::draw(XGDrawContext* dc) {
    XGToggleWidget::draw(dc);
    XGWidget* parent = getParent();
    // The outline appears only while the panel has the keyboard focus, and is thicker on the
    // toggle that is on.
    if (parent && parent->isRootFocus() && keyboardMark_)
        dc->drawRoundRect(getLocalBounds(), kMarkColour, getValue() == 1 ? 2.0f : 1.0f, getCornerRadius());
}

void KaCtrlAssignSelectorToggle::onMouseEnter(const XGPoint& p, uint32_t modifiers) {
    XGToggleWidget::onMouseEnter(p, modifiers);
    notify(KaCtrlAssignSelector::kNotifyToggleEntered, nullptr);
}

void KaCtrlAssignSelectorToggle::onMouseLeave(const XGPoint& p, uint32_t modifiers) {
    XGToggleWidget::onMouseLeave(p, modifiers);
    notify(KaCtrlAssignSelector::kNotifyToggleLeft, nullptr);
}

#pragma once

// The unit's floor of controls as a grid of radio toggles: "None", the
// eight footswitches, the expression pedals and their toe switch, the
// snapshot selector (and the always-disabled "Mode" and "Tap"). Exactly one
// toggle is selected (the selector's value is its id); toggles that carry
// assignments are marked (italic) and a small "more" button appears over a
// marked toggle under the mouse. Built from its layout's two template
// toggles "tog1" and "tog2" when the layout-built command reaches it.
// UI thread only.

#include <cstdint>

#include "xg/widgets/XGPanelWidget.h"
#include "xg/widgets/XGPushButtonWidget.h"
#include "xg/widgets/XGToggleWidget.h"

class KaCtrlAssignSelectorToggle;

// The "more" button over a used toggle; clicking it notifies 6.
class KaCtrlAssignSelectorMoreButton : public XGPushButtonWidget {
public:
    KaCtrlAssignSelectorMoreButton();
    // The toggle it was last shown over (or that 'A' chose); null at first.
    XGToggleWidget* toggle = nullptr;
};

class KaCtrlAssignSelector : public XGPanelWidget {
public:
    enum : uint32_t {
        kToggleNone = 1000,
        kToggleFS1 = 1001,
        kToggleFS8 = 1008,
        kToggleExpToe = 1009,
        kToggleExp1 = 1010,
        kToggleExp2 = 1011,
        kToggleSnapshots = 1012,
        kToggleMode = 1013,
        kToggleTap = 1014,
    };
    // Notifications from the toggles: the mouse entered / left one.
    enum : int { kNotifyToggleEntered = 101, kNotifyToggleLeft = 102 };
    static constexpr int kRows = 2;
    static constexpr int kColumns = 8;

    // A popup selector ("capu") has no more button and closes on Escape.
    KaCtrlAssignSelector(uint32_t id, bool popup);

    // The toe switch only for bypass; the snapshot selector only for parameters.
    void setBypassMode(bool bypass);
    // The toggle's icon from a footswitch's LED colour code.
    void setToggleLedColor(uint32_t toggleId, uint32_t ledColor);
    static uint32_t ledImageKey(uint32_t ledColor);

    // Toggle ids and the two assignment index spaces; 0 (or 1000) when none.
    static uint8_t footswitchForToggle(uint32_t toggleId);
    static uint8_t controllerForToggle(uint32_t toggleId);
    static uint32_t toggleForFootswitch(uint8_t index);
    static uint32_t toggleForController(uint8_t index);

    XGToggleWidget* toggleAt(int row, int column) const;
    XGToggleWidget* toggleById(uint32_t toggleId) const;
    bool isPopup() const { return popup_; }
    KaCtrlAssignSelectorMoreButton* moreButton() const { return more_; }
    KaCtrlAssignSelectorToggle* focusedToggle() const { return focused_; }
    const XGRect& frameRect() const { return frameRect_; }

    // Kept for the selector's user (the parameter pane's assign popup); not used here.
    XGWidget* targetView = nullptr;

    void onCommand(uint32_t command, void* argument) override;
    void setFrame(const XGRect& frame, bool redraw) override;
    void drawOverlay(XGDrawContext* dc) override;
    void setValue(int value, int code, bool redraw) override;
    void onChildNotify(int code, XGWidget* source, void* data) override;
    void onKeyDown(int key, uint32_t modifiers, bool repeat) override;

private:
    void build();
    void layoutToggles();
    void showMoreButton(XGWidget* toggle);
    void setFocusedToggle(KaCtrlAssignSelectorToggle* toggle);
    bool usable(const XGToggleWidget* toggle) const;
    bool findInGrid(const XGWidget* toggle, int* row, int* column) const;

    XGToggleWidget* grid_[kRows][kColumns] = {};
    XGSize toggleSize_{};
    XGSize wideToggleSize_{};
    XGRect frameRect_{};
    bool popup_;
    bool built_ = false;
    KaCtrlAssignSelectorMoreButton* more_ = nullptr;
    KaCtrlAssignSelectorToggle* focused_ = nullptr;
};

// One control of the grid: a radio toggle that is not focusable itself (the
// selector takes the keys) and tells its selector when the mouse enters and
// leaves it.
class KaCtrlAssignSelectorToggle : public XGToggleWidget {
public:
    explicit KaCtrlAssignSelectorToggle(uint32_t id);

    // The control carries assignments: its label turns italic.
    void setMarked(bool marked);
    bool isMarked() const { return marked_; }
    bool hasKeyboardMark() const { return keyboardMark_; }
    void setKeyboardMark(bool on) { keyboardMark_ = on; }

    XGWidget* clone(bool deep) override;
    void draw(XGDrawContext* dc) override;
    void onMouseEnter(const XGPoint& p, uint32_t modifiers) override;
    void onMouseLeave(const XGPoint& p, uint32_t modifiers) override;

private:
    bool marked_ = false;
    bool keyboardMark_ = false;
};

#pragma once

// The top of a window's widget tree: routes the window's input to widgets
// (hit testing, capture, hover, focus, Tab order, timer ticks), owns the
// size limits and the one modal or popup layer. Owned by its window port.

#include <cstdint>
#include <deque>
#include <functional>
#include <vector>

#include "xg/widgets/XGPanelWidget.h"
#include "xg/widgets/XGWidget.h"
#include "xg/window/XGDragData.h"

class XGWindowPort;

// A transparent panel over the whole root; while open only its children
// get the mouse. Mode 1 (popup): a click on the layer itself closes it.
class XGModalLayer : public XGPanelWidget {
public:
    XGModalLayer(XGRootWidget* root, const XGRect& frame, int mode, bool ownsChildren);
    // Without ownership the children are taken out first, for their owners to reuse.
    ~XGModalLayer() override;
    int mode() const { return mode_; }
    bool ownsChildren() const { return ownsChildren_; }
    void onMouseDown(const XGPoint& p, int button, uint32_t modifiers) override;

private:
    XGRootWidget* root_;
    int mode_;
    bool ownsChildren_;
};

class XGRootWidget : public XGWidget {
public:
    static constexpr uint32_t kRootId = 0xFFFFFFFFu;

    // Starts hidden; the owner shows it once the content is built.
    XGRootWidget(XGWindowPort* port, int width, int height);
    ~XGRootWidget() override;

    uint32_t typeCode() override;
    // Closes the layer, clamps to the size limits, resizes the window.
    void setFrame(const XGRect& frame, bool redraw) override;
    void draw(XGDrawContext* dc) override;
    void drawOverlay(XGDrawContext* dc) override;

    // type 1 down, 2 up, 3 double click, 4 wheel (value: notches), 5 move
    // (value: button 0 left, 1 right); point in root coordinates.
    void dispatchMouse(int type, int value, const XGPoint& p, uint32_t modifiers);
    // type 1 down, 2 up, 3 repeat.
    void dispatchKey(int type, int key, uint32_t modifiers);
    void dispatchText(const char* text, int byteLength);
    void dispatchRawKey(int key, uint32_t modifiers);
    void dispatchTimer(uint32_t clock);

    XGWidget* getFocusWidget() const { return focus_; }
    void setFocusWidget(XGWidget* widget, bool redraw);
    XGWidget* getCaptureWidget() const { return capture_; }
    XGWidget* getHoverWidget() const { return hover_; }
    XGWidget* getRawKeyReceiver() const { return rawKeyReceiver_; }
    void setRawKeyReceiver(XGWidget* widget) { rawKeyReceiver_ = widget; }
    XGWidget* getDropTarget() const { return dropTarget_; }
    void setKeyboardEnabled(bool enabled) { keyboardEnabled_ = enabled; }
    // Clicks and keys given to an area while it is busy a moment are kept,
    // and given in order once no area is held (and so is what comes after
    // them, anywhere). Dropping forgets them.
    void holdInput(const XGWidget* area, bool hold);
    bool holdsInput() const { return !holders_.empty(); }
    // A command (a shortcut's menu command) given while an area is busy a
    // moment: kept with the held input and run in its turn. False, and
    // nothing kept, when it may run now: nothing is held, or it is ready and
    // no held input waits before it.
    bool holdCommand(std::function<void()> command, bool ready);
    void dropHeldInput() { held_.clear(); }
    void setTabNavigation(bool enabled) { tabNavigation_ = enabled; }
    // The first (backwards: the last) widget of the Tab order that can take
    // the focus, inside the open modal layer when there is one; null for none.
    XGWidget* firstInTabOrder(bool backwards);
    int getCursorId() const { return cursorId_; }

    // mode 1: a press on the layer beside its children closes it and ends
    // there; mode 2 (a bar): such a press closes it and goes on to the window.
    XGModalLayer* openModalLayer(int mode, bool ownsChildren, bool restoreFocus);
    XGModalLayer* openPopupLayer();
    // The closed layer (parked until it can be deleted safely) or null.
    XGModalLayer* closeModalLayer(bool quiet);
    XGModalLayer* getModalLayer() const { return layer_; }
    bool isPopupOpen() const { return popupOpen_; }
    // 0x1 close the layer, 0x10 close a popup, 0x8 release the capture (the
    // captured widget hears of its press ending outside it, as by a release),
    // 0x2 end native text editing, 0x4 drop the drop target and cancel a drag.
    void resetState(uint32_t bits);

    void setTimerReceiver(IXGTimerReceiver* receiver, bool add);
    void registerTimerReceivers(XGWidget* widget, bool add);
    int timerReceiverCount() const;
    // The soonest of its receivers' timerDueIn; kXGTimerIdle with none due.
    uint32_t timerDueIn(uint32_t clock) const override;
    // A receiver has work again: the port ticks within a millisecond.
    void wakeTimer();
    // Called before a subtree leaves the tree.
    void forgetWidget(XGWidget* widget);
    // Clips out the open layer's children that overlap widget; the count pushed.
    int excludeModalChildren(XGDrawContext* dc, XGWidget* widget);

    void setMinimumSize(int width, int height);
    XGSize getMinimumSize() const { return {minWidth_, minHeight_}; }
    void setMaximumSize(int width, int height);
    XGSize getMaximumSize() const { return {maxWidth_, maxHeight_}; }
    // Follows a window resized natively: no clamping, no window resize.
    void resizeTo(const XGRect& frame, bool redraw);
    void setSizeGrip(int width, int height, XGImage* image);
    XGRect getSizeGripRect() const;
    XGWindowPort* getPort() const { return port_; }

    // ---- drag and drop ----
    // Copies the payload and runs the drag through the port; returns when
    // the drag is over (the source hears of it in onDragSourceEnd).
    // Allowed effects: bits 1 move, 2 copy. The preferred target counts
    // only with flag 0x4.
    void startDrag(XGWidget* source, XGDragData* payload, uint32_t allowedEffects, XGImage* image, float opacity,
                   const XGPoint& hotspot, XGWidget* preferredTarget);
    // The widget that takes a drop at point (root coordinates), or null.
    XGWidget* findDropTarget(bool fromThisWindow, const XGPoint& p, XGDragData* payload);
    void dragOver(bool fromThisWindow, const XGPoint& p, uint32_t modifiers, XGDragData* payload,
                  uint32_t allowedEffects, XGDropResult* result);
    void dragLeave(bool fromThisWindow, XGDragData* payload);
    bool drop(bool fromThisWindow, const XGPoint& p, void* block, XGDropResult* result);
    void onDragSourceFeedback(bool fromThisWindow, XGDropResult* feedback) override;
    void onDragSourceEnd(bool fromThisWindow, XGDropResult* result) override;
    void setDropTargetEnabled(const uint32_t* formats, int count);
    XGWidget* getDragSource() const { return dragSource_; }
    XGWidget* getPreferredDropTarget() const { return preferredTarget_; }
    const XGDragData& getDragPayload() const { return dragPayload_; }

private:
    void applyFrame(const XGRect& frame, bool redraw, uint8_t byProgram);
    void updateCursor(int before);
    bool holds(const XGWidget* field, const XGWidget* widget) const;

    XGWidget* focus_ = nullptr;
    XGWidget* capture_ = nullptr;
    bool holds(const XGWidget* target) const;
    struct HeldInput {
        bool key;
        int type, value;
        XGPoint point;
        uint32_t modifiers;
        std::function<void()> command;
    };
    std::vector<const XGWidget*> holders_;
    std::deque<HeldInput> held_;
    // The widget under the last press, and whether it received it: a double
    // click pairs with that press only.
    XGWidget* pressTarget_ = nullptr;
    bool pressReceived_ = false;
    XGWidget* hover_ = nullptr;
    XGWidget* dropTarget_ = nullptr;
    XGPoint pressPoint_;
    int captureButton_ = 0;
    XGWidget* releasing_ = nullptr;  // the captured widget while it hears its release
    XGModalLayer* layer_ = nullptr;
    bool popupOpen_ = false;
    XGModalLayer* parked_ = nullptr;
    XGWindowPort* port_;
    XGArray<IXGTimerReceiver*> timers_{32};
    int cursorId_ = 0;
    bool keyboardEnabled_ = true;
    bool tabNavigation_ = true;
    uint32_t lastMouseTime_ = 0;
    bool anyMouseYet_ = false;
    int gripWidth_ = 0, gripHeight_ = 0;
    XGImage* gripImage_ = nullptr;
    int minWidth_ = 0, minHeight_ = 0;
    int maxWidth_ = 2147483647, maxHeight_ = 2147483647;
    XGWidget* rawKeyReceiver_ = nullptr;
    XGWidget* focusToRestore_ = nullptr;
    XGDragData dragPayload_;
    XGWidget* dragSource_ = nullptr;
    XGWidget* preferredTarget_ = nullptr;
};

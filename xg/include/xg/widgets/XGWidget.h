#pragma once

// The base of every widget: a node of the retained widget tree. A widget
// owns its children and is owned by its parent; the tree's top is the root
// widget, owned by its window port. Everything here runs on the UI thread.

#include <cstdint>

#include "xg/core/XGArray.h"
#include "xg/core/XGMap.h"
#include "xg/core/XGTypes.h"
#include "xg/core/XGVariant.h"

class XGDragData;
class XGDrawContext;
class XGImage;
class XGRootWidget;
class XGWidget;
class XGWidgetAnimation;
struct XGWidgetPrivate;

// Receives the toolkit's timer ticks once registered with a root.
class IXGTimerReceiver {
public:
    virtual ~IXGTimerReceiver() = default;
    // clock: milliseconds since the window port was created.
    virtual void onTimer(uint32_t clock) = 0;
    // Milliseconds after clock until a tick has work for it, at least 1;
    // kXGTimerIdle while only input or a call can give it some (the call then
    // wakes the port: XGWidget::wakeTimer). Every tick unless it knows better.
    virtual uint32_t timerDueIn(uint32_t clock) const {
        (void)clock;
        return 1;
    }
};

constexpr uint32_t kXGTimerIdle = 0xFFFFFFFFu;

// Milliseconds from clock until at least period has passed since start, at
// least 1.
inline uint32_t XGTimerDueAfter(uint32_t start, uint32_t period, uint32_t clock) {
    const uint32_t passed = clock - start;
    return passed >= period ? 1 : period - passed;
}

// What a drop target answers while a drag is over it and on the drop.
struct XGDropResult {
    uint8_t effect = 0;  // 0 none, 1 move, 2 copy
    uint8_t cursor = 0;  // toolkit cursor id; 0 for the system's drag cursors
    uint32_t format = 0;
};

// Direction 1 converts *integer into *real, 0 *real into *integer.
using XGConverterFn = void (*)(int direction, int* integer, float* real, float lo, float hi, int minimum,
                               int maximum, XGWidget* widget);
// Writes at most 32 bytes (the caller's buffer may be larger).
using XGFormatterFn = void (*)(float displayValue, int flag, char* buffer, XGWidget* widget);
using XGWidgetCallback = void (*)(int code, XGWidget* source, void* data, void* userData);

// An optional converter: the value's range mapped linearly onto [lo, hi].
void XGDefaultNormalizer(int direction, int* integer, float* real, float lo, float hi, int minimum, int maximum,
                         XGWidget* widget);

enum XGWidgetFlag : uint32_t {
    kXGWidgetFocusable = 0x1,
    kXGWidgetIgnoresMouse = 0x2,
    kXGWidgetDropTarget = 0x4,
    kXGWidgetTimerTicks = 0x8,
    kXGWidgetDoubleClickAsPress = 0x10,
    kXGWidgetWheelTarget = 0x20,
    kXGWidgetDrawsEnabled = 0x40,
    kXGWidgetMouseWhileDisabled = 0x80,
    kXGWidgetNoHover = 0x100,
    // Marks the keyboard focus itself while it is anywhere inside: the
    // widgets inside draw no mark of their own.
    kXGWidgetMarksFocusWithin = 0x200,
};

enum XGWidgetNotification : int {
    kXGNotifyDragBegin = 1,
    kXGNotifyDragEnd = 2,
    kXGNotifyValueByUser = 3,
    kXGNotifyValueByProgram = 4,
    kXGNotifyClicked = 6,
    kXGNotifyRepeat = 7,
    kXGNotifyFocus = 8,
    kXGNotifyMouseEnter = 9,
    kXGNotifyMouseLeave = 10,
    kXGNotifyLeftDown = 11,
    kXGNotifyLeftUp = 12,
    kXGNotifyRightDown = 13,
    kXGNotifyRightUp = 14,
    kXGNotifyDoubleClick = 15,
    kXGNotifyPortDetaching = 19,
    kXGNotifyKeyDown = 20,
    kXGNotifyKeyRepeat = 21,
    kXGNotifyKeyUp = 22,
    kXGNotifyTimer = 23,
    kXGNotifyPopupDismissed = 24,
    kXGNotifyRootResized = 25,
    kXGNotifyResizeBegin = 26,
    kXGNotifyResizeEnd = 27,
    kXGNotifyWindowDestroyed = 28,
};

enum : uint32_t {
    kXGCommandRootResized = 0x80000000u,
    kXGCommandLayoutBuilt = 0x80000001u,
    kXGCommandPortDetaching = 0x80000002u,
    kXGCommandWindowDestroyed = 0x80000004u,
};

// Filter bits of passesFilter, hitTest and the Tab order.
enum : uint32_t {
    kXGFilterMouse = 1,
    kXGFilterFocus = 2,
    kXGFilterDrop = 4,
    kXGFilterWheel = 0x20,
};

class XGWidget : public IXGTimerReceiver {
public:
    class INotifyReceiver {
    public:
        virtual ~INotifyReceiver() = default;
        virtual void onWidgetNotify(int code, XGWidget* source, void* data, void* context) = 0;
    };

    // The frame is normalised; the image (may be null) is retained.
    XGWidget(uint32_t id, const XGRect& frame, const XGColor& background, XGImage* image);
    // Sized to one frame of the image, or 1 x 1 without one.
    XGWidget(uint32_t id, const XGPoint& topLeft, XGImage* image);
    // Deletes the subtree. A widget deleted while still attached leaves its
    // parent first, so no parent keeps a dangling child.
    ~XGWidget() override;
    XGWidget(const XGWidget&) = delete;
    XGWidget& operator=(const XGWidget&) = delete;

    // ---- virtual operations, in the order of the virtual table ----
    void onTimer(uint32_t clock) override;
    // A new widget of the same kind with this one copied in; null in the base.
    virtual XGWidget* clone(bool deep);
    virtual void copyFrom(XGWidget* source, bool deep);
    virtual uint32_t typeCode() = 0;
    virtual bool isEffectivelyEnabled();
    virtual void setImage(XGImage* image, bool redraw);
    virtual void setBackgroundColor(const XGColor& colour, bool redraw);
    virtual void setBorderColor(const XGColor& colour, bool redraw);
    virtual void setBorderThickness(uint32_t thickness, bool redraw);
    virtual bool hasBorder();
    virtual bool isOpaque();
    virtual void setFrame(const XGRect& frame, bool redraw);
    virtual XGRect getBounds();
    virtual void layoutChildren(bool redraw);
    virtual void setValue(int value, int code, bool redraw);
    virtual void draw(XGDrawContext* dc);
    virtual void drawOverlay(XGDrawContext* dc);
    virtual void onMouseDown(const XGPoint& p, int button, uint32_t modifiers);
    virtual void onMouseUp(bool inside, const XGPoint& p, int button, uint32_t modifiers);
    virtual void onDoubleClick(const XGPoint& p, int button, uint32_t modifiers);
    virtual void onMouseWheel(const XGPoint& p, int notches, uint32_t modifiers);
    virtual void onMouseEnter(const XGPoint& p, uint32_t modifiers);
    virtual void onMouseMove(const XGPoint& p, uint32_t modifiers);
    virtual void onMouseLeave(const XGPoint& p, uint32_t modifiers);
    virtual void onMouseDrag(bool inside, const XGPoint& pressPoint, const XGPoint& p, uint32_t modifiers);
    virtual void onKeyDown(int key, uint32_t modifiers, bool repeat);
    virtual void onText(const char* text, int byteLength);
    virtual void onKeyUp(int key, uint32_t modifiers);
    virtual void onRawKeyDown(int key, uint32_t modifiers);
    virtual void onFocusChanged(bool focused);
    virtual void onChildNotify(int code, XGWidget* source, void* data);
    virtual bool acceptsDrop(XGWidget* source, XGDragData* payload);
    virtual void onDragOver(XGWidget* source, bool entered, const XGPoint& p, uint32_t modifiers,
                            XGDragData* payload, uint32_t allowedEffects, XGDropResult* result);
    virtual void onDragLeave(XGWidget* source, XGDragData* payload);
    virtual bool onDrop(XGWidget* source, const XGPoint& p, void* firstBlock, XGDropResult* result);
    virtual void onDragSourceFeedback(bool fromThisWindow, XGDropResult* feedback);
    virtual void onDragSourceEnd(bool fromThisWindow, XGDropResult* result);
    virtual void onModalDismissed();
    virtual void onCommand(uint32_t command, void* argument);

    // ---- tree ----
    // False for no child or a child of another parent; true at once for an own child.
    bool addChild(XGWidget* child, bool redraw);
    bool insertChildAfter(XGWidget* sibling, XGWidget* child, bool redraw);
    bool insertChildBefore(XGWidget* sibling, XGWidget* child, bool redraw);
    // The child is not deleted; the root forgets its subtree.
    bool removeChild(XGWidget* child, bool redraw);
    // oldChild is not deleted.
    bool replaceChild(XGWidget* oldChild, XGWidget* newChild, bool redraw);
    bool replaceChildKeepingLayout(XGWidget* oldChild, XGWidget* newChild, bool copyFrame, bool copyLayout,
                                   bool redraw);
    void moveChildToFront(XGWidget* child, bool redraw);
    int childCount() const;
    XGWidget* childAt(int index) const;
    int indexOfChild(const XGWidget* widget) const;
    XGWidget* findChild(uint32_t id, bool recursive) const;
    XGWidget* getParent() const;
    XGWidget* nextSibling() const;
    XGWidget* previousSibling() const;
    bool isParentOf(const XGWidget* widget) const;
    bool isAncestorOf(const XGWidget* widget) const;
    // The top of the parent chain when it is a root (id -1), else null.
    XGRootWidget* getRoot() const;
    // Its timer has work again: a port asleep until a later tick ticks now.
    void wakeTimer();
    uint32_t getId() const;
    void setId(uint32_t id);

    // ---- state ----
    void setEnabled(bool enabled, bool redraw);
    void setVisible(bool visible, bool redraw);
    bool isEnabled(bool checkAncestors) const;
    bool isVisible(bool checkAncestors) const;
    uint32_t getFlags() const;
    void setFlags(uint32_t bits, bool set, bool recursive);
    bool matchesFlags(uint32_t bits) const;
    bool passesFilter(uint32_t filter) const;
    // Focusable widgets only.
    void setFocus(bool take, bool redraw);
    bool isRootFocus() const;
    void setCursor(bool pressed, int cursorId);
    int getCursor(bool pressed) const;
    XGImage* getImage() const { return image_; }
    int getFrameIndex() const { return frameIndex_; }
    void setFrameIndex(int index) { frameIndex_ = index; }
    const XGColor& getBackgroundColor() const { return background_; }
    const XGColor& getBorderColor() const { return borderColor_; }
    const XGColor& getForegroundColor() const { return foreground_; }
    void setForegroundColor(const XGColor& colour, bool redraw);
    uint32_t getBorderThickness() const { return borderThickness_; }
    int getCornerRadius() const { return cornerRadius_; }
    uint8_t getCornerMask() const { return cornerMask_; }
    void setCornerRadius(int radius, bool redraw);
    void setCornerMask(uint8_t mask, bool redraw);
    bool isAnimating() const;
    void setAnimating(bool animating);
    // Glides the frame to target along easing curve type; with restart a
    // running animation first jumps to its end. False when nothing started.
    bool animateTo(const XGRect& target, uint32_t duration, int curve, bool restart);
    // Null until the first animateTo.
    XGWidgetAnimation* getAnimation() const;

    // ---- values ----
    int getValue() const;
    int getMinimum() const;
    int getMaximum() const;
    void setValueNotify(int value, bool redraw, bool byUser);
    void setRange(int minimum, int maximum, bool redraw);
    void markValueDirty();
    bool isValueDirty() const;
    void setNormalizer(XGConverterFn function, float lo, float hi);
    void setDisplayConverter(XGConverterFn function, float lo, float hi);
    float getNormalizedValue();
    float normalizedValueFor(int value);
    int valueForNormalized(float real);
    void setNormalizedValue(float real, bool redraw, bool byUser);
    float getDisplayValue();
    float displayValueFor(int value);
    int valueForDisplay(float real);
    void setFormatter(XGFormatterFn function);
    // buffer holds at least 32 bytes.
    void formatValue(char* buffer, int flag);

    // ---- notifications, commands, properties ----
    void setCallback(XGWidgetCallback function, void* userData);
    void setController(INotifyReceiver* receiver, void* context);
    // Codes 11 to 15 are dropped under a disabled chain unless flag 0x80.
    void notify(int code, void* data);
    void broadcastCommand(uint32_t command, void* argument);
    void notifyResizeBegin();
    void notifyResizeEnd();
    // The stored variant, or a shared empty one when absent.
    const XGVariant& getProperty(uint64_t key) const;
    void setProperty(uint64_t key, const XGVariant& value);

    // ---- geometry and layout ----
    XGRect getFrame() const;
    XGPoint getPosition() const;
    XGRect getLocalBounds() const;
    XGRect getDrawBounds() const;
    void setDrawBounds(const XGRect& r);
    XGPoint getOriginInRoot() const;
    XGRect getFrameInRoot() const;
    XGPoint offsetTo(const XGWidget* ancestor) const;
    XGRect getBoundsRelativeTo(const XGWidget* ancestor) const;
    void setFrameWithoutLayout(const XGRect& frame, bool redraw);
    void moveTo(const XGPoint& p, bool redraw);
    void setFrameFromContent(bool redraw);
    void growBy(int dx, int dy);
    // index 0 top, 1 right, 2 bottom, 3 left; -1 removes the anchor.
    void setAnchor(int index, int distance, bool redraw);
    int getAnchor(int index) const;
    void setRelativeX(int percent, int alignment, bool redraw);
    void setRelativeY(int percent, int alignment, bool redraw);
    void setRelativeWidth(int percent, bool redraw);
    void setRelativeHeight(int percent, bool redraw);
    int getRelativeX(int* alignment = nullptr) const;
    int getRelativeY(int* alignment = nullptr) const;
    int getRelativeWidth() const;
    int getRelativeHeight() const;
    void applyLayout(bool redraw);
    XGWidget* hitTest(const XGPoint& p, uint32_t filter);
    XGWidget* nextInTabOrder(uint32_t filter);
    XGWidget* previousInTabOrder(uint32_t filter);

    // ---- painting ----
    void drawBackground(XGDrawContext* dc, bool withBorder);
    void drawBorder(XGDrawContext* dc);
    void getCornerRects(XGRect rects[4], int* count) const;
    void paint(XGDrawContext* dc, bool repaintLaterSiblings);
    static void paintParentsBehind(XGDrawContext* dc, XGWidget* parent, XGWidget* child);
    // Repaints this widget at once into its port's back buffer.
    void invalidate();
    // The same into dc, whose origin is already at this widget.
    void redrawInContext(XGDrawContext* dc);

protected:
    XGImage* image_ = nullptr;
    int frameIndex_ = 0;
    XGColor background_;
    XGColor foreground_;
    XGColor borderColor_;
    uint32_t borderThickness_ = 1;
    int cornerRadius_ = 0;
    uint8_t cornerMask_ = 15;
    int cursor_ = 0;
    int pressedCursor_ = 0;
    XGWidgetPrivate* d_;

private:
    bool attach(XGWidget* child);
    void detachAllChildren();
    void paintAncestorOverlays(XGDrawContext* dc);
    void redrawBody(XGDrawContext* dc);
};

// True while w holds the keyboard focus and no ancestor of it marks the focus
// within itself: w is to draw its own focus mark.
bool XGDrawsOwnFocusMark(const XGWidget* w);

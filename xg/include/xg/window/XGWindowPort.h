#pragma once

// What widgets, the root widget and the application see of a window port:
// one native window joined to one widget tree. The implementation over
// real windows lives with the windowing layer.

#include <cstdint>

#include "xg/core/XGTypes.h"

class XGDragData;
class XGDrawContext;
class XGImage;
class XGRootWidget;
class XGTextEditWidget;

// Toolkit cursor ids; any other id shows the arrow.
enum XGCursorId : int {
    kXGCursorArrow = 0,
    kXGCursorArrowAlt = 1,
    kXGCursorSizeNS = 2,
    kXGCursorSizeWE = 3,
    kXGCursorHand = 4,
    kXGCursorIBeam = 5,
    kXGCursorGrabHand = 6,   // custom 32 x 32, hotspot (19, 12)
    kXGCursorRotate = 7,     // custom 32 x 32, hotspot (14, 14)
    kXGCursorNotAllowed = 8,
};

// Toolkit key codes. 0 is any other key, never delivered.
enum XGKeyCode : int {
    kXGKeyNone = 0,
    kXGKeyA = 1,              // A-Z: 1-26
    kXGKey0 = 27,             // 0-9: 27-36
    kXGKeySpace = 37,
    kXGKeyGrave = 38,
    kXGKeyMinus = 39,
    kXGKeyEquals = 40,
    kXGKeyLeftBracket = 41,
    kXGKeyRightBracket = 42,
    kXGKeyBackslash = 43,
    kXGKeySemicolon = 44,
    kXGKeyQuote = 45,
    kXGKeyComma = 46,
    kXGKeyPeriod = 47,
    kXGKeySlash = 48,
    kXGKeyTab = 49,
    kXGKeyEscape = 50,
    kXGKeyBackspace = 51,
    kXGKeyReturn = 52,
    kXGKeyInsert = 53,
    kXGKeyDelete = 54,
    kXGKeyHome = 55,
    kXGKeyEnd = 56,
    kXGKeyPageUp = 57,
    kXGKeyPageDown = 58,
    kXGKeyUp = 59,
    kXGKeyDown = 60,
    kXGKeyLeft = 61,
    kXGKeyRight = 62,
    kXGKeyClear = 63,
    kXGKeyHelp = 64,
    kXGKeyPad0 = 65,          // keypad 0-9: 65-74
    kXGKeyPadDivide = 75,
    kXGKeyPadMultiply = 76,
    kXGKeyPadSubtract = 77,
    kXGKeyPadAdd = 78,
    kXGKeyPadDecimal = 79,
    kXGKeyPadEnter = 80,
    kXGKeyF1 = 81,            // F1-F24: 81-104
    kXGKeyCapsLock = 105,
    kXGKeyNumLock = 106,
    kXGKeyScrollLock = 107,
    kXGKeyPrintScreen = 108,
    kXGKeyPause = 109,
    kXGKeySleep = 110,
    kXGKeyApplications = 111,
};

enum XGKeyModifier : uint32_t {
    kXGModShift = 1,
    kXGModControl = 2,
    kXGModAlt = 4,
    kXGModWindows = 8,
};

class XGWindowPort {
public:
    // Receives deferred posts on the UI thread.
    class IMsgHandler {
    public:
        virtual ~IMsgHandler() = default;
        virtual void onPortMessage(uint32_t wParam, uint32_t lParam, void* context) = 0;
    };
    using PostCallback = void (*)(uint32_t wParam, uint32_t lParam, void* userData);

    // Detaches from the window and releases the root widget and its tree.
    virtual ~XGWindowPort() = default;
    virtual void* nativeWindow() = 0;
    // The view that receives drawing and drops.
    virtual void* nativeView() = 0;
    virtual XGRootWidget* rootWidget() = 0;
    virtual void setContentSize(int width, int height) = 0;
    virtual void getContentSize(int* width, int* height) = 0;
    // A context on the back buffer, or null when drawing is impossible;
    // every non-null context is ended with endDraw.
    virtual XGDrawContext* beginDraw() = 0;
    virtual void endDraw() = 0;
    // Null: the whole client area.
    virtual void invalidateRect(const XGRect* rect) = 0;
    // Runs a drag of payload (the root's copy) until it is over; allowed
    // effects are bits 1 move, 2 copy; the image (may be null) follows the
    // pointer with hotspot at the pointer.
    virtual void runDrag(XGDragData* payload, uint32_t allowedEffects, XGImage* image, float opacity,
                         const XGPoint& hotspot) = 0;
    virtual void cancelDrag() = 0;
    // Accept drops of these formats; a count of 0 stops accepting.
    virtual void setDropTargetEnabled(const uint32_t* formats, int count) = 0;
    // The only call any thread may make: queues the pair for the post
    // callback and then the message handler; true when queued.
    virtual bool postDeferred(uint32_t wParam, uint32_t lParam) = 0;
    virtual void setMsgHandler(IMsgHandler* handler, void* context) = 0;
    virtual void setPostCallback(PostCallback function, void* userData) = 0;
    // A new image (one reference, the caller's) of that client rectangle, or null.
    virtual XGImage* captureImage(const XGRect& rect) = 0;
    virtual bool beginTextEdit(XGTextEditWidget* widget) = 0;
    virtual void endTextEdit() = 0;
    virtual void setCursor(int cursorId) = 0;
    // While true, key presses go to the root's raw-key receiver.
    virtual void setKeyboardDiverted(bool diverted) = 0;
    // A timer receiver was registered: the port's clock must tick again.
    virtual void timerNeeded() {}
};

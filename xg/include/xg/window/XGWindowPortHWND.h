#pragma once

// The window port over a real window: subclasses the window's procedure,
// owns the root widget, turns window messages into toolkit events, keeps a
// back buffer the widgets draw into and from which the window is painted.
// Ports exist only on the UI thread.

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <vector>

#include "platform/graphics/Graphics.h"
#include "platform/window/Window.h"
#include "platform/ole/Ole.h"
#include "xg/window/XGDragData.h"
#include "xg/graphics/XGDrawContext.h"
#include "xg/window/XGInputTranslate.h"
#include "xg/core/XGLock.h"
#include "xg/widgets/XGRootWidget.h"
#include "xg/window/XGTextEditOverlay.h"
#include "xg/window/XGWindowPort.h"

class XGWindowPortHWND;
class CDropTarget;

// Window handle to port: 32 buckets by the handle's low bits, new entries
// at a bucket's head, guarded by a lock (procedures look up every message).
class XGHwndMap {
public:
    XGHwndMap() = default;
    ~XGHwndMap();
    XGHwndMap(const XGHwndMap&) = delete;
    XGHwndMap& operator=(const XGHwndMap&) = delete;
    void add(platform::window::WindowHandle window, void* value);
    void remove(platform::window::WindowHandle window);
    void* find(platform::window::WindowHandle window);
    bool contains(platform::window::WindowHandle window);

private:
    struct Entry {
        platform::window::WindowHandle window;
        void* value;
        Entry* next;
    };
    static unsigned bucketOf(platform::window::WindowHandle w) {
        return static_cast<unsigned>(reinterpret_cast<uintptr_t>(w) & 0x1F);
    }
    XGLock lock_;
    Entry* buckets_[32] = {};
};

// The message of deferred posts.
constexpr uint32_t kXGMsgDeferred = platform::window::kMsgUser + 100;

class XGWindowPortHWND : public XGWindowPort {
public:
    // A port attached to window, or null when it cannot attach.
    static XGWindowPortHWND* create(uint32_t flags, platform::window::WindowHandle window);
    explicit XGWindowPortHWND(uint32_t flags);
    ~XGWindowPortHWND() override;

    bool attach(platform::window::WindowHandle window);
    void detach();

    void* nativeWindow() override { return window_; }
    void* nativeView() override { return window_; }
    XGRootWidget* rootWidget() override { return root_; }
    void setContentSize(int width, int height) override;
    void getContentSize(int* width, int* height) override;
    XGDrawContext* beginDraw() override;
    void endDraw() override;
    void invalidateRect(const XGRect* rect) override;
    void runDrag(XGDragData* payload, uint32_t allowedEffects, XGImage* image, float opacity,
                 const XGPoint& hotspot) override;
    void cancelDrag() override;
    void setDropTargetEnabled(const uint32_t* formats, int count) override;
    bool postDeferred(uint32_t wParam, uint32_t lParam) override;
    void setMsgHandler(IMsgHandler* handler, void* context) override;
    void setPostCallback(PostCallback function, void* userData) override;
    XGImage* captureImage(const XGRect& rect) override;
    bool beginTextEdit(XGTextEditWidget* widget) override;
    void endTextEdit() override;
    void timerNeeded() override;
    void setCursor(int cursorId) override;
    void setKeyboardDiverted(bool diverted) override { keyboardDiverted_ = diverted; }

    static intptr_t windowProc(platform::window::WindowHandle window, uint32_t message, uintptr_t wParam,
                               intptr_t lParam);
    bool handleMessage(uint32_t message, uintptr_t wParam, intptr_t lParam, intptr_t* result);

    // The port of a window, or null.
    static XGWindowPortHWND* fromWindow(platform::window::WindowHandle window);
    int currentCursor() const { return cursorId_; }
    // The window handed with the last activation.
    uintptr_t lastActivation() const { return lastActivation_; }
    XGSize backBufferSize() const { return {bufferWidth_, bufferHeight_}; }
    // Milliseconds of the port clock.
    uint32_t clockNow() const;
    XGTextEditOverlay& editOverlay() { return overlay_; }

    // ---- drag and drop, called by the OLE objects ----
    // kind 1 own drag enters, 2 another enters, 3 over, 4 left, 5 drop,
    // 6 left while over the window; point in screen coordinates; effect
    // carries the allowed OLE effects in and the answer out.
    void dispatchDragEvent(int kind, platform::ole::IDataObject* data, int screenX, int screenY, uint32_t keyState,
                           uint32_t* effect);
    void dragSourceFeedback(uint32_t oleEffect);
    // True when the drop result names a cursor, now shown.
    bool applyDragCursor();
    bool isDragRunning() const { return dragRunning_; }
    bool isCancelRequested() const { return cancelRequested_; }
    bool refusesDrops() const { return refuseDrops_; }
    CDropTarget* dropTargetObject() const { return dropTarget_; }
    const XGDropResult& dropResult() const { return dropResult_; }

private:
    void scheduleTimer();
    void wakeTimerIfHeard();
    bool fromThisWindow() const { return sourcePayload_ != nullptr && payloadInUse_ == sourcePayload_; }
    void fillOwnPayload(platform::ole::IDataObject* data);
    bool ensureOle();
    bool handleSizeGrip(uint32_t message, int x, int y);
    void dispatchMouseMessage(uint32_t message, uintptr_t wParam, intptr_t lParam);
    void dispatchKeyMessage(uint32_t message, uintptr_t wParam, intptr_t lParam);
    void dispatchCharMessage(char16_t unit);
    void ensureBackBuffer(int width, int height);
    void releaseBackBuffer();
    void paint();
    uint32_t heldModifiers() const;
    platform::window::CursorHandle cursorFor(int cursorId);

    platform::window::WindowHandle window_ = nullptr;
    platform::window::WindowProc previous_ = nullptr;
    uint32_t flags_;
    struct FreePixels {
        void operator()(uint32_t* p) const { std::free(p); }
    };
    // From calloc: pages nothing drew in stay the kernel's zero pages.
    std::unique_ptr<uint32_t[], FreePixels> bufferPixels_;
    int bufferWidth_ = 0, bufferHeight_ = 0;
    platform::graphics::Bitmap* bitmap_ = nullptr;
    platform::graphics::Graphics* graphics_ = nullptr;
    XGDrawContextGDIplus* dc_ = nullptr;
    bool drawing_ = false;
    uint32_t periodMs_ = 0;   // the tick's period; 0 while it is stopped
    XGRootWidget* root_ = nullptr;
    PostCallback postCallback_ = nullptr;
    void* postUserData_ = nullptr;
    IMsgHandler* handler_ = nullptr;
    void* handlerContext_ = nullptr;
    int toolkitRects_ = 0;
    uint64_t createdMs_;
    int cursorId_ = kXGCursorArrow;
    XGMouseButtons buttons_;
    bool resizing_ = false;
    bool overGrip_ = false;
    XGPoint gripStart_;
    XGSize gripStartSize_;
    bool keyboardDiverted_ = false;
    uintptr_t lastActivation_ = 0;
    // A high surrogate waiting for its low half (character messages carry
    // UTF-16 code units one at a time).
    char16_t pendingHighSurrogate_ = 0;
    platform::window::CursorHandle cursor_ = nullptr;
    platform::window::CursorHandle customCursors_[2] = {};
    XGTextEditOverlay overlay_{this};
    // Drag and drop.
    bool dragRunning_ = false;
    XGDragData* sourcePayload_ = nullptr;
    bool cancelRequested_ = false;
    XGDragData* payloadInUse_ = nullptr;
    XGDragData ownPayload_;
    XGDropResult dropResult_;
    CDropTarget* dropTarget_ = nullptr;
    bool refuseDrops_ = false;
    bool oleInitialised_ = false;
};

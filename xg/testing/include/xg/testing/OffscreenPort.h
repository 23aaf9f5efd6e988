#pragma once

// A window port without a window, for tests and benchmarks: a memory
// surface as the back buffer, recorded damage, a queue of deferred posts
// the test drains, and the cursor and text-edit requests kept for reading.
// Input goes in through the root's dispatch operations.

#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <vector>

#include "xg/widgets/XGRootWidget.h"
#include "xg/window/XGTextEditOverlay.h"
#include "xg/window/XGWindowPort.h"

class XGMemoryDrawContextGDIplus;

namespace xgtesting {

class OffscreenPort : public XGWindowPort {
public:
    // Creates the root (hidden, as every root starts) at the content size.
    OffscreenPort(int width, int height);
    ~OffscreenPort() override;

    void* nativeWindow() override { return nullptr; }
    void* nativeView() override { return nullptr; }
    XGRootWidget* rootWidget() override { return root_; }
    // A new surface of that size keeping the pixels that still fit.
    void setContentSize(int width, int height) override;
    void getContentSize(int* width, int* height) override;
    // Null while a draw is open or when there is no surface.
    XGDrawContext* beginDraw() override;
    void endDraw() override;
    void invalidateRect(const XGRect* rect) override;
    // Records the request; no drag loop runs off-screen.
    void runDrag(XGDragData* payload, uint32_t allowedEffects, XGImage*, float opacity, const XGPoint& hotspot) override {
        ++runDragCount_;
        lastDragPayload_ = payload;
        lastDragEffects_ = allowedEffects;
        lastDragOpacity_ = opacity;
        lastDragHotspot_ = hotspot;
    }
    void cancelDrag() override { ++cancelDragCount_; }
    void setDropTargetEnabled(const uint32_t*, int) override {}
    bool postDeferred(uint32_t wParam, uint32_t lParam) override;
    void setMsgHandler(IMsgHandler* handler, void* context) override;
    void setPostCallback(PostCallback function, void* userData) override;
    XGImage* captureImage(const XGRect& rect) override;
    bool beginTextEdit(XGTextEditWidget* widget) override;
    void endTextEdit() override;
    void setCursor(int cursorId) override { cursorRequests_.push_back(cursorId); }
    void setKeyboardDiverted(bool diverted) override { keyboardDiverted_ = diverted; }

    // beginDraw hands out this context instead of the surface's (null: the surface's).
    void setDrawContextOverride(XGDrawContext* dc) { override_ = dc; }
    // The surface's own context, for drawing outside a redraw.
    XGDrawContext* surface();
    // Shows the root and paints the whole tree.
    void paintAll();
    // Runs the queued posts through the callback and the handler; their count.
    int drainPosts();
    bool isDrawing() const { return drawing_; }
    // Input as the window port routes it: the open edit field first, then the root.
    void key(int type, int key, uint32_t modifiers);
    void text(const char* utf8);
    void mouse(int type, int value, const XGPoint& p, uint32_t modifiers);
    void tick(uint32_t clock);
    XGTextEditOverlay& editOverlay() { return overlay_; }
    int beginTextEditCount() const { return beginTextEditCount_; }

    std::vector<XGRect> damage;
    const std::vector<int>& cursorRequests() const { return cursorRequests_; }
    int endTextEditCount() const { return endTextEditCount_; }
    int cancelDragCount() const { return cancelDragCount_; }
    int runDragCount() const { return runDragCount_; }
    XGDragData* lastDragPayload() const { return lastDragPayload_; }
    uint32_t lastDragEffects() const { return lastDragEffects_; }
    float lastDragOpacity() const { return lastDragOpacity_; }
    XGPoint lastDragHotspot() const { return lastDragHotspot_; }
    int width() const { return width_; }
    int height() const { return height_; }

private:
    int width_;
    int height_;
    XGMemoryDrawContextGDIplus* surface_ = nullptr;
    XGDrawContext* override_ = nullptr;
    XGRootWidget* root_ = nullptr;
    bool drawing_ = false;
    std::mutex postLock_;
    std::deque<std::pair<uint32_t, uint32_t>> posts_;
    IMsgHandler* handler_ = nullptr;
    void* handlerContext_ = nullptr;
    PostCallback postCallback_ = nullptr;
    void* postUserData_ = nullptr;
    std::vector<int> cursorRequests_;
    int endTextEditCount_ = 0;
    int cancelDragCount_ = 0;
    int runDragCount_ = 0;
    XGDragData* lastDragPayload_ = nullptr;
    uint32_t lastDragEffects_ = 0;
    float lastDragOpacity_ = 0;
    XGPoint lastDragHotspot_;
    bool keyboardDiverted_ = false;
    XGTextEditOverlay overlay_{this};
    int beginTextEditCount_ = 0;
};

// Writes the whole image as an 8-bit RGBA PNG (a picture for a person to
// look at); false when the file cannot be written.
bool writePng(const std::string& path, XGImage* image);

// The port's surface as folder/name (the folder made as needed), a picture
// kept for a person to look at; false when it cannot be written.
bool keepPicture(OffscreenPort& port, const std::string& folder, const std::string& name);

}  // namespace xgtesting

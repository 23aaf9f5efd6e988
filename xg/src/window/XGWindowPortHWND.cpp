/*
 * Attaches a toolkit widget tree to a native window by replacing its window procedure, then
 * carries messages in and pixels out. Each message finds its port through a locked handle map;
 * input goes to an open edit field first in most cases, then to the root widget, and unhandled
 * messages continue to the previous procedure. Drawing goes into a back buffer that painting
 * copies out by update rectangle. A one-shot idea of time, counted from the port's creation,
 * drives a timer that slows or stops when nobody waits. Drag and drop runs through OLE, with
 * shared payload and result fields linking the source side to the target side.
 */
#include "xg/window/XGWindowPortHWND.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "platform/clock/Clock.h"
#include "platform/ole/Ole.h"
#include "platform/threads/Memory.h"
#include "xg/core/XGUtf8.h"
#include "xg/graphics/XGImage.h"
#include "xg/window/XGDragDrop.h"

namespace win = platform::window;
namespace gfx = platform::graphics;

// ---- XGHwndMap ----

XGHwndMap::~XGHwndMap() {
    for (Entry*& head : buckets_) {
        while (head != nullptr) {
            Entry* next = head->next;
            delete head;
            head = next;
        }
    }
}

// New entries go to the front of their bucket and no check is made for an existing one. Adding a
// window twice leaves two entries: lookups see the newer, and one remove brings the older back, so
// adds and removes must pair up.
void XGHwndMap::add(win::WindowHandle window, void* value) {
    XGLockHolder hold(lock_);
    Entry*& head = buckets_[bucketOf(window)];
    head = new Entry{window, value, head};
}

void XGHwndMap::remove(win::WindowHandle window) {
    XGLockHolder hold(lock_);
    // Walking by the address of the link, not by the entry, lets the bucket's head and a later
    // entry be unlinked by the same assignment.
    for (Entry** e = &buckets_[bucketOf(window)]; *e != nullptr; e = &(*e)->next) {
        if ((*e)->window == window) {
            Entry* gone = *e;
            *e = gone->next;
            delete gone;
            return;
        }
    }
}

bool XGHwndMap::contains(win::WindowHandle window) {
    XGLockHolder hold(lock_);
    for (Entry* e = buckets_[bucketOf(window)]; e != nullptr; e = e->next)
        if (e->window == window) return true;
    return false;
}

// A null result can mean an unknown window or a stored null; contains tells the two apart. The
// lock covers the lookup alone, so it does not keep the returned object alive for the caller.
void* XGHwndMap::find(win::WindowHandle window) {
    XGLockHolder hold(lock_);
    for (Entry* e = buckets_[bucketOf(window)]; e != nullptr; e = e->next)
        if (e->window == window) return e->value;
    return nullptr;
}

namespace {
// One map serves the ports of the whole process. As a function-local static it is built at the
// first call, so it does not depend on the order in which other globals are initialised.
XGHwndMap& portMap() {
    static XGHwndMap map;
    return map;
}
constexpr uint32_t kPortTimerId = 1;

// The custom cursors' 32 x 32 masks are drawn from a shape: white inside,
// a black outline one pixel wide, transparent elsewhere.
template <typename Inside>
win::CursorHandle cursorFromShape(int hotX, int hotY, Inside inside) {
    // One bit per pixel: 32 rows of 4 bytes make 128. An AND bit of 1 with XOR 0 leaves the screen
    // as it is, 0 with 0 gives black, and 0 with 1 gives white.
    uint8_t andMask[128], xorMask[128];
    for (int y = 0; y < 32; ++y) {
        for (int x = 0; x < 32; ++x) {
            bool in = inside(x, y);
            // An outside pixel with an inside neighbour above, below, left or right becomes
            // outline. Diagonal neighbours do not count. At the borders this asks for coordinates
            // -1 and 32, so a shape function has to accept them.
            bool edge = !in && (inside(x - 1, y) || inside(x + 1, y) || inside(x, y - 1) || inside(x, y + 1));
            // The leftmost pixel is the highest bit of its byte. For x = 10, y = 3 the byte is 3 *
            // 4 + 1 = 13 and the bit is 7 - 2 = 5.
            int byte = y * 4 + x / 8, bit = 7 - x % 8;
            // The arrays start uninitialised, so each byte is cleared when its first pixel is
            // reached, before bits are ORed into it.
            if (x % 8 == 0) andMask[byte] = xorMask[byte] = 0;
            if (!in && !edge) andMask[byte] |= uint8_t(1 << bit);
            if (in) xorMask[byte] |= uint8_t(1 << bit);
        }
    }
    return win::createCursorFromMasks(32, 32, hotX, hotY, andMask, xorMask);
}

win::CursorHandle makeHandCursor() {
    // Four fingers over a palm; the hotspot sits on the second finger's tip.
    return cursorFromShape(19, 12, [](int x, int y) {
        if (x < 0 || y < 0 || x >= 32 || y >= 32) return false;
        bool palm = x >= 10 && x <= 26 && y >= 16 && y <= 27;
        bool fingers = y >= 12 && y < 16 && (x == 11 || x == 12 || x == 15 || x == 16 || x == 19 ||
                                             x == 20 || x == 23 || x == 24);
        bool thumb = x >= 6 && x < 10 && y >= 18 && y <= 22;
        return palm || fingers || thumb;
    });
}

win::CursorHandle makeRotateCursor() {
    // A ring around the hotspot, broken twice, each end with an arrowhead.
    return cursorFromShape(14, 14, [](int x, int y) {
        if (x < 0 || y < 0 || x >= 32 || y >= 32) return false;
        // Squared distances avoid a square root: 36 to 64 keeps radii from 6 to 8. Leaving out dy
        // from -1 to 1 cuts the ring at both its left and right side.
        int dx = x - 14, dy = y - 14, d2 = dx * dx + dy * dy;
        bool ring = d2 >= 36 && d2 <= 64 && !(dy >= -1 && dy <= 1);
        // The head widens by one pixel on each side per row: x runs from 20 to 24 at y = 15, 19 to
        // 25 at 16 and 18 to 26 at 17, where the last condition ends it.
        bool headRight = y >= 15 && y <= 18 && x >= 20 - (y - 15) && x <= 24 + (y - 15) && y - 15 <= 2;
        // This head also widens downwards, from x = 7 to 9 at y = 10 up to x = 4 to 12 at y = 13.
        bool headLeft = y >= 10 && y <= 13 && x >= 4 + (13 - y) && x <= 8 - (13 - y) + 4;
        return ring || headRight || headLeft;
    });
}
}  // namespace

// ---- the port ----

XGWindowPortHWND* XGWindowPortHWND::create(uint32_t flags, win::WindowHandle window) {
    // The caller gets either an attached port or null. After a failed attach window_ is still
    // null, so the detach in the destructor returns at once and leaves the window alone.
    auto* port = new XGWindowPortHWND(flags);
    if (!port->attach(window)) {
        delete port;
        return nullptr;
    }
    return port;
}

XGWindowPortHWND::XGWindowPortHWND(uint32_t flags)
    : flags_(flags), createdMs_(platform::clock::nowMs()) {}

// The order matters: detach revokes the drop target, and that registration needs OLE to be still
// initialised.
XGWindowPortHWND::~XGWindowPortHWND() {
    detach();
    if (oleInitialised_) platform::ole::oleUninitialize();
}

XGWindowPortHWND* XGWindowPortHWND::fromWindow(win::WindowHandle window) {
    return static_cast<XGWindowPortHWND*>(portMap().find(window));
}

uint32_t XGWindowPortHWND::clockNow() const {
    return static_cast<uint32_t>(platform::clock::nowMs() - createdMs_);
}

// Takes over the window's procedure and builds the buffer and the root widget. An invalid handle
// is refused before anything changes, so an existing attachment survives that failure; once past
// the check, the port has let go of its earlier window.
bool XGWindowPortHWND::attach(win::WindowHandle window) {
    if (!win::isWindow(window)) return false;
    detach();
    win::WindowProc old = win::setWindowProc(window, &XGWindowPortHWND::windowProc);
    // Without a previous procedure there would be nothing to pass unhandled messages to, so null
    // counts as failure and the window is not entered in the map.
    if (old == nullptr) return false;
    window_ = window;
    previous_ = old;
    portMap().add(window, this);
    periodMs_ = 0;
    // The buffer starts at the window's size, not the screen's: a screen-sized
    // one was most of the CPU a start spent before its first frame, zeroed,
    // converted and copied for pixels no window showed.
    int cw = 0, ch = 0;
    win::getClientSize(window, &cw, &ch);
    // A missing or failed buffer does not fail the attach. The port then works without pixels:
    // beginDraw returns null and paint returns early.
    if (gfx::available()) ensureBackBuffer(cw, ch);
    root_ = new XGRootWidget(this, cw, ch);
    return true;
}

// Undoes attach and may be called repeatedly, since a null window_ ends it at once. Steps that
// need the handle come first; the widget tree goes last.
void XGWindowPortHWND::detach() {
    if (window_ == nullptr) return;
    // Revoking the drop target and ending the edit both use window_, so they must run before it is
    // cleared below.
    setDropTargetEnabled(nullptr, 0);
    endTextEdit();
    win::killTimer(window_, kPortTimerId);
    // The old procedure goes back only while this port's is still the current one. If other code
    // has subclassed the window since, its procedure stays in place.
    if (win::getWindowProc(window_) == &XGWindowPortHWND::windowProc) win::setWindowProc(window_, previous_);
    portMap().remove(window_);
    win::setWindowCursor(window_, nullptr);
    // Must come before window_ is cleared, because releasing the buffer also tells the window to
    // stop warming memory that is about to be freed.
    releaseBackBuffer();
    window_ = nullptr;
    previous_ = nullptr;
    // The slots are nulled after destruction so that cursorFor builds new cursors if the port is
    // attached again.
    for (auto& c : customCursors_) {
        win::destroyCursor(c);
        c = nullptr;
    }
    cursor_ = nullptr;
    // By now window_ is null and the map entry is gone. Widgets that call back while they close,
    // for example to invalidate or post, therefore meet the port's null checks instead of touching
    // the window. root_ stays valid until the broadcast has returned.
    if (root_ != nullptr) {
        root_->closeModalLayer(true);
        root_->broadcastCommand(kXGCommandPortDetaching, nullptr);
        delete root_;
        root_ = nullptr;
    }
}

// Makes the bitmap at least as large as asked. With an 800 x 600 buffer, a request for 1000 x 500
// gives 1000 x 600. The new bitmap starts cleared, since old pixels are not carried over, so
// callers must have the content drawn again.
void XGWindowPortHWND::ensureBackBuffer(int width, int height) {
    // The buffer grows on each axis and never shrinks below the window.
    int w = std::max(width, bufferWidth_), h = std::max(height, bufferHeight_);
    if (w == bufferWidth_ && h == bufferHeight_ && bitmap_ != nullptr) return;
    if (w <= 0 || h <= 0) return;
    // This also deletes the draw context, which is bound to the old graphics object; the next
    // beginDraw makes one for the new bitmap.
    releaseBackBuffer();
    // The bitmap is created over this memory, so it must be zeroed as the creating call's name
    // promises and must outlive the bitmap. The cast to size_t keeps the product from overflowing
    // int.
    bufferPixels_.reset(static_cast<uint32_t*>(std::calloc(static_cast<size_t>(w) * h, sizeof(uint32_t))));
    if (!bufferPixels_ || gfx::createBitmapFromClearedScan0(w, h, w * 4, bufferPixels_.get(), &bitmap_) != gfx::Status::Ok ||
        gfx::createGraphicsForBitmap(bitmap_, &graphics_) != gfx::Status::Ok) {
        // Cleans up whichever of the three steps had succeeded and leaves the size at 0 x 0, so a
        // later call tries again from the start.
        releaseBackBuffer();
        return;
    }
    bufferWidth_ = w;
    bufferHeight_ = h;
    // Fresh pages cost most on their first touch, one fault each: both
    // buffers are mapped now in a call each. Where that cannot be done, the
    // loop takes the drawing memory's pages a few at a time before the first
    // paint reads them.
    platform::prefaultPages(bufferPixels_.get(), static_cast<size_t>(w) * h * sizeof(uint32_t));
    // The drawing memory is asked for separately from bufferPixels_, as the bitmap may draw
    // somewhere else and be converted into the buffer only in paint.
    size_t bytes = 0;
    void* memory = gfx::bitmapDrawingMemory(bitmap_, &bytes);
    if (memory != nullptr && !platform::prefaultPages(memory, bytes)) win::warmBeforePaint(window_, memory, bytes);
}

// Frees from the outside in: the context uses the graphics, the graphics draws on the bitmap, and
// the bitmap lies over bufferPixels_. Partly built states are fine here, as the members are
// checked or may be null.
void XGWindowPortHWND::releaseBackBuffer() {
    // Passing null ends any warming still under way, which would otherwise go on reading memory
    // freed below.
    if (window_ != nullptr) win::warmBeforePaint(window_, nullptr, 0);
    delete dc_;
    dc_ = nullptr;
    if (graphics_ != nullptr) gfx::deleteGraphics(graphics_);
    if (bitmap_ != nullptr) gfx::deleteBitmap(bitmap_);
    graphics_ = nullptr;
    bitmap_ = nullptr;
    bufferPixels_.reset();
    bufferWidth_ = bufferHeight_ = 0;
}

void XGWindowPortHWND::setContentSize(int width, int height) {
    if (window_ != nullptr) win::setClientSize(window_, width, height);
}

void XGWindowPortHWND::getContentSize(int* width, int* height) { win::getClientSize(window_, width, height); }

// Hands out the one shared context, or null when a draw is already open or there is no bitmap. A
// non-null result must be matched by endDraw, or later calls keep getting null.
XGDrawContext* XGWindowPortHWND::beginDraw() {
    if (drawing_ || graphics_ == nullptr) return nullptr;
    if (dc_ == nullptr) {
        dc_ = new XGDrawContextGDIplus;
        dc_->attachGraphics(graphics_);
    }
    // The context is reused between frames, so a transform left by the last one must not leak into
    // this one.
    dc_->resetTransform();
    drawing_ = true;
    return dc_;
}

void XGWindowPortHWND::endDraw() {
    // The edit field lies over the widgets, as a child window would.
    if (overlay_.isOpen() && dc_ != nullptr) overlay_.drawInto(dc_);
    drawing_ = false;
}

// Allows one edit at a time and needs both a window and a buffer, because the field is drawn into
// the buffer by endDraw.
bool XGWindowPortHWND::beginTextEdit(XGTextEditWidget* widget) {
    if (window_ == nullptr || graphics_ == nullptr || overlay_.isOpen()) return false;
    // Set before begin, so that a caret position reported while the field opens already moves the
    // input method's area.
    overlay_.onCaretMoved = [this](const XGRect& r) {
        if (window_ != nullptr) win::setInputMethodArea(window_, win::Rect{r.left, r.top, r.right, r.bottom});
    };
    win::resetInputMethod(window_);
    const bool begun = overlay_.begin(widget);
    if (begun) timerNeeded();
    return begun;
}

// Switches to the fastest tick, 1 ms. periodMs_ holds the running period, with 0 for no timer; a
// failed start leaves 0, so the next call tries again.
void XGWindowPortHWND::timerNeeded() {
    if (window_ == nullptr || periodMs_ == 1) return;
    periodMs_ = win::setTimer(window_, kPortTimerId, 1) ? 1 : 0;
}

void XGWindowPortHWND::scheduleTimer() {
    // The tick sleeps until the soonest deadline of those that hear it, and
    // stops while none has one, until a receiver, an edit field or an input
    // comes.
    uint32_t due = overlay_.isOpen() ? 1 : kXGTimerIdle;
    // An open edit field already wants the shortest period, so the widgets are asked only without
    // one.
    if (due > 1 && root_ != nullptr) due = root_->timerDueIn(clockNow());
    if (due == kXGTimerIdle) {
        win::killTimer(window_, kPortTimerId);
        periodMs_ = 0;
    } else if (due != periodMs_) {
        // The timer is restarted only when the period changes. If the nearest deadline is 250 ms
        // away, periodMs_ becomes 250; a key press then puts it back to 1 through
        // wakeTimerIfHeard, and the following tick works out the wait afresh.
        periodMs_ = win::setTimer(window_, kPortTimerId, due) ? due : 0;
    }
}

void XGWindowPortHWND::endTextEdit() {
    if (!overlay_.isOpen()) return;
    overlay_.endByPort();
    if (window_ != nullptr) win::resetInputMethod(window_);
}

void XGWindowPortHWND::invalidateRect(const XGRect* rect) {
    if (window_ == nullptr) return;
    // The update rectangles are counted before and after, so toolkitRects_ grows by what this call
    // added and not by areas the windowing system invalidated itself. paint sets it back to zero.
    int before = win::updateRectCount(window_);
    if (rect != nullptr) {
        win::Rect r{rect->left, rect->top, rect->right, rect->bottom};
        win::invalidateRect(window_, &r);
    } else {
        win::invalidateRect(window_, nullptr);
    }
    toolkitRects_ += win::updateRectCount(window_) - before;
}

void XGWindowPortHWND::paint() {
    if (bitmap_ == nullptr || win::isMinimized(window_)) return;
    // The windowing system's clip rectangles are exactly what needs pixels,
    // whoever invalidated them; only those are converted and copied.
    for (const win::Rect& r : win::paintRects(window_)) {
        // Clipped to the buffer, which can be smaller than the update area. With an 800 x 600
        // buffer, edges -5, 10, 900, 50 become 0, 10, 800, 50; the graphics call then gets that as
        // position 0, 10 and size 800 x 40.
        win::Rect c{std::max(r.left, 0), std::max(r.top, 0), std::min(r.right, bufferWidth_),
                    std::min(r.bottom, bufferHeight_)};
        if (c.left >= c.right || c.top >= c.bottom) continue;
        const gfx::Rect area{c.left, c.top, c.right - c.left, c.bottom - c.top};
        // Opaque and clear pixels go out as drawn: converting them changes
        // nothing, and writing the buffer's fresh pages was a good part of the
        // first paint.
        int stride = 0;
        // A null answer means the area needs conversion, which the lines below do into
        // bufferPixels_. The straight pixels come with a stride of their own, so bufferWidth_ * 4
        // must not be assumed for them.
        if (const uint32_t* drawn = gfx::straightBitmapPixels(bitmap_, area, &stride)) {
            win::paintPixels(window_, drawn, bufferWidth_, bufferHeight_, stride, c);
            continue;
        }
        gfx::syncBitmapPixels(bitmap_, area);
        win::paintPixels(window_, bufferPixels_.get(), bufferWidth_, bufferHeight_, bufferWidth_ * 4, c);
    }
    toolkitRects_ = 0;
}

bool XGWindowPortHWND::postDeferred(uint32_t wParam, uint32_t lParam) {
    // window_ is read once, so the handle tested is the handle posted to even if the port detaches
    // in between. The message comes back through handleMessage as kXGMsgDeferred.
    win::WindowHandle w = window_;
    return w != nullptr && win::postMessage(w, kXGMsgDeferred, wParam, lParam);
}

void XGWindowPortHWND::setMsgHandler(IMsgHandler* handler, void* context) {
    handler_ = handler;
    handlerContext_ = context;
}

void XGWindowPortHWND::setPostCallback(PostCallback function, void* userData) {
    postCallback_ = function;
    postUserData_ = userData;
}

XGImage* XGWindowPortHWND::captureImage(const XGRect& rect) {
    if (window_ == nullptr || rect.isEmpty()) return nullptr;
    std::vector<uint32_t> px;
    if (!win::readWindowPixels(window_, win::Rect{rect.left, rect.top, rect.right, rect.bottom}, &px))
        return nullptr;
    // The image is given a malloc block of its own because the vector's memory ends with this
    // function. Nothing here touches the block after the hand-over.
    auto* pixels = static_cast<uint32_t*>(std::malloc(px.size() * sizeof(uint32_t)));
    if (pixels == nullptr) return nullptr;
    std::memcpy(pixels, px.data(), px.size() * sizeof(uint32_t));
    return XGImage::createFromPixels(pixels, rect.width(), rect.height(), false);
}

win::CursorHandle XGWindowPortHWND::cursorFor(int id) {
    switch (id) {
    case kXGCursorSizeNS: return win::systemCursor(win::CursorShape::SizeNS);
    case kXGCursorSizeWE: return win::systemCursor(win::CursorShape::SizeWE);
    case kXGCursorHand: return win::systemCursor(win::CursorShape::Hand);
    case kXGCursorIBeam: return win::systemCursor(win::CursorShape::IBeam);
    case kXGCursorNotAllowed: return win::systemCursor(win::CursorShape::NotAllowed);
    // The two drawn cursors are made at first use and kept until detach destroys them. The system
    // ones are looked up each time and are not destroyed by the port.
    case kXGCursorGrabHand:
        if (customCursors_[0] == nullptr) customCursors_[0] = makeHandCursor();
        return customCursors_[0];
    case kXGCursorRotate:
        if (customCursors_[1] == nullptr) customCursors_[1] = makeRotateCursor();
        return customCursors_[1];
    default: return win::systemCursor(win::CursorShape::Arrow);
    }
}

void XGWindowPortHWND::setCursor(int cursorId) {
    // An id outside the known range falls back to the arrow. The id is kept beside the handle so
    // that the handle can be rebuilt after detach has cleared it.
    cursorId_ = (cursorId >= kXGCursorSizeNS && cursorId <= kXGCursorNotAllowed) ? cursorId : kXGCursorArrow;
    cursor_ = cursorFor(cursorId_);
    if (window_ != nullptr) win::setWindowCursor(window_, cursor_);
}

uint32_t XGWindowPortHWND::heldModifiers() const {
    uint32_t m = 0;
    if (win::isKeyDown(win::kVkShift)) m |= kXGModShift;
    if (win::isKeyDown(win::kVkControl)) m |= kXGModControl;
    if (win::isKeyDown(win::kVkMenu)) m |= kXGModAlt;
    if (win::isKeyDown(win::kVkLWin) || win::isKeyDown(win::kVkRWin)) m |= kXGModWindows;
    return m;
}

// Every message of an attached window enters here. What is needed after handling is copied to
// locals first, since handling can delete the port.
intptr_t XGWindowPortHWND::windowProc(win::WindowHandle window, uint32_t message, uintptr_t wParam,
                                      intptr_t lParam) {
    XGWindowPortHWND* port = fromWindow(window);
    if (port == nullptr) return 0;
    win::WindowProc previous = port->previous_;
    intptr_t result = 0;
    // Input finds the clock as a tick every millisecond would have left it
    // (lists time a rename from the last tick).
    const bool input = (message >= win::kMsgMouseMove && message <= win::kMsgRButtonDblClk) ||
                       message == win::kMsgMouseWheel || message == win::kMsgKeyDown || message == win::kMsgKeyUp ||
                       message == win::kMsgSysKeyDown || message == win::kMsgSysKeyUp || message == win::kMsgChar ||
                       message == win::kMsgTextUtf8;
    // With a slower or stopped timer the receivers' clock lags, so they get a catch-up tick before
    // the input itself. At a 1 ms period, or with nobody listening, this is unnecessary.
    if (input && port->periodMs_ != 1 && port->root_ != nullptr && port->root_->timerReceiverCount() > 0)
        port->root_->dispatchTimer(port->clockNow());
    bool handled = port->handleMessage(message, wParam, lParam, &result);
    if (message == win::kMsgNcDestroy) {
        // The previous procedure still has to see this last message, and port is gone by then,
        // hence the call through the local copy.
        delete port;  // detaches, putting the previous procedure back
        return win::callWindowProc(previous, window, message, wParam, lParam);
    }
    if (!handled && message != kXGMsgDeferred) result = win::callWindowProc(previous, window, message, wParam, lParam);
    // Input and posts may give a sleeping receiver work: the next tick asks again.
    if (message != win::kMsgTimer && message != win::kMsgPaint && message != win::kMsgEraseBackground &&
        message != win::kMsgSetCursor && fromWindow(window) == port)
        port->wakeTimerIfHeard();
    return result;
}

void XGWindowPortHWND::wakeTimerIfHeard() {
    if (periodMs_ == 1) return;
    if (overlay_.isOpen() || (root_ != nullptr && root_->timerReceiverCount() > 0)) timerNeeded();
}

// Returns true when the message is finished and result is the answer. False passes it on to the
// previous procedure as well, which is why keys, mouse and size messages reach both the widgets
// and the program.
bool XGWindowPortHWND::handleMessage(uint32_t message, uintptr_t wParam, intptr_t lParam, intptr_t* result) {
    *result = 0;
    switch (message) {
    case win::kMsgDestroy:
        if (root_ != nullptr) root_->broadcastCommand(kXGCommandWindowDestroyed, nullptr);
        // OLE is closed here while the window still exists. With the keep flag set it stays open
        // until the destructor.
        if (oleInitialised_ && !(flags_ & kXGFlagKeepDragOle)) {
            setDropTargetEnabled(nullptr, 0);  // registration needs OLE
            platform::ole::oleUninitialize();
            oleInitialised_ = false;
        }
        return false;
    case win::kMsgSize: {
        // Other kinds, such as minimising, are ignored so that the widgets are not laid out for a
        // size nobody sees.
        if (wParam != win::kSizeRestored && wParam != win::kSizeMaximized) return false;
        // The mask undoes the sign extension: a width of 40000 reads as -25536 and becomes 40000
        // again.
        int w = win::loWordSigned(static_cast<uint32_t>(lParam)) & 0xFFFF;
        int h = (static_cast<uint32_t>(lParam) >> 16) & 0xFFFF;
        if (gfx::available() && (w > bufferWidth_ || h > bufferHeight_)) ensureBackBuffer(w, h);
        if (root_ != nullptr) {
            root_->resizeTo(XGRect{0, 0, w, h}, false);
            root_->broadcastCommand(kXGCommandRootResized, nullptr);
            root_->invalidate();
        }
        return false;
    }
    case win::kMsgActivate:
        if (wParam == 0) {
            // A deactivated window may never get the button-up message, so the capture and the
            // remembered buttons are dropped now.
            win::releaseCapture();
            buttons_ = XGMouseButtons{};
            if (root_ != nullptr) root_->resetState(0x1A);
        } else {
            lastActivation_ = static_cast<uintptr_t>(lParam);
        }
        return false;
    case win::kMsgKillFocus: case win::kMsgNcLButtonDown: case win::kMsgNcRButtonDown:
        if (overlay_.isOpen()) overlay_.focusLost();
        if (root_ != nullptr) root_->closeModalLayer(false);
        buttons_ = XGMouseButtons{};
        return false;
    case win::kMsgPaint:
        paint();
        return true;
    case win::kMsgEraseBackground:
        *result = 1;
        return true;
    case win::kMsgSetCursor:
        // The low word is the hit-test code. Borders and caption are left to the previous
        // procedure, which picks its own cursors there.
        if ((static_cast<uint32_t>(lParam) & 0xFFFF) != win::kHitClient) return false;
        if (cursor_ == nullptr) cursor_ = cursorFor(cursorId_);
        win::setWindowCursor(window_, resizing_ || overGrip_ ? win::systemCursor(win::CursorShape::SizeNWSE) : cursor_);
        *result = 1;
        return true;
    case win::kMsgKeyDown: case win::kMsgKeyUp: case win::kMsgSysKeyDown: case win::kMsgSysKeyUp:
        dispatchKeyMessage(message, wParam, lParam);
        return false;
    case win::kMsgGetDlgCode:
        // An open edit field keeps its keys from the program's accelerators.
        if (!overlay_.isOpen()) return false;
        *result = win::kDlgCodeHasSetSel | win::kDlgCodeWantChars | win::kDlgCodeWantAllKeys;
        return true;
    case win::kMsgTextUtf8: {
        char text[4];
        int n = static_cast<int>(lParam);
        // The bytes of one UTF-8 character come packed in wParam, lowest byte first, and lParam
        // holds their number. The two bytes C3 A9 arrive as 0xA9C3 with a count of 2. The text has
        // no terminator, so n must travel with it.
        if (n < 1 || n > 4) return false;
        uint32_t packed = static_cast<uint32_t>(wParam);
        std::memcpy(text, &packed, 4);
        if (overlay_.isOpen()) overlay_.text(text, n);
        else if (root_ != nullptr) root_->dispatchText(text, n);
        return false;
    }
    case win::kMsgChar:
        dispatchCharMessage(static_cast<char16_t>(wParam & 0xFFFF));
        return false;
    case win::kMsgTimer:
        // The edit field ticks first, then the widgets; the next period is chosen last, when both
        // have had the chance to change what they wait for.
        overlay_.tick(clockNow());
        if (root_ != nullptr) root_->dispatchTimer(clockNow());
        scheduleTimer();
        return false;
    case win::kMsgMouseWheel: {
        // Unlike other mouse messages, the wheel carries screen coordinates, so they are converted
        // to client ones before dispatch.
        int x = win::loWordSigned(static_cast<uint32_t>(lParam)), y = win::hiWordSigned(static_cast<uint32_t>(lParam));
        win::screenToClient(window_, &x, &y);
        XGMouseEvent e = XGTranslateMouseMessage(message, wParam, buttons_, win::isKeyDown(win::kVkMenu),
                                                 win::isKeyDown(win::kVkLWin) || win::isKeyDown(win::kVkRWin));
        if (root_ != nullptr)
            root_->dispatchMouse(4, XGWheelNotches(static_cast<uint32_t>(wParam)), XGPoint{x, y}, e.modifiers);
        return false;
    }
    case kXGMsgDeferred:
        if (postCallback_ != nullptr) postCallback_(static_cast<uint32_t>(wParam), static_cast<uint32_t>(lParam), postUserData_);
        if (handler_ != nullptr) handler_->onPortMessage(static_cast<uint32_t>(wParam), static_cast<uint32_t>(lParam), handlerContext_);
        return true;
    default:
        if (message >= win::kMsgMouseMove && message <= win::kMsgRButtonDblClk) {
            dispatchMouseMessage(message, wParam, lParam);
        }
        return false;
    }
}

void XGWindowPortHWND::dispatchCharMessage(char16_t unit) {
    // A character outside the basic plane comes as two halves; it reaches
    // the widgets whole, and a half without its partner not at all.
    char16_t units[2] = {unit, 0};
    int count = 1;
    // A first half is stored until the next message. For U+1F600, D83D is kept here and DE00 then
    // completes the pair. A second first half replaces the stored one.
    if (unit >= 0xD800 && unit <= 0xDBFF) {
        pendingHighSurrogate_ = unit;
        return;
    }
    if (unit >= 0xDC00 && unit <= 0xDFFF) {
        if (pendingHighSurrogate_ == 0) return;
        units[0] = pendingHighSurrogate_;
        units[1] = unit;
        count = 2;
    }
    // Cleared for ordinary characters too, so that an old first half cannot join a later,
    // unrelated second half.
    pendingHighSurrogate_ = 0;
    char* text = XGWideToUtf8(kXGCodePageUtf8, units, count);
    if (text == nullptr) return;
    const int n = static_cast<int>(std::strlen(text));
    if (n > 0 && root_ != nullptr) root_->dispatchText(text, n);
    std::free(text);
}

void XGWindowPortHWND::dispatchKeyMessage(uint32_t message, uintptr_t wParam, intptr_t lParam) {
    if (root_ == nullptr) return;
    uint32_t lp = static_cast<uint32_t>(lParam);
    // While diverted, only key presses go out, as raw keys. They bypass the edit field and the
    // flag test below.
    if (keyboardDiverted_) {
        if (message == win::kMsgKeyDown || message == win::kMsgSysKeyDown) {
            XGKeyEvent e = XGTranslateKeyMessage(message, static_cast<uint32_t>(wParam), lp, heldModifiers());
            if (e.key != 0) root_->dispatchRawKey(e.key, e.modifiers);
        }
        return;
    }
    XGKeyEvent e = XGTranslateKeyMessage(message, static_cast<uint32_t>(wParam), lp, heldModifiers());
    // The edit field has first refusal: a key it takes does not reach the widgets.
    if (overlay_.isOpen() && e.key != 0 && overlay_.key(e.type, e.key, e.modifiers)) return;
    if (flags_ & 0x2) return;
    if (e.type != 0 && e.key != 0) root_->dispatchKey(e.type, e.key, e.modifiers);
}

void XGWindowPortHWND::dispatchMouseMessage(uint32_t message, uintptr_t wParam, intptr_t lParam) {
    if (message == win::kMsgLButtonDown || message == win::kMsgRButtonDown) {
        win::setFocus(window_);
        // With the capture set, moves and the release keep arriving when the pointer leaves the
        // window, which size-grip dragging depends on.
        win::setCapture(window_);
    } else if (message == win::kMsgLButtonUp || message == win::kMsgRButtonUp) {
        win::releaseCapture();
    }
    int x = win::loWordSigned(static_cast<uint32_t>(lParam)), y = win::hiWordSigned(static_cast<uint32_t>(lParam));
    if (root_ == nullptr) return;
    // The grip comes before the edit field and the widgets, so a press on it starts a resize even
    // where a widget lies underneath.
    if (handleSizeGrip(message, x, y)) return;
    XGMouseEvent e = XGTranslateMouseMessage(message, wParam, buttons_, win::isKeyDown(win::kVkMenu),
                                             win::isKeyDown(win::kVkLWin) || win::isKeyDown(win::kVkRWin));
    if (e.type == 0) return;
    if (overlay_.isOpen() && overlay_.mouse(e.type, e.button, XGPoint{x, y}, e.modifiers)) return;
    root_->dispatchMouse(e.type, e.button, XGPoint{x, y}, e.modifiers);
    if (e.type == 3) root_->dispatchMouse(2, e.button, XGPoint{x, y}, e.modifiers);
}

// Returns true when the grip used the message and the widgets must not see it. The caller has
// already checked root_.
bool XGWindowPortHWND::handleSizeGrip(uint32_t message, int x, int y) {
    int sx = x, sy = y;
    win::clientToScreen(window_, &sx, &sy);
    switch (message) {
    case win::kMsgMouseMove:
        if (resizing_) {
            XGRect f = root_->getFrame();
            // The size is computed from the start of the drag, so errors do not add up from move
            // to move. Starting at 400 x 300 with the pointer at 900, 700, a move to 950, 690
            // gives 450 x 290.
            int w = gripStartSize_.width + (sx - gripStart_.x);
            int h = gripStartSize_.height + (sy - gripStart_.y);
            root_->setFrame(XGRect{f.left, f.top, f.left + w, f.top + h}, true);
            win::processPending();
            return true;
        }
        // Remembered for the set-cursor message, which shows the sizing arrow over the grip. The
        // move still goes on to the widgets.
        overGrip_ = root_->getSizeGripRect().contains(XGPoint{x, y});
        if (overGrip_) win::setWindowCursor(window_, win::systemCursor(win::CursorShape::SizeNWSE));
        return false;
    case win::kMsgLButtonDown:
        if (!root_->getSizeGripRect().contains(XGPoint{x, y})) return false;
        gripStart_ = XGPoint{sx, sy};
        getContentSize(&gripStartSize_.width, &gripStartSize_.height);
        resizing_ = true;
        root_->notifyResizeBegin();
        return true;
    case win::kMsgLButtonUp:
        if (!resizing_) return false;
        resizing_ = false;
        root_->notifyResizeEnd();
        return true;
    default:
        return false;
    }
}

// ---- drag and drop ----

namespace {

namespace ole = platform::ole;

// Toolkit effects are 1 move, 2 copy; OLE's 1 copy, 2 move.
uint32_t toOleEffects(uint32_t toolkit) {
    // The numbers are swapped between the two sides, so a mask must not be passed through
    // unchanged: toolkit 1, move, becomes OLE 2.
    return ((toolkit & 1) ? ole::kDropEffectMove : 0) | ((toolkit & 2) ? ole::kDropEffectCopy : 0);
}
uint32_t toToolkitEffects(uint32_t oleEffects) {
    return ((oleEffects & ole::kDropEffectMove) ? 1u : 0u) | ((oleEffects & ole::kDropEffectCopy) ? 2u : 0u);
}
uint32_t toOleEffect(uint8_t effect) {
    // Takes a single effect, not a mask: a value other than 1 or 2 gives none.
    return effect == 1 ? ole::kDropEffectMove : effect == 2 ? ole::kDropEffectCopy : ole::kDropEffectNone;
}
uint32_t toModifiers(uint32_t keys) {
    return ((keys & ole::kMkShift) ? 1u : 0u) | ((keys & ole::kMkControl) ? 2u : 0u) | ((keys & ole::kMkAlt) ? 4u : 0u);
}

// Flattens the image onto white, as the drag helper is given white as its colour key. Returns null
// for an image without pixels or size.
ole::BitmapHandle bitmapOverWhite(XGImage* image) {
    const uint32_t* px = image->pixels();
    const int w = image->width(), h = image->height();
    if (px == nullptr || w <= 0 || h <= 0) return nullptr;
    std::vector<uint32_t> out(size_t(w) * size_t(h));
    for (size_t i = 0; i < out.size(); ++i) {
        const uint32_t p = px[i], a = p >> 24;
        // Adding 127 before the division rounds to the nearest value. Black at alpha 128 gives (0
        // + 255 * 127 + 127) / 255 = 127, alpha 0 gives 255 and alpha 255 leaves the colour
        // unchanged.
        auto over = [a](uint32_t c) { return (c * a + 255 * (255 - a) + 127) / 255; };
        out[i] = over(p >> 16 & 0xFF) << 16 | over(p >> 8 & 0xFF) << 8 | over(p & 0xFF);
    }
    return ole::createBitmap(w, h, out.data());
}

}  // namespace

bool XGWindowPortHWND::ensureOle() {
    if (!oleInitialised_) {
        const ole::HResult r = ole::oleInitialize();
        // kFalse means OLE was already initialised on this thread. It still counts as success and
        // needs its own matching uninitialise.
        oleInitialised_ = r == ole::kOk || r == ole::kFalse;
    }
    return oleInitialised_;
}

// A non-empty format list switches dropping on, anything else switches it off. The formats
// themselves are not read here, and enabling twice changes nothing.
void XGWindowPortHWND::setDropTargetEnabled(const uint32_t* formats, int count) {
    if (formats != nullptr && count > 0) {
        if (dropTarget_ != nullptr || window_ == nullptr || !ensureOle()) return;
        dropTarget_ = new CDropTarget(this);
        ole::coLockObjectExternal(dropTarget_, true, true);
        ole::registerDragDrop(window_, dropTarget_);
        return;
    }
    if (dropTarget_ == nullptr) return;
    CDropTarget* target = dropTarget_;
    // Cleared before the revoke, so that a nested call during it finds dropping already off and
    // does not release the target twice.
    dropTarget_ = nullptr;
    ole::revokeDragDrop(window_);
    ole::coLockObjectExternal(target, false, true);
    target->release();
}

// The second flag makes the target side answer with no effect for moves and drops, until the drag
// ends or a new one enters.
void XGWindowPortHWND::cancelDrag() {
    cancelRequested_ = true;
    refuseDrops_ = true;
}

void XGWindowPortHWND::runDrag(XGDragData* payload, uint32_t allowedEffects, XGImage* image, float,
                               const XGPoint& hotspot) {
    // doDragDrop runs its own message loop, so this method could be entered again from inside;
    // dragRunning_ turns such a call away.
    if (!(flags_ & kXGFlagOle) || payload == nullptr || dragRunning_) return;
    cancelRequested_ = false;
    // The drag loop takes the button's release, so the window would not see it and would go on
    // believing the button is held.
    buttons_.leftHeld = false;
    ensureOle();
    sourcePayload_ = payload;
    const uint32_t allowed = toOleEffects(allowedEffects);
    if (allowed == 0) {
        sourcePayload_ = nullptr;
        return;
    }
    auto* data = new CDragSourceData(payload);
    ole::IDragSourceHelper* helper = nullptr;
    if (image != nullptr && gfx::available()) {
        ole::BitmapHandle bitmap = bitmapOverWhite(image);
        void* service = nullptr;
        if (bitmap != nullptr && ole::coCreateInstance(ole::kClsidDragDropHelper, nullptr, ole::kClsCtxInprocServer,
                                                       ole::kIidDragSourceHelper, &service) == ole::kOk) {
            helper = static_cast<ole::IDragSourceHelper*>(service);
            ole::DragImage di;
            di.width = image->width();
            di.height = image->height();
            di.offset = ole::PointL{hotspot.x, hotspot.y};
            di.bitmap = bitmap;
            di.colorKey = 0xFFFFFF;
            // On success the helper owns the bitmap, so it is deleted here only after a failure.
            if (helper->initializeFromBitmap(&di, data) != ole::kOk) ole::deleteBitmap(di.bitmap);
        } else {
            ole::deleteBitmap(bitmap);
        }
    }
    auto* source = new CDropSource(this);
    dragRunning_ = true;
    dropResult_ = XGDropResult{};
    uint32_t effect = ole::kDropEffectNone;
    // Does not return until the drag has ended. Meanwhile dispatchDragEvent fills dropResult_ if
    // the pointer is over this window.
    const ole::HResult r = ole::doDragDrop(data, source, allowed, &effect);
    XGDropResult result;
    bool fromHere = false;
    if (r == ole::kDragDrop) {
        fromHere = fromThisWindow();
        // A drop on this window leaves its cursor, format and effect in dropResult_, and they are
        // taken over here. OLE's final effect then overrides the one recorded, with copy winning
        // if both bits are set. A cancelled drag reports an empty result.
        if (fromHere) result = dropResult_;
        if (effect & ole::kDropEffectCopy) result.effect = 2;
        else if (effect & ole::kDropEffectMove) result.effect = 1;
    }
    // The window may have been detached while the drag loop ran, so root_ is tested again.
    if (root_ != nullptr) root_->onDragSourceEnd(fromHere, &result);
    dragRunning_ = false;
    cancelRequested_ = false;
    // The payload belongs to the caller and may go away after the return, so no pointer to it may
    // stay behind.
    if (payloadInUse_ == sourcePayload_) payloadInUse_ = nullptr;
    sourcePayload_ = nullptr;
    refuseDrops_ = false;
    dropResult_ = XGDropResult{};
    setCursor(kXGCursorArrow);
    if (helper != nullptr) helper->release();
    data->release();
    source->release();
}

// Copies a foreign data object's readable formats into ownPayload_. They add up there, so the
// caller clears it first.
void XGWindowPortHWND::fillOwnPayload(ole::IDataObject* data) {
    ole::IEnumFormatEtc* e = nullptr;
    if (data == nullptr || data->enumFormatEtc(ole::kDataDirGet, &e) != ole::kOk || e == nullptr) return;
    ole::FormatEtc fe;
    uint32_t fetched = 0;
    while (e->next(1, &fe, &fetched) == ole::kOk && fetched == 1) {
        // The enumerator allocates this block for its caller, who must free it. It is then nulled
        // so that getData does not see a dangling pointer.
        if (fe.targetDevice != nullptr) ole::coTaskMemFree(fe.targetDevice);
        fe.targetDevice = nullptr;
        const bool files = fe.format == ole::kCfHDrop && fe.aspect == ole::kAspectContent &&
                           fe.tymed == ole::kTymedHGlobal;
        const bool pack = fe.format == ole::kCfPrivateFirst && (fe.tymed & ole::kTymedHGlobal);
        if (!files && !pack) continue;
        // A pack may be offered in several media; narrowing the request asks for global memory,
        // the kind read below.
        fe.tymed = ole::kTymedHGlobal;
        ole::StgMedium m;
        if (data->getData(&fe, &m) != ole::kOk) continue;
        if (m.tymed == ole::kTymedHGlobal) {
            const void* bytes = ole::globalLock(m.global);
            const size_t size = ole::globalSize(m.global);
            if (bytes != nullptr) {
                if (files) XGReadFileList(bytes, size, &ownPayload_);
                else XGReadBlockPack(bytes, size, fe.aspect, &ownPayload_);
                ole::globalUnlock(m.global);
            }
        }
        ole::releaseStgMedium(&m);
    }
    e->release();
}

// Serves the target side by kind: 1 enters with the payload of this port's own drag, 2 with
// foreign data, 3 moves, 4 leaves, 5 and 6 end in a drop call. On entry effect holds what the
// source allows, and on return the answer.
void XGWindowPortHWND::dispatchDragEvent(int kind, ole::IDataObject* data, int screenX, int screenY,
                                         uint32_t keyState, uint32_t* effect) {
    uint32_t answer = ole::kDropEffectNone;
    if (kind == 4) {
        XGDragData empty;
        XGDragData* shown = payloadInUse_ != nullptr ? payloadInUse_ : &empty;
        if (root_ != nullptr) root_->dragLeave(fromThisWindow(), shown);
        payloadInUse_ = nullptr;
        ownPayload_.clear();
        dropResult_ = XGDropResult{};
        if (effect != nullptr) *effect = answer;
        return;
    }
    int x = screenX, y = screenY;
    if (window_ != nullptr) win::screenToClient(window_, &x, &y);
    const XGPoint p{x, y};
    const uint32_t allowed = toToolkitEffects(effect != nullptr ? *effect : 0);
    const uint32_t modifiers = toModifiers(keyState);
    XGDragData empty;
    switch (kind) {
    case 1:
        refuseDrops_ = false;
        dropResult_ = XGDropResult{};
        // The payload is used directly, without a trip through OLE data. The answer stays none
        // until the first move asks the widgets.
        payloadInUse_ = sourcePayload_;
        break;
    case 2:
        refuseDrops_ = false;
        dropResult_ = XGDropResult{};
        ownPayload_.clear();
        payloadInUse_ = &ownPayload_;
        fillOwnPayload(data);
        if (root_ != nullptr) root_->dragOver(false, p, modifiers, &ownPayload_, allowed, &dropResult_);
        answer = toOleEffect(dropResult_.effect);
        break;
    case 3: {
        XGDragData* shown = payloadInUse_ != nullptr ? payloadInUse_ : &empty;
        if (root_ != nullptr)
            root_->dragOver(fromThisWindow(), p, modifiers, shown, refuseDrops_ ? 0 : allowed, &dropResult_);
        if (refuseDrops_) dropResult_.effect = 0;
        answer = toOleEffect(dropResult_.effect);
        break;
    }
    case 5: {
        XGDragData* shown = payloadInUse_ != nullptr ? payloadInUse_ : &empty;
        // The format was chosen by the last dragOver. The block points into the payload, so
        // ownPayload_ may be cleared only after drop has returned.
        XGDragData::Block* block = shown->find(dropResult_.format);
        if (refuseDrops_) dropResult_.effect = 0;
        if (root_ != nullptr && root_->drop(fromThisWindow(), p, block, &dropResult_))
            answer = toOleEffect(dropResult_.effect);
        ownPayload_.clear();
        refuseDrops_ = false;
        break;
    }
    case 6: {
        XGDragData* shown = payloadInUse_ != nullptr ? payloadInUse_ : &empty;
        XGDragData::Block* block = shown->find(dropResult_.format);
        // Same path as kind 5 but with no effect, so the answer stays none. The result is also
        // reset here, while kind 5 leaves it for runDrag to read.
        dropResult_.effect = 0;
        if (root_ != nullptr) root_->drop(fromThisWindow(), p, block, &dropResult_);
        dropResult_ = XGDropResult{};
        ownPayload_.clear();
        refuseDrops_ = false;
        break;
    }
    default:
        break;
    }
    if (effect != nullptr) *effect = answer;
}

// Tells the source widgets what a drop would do now. Cursor and format are known only while the
// pointer is over this window; elsewhere they keep their defaults.
void XGWindowPortHWND::dragSourceFeedback(uint32_t oleEffect) {
    const bool here = fromThisWindow();
    XGDropResult record;
    if (here) {
        record.cursor = dropResult_.cursor;
        record.format = dropResult_.format;
    }
    if (oleEffect == ole::kDropEffectNone) record.effect = 0;
    else if (oleEffect & ole::kDropEffectCopy) record.effect = 2;
    else if (oleEffect & ole::kDropEffectMove) record.effect = 1;
    else record.effect = here ? dropResult_.effect : 0;
    if (root_ != nullptr) root_->onDragSourceFeedback(here, &record);
}

// False means the target chose no cursor and the current one was left alone.
bool XGWindowPortHWND::applyDragCursor() {
    if (dropResult_.cursor == 0) return false;
    setCursor(dropResult_.cursor);
    return true;
}

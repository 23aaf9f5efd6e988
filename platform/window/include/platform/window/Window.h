#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/window/Messages.h"

// Windows, window procedures and the message queue, backed by GTK 3 on X11.
// A top-level window is a GTK window whose client area is a drawing area; a
// child window is a drawing area laid over its parent's client area.
// Everything but postMessage runs on the UI thread: the thread that called
// initialize().
namespace platform::window {

struct WindowObject;
using WindowHandle = WindowObject*;
using WindowProc = intptr_t (*)(WindowHandle window, uint32_t message, uintptr_t wParam,
                                intptr_t lParam);

// Opens the display named by DISPLAY (the scale pinned to 1); false when
// there is none. Idempotent on the UI thread.
bool initialize();
bool isUiThread();

// Window classes: a name and the procedure windows of the class start with.
// False for an empty name or a name already registered.
bool registerClass(const char* name, WindowProc proc);
// False when the class is not registered.
bool unregisterClass(const char* name);
bool isClassRegistered(const char* name);

struct WindowDesc {
    const char* title = "";
    int clientWidth = 100;
    int clientHeight = 100;
    // A top-level window's position on the screen; a child's in its parent's client area.
    int x = 0, y = 0;
    bool resizable = true;
    WindowProc proc = nullptr;        // null: the class's procedure, else the default one
    const char* className = nullptr;  // a registered class, or null
    WindowHandle parent = nullptr;    // set: a child window inside parent
    uint32_t controlId = 0;           // a child's id in its parent
    bool visible = false;             // a child shown at once (top-levels wait for showWindow)
    const void* createParam = nullptr;  // the class's own creation record, read during kMsgCreate
};
// kMsgCreate reaches the procedure before this returns. Null for an
// unregistered class, a parent that is not a window, or off the UI thread.
WindowHandle createWindow(const WindowDesc& desc);
// Sends the destroy message, destroys the children (each the same way),
// sends the final-destroy message, then releases the window.
void destroyWindow(WindowHandle window);
bool isWindow(WindowHandle window);
void showWindow(WindowHandle window, bool show);
WindowHandle getParent(WindowHandle window);
// The window itself for a top-level window.
WindowHandle getTopLevel(WindowHandle window);
uint32_t getControlId(WindowHandle window);
// Whether ancestor is window's parent, its parent's parent, ...
bool isDescendant(WindowHandle ancestor, WindowHandle window);

// Minimising a top-level window (a child follows its top-level). The size
// message tells it (kSizeMinimized with 0 x 0, then kSizeRestored with the
// client size). Without a window manager the server keeps showing the
// window, but it counts as minimised until restored.
void minimizeWindow(WindowHandle window);
void restoreWindow(WindowHandle window);
bool isMinimized(WindowHandle window);

// Subclassing: returns the previous procedure.
WindowProc setWindowProc(WindowHandle window, WindowProc proc);
WindowProc getWindowProc(WindowHandle window);
intptr_t callWindowProc(WindowProc proc, WindowHandle window, uint32_t message, uintptr_t wParam,
                        intptr_t lParam);
intptr_t defaultWindowProc(WindowHandle window, uint32_t message, uintptr_t wParam, intptr_t lParam);
// Runs the window's procedure now (UI thread).
intptr_t sendMessage(WindowHandle window, uint32_t message, uintptr_t wParam, intptr_t lParam);

// Any thread: runs the window's procedure on the UI thread and waits for its
// result, which the UI thread's loop (the main one or a nested one) serves;
// on the UI thread itself it is sendMessage. 0 when the window is gone.
intptr_t sendMessageFromAnyThread(WindowHandle window, uint32_t message, uintptr_t wParam, intptr_t lParam);

// Any thread: queues the message for the window's procedure on the UI thread
// and wakes the main loop. False when the window is gone.
bool postMessage(WindowHandle window, uint32_t message, uintptr_t wParam, intptr_t lParam);

// The main loop (UI thread): dispatches what is ready, without blocking.
void processPending();
// Runs the loop until done() is true or timeoutMs of wall time passed;
// returns done().
bool runUntil(const std::function<bool()>& done, uint32_t timeoutMs);

// The blocking main loop (UI thread), as the shell's message loop runs it:
// sleeps until something is ready, dispatches it, then asks done(). Something
// must wake it (a post, a timer tick, an input event) for done() to be asked.
// On return what the loop drew has been sent to the display server.
void runMessageLoop(const std::function<bool()>& done);

// Window timers: kMsgTimer with wParam = id every periodMs, timed by
// platform/clock and dispatched by the main loop below input, posts and
// painting; a tick not yet dispatched is never queued twice.
bool setTimer(WindowHandle window, uint32_t id, uint32_t periodMs);
bool killTimer(WindowHandle window, uint32_t id);

// Sizes and position.
void getClientSize(WindowHandle window, int* width, int* height);
void setClientSize(WindowHandle window, int width, int height);
void clientToScreen(WindowHandle window, int* x, int* y);
void screenToClient(WindowHandle window, int* x, int* y);

struct Rect { int left = 0, top = 0, right = 0, bottom = 0; };

// Update regions: invalidating asks for a paint message; during it,
// paintRects() gives the rectangles to paint and paintSurface() the cairo
// context (cairo_t*) drawing onto the window.
void invalidateRect(WindowHandle window, const Rect* rect);
int updateRectCount(WindowHandle window);
// Paints of all windows so far (UI thread): a test driver sees frames go by.
uint64_t paintCount();
std::vector<Rect> paintRects(WindowHandle window);
void* paintSurface(WindowHandle window);

// During a paint: copies rect of a 0xAARRGGBB pixel buffer (alpha ignored)
// to the same place of the window.
void paintPixels(WindowHandle window, const uint32_t* pixels, int width, int height, int strideBytes,
                 const Rect& rect);
// Has the loop fault in memory the window's paints will read (its pixel
// buffer) a few pages at a time, between posts and before its next paint,
// instead of one paint taking every fresh page while posts wait. One region
// per window: a call replaces the last, a null memory clears it. The caller
// keeps the memory mapped until then or until the window is destroyed. UI
// thread.
void warmBeforePaint(WindowHandle window, void* memory, size_t bytes);
// The primary screen's size in pixels.
void screenSize(int* width, int* height);

// Reads the window's on-screen pixels of a client rectangle as 32-bit BGRA
// rows (alpha 255). False when they cannot be had.
bool readWindowPixels(WindowHandle window, const Rect& rect, std::vector<uint32_t>* pixels);

// Focus and capture.
void setFocus(WindowHandle window);
WindowHandle getFocus();
void setCapture(WindowHandle window);
void releaseCapture();
WindowHandle getCapture();

// The pointer in screen coordinates; warping moves it.
void getPointerPosition(int* x, int* y);
void warpPointer(int x, int y);

// The GTK widget of the window's client area (a GtkWidget*), for layers
// that attach GTK services of their own (drag and drop); null for no window.
void* clientWidget(WindowHandle window);

// Cursors. A window shows the cursor last set on it while the pointer is in
// its client area.
enum class CursorShape { Arrow, SizeNS, SizeWE, SizeNWSE, Hand, IBeam, NotAllowed };
struct CursorObject;
using CursorHandle = CursorObject*;
CursorHandle systemCursor(CursorShape shape);
// A monochrome cursor from an AND mask and an XOR mask (1 bit a pixel, rows of
// width/8 bytes, most significant bit leftmost): AND 0 XOR 0 black, AND 0
// XOR 1 white, AND 1 XOR 0 transparent.
CursorHandle createCursorFromMasks(int width, int height, int hotX, int hotY, const uint8_t* andMask,
                                   const uint8_t* xorMask);
void destroyCursor(CursorHandle cursor);
void setWindowCursor(WindowHandle window, CursorHandle cursor);
CursorHandle windowCursor(WindowHandle window);

// The input method of a window: where its candidates should show (the
// caret's client rectangle), and a reset that drops any half-composed text
// (when an edit field opens or closes).
void setInputMethodArea(WindowHandle window, const Rect& caret);
void resetInputMethod(WindowHandle window);

// Whether a virtual key is held (as the UI thread's key messages saw it).
bool isKeyDown(uint32_t virtualKey);
uint32_t doubleClickTime();

// --- The shell's top-level windows -------------------------------------

// A menu bar above a top-level window's client area. Labels mark their
// mnemonic with "&"; the key text shows right-aligned. Choosing an item sends
// kMsgCommand with its id; opening any menu sends kMsgInitMenu first. An
// empty label is a separator. A menu's items are made when it first opens;
// the state set and read below is the items' own from the start.
struct MenuItemSpec {
    const char* label = "";
    const char* keys = "";
    uint32_t id = 0;
};
struct MenuSpec {
    const char* title = "";
    std::vector<MenuItemSpec> items;
};
bool setMenuBar(WindowHandle window, const std::vector<MenuSpec>& menus);
bool hasMenuItem(WindowHandle window, uint32_t id);
// Enabled and checked state and a new label (null: keep it) of one item.
bool setMenuItemState(WindowHandle window, uint32_t id, bool enabled, bool checked, const char* label);
bool menuItemEnabled(WindowHandle window, uint32_t id);
std::string menuItemLabel(WindowHandle window, uint32_t id);
// Opens the menu at position index as a click on its title would.
bool openMenu(WindowHandle window, int index);

// Any key press of the UI thread is offered here first (window, virtual key,
// character or 0, modifier bits); true consumes it. Null removes the filter.
void setKeyFilter(std::function<bool(WindowHandle, uint32_t, uint32_t, uint32_t)> filter);

// The close box sends kMsgSysCommand kScClose instead of destroying the
// window, and window-state changes send kScMaximize, kScMinimize, kScRestore.
void setCloseAsSysCommand(WindowHandle window, bool on);
// The first top-level window of the class, or null.
WindowHandle findWindowByClass(const char* className);
bool isWindowVisible(WindowHandle window);
// Raises and focuses a top-level window, showing it when hidden.
void presentWindow(WindowHandle window);
// A top-level window's outer rectangle on the screen, and moving it there;
// a child moves within its parent's client area.
Rect windowRect(WindowHandle window);
void moveWindow(WindowHandle window, int x, int y);
// A child's place in its parent's client area (0, 0 for a top-level window).
void childPosition(WindowHandle window, int* x, int* y);
// The client size limits the window manager enforces.
void setSizeLimits(WindowHandle window, int minWidth, int minHeight, int maxWidth, int maxHeight);
// The work area of the monitor nearest the point; false without a display.
bool monitorWorkArea(int x, int y, Rect* out);
void setWindowTitle(WindowHandle window, const char* title);
std::string windowTitle(WindowHandle window);
void setWindowIconFromFile(WindowHandle window, const char* pngPath);

}  // namespace platform::window

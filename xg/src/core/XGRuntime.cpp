/*
 * Starts and stops the toolkit for the whole process by a count: the first start registers the
 * window class and brings up graphics, and the last stop takes the class away again. The class
 * procedure records a window on creation and drops it on destruction, and its handling of other
 * messages depends on that record. Creating a child window needs the class name made by the first
 * start; a port is then attached to the window and supplies the root widget.
 */
#include "xg/core/XGRuntime.h"

#include <cstdio>
#include <cstdlib>

#include "platform/ole/Ole.h"
#include "platform/timers/Timers.h"
#include "xg/core/XGUtf8.h"
#include "xg/graphics/XGDrawContext.h"
#include "xg/graphics/XGImageDB.h"
#include "xg/window/XGWindowPortHWND.h"

namespace win = platform::window;

namespace {
XGHwndMap& classWindows() {
    static XGHwndMap map;
    return map;
}
int gStartCount = 0;
char gClassName[64] = "";
bool gOleOwned = false;
uint32_t gFlags = 0;
void* gInstance = nullptr;
}  // namespace

bool XGInitialize(void* instance, uint32_t flags) {
    // Later starts only raise the count: their instance and flags are ignored, yet each needs its
    // own XGShutdown.
    if (gStartCount++ > 0) return true;
    std::snprintf(gClassName, 33, "%s-%p", "XGWINDOW", instance);
    gFlags = flags;
    XGSetToolkitFlags(flags);
    if (flags & kXGFlagOle) {
        int r = platform::ole::oleInitialize();
        // 0 and 1 (already initialised on this thread) both count as success and must be balanced
        // by an uninitialise; after an error there is nothing to balance.
        gOleOwned = r == 0 || r == 1;
    }
    gInstance = instance;
    win::registerClass(gClassName, XGWindowClassProc);
    XGStartGdiplus();
    platform::timers::beginPeriod(1);
    return true;
}

void XGShutdown() {
    if (gStartCount == 0) return;
    if (--gStartCount > 0) return;
    if (gOleOwned && !(gFlags & kXGFlagKeepOleAtShutdown)) platform::ole::oleUninitialize();
    gOleOwned = false;
    XGImageDB::shutdown();
    win::unregisterClass(gClassName);
    gClassName[0] = '\0';
    if (!(gFlags & kXGFlagKeepGraphicsAtShutdown)) XGShutdownGdiplus();
    platform::timers::endPeriod(1);
    gInstance = nullptr;
}

bool XGIsRunning() { return gStartCount > 0; }
const char* XGWindowClassName() { return gClassName; }

XGRootWidget* XGAttachWindow(win::WindowHandle window) {
    XGWindowPortHWND* port = XGWindowPortHWND::create(XGToolkitFlags(), window);
    return port != nullptr ? port->rootWidget() : nullptr;
}

intptr_t XGWindowClassProc(win::WindowHandle window, uint32_t message, uintptr_t wParam, intptr_t lParam) {
    if (message == win::kMsgCreate) {
        // The control id is stored as the value, but only the window's presence in the map is
        // asked for here. A window counts as one of the class from this message on.
        classWindows().add(window, reinterpret_cast<void*>(static_cast<uintptr_t>(win::getControlId(window))));
        return win::defaultWindowProc(window, message, wParam, lParam);
    }
    // Messages that arrive before creation or after destruction get the default handling.
    if (!classWindows().contains(window)) return win::defaultWindowProc(window, message, wParam, lParam);
    switch (message) {
    case win::kMsgDestroy:
        classWindows().remove(window);
        return 0;
    case win::kMsgPaint:
        // Nothing of its own to draw: a port draws, and without one the
        // window only needs to count as painted.
        return 0;
    case win::kMsgGetDlgCode:
        // Keeps a dialog's keyboard handling from taking Tab, the arrows and Return before the
        // window sees them.
        return win::kDlgCodeWantChars | win::kDlgCodeWantAllKeys;
    case win::kMsgLButtonDown:
    case win::kMsgRButtonDown: {
        win::WindowHandle focus = win::getFocus();
        // A press leaves the focus alone when this window or one of its descendants has it, so a
        // focused child does not lose it.
        if (focus != window && !win::isDescendant(window, focus)) win::setFocus(window);
        return win::defaultWindowProc(window, message, wParam, lParam);
    }
    default:
        return win::defaultWindowProc(window, message, wParam, lParam);
    }
}

bool XGIsClassWindow(win::WindowHandle window) { return classWindows().contains(window); }

XGRootWidget* XGCreateChildWindow(win::WindowHandle parent, int x, int y, int width, int height,
                                  win::WindowHandle* outWindow) {
    if (outWindow != nullptr) *outWindow = nullptr;
    if (!win::isWindow(parent)) return nullptr;
    win::WindowDesc d;
    d.className = gClassName;
    d.parent = parent;
    d.x = x;
    d.y = y;
    d.clientWidth = width;
    d.clientHeight = height;
    d.visible = true;
    win::WindowHandle window = win::createWindow(d);
    if (outWindow != nullptr) *outWindow = window;
    if (window == nullptr) return nullptr;
    // If attaching fails, the result is null while outWindow still holds the live window, which
    // the caller then has to destroy.
    return XGAttachWindow(window);
}

void XGDestroyWindow(win::WindowHandle window) { win::destroyWindow(window); }

bool XGAddFontFile(const char* path) {
    if (path == nullptr) return false;
    char16_t* wide = XGUtf8ToWide(kXGCodePageUtf8, path, 0);
    if (wide == nullptr) return false;
    // Without graphics the font is not added and the result is false; the converted path is freed
    // either way.
    bool ok = XGGdiplusAvailable() && XGAddFontFileW(wide);
    std::free(wide);
    return ok;
}

XGPoint XGGetCursorPos() {
    XGPoint p;
    win::getPointerPosition(&p.x, &p.y);
    return p;
}

void XGSetCursorPos(const XGPoint& p) { win::warpPointer(p.x, p.y); }

bool XGWantsAllKeys() { return false; }

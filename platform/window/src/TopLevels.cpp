/*
 * Finds a window on the X display by its exact title, or by its class in any letter case, then
 * raises it and asks the window manager to activate it. Both entry points pass a test to one
 * search, which runs on an X connection of its own. True means a window matched, not that it got
 * the focus.
 */
#include "platform/window/TopLevels.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <strings.h>

#include <cstring>
#include <functional>
#include <vector>

namespace platform::window {

namespace {

// A window that went away between the listing and the query is no error of ours.
int ignoreErrors(Display*, XErrorEvent*) { return 0; }

// Prefers the UTF-8 _NET_WM_NAME and falls back to WM_NAME when that is missing or empty. The
// length of 1024 counts 32-bit units, so a title is cut at 4096 bytes.
std::string titleOf(Display* d, Window w) {
    const Atom netName = XInternAtom(d, "_NET_WM_NAME", False);
    const Atom utf8 = XInternAtom(d, "UTF8_STRING", False);
    Atom type = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    std::string title;
    if (XGetWindowProperty(d, w, netName, 0, 1024, False, utf8, &type, &format, &count, &after, &data) == Success &&
        data && type == utf8 && format == 8)
        title.assign(reinterpret_cast<char*>(data), count);
    if (data) XFree(data);
    if (!title.empty()) return title;
    char* name = nullptr;
    if (XFetchName(d, w, &name) && name) {
        title = name;
        XFree(name);
    }
    return title;
}

// Xlib allocates the two hint strings separately, so each is freed even though only the class is
// used.
std::string classOf(Display* d, Window w) {
    XClassHint hint{};
    std::string cls;
    if (XGetClassHint(d, w, &hint)) {
        if (hint.res_class) cls = hint.res_class;
        if (hint.res_name) XFree(hint.res_name);
        if (hint.res_class) XFree(hint.res_class);
    }
    return cls;
}

using Match = std::function<bool(Display*, Window)>;

// Children of the root and, under a reparenting window manager, their children.
Window findTopLevel(Display* d, Window parent, const Match& match, int depth) {
    Window root = 0, up = 0, *children = nullptr;
    unsigned int n = 0;
    if (!XQueryTree(d, parent, &root, &up, &children, &n)) return 0;
    std::vector<Window> list(children, children + n);
    if (children) XFree(children);
    // The whole level is tested before going deeper, so a direct child wins over a nested match.
    for (Window w : list)
        if (match(d, w)) return w;
    if (depth > 0)
        for (Window w : list)
            if (Window found = findTopLevel(d, w, match, depth - 1)) return found;
    return 0;
}

bool raiseMatching(const Match& match) {
    Display* d = XOpenDisplay(nullptr);
    if (!d) return false;
    // The handler is shared by the whole process, so it must be put back on the way out.
    XErrorHandler previous = XSetErrorHandler(ignoreErrors);
    const Window root = DefaultRootWindow(d);
    const Window w = findTopLevel(d, root, match, 1);
    if (w) {
        XMapRaised(d, w);
        XEvent e{};
        e.xclient.type = ClientMessage;
        e.xclient.window = w;
        e.xclient.message_type = XInternAtom(d, "_NET_ACTIVE_WINDOW", False);
        e.xclient.format = 32;
        e.xclient.data.l[0] = 2;  // from a pager: another program asks
        e.xclient.data.l[1] = CurrentTime;
        // Sent to the root with these masks so that the window manager receives it.
        XSendEvent(d, root, False, SubstructureRedirectMask | SubstructureNotifyMask, &e);
        // Waits for the server, so errors from these requests arrive while they are still ignored.
        XSync(d, False);
    }
    XSetErrorHandler(previous);
    XCloseDisplay(d);
    return w != 0;
}

}  // namespace

bool raiseTopLevelByTitle(const std::string& title) {
    // An empty title would match the first window that has none.
    if (title.empty()) return false;
    return raiseMatching([&](Display* d, Window w) { return titleOf(d, w) == title; });
}

bool raiseTopLevelByClass(const std::string& className) {
    if (className.empty()) return false;
    return raiseMatching([&](Display* d, Window w) { return strcasecmp(classOf(d, w).c_str(), className.c_str()) == 0; });
}

}  // namespace platform::window

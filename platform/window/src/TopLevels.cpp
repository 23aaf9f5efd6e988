#include "platform/window/TopLevels.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <cstring>
#include <vector>

namespace platform::window {

namespace {

// A window that went away between the listing and the query is no error of ours.
int ignoreErrors(Display*, XErrorEvent*) { return 0; }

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

// Children of the root and, under a reparenting window manager, their children.
Window findByTitle(Display* d, Window parent, const std::string& title, int depth) {
    Window root = 0, up = 0, *children = nullptr;
    unsigned int n = 0;
    if (!XQueryTree(d, parent, &root, &up, &children, &n)) return 0;
    std::vector<Window> list(children, children + n);
    if (children) XFree(children);
    for (Window w : list)
        if (titleOf(d, w) == title) return w;
    if (depth > 0)
        for (Window w : list)
            if (Window found = findByTitle(d, w, title, depth - 1)) return found;
    return 0;
}

}  // namespace

bool raiseTopLevelByTitle(const std::string& title) {
    if (title.empty()) return false;
    Display* d = XOpenDisplay(nullptr);
    if (!d) return false;
    XErrorHandler previous = XSetErrorHandler(ignoreErrors);
    const Window root = DefaultRootWindow(d);
    const Window w = findByTitle(d, root, title, 1);
    if (w) {
        XMapRaised(d, w);
        XEvent e{};
        e.xclient.type = ClientMessage;
        e.xclient.window = w;
        e.xclient.message_type = XInternAtom(d, "_NET_ACTIVE_WINDOW", False);
        e.xclient.format = 32;
        e.xclient.data.l[0] = 2;  // from a pager: another program asks
        e.xclient.data.l[1] = CurrentTime;
        XSendEvent(d, root, False, SubstructureRedirectMask | SubstructureNotifyMask, &e);
        XSync(d, False);
    }
    XSetErrorHandler(previous);
    XCloseDisplay(d);
    return w != 0;
}

}  // namespace platform::window

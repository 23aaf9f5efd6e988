/*
 * Closes a widget's top-level by the route a window manager's request takes, a client message
 * through the X server, then settles so the loop can handle it before the caller looks.
 */
#include <gtk/gtk.h>

#include "platform/window/testing/Xvfb.h"

// Last: X11's macros clash with names above.
#include <gdk/gdkx.h>

namespace platform::window::testing {

bool requestClose(void* widget) {
    if (!widget || !GTK_IS_WIDGET(widget)) return false;
    GtkWidget* top = gtk_widget_get_toplevel(static_cast<GtkWidget*>(widget));
    GdkWindow* window = top ? gtk_widget_get_window(top) : nullptr;
    // An unrealized widget has no GdkWindow yet, and the X11 macros below hold only for an X11
    // one.
    if (!window || !GDK_IS_X11_WINDOW(window)) return false;
    Display* d = GDK_WINDOW_XDISPLAY(window);
    XEvent e{};
    e.xclient.type = ClientMessage;
    e.xclient.window = GDK_WINDOW_XID(window);
    e.xclient.message_type = XInternAtom(d, "WM_PROTOCOLS", False);
    e.xclient.format = 32;
    e.xclient.data.l[0] = static_cast<long>(XInternAtom(d, "WM_DELETE_WINDOW", False));
    e.xclient.data.l[1] = CurrentTime;
    // With an empty event mask the server delivers to the client that created the window, here
    // this same process.
    if (!XSendEvent(d, e.xclient.window, False, NoEventMask, &e)) return false;
    XFlush(d);
    return settle();
}

}  // namespace platform::window::testing

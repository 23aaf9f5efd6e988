#include "FrameSync.h"

#include <gdk/gdkx.h>

#include <cstring>

namespace platform::window {

void dropFrameSyncWithoutWindowManager(GtkWidget* toplevel) {
    GdkWindow* window = toplevel != nullptr ? gtk_widget_get_window(toplevel) : nullptr;
    if (window == nullptr || !GDK_IS_X11_WINDOW(window)) return;
    // Asked once per window, at creation, while the server is idle; the
    // toolkit only remembers the answer when a manager is there.
    GdkScreen* screen = gdk_window_get_screen(window);
    if (std::strcmp(gdk_x11_screen_get_window_manager_name(screen), "unknown") != 0) return;
    gdk_x11_window_set_frame_sync_enabled(window, FALSE);
}

}  // namespace platform::window

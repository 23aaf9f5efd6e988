#pragma once

#include <gtk/gtk.h>

namespace platform::window {

// Turns off the toolkit's frame synchronisation for a realized top-level
// when no window manager runs on its screen. Without one, every frame's end
// asks the server whether it supports frame-drawn messages, and that round
// trip waits until the server has executed the whole paint. UI thread.
void dropFrameSyncWithoutWindowManager(GtkWidget* toplevel);

}  // namespace platform::window

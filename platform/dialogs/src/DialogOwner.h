#pragma once

#include <gtk/gtk.h>

#include "platform/window/Window.h"

namespace platform::dialogs {

// The GTK window of an owner, or null when it has none yet.
inline GtkWidget* ownerToplevel(window::WindowHandle owner) {
    if (!owner) return nullptr;
    auto* client = static_cast<GtkWidget*>(window::clientWidget(owner));
    if (!client) return nullptr;
    GtkWidget* top = gtk_widget_get_toplevel(client);
    return GTK_IS_WINDOW(top) ? top : nullptr;
}

// Shows a GTK window (show_all) opened for owner: centred on the owner while
// it is shown (the window is transient for it), else over placementArea's
// frame.
void showForOwner(GtkWidget* window, window::WindowHandle owner);

// An owner takes no input while the program disabled it (setOwnerEnabled) or
// while a dialog that holds it is open (a chooser): a box closed over it does
// not free it under a chooser still open, nor the other way round. Holds are
// counted; client gets the focus back once the owner is free.
void holdOwner(GtkWidget* top, GtkWidget* client, bool hold);

}  // namespace platform::dialogs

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

}  // namespace platform::dialogs

// A second X client for the drag-and-drop tests, using GTK's own drag and
// drop. It shows a 120 x 120 window at x y and prints "ready" once shown.
//   drag_helper source x y path...  drags the paths as "text/uri-list"
//                                   (URIs made by GLib), prints "end" after
//   drag_helper target x y code     takes a drop, prints "file <path>" for
//                                   each file (URIs read by GLib), "pack
//                                   <hex>" for the private target of code,
//                                   then "done"
// Every pointer press and motion it has taken is counted in a line "taken
// <n> press" or "taken <n> motion", printed once what it sent for it (a
// drag's position) has reached the server: a test moves the pointer on only
// then.

#include <X11/Xlib.h>
#include <X11/extensions/XInput2.h>
#include <gdk/gdkx.h>
#include <gtk/gtk.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

std::vector<std::string> gPaths;
std::string gPrivate;
int gPending = 0;

void onDataGet(GtkWidget*, GdkDragContext*, GtkSelectionData* selection, guint, guint, gpointer) {
    std::vector<gchar*> uris;
    for (const std::string& p : gPaths) uris.push_back(g_filename_to_uri(p.c_str(), nullptr, nullptr));
    uris.push_back(nullptr);
    gtk_selection_data_set_uris(selection, uris.data());
    for (gchar* u : uris) g_free(u);
}

void onDragBegin(GtkWidget*, GdkDragContext*, gpointer) {
    std::printf("begin\n");
    std::fflush(stdout);
}

gboolean onDragFailed(GtkWidget*, GdkDragContext*, GtkDragResult result, gpointer) {
    std::printf("failed %d\n", int(result));
    std::fflush(stdout);
    return FALSE;
}

void onDragEnd(GtkWidget*, GdkDragContext*, gpointer) {
    std::printf("end\n");
    std::fflush(stdout);
    gtk_main_quit();
}

gboolean onDrop(GtkWidget* w, GdkDragContext* context, gint, gint, guint time, gpointer) {
    gPending = 0;
    for (GList* t = gdk_drag_context_list_targets(context); t; t = t->next) {
        gchar* name = gdk_atom_name(GDK_POINTER_TO_ATOM(t->data));
        if (std::strcmp(name, "text/uri-list") == 0 || gPrivate == name) {
            ++gPending;
            gtk_drag_get_data(w, context, GDK_POINTER_TO_ATOM(t->data), time);
        }
        g_free(name);
    }
    if (gPending == 0) gtk_drag_finish(context, FALSE, FALSE, time);
    return TRUE;
}

gboolean onMotion(GtkWidget*, GdkDragContext* context, gint, gint, guint time, gpointer) {
    gdk_drag_status(context, GDK_ACTION_COPY, time);
    return TRUE;
}

void onReceived(GtkWidget*, GdkDragContext* context, gint, gint, GtkSelectionData* selection, guint, guint time,
                gpointer) {
    gchar* name = gdk_atom_name(gtk_selection_data_get_target(selection));
    if (std::strcmp(name, "text/uri-list") == 0) {
        gchar** uris = gtk_selection_data_get_uris(selection);
        for (gchar** u = uris; u && *u; ++u) {
            gchar* path = g_filename_from_uri(*u, nullptr, nullptr);
            std::printf("file %s\n", path ? path : "?");
            g_free(path);
        }
        g_strfreev(uris);
    } else {
        const guchar* bytes = gtk_selection_data_get_data(selection);
        std::printf("pack ");
        for (gint i = 0; i < gtk_selection_data_get_length(selection); ++i) std::printf("%02x", bytes[i]);
        std::printf("\n");
    }
    g_free(name);
    if (--gPending == 0) {
        gtk_drag_finish(context, TRUE, FALSE, time);
        std::printf("done\n");
        std::fflush(stdout);
        // Once the server has the finish, the source's drag can end.
        g_idle_add([](gpointer) -> gboolean {
            gdk_display_sync(gdk_display_get_default());
            gtk_main_quit();
            return G_SOURCE_REMOVE;
        }, nullptr);
    }
}

int gTaken = 0;
int gInputOpcode = -1;

// Sees the X events themselves: once a drag runs, GDK hands its pointer
// events to the drag before any GTK handler could count them.
GdkFilterReturn onXEvent(GdkXEvent* xevent, GdkEvent*, gpointer) {
    const XEvent* e = static_cast<const XEvent*>(xevent);
    bool press = e->type == ButtonPress;
    bool taken = press || e->type == MotionNotify;
    if (e->type == GenericEvent && e->xcookie.extension == gInputOpcode) {
        press = e->xcookie.evtype == XI_ButtonPress;
        taken = press || e->xcookie.evtype == XI_Motion;
    }
    if (!taken) return GDK_FILTER_CONTINUE;
    // After the event was handled, below the drag's own update idle.
    g_idle_add_full(
        G_PRIORITY_LOW,
        [](gpointer count) -> gboolean {
            const int n = GPOINTER_TO_INT(count);
            gdk_display_sync(gdk_display_get_default());
            std::printf("taken %d %s\n", n / 2, n % 2 ? "press" : "motion");
            std::fflush(stdout);
            return G_SOURCE_REMOVE;
        },
        GINT_TO_POINTER(++gTaken * 2 + (press ? 1 : 0)), nullptr);
    return GDK_FILTER_CONTINUE;
}

gboolean onMapped(GtkWidget*, GdkEvent*, gpointer) {
    gdk_display_sync(gdk_display_get_default());
    std::printf("ready\n");
    std::fflush(stdout);
    return FALSE;
}

}  // namespace

int main(int argc, char** argv) {
    setenv("GDK_BACKEND", "x11", 1);
    if (!gtk_init_check(&argc, &argv) || argc < 4) return 2;
    int event = 0, error = 0;
    XQueryExtension(GDK_DISPLAY_XDISPLAY(gdk_display_get_default()), "XInputExtension", &gInputOpcode, &event, &error);
    gdk_window_add_filter(nullptr, onXEvent, nullptr);
    const bool source = std::strcmp(argv[1], "source") == 0;
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_move(GTK_WINDOW(window), std::atoi(argv[2]), std::atoi(argv[3]));
    gtk_window_set_default_size(GTK_WINDOW(window), 120, 120);
    GtkWidget* area = gtk_event_box_new();
    gtk_container_add(GTK_CONTAINER(window), area);
    if (source) {
        for (int i = 4; i < argc; ++i) gPaths.push_back(argv[i]);
        GtkTargetEntry entry = {const_cast<gchar*>("text/uri-list"), 0, 0};
        gtk_drag_source_set(area, GDK_BUTTON1_MASK, &entry, 1, GDK_ACTION_COPY);
        g_signal_connect(area, "drag-data-get", G_CALLBACK(onDataGet), nullptr);
        g_signal_connect(area, "drag-begin", G_CALLBACK(onDragBegin), nullptr);
        g_signal_connect(area, "drag-failed", G_CALLBACK(onDragFailed), nullptr);
        g_signal_connect(area, "drag-end", G_CALLBACK(onDragEnd), nullptr);
    } else {
        if (argc > 4) gPrivate = argv[4];
        gtk_drag_dest_set(area, GtkDestDefaults(0), nullptr, 0, GdkDragAction(GDK_ACTION_COPY | GDK_ACTION_MOVE));
        g_signal_connect(area, "drag-motion", G_CALLBACK(onMotion), nullptr);
        g_signal_connect(area, "drag-drop", G_CALLBACK(onDrop), nullptr);
        g_signal_connect(area, "drag-data-received", G_CALLBACK(onReceived), nullptr);
    }
    g_signal_connect(window, "map-event", G_CALLBACK(onMapped), nullptr);
    gtk_window_set_title(GTK_WINDOW(window), source ? "helper-source" : "helper-target");
    gtk_widget_show_all(window);
    gtk_main();
    return 0;
}

// A second X client for the toolkit's tests: offers its first argument as
// text on the CLIPBOARD selection, prints "ready" once it owns it, and
// serves requests until it is ended.

#include <gtk/gtk.h>

#include <cstdio>

int main(int argc, char** argv) {
    if (argc < 2 || !gtk_init_check(&argc, &argv)) return 2;
    GtkClipboard* clipboard = gtk_clipboard_get(GDK_SELECTION_CLIPBOARD);
    gtk_clipboard_set_text(clipboard, argv[1], -1);
    // The selection is ours once the server has answered.
    gdk_display_sync(gdk_display_get_default());
    std::printf("ready\n");
    std::fflush(stdout);
    gtk_main();
    return 0;
}

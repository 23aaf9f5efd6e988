/*
 * Creates dialog windows on the window layer's GTK top-levels, gives them close and key handling,
 * and works out where windows go on the screen. Callers pass window handles, which toplevelOf
 * turns into GtkWindows. Callbacks live as heap copies in the GtkWindow's object data, and the
 * signal handlers get raw pointers to them, so old handlers are disconnected before their data is
 * replaced. Placement takes a shown window as reference, else the primary monitor's work area, and
 * keeps the result inside the monitor it falls on.
 */
#include "platform/dialogs/DialogWindow.h"

#include <gtk/gtk.h>

#include <algorithm>
#include <memory>

#include "DialogOwner.h"
#include "platform/dialogs/MessageBoxWindow.h"

namespace platform::dialogs {

namespace {

// gtk_widget_get_toplevel returns the topmost ancestor even when that is no window, hence the type
// check before callers cast the result to GtkWindow.
GtkWidget* toplevelOf(window::WindowHandle w) {
    auto* client = static_cast<GtkWidget*>(window::clientWidget(w));
    if (!client) return nullptr;
    GtkWidget* top = gtk_widget_get_toplevel(client);
    return GTK_IS_WINDOW(top) ? top : nullptr;
}

// Owned by the top-level's object data; both signal handlers share the one instance.
struct Handlers {
    std::function<void()> onClose;
    std::function<void(uint32_t)> onKey;
};

// TRUE stops GTK's default handling, which would destroy the window. With an empty onClose the
// title bar's close therefore does nothing.
gboolean onDialogDelete(GtkWidget*, GdkEvent*, gpointer data) {
    auto* h = static_cast<Handlers*>(data);
    const auto close = h->onClose;   // a copy: it may destroy the window
    if (close) close();
    return TRUE;
}

// Runs before the window passes the key to the focused widget, so FALSE means the key goes on to
// that widget and TRUE means it never gets there. A check box or radio button is a toggle button,
// so Return on one goes to onKey instead of clicking it.
gboolean onKeyPress(GtkWidget* top, GdkEventKey* event, gpointer data) {
    auto* h = static_cast<Handlers*>(data);
    uint32_t key = 0;
    if (event->keyval == GDK_KEY_Return || event->keyval == GDK_KEY_KP_Enter) key = window::kVkReturn;
    if (event->keyval == GDK_KEY_Escape) key = window::kVkEscape;
    if (!key || !h->onKey) return FALSE;
    // A multi-line text field or an open list keeps its Return.
    GtkWidget* focus = gtk_window_get_focus(GTK_WINDOW(top));
    if (key == window::kVkReturn && focus && GTK_IS_TEXT_VIEW(focus)) return FALSE;
    // The push button the focus ring is on is the one Return presses.
    if (key == window::kVkReturn && focus && GTK_IS_BUTTON(focus) && !GTK_IS_TOGGLE_BUTTON(focus)) {
        // The click may destroy the window and free h, so nothing touches either afterwards.
        gtk_button_clicked(GTK_BUTTON(focus));
        return TRUE;
    }
    // A copy, since the handler may destroy the window and with it h.
    const auto handler = h->onKey;
    handler(key);
    return TRUE;
}

using KeyHook = std::function<bool(uint32_t, uint32_t)>;

// Sees Tab, letters and digits, while onKeyPress takes Return and Escape, so the two never compete
// for a key.
gboolean onHookedKey(GtkWidget*, GdkEventKey* event, gpointer data) {
    const KeyHook hook = *static_cast<KeyHook*>(data);   // a copy: it may close the dialog
    uint32_t key = 0;
    switch (event->keyval) {
    case GDK_KEY_Tab:
    // Shift+Tab usually arrives as this keyval; the hook tells it from Tab by the shift bit in the
    // modifiers.
    case GDK_KEY_ISO_Left_Tab:
    case GDK_KEY_KP_Tab: key = window::kVkTab; break;
    default: {
        // Upper-casing makes 'a' (0x61) and 'A' (0x41) both report 0x41. The test is on the symbol
        // typed, so a shifted digit that yields '!' and the keypad's digits, which have keyvals of
        // their own, pass by the hook.
        const guint k = gdk_keyval_to_upper(event->keyval);
        if ((k >= 'A' && k <= 'Z') || (k >= '0' && k <= '9')) key = k;
        break;
    }
    }
    if (!key) return FALSE;
    uint32_t mods = 0;
    if (event->state & GDK_SHIFT_MASK) mods |= window::kModShift;
    if (event->state & GDK_CONTROL_MASK) mods |= window::kModControl;
    if (event->state & GDK_MOD1_MASK) mods |= window::kModAlt;
    return hook(key, mods) ? TRUE : FALSE;
}

}  // namespace

void setDialogKeyHook(window::WindowHandle dialog, KeyHook hook) {
    GtkWidget* top = toplevelOf(dialog);
    if (!top) return;
    // Must come before the data is cleared: clearing it deletes the old hook, to which the old
    // connection still points.
    g_signal_handlers_disconnect_matched(top, G_SIGNAL_MATCH_FUNC, 0, 0, nullptr,
                                         reinterpret_cast<gpointer>(onHookedKey), nullptr);
    g_object_set_data(G_OBJECT(top), "kasmo-key-hook", nullptr);
    if (!hook) return;
    auto* h = new KeyHook(std::move(hook));
    g_object_set_data_full(G_OBJECT(top), "kasmo-key-hook", h, [](gpointer p) { delete static_cast<KeyHook*>(p); });
    // Before the window hands the key to its focused control.
    g_signal_connect(top, "key-press-event", G_CALLBACK(onHookedKey), h);
}

// Multiplies before dividing to lose less to integer truncation: with a horizontal base unit of 7,
// 5 units give 35 / 4 = 8 pixels, where 7 / 4 first would give 5. Null pointers are skipped.
void dialogUnitsToPixels(int* x, int* y, int* cx, int* cy) {
    int h = 0, v = 0;
    dialogBaseUnits(&h, &v);
    if (x) *x = *x * h / 4;
    if (y) *y = *y * v / 8;
    if (cx) *cx = *cx * h / 4;
    if (cy) *cy = *cy * v / 8;
}

window::WindowHandle createDialogWindow(const DialogTemplate& t, window::WindowHandle owner, window::WindowProc proc) {
    if (!window::isUiThread() || !gdk_display_get_default()) return nullptr;
    int cx = t.cx, cy = t.cy;
    dialogUnitsToPixels(nullptr, nullptr, &cx, &cy);
    window::WindowDesc desc;
    desc.title = "";
    // An empty or negative template size still yields a window of at least one pixel.
    desc.clientWidth = cx > 0 ? cx : 1;
    desc.clientHeight = cy > 0 ? cy : 1;
    desc.resizable = false;
    desc.proc = proc;
    window::WindowHandle w = window::createWindow(desc);
    if (!w) return nullptr;
    GtkWidget* top = toplevelOf(w);
    // shownReference reads this hint too: it prefers a normal window to a dialog as the one to
    // centre over.
    gtk_window_set_type_hint(GTK_WINDOW(top), GDK_WINDOW_TYPE_HINT_DIALOG);
    if (GtkWidget* ownerTop = owner ? toplevelOf(owner) : nullptr)
        gtk_window_set_transient_for(GTK_WINDOW(top), GTK_WINDOW(ownerTop));
    return w;
}

void setDialogHandlers(window::WindowHandle dialog, std::function<void()> onClose,
                       std::function<void(uint32_t)> onKey) {
    GtkWidget* top = toplevelOf(dialog);
    if (!top) return;
    // Our close alone: the window layer's handler would destroy at once and
    // stop the signal before ours. Matching by signal alone disconnects
    // nothing, so each handler is found and dropped.
    const guint signal = g_signal_lookup("delete-event", GTK_TYPE_WIDGET);
    // Also drops the onDialogDelete of an earlier call, whose Handlers are freed just below.
    while (const gulong id = g_signal_handler_find(top, G_SIGNAL_MATCH_ID, signal, 0, nullptr, nullptr, nullptr))
        g_signal_handler_disconnect(top, id);
    // Set again, the keys go to the new handlers only: the old ones are freed.
    g_signal_handlers_disconnect_matched(top, G_SIGNAL_MATCH_FUNC, 0, 0, nullptr,
                                         reinterpret_cast<gpointer>(onKeyPress), nullptr);
    auto* h = new Handlers{std::move(onClose), std::move(onKey)};
    // Storing under the same key deletes the previous Handlers, so both disconnects above have to
    // come first.
    g_object_set_data_full(G_OBJECT(top), "kasmo-dialog-handlers", h,
                           [](gpointer p) { delete static_cast<Handlers*>(p); });
    g_signal_connect(top, "delete-event", G_CALLBACK(onDialogDelete), h);
    // Without onKey nothing is connected, and Return and Escape keep GTK's own handling.
    if (h->onKey) g_signal_connect(top, "key-press-event", G_CALLBACK(onKeyPress), h);
}

void setCloseEnabled(window::WindowHandle w, bool enabled) {
    if (GtkWidget* top = toplevelOf(w)) gtk_window_set_deletable(GTK_WINDOW(top), enabled);
}

bool isCloseEnabled(window::WindowHandle w) {
    GtkWidget* top = toplevelOf(w);
    return top && gtk_window_get_deletable(GTK_WINDOW(top));
}

// Text that is not valid UTF-8 is refused and the old title stays.
bool setWindowTitle(window::WindowHandle w, const char* utf8) {
    GtkWidget* top = toplevelOf(w);
    if (!top || !utf8 || !g_utf8_validate(utf8, -1, nullptr)) return false;
    gtk_window_set_title(GTK_WINDOW(top), utf8);
    return true;
}

bool isWindowShown(window::WindowHandle w) {
    GtkWidget* top = toplevelOf(w);
    return top && gtk_widget_get_visible(top);
}

void setDialogClientSize(window::WindowHandle w, int width, int height) {
    GtkWidget* top = toplevelOf(w);
    if (!top) return;
    // A fixed-size window keeps its default size over a resize.
    gtk_window_set_default_size(GTK_WINDOW(top), width, height);
    window::setClientSize(w, width, height);
}

void bringToFront(window::WindowHandle w) {
    // Presenting also shows a window that is still hidden.
    if (GtkWidget* top = toplevelOf(w)) gtk_window_present(GTK_WINDOW(top));
}

window::Rect windowRect(window::WindowHandle w) {
    window::Rect r;
    GtkWidget* top = toplevelOf(w);
    if (!top) return r;
    int x = 0, y = 0, width = 0, height = 0;
    gtk_window_get_position(GTK_WINDOW(top), &x, &y);
    gtk_window_get_size(GTK_WINDOW(top), &width, &height);
    r.left = x;
    r.top = y;
    r.right = x + width;
    r.bottom = y + height;
    return r;
}

void moveWindow(window::WindowHandle w, int x, int y) {
    if (GtkWidget* top = toplevelOf(w)) gtk_window_move(GTK_WINDOW(top), x, y);
}

// For a point outside all monitors GDK gives the closest one. The work area leaves out space
// reserved by panels.
window::Rect workAreaAt(int x, int y) {
    window::Rect r;
    GdkDisplay* display = gdk_display_get_default();
    if (!display) return r;
    GdkMonitor* monitor = gdk_display_get_monitor_at_point(display, x, y);
    if (!monitor) monitor = gdk_display_get_primary_monitor(display);
    if (!monitor) return r;
    GdkRectangle area;
    gdk_monitor_get_workarea(monitor, &area);
    r.left = area.x;
    r.top = area.y;
    r.right = area.x + area.width;
    r.bottom = area.y + area.height;
    return r;
}

namespace {

window::Rect frameOf(GtkWidget* top) {
    int x = 0, y = 0, width = 0, height = 0;
    gtk_window_get_position(GTK_WINDOW(top), &x, &y);
    gtk_window_get_size(GTK_WINDOW(top), &width, &height);
    return window::Rect{x, y, x + width, y + height};
}

// The program's list of top-levels also holds menus and tooltips, which are popup windows, and
// offscreen windows; none of these can serve as a reference. Mapped is stricter than visible,
// which isWindowShown tests.
bool shownTopLevel(GtkWidget* w) {
    return GTK_IS_WINDOW(w) && !GTK_IS_OFFSCREEN_WINDOW(w) &&
           gtk_window_get_window_type(GTK_WINDOW(w)) == GTK_WINDOW_TOPLEVEL && gtk_widget_get_mapped(w);
}

// The owner's top-level while shown, else a shown one of the program, a
// main window before a dialog; null when none is shown.
GtkWidget* shownReference(window::WindowHandle owner, GtkWidget* except) {
    GtkWidget* own = ownerToplevel(owner);
    if (own && own != except && shownTopLevel(own)) return own;
    GList* all = gtk_window_list_toplevels();
    GtkWidget* found = nullptr;
    for (GList* l = all; l; l = l->next) {
        auto* w = static_cast<GtkWidget*>(l->data);
        if (w == except || !shownTopLevel(w)) continue;
        const bool normal = gtk_window_get_type_hint(GTK_WINDOW(w)) == GDK_WINDOW_TYPE_HINT_NORMAL;
        // The first shown dialog is kept as a fallback until a normal window replaces it and ends
        // the search: for dialog A, dialog B, main window M the result goes A, A, M.
        if (!found || normal) found = w;
        if (normal) break;
    }
    // Frees only the list; the windows in it are not owned here.
    g_list_free(all);
    return found;
}

window::Rect primaryWorkArea() {
    window::Rect r;
    GdkDisplay* display = gdk_display_get_default();
    GdkMonitor* monitor = display ? gdk_display_get_primary_monitor(display) : nullptr;
    // A display may name no primary monitor; the first one then stands in.
    if (!monitor && display) monitor = gdk_display_get_monitor(display, 0);
    if (!monitor) return r;
    GdkRectangle area;
    gdk_monitor_get_workarea(monitor, &area);
    return window::Rect{area.x, area.y, area.x + area.width, area.y + area.height};
}

// Takes a widget for except, so showForOwner can leave out a GTK window that has no window handle.
window::Rect placementAreaFor(window::WindowHandle owner, GtkWidget* except) {
    if (GtkWidget* reference = shownReference(owner, except)) return frameOf(reference);
    return primaryWorkArea();
}

}  // namespace

window::Rect placementArea(window::WindowHandle owner, window::WindowHandle except) {
    return placementAreaFor(owner, toplevelOf(except));
}

namespace {

void centreOver(GtkWidget* window, const window::Rect& area, int width, int height) {
    int x = area.left + (area.right - area.left - width) / 2;
    int y = area.top + (area.bottom - area.top - height) / 2;
    // The monitor is chosen by the window's intended centre, so a window over an owner that spans
    // two monitors is kept wholly on one.
    const window::Rect work = workAreaAt(x + width / 2, y + height / 2);
    // The left edge wins when the window is too wide: in a work area from 0 to 1920 a width of
    // 2000 gives min(x, -80), then max(0, -80) = 0. The top edge wins likewise.
    x = std::max(work.left, std::min(x, work.right - width));
    y = std::max(work.top, std::min(y, work.bottom - height));
    gtk_window_move(GTK_WINDOW(window), x, y);
}

}  // namespace

// The caller must already have made the window transient for the owner, since centring on the
// parent relies on it.
void showForOwner(GtkWidget* window, window::WindowHandle owner) {
    GtkWidget* own = ownerToplevel(owner);
    if (own && shownTopLevel(own)) {
        gtk_window_set_position(GTK_WINDOW(window), GTK_WIN_POS_CENTER_ON_PARENT);
        gtk_widget_show_all(window);
        return;
    }
    // Centred on a hidden parent, the toolkit would put it at the screen's
    // corner.
    gtk_window_set_position(GTK_WINDOW(window), GTK_WIN_POS_NONE);
    const window::Rect area = placementAreaFor(owner, window);
    // Hidden children take no space, so the content is shown first to let the size below count it
    // while the window itself is still unseen.
    if (GtkWidget* content = gtk_bin_get_child(GTK_BIN(window))) gtk_widget_show_all(content);
    int width = 0, height = 0;
    gtk_window_get_size(GTK_WINDOW(window), &width, &height);
    // Moved before it is shown, so that it does not first appear elsewhere.
    centreOver(window, area, width, height);
    gtk_widget_show_all(window);
    // A file chooser takes its remembered size as it shows.
    int shownWidth = 0, shownHeight = 0;
    gtk_window_get_size(GTK_WINDOW(window), &shownWidth, &shownHeight);
    // Centres again over the same area, measured before the window appeared.
    if (shownWidth != width || shownHeight != height) centreOver(window, area, shownWidth, shownHeight);
}

}  // namespace platform::dialogs

/*
 * Builds GTK message boxes in two forms. createBox returns at once and reports clicks, Return,
 * Escape and close requests through callbacks, and its box lives until destroyBox;
 * runMessageDialog blocks in a nested main loop until an answer is recorded, then returns it. The
 * code also decides whether an owner window takes input, from two values stored on that window's
 * toplevel, so dialogs that overlap on one owner do not enable it too early. Text measuring at the
 * end supplies the dialog units used to indent the check box.
 */
#include "platform/dialogs/MessageBoxWindow.h"

#include <gtk/gtk.h>

#include "DialogOwner.h"

#include <algorithm>
#include <string>

namespace platform::dialogs {

// Allocated by createBox and freed in the idle callback that destroyBox queues. The signal
// handlers hold it as a raw pointer, so it has to outlive them.
struct Box {
    GtkWidget* window = nullptr;
    GtkWidget* check = nullptr;
    BoxSpec spec;
    BoxCallbacks callbacks;
};

namespace {

// Turns the '&' that marks an access key into GTK's '_': "&Yes" becomes "_Yes".
std::string buttonMnemonic(const std::string& label) {
    std::string out;
    for (char c : label) out += c == '&' ? '_' : c;
    return out;
}

// Kinds outside 1 to 3, zero included, get the information icon. messageType below maps the same
// numbers for the blocking dialog, so the two must change together.
const char* iconName(int32_t kind) {
    switch (kind) {
    case 1: return "dialog-warning";
    case 2: return "dialog-error";
    case 3: return "dialog-question";
    default: return "dialog-information";
    }
}

// Each button carries its id inside the data pointer itself, so nothing is allocated or freed. An
// id of 0 reads back the same as no id at all.
constexpr const char* kIdKey = "kasmo-id";

// Runs before the window's own key handling, and returning TRUE ends the event there. Without
// that, Return could also click the focused button and answer twice.
gboolean onKey(GtkWidget*, GdkEventKey* event, gpointer data) {
    auto* box = static_cast<Box*>(data);
    const auto handler = box->callbacks.button;   // a copy: the handler may destroy the box
    if (event->keyval == GDK_KEY_Return || event->keyval == GDK_KEY_KP_Enter || event->keyval == GDK_KEY_ISO_Enter) {
        // The focus ring promises its button; it starts on the Return button.
        GtkWidget* focus = gtk_window_get_focus(GTK_WINDOW(box->window));
        const bool onButton = focus && GTK_IS_BUTTON(focus) && g_object_get_data(G_OBJECT(focus), kIdKey);
        // With enterId 1 and the focus on the button whose id is 2, Return answers 2; with the
        // focus on the check box, which carries no id, it answers 1.
        const int32_t id = onButton ? GPOINTER_TO_INT(g_object_get_data(G_OBJECT(focus), kIdKey)) : box->spec.enterId;
        if (handler) handler(id);
        return TRUE;
    }
    if (event->keyval == GDK_KEY_Escape) {
        if (handler) handler(box->spec.escapeId);
        return TRUE;
    }
    return FALSE;
}

// Returning TRUE stops GTK from destroying the window on a close request, which would leave
// box->window dangling for destroyBox.
gboolean onBoxDelete(GtkWidget*, GdkEvent*, gpointer data) {
    auto* box = static_cast<Box*>(data);
    const auto handler = box->callbacks.closeRequested;
    if (box->spec.closable && handler) handler();
    return TRUE;   // the owner of the box decides when it goes
}

}  // namespace

// Returns null when there is no display. Otherwise the caller holds the handle until it passes it
// to destroyBox; answering a button or a close request does not remove the box by itself.
BoxHandle createBox(const BoxSpec& spec, BoxCallbacks callbacks) {
    if (!window::initialize() || !gdk_display_get_default()) return nullptr;
    auto* box = new Box;
    box->spec = spec;
    box->callbacks = std::move(callbacks);
    GtkWidget* win = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    box->window = win;
    gtk_window_set_title(GTK_WINDOW(win), spec.title.c_str());
    gtk_window_set_type_hint(GTK_WINDOW(win), GDK_WINDOW_TYPE_HINT_DIALOG);
    gtk_window_set_resizable(GTK_WINDOW(win), FALSE);
    // This is only a hint to the window manager, so onBoxDelete tests closable again before it
    // reports a close.
    gtk_window_set_deletable(GTK_WINDOW(win), spec.closable);
    if (GtkWidget* top = ownerToplevel(spec.owner)) gtk_window_set_transient_for(GTK_WINDOW(win), GTK_WINDOW(top));
    if (spec.width > 0 && spec.height > 0) gtk_window_set_default_size(GTK_WINDOW(win), spec.width, spec.height);
    GtkWidget* outer = gtk_box_new(GTK_ORIENTATION_VERTICAL, 8);
    gtk_container_set_border_width(GTK_CONTAINER(outer), 10);
    GtkWidget* row = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 10);
    gtk_box_pack_start(GTK_BOX(row), gtk_image_new_from_icon_name(iconName(spec.iconKind), GTK_ICON_SIZE_DIALOG),
                       FALSE, FALSE, 0);
    GtkWidget* label = gtk_label_new(spec.text.c_str());
    gtk_label_set_xalign(GTK_LABEL(label), 0.0f);
    gtk_label_set_line_wrap(GTK_LABEL(label), TRUE);
    gtk_box_pack_start(GTK_BOX(row), label, TRUE, TRUE, 0);
    gtk_box_pack_start(GTK_BOX(outer), row, TRUE, TRUE, 0);
    if (spec.withCheckBox) {
        box->check = gtk_check_button_new_with_label(spec.checkBoxText.c_str());
        gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(box->check), spec.checked);
        // Under the text, as the box's template places it (x 32 dialog units).
        int h = 0;
        dialogBaseUnits(&h, nullptr);
        // A horizontal dialog unit is a quarter of the base width. With a base width of 8, 32
        // units are 64 pixels, less the 10 of border that outer already adds, giving a margin of
        // 54. The max keeps a tiny base width from giving a negative margin.
        gtk_widget_set_margin_start(box->check, std::max(0, 32 * h / 4 - 10));
        gtk_box_pack_start(GTK_BOX(outer), box->check, FALSE, FALSE, 0);
    }
    GtkWidget* buttons = gtk_button_box_new(GTK_ORIENTATION_HORIZONTAL);
    gtk_button_box_set_layout(GTK_BUTTON_BOX(buttons), GTK_BUTTONBOX_END);
    gtk_box_set_spacing(GTK_BOX(buttons), 6);
    GtkWidget* first = nullptr;
    GtkWidget* enter = nullptr;
    for (const BoxButton& b : spec.buttons) {
        GtkWidget* button = gtk_button_new_with_mnemonic(buttonMnemonic(b.label).c_str());
        g_object_set_data(G_OBJECT(button), kIdKey, GINT_TO_POINTER(b.id));
        g_signal_connect(button, "clicked", G_CALLBACK(+[](GtkButton* self, gpointer data) {
                             auto* bx = static_cast<Box*>(data);
                             const int32_t id = GPOINTER_TO_INT(g_object_get_data(G_OBJECT(self), kIdKey));
                             // A copy: the handler may destroy the box.
                             const auto handler = bx->callbacks.button;
                             if (handler) handler(id);
                         }),
                         box);
        gtk_container_add(GTK_CONTAINER(buttons), button);
        // The first button stands in when no id equals enterId. With no buttons at all both
        // pointers stay null and the focus step below is skipped.
        if (!first) first = button;
        if (!enter && b.id == spec.enterId) enter = button;
    }
    // Return untouched answers the Return button: the focus starts there.
    if (!enter) enter = first;
    gtk_box_pack_end(GTK_BOX(outer), buttons, FALSE, FALSE, 0);
    gtk_container_add(GTK_CONTAINER(win), outer);
    g_signal_connect(win, "key-press-event", G_CALLBACK(onKey), box);
    g_signal_connect(win, "delete-event", G_CALLBACK(onBoxDelete), box);
    showForOwner(win, spec.owner);
    if (enter) {
        // GTK accepts a widget as the default only if it can be one and already sits in a window,
        // hence this order and its place after the packing.
        gtk_widget_set_can_default(enter, TRUE);
        gtk_widget_grab_default(enter);
        gtk_widget_grab_focus(enter);
    }
    gtk_window_present(GTK_WINDOW(win));
    return box;
}

// Call it once per box: each call queues its own delete. The handle must not be used afterwards,
// as the idle callback may run at any later turn of the main loop.
void destroyBox(BoxHandle box) {
    if (!box) return;
    // Often called from the box's own button handler: hide now, free once
    // that handler has returned.
    box->callbacks = BoxCallbacks();
    if (box->window) {
        // Only the window's handlers are disconnected. The buttons keep theirs until the window is
        // destroyed, but they now find an empty callback and do nothing.
        g_signal_handlers_disconnect_by_data(box->window, box);
        gtk_widget_hide(box->window);
    }
    g_idle_add(+[](gpointer data) -> gboolean {
                   auto* b = static_cast<Box*>(data);
                   if (b->window) gtk_widget_destroy(b->window);
                   delete b;
                   return G_SOURCE_REMOVE;
               },
               box);
}

namespace {

// Lives on the stack of runMessageDialog, so the handle given to its shown callback is valid only
// until that call returns. A closeId of 0 means closing is no answer.
struct SyncBox {
    GtkWidget* dialog = nullptr;
    GtkWidget* check = nullptr;
    GMainLoop* loop = nullptr;
    int32_t answer = 0;
    int32_t closeId = 0;
    bool answered = false;
};

GtkMessageType messageType(int32_t kind) {
    switch (kind) {
    case 1: return GTK_MESSAGE_WARNING;
    case 2: return GTK_MESSAGE_ERROR;
    case 3: return GTK_MESSAGE_QUESTION;
    default: return GTK_MESSAGE_INFO;
    }
}

// The first answer wins and later ones are dropped. A single close can arrive both as a response
// and as a delete-event, so repeats are normal.
void finishSync(SyncBox* box, int32_t id) {
    if (box->answered) return;
    box->answered = true;
    box->answer = id;
    g_main_loop_quit(box->loop);
}

}  // namespace

// Returns the id of the answer, or -1 without a display, in which case checked is set to false.
// Other events and timers are still dispatched while it waits, so the caller's state may change
// before it returns.
int32_t runMessageDialog(const BoxSpec& spec, int32_t closeId, bool* checked, const std::function<void(void*)>& shown) {
    if (checked) *checked = false;
    if (!window::initialize() || !gdk_display_get_default()) return -1;
    SyncBox box;
    box.closeId = closeId;
    GtkWindow* parent = nullptr;
    if (GtkWidget* top = ownerToplevel(spec.owner)) parent = GTK_WINDOW(top);
    box.dialog = gtk_message_dialog_new(parent, GTK_DIALOG_DESTROY_WITH_PARENT, messageType(spec.iconKind),
                                        GTK_BUTTONS_NONE, "%s", spec.text.c_str());
    gtk_window_set_title(GTK_WINDOW(box.dialog), spec.title.c_str());
    gtk_window_set_deletable(GTK_WINDOW(box.dialog), closeId != 0);
    for (const BoxButton& b : spec.buttons)
        gtk_dialog_add_button(GTK_DIALOG(box.dialog), buttonMnemonic(b.label).c_str(), b.id);
    // Here the first button is the default; enterId and escapeId of the spec are not consulted.
    if (!spec.buttons.empty()) gtk_dialog_set_default_response(GTK_DIALOG(box.dialog), spec.buttons.front().id);
    if (spec.withCheckBox) {
        box.check = gtk_check_button_new_with_label(spec.checkBoxText.c_str());
        gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(box.check), spec.checked);
        GtkWidget* area = gtk_message_dialog_get_message_area(GTK_MESSAGE_DIALOG(box.dialog));
        gtk_box_pack_end(GTK_BOX(area), box.check, FALSE, FALSE, 0);
    }
    g_signal_connect(box.dialog, "response", G_CALLBACK(+[](GtkDialog*, gint response, gpointer data) {
                         auto* b = static_cast<SyncBox*>(data);
                         // GTK's built-in responses, such as the one for a closed dialog, are
                         // negative, so button ids have to be zero or more to be told apart from
                         // them.
                         if (response >= 0) finishSync(b, response);
                         else if (b->closeId != 0) finishSync(b, b->closeId);   // close or Escape
                     }),
                     &box);
    g_signal_connect(box.dialog, "delete-event", G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer data) -> gboolean {
                         auto* b = static_cast<SyncBox*>(data);
                         if (b->closeId != 0) finishSync(b, b->closeId);
                         return TRUE;   // the box goes when the loop returns
                     }),
                     &box);
    box.loop = g_main_loop_new(nullptr, FALSE);
    setOwnerEnabled(spec.owner, false);
    showForOwner(box.dialog, spec.owner);
    gtk_window_present(GTK_WINDOW(box.dialog));
    // The callback may answer at once through answerMessageDialog. Quitting a loop that has not
    // started has no effect on a later run, so the answered flag is tested before the loop is
    // entered.
    if (shown) shown(&box);
    if (!box.answered) g_main_loop_run(box.loop);
    // The check box belongs to the dialog, so its state has to be read before the dialog is
    // destroyed.
    if (checked && box.check) *checked = gtk_toggle_button_get_active(GTK_TOGGLE_BUTTON(box.check));
    setOwnerEnabled(spec.owner, true);
    gtk_widget_destroy(box.dialog);
    g_main_loop_unref(box.loop);
    return box.answer;
}

// Ends the wait as a click on the button with this id would; once the dialog is answered it
// changes nothing.
void answerMessageDialog(void* handle, int32_t id) {
    if (handle) finishSync(static_cast<SyncBox*>(handle), id);
}

void* messageDialogWindow(void* handle) { return handle ? static_cast<SyncBox*>(handle)->dialog : nullptr; }

bool isBoxChecked(BoxHandle box) {
    return box && box->check && gtk_toggle_button_get_active(GTK_TOGGLE_BUTTON(box->check));
}

void* boxWindow(BoxHandle box) { return box ? box->window : nullptr; }

namespace {

// Two separate reasons to block an owner: an on/off switch set by setOwnerEnabled and a count kept
// by holdOwner. The owner is sensitive only when the switch is clear and the count is 0.
constexpr const char* kDisabledKey = "kasmo-owner-disabled";
constexpr const char* kHoldsKey = "kasmo-owner-holds";

void applyOwnerState(GtkWidget* top, GtkWidget* client) {
    const bool enabled = !g_object_get_data(G_OBJECT(top), kDisabledKey) &&
                         GPOINTER_TO_INT(g_object_get_data(G_OBJECT(top), kHoldsKey)) == 0;
    gtk_widget_set_sensitive(top, enabled);
    // Turned insensitive, GTK dropped the window's focus child: without it the
    // owner's keys (its accelerators too) reach nothing once it is enabled.
    if (enabled && client && !gtk_window_get_focus(GTK_WINDOW(top))) gtk_widget_grab_focus(client);
}

}  // namespace

// Holds add up: after two holds and one release the count is 1 and the owner stays insensitive. A
// release without a hold leaves the count at 0, so it cannot cancel a later hold.
void holdOwner(GtkWidget* top, GtkWidget* client, bool hold) {
    if (!top) return;
    const int holds = GPOINTER_TO_INT(g_object_get_data(G_OBJECT(top), kHoldsKey)) + (hold ? 1 : -1);
    g_object_set_data(G_OBJECT(top), kHoldsKey, GINT_TO_POINTER(holds > 0 ? holds : 0));
    applyOwnerState(top, client);
}

// A switch, not a count: one enable undoes any number of disables. If a hold is still in place,
// enabling leaves the owner insensitive until that hold is released.
void setOwnerEnabled(window::WindowHandle owner, bool enabled) {
    GtkWidget* top = ownerToplevel(owner);
    if (!top) return;
    g_object_set_data(G_OBJECT(top), kDisabledKey, GINT_TO_POINTER(enabled ? 0 : 1));
    applyOwnerState(top, static_cast<GtkWidget*>(window::clientWidget(owner)));
}

// Reads the combined result, so a hold counts as disabled too. An owner without a toplevel reports
// enabled.
bool isOwnerEnabled(window::WindowHandle owner) {
    GtkWidget* top = ownerToplevel(owner);
    return !top || gtk_widget_get_sensitive(top);
}

// Gives the width of the widest line and the height of the tallest single line, not of the whole
// text, in pixels of a label's font. Both are 0 without a display.
void measureText(const std::string& text, int* widestLine, int* lineHeight) {
    int widest = 0, height = 0;
    if (window::initialize() && gdk_display_get_default()) {
        GtkWidget* probe = gtk_label_new("");
        // The label is never put in a container, so its floating reference is taken over here and
        // the unref at the end frees it.
        g_object_ref_sink(probe);
        size_t start = 0;
        for (;;) {
            const size_t end = text.find('\n', start);
            const std::string line = text.substr(start, end == std::string::npos ? std::string::npos : end - start);
            // An empty line is measured as a space, so it still yields a line height, while its
            // width is left out below.
            PangoLayout* layout = gtk_widget_create_pango_layout(probe, line.empty() ? " " : line.c_str());
            int w = 0, h = 0;
            pango_layout_get_pixel_size(layout, &w, &h);
            g_object_unref(layout);
            if (!line.empty() && w > widest) widest = w;
            if (h > height) height = h;
            if (end == std::string::npos) break;
            start = end + 1;
        }
        g_object_unref(probe);
    }
    if (widestLine) *widestLine = widest;
    if (lineHeight) *lineHeight = height;
}

void dialogBaseUnits(int* horizontal, int* vertical) {
    int w = 0, h = 0;
    measureText("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz", &w, &h);
    // Averages the 52 letters with rounding: a width of 390 gives 15 per pair, then (15 + 1) / 2 =
    // 8, where 390 / 52 would cut 7.5 down to 7. The fixed 6 and 13 serve when nothing could be
    // measured.
    if (horizontal) *horizontal = w > 0 ? (w / 26 + 1) / 2 : 6;
    if (vertical) *vertical = h > 0 ? h : 13;
}

}  // namespace platform::dialogs

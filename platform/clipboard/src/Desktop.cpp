/*
 * Offers our items as the desktop's CLIPBOARD selection and reads what other programs offer there.
 * publish registers one or more targets per item and keeps the items; GTK then calls onGet
 * whenever a program asks for one, and onClear when we lose the selection. The kept items and the
 * ownership flag have no lock, so everything here must run on the UI thread.
 */
#include "Desktop.h"

#include <gtk/gtk.h>

#include <cstring>

#include "clipboard/Clipboard.h"
#include "platform/window/Window.h"

namespace clipboard::desktop {
namespace {

// What we offer while we own the selection; the targets' info is the format id.
Items gPublished;
bool gOwned = false;

const char* const kTextTargets[] = {"UTF8_STRING", "text/plain;charset=utf-8", "TEXT", "STRING", "text/plain"};

// Converts up to the first NUL, or the whole item if it has none. An odd last byte is dropped (5
// bytes give 2 units), and text that is not valid UTF-16 gives an empty string.
std::string utf16ToUtf8(const std::vector<uint8_t>& bytes) {
    std::u16string u(bytes.size() / 2, u'\0');
    if (!u.empty()) std::memcpy(u.data(), bytes.data(), u.size() * 2);
    size_t n = 0;
    while (n < u.size() && u[n] != 0) ++n;
    gchar* s = g_utf16_to_utf8(reinterpret_cast<const gunichar2*>(u.data()), static_cast<glong>(n), nullptr,
                               nullptr, nullptr);
    std::string out = s ? s : "";
    g_free(s);
    return out;
}

// Runs at each request, not at publication, so gPublished must keep the bytes for as long as we
// own the selection.
void onGet(GtkClipboard*, GtkSelectionData* data, guint info, gpointer) {
    auto it = gPublished.find(info);
    if (it == gPublished.end()) return;
    if (info == kFormatUnicodeText) {
        std::string text = utf16ToUtf8(it->second);
        gtk_selection_data_set_text(data, text.c_str(), static_cast<gint>(text.size()));
    } else {
        gtk_selection_data_set(data, gtk_selection_data_get_target(data), 8, it->second.data(),
                               static_cast<gint>(it->second.size()));
    }
}

void onClear(GtkClipboard*, gpointer) { gOwned = false; }

GtkClipboard* selection() { return gtk_clipboard_get(GDK_SELECTION_CLIPBOARD); }

}  // namespace

bool active() { return platform::window::isUiThread(); }

void publish(const Items& items, const std::map<uint32_t, std::string>& names) {
    std::vector<GtkTargetEntry> targets;
    std::vector<std::string> keep;
    // The targets point into these strings, so the vector must not reallocate while it is filled;
    // at most one name is added per item.
    keep.reserve(items.size());
    for (const auto& [format, bytes] : items) {
        if (format == kFormatUnicodeText) {
            for (const char* t : kTextTargets)
                targets.push_back(GtkTargetEntry{const_cast<gchar*>(t), 0, format});
        } else if (auto n = names.find(format); n != names.end()) {
            keep.push_back(n->second);
            targets.push_back(GtkTargetEntry{const_cast<gchar*>(keep.back().c_str()), 0, format});
        }
    }
    if (targets.empty()) {
        if (gOwned) gtk_clipboard_clear(selection());
        gOwned = false;
        gPublished.clear();
        return;
    }
    // Setting anew runs the old owner's clear callback first.
    if (gtk_clipboard_set_with_data(selection(), targets.data(), static_cast<guint>(targets.size()), onGet, onClear,
                                    nullptr)) {
        gPublished = items;
        // Must come after the call, because onClear for our previous publication sets the flag to
        // false during it.
        gOwned = true;
    }
}

// Leaves items as they were when the selection is not ours; null asks for the flag alone.
bool owned(Items* items) {
    if (gOwned && items) *items = gPublished;
    return gOwned;
}

bool fetch(uint32_t format, const std::string& name, std::vector<uint8_t>& out) {
    if (format == kFormatUnicodeText) {
        gchar* text = gtk_clipboard_wait_for_text(selection());
        if (!text) return false;
        glong n = 0;
        gunichar2* u = g_utf8_to_utf16(text, -1, nullptr, &n, nullptr);
        g_free(text);
        if (!u) return false;
        // n leaves out the terminator, and the extra unit brings it in, as the text format
        // requires: "hi" gives n = 2 and 6 bytes.
        out.assign(reinterpret_cast<uint8_t*>(u), reinterpret_cast<uint8_t*>(u + n + 1));
        g_free(u);
        return true;
    }
    if (name.empty()) return false;
    GtkSelectionData* data = gtk_clipboard_wait_for_contents(selection(), gdk_atom_intern(name.c_str(), FALSE));
    if (!data) return false;
    gint length = gtk_selection_data_get_length(data);
    // GTK reports a failed transfer as a negative length; zero is a valid empty item.
    bool ok = length >= 0;
    if (ok) {
        const guchar* p = gtk_selection_data_get_data(data);
        out.assign(p, p + length);
    }
    gtk_selection_data_free(data);
    return ok;
}

}  // namespace clipboard::desktop

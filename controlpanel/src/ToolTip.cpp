#include "controlpanel/ToolTip.h"

#include <glib.h>
#include <gtk/gtk.h>

#include "platform/window/Window.h"

namespace controlpanel {

namespace pw = platform::window;

namespace {
// The owner's widget while the owner lives; the tip dies with it.
GtkWidget* widgetOf(void* owner) {
    auto* w = static_cast<pw::WindowHandle>(owner);
    return owner && pw::isWindow(w) ? static_cast<GtkWidget*>(pw::clientWidget(w)) : nullptr;
}
}  // namespace

bool JxToolTip::create(void* ownerWindow, uint32_t flags) {
    destroy();
    if (!widgetOf(ownerWindow)) return false;
    owner_ = ownerWindow;
    flags_ = flags;
    active_ = false;
    apply();
    return true;
}

void JxToolTip::setText(std::u16string_view text) {
    text_.set(text);
    apply();
}

void JxToolTip::activate(bool on) {
    active_ = on;
    apply();
}

void JxToolTip::pop() {
    GtkWidget* w = widgetOf(owner_);
    if (!w || !active_) return;
    // Taking the tip away and giving it back hides the one showing.
    gtk_widget_set_has_tooltip(w, FALSE);
    apply();
}

void JxToolTip::destroy() {
    if (GtkWidget* w = widgetOf(owner_)) {
        gtk_widget_set_tooltip_text(w, nullptr);
        gtk_widget_set_has_tooltip(w, FALSE);
    }
    owner_ = nullptr;
    active_ = false;
}

void JxToolTip::apply() {
    GtkWidget* w = widgetOf(owner_);
    if (!w) return;
    const std::u16string_view t = text_.text();
    gchar* utf8 = g_utf16_to_utf8(reinterpret_cast<const gunichar2*>(t.data()), static_cast<glong>(t.size()), nullptr,
                                  nullptr, nullptr);
    gtk_widget_set_tooltip_text(w, utf8 ? utf8 : "");
    g_free(utf8);
    // Setting the text turns the tip on; an inactive tip stays off.
    gtk_widget_set_has_tooltip(w, active_);
}

}  // namespace controlpanel

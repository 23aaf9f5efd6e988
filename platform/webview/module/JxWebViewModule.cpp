// libJxWebView.so: a WebKitWebView laid over a child window of the host's
// windowing layer. The platform/window calls resolve to the host program's
// own copy (it exports its symbols), so the windows are the host's.

#include <webkit2/webkit2.h>

#include <map>

#include "platform/webview/JxWebView.h"
#include "platform/window/Window.h"

namespace {

namespace pw = platform::window;

// Our web views by their window; UI thread only.
std::map<void*, GtkWidget*>& views() {
    static std::map<void*, GtkWidget*> v;
    return v;
}

void onWebViewDestroyed(GtkWidget*, gpointer window) { views().erase(window); }

GtkWidget* viewOf(void* window) {
    auto it = views().find(window);
    return it == views().end() ? nullptr : it->second;
}

}  // namespace

extern "C" {

__attribute__((visibility("default"))) void* jxwebview_dll_create(void* parent, const JxWebViewRect* rect) {
    auto* owner = static_cast<pw::WindowHandle>(parent);
    if (!rect || !pw::isWindow(owner)) return nullptr;
    pw::WindowDesc desc;
    desc.parent = owner;
    desc.x = rect->left;
    desc.y = rect->top;
    desc.clientWidth = rect->right - rect->left;
    desc.clientHeight = rect->bottom - rect->top;
    desc.visible = true;
    pw::WindowHandle window = pw::createWindow(desc);
    if (!window) return nullptr;
    // The child's client area sits in an overlay of its own: the page goes
    // over it and is shown, hidden and destroyed with the child.
    auto* area = static_cast<GtkWidget*>(pw::clientWidget(window));
    GtkWidget* overlay = area ? gtk_widget_get_parent(area) : nullptr;
    if (!overlay || !GTK_IS_OVERLAY(overlay)) {
        pw::destroyWindow(window);
        return nullptr;
    }
    GtkWidget* web = webkit_web_view_new();
    gtk_widget_set_halign(web, GTK_ALIGN_FILL);
    gtk_widget_set_valign(web, GTK_ALIGN_FILL);
    gtk_overlay_add_overlay(GTK_OVERLAY(overlay), web);
    gtk_widget_show(web);
    views()[window] = web;
    g_signal_connect(web, "destroy", G_CALLBACK(onWebViewDestroyed), window);
    return window;
}

__attribute__((visibility("default"))) int32_t jxwebview_dll_loadurl(void* window, const uint16_t* url) {
    GtkWidget* web = viewOf(window);
    if (!web || !url) return -1;
    gchar* text = g_utf16_to_utf8(reinterpret_cast<const gunichar2*>(url), -1, nullptr, nullptr, nullptr);
    if (!text) return -1;
    webkit_web_view_load_uri(WEBKIT_WEB_VIEW(web), text);
    g_free(text);
    return 0;
}

__attribute__((visibility("default"))) void jxwebview_dll_destroy(void* window) {
    if (!viewOf(window)) return;
    pw::destroyWindow(static_cast<pw::WindowHandle>(window));
}

// For tests: the title of the page shown (null while there is none).
__attribute__((visibility("default"))) const char* jxwebview_test_title(void* window) {
    GtkWidget* web = viewOf(window);
    return web ? webkit_web_view_get_title(WEBKIT_WEB_VIEW(web)) : nullptr;
}

}  // extern "C"

// Static images: PNG strips and theme icons.
#include "NativeControl.h"

namespace platform::dialogs {

using namespace native;

namespace native {

// Draws static image controls from either a PNG strip or a named theme icon, and copies a drawn
// control out as 32-bit pixels. A strip is a grid of equal frames, and c->frame picks the one that
// drawImage paints, both for the screen through onImageDraw and for renderControl's offscreen
// surface. The two loaders keep the sources exclusive: each drops the other's picture once its own
// has proved usable, and a failed load leaves the old picture in place.
void pixelsOf(cairo_surface_t* s, std::vector<uint32_t>* pixels, int width, int height) {
    cairo_surface_flush(s);
    const int stride = cairo_image_surface_get_stride(s);
    const unsigned char* data = cairo_image_surface_get_data(s);
    pixels->assign(static_cast<size_t>(width) * height, 0);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            (*pixels)[static_cast<size_t>(y) * width + x] = reinterpret_cast<const uint32_t*>(data + y * stride)[x];
}

void drawImage(NativeControl* c, cairo_t* cr, int width, int height) {
    // The parent's background first, so a frame's transparent parts show it.
    cairo_set_source_rgb(cr, 1, 1, 1);
    cairo_paint(cr);
    if (c->png) {
        const int rows = c->rows > 0 ? c->rows : 1, columns = c->columns > 0 ? c->columns : 1;
        const int fw = cairo_image_surface_get_width(c->png) / columns;
        const int fh = cairo_image_surface_get_height(c->png) / rows;
        // More columns or rows than the picture has pixels gives a frame size of 0, which would
        // divide by zero in the scale below; only the white ground is left then.
        if (fw <= 0 || fh <= 0) return;
        const int frame = c->frame < 0 ? 0 : c->frame;
        // Frames count left to right, then down, and wrap past the last row. With 3 columns and 2
        // rows, frame 5 is column 2, row 1, and frame 7 comes round to column 1, row 0.
        const int col = frame % columns, row = (frame / columns) % rows;
        const bool realSize = (c->style & 0x800) != 0;
        const double sx = realSize ? 1.0 : static_cast<double>(width) / fw;
        const double sy = realSize ? 1.0 : static_cast<double>(height) / fh;
        cairo_save(cr);
        // The clip is set before scaling, so it is in widget pixels; at real size it keeps the
        // neighbouring frames of the strip from showing.
        cairo_rectangle(cr, 0, 0, realSize ? fw : width, realSize ? fh : height);
        cairo_clip(cr);
        cairo_scale(cr, sx, sy);
        // The offset comes after the scale and so counts in the strip's own pixels: column 2 of
        // 32-pixel frames shifts by -64 whatever the drawn width.
        cairo_set_source_surface(cr, c->png, -col * fw, -row * fh);
        const bool enabled = c->widget && gtk_widget_get_sensitive(c->widget);
        // An insensitive control is blended at a third over the white, which makes it look faded.
        cairo_paint_with_alpha(cr, enabled ? 1.0 : 0.33);
        cairo_restore(cr);
    }
}

// Returning TRUE ends GTK's drawing of the widget here; FALSE lets the widget's own draw handler
// run after the icon.
gboolean onImageDraw(GtkWidget* w, cairo_t* cr, gpointer data) {
    auto* c = static_cast<NativeControl*>(data);
    if (c->png) {
        drawImage(c, cr, gtk_widget_get_allocated_width(w), gtk_widget_get_allocated_height(w));
        return TRUE;
    }
    if (!c->iconName.empty()) {
        GtkIconTheme* theme = gtk_icon_theme_get_default();
        if (GdkPixbuf* pb = gtk_icon_theme_load_icon(theme, c->iconName.c_str(), 32, GTK_ICON_LOOKUP_FORCE_SIZE, nullptr)) {
            gdk_cairo_set_source_pixbuf(cr, pb, 0, 0);
            cairo_paint(cr);
            g_object_unref(pb);
        }
    }
    return FALSE;
}

struct PngReader {
    const uint8_t* data;
    size_t size;
    size_t at;
};

// Cairo needs the exact length it asks for, so a short remainder is an error and not a partial
// read: with 10 bytes left, a request for 16 fails and the position stays. That also keeps at from
// passing size, so the subtraction cannot wrap.
cairo_status_t readPng(void* closure, unsigned char* out, unsigned int length) {
    auto* r = static_cast<PngReader*>(closure);
    if (r->size - r->at < length) return CAIRO_STATUS_READ_ERROR;
    std::copy(r->data + r->at, r->data + r->at + length, out);
    r->at += length;
    return CAIRO_STATUS_SUCCESS;
}

}  // namespace native

bool imageLoadPng(ControlHandle c, const uint8_t* data, size_t size, int rows, int columns) {
    if (!c || !data || !isStaticImage(c)) return false;
    PngReader reader{data, size, 0};
    cairo_surface_t* s = cairo_image_surface_create_from_png_stream(readPng, &reader);
    // Cairo reports a failed decode through the status of a surface that is never null, and that
    // surface still has to be released.
    if (cairo_surface_status(s) != CAIRO_STATUS_SUCCESS) {
        cairo_surface_destroy(s);
        return false;
    }
    if (c->png) cairo_surface_destroy(c->png);
    c->png = s;
    c->rows = rows;
    c->columns = columns;
    c->frame = 0;
    c->iconName.clear();
    gtk_widget_queue_draw(c->widget);
    return true;
}

bool imageLoadIcon(ControlHandle c, const char* iconName) {
    if (!c || !iconName || !*iconName || !isStaticImage(c)) return false;
    if (!gtk_icon_theme_has_icon(gtk_icon_theme_get_default(), iconName)) return false;
    if (c->png) cairo_surface_destroy(c->png);
    c->png = nullptr;
    c->iconName = iconName;
    gtk_widget_queue_draw(c->widget);
    return true;
}

int imageFrame(ControlHandle c) { return c ? c->frame : 0; }

// The number is stored unchecked and imageFrame returns it as given; drawImage turns a negative
// one into 0 and wraps one that is too large.
void setImageFrame(ControlHandle c, int frame) {
    if (!c) return;
    c->frame = frame;
    if (c->widget) gtk_widget_queue_draw(c->widget);
}

bool renderControl(ControlHandle c, std::vector<uint32_t>* pixels, int* width, int* height) {
    if (!c || !c->widget || !pixels) return false;
    int w = 0, h = 0;
    // The requested size is used, not the allocated one, so the control need not have been laid
    // out yet; without a positive request in both directions there is nothing to render.
    gtk_widget_get_size_request(c->widget, &w, &h);
    if (w <= 0 || h <= 0) return false;
    cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, w, h);
    cairo_t* cr = cairo_create(s);
    drawImage(c, cr, w, h);
    cairo_destroy(cr);
    pixelsOf(s, pixels, w, h);
    cairo_surface_destroy(s);
    if (width) *width = w;
    if (height) *height = h;
    return true;
}

}  // namespace platform::dialogs

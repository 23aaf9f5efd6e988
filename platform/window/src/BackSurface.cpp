#include "BackSurface.h"
#include "PageWarmer.h"

#include <cairo-xlib.h>
#include <gdk/gdkx.h>
#include <sys/ipc.h>
#include <sys/mman.h>
#include <sys/shm.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#ifndef MADV_POPULATE_WRITE
#define MADV_POPULATE_WRITE 23
#endif

namespace platform::window {

struct BackSurfaceImage {
    Display* display = nullptr;
    XImage* image = nullptr;
    XShmSegmentInfo shm{};
    GC gc = nullptr;
    unsigned long attachRequest = 0;   // the X request that attaches the segment in the server
};

namespace {

uint64_t gNextSerial = 1;
bool gUsable = false;

// Our mappings of segments whose attach the server may not have executed
// yet: a segment marked for removal goes with its last mapping, so ours stay
// until the server has its own. Swept whenever a surface is made or let go.
struct Mapping {
    Display* display;
    char* address;
    unsigned long attachRequest;
};
std::vector<Mapping> gUnmapLater;

bool attached(Display* display, unsigned long attachRequest) {
    return static_cast<long>(LastKnownRequestProcessed(display) - attachRequest) >= 0;
}

void sweepMappings() {
    auto gone = std::remove_if(gUnmapLater.begin(), gUnmapLater.end(), [](const Mapping& m) {
        if (!attached(m.display, m.attachRequest)) return false;
        shmdt(m.address);
        return true;
    });
    gUnmapLater.erase(gone, gUnmapLater.end());
}

void destroyImage(BackSurfaceImage* s) {
    if (s == nullptr) return;
    if (s->gc != nullptr) XFreeGC(s->display, s->gc);
    if (s->image != nullptr) {
        // Puts still queued are executed before the server lets go of the
        // segment.
        XShmDetach(s->display, &s->shm);
        s->image->data = nullptr;
        XDestroyImage(s->image);
        if (!attached(s->display, s->attachRequest)) {
            gUnmapLater.push_back({s->display, s->shm.shmaddr, s->attachRequest});
            s->shm.shmaddr = nullptr;
        }
    }
    if (s->shm.shmaddr != nullptr && s->shm.shmaddr != reinterpret_cast<char*>(-1)) shmdt(s->shm.shmaddr);
    delete s;
}

BackSurfaceImage* createImage(Display* display, int width, int height) {
    const int screen = DefaultScreen(display);
    Visual* visual = DefaultVisual(display, screen);
    if (visual == nullptr || visual->c_class != TrueColor || visual->red_mask != 0xFF0000 ||
        visual->green_mask != 0xFF00 || visual->blue_mask != 0xFF)
        return nullptr;
    auto* s = new BackSurfaceImage;
    s->display = display;
    s->image = XShmCreateImage(display, visual, 24, ZPixmap, nullptr, &s->shm, static_cast<unsigned>(width),
                               static_cast<unsigned>(height));
    // The pixels are copied as they are: 32 bits each, in this machine's order.
    if (s->image == nullptr || s->image->bits_per_pixel != 32 || s->image->byte_order != LSBFirst) {
        destroyImage(s);
        return nullptr;
    }
    const size_t bytes = static_cast<size_t>(s->image->bytes_per_line) * static_cast<size_t>(height);
    s->shm.shmid = shmget(IPC_PRIVATE, bytes, IPC_CREAT | 0600);
    if (s->shm.shmid < 0) {
        destroyImage(s);
        return nullptr;
    }
    s->shm.shmaddr = static_cast<char*>(shmat(s->shm.shmid, nullptr, 0));
    // Marked for removal at once: it lives while attached, here and in the
    // server (which may still attach it on this system), and no round trip
    // is needed to know when to remove it.
    shmctl(s->shm.shmid, IPC_RMID, nullptr);
    if (s->shm.shmaddr == reinterpret_cast<char*>(-1)) {
        s->image->data = nullptr;
        XDestroyImage(s->image);
        s->image = nullptr;
        delete s;
        return nullptr;
    }
    // One call instead of a fault for every page of the first full paint.
    madvise(s->shm.shmaddr, bytes, MADV_POPULATE_WRITE);
    s->image->data = s->shm.shmaddr;
    s->shm.readOnly = True;
    s->attachRequest = NextRequest(display);
    XShmAttach(display, &s->shm);
    return s;
}

}  // namespace

bool BackSurface::probe() {
    gUsable = false;
    GdkDisplay* gdk = gdk_display_get_default();
    if (gdk == nullptr || !GDK_IS_X11_DISPLAY(gdk)) return false;
    Display* display = gdk_x11_display_get_xdisplay(gdk);
    // Only a server on this machine can share memory with us, and even one
    // there may not see our segments (another IPC namespace): one segment is
    // attached and the answer awaited, once, while the server is idle.
    const char* name = DisplayString(display);
    if (name == nullptr || (name[0] != ':' && std::strncmp(name, "unix:", 5) != 0)) return false;
    if (XShmQueryExtension(display) != True) return false;
    XShmSegmentInfo shm{};
    shm.shmid = shmget(IPC_PRIVATE, 4096, IPC_CREAT | 0600);
    if (shm.shmid < 0) return false;
    shm.shmaddr = static_cast<char*>(shmat(shm.shmid, nullptr, 0));
    shmctl(shm.shmid, IPC_RMID, nullptr);
    if (shm.shmaddr == reinterpret_cast<char*>(-1)) return false;
    shm.readOnly = True;
    gdk_x11_display_error_trap_push(gdk);
    XShmAttach(display, &shm);
    XShmDetach(display, &shm);
    const int error = gdk_x11_display_error_trap_pop(gdk);
    shmdt(shm.shmaddr);
    gUsable = error == 0;
    return gUsable;
}

BackSurface::~BackSurface() { release(); }

bool BackSurface::prepare(int clientWidth, int clientHeight, PageWarmer* warmer) {
    if (clientWidth <= 0 || clientHeight <= 0 || !ensure(clientWidth, clientHeight)) return false;
    if (warmer != nullptr && warmer_ == nullptr) {
        warmer_ = warmer;
        warmer->set(this, image_->image->data,
                    static_cast<size_t>(image_->image->bytes_per_line) * static_cast<size_t>(height_));
    }
    return true;
}

void BackSurface::release() {
    if (warmer_ != nullptr) warmer_->set(this, nullptr, 0);
    warmer_ = nullptr;
    sweepMappings();
    destroyImage(image_);
    image_ = nullptr;
    width_ = height_ = 0;
    serial_ = 0;
}

bool BackSurface::ensure(int width, int height) {
    if (image_ != nullptr && width == width_ && height == height_) return true;
    release();
    GdkDisplay* gdk = gdk_display_get_default();
    if (gdk == nullptr || !GDK_IS_X11_DISPLAY(gdk)) return false;
    if (!gUsable) return false;
    image_ = createImage(gdk_x11_display_get_xdisplay(gdk), width, height);
    if (image_ == nullptr) return false;
    width_ = width;
    height_ = height;
    serial_ = gNextSerial++;
    return true;
}

bool BackSurface::put(cairo_t* paint, const uint32_t* pixels, int width, int height, int strideBytes,
                      const Rect& rect, int clientWidth, int clientHeight) {
    if (!gUsable || paint == nullptr || pixels == nullptr || clientWidth <= 0 || clientHeight <= 0) return false;
    cairo_surface_t* target = cairo_get_group_target(paint);
    if (cairo_surface_get_type(target) != CAIRO_SURFACE_TYPE_XLIB || cairo_xlib_surface_get_depth(target) != 24)
        return false;
    cairo_matrix_t m;
    cairo_get_matrix(paint, &m);
    if (m.xx != 1 || m.yy != 1 || m.xy != 0 || m.yx != 0 || m.x0 != std::floor(m.x0) || m.y0 != std::floor(m.y0))
        return false;
    double offsetX = 0, offsetY = 0;
    cairo_surface_get_device_offset(target, &offsetX, &offsetY);
    if (offsetX != std::floor(offsetX) || offsetY != std::floor(offsetY)) return false;
    cairo_rectangle_list_t* clip = cairo_copy_clip_rectangle_list(paint);
    if (clip->status != CAIRO_STATUS_SUCCESS) {
        cairo_rectangle_list_destroy(clip);
        return false;
    }
    if (!ensure(clientWidth, clientHeight) || cairo_xlib_surface_get_display(target) != image_->display) {
        cairo_rectangle_list_destroy(clip);
        return false;
    }
    const Drawable drawable = cairo_xlib_surface_get_drawable(target);
    if (image_->gc == nullptr) image_->gc = XCreateGC(image_->display, drawable, 0, nullptr);
    // What cairo drew before goes out first; what it kept of the target is
    // told to be stale afterwards.
    cairo_surface_flush(target);
    const int left = std::max({rect.left, 0}), top = std::max({rect.top, 0});
    const int right = std::min({rect.right, width, clientWidth}), bottom = std::min({rect.bottom, height, clientHeight});
    for (int i = 0; i < clip->num_rectangles; ++i) {
        const cairo_rectangle_t& c = clip->rectangles[i];
        const int x0 = std::max(left, static_cast<int>(std::ceil(c.x)));
        const int y0 = std::max(top, static_cast<int>(std::ceil(c.y)));
        const int x1 = std::min(right, static_cast<int>(std::floor(c.x + c.width)));
        const int y1 = std::min(bottom, static_cast<int>(std::floor(c.y + c.height)));
        if (x0 >= x1 || y0 >= y1) continue;
        for (int y = y0; y < y1; ++y) {
            const auto* from = reinterpret_cast<const char*>(pixels) + static_cast<size_t>(y) * strideBytes + x0 * 4;
            char* to = image_->image->data + static_cast<size_t>(y) * image_->image->bytes_per_line + x0 * 4;
            std::memcpy(to, from, static_cast<size_t>(x1 - x0) * 4);
        }
        const int deviceX = x0 + static_cast<int>(m.x0), deviceY = y0 + static_cast<int>(m.y0);
        XShmPutImage(image_->display, drawable, image_->gc, image_->image, x0, y0, deviceX + static_cast<int>(offsetX),
                     deviceY + static_cast<int>(offsetY), static_cast<unsigned>(x1 - x0),
                     static_cast<unsigned>(y1 - y0), False);
        cairo_surface_mark_dirty_rectangle(target, deviceX, deviceY, x1 - x0, y1 - y0);
    }
    cairo_rectangle_list_destroy(clip);
    return true;
}

}  // namespace platform::window

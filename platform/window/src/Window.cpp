#include "platform/window/Window.h"

#include <gtk/gtk.h>
#include <strings.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>

#include "platform/clock/Clock.h"
#include "platform/window/Input.h"
#include "BackSurface.h"
#include "FrameSync.h"
#include "PageWarmer.h"

namespace platform::window {

namespace {

// A message another thread sends: it waits until the UI thread has run it.
struct SyncCall {
    std::mutex lock;
    std::condition_variable done;
    bool finished = false;
    intptr_t result = 0;
};

struct Posted {
    WindowHandle window;
    uint64_t serial;
    uint32_t message;
    uintptr_t wParam;
    intptr_t lParam;
    std::shared_ptr<SyncCall> sync = {};
};

struct WindowTimer;

extern std::function<bool(WindowHandle, uint32_t, uint32_t, uint32_t)> gKeyFilter;
uint32_t modifierBits(guint state);

}  // namespace

struct CursorObject {
    GdkCursor* cursor = nullptr;
    bool system = false;
};

struct WindowObject {
    uint64_t serial = 0;
    GtkWidget* toplevel = nullptr;  // a child's is its top-level's, not owned
    GtkWidget* overlay = nullptr;   // holds the client area and the child windows over it
    GtkWidget* area = nullptr;
    WindowObject* parent = nullptr;
    std::vector<WindowObject*> children;
    uint32_t controlId = 0;
    bool minimized = false;
    WindowProc proc = nullptr;
    int width = 0, height = 0;
    int childX = 0, childY = 0;  // a child's place in its parent's client area
    bool destroying = false;
    bool sized = false;
    int minWidth = 0, minHeight = 0;  // a top-level's client-area limits, kept without a window manager too
    std::map<uint32_t, WindowTimer*> timers;
    ClickSynthesizer clicks;
    WheelAccumulator wheel;
    GtkIMContext* im = nullptr;
    cairo_t* paintCr = nullptr;
    CursorObject* cursor = nullptr;
    std::vector<Rect> paintRects;
    int pendingRects = 0;
    std::string className;
    GtkWidget* menuBar = nullptr;      // a top-level's menu above the client area
    // An item's state lives here; its widgets are made when its menu first opens.
    struct MenuItemRecord {
        GtkWidget* item = nullptr;
        std::string label, keys;
        bool enabled = true, checked = false;
    };
    std::map<uint32_t, MenuItemRecord> menuItems;
    // The item ids (0: a separator) of each menu not opened yet.
    std::map<GtkWidget*, std::vector<uint32_t>> unbuiltMenus;
    bool closeAsCommand = false;
    BackSurface backSurface;
};

namespace {

// A window timer is a source of the UI thread's main context timed by
// platform/clock: it wakes the loop only when due, and a tick that is not
// dispatched yet is never queued twice.
struct WindowTimer {
    GSource base;
    WindowHandle window;
    uint32_t id;
    uint64_t periodNs;
    uint64_t dueNs;
};

gboolean timerPrepare(GSource* s, gint* timeout) {
    auto* t = reinterpret_cast<WindowTimer*>(s);
    const uint64_t now = clock::nowNs();
    if (now >= t->dueNs) {
        *timeout = 0;
        return TRUE;
    }
    *timeout = static_cast<gint>((t->dueNs - now + 999999) / 1000000);
    return FALSE;
}
gboolean timerCheck(GSource* s) { return clock::nowNs() >= reinterpret_cast<WindowTimer*>(s)->dueNs; }
gboolean timerDispatch(GSource* s, GSourceFunc, gpointer) {
    auto* t = reinterpret_cast<WindowTimer*>(s);
    const uint64_t now = clock::nowNs();
    t->dueNs += t->periodNs;
    // A loop that fell behind skips the lost periods instead of ticking
    // them back to back.
    if (t->dueNs <= now) t->dueNs = now + t->periodNs;
    sendMessage(t->window, kMsgTimer, t->id, 0);
    return G_SOURCE_CONTINUE;
}
GSourceFuncs gTimerFuncs = {timerPrepare, timerCheck, timerDispatch, nullptr, nullptr, nullptr};

void dropTimer(WindowTimer* t) {
    g_source_destroy(&t->base);
    g_source_unref(&t->base);
}

std::thread::id gUiThread;
bool gInitialized = false;

// Windows alive, by handle, with their serials; posts check against it.
std::mutex gRegistryMutex;
std::map<WindowHandle, uint64_t> gRegistry;
uint64_t gNextSerial = 1;

uint64_t gPaints = 0;   // UI thread

// Memory the coming paints read, faulted in between posts (UI thread).
PageWarmer gWarmer;
GSource* gWarmSource = nullptr;
// A step is a fraction of a millisecond even where a fresh page costs tens
// of microseconds, so a post waits no longer than that.
constexpr size_t kWarmPagesPerStep = 16;

// cairo's state for the display (its extension versions and its own check
// that the server attaches shared memory, a few round trips) is made by the
// first surface it draws on: in the first frame, posts waited behind it. The
// first top-level shown has it made ahead, in a step of its own between
// posts; then null for good.
WindowHandle gDrawingReadyFor = nullptr;
bool gDrawingReady = false;

void prepareDrawing() {
    WindowHandle w = gDrawingReadyFor;
    gDrawingReadyFor = nullptr;
    GdkWindow* top = isWindow(w) ? gtk_widget_get_window(w->toplevel) : nullptr;
    if (top == nullptr) return;
    gDrawingReady = true;
    cairo_surface_destroy(gdk_window_create_similar_surface(top, CAIRO_CONTENT_COLOR, 1, 1));
}

bool warmPending() { return gDrawingReadyFor != nullptr || gWarmer.pending(); }
gboolean warmPrepare(GSource*, gint* timeout) {
    *timeout = -1;
    return warmPending();
}
gboolean warmCheck(GSource*) { return warmPending(); }
gboolean warmDispatch(GSource*, GSourceFunc, gpointer) {
    if (gDrawingReadyFor != nullptr) prepareDrawing();
    else gWarmer.step(kWarmPagesPerStep);
    return G_SOURCE_CONTINUE;
}
GSourceFuncs gWarmFuncs = {warmPrepare, warmCheck, warmDispatch, nullptr, nullptr, nullptr};

std::mutex gQueueMutex;
std::deque<Posted> gQueue;
std::atomic<bool> gQueueNonEmpty{false};
GSource* gQueueSource = nullptr;

// Class names match in any letter case, as the system's do.
struct NoCaseLess {
    bool operator()(const std::string& a, const std::string& b) const { return strcasecmp(a.c_str(), b.c_str()) < 0; }
};
std::map<std::string, WindowProc, NoCaseLess> gClasses;

KeyStateTracker gKeys;
WindowHandle gFocus = nullptr;
WindowHandle gCapture = nullptr;

bool stillAlive(WindowHandle w, uint64_t serial) {
    std::lock_guard<std::mutex> lock(gRegistryMutex);
    auto it = gRegistry.find(w);
    return it != gRegistry.end() && it->second == serial;
}

// Taken from the shared queue, not yet delivered; UI thread only. A modal
// loop run by a delivered message goes on delivering from here, oldest first.
std::deque<Posted> gTaken;

void deliverQueued() {
    {
        std::lock_guard<std::mutex> lock(gQueueMutex);
        for (Posted& p : gQueue) gTaken.push_back(std::move(p));
        gQueue.clear();
        gQueueNonEmpty.store(false);
    }
    while (!gTaken.empty()) {
        const Posted p = std::move(gTaken.front());
        gTaken.pop_front();
        const bool alive = stillAlive(p.window, p.serial);
        const intptr_t result = alive ? sendMessage(p.window, p.message, p.wParam, p.lParam) : 0;
        if (p.sync) {
            std::lock_guard<std::mutex> hold(p.sync->lock);
            p.sync->result = result;
            p.sync->finished = true;
            clock::notifyAll(p.sync->done);
        }
    }
}

gboolean queuePrepare(GSource*, gint* timeout) {
    *timeout = -1;
    return gQueueNonEmpty.load() || !gTaken.empty();
}
gboolean queueCheck(GSource*) { return gQueueNonEmpty.load() || !gTaken.empty(); }
gboolean queueDispatch(GSource*, GSourceFunc, gpointer) {
    deliverQueued();
    return G_SOURCE_CONTINUE;
}
GSourceFuncs gQueueFuncs = {queuePrepare, queueCheck, queueDispatch, nullptr, nullptr, nullptr};

uint32_t packPoint(double x, double y) {
    return makeLong(static_cast<int>(x), static_cast<int>(y));
}

MouseButton buttonOf(guint b) {
    return b == 1 ? MouseButton::Left : b == 3 ? MouseButton::Right : MouseButton::Middle;
}
uint32_t buttonMask(guint b) {
    return b == 1 ? kMkLButton : b == 3 ? kMkRButton : b == 2 ? kMkMButton : 0u;
}

gboolean onDraw(GtkWidget*, cairo_t* cr, gpointer data) {
    auto* w = static_cast<WindowHandle>(data);
    w->paintCr = cr;
    w->paintRects.clear();
    cairo_rectangle_list_t* list = cairo_copy_clip_rectangle_list(cr);
    if (list->status == CAIRO_STATUS_SUCCESS) {
        for (int i = 0; i < list->num_rectangles; ++i) {
            const cairo_rectangle_t& r = list->rectangles[i];
            w->paintRects.push_back({static_cast<int>(r.x), static_cast<int>(r.y),
                                     static_cast<int>(r.x + r.width), static_cast<int>(r.y + r.height)});
        }
    }
    cairo_rectangle_list_destroy(list);
    w->pendingRects = 0;
    sendMessage(w, kMsgPaint, 0, 0);
    w->paintCr = nullptr;
    ++gPaints;
    return TRUE;
}

void onSizeAllocate(GtkWidget*, GdkRectangle* a, gpointer data) {
    auto* w = static_cast<WindowHandle>(data);
    // The first allocation is always told, as a window being shown is.
    if (w->sized && a->width == w->width && a->height == w->height) return;
    w->sized = true;
    w->width = a->width;
    w->height = a->height;
    sendMessage(w, kMsgSize, kSizeRestored, makeLong(a->width, a->height));
}

// The state bits the Windows keys set; 0 when the keymap gives them none.
uint32_t superBits() {
    GdkKeymap* keymap = gdk_keymap_get_for_display(gdk_display_get_default());
    if (keymap == nullptr) return 0;
    GdkModifierType state = GDK_SUPER_MASK;
    gdk_keymap_map_virtual_modifiers(keymap, &state);
    return state == GDK_SUPER_MASK ? 0 : static_cast<uint32_t>(state);
}

// Every input event says which modifiers are held: a release delivered to a
// menu, a box or a chooser leaves no modifier held here.
void refreshModifiers(guint state) { gKeys.refreshModifiers(state, superBits()); }

gboolean onButtonPress(GtkWidget*, GdkEventButton* e, gpointer data) {
    auto* w = static_cast<WindowHandle>(data);
    refreshModifiers(e->state);
    // The windowing system's own double and triple clicks are ignored: the
    // clicks are counted here.
    if (e->type != GDK_BUTTON_PRESS) return TRUE;
    if (e->button < 1 || e->button > 3) return TRUE;
    uint32_t msg = w->clicks.press(buttonOf(e->button), e->time, static_cast<int>(e->x), static_cast<int>(e->y));
    sendMessage(w, msg, mouseKeyState(e->state) | buttonMask(e->button), packPoint(e->x, e->y));
    return TRUE;
}

gboolean onButtonRelease(GtkWidget*, GdkEventButton* e, gpointer data) {
    auto* w = static_cast<WindowHandle>(data);
    refreshModifiers(e->state);
    if (e->button < 1 || e->button > 3) return TRUE;
    sendMessage(w, ClickSynthesizer::releaseMessage(buttonOf(e->button)),
                mouseKeyState(e->state) & ~buttonMask(e->button), packPoint(e->x, e->y));
    return TRUE;
}

gboolean onMotion(GtkWidget*, GdkEventMotion* e, gpointer data) {
    refreshModifiers(e->state);
    // As on the system the toolkit was designed for: the window may choose
    // its cursor before each move.
    sendMessage(static_cast<WindowHandle>(data), kMsgSetCursor, 0, makeLong(kHitClient, kMsgMouseMove));
    sendMessage(static_cast<WindowHandle>(data), kMsgMouseMove, mouseKeyState(e->state), packPoint(e->x, e->y));
    return TRUE;
}

gboolean onScroll(GtkWidget*, GdkEventScroll* e, gpointer data) {
    auto* w = static_cast<WindowHandle>(data);
    refreshModifiers(e->state);
    int delta = 0;
    switch (e->direction) {
    case GDK_SCROLL_UP: delta = WheelAccumulator::step(true); break;
    case GDK_SCROLL_DOWN: delta = WheelAccumulator::step(false); break;
    case GDK_SCROLL_SMOOTH: delta = w->wheel.smooth(e->delta_y); break;
    default: break;
    }
    if (delta != 0)
        sendMessage(w, kMsgMouseWheel, makeLong(static_cast<int>(mouseKeyState(e->state)), delta),
                    packPoint(e->x_root, e->y_root));
    return TRUE;
}

gboolean onKey(GtkWidget*, GdkEventKey* e, gpointer data) {
    auto* w = static_cast<WindowHandle>(data);
    bool press = e->type == GDK_KEY_PRESS;
    refreshModifiers(e->state);
    KeyTranslation t = translateKeyval(e->keyval);
    if (press && gKeyFilter && t.virtualKey != kVkNone &&
        gKeyFilter(w, t.virtualKey, gdk_keyval_to_unicode(e->keyval), modifierBits(e->state)))
        return TRUE;
    if (t.virtualKey != kVkNone) {
        bool alt = (e->state & GDK_MOD1_MASK) != 0 || t.virtualKey == kVkMenu;
        bool sys = alt && !(e->state & GDK_CONTROL_MASK);
        uint32_t lParam = press ? gKeys.press(t.virtualKey, t.extended, e->hardware_keycode)
                                : gKeys.release(t.virtualKey, t.extended, e->hardware_keycode);
        uint32_t msg = press ? (sys ? kMsgSysKeyDown : kMsgKeyDown) : (sys ? kMsgSysKeyUp : kMsgKeyUp);
        sendMessage(w, msg, t.virtualKey, lParam);
    }
    if (w->im != nullptr && isWindow(w)) gtk_im_context_filter_keypress(w->im, e);
    return TRUE;
}

void onCommit(GtkIMContext*, gchar* text, gpointer data) {
    auto* w = static_cast<WindowHandle>(data);
    // One message per whole character, never a part of one.
    const char* p = text;
    while (*p != '\0') {
        const char* next = g_utf8_next_char(p);
        uint32_t packed = 0;
        size_t n = static_cast<size_t>(next - p);
        if (n > 4) n = 4;
        std::memcpy(&packed, p, n);
        sendMessage(w, kMsgTextUtf8, packed, static_cast<intptr_t>(n));
        p = next;
    }
}

// Another grab (a menu's, a popup's) took the input: the releases of keys
// held now go to it.
gboolean onGrabBroken(GtkWidget*, GdkEventGrabBroken*, gpointer) {
    gKeys.clear();
    return FALSE;
}

gboolean onFocusOut(GtkWidget*, GdkEventFocus*, gpointer data) {
    auto* w = static_cast<WindowHandle>(data);
    gKeys.clear();
    if (gFocus == w) gFocus = nullptr;
    sendMessage(w, kMsgKillFocus, 0, 0);
    return FALSE;
}

// Whether w or a widget inside it has a tooltip.
bool tipBelow(GtkWidget* w) {
    if (gtk_widget_get_has_tooltip(w)) return true;
    if (!GTK_IS_CONTAINER(w)) return false;
    bool found = false;
    gtk_container_forall(
        GTK_CONTAINER(w), [](GtkWidget* c, gpointer out) { *static_cast<bool*>(out) |= tipBelow(c); }, &found);
    return found;
}

// Whether a tooltip could show for a pointer event delivered to w: the
// toolkit looks from the deepest widget under the pointer (w or one inside
// it) up to the top-level.
bool tipAround(GtkWidget* w) {
    for (GtkWidget* p = gtk_widget_get_parent(w); p != nullptr; p = gtk_widget_get_parent(p))
        if (gtk_widget_get_has_tooltip(p)) return true;
    return tipBelow(w);
}

// After each pointer move or crossing the toolkit looks for a widget under
// the pointer and, finding any, asks the server half a second later where
// the pointer is before it asks whether that widget has a tooltip at all.
// That round trip holds the UI thread behind whatever the server is still
// drawing (a first frame on a busy core: a few hundred ms). Once the event
// has been delivered, a widget with no tooltip around it moves the event's
// position out of the window, so the toolkit finds nothing to ask about.
void onEventAfter(GtkWidget* widget, GdkEvent* e, gpointer) {
    double* x = nullptr;
    double* y = nullptr;
    switch (e->type) {
    case GDK_MOTION_NOTIFY: x = &e->motion.x; y = &e->motion.y; break;
    case GDK_ENTER_NOTIFY:
    case GDK_LEAVE_NOTIFY: x = &e->crossing.x; y = &e->crossing.y; break;
    default: return;
    }
    if (tipAround(widget)) return;
    *x = -1;
    *y = -1;
}

gboolean onFocusIn(GtkWidget*, GdkEventFocus*, gpointer data) {
    gFocus = static_cast<WindowHandle>(data);
    return FALSE;
}

void setMinimizedState(WindowHandle w, bool minimized) {
    if (w->minimized == minimized) return;
    w->minimized = minimized;
    if (minimized) sendMessage(w, kMsgSize, kSizeMinimized, 0);
    else sendMessage(w, kMsgSize, kSizeRestored, makeLong(w->width, w->height));
}

void onActiveChanged(GObject* toplevel, GParamSpec*, gpointer data) {
    auto* w = static_cast<WindowHandle>(data);
    bool active = gtk_window_is_active(GTK_WINDOW(toplevel));
    sendMessage(w, kMsgActivate, active ? kActivateActive : kActivateInactive, 0);
}

gboolean onWindowState(GtkWidget*, GdkEventWindowState* e, gpointer data) {
    auto* w = static_cast<WindowHandle>(data);
    if (e->changed_mask & GDK_WINDOW_STATE_ICONIFIED)
        setMinimizedState(w, (e->new_window_state & GDK_WINDOW_STATE_ICONIFIED) != 0);
    if (w->closeAsCommand && (e->changed_mask & (GDK_WINDOW_STATE_MAXIMIZED | GDK_WINDOW_STATE_ICONIFIED))) {
        const bool maximized = (e->new_window_state & GDK_WINDOW_STATE_MAXIMIZED) != 0;
        const bool iconified = (e->new_window_state & GDK_WINDOW_STATE_ICONIFIED) != 0;
        sendMessage(w, kMsgSysCommand, iconified ? kScMinimize : maximized ? kScMaximize : kScRestore, 0);
    }
    return FALSE;
}

gboolean onDelete(GtkWidget*, GdkEvent*, gpointer data) {
    auto* w = static_cast<WindowHandle>(data);
    if (w->closeAsCommand) sendMessage(w, kMsgSysCommand, kScClose, 0);
    else destroyWindow(w);
    return TRUE;
}

std::function<bool(WindowHandle, uint32_t, uint32_t, uint32_t)> gKeyFilter;

uint32_t modifierBits(guint state) {
    uint32_t bits = 0;
    if (state & GDK_SHIFT_MASK) bits |= kModShift;
    if (state & GDK_CONTROL_MASK) bits |= kModControl;
    if (state & GDK_MOD1_MASK) bits |= kModAlt;
    return bits;
}


}  // namespace

bool initialize() {
    if (gInitialized) return isUiThread();
    setenv("GDK_SCALE", "1", 1);
    setenv("GDK_BACKEND", "x11", 1);
    // No accessibility bus: nothing here talks to one.
    setenv("NO_AT_BRIDGE", "1", 1);
    if (!gtk_init_check(nullptr, nullptr)) return false;
    // The windows are dark: menus, popups and scroll bars the toolkit draws
    // must match. Setting it loads the theme again; a settings file that
    // asked for it already (the program ships one) spares that.
    if (GtkSettings* settings = gtk_settings_get_default()) {
        gboolean dark = FALSE;
        g_object_get(settings, "gtk-application-prefer-dark-theme", &dark, nullptr);
        if (!dark) g_object_set(settings, "gtk-application-prefer-dark-theme", TRUE, nullptr);
    }
    gUiThread = std::this_thread::get_id();
    BackSurface::probe();
    gQueueSource = g_source_new(&gQueueFuncs, sizeof(GSource));
    // A message may run a modal loop, which must still get the posts that end it.
    g_source_set_can_recurse(gQueueSource, TRUE);
    g_source_attach(gQueueSource, nullptr);
    gWarmSource = g_source_new(&gWarmFuncs, sizeof(GSource));
    // Below posts and input, above the toolkit's layout and paint (110, 120):
    // the first paint comes once the pages are in.
    g_source_set_priority(gWarmSource, G_PRIORITY_HIGH_IDLE + 5);
    g_source_attach(gWarmSource, nullptr);
    gInitialized = true;
    return true;
}

bool isUiThread() { return gInitialized && std::this_thread::get_id() == gUiThread; }

bool registerClass(const char* name, WindowProc proc) {
    if (name == nullptr || *name == '\0' || proc == nullptr) return false;
    std::lock_guard<std::mutex> lock(gRegistryMutex);
    return gClasses.emplace(name, proc).second;
}

bool unregisterClass(const char* name) {
    if (name == nullptr) return false;
    std::lock_guard<std::mutex> lock(gRegistryMutex);
    return gClasses.erase(name) != 0;
}

bool isClassRegistered(const char* name) {
    if (name == nullptr) return false;
    std::lock_guard<std::mutex> lock(gRegistryMutex);
    return gClasses.count(name) != 0;
}

WindowHandle createWindow(const WindowDesc& d) {
    if (!isUiThread()) return nullptr;
    WindowProc proc = d.proc;
    std::string className;
    if (d.className != nullptr) {
        std::lock_guard<std::mutex> lock(gRegistryMutex);
        auto it = gClasses.find(d.className);
        if (it == gClasses.end()) return nullptr;
        className = it->first;
        if (proc == nullptr) proc = it->second;
    }
    if (d.parent != nullptr && !isWindow(d.parent)) return nullptr;
    auto* w = new WindowObject;
    // Clicks pair as the desktop's setting says, as the toolkit's own timing of them does.
    w->clicks.setDoubleClickTime(doubleClickTime());
    w->proc = proc != nullptr ? proc : defaultWindowProc;
    w->parent = d.parent;
    w->controlId = d.controlId;
    w->className = className;
    w->overlay = gtk_overlay_new();
    g_object_ref_sink(w->overlay);
    w->area = gtk_drawing_area_new();
    gtk_widget_set_size_request(w->area, 1, 1);
    gtk_widget_set_can_focus(w->area, TRUE);
    gtk_widget_add_events(w->area, GDK_BUTTON_PRESS_MASK | GDK_BUTTON_RELEASE_MASK |
                                       GDK_POINTER_MOTION_MASK | GDK_SCROLL_MASK |
                                       GDK_SMOOTH_SCROLL_MASK | GDK_KEY_PRESS_MASK |
                                       GDK_KEY_RELEASE_MASK | GDK_FOCUS_CHANGE_MASK);
    gtk_container_add(GTK_CONTAINER(w->overlay), w->area);
    w->width = d.clientWidth;
    w->height = d.clientHeight;
    if (w->parent == nullptr) {
        w->toplevel = gtk_window_new(GTK_WINDOW_TOPLEVEL);
        g_object_ref_sink(w->toplevel);
        gtk_window_set_title(GTK_WINDOW(w->toplevel), d.title);
        if (!className.empty()) {
            // Other programs find the window by its class.
            G_GNUC_BEGIN_IGNORE_DEPRECATIONS
            gtk_window_set_wmclass(GTK_WINDOW(w->toplevel), className.c_str(), className.c_str());
            G_GNUC_END_IGNORE_DEPRECATIONS
        }
        gtk_window_set_resizable(GTK_WINDOW(w->toplevel), d.resizable);
        gtk_window_move(GTK_WINDOW(w->toplevel), d.x, d.y);
        gtk_container_add(GTK_CONTAINER(w->toplevel), w->overlay);
        gtk_window_set_default_size(GTK_WINDOW(w->toplevel), d.clientWidth, d.clientHeight);
    } else {
        // Laid over the parent's client area at its place, at its own size.
        w->toplevel = w->parent->toplevel;
        gtk_widget_set_halign(w->overlay, GTK_ALIGN_START);
        gtk_widget_set_valign(w->overlay, GTK_ALIGN_START);
        gtk_widget_set_margin_start(w->overlay, d.x);
        gtk_widget_set_margin_top(w->overlay, d.y);
        w->childX = d.x;
        w->childY = d.y;
        gtk_widget_set_size_request(w->overlay, d.clientWidth > 0 ? d.clientWidth : 1,
                                    d.clientHeight > 0 ? d.clientHeight : 1);
        gtk_overlay_add_overlay(GTK_OVERLAY(w->parent->overlay), w->overlay);
        w->parent->children.push_back(w);
    }
    w->im = gtk_im_multicontext_new();
    g_signal_connect(w->im, "commit", G_CALLBACK(onCommit), w);
    g_signal_connect(w->area, "draw", G_CALLBACK(onDraw), w);
    g_signal_connect(w->area, "size-allocate", G_CALLBACK(onSizeAllocate), w);
    g_signal_connect(w->area, "button-press-event", G_CALLBACK(onButtonPress), w);
    g_signal_connect(w->area, "button-release-event", G_CALLBACK(onButtonRelease), w);
    g_signal_connect(w->area, "motion-notify-event", G_CALLBACK(onMotion), w);
    g_signal_connect(w->area, "scroll-event", G_CALLBACK(onScroll), w);
    g_signal_connect(w->area, "key-press-event", G_CALLBACK(onKey), w);
    g_signal_connect(w->area, "key-release-event", G_CALLBACK(onKey), w);
    g_signal_connect(w->area, "focus-in-event", G_CALLBACK(onFocusIn), w);
    g_signal_connect(w->area, "focus-out-event", G_CALLBACK(onFocusOut), w);
    g_signal_connect(w->area, "grab-broken-event", G_CALLBACK(onGrabBroken), w);
    g_signal_connect(w->area, "event-after", G_CALLBACK(onEventAfter), w);
    if (w->parent == nullptr) {
        g_signal_connect(w->toplevel, "delete-event", G_CALLBACK(onDelete), w);
        g_signal_connect(w->toplevel, "notify::is-active", G_CALLBACK(onActiveChanged), w);
        g_signal_connect(w->toplevel, "window-state-event", G_CALLBACK(onWindowState), w);
        g_signal_connect(w->toplevel, "event-after", G_CALLBACK(onEventAfter), w);
    }
    {
        std::lock_guard<std::mutex> lock(gRegistryMutex);
        w->serial = gNextSerial++;
        gRegistry[w] = w->serial;
    }
    gtk_widget_realize(w->area);
    if (w->parent == nullptr) dropFrameSyncWithoutWindowManager(w->toplevel);
    gtk_im_context_set_client_window(w->im, gtk_widget_get_window(w->area));
    if (w->parent != nullptr && d.visible) gtk_widget_show_all(w->overlay);
    sendMessage(w, kMsgCreate, 0, reinterpret_cast<intptr_t>(&d));
    return w;
}

void destroyWindow(WindowHandle w) {
    if (!isWindow(w) || w->destroying) return;
    w->destroying = true;
    sendMessage(w, kMsgDestroy, 0, 0);
    const std::vector<WindowObject*> children = w->children;
    for (WindowObject* c : children) destroyWindow(c);
    for (auto& [id, t] : w->timers) dropTimer(t);
    w->timers.clear();
    sendMessage(w, kMsgNcDestroy, 0, 0);
    {
        std::lock_guard<std::mutex> lock(gRegistryMutex);
        gRegistry.erase(w);
    }
    if (gFocus == w) {
        // The releases of keys held now go to no window of ours: forget
        // them, or the next press of one reads as a repeat.
        gFocus = nullptr;
        gKeys.clear();
    }
    if (gCapture == w) gCapture = nullptr;
    gWarmer.set(w, nullptr, 0);
    if (gDrawingReadyFor == w) gDrawingReadyFor = nullptr;
    w->backSurface.release();
    g_signal_handlers_disconnect_by_data(w->area, w);
    g_signal_handlers_disconnect_by_data(w->im, w);
    gtk_im_context_set_client_window(w->im, nullptr);
    g_object_unref(w->im);
    if (w->parent != nullptr) {
        auto& siblings = w->parent->children;
        siblings.erase(std::remove(siblings.begin(), siblings.end(), w), siblings.end());
        gtk_widget_destroy(w->overlay);
    } else {
        // A menu opened by the keyboard is otherwise closed while the bar is
        // already out of its window, and GTK then looks for a window it lacks.
        if (w->menuBar != nullptr) gtk_menu_shell_deactivate(GTK_MENU_SHELL(w->menuBar));
        g_signal_handlers_disconnect_by_data(w->toplevel, w);
        gtk_widget_destroy(w->toplevel);
        g_object_unref(w->toplevel);
        // Gone from the screen now, not when the process ends: after the
        // last window nothing runs the loop that would flush it.
        gdk_display_flush(gdk_display_get_default());
    }
    g_object_unref(w->overlay);
    delete w;
}

bool isWindow(WindowHandle w) {
    if (w == nullptr) return false;
    std::lock_guard<std::mutex> lock(gRegistryMutex);
    return gRegistry.count(w) != 0;
}

void showWindow(WindowHandle w, bool show) {
    if (!isWindow(w)) return;
    // Child windows keep their own visibility.
    GtkWidget* outer = w->parent != nullptr ? w->overlay : w->toplevel;
    if (show) {
        // Made now and warmed before the first paint, which then only copies.
        w->backSurface.prepare(w->width, w->height, &gWarmer);
        if (!gDrawingReady && w->parent == nullptr) gDrawingReadyFor = w;
        gtk_widget_show(w->area);
        gtk_widget_show(w->overlay);
        gtk_widget_show(outer);
    } else {
        gtk_widget_hide(outer);
    }
}

WindowHandle getParent(WindowHandle w) { return isWindow(w) ? w->parent : nullptr; }

WindowHandle getTopLevel(WindowHandle w) {
    if (!isWindow(w)) return nullptr;
    while (w->parent != nullptr) w = w->parent;
    return w;
}

uint32_t getControlId(WindowHandle w) { return isWindow(w) ? w->controlId : 0; }

bool isDescendant(WindowHandle ancestor, WindowHandle w) {
    if (!isWindow(w) || ancestor == nullptr) return false;
    for (WindowHandle p = w->parent; p != nullptr; p = p->parent)
        if (p == ancestor) return true;
    return false;
}

void minimizeWindow(WindowHandle w) {
    WindowHandle top = getTopLevel(w);
    if (top == nullptr) return;
    gtk_window_iconify(GTK_WINDOW(top->toplevel));
    setMinimizedState(top, true);
}

void restoreWindow(WindowHandle w) {
    WindowHandle top = getTopLevel(w);
    if (top == nullptr) return;
    gtk_window_deiconify(GTK_WINDOW(top->toplevel));
    setMinimizedState(top, false);
}

bool isMinimized(WindowHandle w) {
    WindowHandle top = getTopLevel(w);
    return top != nullptr && top->minimized;
}

WindowProc setWindowProc(WindowHandle w, WindowProc proc) {
    if (!isWindow(w) || proc == nullptr) return nullptr;
    WindowProc old = w->proc;
    w->proc = proc;
    return old;
}

WindowProc getWindowProc(WindowHandle w) { return isWindow(w) ? w->proc : nullptr; }

intptr_t callWindowProc(WindowProc proc, WindowHandle w, uint32_t m, uintptr_t wp, intptr_t lp) {
    return proc != nullptr ? proc(w, m, wp, lp) : 0;
}

intptr_t defaultWindowProc(WindowHandle, uint32_t m, uintptr_t, intptr_t) {
    return m == kMsgEraseBackground ? 1 : 0;
}

intptr_t sendMessage(WindowHandle w, uint32_t m, uintptr_t wp, intptr_t lp) {
    if (!isWindow(w)) return 0;
    return w->proc(w, m, wp, lp);
}

intptr_t sendMessageFromAnyThread(WindowHandle w, uint32_t m, uintptr_t wp, intptr_t lp) {
    if (isUiThread()) return sendMessage(w, m, wp, lp);
    auto call = std::make_shared<SyncCall>();
    {
        std::lock_guard<std::mutex> lock(gRegistryMutex);
        auto it = gRegistry.find(w);
        if (it == gRegistry.end()) return 0;
        std::lock_guard<std::mutex> queue(gQueueMutex);
        gQueue.push_back({w, it->second, m, wp, lp, call});
        gQueueNonEmpty.store(true);
    }
    g_main_context_wakeup(nullptr);
    // A clock wait, so a stepped clock counts the sender as parked while the
    // UI thread has yet to run it, and may move on for whatever that waits for.
    std::unique_lock<std::mutex> hold(call->lock);
    clock::waitUntil(call->done, hold, clock::kNever, [&] { return call->finished; });
    return call->result;
}

bool postMessage(WindowHandle w, uint32_t m, uintptr_t wp, intptr_t lp) {
    uint64_t serial;
    {
        std::lock_guard<std::mutex> lock(gRegistryMutex);
        auto it = gRegistry.find(w);
        if (it == gRegistry.end()) return false;
        serial = it->second;
    }
    bool first = false;
    {
        std::lock_guard<std::mutex> lock(gQueueMutex);
        gQueue.push_back({w, serial, m, wp, lp});
        // Posts that find the queue waiting for the UI thread ride on the
        // wake-up its first post sent: under a backlog each further wake-up
        // only took the core from the thread that drains it.
        first = !gQueueNonEmpty.exchange(true);
    }
    // Outside the lock: a poster switched out inside the wake-up would hold
    // the UI thread off the queue.
    if (first) g_main_context_wakeup(nullptr);
    return true;
}

void processPending() {
    if (!isUiThread()) return;
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
}

bool runUntil(const std::function<bool()>& done, uint32_t timeoutMs) {
    if (!isUiThread()) return done();
    // Wall time on purpose: this waits for the display server, not for a
    // period of the design.
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!done()) {
        if (std::chrono::steady_clock::now() >= end) return false;
        if (!g_main_context_iteration(nullptr, FALSE)) g_usleep(500);
    }
    return true;
}

void runMessageLoop(const std::function<bool()>& done) {
    if (!isUiThread()) return;
    while (!done()) g_main_context_iteration(nullptr, TRUE);
    // A frame just painted is still in the connection's buffer: the caller
    // may now work a long while (loading modules after the first frame)
    // before a loop would send it.
    gdk_display_flush(gdk_display_get_default());
}

bool setTimer(WindowHandle w, uint32_t id, uint32_t periodMs) {
    if (!isWindow(w)) return false;
    if (periodMs == 0) periodMs = 1;
    // Set again: the same source times the new period from now.
    if (auto it = w->timers.find(id); it != w->timers.end()) {
        it->second->periodNs = uint64_t(periodMs) * 1000000;
        it->second->dueNs = clock::nowNs() + it->second->periodNs;
        return true;
    }
    auto* t = reinterpret_cast<WindowTimer*>(g_source_new(&gTimerFuncs, sizeof(WindowTimer)));
    t->window = w;
    t->id = id;
    t->periodNs = uint64_t(periodMs) * 1000000;
    t->dueNs = clock::nowNs() + t->periodNs;
    // Below input, posts and painting, as timer messages are.
    g_source_set_priority(&t->base, G_PRIORITY_DEFAULT_IDLE);
    g_source_attach(&t->base, nullptr);
    w->timers[id] = t;
    return true;
}

bool killTimer(WindowHandle w, uint32_t id) {
    if (!isWindow(w)) return false;
    auto it = w->timers.find(id);
    if (it == w->timers.end()) return false;
    dropTimer(it->second);
    w->timers.erase(it);
    return true;
}

void getClientSize(WindowHandle w, int* width, int* height) {
    int cw = 0, ch = 0;
    if (isWindow(w)) {
        cw = w->width;
        ch = w->height;
    }
    if (width != nullptr) *width = cw;
    if (height != nullptr) *height = ch;
}

void setClientSize(WindowHandle w, int width, int height) {
    if (!isWindow(w)) return;
    // The client area is the whole of the window's content: no menu or
    // frame of our own around it.
    width = width > 0 ? width : 1;
    height = height > 0 ? height : 1;
    if (w->parent != nullptr) {
        gtk_widget_set_size_request(w->overlay, width, height);
    } else {
        int menuHeight = 0;
        if (w->menuBar) gtk_widget_get_preferred_height(w->menuBar, nullptr, &menuHeight);
        gtk_window_resize(GTK_WINDOW(w->toplevel), width, height + menuHeight);
    }
    // Resizing is synchronous for the callers, as they were written for: the
    // size message arrives before this returns; the server's allocation of
    // the same size later is not told again.
    if (width != w->width || height != w->height) {
        w->width = width;
        w->height = height;
        w->sized = true;
        sendMessage(w, kMsgSize, kSizeRestored, makeLong(width, height));
    }
}

void clientToScreen(WindowHandle w, int* x, int* y) {
    if (!isWindow(w)) return;
    GdkWindow* gw = gtk_widget_get_window(w->area);
    if (gw == nullptr) return;
    int ox = 0, oy = 0;
    gdk_window_get_origin(gw, &ox, &oy);
    *x += ox;
    *y += oy;
}

void screenToClient(WindowHandle w, int* x, int* y) {
    if (!isWindow(w)) return;
    GdkWindow* gw = gtk_widget_get_window(w->area);
    if (gw == nullptr) return;
    int ox = 0, oy = 0;
    gdk_window_get_origin(gw, &ox, &oy);
    *x -= ox;
    *y -= oy;
}

void invalidateRect(WindowHandle w, const Rect* r) {
    if (!isWindow(w)) return;
    if (r == nullptr) gtk_widget_queue_draw(w->area);
    else gtk_widget_queue_draw_area(w->area, r->left, r->top, r->right - r->left, r->bottom - r->top);
    ++w->pendingRects;
}

uint64_t paintCount() { return gPaints; }

int updateRectCount(WindowHandle w) { return isWindow(w) ? w->pendingRects : 0; }
std::vector<Rect> paintRects(WindowHandle w) { return isWindow(w) ? w->paintRects : std::vector<Rect>{}; }
void* paintSurface(WindowHandle w) { return isWindow(w) ? w->paintCr : nullptr; }

void paintPixels(WindowHandle w, const uint32_t* pixels, int width, int height, int stride,
                 const Rect& r) {
    if (!isWindow(w) || w->paintCr == nullptr || pixels == nullptr) return;
    if (w->backSurface.put(w->paintCr, pixels, width, height, stride, r, w->width, w->height)) return;
    cairo_surface_t* s = cairo_image_surface_create_for_data(
        reinterpret_cast<unsigned char*>(const_cast<uint32_t*>(pixels)), CAIRO_FORMAT_RGB24, width, height,
        stride);
    cairo_t* cr = w->paintCr;
    cairo_save(cr);
    cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
    cairo_set_source_surface(cr, s, 0, 0);
    cairo_rectangle(cr, r.left, r.top, r.right - r.left, r.bottom - r.top);
    cairo_fill(cr);
    cairo_restore(cr);
    cairo_surface_destroy(s);
}

void warmBeforePaint(WindowHandle w, void* memory, size_t bytes) {
    if (!isUiThread() || !isWindow(w)) return;
    gWarmer.set(w, memory, bytes);
}

void screenSize(int* width, int* height) {
    int w = 0, h = 0;
    GdkDisplay* d = gdk_display_get_default();
    GdkMonitor* m = d != nullptr ? gdk_display_get_primary_monitor(d) : nullptr;
    if (m == nullptr && d != nullptr) m = gdk_display_get_monitor(d, 0);
    if (m != nullptr) {
        GdkRectangle g;
        gdk_monitor_get_geometry(m, &g);
        w = g.width;
        h = g.height;
    }
    if (width != nullptr) *width = w;
    if (height != nullptr) *height = h;
}

bool readWindowPixels(WindowHandle w, const Rect& r, std::vector<uint32_t>* out) {
    if (!isWindow(w) || r.right <= r.left || r.bottom <= r.top) return false;
    GdkWindow* gw = gtk_widget_get_window(w->area);
    if (gw == nullptr || !gdk_window_is_viewable(gw)) return false;
    gdk_display_sync(gdk_window_get_display(gw));
    int width = r.right - r.left, height = r.bottom - r.top;
    GdkPixbuf* pb = gdk_pixbuf_get_from_window(gw, r.left, r.top, width, height);
    if (pb == nullptr) return false;
    int channels = gdk_pixbuf_get_n_channels(pb), stride = gdk_pixbuf_get_rowstride(pb);
    const guchar* px = gdk_pixbuf_read_pixels(pb);
    out->resize(static_cast<size_t>(width) * height);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            const guchar* p = px + y * stride + x * channels;
            (*out)[static_cast<size_t>(y) * width + x] =
                0xFF000000u | (uint32_t(p[0]) << 16) | (uint32_t(p[1]) << 8) | p[2];
        }
    }
    g_object_unref(pb);
    return true;
}

void setFocus(WindowHandle w) {
    if (!isWindow(w)) return;
    // No window manager may be running: give the X focus directly, unless
    // the window has it already. With the focus following the pointer, taking
    // it passes through a focus-out that would end the press that asked.
    GdkWindow* top = gtk_widget_get_window(w->toplevel);
    if (top != nullptr && !gtk_window_is_active(GTK_WINDOW(w->toplevel))) gdk_window_focus(top, GDK_CURRENT_TIME);
    gtk_widget_grab_focus(w->area);
    gtk_im_context_focus_in(w->im);
    gFocus = w;
}

WindowHandle getFocus() { return gFocus; }

void setCapture(WindowHandle w) {
    if (isWindow(w)) gCapture = w;
}
void releaseCapture() { gCapture = nullptr; }
WindowHandle getCapture() { return gCapture; }

void getPointerPosition(int* x, int* y) {
    int px = 0, py = 0;
    GdkDisplay* d = gdk_display_get_default();
    GdkSeat* seat = d != nullptr ? gdk_display_get_default_seat(d) : nullptr;
    GdkDevice* pointer = seat != nullptr ? gdk_seat_get_pointer(seat) : nullptr;
    if (pointer != nullptr) gdk_device_get_position(pointer, nullptr, &px, &py);
    if (x != nullptr) *x = px;
    if (y != nullptr) *y = py;
}

void warpPointer(int x, int y) {
    GdkDisplay* d = gdk_display_get_default();
    GdkSeat* seat = d != nullptr ? gdk_display_get_default_seat(d) : nullptr;
    GdkDevice* pointer = seat != nullptr ? gdk_seat_get_pointer(seat) : nullptr;
    if (pointer == nullptr) return;
    gdk_device_warp(pointer, gdk_display_get_default_screen(d), x, y);
    gdk_display_flush(d);
}

void* clientWidget(WindowHandle w) { return isWindow(w) ? w->area : nullptr; }

CursorHandle systemCursor(CursorShape shape) {
    static CursorObject cursors[7];
    auto& c = cursors[static_cast<int>(shape)];
    if (c.cursor == nullptr && gInitialized) {
        static const char* names[7] = {"default", "ns-resize", "ew-resize", "nwse-resize",
                                       "pointer", "text", "not-allowed"};
        c.cursor = gdk_cursor_new_from_name(gdk_display_get_default(), names[static_cast<int>(shape)]);
        if (c.cursor == nullptr) c.cursor = gdk_cursor_new_for_display(gdk_display_get_default(), GDK_LEFT_PTR);
        c.system = true;
    }
    return &c;
}

CursorHandle createCursorFromMasks(int width, int height, int hotX, int hotY, const uint8_t* andMask,
                                   const uint8_t* xorMask) {
    if (!gInitialized || width <= 0 || height <= 0 || width % 8 != 0) return nullptr;
    cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height);
    cairo_surface_flush(s);
    auto* data = cairo_image_surface_get_data(s);
    int stride = cairo_image_surface_get_stride(s);
    for (int y = 0; y < height; ++y) {
        auto* row = reinterpret_cast<uint32_t*>(data + y * stride);
        for (int x = 0; x < width; ++x) {
            int byte = y * (width / 8) + x / 8, bit = 7 - x % 8;
            bool a = (andMask[byte] >> bit) & 1, xr = (xorMask[byte] >> bit) & 1;
            row[x] = a ? 0u : (xr ? 0xFFFFFFFFu : 0xFF000000u);
        }
    }
    cairo_surface_mark_dirty(s);
    auto* c = new CursorObject;
    c->cursor = gdk_cursor_new_from_surface(gdk_display_get_default(), s, hotX, hotY);
    cairo_surface_destroy(s);
    return c;
}

void destroyCursor(CursorHandle c) {
    if (c == nullptr || c->system) return;
    if (c->cursor != nullptr) g_object_unref(c->cursor);
    delete c;
}

void setWindowCursor(WindowHandle w, CursorHandle c) {
    if (!isWindow(w) || w->cursor == c) return;
    w->cursor = c;
    GdkWindow* gw = gtk_widget_get_window(w->area);
    if (gw != nullptr) gdk_window_set_cursor(gw, c != nullptr ? c->cursor : nullptr);
}

CursorHandle windowCursor(WindowHandle w) { return isWindow(w) ? w->cursor : nullptr; }

bool isKeyDown(uint32_t vk) { return gKeys.isDown(vk); }

void setInputMethodArea(WindowHandle w, const Rect& caret) {
    if (!isWindow(w) || w->im == nullptr) return;
    GdkRectangle r{caret.left, caret.top, caret.right - caret.left, caret.bottom - caret.top};
    gtk_im_context_set_cursor_location(w->im, &r);
}

void resetInputMethod(WindowHandle w) {
    if (!isWindow(w) || w->im == nullptr) return;
    gtk_im_context_reset(w->im);
}

namespace testing {

uint64_t nextTimerDueNs() {
    uint64_t due = clock::kNever;
    if (!isUiThread()) return due;
    std::lock_guard<std::mutex> lock(gRegistryMutex);
    for (const auto& [w, serial] : gRegistry)
        for (const auto& [id, t] : w->timers) due = std::min(due, t->dueNs);
    return due;
}

uint64_t backSurfaceSerial(WindowHandle w) { return isWindow(w) ? w->backSurface.serial() : 0; }

}  // namespace testing

uint32_t doubleClickTime() {
    gint ms = 400;
    GtkSettings* s = gtk_settings_get_default();
    if (s != nullptr) g_object_get(s, "gtk-double-click-time", &ms, nullptr);
    return static_cast<uint32_t>(ms);
}

}  // namespace platform::window

namespace platform::window {

namespace {

std::string mnemonicText(const char* label) {
    std::string out;
    for (const char* p = label; *p; ++p) {
        if (*p == '&' && p[1] == '&') { out += '&'; ++p; }
        else if (*p == '&') out += '_';
        else if (*p == '_') out += "__";
        else out += *p;
    }
    return out;
}

void onMenuActivate(GtkMenuItem* item, gpointer data) {
    auto* w = static_cast<WindowHandle>(data);
    const auto id = static_cast<uint32_t>(GPOINTER_TO_UINT(g_object_get_data(G_OBJECT(item), "kasmo-id")));
    if (isWindow(w)) postMessage(w, kMsgCommand, id, 0);
}

GtkWidget* itemLabelWidget(GtkWidget* item) {
    return static_cast<GtkWidget*>(g_object_get_data(G_OBJECT(item), "kasmo-label"));
}

void applyItemState(WindowHandle w, GtkWidget* item, const WindowObject::MenuItemRecord& record, bool relabel) {
    gtk_widget_set_sensitive(item, record.enabled);
    // Setting the mark activates a check item: that is no command.
    g_signal_handlers_block_by_func(item, reinterpret_cast<gpointer>(onMenuActivate), w);
    gtk_check_menu_item_set_active(GTK_CHECK_MENU_ITEM(item), record.checked);
    g_signal_handlers_unblock_by_func(item, reinterpret_cast<gpointer>(onMenuActivate), w);
    if (relabel)
        gtk_label_set_text_with_mnemonic(GTK_LABEL(itemLabelWidget(item)), mnemonicText(record.label.c_str()).c_str());
}

// The items of a menu on its first opening: styling and sizing every item of
// every menu is much of a window's start, and most menus open late or never.
void buildMenuItems(WindowHandle w, GtkWidget* menu) {
    auto pending = w->unbuiltMenus.find(menu);
    if (pending == w->unbuiltMenus.end()) return;
    const std::vector<uint32_t> ids = std::move(pending->second);
    w->unbuiltMenus.erase(pending);
    for (uint32_t id : ids) {
        auto record = w->menuItems.find(id);
        if (id == 0 || record == w->menuItems.end()) {
            GtkWidget* separator = gtk_separator_menu_item_new();
            gtk_menu_shell_append(GTK_MENU_SHELL(menu), separator);
            gtk_widget_show(separator);
            continue;
        }
        // A check item draws its mark only when checked: every item may be one.
        GtkWidget* item = gtk_check_menu_item_new();
        GtkWidget* row = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 24);
        GtkWidget* label = gtk_label_new(nullptr);
        gtk_label_set_xalign(GTK_LABEL(label), 0);
        GtkWidget* keys = gtk_label_new(record->second.keys.c_str());
        gtk_label_set_xalign(GTK_LABEL(keys), 1);
        gtk_widget_set_hexpand(keys, TRUE);
        gtk_style_context_add_class(gtk_widget_get_style_context(keys), "accelerator");
        gtk_box_pack_start(GTK_BOX(row), label, FALSE, FALSE, 0);
        gtk_box_pack_end(GTK_BOX(row), keys, TRUE, TRUE, 0);
        gtk_container_add(GTK_CONTAINER(item), row);
        g_object_set_data(G_OBJECT(item), "kasmo-id", GUINT_TO_POINTER(id));
        g_object_set_data(G_OBJECT(item), "kasmo-label", label);
        g_signal_connect(item, "activate", G_CALLBACK(onMenuActivate), w);
        applyItemState(w, item, record->second, true);
        gtk_menu_shell_append(GTK_MENU_SHELL(menu), item);
        gtk_widget_show_all(item);
        record->second.item = item;
    }
}

// On the menu's own show, before its popup is sized: items made and labels
// changed here size the menu. The top item's "select" comes after the popup
// is placed.
void onMenuShow(GtkWidget* menu, gpointer data) {
    auto* w = static_cast<WindowHandle>(data);
    if (!isWindow(w)) return;
    buildMenuItems(w, menu);
    sendMessage(w, kMsgInitMenu, 0, 0);
}

// A label as the menu shows it: "&&" is an ampersand, "&" marks the mnemonic.
std::string shownLabel(const std::string& label) {
    std::string out;
    for (size_t i = 0; i < label.size(); ++i) {
        if (label[i] != '&') out += label[i];
        else if (i + 1 < label.size() && label[i + 1] == '&') out += label[++i];
    }
    return out;
}

}  // namespace

bool setMenuBar(WindowHandle w, const std::vector<MenuSpec>& menus) {
    if (!isWindow(w) || w->parent != nullptr || w->menuBar != nullptr) return false;
    // Items are check items: only a checked one shows its mark.
    static GtkCssProvider* marks = [] {
        GtkCssProvider* css = gtk_css_provider_new();
        gtk_css_provider_load_from_data(css, "menu menuitem check:not(:checked) { -gtk-icon-source: none; border-color: transparent; "
                                        "background: none; box-shadow: none; }", -1, nullptr);
        gtk_style_context_add_provider_for_screen(gdk_screen_get_default(), GTK_STYLE_PROVIDER(css),
                                                  GTK_STYLE_PROVIDER_PRIORITY_USER);
        return css;
    }();
    (void)marks;
    GtkWidget* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
    GtkWidget* bar = gtk_menu_bar_new();
    for (const MenuSpec& menu : menus) {
        GtkWidget* top = gtk_menu_item_new_with_mnemonic(mnemonicText(menu.title).c_str());
        GtkWidget* sub = gtk_menu_new();
        g_signal_connect(sub, "show", G_CALLBACK(onMenuShow), w);
        std::vector<uint32_t>& ids = w->unbuiltMenus[sub];
        for (const MenuItemSpec& spec : menu.items) {
            if (spec.id == 0 || !spec.label || !*spec.label) {
                ids.push_back(0);
                continue;
            }
            ids.push_back(spec.id);
            WindowObject::MenuItemRecord& record = w->menuItems[spec.id];
            record.label = spec.label;
            record.keys = spec.keys ? spec.keys : "";
        }
        gtk_menu_item_set_submenu(GTK_MENU_ITEM(top), sub);
        gtk_menu_shell_append(GTK_MENU_SHELL(bar), top);
    }
    g_object_ref(w->overlay);
    gtk_container_remove(GTK_CONTAINER(w->toplevel), w->overlay);
    gtk_box_pack_start(GTK_BOX(box), bar, FALSE, FALSE, 0);
    gtk_box_pack_start(GTK_BOX(box), w->overlay, TRUE, TRUE, 0);
    g_object_unref(w->overlay);
    gtk_container_add(GTK_CONTAINER(w->toplevel), box);
    gtk_widget_show_all(bar);
    gtk_widget_show(box);
    w->menuBar = bar;
    int menuHeight = 0;
    gtk_widget_get_preferred_height(bar, nullptr, &menuHeight);
    gtk_window_resize(GTK_WINDOW(w->toplevel), std::max(w->width, 1), std::max(w->height, 1) + menuHeight);
    return true;
}

bool hasMenuItem(WindowHandle w, uint32_t id) { return isWindow(w) && w->menuItems.count(id) != 0; }

bool setMenuItemState(WindowHandle w, uint32_t id, bool enabled, bool checked, const char* label) {
    if (!hasMenuItem(w, id)) return false;
    WindowObject::MenuItemRecord& record = w->menuItems[id];
    record.enabled = enabled;
    record.checked = checked;
    if (label) record.label = label;
    if (record.item) applyItemState(w, record.item, record, label != nullptr);
    return true;
}

bool menuItemEnabled(WindowHandle w, uint32_t id) { return hasMenuItem(w, id) && w->menuItems[id].enabled; }

std::string menuItemLabel(WindowHandle w, uint32_t id) {
    if (!hasMenuItem(w, id)) return {};
    return shownLabel(w->menuItems[id].label);
}

bool openMenu(WindowHandle w, int index) {
    if (!isWindow(w) || !w->menuBar) return false;
    GList* children = gtk_container_get_children(GTK_CONTAINER(w->menuBar));
    GtkWidget* top = static_cast<GtkWidget*>(g_list_nth_data(children, static_cast<guint>(index)));
    g_list_free(children);
    if (!top) return false;
    gtk_menu_shell_select_item(GTK_MENU_SHELL(w->menuBar), top);
    return true;
}

void setKeyFilter(std::function<bool(WindowHandle, uint32_t, uint32_t, uint32_t)> filter) {
    gKeyFilter = std::move(filter);
}

void setCloseAsSysCommand(WindowHandle w, bool on) {
    if (isWindow(w)) w->closeAsCommand = on;
}

WindowHandle findWindowByClass(const char* className) {
    if (!className) return nullptr;
    std::lock_guard<std::mutex> lock(gRegistryMutex);
    WindowHandle found = nullptr;
    uint64_t serial = UINT64_MAX;
    for (auto& [w, s] : gRegistry)
        if (w->parent == nullptr && !w->destroying && strcasecmp(w->className.c_str(), className) == 0 && s < serial) {
            found = w;
            serial = s;
        }
    return found;
}

bool isWindowVisible(WindowHandle w) {
    return isWindow(w) && gtk_widget_get_visible(w->parent ? w->overlay : w->toplevel);
}

// The shown windows that stand over parent (dialogs and boxes opened over
// it, and theirs in turn) are presented again above it.
static void presentTransientsOf(GtkWindow* parent) {
    GList* all = gtk_window_list_toplevels();
    for (GList* i = all; i; i = i->next) {
        GtkWindow* top = GTK_WINDOW(i->data);
        if (top == parent || gtk_window_get_transient_for(top) != parent || !gtk_widget_get_visible(GTK_WIDGET(top)))
            continue;
        gtk_window_present(top);
        presentTransientsOf(top);
    }
    g_list_free(all);
}

void presentWindow(WindowHandle w) {
    if (!isWindow(w) || w->parent) return;
    showWindow(w, true);
    gtk_window_present(GTK_WINDOW(w->toplevel));
    // Without a window manager nothing keeps a dialog over its window: raised
    // alone, the window would hide the dialog its keys and menus wait on.
    presentTransientsOf(GTK_WINDOW(w->toplevel));
}

Rect windowRect(WindowHandle w) {
    Rect r;
    if (!isWindow(w) || w->parent) return r;
    int x = 0, y = 0, menuHeight = 0;
    gtk_window_get_position(GTK_WINDOW(w->toplevel), &x, &y);
    // From the client size: the server's size lags behind a resize not yet shown.
    if (w->menuBar) gtk_widget_get_preferred_height(w->menuBar, nullptr, &menuHeight);
    return Rect{x, y, x + w->width, y + w->height + menuHeight};
}

void moveWindow(WindowHandle w, int x, int y) {
    if (!isWindow(w)) return;
    if (!w->parent) {
        gtk_window_move(GTK_WINDOW(w->toplevel), x, y);
        return;
    }
    // Margins cannot go below 0: a child scrolled out at the top or left is hidden instead.
    const bool outside = x < 0 || y < 0;
    gtk_widget_set_margin_start(w->overlay, x < 0 ? 0 : x);
    gtk_widget_set_margin_top(w->overlay, y < 0 ? 0 : y);
    w->childX = x;
    w->childY = y;
    if (outside) gtk_widget_set_child_visible(w->overlay, FALSE);
    else gtk_widget_set_child_visible(w->overlay, TRUE);
}

void childPosition(WindowHandle w, int* x, int* y) {
    const bool child = isWindow(w) && w->parent;
    if (x) *x = child ? w->childX : 0;
    if (y) *y = child ? w->childY : 0;
}

// Without a window manager nothing holds the size hints: a client (or a
// script) may shrink the window below them, which the content cannot follow.
// It is given back its least size instead.
static gboolean onToplevelConfigure(GtkWidget* toplevel, GdkEventConfigure* e, gpointer data) {
    auto* w = static_cast<WindowHandle>(data);
    int menuHeight = 0;
    if (w->menuBar) gtk_widget_get_preferred_height(w->menuBar, nullptr, &menuHeight);
    // The toolkit still holds the size it asked for last and would ask for
    // nothing: the window itself is sized.
    if (e->width < w->minWidth || e->height < w->minHeight + menuHeight)
        if (GdkWindow* window = gtk_widget_get_window(toplevel))
            gdk_window_resize(window, std::max(e->width, w->minWidth), std::max(e->height, w->minHeight + menuHeight));
    return FALSE;
}

void setSizeLimits(WindowHandle w, int minWidth, int minHeight, int maxWidth, int maxHeight) {
    if (!isWindow(w) || w->parent) return;
    if (w->minWidth == 0 && w->minHeight == 0)
        g_signal_connect(w->toplevel, "configure-event", G_CALLBACK(onToplevelConfigure), w);
    w->minWidth = minWidth;
    w->minHeight = minHeight;
    int menuHeight = 0;
    if (w->menuBar) gtk_widget_get_preferred_height(w->menuBar, nullptr, &menuHeight);
    GdkGeometry g{};
    g.min_width = minWidth;
    g.min_height = minHeight + menuHeight;
    g.max_width = std::min(maxWidth, 32767);
    g.max_height = std::min(maxHeight, 32767 - menuHeight) + menuHeight;
    gtk_window_set_geometry_hints(GTK_WINDOW(w->toplevel), nullptr, &g,
                                  static_cast<GdkWindowHints>(GDK_HINT_MIN_SIZE | GDK_HINT_MAX_SIZE));
}

bool monitorWorkArea(int x, int y, Rect* out) {
    GdkDisplay* display = gdk_display_get_default();
    if (!display || !out) return false;
    GdkMonitor* monitor = gdk_display_get_monitor_at_point(display, x, y);
    if (!monitor) return false;
    GdkRectangle a;
    gdk_monitor_get_workarea(monitor, &a);
    *out = Rect{a.x, a.y, a.x + a.width, a.y + a.height};
    return true;
}

void setWindowTitle(WindowHandle w, const char* title) {
    if (isWindow(w) && !w->parent) gtk_window_set_title(GTK_WINDOW(w->toplevel), title ? title : "");
}

std::string windowTitle(WindowHandle w) {
    if (!isWindow(w) || w->parent) return {};
    const char* t = gtk_window_get_title(GTK_WINDOW(w->toplevel));
    return t ? t : "";
}

void setWindowIconFromFile(WindowHandle w, const char* pngPath) {
    if (isWindow(w) && !w->parent && pngPath)
        gtk_window_set_icon_from_file(GTK_WINDOW(w->toplevel), pngPath, nullptr);
}

}  // namespace platform::window

#include "platform/window/testing/Xvfb.h"

#include <gdk/gdk.h>
#include <glib.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/prctl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "platform/window/BusyProbes.h"
#include "platform/window/Window.h"

namespace platform::window::testing {

bool Xvfb::start(int width, int height) {
    stop();
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) return false;
    std::string screen = std::to_string(width) + "x" + std::to_string(height) + "x24";
    pid_t pid = fork();
    if (pid < 0) {
        close(fds[0]);
        close(fds[1]);
        return false;
    }
    if (pid == 0) {
        // A test that crashes or aborts skips its exit handlers: the server
        // then ends with it instead of outliving it.
        prctl(PR_SET_PDEATHSIG, SIGTERM);
        // The write end must survive exec; it is the only descriptor passed on.
        int fd = dup(fds[1]);
        std::string fdText = std::to_string(fd);
        int devnull = open("/dev/null", O_RDWR);
        if (devnull >= 0) {
            dup2(devnull, 0);
            dup2(devnull, 1);
            dup2(devnull, 2);
        }
        // No GLX: nothing here draws with OpenGL, and setting up the server's
        // software renderer was most of the CPU a server spent starting.
        execlp("Xvfb", "Xvfb", "-displayfd", fdText.c_str(), "-screen", "0", screen.c_str(),
               "-nolisten", "tcp", "-noreset", "+extension", "XTEST", "-extension", "GLX",
               static_cast<char*>(nullptr));
        _exit(127);
    }
    close(fds[1]);
    pid_ = pid;
    std::string number;
    // The server writes its display number once it accepts clients, as late
    // as a loaded machine makes it; a server that ends first closes the pipe.
    for (;;) {
        pollfd p{fds[0], POLLIN, 0};
        if (poll(&p, 1, -1) <= 0) break;
        char c;
        ssize_t n = read(fds[0], &c, 1);
        if (n <= 0 || c == '\n') break;
        number.push_back(c);
    }
    close(fds[0]);
    if (number.empty()) {
        stop();
        return false;
    }
    display_ = ":" + number;
    setenv("DISPLAY", display_.c_str(), 1);
    return true;
}

void Xvfb::stop() {
    if (pid_ <= 0) return;
    kill(pid_, SIGTERM);
    int status = 0;
    waitpid(pid_, &status, 0);
    pid_ = -1;
    display_.clear();
}

namespace {
Xvfb* gServer = nullptr;
void stopServer() {
    if (gServer != nullptr) gServer->stop();
}
}  // namespace

bool ensureDisplay() {
    static int state = 0;  // 0 untried, 1 ready, 2 failed
    if (state == 0) {
        gServer = new Xvfb;
        state = gServer->start() && initialize() ? 1 : 2;
        // The server is ended by its id when the program exits.
        std::atexit(stopServer);
    }
    return state == 1;
}

namespace {

// Whether the toolkit was handed an X event since its queue was last found
// holding nothing back.
bool gEventsSeen = true;
GdkFilterReturn noteEvent(GdkXEvent*, GdkEvent*, gpointer) {
    gEventsSeen = true;
    return GDK_FILTER_CONTINUE;
}

// GDK keeps the last pointer motion of its queue for the window's next frame,
// which the frame clock starts on a timer of real time, and until then peeks
// past it as if nothing were queued (so do events held while a frame runs).
// An event queued behind such a motion lets it out at once; the marker that
// finds none is taken back.
bool eventHeld(GdkDisplay* display) {
    static bool filtering = false;
    if (!filtering) {
        gdk_window_add_filter(nullptr, &noteEvent, nullptr);
        filtering = true;
    }
    if (!gEventsSeen) return false;
    GdkEvent* marker = gdk_event_new(GDK_NOTHING);
    gdk_display_put_event(display, marker);
    gdk_event_free(marker);
    GdkEvent* first = gdk_display_peek_event(display);
    const bool onlyMarker = first != nullptr && first->type == GDK_NOTHING && first->any.window == nullptr;
    if (first != nullptr) gdk_event_free(first);
    // Otherwise the marker goes out behind what it let out, to no window.
    if (!onlyMarker) return true;
    if (GdkEvent* taken = gdk_display_get_event(display)) gdk_event_free(taken);
    gEventsSeen = false;
    return false;
}

bool inputPending(GdkDisplay* display) {
    if (display == nullptr) return false;
    if (GdkEvent* event = gdk_display_peek_event(display)) {
        gdk_event_free(event);
        return true;
    }
    return gdk_display_has_pending(display) || eventHeld(display);
}

}  // namespace

std::string uiBusy() {
    std::string busy;
    GdkDisplay* display = gdk_display_get_default();
    if (display == nullptr) return busy;
    // A round trip: input another client sent before now is ours to read.
    gdk_display_sync(display);
    if (inputPending(display)) busy += " input";
    bool painting = false;
    GList* tops = gdk_screen_get_toplevel_windows(gdk_display_get_default_screen(display));
    for (GList* t = tops; t != nullptr; t = t->next) {
        GdkWindow* w = GDK_WINDOW(t->data);
        if (!gdk_window_is_viewable(w)) continue;
        if (cairo_region_t* area = gdk_window_get_update_area(w)) {
            // Given back at once: only looked at.
            gdk_window_invalidate_region(w, area, TRUE);
            cairo_region_destroy(area);
            painting = true;
        }
    }
    g_list_free(tops);
    if (painting) busy += " paint";
    return busy + busyProbes();
}

bool settle() {
    if (!isUiThread()) return false;
    // Bounded only so a window that never settles fails its test.
    for (int round = 0; round < 100000; ++round) {
        while (g_main_context_iteration(nullptr, FALSE)) {
        }
        const std::string busy = uiBusy();
        if (busy.empty()) return true;
        // The frame clock paints at its next frame; a probe's work ends by a
        // source of the loop (a chooser's check answers through it).
        if (busy != " input") g_main_context_iteration(nullptr, TRUE);
    }
    return false;
}

void waitUntil(const std::function<bool()>& done) {
    while (!done()) {
        if (g_main_context_iteration(nullptr, FALSE)) continue;
        // Nothing ready: sleep until a source is, or for a moment, as another
        // thread's state wakes no source.
        GSource* nudge = g_timeout_source_new(1);
        g_source_set_callback(nudge, [](gpointer) -> gboolean { return G_SOURCE_REMOVE; }, nullptr, nullptr);
        g_source_attach(nudge, nullptr);
        g_main_context_iteration(nullptr, TRUE);
        g_source_destroy(nudge);
        g_source_unref(nudge);
    }
}

}  // namespace platform::window::testing

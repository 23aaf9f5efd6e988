#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <sys/types.h>

#include "platform/window/Window.h"

// A virtual X display of the test's own: Xvfb on a free display number (it
// picks one and reports it through -displayfd), no window manager. Ended by
// its process id.
namespace platform::window::testing {

class Xvfb {
public:
    Xvfb() = default;
    ~Xvfb() { stop(); }
    Xvfb(const Xvfb&) = delete;
    Xvfb& operator=(const Xvfb&) = delete;

    // Starts the server and points DISPLAY at it; false when it cannot run.
    bool start(int width = 1600, int height = 1200);
    void stop();
    const std::string& display() const { return display_; }
    pid_t pid() const { return pid_; }

private:
    pid_t pid_ = -1;
    std::string display_;
};

// For test programs: one display for the whole program (GTK opens one
// display per process), started on first use and initialised for windows.
// False when no display can be had.
bool ensureDisplay();

// On the UI thread: what it holds undone, after a round trip to the display
// server: " input" when the server has input for it (another client's, e.g.
// xdotool's, sent before the call) or the toolkit keeps a pointer motion for
// its next frame (then let out at once), " paint" when a shown window waits for a
// paint, and the name of each busy probe (BusyProbes.h); "" when
// none of these.
std::string uiBusy();

// On the UI thread: when the earliest window timer falls due on
// platform/clock (kNever: no timer), so a test that steps the clock steps to
// the toolkit's timers too.
uint64_t nextTimerDueNs();

// Which shared back surface a window's paints go through: a new number each
// time one is made (first paint, size change), 0 while it has none.
uint64_t backSurfaceSerial(WindowHandle window);

// In-process tests, on the UI thread: returns once the input the display
// server holds for this process is read and handled, the posts delivered and
// every shown window painted what was invalidated. What a test waits for
// after an act, instead of a fixed time. False when it never settles.
bool settle();

// In-process tests, on the UI thread: runs the loop until done() holds, for
// a state another thread sets (a worker's answer). No deadline of its own:
// the test's time-out bounds it. done() is asked after each dispatch and,
// while the loop has nothing ready, every millisecond.
void waitUntil(const std::function<bool()>& done);

// In-process tests, on the UI thread: asks the top-level the toolkit widget
// is in to close, as a window manager does for its close box
// (WM_DELETE_WINDOW through the display server), and settles. False when
// the widget has no window on the server.
bool requestClose(void* widget);

}  // namespace platform::window::testing

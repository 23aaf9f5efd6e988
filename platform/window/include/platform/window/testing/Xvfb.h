#pragma once

#include <string>
#include <sys/types.h>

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

}  // namespace platform::window::testing

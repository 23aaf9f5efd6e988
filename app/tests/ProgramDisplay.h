#pragma once

// Talking to the test runner and looking at what it shows: its control
// socket (one line out, one line back), xdotool on the test's display, the
// program's windows and the content of the unit's window as pixels.

#include <gdk/gdk.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "testsupport/Command.h"

namespace programtest {

class Control {
public:
    ~Control() {
        if (fd_ >= 0) close(fd_);
    }
    // Once the program listens on path, as long as its start takes on a
    // loaded machine; false when it ended first (running says whether it
    // still runs).
    bool connect(const std::string& path, const std::function<bool()>& running) {
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
        for (;;) {
            fd_ = socket(AF_UNIX, SOCK_STREAM, 0);
            if (::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) return true;
            close(fd_);
            fd_ = -1;
            if (!running()) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }
    std::string ask(const std::string& line) {
        const std::string out = line + "\n";
        if (send(fd_, out.data(), out.size(), MSG_NOSIGNAL) < 0) return "<send failed>";
        std::string answer;
        char c;
        while (read(fd_, &c, 1) == 1 && c != '\n') answer += c;
        return answer;
    }
    // Returns once the program has done all it was asked: "ok", or what kept
    // it busy. uiOnly: once its UI thread has, while a unit's connect or a
    // library job runs on.
    std::string idle(bool uiOnly = false) { return ask(uiOnly ? "idle ui" : "idle"); }
    // Lets ms of the program's clock pass (a period of the design).
    std::string elapse(int ms) { return ask("elapse " + std::to_string(ms)); }

private:
    int fd_ = -1;
};

inline std::string xdotool(const std::string& display, const std::string& args) {
    return testsupport::runCommand("DISPLAY=" + display + " xdotool " + args).output;
}

inline int lineCount(const std::string& text) {
    int n = 0;
    for (char c : text) n += c == '\n';
    return n;
}

// Polls until the condition holds (wall time, bounded): for states only
// another process reports (a file it writes, a request it serves), never
// for what the screen shows.
template <class Done>
bool waitUntil(Done done, int ms) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (!done()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return true;
}

// A visible top-level of the display: its id, name and frame.
struct ShownWindow {
    std::string id;
    std::string name;
    int x = 0, y = 0, width = 0, height = 0;
};

inline std::vector<ShownWindow> shownWindows(const std::string& display) {
    std::vector<ShownWindow> out;
    const std::string ids = xdotool(display, "search --onlyvisible --name '.*'");
    for (size_t at = 0; at < ids.size();) {
        const size_t end = ids.find('\n', at);
        const std::string id = ids.substr(at, end == std::string::npos ? std::string::npos : end - at);
        at = end == std::string::npos ? ids.size() : end + 1;
        if (id.empty()) continue;
        ShownWindow w;
        w.id = id;
        w.name = xdotool(display, "getwindowname " + id);
        if (!w.name.empty() && w.name.back() == '\n') w.name.pop_back();
        const std::string g = xdotool(display, "getwindowgeometry --shell " + id);
        for (size_t p = 0; p < g.size();) {
            const size_t e = g.find('\n', p);
            const std::string line = g.substr(p, e == std::string::npos ? std::string::npos : e - p);
            std::sscanf(line.c_str(), "X=%d", &w.x);
            std::sscanf(line.c_str(), "Y=%d", &w.y);
            std::sscanf(line.c_str(), "WIDTH=%d", &w.width);
            std::sscanf(line.c_str(), "HEIGHT=%d", &w.height);
            p = e == std::string::npos ? g.size() : e + 1;
        }
        out.push_back(w);
    }
    return out;
}

// The unit's window content (its layout's size, under the menu bar) as the
// display shows it now.
class Screen {
public:
    Screen(const std::string& display, int contentWidth, int contentHeight) {
        display_ = gdk_display_open(display.c_str());
        if (!display_) return;
        GdkWindow* root = gdk_screen_get_root_window(gdk_display_get_default_screen(display_));
        shot_ = gdk_pixbuf_get_from_window(root, 0, 0, gdk_window_get_width(root), gdk_window_get_height(root));
        for (const ShownWindow& w : shownWindows(display)) {
            if (w.width < contentWidth || w.height < contentHeight || w.name != "Kasmo Edit") continue;
            left_ = w.x;
            top_ = w.y + w.height - contentHeight;
            menuTop_ = w.y;
            found_ = true;
            break;
        }
    }
    ~Screen() {
        if (shot_) g_object_unref(shot_);
        if (display_) gdk_display_close(display_);
    }
    Screen(const Screen&) = delete;
    Screen& operator=(const Screen&) = delete;

    bool ok() const { return shot_ && found_; }
    // Content and menu-bar points on the screen, for xdotool.
    int screenX(int x) const { return left_ + x; }
    int screenY(int y) const { return top_ + y; }
    int menuY(int y) const { return menuTop_ + y; }
    // Pixels of the content rectangle whose colour passes the test.
    int count(int x, int y, int w, int h, const std::function<bool(int r, int g, int b)>& test) const {
        int n = 0;
        forEach(x, y, w, h, [&](int, int, int r, int g, int b) { n += test(r, g, b) ? 1 : 0; });
        return n;
    }
    // A digest of the content rectangle's pixels: differs when what is shown does.
    uint64_t digest(int x, int y, int w, int h) const {
        uint64_t d = 1469598103934665603ull;
        forEach(x, y, w, h, [&](int, int, int r, int g, int b) {
            d = (d ^ uint64_t(r << 16 | g << 8 | b)) * 1099511628211ull;
        });
        return d;
    }
    // The mean x of the pixels of a content row that pass the test; -1 for none.
    int meanX(int x, int y, int w, const std::function<bool(int r, int g, int b)>& test) const {
        long sum = 0, n = 0;
        forEach(x, y, w, 1, [&](int xx, int, int r, int g, int b) {
            if (test(r, g, b)) sum += xx, ++n;
        });
        return n ? int(sum / n) : -1;
    }

private:
    void forEach(int x, int y, int w, int h, const std::function<void(int, int, int, int, int)>& f) const {
        if (!shot_) return;
        const int stride = gdk_pixbuf_get_rowstride(shot_), channels = gdk_pixbuf_get_n_channels(shot_);
        const int sw = gdk_pixbuf_get_width(shot_), sh = gdk_pixbuf_get_height(shot_);
        const guchar* pixels = gdk_pixbuf_get_pixels(shot_);
        for (int yy = top_ + y; yy < top_ + y + h && yy < sh; ++yy)
            for (int xx = left_ + x; xx < left_ + x + w && xx < sw; ++xx) {
                if (xx < 0 || yy < 0) continue;
                const guchar* p = pixels + yy * stride + xx * channels;
                f(xx - left_, yy - top_, p[0], p[1], p[2]);
            }
    }

    GdkDisplay* display_ = nullptr;
    GdkPixbuf* shot_ = nullptr;
    int left_ = 0, top_ = 0, menuTop_ = 0;
    bool found_ = false;
};

}  // namespace programtest

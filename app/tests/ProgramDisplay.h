#pragma once

// Talking to the test runner and looking at what it shows: its control
// socket (one line out, one line back), xdotool on the test's display, the
// program's windows and the content of the unit's window as pixels.

#include <gdk/gdk.h>
#include <xcb/xcb.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "testsupport/Command.h"
#include "testsupport/Eventually.h"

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
        testsupport::eventually([&] {
            fd_ = socket(AF_UNIX, SOCK_STREAM, 0);
            if (::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) return true;
            close(fd_);
            fd_ = -1;
            return !running();
        });
        return fd_ >= 0;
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

// A runner's answer "ok <item>=<shown>/<unit's> ...": "" when every item
// shows what the unit holds, else each one that does not, or the runner's
// error, or "nothing shown".
inline std::string itemsDisagree(const std::string& answer) {
    if (answer.rfind("ok ", 0) != 0) return answer;
    std::string out;
    int shown = 0;
    size_t at = 3;
    while (at < answer.size()) {
        size_t end = answer.find(' ', at);
        if (end == std::string::npos) end = answer.size();
        const std::string item = answer.substr(at, end - at);
        at = end + 1;
        const size_t eq = item.find('='), slash = item.find('/');
        if (eq == std::string::npos || slash == std::string::npos || slash < eq) return "unreadable: " + answer;
        ++shown;
        if (item.substr(eq + 1, slash - eq - 1) != item.substr(slash + 1)) out += (out.empty() ? "" : " ") + item;
    }
    return shown == 0 ? "nothing shown" : out;
}

// What the inspector of window shows against the unit's block in slot
// ("Drive=45/20": shown/the unit's, in the control's steps).
inline std::string inspectorDisagrees(Control& control, int unit, int slot, int window = 0) {
    return itemsDisagree(control.ask("shown params " + std::to_string(unit) + " " + std::to_string(slot) + " " +
                                     std::to_string(window)));
}

// xdotool's "mousemove --sync" waits for the pointer to move; to where it
// already is it never does, and the wait only ends on xdotool's own
// time-out (seconds). Such a move goes without --sync; every other word of
// args is kept. Moves are followed through the chain, as --window moves are
// through the window's place on the screen.
inline std::string withoutSyncToWherePointerIs(const std::string& display, const std::string& args) {
    std::vector<std::string> words;
    for (size_t at = 0; at < args.size();) {
        const size_t end = args.find(' ', at);
        const size_t stop = end == std::string::npos ? args.size() : end;
        if (stop > at) words.push_back(args.substr(at, stop - at));
        at = stop + 1;
    }
    if (std::find(words.begin(), words.end(), "--sync") == words.end()) return args;
    xcb_connection_t* c = xcb_connect(display.c_str(), nullptr);
    if (xcb_connection_has_error(c)) {
        xcb_disconnect(c);
        return args;
    }
    const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
    int px = -1, py = -1;
    if (xcb_query_pointer_reply_t* r = xcb_query_pointer_reply(c, xcb_query_pointer(c, root), nullptr)) {
        px = r->root_x;
        py = r->root_y;
        std::free(r);
    }
    const auto number = [](const std::string& w, long& out) {
        char* end = nullptr;
        out = std::strtol(w.c_str(), &end, 10);
        return !w.empty() && end && *end == 0;
    };
    std::vector<bool> drop(words.size(), false);
    for (size_t i = 0; i < words.size(); ++i) {
        if (words[i] != "mousemove") continue;
        size_t j = i + 1, sync = 0;
        long window = -1;
        bool plain = true;   // --polar and --screen moves are not followed
        for (; j < words.size() && words[j].rfind("--", 0) == 0; ++j) {
            if (words[j] == "--sync") sync = j;
            else if (words[j] == "--window" && j + 1 < words.size() && number(words[j + 1], window)) ++j;
            else if (words[j] != "--clearmodifiers") plain = false;
        }
        long x = 0, y = 0;
        if (j + 1 >= words.size() || !number(words[j], x) || !number(words[j + 1], y)) break;
        if (!plain) break;
        if (window >= 0) {
            xcb_translate_coordinates_reply_t* t = xcb_translate_coordinates_reply(
                c, xcb_translate_coordinates(c, xcb_window_t(window), root, int16_t(x), int16_t(y)), nullptr);
            if (!t) break;
            x = t->dst_x;
            y = t->dst_y;
            std::free(t);
        }
        if (sync != 0 && x == px && y == py) drop[sync] = true;
        px = int(x);
        py = int(y);
        i = j + 1;
    }
    xcb_disconnect(c);
    if (std::find(drop.begin(), drop.end(), true) == drop.end()) return args;
    std::string out;
    for (size_t i = 0; i < words.size(); ++i) {
        if (drop[i]) continue;
        out += (out.empty() ? "" : " ") + words[i];
    }
    return out;
}

inline std::string xdotool(const std::string& display, const std::string& args) {
    return testsupport::runCommand("DISPLAY=" + display + " xdotool " + withoutSyncToWherePointerIs(display, args))
        .output;
}

inline int lineCount(const std::string& text) {
    int n = 0;
    for (char c : text) n += c == '\n';
    return n;
}

// A visible top-level of the display: its id, name and frame.
struct ShownWindow {
    std::string id;
    std::string name;
    int x = 0, y = 0, width = 0, height = 0;
};

// The atom of a name on the connection; XCB_ATOM_NONE when it cannot be had.
inline xcb_atom_t internAtom(xcb_connection_t* c, const char* name) {
    xcb_intern_atom_reply_t* r =
        xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, static_cast<uint16_t>(std::strlen(name)), name), nullptr);
    const xcb_atom_t a = r ? r->atom : xcb_atom_t(XCB_ATOM_NONE);
    std::free(r);
    return a;
}

// The root and the viewable windows of the display with their names
// (_NET_WM_NAME, else WM_NAME; "" for none) and frames on the screen, each
// level of the tree in stacking order before the levels under it, as
// "xdotool search --onlyvisible --name '.*'" and its getwindowgeometry give them. Asked over one connection of the test's own: a
// look at the screen spawned one xdotool for the list and two per window.
inline std::vector<ShownWindow> shownWindows(const std::string& display) {
    std::vector<ShownWindow> out;
    xcb_connection_t* c = xcb_connect(display.c_str(), nullptr);
    if (xcb_connection_has_error(c)) {
        xcb_disconnect(c);
        return out;
    }
    const auto atom = [c](const char* name) { return internAtom(c, name); };
    const xcb_atom_t netName = atom("_NET_WM_NAME");
    const auto property = [c](xcb_window_t w, xcb_atom_t name, std::string* value) {
        xcb_get_property_reply_t* r =
            xcb_get_property_reply(c, xcb_get_property(c, 0, w, name, XCB_GET_PROPERTY_TYPE_ANY, 0, 4096), nullptr);
        const bool found = r && r->type != XCB_ATOM_NONE;
        if (found)
            value->assign(static_cast<const char*>(xcb_get_property_value(r)),
                          static_cast<size_t>(xcb_get_property_value_length(r)));
        std::free(r);
        return found;
    };
    const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
    const xcb_window_t root = screen->root;
    // The root first, unnamed, as the search starts there.
    out.push_back(ShownWindow{std::to_string(root), "", 0, 0, screen->width_in_pixels, screen->height_in_pixels});
    std::vector<xcb_window_t> level{root};
    while (!level.empty()) {
        std::vector<xcb_window_t> next;
        for (xcb_window_t parent : level) {
            xcb_query_tree_reply_t* tree = xcb_query_tree_reply(c, xcb_query_tree(c, parent), nullptr);
            if (!tree) continue;
            const xcb_window_t* children = xcb_query_tree_children(tree);
            const int count = xcb_query_tree_children_length(tree);
            for (int i = 0; i < count; ++i) {
                const xcb_window_t w = children[i];
                next.push_back(w);
                xcb_get_window_attributes_reply_t* a =
                    xcb_get_window_attributes_reply(c, xcb_get_window_attributes(c, w), nullptr);
                const bool viewable = a && a->map_state == XCB_MAP_STATE_VIEWABLE;
                std::free(a);
                xcb_get_geometry_reply_t* g = viewable ? xcb_get_geometry_reply(c, xcb_get_geometry(c, w), nullptr) : nullptr;
                if (!g) continue;
                ShownWindow shown;
                shown.id = std::to_string(w);
                if (!property(w, netName, &shown.name)) property(w, XCB_ATOM_WM_NAME, &shown.name);
                shown.x = g->x;
                shown.y = g->y;
                shown.width = g->width;
                shown.height = g->height;
                std::free(g);
                if (parent != root) {
                    // From the window's own corner moved by its place in the
                    // parent, as xdotool reckons it.
                    xcb_translate_coordinates_reply_t* t = xcb_translate_coordinates_reply(
                        c, xcb_translate_coordinates(c, w, root, shown.x, shown.y), nullptr);
                    if (t) shown.x = t->dst_x, shown.y = t->dst_y;
                    std::free(t);
                }
                out.push_back(shown);
            }
            std::free(tree);
        }
        level = std::move(next);
    }
    xcb_disconnect(c);
    return out;
}

// Asks a top-level of the display to close, as a window manager does when
// its close box is clicked (the display has none): WM_DELETE_WINDOW sent to
// the window. False when it could not be sent.
inline bool askToClose(const std::string& display, const std::string& id) {
    xcb_connection_t* c = xcb_connect(display.c_str(), nullptr);
    if (xcb_connection_has_error(c) || id.empty()) {
        xcb_disconnect(c);
        return false;
    }
    const auto atom = [c](const char* name) { return internAtom(c, name); };
    xcb_client_message_event_t e{};
    e.response_type = XCB_CLIENT_MESSAGE;
    e.format = 32;
    e.window = static_cast<xcb_window_t>(std::stoul(id));
    e.type = atom("WM_PROTOCOLS");
    e.data.data32[0] = atom("WM_DELETE_WINDOW");
    e.data.data32[1] = XCB_CURRENT_TIME;
    const xcb_void_cookie_t sent =
        xcb_send_event_checked(c, 0, e.window, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char*>(&e));
    xcb_generic_error_t* error = xcb_request_check(c, sent);
    const bool ok = error == nullptr;
    std::free(error);
    xcb_disconnect(c);
    return ok;
}

// The main window's content at its least size, as the runner opens it.
constexpr int kContentWidth = 870;
constexpr int kContentHeight = 640;

// The unit's window content (its layout's size, under the menu bar) as the
// display shows it now; which: the program's windows counted in stacking
// order, the lowest first.
class Screen {
public:
    Screen(const std::string& display, int contentWidth, int contentHeight, int which = 0) {
        display_ = gdk_display_open(display.c_str());
        if (!display_) return;
        GdkWindow* root = gdk_screen_get_root_window(gdk_display_get_default_screen(display_));
        shot_ = gdk_pixbuf_get_from_window(root, 0, 0, gdk_window_get_width(root), gdk_window_get_height(root));
        for (const ShownWindow& w : shownWindows(display)) {
            if (w.width < contentWidth || w.height < contentHeight || w.name != "Kasmo Edit") continue;
            if (which-- > 0) continue;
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

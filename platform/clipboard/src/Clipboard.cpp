/*
 * A clipboard that one thread at a time holds open, backed by an in-process map or by the desktop
 * selection. The calls share one mutex-guarded State, and openClipboard picks the backing for the
 * whole session. In a desktop session, puts and clears touch only a staged copy, which starts from
 * our own last publication if that still holds the selection; closeClipboard publishes it if it
 * changed. Reads try the staged copy first and then, if nothing was changed, another program's
 * selection.
 */
#include "clipboard/Clipboard.h"

#include <map>
#include <mutex>
#include <string>
#include <thread>

#include "Desktop.h"
#include "clipboard/ClipboardTesting.h"

namespace clipboard {
namespace {

constexpr uint32_t kFirstFormatId = 0xC000;
constexpr uint32_t kLastFormatId = 0xFFFF;

struct State {
    std::mutex mutex;
    std::map<std::string, uint32_t> formats;
    std::map<uint32_t, std::string> names;
    std::map<uint32_t, std::vector<uint8_t>> items;
    bool open = false;
    // While set, opening fails for everyone, and even the thread that has the clipboard open no
    // longer counts as its holder.
    bool heldElsewhere = false;
    std::thread::id holder;
    bool inProcessOnly = false;
    // A session on the desktop clipboard: what the holder sees and changes,
    // published when it closes.
    bool desktopSession = false;
    bool emptied = false;
    bool changed = false;
    desktop::Items staged;
};

State& state() {
    static State s;
    return s;
}

bool heldByCaller(const State& s) {
    return s.open && !s.heldElsewhere && s.holder == std::this_thread::get_id();
}

// Ids are dealt out without gaps, so a range check is enough: with two names registered, 0xC000
// and 0xC001 are known and 0xC002 is not.
bool knownFormat(const State& s, uint32_t format) {
    return format == kFormatUnicodeText ||
           (format >= kFirstFormatId && format < kFirstFormatId + s.formats.size());
}

}  // namespace

bool openClipboard() {
    State& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    if (s.heldElsewhere || (s.open && s.holder != std::this_thread::get_id()))
        return false;
    // Opens do not nest: a repeated open keeps the session and its staged changes, and a single
    // close ends it.
    if (s.open)
        return true;
    s.open = true;
    s.holder = std::this_thread::get_id();
    s.desktopSession = !s.inProcessOnly && desktop::active();
    s.emptied = s.changed = false;
    s.staged.clear();
    if (s.desktopSession)
        desktop::owned(&s.staged);
    return true;
}

bool closeClipboard() {
    State& s = state();
    std::unique_lock<std::mutex> lock(s.mutex);
    if (!heldByCaller(s))
        return false;
    s.open = false;
    s.holder = std::thread::id();
    if (s.desktopSession && s.changed) {
        // Copied under the lock, so that publishing can run after it is released.
        desktop::Items items = s.staged;
        auto names = s.names;
        lock.unlock();
        desktop::publish(items, names);
    }
    return true;
}

uint32_t registerClipboardFormat(const char* name) {
    if (!name || !*name)
        return 0;
    State& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    auto it = s.formats.find(name);
    if (it != s.formats.end())
        return it->second;
    uint32_t id = kFirstFormatId + static_cast<uint32_t>(s.formats.size());
    // The range holds 16384 ids; once they are used up a new name gets 0, while names already
    // registered are still found above.
    if (id > kLastFormatId)
        return 0;
    s.formats.emplace(name, id);
    s.names.emplace(id, name);
    return id;
}

bool emptyClipboard() {
    State& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    if (!heldByCaller(s))
        return false;
    if (s.desktopSession) {
        s.staged.clear();
        s.emptied = s.changed = true;
    } else {
        s.items.clear();
    }
    return true;
}

bool setClipboardData(uint32_t format, const void* bytes, size_t size) {
    State& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    // A null pointer is accepted with size 0 and stores an empty item.
    if (!heldByCaller(s) || !knownFormat(s, format) || (size > 0 && !bytes))
        return false;
    const auto* p = static_cast<const uint8_t*>(bytes);
    if (s.desktopSession) {
        s.staged[format].assign(p, p + size);
        s.changed = true;
    } else {
        s.items[format].assign(p, p + size);
    }
    return true;
}

bool getClipboardData(uint32_t format, std::vector<uint8_t>& out) {
    State& s = state();
    std::unique_lock<std::mutex> lock(s.mutex);
    if (!heldByCaller(s))
        return false;
    if (!s.desktopSession) {
        auto it = s.items.find(format);
        if (it == s.items.end())
            return false;
        out = it->second;
        return true;
    }
    if (auto it = s.staged.find(format); it != s.staged.end()) {
        out = it->second;
        return true;
    }
    // After a change, the staged items are the whole clipboard; while we own the selection, they
    // already include what we published.
    if (s.emptied || s.changed || desktop::owned(nullptr))
        return false;
    auto name = s.names.count(format) ? s.names[format] : std::string();
    // Asking the owner runs the main loop: nothing of ours may be locked.
    lock.unlock();
    // Fetched into a local, so that out stays untouched on failure.
    std::vector<uint8_t> got;
    if (!desktop::fetch(format, name, got))
        return false;
    out = std::move(got);
    return true;
}

namespace testing {

// Drops staged changes unpublished; the inProcessOnly choice and a selection already published to
// the desktop stay as they are.
void reset() {
    State& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    s.items.clear();
    s.open = false;
    s.heldElsewhere = false;
    s.holder = std::thread::id();
    s.staged.clear();
    s.desktopSession = s.emptied = s.changed = false;
}

// Takes effect at the next open, since a session keeps the backing it started with.
void useInProcess(bool on) {
    State& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    s.inProcessOnly = on;
}

void holdOpenByOtherProgram(bool held) {
    State& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    s.heldElsewhere = held;
}

}  // namespace testing
}  // namespace clipboard

#include "clipboard/Clipboard.h"

#include <map>
#include <mutex>
#include <string>
#include <thread>

#include "clipboard/ClipboardTesting.h"

namespace clipboard {
namespace {

constexpr uint32_t kFirstFormatId = 0xC000;
constexpr uint32_t kLastFormatId = 0xFFFF;

struct State {
    std::mutex mutex;
    std::map<std::string, uint32_t> formats;
    std::map<uint32_t, std::vector<uint8_t>> items;
    bool open = false;
    bool heldElsewhere = false;
    std::thread::id holder;
};

State& state() {
    static State s;
    return s;
}

bool heldByCaller(const State& s) {
    return s.open && !s.heldElsewhere && s.holder == std::this_thread::get_id();
}

}  // namespace

bool openClipboard() {
    State& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    if (s.heldElsewhere || (s.open && s.holder != std::this_thread::get_id()))
        return false;
    s.open = true;
    s.holder = std::this_thread::get_id();
    return true;
}

bool closeClipboard() {
    State& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    if (!heldByCaller(s))
        return false;
    s.open = false;
    s.holder = std::thread::id();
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
    if (id > kLastFormatId)
        return 0;
    s.formats.emplace(name, id);
    return id;
}

bool setClipboardData(uint32_t format, const void* bytes, size_t size) {
    State& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    if (!heldByCaller(s) || format < kFirstFormatId ||
        format >= kFirstFormatId + s.formats.size() || (size > 0 && !bytes))
        return false;
    const auto* p = static_cast<const uint8_t*>(bytes);
    s.items[format].assign(p, p + size);
    return true;
}

bool getClipboardData(uint32_t format, std::vector<uint8_t>& out) {
    State& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    if (!heldByCaller(s))
        return false;
    auto it = s.items.find(format);
    if (it == s.items.end())
        return false;
    out = it->second;
    return true;
}

namespace testing {

void reset() {
    State& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    s.items.clear();
    s.open = false;
    s.heldElsewhere = false;
    s.holder = std::thread::id();
}

void holdOpenByOtherProgram(bool held) {
    State& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    s.heldElsewhere = held;
}

}  // namespace testing
}  // namespace clipboard

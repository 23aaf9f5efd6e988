/*
 * Collects named yes/no callbacks in one process-wide list and, when asked, runs them in the order
 * they were added.
 */
#include "platform/window/BusyProbes.h"

#include <vector>

namespace platform::window {

namespace {
struct BusyProbe {
    const char* name;
    bool (*busy)();
};
std::vector<BusyProbe>& probes() {
    static std::vector<BusyProbe> list;
    return list;
}
}  // namespace

void addBusyProbe(const char* name, bool (*busy)()) { probes().push_back({name, busy}); }

// Puts a space before each busy name, so idle gives an empty string.
std::string busyProbes() {
    std::string out;
    for (const BusyProbe& p : probes())
        if (p.busy()) out += std::string(" ") + p.name;
    return out;
}

}  // namespace platform::window

#pragma once

// Waits for a state another thread or process reports, in wall time.

#include <chrono>
#include <thread>

namespace testsupport {

// True once p() holds, looked at every millisecond; false when limit passed
// first. A shorter limit is a chance a slow machine may miss, after which the
// test goes another way (a rescan for a missed hot plug), never a check of
// the machine's speed.
template <class Pred>
bool eventually(Pred p, std::chrono::milliseconds limit) {
    const auto giveUp = std::chrono::steady_clock::now() + limit;
    while (!p()) {
        if (std::chrono::steady_clock::now() > giveUp) return p();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

// True once p() holds. The two minutes are no period of the design, only how
// long a loaded machine may take before the state counts as never reached.
template <class Pred>
bool eventually(Pred p) {
    return eventually(p, std::chrono::minutes(2));
}

}  // namespace testsupport

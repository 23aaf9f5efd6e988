#pragma once

// Waits for a state another thread or process reports, in wall time.

#include <chrono>
#include <thread>

namespace testsupport {

// True once p() holds. The two minutes are no period of the design, only how
// long a loaded machine may take before the state counts as never reached.
template <class Pred>
bool eventually(Pred p) {
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::minutes(2);
    while (!p()) {
        if (std::chrono::steady_clock::now() > giveUp) return p();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

}  // namespace testsupport

#pragma once

#include <chrono>
#include <thread>

// Waits in real time (bounded) for a condition that another thread makes true.
template <class Pred>
bool eventually(Pred p) {
    for (int i = 0; i < 4000; ++i) {
        if (p()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return p();
}

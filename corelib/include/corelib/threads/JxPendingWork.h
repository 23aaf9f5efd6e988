#pragma once

#include <atomic>
#include <cstdint>

// Work the process has taken on and not yet finished: jobs waiting for or
// running on its worker threads, and requests waiting for the unit's reply.
// Zero means the program has done all it was asked; a test driver waits for
// that instead of for time to pass.
namespace jxpendingwork {

inline std::atomic<int64_t> gCount{0};

inline void begin() { gCount.fetch_add(1, std::memory_order_acq_rel); }
inline void end() { gCount.fetch_sub(1, std::memory_order_acq_rel); }
inline int64_t count() { return gCount.load(std::memory_order_acquire); }

// One piece of work for as long as it lives.
class Scope {
public:
    Scope() { begin(); }
    ~Scope() { end(); }
    Scope(const Scope&) = delete;
    Scope& operator=(const Scope&) = delete;
};

// A worker's own "has work" state, counted once however much it holds.
class Flag {
public:
    ~Flag() { set(false); }
    void set(bool busy) {
        if (busy == busy_) return;
        busy_ = busy;
        busy ? begin() : end();
    }

private:
    bool busy_ = false;
};

}  // namespace jxpendingwork

#pragma once

#include <cstdint>
#include <memory>

namespace platform {
class Event;
}

// Unnamed manual-reset event, created non-signalled. Any thread may set,
// reset or wait; the object must outlive its waiters. Not copied.
class JxEvent {
public:
    JxEvent();
    virtual ~JxEvent();
    JxEvent(const JxEvent&) = delete;
    JxEvent& operator=(const JxEvent&) = delete;

    void set();
    void reset();
    // True only when signalled within timeoutMs; a negative time-out waits without limit.
    bool wait(int32_t timeoutMs);

private:
    std::unique_ptr<platform::Event> cell_;
};

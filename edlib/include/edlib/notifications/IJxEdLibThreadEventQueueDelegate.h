#pragma once

#include <cstdint>

// Receives the events of a JxEdLibThreadEventQueue, one at a time, on the
// queue's worker thread.
class IJxEdLibThreadEventQueueDelegate {
public:
    virtual ~IJxEdLibThreadEventQueueDelegate() = default;
    virtual void handleThreadEvent(int32_t id, int32_t a, int32_t b, int32_t c) = 0;
};

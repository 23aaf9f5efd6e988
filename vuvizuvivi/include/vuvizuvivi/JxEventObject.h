#pragma once
// An event: set, reset and wait with a limit in milliseconds (0xFFFFFFFF: none).
// Thread-safe; close releases it, after which waits answer false.
#include <cstdint>

namespace platform {
class Event;
}

namespace jxdrv {

class JxEventObject {
public:
    // This system creates its events manual-reset and not signalled.
    explicit JxEventObject(bool initialState = false, bool autoReset = false);
    JxEventObject(const JxEventObject&) = delete;
    JxEventObject& operator=(const JxEventObject&) = delete;
    ~JxEventObject();

    void set();
    void reset();
    // True when signalled within ms.
    bool wait(uint32_t ms);
    // Only when no other thread uses the event any more.
    void close();

private:
    platform::Event** cell_;
};

} // namespace jxdrv

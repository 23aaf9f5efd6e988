#pragma once

#include <cstdint>

#include "app/JxQueue.h"
#include "edlib/notifications/KaUIEvent.h"

// The UI thread's queue; the event and its codes are edlib/notifications/KaUIEvent.h's.
class JxUIEventQueue : public JxQueue<JxUIEvent> {
public:
    static constexpr int32_t kCapacity = 4096;
    JxUIEventQueue() : JxQueue<JxUIEvent>(kCapacity) {}
};

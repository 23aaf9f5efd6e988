#pragma once

#include <cstdint>

#include "app/JxQueue.h"
#include "corelib/JxVariant.h"

// Codes of the application base.
enum : int32_t {
    kJxUIEventMenuCommand = 65536,      // value: the command id (int32)
    kJxUIEventPreferenceChanged = 65537,  // value: {"key", "value"}
    kJxUIEventFileDialogDone = 65538,   // value: {"app" or "vc", "dlgID", "files", "dir"}
};

// One unit of work for the UI thread; the value is deep-copied in and out.
struct JxUIEvent {
    int32_t code = 0;
    JxVariant value;
};

class JxUIEventQueue : public JxQueue<JxUIEvent> {
public:
    static constexpr int32_t kCapacity = 4096;
    JxUIEventQueue() : JxQueue<JxUIEvent>(kCapacity) {}
};

#pragma once

#include <cstdint>

#include "corelib/containers/JxVariant.h"
#include "corelib/text/JxString.h"

// The editor librarian's client (the application): receives the
// notifications the views need, on the thread that caused them.
class IEdLibNotificationDelegate {
public:
    virtual ~IEdLibNotificationDelegate() = default;
    virtual void notify(const JxString& name, const JxVariant& payload, uint32_t context) = 0;
};

// Receives the tuner's readings.
class IEdLibTunerDelegate {
public:
    virtual ~IEdLibTunerDelegate() = default;
    virtual void reservedTunerSlot() {}
    virtual void tunerReading(int32_t note, float cents, uint32_t context) = 0;
};

#pragma once

#include <cstdint>

#include "devicepreset/KasmoDeviceInfo.h"

// What the librarian hands out of the current edit buffer while it holds
// the edit-buffer mutex (IJxEditorLibrarian::lockEditBuffer): the unit's
// device record and where the edited preset sits on the unit. Implemented
// by the edit buffer; valid only until the mutex is released.
class IKasmoEditBufferContext {
public:
    virtual ~IKasmoEditBufferContext() = default;

    // The device record of the unit the edit buffer belongs to.
    virtual const KasmoDeviceInfo& deviceInfo() const = 0;
    // Setlist and preset index of the edited preset; -1 each when unknown.
    virtual int32_t currentSetlistIndex() const = 0;
    virtual int32_t currentPresetIndex() const = 0;
};

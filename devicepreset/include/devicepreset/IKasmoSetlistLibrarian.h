#pragma once

#include <cstdint>

#include "corelib/text/JxString.h"

class JxEdLibModelDefs;
class JxEdLibNotificationCenter;
class IKasmoEditBufferContext;

// What a device setlist asks of the editor librarian it works for. The
// editor librarian implements it next to IJxEditorLibrarian (the lock pair
// has the same signatures in both). Callable from the librarian's worker.
class IKasmoSetlistLibrarian {
public:
    virtual ~IKasmoSetlistLibrarian() = default;

    // Waits without time-out for the edit-buffer mutex; the current edit
    // buffer's context, null when there is none. Pair with unlockEditBuffer.
    virtual IKasmoEditBufferContext* lockEditBuffer() = 0;
    virtual void unlockEditBuffer() = 0;

    // The application name and packed version the librarian was given.
    virtual JxString applicationName() const = 0;
    virtual uint32_t applicationVersion() const = 0;
    // The librarian's notification centre (transfers post their progress on it).
    virtual JxEdLibNotificationCenter& notificationCenter() = 0;
    // The librarian's model definitions, borrowed by every preset made.
    virtual JxEdLibModelDefs* modelDefs() const = 0;
    // Sets (clears) the Librarian service's abort flag; any thread.
    virtual void abortTransfers() = 0;
    virtual void resetAbortTransfers() = 0;
    // How a stereo impulse response becomes the unit's mono one: 0 left
    // channel, 1 right, 2 the average (the application's "StereoIRImport").
    virtual int32_t irImportMode() const { return 0; }
};

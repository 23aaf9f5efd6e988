#pragma once

#include <cstdint>

#include "corelib/JxString.h"

class CorvaneSymbolTable;
class JxEdLibNotificationCenter;
class JxEdLibModelDefs;

// What an edit-buffer context borrows from the editor librarian that owns it:
// where it posts, the model definitions, the application identity written
// into saved files and the undo barrier for changes made on the unit.
class IKasmoEditBufferOwner {
public:
    virtual ~IKasmoEditBufferOwner() = default;
    virtual JxEdLibNotificationCenter* notificationCenter() = 0;
    virtual JxEdLibModelDefs* modelDefs() = 0;   // may be null
    // The application's symbol table; "OFFLINE", never attached to a unit,
    // reads the built-in new preset with it. May be null.
    virtual CorvaneSymbolTable* symbolTable() { return nullptr; }
    virtual JxString applicationName() = 0;
    virtual uint32_t applicationVersion() = 0;
    // Called with none of the context's locks held.
    virtual void recordHardwareChange() = 0;
};

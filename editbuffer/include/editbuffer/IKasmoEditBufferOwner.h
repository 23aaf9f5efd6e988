#pragma once

#include <cstdint>

#include "corelib/containers/JxBuffer.h"
#include "corelib/text/JxString.h"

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
    // The librarian's in-process clipboard store: a value and bytes kept
    // under a format name. get with data null reads the value alone; status
    // negative when nothing is kept under the name.
    virtual int32_t getClipboardData(const JxString& name, int32_t& value, JxBuffer* data) {
        (void)name; (void)value; (void)data;
        return -502;
    }
    virtual int32_t setClipboardData(const JxString& name, int32_t value, const JxBuffer& data) {
        (void)name; (void)value; (void)data;
        return -501;
    }
    // Called with none of the context's locks held.
    virtual void recordHardwareChange() = 0;
};

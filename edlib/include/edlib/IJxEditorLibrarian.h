#pragma once

#include <cstdint>

#include "corelib/JxBuffer.h"
#include "corelib/JxString.h"
#include "corelib/JxVariant.h"

// The edit buffer's context as the librarian hands it out under its mutex.
// Only the pointer crosses this interface here; the edit buffer defines it.
class IKasmoEditBufferContext;

// The librarian operations that the undo manager calls: locking the edit
// buffer and the edit operations it replays records through. Implemented by
// the editor librarian; callable from any thread.
class IJxEditorLibrarian {
public:
    // Flags bit marking a call as an undo or redo replay: the operation then
    // records no new undo entry.
    static constexpr uint32_t kReplayFlag = 0x40000000;

    virtual ~IJxEditorLibrarian() = default;

    // Waits without time-out for the librarian's edit-buffer mutex (the
    // owning thread may take it again) and returns the current context, null
    // when there is no edit buffer. Each lock needs its unlockEditBuffer on
    // the same thread.
    virtual IKasmoEditBufferContext* lockEditBuffer() = 0;
    virtual void unlockEditBuffer() = 0;

    // Edit operations. Each takes the edit-buffer mutex, works on the current
    // edit buffer and returns 0 or more when done, -8002 without an edit
    // buffer, or another negative status from the edit buffer or the unit.
    // Nothing is recorded for undo when flags carry kReplayFlag.

    // A block parameter, or the block's model for the parameter "@model".
    virtual int32_t setParamValue(int32_t dsp, const JxVariant& group, const JxVariant& paramID,
                                  const JxVariant& value, uint32_t flags) = 0;
    // A global device setting.
    virtual int32_t setDeviceSetting(const JxVariant& paramID, const JxVariant& value,
                                     uint32_t flags) = 0;
    // Moves a signal-flow item to a target location.
    virtual int32_t moveBlock(int32_t dsp, const JxVariant& item, const JxVariant& target,
                              uint32_t flags) = 0;
    // Adds an item at a target location.
    virtual int32_t insertBlock(int32_t dsp, const JxVariant& item, const JxVariant& target,
                                uint32_t flags) = 0;
    // Clears the item at a location.
    virtual int32_t removeBlock(int32_t dsp, const JxVariant& item, uint32_t flags) = 0;
    // Replaces the edit buffer's preset with the one held in the bytes.
    virtual int32_t setPresetData(const JxBuffer& preset) = 0;
    // Loads a preset from a file or device locator into the edit buffer.
    virtual int32_t loadPreset(const JxString& locator, uint32_t flags) = 0;
    // Clears every block (-3 where the device has no such operation).
    virtual int32_t clearAllBlocks() = 0;
    // Sets the edit buffer's modified flag; nothing without an edit buffer.
    virtual void setPresetModified(bool modified) = 0;
};

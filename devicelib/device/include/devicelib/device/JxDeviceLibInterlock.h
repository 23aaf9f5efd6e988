#pragma once

#include <cstdint>

#include "corelib/text/JxString.h"

// Keeps two programs of one user from driving units of one family at once: a
// lock on the first 100 bytes of a per-family file in the device library's
// folder. The lock belongs to the open file and ends with the process; the
// file stays on disk.
class JxDeviceLibInterlock {
public:
    JxDeviceLibInterlock() = default;
    JxDeviceLibInterlock(const JxDeviceLibInterlock&) = delete;
    JxDeviceLibInterlock& operator=(const JxDeviceLibInterlock&) = delete;

    virtual ~JxDeviceLibInterlock();
    virtual int32_t release();
    // 0 locked, -9115 held elsewhere, -9116 the file cannot be made or
    // opened, or the folder's failure.
    virtual int32_t lock();
    virtual int32_t unlock();
    virtual int32_t folderPath(JxString& out);
    virtual int32_t lockFilePath(JxString& out);

    int32_t acquire(int32_t familyId, const JxString& name);
    int32_t familyId() const { return familyId_; }
    const JxString& name() const { return name_; }
    bool isLocked() const { return state_ != nullptr && state_->locked; }

private:
    struct LockState {
        bool locked = false;
        int file = -1;
    };
    LockState* state_ = nullptr;
    JxString name_;
    int32_t familyId_ = -1;
};

// The interlock family of a model id: its family id and lock file name, or
// false when the model has none.
bool interlockFamilyOf(uint32_t modelId, int32_t& familyId, const char*& fileName);

// UTF-8 to 16-bit units, one unit per sequence (the code point's low 16
// bits, no surrogates), into a buffer of 32768 units: at most 32767 units and
// a terminating zero. A stray continuation byte ends the text after one zero
// unit; a sequence cut short by the text's end ends it too. Returns the
// units before the terminator.
inline constexpr uint32_t kUtf8ToWideBufferUnits = 32768;
uint32_t utf8ToWide(uint16_t* out, const char* text);

#pragma once

#include <cstdint>

#include "corelib/containers/JxArray.h"
#include "corelib/containers/JxBuffer.h"
#include "corelib/containers/JxVariant.h"
#include "corelib/text/JxString.h"
#include "edlib/presets/JxEdLibPresetV5.h"

// A named, ordered list of presets for one device model, read and written as
// "JxSetlist" file envelopes (version 2 written, 1 and 2 read). Owns its
// presets; a null entry is an empty slot. Device setlists derive from it and
// supply the device checks and the preset factory. Not locked: one thread at
// a time. Container allocation failures throw eJxException 1.
class JxSetlist {
public:
    static constexpr uint32_t kEnvelopeVersion = 2;

    JxSetlist(const JxString& application, uint32_t appVersion, int32_t deviceId,
              uint32_t deviceVersion);
    JxSetlist(const JxSetlist&) = delete;
    JxSetlist& operator=(const JxSetlist&) = delete;
    virtual ~JxSetlist();   // deletes every preset

    virtual void setDevice(int32_t deviceId, uint32_t deviceVersion);
    virtual bool isSupportedDevice(int32_t deviceId) const = 0;
    virtual bool isSupportedDeviceVersion(uint32_t deviceVersion) const = 0;
    // toVariant, then (only when every slot converted) the envelope, zlib
    // compressed when compress is set. out is written only on success.
    virtual int32_t writeToBuffer(JxBuffer& out, JxVariant& info, bool compress);
    // Reads a "JxSetlist" envelope: envelope statuses, and -8317 as soon as
    // the text shows more than 128 slots; -8307 another schema;
    // version 1 through this class's fromVariant, 2 through the virtual one;
    // other versions -1.
    virtual int32_t readFromBuffer(const JxBuffer& in, JxVariant& info);
    // payload {"meta": {"name"}, "presets": [...]}, meta the envelope meta,
    // info {"name", "type": 1, "presetResults": [{"name", "result"}], "result"}.
    // Returns the first failing slot's status (0 when all converted, -1 for a
    // setlist without slots); a failed slot is written as {} but the status
    // then keeps the setlist from being written.
    virtual int32_t toVariant(JxVariant& payload, JxVariant& meta, JxVariant& info);
    // Reads the slots of payload "presets". With meta (not null) the device is
    // checked (-8309, -8310) and the read slots replace the setlist's;
    // without, they are appended. Any failure (-1 for no slots, -8317 for
    // more than 128, -8318 for a slot that is neither a preset nor empty, a
    // preset's status) leaves the presets, the name and the device as they were. A
    // preset that reads with -8312 is kept with its skip flag set.
    virtual int32_t fromVariant(const JxVariant& payload, const JxVariant& meta, JxVariant& info);
    // A new empty preset for this setlist's device; the caller owns it.
    virtual JxEdLibPresetV5* createPreset() = 0;

    // The first slot's preset; null when the list is empty or the slot is.
    JxEdLibPresetV5* getFirstPreset() const;
    // Deletes every preset and empties both arrays.
    void deletePresets();

    const JxString& name() const { return name_; }
    void setName(const JxString& name) { name_ = name; }
    const JxString& application() const { return application_; }
    uint32_t appVersion() const { return appVersion_; }
    int32_t deviceId() const { return deviceId_; }
    uint32_t deviceVersion() const { return deviceVersion_; }
    // Slots (owned preset pointers, null for empty) and their skip flags, one
    // per slot; callers that add slots append to both.
    JxArray<JxEdLibPresetV5*>& presets() { return presets_; }
    const JxArray<JxEdLibPresetV5*>& presets() const { return presets_; }
    JxArray<bool>& skipFlags() { return skipFlags_; }
    const JxArray<bool>& skipFlags() const { return skipFlags_; }

private:
    JxString name_;
    JxString application_;
    uint32_t appVersion_;
    int32_t deviceId_;
    uint32_t deviceVersion_;
    JxArray<JxEdLibPresetV5*> presets_{8};
    JxArray<bool> skipFlags_{8};
};

#pragma once

#include <cstdint>

#include "corelib/containers/JxArray.h"
#include "corelib/containers/JxBuffer.h"
#include "corelib/containers/JxVariant.h"
#include "corelib/text/JxString.h"
#include "edlib/edits/JxBlockRef.h"
#include "edlib/edits/JxParamRef.h"

// The librarian's role for views that show the edit buffer and the unit:
// reads only. Callable from any thread; each call takes the librarian's
// edit-buffer mutex itself. A negative status leaves out empty or null;
// -3 where the librarian has no such query, -8002 without an edit buffer.
class IJxUnitState {
public:
    virtual ~IJxUnitState() = default;

    // Whether the unit is connected and its edit buffer is in step with it.
    virtual bool isDeviceReady() { return false; }
    // A value of the edit buffer's preset (-4 when it has none).
    virtual int32_t getParamValue(int32_t dsp, const JxVariant& group, const JxVariant& paramID, JxVariant& out) {
        (void)dsp; (void)group; (void)paramID; out.setNull();
        return -3;
    }
    // The same read by its block and parameter.
    int32_t getParamValue(const JxBlockRef& block, const JxParamRef& param, JxVariant& out) {
        return getParamValue(block.dsp(), JxVariant(block.groupName()), JxVariant(param.id()), out);
    }
    // How many values a parameter can take.
    virtual int32_t getParamValueCount(int32_t dsp, const JxVariant& group, const JxVariant& paramID,
                                       int32_t& out) {
        (void)dsp; (void)group; (void)paramID; out = 0;
        return -3;
    }
    // The parameter keys of a group; option not 0 adds the attributes.
    virtual int32_t getParamList(int32_t dsp, const JxVariant& group, JxVariantArray& out, int32_t option) {
        (void)dsp; (void)group; (void)out; (void)option;
        return -3;
    }
    int32_t getParamList(int32_t dsp, const JxVariant& group, JxVariantArray& out) {
        return getParamList(dsp, group, out, 0);
    }
    // The keys of the signal flow's items present in the edit buffer.
    virtual int32_t getSignalFlowItems(int32_t dsp, JxVariantArray& out) { (void)dsp; (void)out; return -3; }
    // The same of the unit's one signal flow.
    int32_t getSignalFlowItems(JxVariantArray& out) { return getSignalFlowItems(0, out); }
    // A global device setting as last read from the unit.
    virtual int32_t getDeviceSetting(const JxVariant& paramID, JxVariant& out) { (void)paramID; out.setNull(); return -3; }
    // The model catalogue: every model, one model, one parameter of a model.
    virtual int32_t getModelList(JxVariantArray& out) { (void)out; return -3; }
    virtual int32_t getModelInfo(const JxVariant& modelId, JxVariant& out) { (void)modelId; (void)out; return -3; }
    virtual int32_t getModelParamInfo(const JxVariant& modelId, const JxVariant& paramId, JxVariant& out,
                                      bool stereo) {
        (void)modelId; (void)paramId; (void)out; (void)stereo;
        return -3;
    }
    // Whether the edit buffer differs from its preset as loaded or saved.
    virtual bool isPresetModified() { return false; }
    // A value of the preset's meta data, or of its own attributes.
    virtual int32_t getPresetMetaValue(const JxVariant& key, JxVariant& out) { (void)key; out.setNull(); return -3; }
    virtual int32_t getPresetAttribute(const JxVariant& key, JxVariant& out) { (void)key; out.setNull(); return -3; }
    // The edit buffer's preset as the bytes of a preset file.
    virtual int32_t getPresetData(JxBuffer& out, uint32_t reserved) { (void)out; (void)reserved; return -3; }
    // The locator of the unit's current preset, and its setlist and place (-1 for none).
    // Never wait for the unit: a location not known yet answers negative and
    // follows as a report.
    virtual int32_t getCurrentPresetURL(JxString& out) { out = JxString(); return -3; }
    virtual int32_t getCurrentPresetIndex(int32_t& setlist, int32_t& preset) { setlist = preset = -1; return -3; }
    // The place, waiting for the unit when it is not known yet (worker threads only).
    virtual int32_t askCurrentPresetIndex(int32_t& setlist, int32_t& preset) {
        return getCurrentPresetIndex(setlist, preset);
    }
    // Where the edit buffer's preset came from; empty when it came from nowhere.
    virtual JxString getEditBufferURL() { return JxString(); }
};

/*
 * Turns a parameter reference into a three-entry dictionary and back, where the constant zero
 * entry is written but not read.
 */
#include "devicepreset/DeviceParamRef.h"

#include "FormTags.h"
#include "devicepreset/FlowCodec.h"

void DeviceParamRef::write(JxVariant& out) const {
    out.makeDictionary();
    out[makeTagKey(1, formtag::paramRef::kZero)] = JxVariant(int32_t(0));
    out[makeTagKey(2, formtag::paramRef::kParamIndex)] = JxVariant(uint32_t(paramIndex));
    out[makeTagKey(3, formtag::paramRef::kIsAttribute)] = JxVariant(isAttribute);
}

bool DeviceParamRef::read(const JxVariant& tree) {
    // Lookup is by bare tag, without the position write puts in the key.
    paramIndex = tree[JxVariant(uint32_t(formtag::paramRef::kParamIndex))].toUInt32();
    isAttribute = tree[JxVariant(uint32_t(formtag::paramRef::kIsAttribute))].toBool();
    return true;
}

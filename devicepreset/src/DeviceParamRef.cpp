#include "devicepreset/DeviceParamRef.h"

#include "devicepreset/FlowCodec.h"

void DeviceParamRef::write(JxVariant& out) const {
    out.makeDictionary();
    out[makeTagKey(1, 28)] = JxVariant(int32_t(0));
    out[makeTagKey(2, 29)] = JxVariant(uint32_t(paramIndex));
    out[makeTagKey(3, 41)] = JxVariant(isAttribute);
}

bool DeviceParamRef::read(const JxVariant& tree) {
    paramIndex = tree[JxVariant(uint32_t(29))].toUInt32();
    isAttribute = tree[JxVariant(uint32_t(41))].toBool();
    return true;
}

#pragma once

#include "corelib/containers/JxVariant.h"
#include "corelib/text/JxString.h"

// What the application needs of its unit's assignment data: the list rebuilt
// when the preset changes, and one changed footswitch or controller value
// applied. The record handed out stays valid until the next call.
class IKaAssignmentData {
public:
    virtual ~IKaAssignmentData() = default;
    virtual void reload() = 0;
    virtual bool applyFootswitchSetting(const JxString& key, const JxVariant& value, void** record,
                                        JxString* attribute) = 0;
    virtual bool applyControllerSetting(const JxString& key, const JxVariant& value, void** record,
                                        JxString* attribute) = 0;
};

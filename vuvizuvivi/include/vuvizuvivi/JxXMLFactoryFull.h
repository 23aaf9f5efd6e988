#pragma once
#include "vuvizuvivi/JxXMLFactory.h"

namespace jxdrv {

// Creates JxXMLObjectFull objects holding a copy of the element name.
class JxXMLFactoryFull : public JxXMLFactory {
public:
    JxXMLObject* createObject(const char* name, const JxXMLAttributeMap* attributes,
                              JxXMLObject* parent) override;
};

} // namespace jxdrv

#pragma once
// Decides which object class the parser creates for an element. Derive to
// build typed trees.
#include <cstdint>

#include "vuvizuvivi/JxXMLObject.h"

namespace jxdrv {

class JxXMLFactory {
public:
    virtual ~JxXMLFactory() = default;
    // A new object (plain here; arguments ignored), or null when out of memory.
    virtual JxXMLObject* createObject(const char* name, const JxXMLAttributeMap* attributes,
                                      JxXMLObject* parent);
    // createObject, then setAttributes(attributes) (always taking the map), then
    // parent->addChild when a parent is given. 0x80000000 when no object was made;
    // on any failure nothing is added and *out is null.
    int32_t createChild(const char* name, JxXMLAttributeMap* attributes, JxXMLObject* parent,
                        JxXMLObject** out);
};

} // namespace jxdrv

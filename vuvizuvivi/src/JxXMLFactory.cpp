/*
 * Creates tree nodes and hooks them into their parent. createObject decides between the plain and
 * the full node class, and createChild does the shared work of passing on attributes, linking the
 * parent and settling ownership.
 */
#include "vuvizuvivi/JxXMLFactory.h"

#include <memory>
#include <new>

#include "vuvizuvivi/JxCoreStatus.h"
#include "vuvizuvivi/JxXMLFactoryFull.h"
#include "vuvizuvivi/JxXMLObjectFull.h"

namespace jxdrv {

using namespace jxcore;

JxXMLObject* JxXMLFactory::createObject(const char*, const JxXMLAttributeMap*, JxXMLObject*)
{
    return new (std::nothrow) JxXMLObject;
}

JxXMLObject* JxXMLFactoryFull::createObject(const char* name, const JxXMLAttributeMap*,
                                            JxXMLObject*)
{
    return new (std::nothrow) JxXMLObjectFull(name);
}

// The attribute map is handed over: it is deleted here when no object could be made, and otherwise
// goes to setAttributes. On failure *out stays null.
int32_t JxXMLFactory::createChild(const char* name, JxXMLAttributeMap* attributes,
                                  JxXMLObject* parent, JxXMLObject** out)
{
    if (out)
        *out = nullptr;
    std::unique_ptr<JxXMLObject> object(createObject(name, attributes, parent));
    if (!object) {
        delete attributes;
        return kOtherError;
    }
    int32_t st = object->setAttributes(attributes);
    if (st < 0)
        return st;
    if (parent) {
        try {
            parent->addChild(object.get());
        } catch (const JxXMLChildIndexError&) {
            // addChild throws before it has stored the child, so the unique_ptr is still the only
            // owner and deletes it.
            return kFailure;
        }
    }
    if (out)
        *out = object.get();
    // With a parent the tree now owns the object, and without one the caller does through out.
    // With neither, it is deleted on return.
    if (parent || out)
        object.release();
    return kOk;
}

} // namespace jxdrv

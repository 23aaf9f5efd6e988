#pragma once
// An element of an XML object tree that keeps only the tree's shape. Owns its
// children (deleted with it) in document order. One thread at a time.
#include <cstdint>
#include <vector>

#include "driverlib/JxStringEx.h"
#include "vuvizuvivi/IJxFile.h"
#include "vuvizuvivi/JxXMLAttributeMap.h"
#include "vuvizuvivi/JxXMLChildIndexError.h"

namespace jxdrv {

class JxXMLObject {
public:
    JxXMLObject() = default;
    JxXMLObject(const JxXMLObject&) = delete;
    JxXMLObject& operator=(const JxXMLObject&) = delete;
    virtual ~JxXMLObject();

    // Takes ownership, sets the child's parent and appends it; 0. Throws
    // JxXMLChildIndexError when the array cannot grow (the child is then not owned).
    virtual int32_t addChild(JxXMLObject* child);
    // Plain objects keep nothing: 0.
    virtual int32_t setAttribute(const char* name, const char* value);
    virtual void endElement();
    // Called after a successful parse: finishes every child with its index.
    virtual void finish(uint32_t index);
    virtual uint32_t attributeCount() const;
    virtual JxStringEx attributeName(uint32_t i) const;
    virtual JxStringEx attributeValue(const char* name) const;
    // Takes ownership of map (plain objects delete it); 0.
    virtual int32_t setAttributes(JxXMLAttributeMap* map);
    virtual void addText(const char* bytes, int32_t length);
    // Element name, null for plain objects.
    virtual const char* name() const;
    virtual void setText(const char* text);
    virtual JxStringEx text() const;
    // Writes the children with depth + 1, stopping at the first negative status.
    virtual int32_t write(IJxFile* file, int32_t depth);

    JxXMLObject* parent() const { return parent_; }
    uint32_t count() const { return uint32_t(children_.size()); }
    // Throws JxXMLChildIndexError outside 0..count()-1.
    JxXMLObject* child(uint32_t i) const;

private:
    JxXMLObject* parent_ = nullptr;
    std::vector<JxXMLObject*> children_;
};

} // namespace jxdrv

/*
 * Implements the plain XML tree node, which owns its children and passes finish and write down to
 * them. It stores no name, attributes or text: the setters discard what they get and the getters
 * return empty values or null. Deleting a node deletes its whole subtree.
 */
#include "vuvizuvivi/JxXMLObject.h"

#include <new>

namespace jxdrv {

JxXMLObject::~JxXMLObject()
{
    for (JxXMLObject* c : children_)
        delete c;
}

int32_t JxXMLObject::addChild(JxXMLObject* child)
{
    try {
        if (children_.size() == children_.capacity())
            children_.reserve(children_.size() + 8);   // grows in steps of 8 entries
        children_.push_back(child);
    } catch (const std::bad_alloc&) {
        throw JxXMLChildIndexError();
    }
    // Set only after the push, so when storage runs out the child is unchanged and still belongs
    // to the caller.
    child->parent_ = this;
    return 0;
}

int32_t JxXMLObject::setAttribute(const char*, const char*) { return 0; }

void JxXMLObject::endElement() {}

void JxXMLObject::finish(uint32_t)
{
    // Each child receives its own place among its siblings, not the index passed in.
    for (uint32_t i = 0; i < children_.size(); ++i)
        children_[i]->finish(i);
}

uint32_t JxXMLObject::attributeCount() const { return 0; }

JxStringEx JxXMLObject::attributeName(uint32_t) const { return JxStringEx(); }

JxStringEx JxXMLObject::attributeValue(const char*) const { return JxStringEx(); }

int32_t JxXMLObject::setAttributes(JxXMLAttributeMap* map)
{
    // The map belongs to this call, so it must be freed even though nothing is kept.
    delete map;
    return 0;
}

void JxXMLObject::addText(const char*, int32_t) {}

const char* JxXMLObject::name() const { return nullptr; }

void JxXMLObject::setText(const char*) {}

JxStringEx JxXMLObject::text() const { return JxStringEx(); }

int32_t JxXMLObject::write(IJxFile* file, int32_t depth)
{
    // Adds no markup of its own; the first negative status ends the walk and goes back to the
    // caller.
    for (JxXMLObject* c : children_) {
        int32_t st = c->write(file, depth + 1);
        if (st < 0)
            return st;
    }
    return 0;
}

JxXMLObject* JxXMLObject::child(uint32_t i) const
{
    if (i >= children_.size())
        throw JxXMLChildIndexError();
    return children_[i];
}

} // namespace jxdrv

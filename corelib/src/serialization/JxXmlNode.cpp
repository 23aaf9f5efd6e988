/*
 * Builds and searches a tree of XML nodes in which each parent owns its children, so deleting a
 * node deletes its whole subtree. Empty names are refused with null.
 */
#include "corelib/serialization/JxXmlNode.h"

JxXmlNode* JxXmlNode::create(const JxString& name) {
    if (name.isEmpty())
        return nullptr;
    return new JxXmlNode(name, nullptr);
}

JxXmlNode::JxXmlNode(const JxString& n, JxXmlNode* p) : parent(p), name(n) {}

JxXmlNode::~JxXmlNode() {
    // The parent's list is not updated, so a node still listed there must not be deleted by
    // itself.
    for (uint32_t i = 0; i < children.count(); ++i)
        delete children.at(i);
}

JxXmlNode* JxXmlNode::addChild(const JxString& childName) {
    if (childName.isEmpty())
        return nullptr;
    auto* child = new JxXmlNode(childName, this);
    // Until the list has taken the child, nobody else owns it.
    if (!children.append(child)) {
        delete child;
        return nullptr;
    }
    return child;
}

JxXmlNode* JxXmlNode::childAt(uint32_t index) const {
    return index < children.count() ? children.at(index) : nullptr;
}

JxString JxXmlNode::attribute(const JxString& attributeName) const {
    auto it = attributes.find(attributeName);
    return it.atEnd() ? JxString() : it.value();
}

void JxXmlNode::attributeNames(JxArray<JxString>& out) const {
    out.removeAll();
    for (auto it = attributes.begin(); !it.atEnd(); it.next())
        out.append(it.key());
}

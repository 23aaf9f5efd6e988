#pragma once

#include <cstdint>

#include "corelib/containers/JxArray.h"
#include "corelib/containers/JxBuffer.h"
#include "corelib/containers/JxDictionary.h"
#include "corelib/text/JxString.h"

// An XML element with its attributes, child elements and one text, read
// from and written to XML text through libxml2. Comments, processing
// instructions and the like are dropped; the text pieces of an element are
// trimmed and joined. A tree is used by one thread at a time; parses of
// different trees may run on several threads at once.
class JxXmlNode {
public:
    // A new root, owned by the caller; null for an empty name.
    static JxXmlNode* create(const JxString& name);

    // A node without attributes, children or text; not added to parent.
    JxXmlNode(const JxString& name, JxXmlNode* parent);
    // Deletes every child, recursively.
    virtual ~JxXmlNode();
    JxXmlNode(const JxXmlNode&) = delete;
    JxXmlNode& operator=(const JxXmlNode&) = delete;

    // Appends a new child owned by this node; null for an empty name.
    JxXmlNode* addChild(const JxString& name);
    // Null when index is not below the number of children.
    JxXmlNode* childAt(uint32_t index) const;
    // A copy of the value; "" when absent.
    JxString attribute(const JxString& name) const;
    // Empties out, then fills it with the attribute names in key order.
    void attributeNames(JxArray<JxString>& out) const;

    // Builds a tree from the XML text in xml. True with out the new root
    // (owned by the caller); false with out null for malformed text, an
    // empty buffer or a document without a root element.
    static bool parse(const JxBuffer& xml, JxXmlNode*& out);

    // Writes the whole document with this node as root element into out
    // (emptied first), indented by two spaces. False on a writer error; out
    // may then hold part of it.
    bool writeToBuffer(JxBuffer& out) const;

    JxXmlNode* parent;                              // null for a root; not owned
    JxArray<JxXmlNode*> children{8};                // owned, in document order
    JxString name;
    JxDictionary<JxString, JxString> attributes;    // in key order, one value per name
    JxString text;
    bool textIsCData = false;                       // written as a CDATA section
};

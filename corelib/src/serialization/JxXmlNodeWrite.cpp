/*
 * Writes a node and its subtree as an indented UTF-8 XML document, through a libxml2 text writer
 * into a libxml2 memory buffer. Only a complete document is then appended to the caller's buffer;
 * the first failing step, a nameless node included, ends the recursion and gives false.
 */
#include <libxml/xmlwriter.h>

#include <string>

#include "JxXmlLibrary.h"
#include "corelib/serialization/JxXmlNode.h"

namespace {

const xmlChar* x(const JxString& s) { return reinterpret_cast<const xmlChar*>(s.cString()); }
const xmlChar* x(const char* s) { return reinterpret_cast<const xmlChar*>(s); }

// A CDATA section cannot hold "]]>"; such text is split across sections
// so that it reads back unchanged.
bool writeCData(xmlTextWriterPtr w, const JxString& text) {
    std::string rest = text.cString();
    for (;;) {
        // The cut falls between "]]" and ">", so neither section holds the full terminator. For
        // "a]]>b", end is 1: the first piece is "a]]" and the rest, ">b", goes into the next
        // section.
        size_t end = rest.find("]]>");
        std::string piece = end == std::string::npos ? rest : rest.substr(0, end + 2);
        if (xmlTextWriterWriteCDATA(w, x(piece.c_str())) < 0)
            return false;
        if (end == std::string::npos)
            return true;
        rest = rest.substr(end + 2);
    }
}

bool writeElement(xmlTextWriterPtr w, const JxXmlNode& node) {
    // A nameless element (fields are public) would make the document unreadable.
    if (node.name.isEmpty() || xmlTextWriterStartElement(w, x(node.name)) < 0)
        return false;
    // Attributes have to come before any content, because content closes the start tag.
    for (auto it = node.attributes.begin(); !it.atEnd(); it.next())
        if (xmlTextWriterWriteAttribute(w, x(it.key()), x(it.value())) < 0)
            return false;
    bool hasChildren = node.children.count() > 0;
    if (!node.text.isEmpty()) {
        // Sets the text apart from the child elements. parse() trims each piece of text, so these
        // line breaks do not come back as part of it.
        if (hasChildren && xmlTextWriterWriteRaw(w, x("\n")) < 0)
            return false;
        bool ok = node.textIsCData ? writeCData(w, node.text)
                                   : xmlTextWriterWriteString(w, x(node.text)) >= 0;
        if (!ok)
            return false;
        if (hasChildren && xmlTextWriterWriteRaw(w, x("\n")) < 0)
            return false;
    }
    for (uint32_t i = 0; i < node.children.count(); ++i)
        if (!writeElement(w, *node.children.at(i)))
            return false;
    return xmlTextWriterEndElement(w) >= 0;
}

}  // namespace

bool JxXmlNode::writeToBuffer(JxBuffer& out) const {
    jxXmlLibraryInit();
    out.reset();
    xmlBufferPtr buffer = xmlBufferCreate();
    if (!buffer)
        return false;
    xmlTextWriterPtr w = xmlNewTextWriterMemory(buffer, 0);
    if (!w) {
        xmlBufferFree(buffer);
        return false;
    }
    bool ok = xmlTextWriterSetIndent(w, 1) >= 0 && xmlTextWriterSetIndentString(w, x("  ")) >= 0 &&
              xmlTextWriterStartDocument(w, nullptr, "UTF-8", nullptr) >= 0 &&
              writeElement(w, *this) && xmlTextWriterEndDocument(w) >= 0;
    xmlFreeTextWriter(w);   // flushes into buffer
    if (ok) {
        int length = xmlBufferLength(buffer);
        ok = length <= 0 || out.append(xmlBufferContent(buffer), static_cast<uint32_t>(length));
    }
    xmlBufferFree(buffer);
    return ok;
}

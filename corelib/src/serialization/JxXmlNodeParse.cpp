#include <libxml/parser.h>
#include <libxml/tree.h>
#include <libxml/globals.h>
#include <libxml/xmlerror.h>

#include <cstring>
#include <string>

#include "JxXmlLibrary.h"
#include "corelib/serialization/JxXmlNode.h"

namespace {

// What the parser reported last; kept for debugging, never shown to callers.
struct ParseErrorRecord {
    int line = 0;
    char message[256] = {};
};

void keepError(void* userData, xmlErrorPtr error) {
    auto* record = static_cast<ParseErrorRecord*>(userData);
    if (!record || !error)
        return;
    record->line = error->line;
    std::strncpy(record->message, error->message ? error->message : "", sizeof record->message - 1);
}

JxString fromXml(const xmlChar* s) { return JxString(reinterpret_cast<const char*>(s)); }

// The name as written, with its namespace prefix.
JxString qualifiedName(const xmlChar* local, xmlNsPtr ns) {
    if (ns && ns->prefix)
        return fromXml(ns->prefix) + ":" + fromXml(local);
    return fromXml(local);
}

void readElement(xmlNodePtr element, JxXmlNode* node) {
    // Namespace declarations are attributes as far as the tree is concerned,
    // so a written tree declares the prefixes it uses.
    for (xmlNsPtr ns = element->nsDef; ns; ns = ns->next) {
        JxString key = ns->prefix ? JxString("xmlns:") + fromXml(ns->prefix) : JxString("xmlns");
        node->attributes.getOrCreate(key) = fromXml(ns->href);
    }
    for (xmlAttrPtr a = element->properties; a; a = a->next) {
        if (!a->name || !*a->name)
            continue;
        // Empty values are kept: an attribute that is present says something.
        xmlChar* value = xmlNodeListGetString(element->doc, a->children, 1);
        node->attributes.getOrCreate(qualifiedName(a->name, a->ns)) = value ? fromXml(value) : JxString("");
        xmlFree(value);
    }

    std::string raw;   // untrimmed text, for an element whose text is only blanks
    bool hasElements = false;
    for (xmlNodePtr c = element->children; c; c = c->next) {
        if (c->type == XML_ELEMENT_NODE && c->name && *c->name) {
            hasElements = true;
            JxXmlNode* child = node->addChild(qualifiedName(c->name, c->ns));
            if (child)
                readElement(c, child);
        } else if (c->type == XML_TEXT_NODE || c->type == XML_CDATA_SECTION_NODE) {
            if (c->type == XML_CDATA_SECTION_NODE)
                node->textIsCData = true;
            if (!c->content)
                continue;
            raw += reinterpret_cast<const char*>(c->content);
            JxString piece = fromXml(c->content);
            piece.trim();
            if (!piece.isEmpty())
                node->text += piece;
        }
    }
    // Blanks between child elements are layout, but blanks that are an
    // element's whole content are its value.
    if (!hasElements && node->text.isEmpty() && !raw.empty())
        node->text = raw.c_str();
}

}  // namespace

bool JxXmlNode::parse(const JxBuffer& xml, JxXmlNode*& out) {
    out = nullptr;
    jxXmlLibraryInit();
    if (xml.length() == 0 || xml.length() > INT32_MAX)
        return false;

    // Every error of this parse goes to its record, none to stderr. libxml2
    // keeps the handler per thread, so parses on other threads are unaffected.
    ParseErrorRecord record;
    xmlStructuredErrorFunc previous = xmlStructuredError;
    void* previousContext = xmlStructuredErrorContext;
    xmlSetStructuredErrorFunc(&record, keepError);
    xmlParserCtxtPtr ctxt = xmlNewParserCtxt();
    if (!ctxt) {
        xmlSetStructuredErrorFunc(previousContext, previous);
        return false;
    }
    xmlDocPtr doc = xmlCtxtReadMemory(ctxt, reinterpret_cast<const char*>(xml.data()),
                                      static_cast<int>(xml.length()), nullptr, nullptr,
                                      XML_PARSE_NONET);
    xmlNodePtr rootElement = doc ? xmlDocGetRootElement(doc) : nullptr;
    JxXmlNode* root = nullptr;
    if (rootElement && rootElement->name) {
        root = create(qualifiedName(rootElement->name, rootElement->ns));
        if (root)
            readElement(rootElement, root);
    }
    if (doc)
        xmlFreeDoc(doc);
    xmlFreeParserCtxt(ctxt);
    xmlSetStructuredErrorFunc(previousContext, previous);
    out = root;
    return root != nullptr;
}

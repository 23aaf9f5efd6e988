/*
 * Gives the layout builder access to XML documents, with JxXmlNode pointers passed as opaque
 * XGSElement handles. A document comes from loadDocument or is built with createElement and
 * addChildElement, and stays the caller's until its top node goes to freeDocument. Strings leave
 * in two steps: the caller asks for the length, then has the bytes copied into a buffer of that
 * size. The accessors answer a null element with empty values, not an error.
 */
#include "app/JxXmlBridge.h"

#include <algorithm>
#include <cstring>

#include "corelib/containers/JxBuffer.h"
#include "corelib/files/JxFile.h"
#include "corelib/serialization/JxXmlNode.h"

namespace {

JxXmlNode* node(XGSElement e) { return static_cast<JxXmlNode*>(e); }

// Copies min(length + 1, size) bytes of text: the terminator only when it fits.
void copyOut(const JxString& text, char* buffer, int size) {
    if (!buffer || size <= 0) return;
    // For "abc" and a size of 10 this is min(4, 10) = 4, terminator included; with a size of 3 it
    // is 3 and the buffer ends without one. Callers size the buffer with the matching length
    // method.
    const size_t n = std::min(static_cast<size_t>(text.byteLength()) + 1, static_cast<size_t>(size));
    std::memcpy(buffer, text.cString(), n);
}

}  // namespace

int JxXmlBridge::loadDocument(const char* path, XGSElement* outRoot) {
    if (outRoot) *outRoot = nullptr;
    if (!path || !outRoot) return kUnreadable;
    JxBuffer bytes;
    bytes.setInitialSize(256);
    JxFile file{JxString(path)};
    if (file.open(true, false, false) != 0) return kUnreadable;
    const int64_t size = file.size();
    // Checked before readAll so that an oversized file is not read into memory; a file of exactly
    // kMaxFileBytes still passes.
    if (size < 0 || size > kMaxFileBytes) return kUnreadable;
    if (file.readAll(bytes) != 0) return kUnreadable;
    file.close();
    JxXmlNode* root = nullptr;
    if (!JxXmlNode::parse(bytes, root) || !root) return kNotXml;
    *outRoot = root;
    return 0;
}

int JxXmlBridge::saveDocument(const char* path, XGSElement root) {
    if (!path) return kUnreadable;
    JxFile file{JxString(path)};
    if (file.open(false, true, true) != 0) return kUnreadable;
    JxBuffer out;
    int status = 0;
    if (!root || !node(root)->writeToBuffer(out)) status = kShortWrite;
    else if (file.write(out.data(), out.length()) != out.length()) status = kShortWrite;
    file.close();
    return status;
}

XGSElement JxXmlBridge::createElement(const char* name) {
    if (!name || !*name) return nullptr;
    return JxXmlNode::create(JxString(name));
}

XGSElement JxXmlBridge::addChildElement(XGSElement parent, const char* name, const char* text) {
    if (!parent) return nullptr;
    JxXmlNode* child = node(parent)->addChild(JxString(name ? name : ""));
    if (child && text) child->text = JxString(text);
    return child;
}

void JxXmlBridge::freeDocument(XGSElement element) {
    // A node with a parent belongs to that parent's tree, so passing one in does nothing and the
    // tree stays whole.
    if (element && !node(element)->parent) delete node(element);
}

const char* JxXmlBridge::getName(XGSElement element) { return element ? node(element)->name.cString() : ""; }

void JxXmlBridge::setText(XGSElement element, const char* text) {
    if (element && text) node(element)->text = JxString(text);
}

int JxXmlBridge::getTextLength(XGSElement element) {
    // Counts bytes, not characters, plus one for the terminator: "abc" gives 4, empty text gives
    // 1.
    return element ? static_cast<int>(node(element)->text.byteLength()) + 1 : 1;
}

void JxXmlBridge::getText(XGSElement element, char* buffer, int size) {
    if (!element) {
        if (buffer && size > 0) std::memset(buffer, 0, std::min(size, 1));
        return;
    }
    copyOut(node(element)->text, buffer, size);
}

void JxXmlBridge::setAttribute(XGSElement element, const char* name, const char* value) {
    // An empty value is ignored like a null one, so this cannot blank an attribute: an earlier
    // value stays.
    if (!element || !name || !*name || !value || !*value) return;
    node(element)->attributes.getOrCreate(JxString(name)) = JxString(value);
}

int JxXmlBridge::getAttributeLength(XGSElement element, const char* name) {
    if (!element) return 1;
    return static_cast<int>(node(element)->attribute(JxString(name ? name : "")).byteLength()) + 1;
}

void JxXmlBridge::getAttribute(XGSElement element, const char* name, char* buffer, int size) {
    if (!element) {
        if (buffer && size > 0) std::memset(buffer, 0, std::min(size, 1));
        return;
    }
    copyOut(node(element)->attribute(JxString(name ? name : "")), buffer, size);
}

XGSElement JxXmlBridge::getParent(XGSElement element) { return element ? node(element)->parent : nullptr; }

int JxXmlBridge::getChildCount(XGSElement element) {
    return element ? static_cast<int>(node(element)->children.count()) : 0;
}

XGSElement JxXmlBridge::getChild(XGSElement element, int index) {
    // The cast would turn -1 into 4294967295, so negative indexes stop here; the upper bound is
    // left to childAt.
    if (!element || index < 0) return nullptr;
    return node(element)->childAt(static_cast<uint32_t>(index));
}

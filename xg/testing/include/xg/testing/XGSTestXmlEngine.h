/*
 * Passes JxXmlNode pointers out as opaque XGSElement handles, so a handle is good only while its
 * node lives. A document begins as the root given by loadDocument or parseBytes, is walked and
 * edited through the other calls, and ends when the caller hands that root to freeDocument.
 * Strings leave in two steps: a length call that counts the terminator, then a copy into a buffer
 * of that size. The object holds no state of its own.
 */
#pragma once

// An IXGS_XMLEngine for tests, fuzzers and benchmarks, over the core
// library's XML node tree (header only: the toolkit itself does not link the
// core library; whoever includes this does). Statuses: -100 when the file
// cannot be read whole, -101 when it does not parse or has no root element.
// Values longer than the caller's buffer are cut without a terminator, as
// the application's reader does.

#include <cstring>

#include "corelib/containers/JxBuffer.h"
#include "corelib/files/JxFile.h"
#include "corelib/serialization/JxXmlNode.h"
#include "xg/skin/XGSkin.h"

namespace xgtesting {

class XGSTestXmlEngine : public IXGS_XMLEngine {
public:
    // Parses the bytes as a document (the fuzzer's way in).
    static int parseBytes(const void* data, size_t size, XGSElement* outRoot) {
        *outRoot = nullptr;
        JxBuffer buffer;
        // Empty input skips the append and reaches the parser as an empty buffer, so -100 here
        // means only that the bytes could not be stored.
        if (size > 0 && !buffer.append(data, static_cast<uint32_t>(size))) return -100;
        JxXmlNode* root = nullptr;
        if (!JxXmlNode::parse(buffer, root) || !root) return -101;
        *outRoot = root;
        return 0;
    }

    int loadDocument(const char* path, XGSElement* outRoot) override {
        *outRoot = nullptr;
        if (!path) return -100;
        JxFile file{JxString(path)};
        JxBuffer buffer;
        if (file.readAll(buffer) != 0) return -100;
        JxXmlNode* root = nullptr;
        if (!JxXmlNode::parse(buffer, root) || !root) return -101;
        *outRoot = root;
        return 0;
    }
    // The tree is written to memory before the file is opened, so a tree that fails to serialise
    // does not touch an existing file. A missing path or root gives -2, a failed open -100, and
    // after that the result is that of writeAll.
    int saveDocument(const char* path, XGSElement root) override {
        if (!path || !root) return -2;
        JxBuffer out;
        if (!node(root)->writeToBuffer(out)) return -101;
        JxFile file{JxString(path)};
        if (file.open(false, true, true) != 0) return -100;
        return file.writeAll(out);
    }
    XGSElement createElement(const char* name) override {
        return name && *name ? JxXmlNode::create(JxString(name)) : nullptr;
    }
    XGSElement addChildElement(XGSElement parent, const char* name, const char* text) override {
        if (!parent || !name || !*name) return nullptr;
        JxXmlNode* child = node(parent)->addChild(JxString(name));
        if (child && text) child->text = JxString(text);
        return child;
    }
    // A node that still has a parent is left alone, because deleting it would leave its parent
    // holding a dead child.
    void freeDocument(XGSElement element) override {
        if (element && !node(element)->parent) delete node(element);
    }
    const char* getName(XGSElement element) override { return element ? node(element)->name.cString() : ""; }
    void setText(XGSElement element, const char* text) override {
        if (element) node(element)->text = JxString(text ? text : "");
    }
    // Counts the terminator: "abc" gives 4, while an empty text or a null element gives 1.
    int getTextLength(XGSElement element) override {
        return element ? static_cast<int>(node(element)->text.byteLength()) + 1 : 1;
    }
    void getText(XGSElement element, char* buffer, int size) override {
        copyOut(element ? &node(element)->text : nullptr, buffer, size);
    }
    // An empty or null value is ignored, so this can neither create an empty attribute nor blank
    // an existing one.
    void setAttribute(XGSElement element, const char* name, const char* value) override {
        if (element && name && *name && value && *value)
            node(element)->attributes.getOrCreate(JxString(name)) = JxString(value);
    }
    int getAttributeLength(XGSElement element, const char* name) override {
        if (!element || !name) return 1;
        return static_cast<int>(node(element)->attribute(JxString(name)).byteLength()) + 1;
    }
    void getAttribute(XGSElement element, const char* name, char* buffer, int size) override {
        if (!element || !name) {
            copyOut(nullptr, buffer, size);
            return;
        }
        // The local keeps the string alive while copyOut reads through its address.
        const JxString value = node(element)->attribute(JxString(name));
        copyOut(&value, buffer, size);
    }
    XGSElement getParent(XGSElement element) override { return element ? node(element)->parent : nullptr; }
    int getChildCount(XGSElement element) override {
        return element ? static_cast<int>(node(element)->children.count()) : 0;
    }
    XGSElement getChild(XGSElement element, int index) override {
        // Negative indexes must stop here, since the cast would turn -1 into 4294967295. The upper
        // bound is left to childAt.
        if (!element || index < 0) return nullptr;
        return node(element)->childAt(static_cast<uint32_t>(index));
    }

private:
    static JxXmlNode* node(XGSElement e) { return static_cast<JxXmlNode*>(e); }
    static void copyOut(const JxString* s, char* buffer, int size) {
        if (!buffer || size <= 0) return;
        const char* text = s ? s->cString() : "";
        // The count includes the terminator. For "hello" it is 6: a buffer of 8 gets six bytes and
        // keeps its last two as they were, while a buffer of 4 gets "hell".
        const size_t n = (s ? s->byteLength() : 0) + 1;
        std::memcpy(buffer, text, n < size_t(size) ? n : size_t(size));  // cut: no terminator
    }
};

}  // namespace xgtesting

#pragma once

#include <cstdint>

#include "xg/skin/XGSkin.h"

// The skin engine's XML reader over the core library's node tree. Keeps no
// state: elements are JxXmlNode pointers. Statuses: 0, -100 the file cannot
// be read (load) or opened for writing (save), -101 not well-formed XML or
// no root element, -102 the document was not written in full.
class JxXmlBridge final : public IXGS_XMLEngine {
public:
    enum : int { kUnreadable = -100, kNotXml = -101, kShortWrite = -102 };
    // A larger file is no layout: it is refused unread (kUnreadable). The
    // largest layouts hold a few thousand widgets in well under 1 MB.
    static constexpr int64_t kMaxFileBytes = 16 << 20;

    // The caller owns the tree and gives it back with freeDocument.
    int loadDocument(const char* path, XGSElement* outRoot) override;
    int saveDocument(const char* path, XGSElement root) override;
    XGSElement createElement(const char* name) override;
    XGSElement addChildElement(XGSElement parent, const char* name, const char* text) override;
    // Only a node without a parent goes (with its subtree).
    void freeDocument(XGSElement element) override;
    // Valid while the node's name is unchanged.
    const char* getName(XGSElement element) override;
    void setText(XGSElement element, const char* text) override;
    int getTextLength(XGSElement element) override;
    // Copies min(length + 1, size) bytes: a cut copy has no terminator.
    void getText(XGSElement element, char* buffer, int size) override;
    // An empty value never clears an attribute.
    void setAttribute(XGSElement element, const char* name, const char* value) override;
    int getAttributeLength(XGSElement element, const char* name) override;
    void getAttribute(XGSElement element, const char* name, char* buffer, int size) override;
    XGSElement getParent(XGSElement element) override;
    int getChildCount(XGSElement element) override;
    XGSElement getChild(XGSElement element, int index) override;
};

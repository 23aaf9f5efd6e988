#pragma once

// The skin engine: builds widget trees from layout XML files. It reads the
// XML through IXGS_XMLEngine (supplied by the application), turns each
// widget element into a skin node holding the kind's attribute record, and
// builds widgets from the nodes, asking XGS_WidgetCreateDelegate first for
// every widget and falling back on the stock widgets. Runs on the UI thread
// inside the caller's call; nothing of it outlives a build.

#include <cstdint>
#include <vector>

#include "xg/core/XGTypes.h"

class XGWidget;

// An element of the document behind IXGS_XMLEngine; opaque to the engine.
using XGSElement = void*;

class IXGS_XMLEngine {
public:
    virtual ~IXGS_XMLEngine() = default;
    // 0 with the root element, else the reader's status.
    virtual int loadDocument(const char* path, XGSElement* outRoot) = 0;
    virtual int saveDocument(const char* path, XGSElement root) = 0;
    virtual XGSElement createElement(const char* name) = 0;
    virtual XGSElement addChildElement(XGSElement parent, const char* name, const char* text) = 0;
    // Deletes a parentless element with its subtree; anything else: nothing.
    virtual void freeDocument(XGSElement element) = 0;
    virtual const char* getName(XGSElement element) = 0;
    virtual void setText(XGSElement element, const char* text) = 0;
    virtual int getTextLength(XGSElement element) = 0;
    // Copies at most size bytes; a cut value need not be terminated.
    virtual void getText(XGSElement element, char* buffer, int size) = 0;
    virtual void setAttribute(XGSElement element, const char* name, const char* value) = 0;
    virtual int getAttributeLength(XGSElement element, const char* name) = 0;
    virtual void getAttribute(XGSElement element, const char* name, char* buffer, int size) = 0;
    virtual XGSElement getParent(XGSElement element) = 0;
    virtual int getChildCount(XGSElement element) = 0;
    virtual XGSElement getChild(XGSElement element, int index) = 0;
};

// Asked first for every widget: (widget id, parent id or 0) -> a widget the
// caller owns from then on, or null for the stock one (custom widgets: none).
class XGS_WidgetCreateDelegate {
public:
    virtual ~XGS_WidgetCreateDelegate() = default;
    virtual XGWidget* createPanel(uint32_t id, uint32_t parentId) { return nullptr; }
    virtual XGWidget* createScrollablePanel(uint32_t id, uint32_t parentId) { return nullptr; }
    virtual XGWidget* createImage(uint32_t id, uint32_t parentId) { return nullptr; }
    virtual XGWidget* createImageMenu(uint32_t id, uint32_t parentId) { return nullptr; }
    virtual XGWidget* createToggle(uint32_t id, uint32_t parentId) { return nullptr; }
    virtual XGWidget* createPushButton(uint32_t id, uint32_t parentId) { return nullptr; }
    virtual XGWidget* createRadioButton(uint32_t id, uint32_t parentId) { return nullptr; }
    virtual XGWidget* createRadioGroup(uint32_t id, uint32_t parentId) { return nullptr; }
    virtual XGWidget* createKnob(uint32_t id, uint32_t parentId) { return nullptr; }
    virtual XGWidget* createSlider(uint32_t id, uint32_t parentId) { return nullptr; }
    virtual XGWidget* createStatusBar(uint32_t id, uint32_t parentId) { return nullptr; }
    virtual XGWidget* createText(uint32_t id, uint32_t parentId) { return nullptr; }
    virtual XGWidget* createTextEdit(uint32_t id, uint32_t parentId) { return nullptr; }
    virtual XGWidget* createNumberTextEdit(uint32_t id, uint32_t parentId) { return nullptr; }
    virtual XGWidget* createTextMenu(uint32_t id, uint32_t parentId) { return nullptr; }
    virtual XGWidget* createListBox(uint32_t id, uint32_t parentId) { return nullptr; }
    virtual XGWidget* createTree(uint32_t id, uint32_t parentId) { return nullptr; }
    virtual XGWidget* createUpDown(uint32_t id, uint32_t parentId) { return nullptr; }
    virtual XGWidget* createCustom(uint32_t id, uint32_t parentId) { return nullptr; }
    virtual XGWidget* createGridView(uint32_t id, uint32_t parentId) { return nullptr; }
    virtual XGWidget* createTable(uint32_t id, uint32_t parentId) { return nullptr; }
};

// ---- values ----

// Buffer sizes values are read into (terminator included).
enum : int { kXGSNumberBuffer = 32, kXGSNameBuffer = 256, kXGSLabelBuffer = 1024 };
// Largest distance a layout may give (left, top, width, height, anchors);
// the reader clamps larger ones to it.
constexpr int32_t kXGSMaxCoordinate = 1 << 20;

int32_t XGSParseInt(const char* s);
uint32_t XGSParseUInt(const char* s);
float XGSParseFloat(const char* s);
uint32_t XGSParseHex(const char* s);
// 0xAARRGGBB.
XGColor XGSMakeColor(uint32_t argb);
// Only "yes", "YES" and "Yes".
bool XGSParseBool(const char* s);
bool XGSIsFourCharCode(const char* s);
uint32_t XGSParseFourCharCode(const char* s);
// A four-character code ("panl" or '1234' quoted), else a decimal number.
uint32_t XGSParseId(const char* s);
int XGSParseHAlign(const char* s);
int XGSParseVAlign(const char* s);
int XGSParseScaleMode(const char* s);
int XGSParseFontStyle(const char* s);
int XGSParseFontFamily(const char* s);

// Reads an element's text (attribute null) or an attribute into buffer,
// always terminated: a value longer than the buffer is cut at a UTF-8
// character boundary. A null element gives "".
void XGSReadValue(IXGS_XMLEngine* engine, XGSElement element, const char* attribute, char* buffer, int size);

// ---- records and nodes ----

// The part of every kind's attribute record that all widgets take. A kind
// with settings of its own derives from it and overrides copy().
struct XGSAttributeRecord {
    virtual ~XGSAttributeRecord() = default;
    virtual XGSAttributeRecord* copy() const { return new XGSAttributeRecord(*this); }

    uint32_t id = 1;
    int32_t top = 0;
    int32_t left = 0;
    uint32_t width = 1;
    uint32_t height = 1;
    int32_t anchorLeft = -1, anchorTop = -1, anchorRight = -1, anchorBottom = -1;
    int32_t relativeX = -1, relativeY = -1, relativeWidth = -1, relativeHeight = -1;
    int32_t xAlign = 1;
    int32_t yAlign = 1;
    bool visible = true;
    bool enabled = true;
    XGColor background;
    uint32_t image = 0;
    XGColor borderColor;
    uint32_t borderThickness = 1;
    uint32_t cornerRadius = 0;
    uint8_t cornerMask = 15;
};

class XGSSkinNode {
public:
    explicit XGSSkinNode(uint32_t typeCode);
    // The record only; children are freed by XGSFreeSkinTree.
    ~XGSSkinNode();
    XGSSkinNode(const XGSSkinNode&) = delete;
    XGSSkinNode& operator=(const XGSSkinNode&) = delete;

    // The list grows as needed: no child element is dropped.
    void addChild(XGSSkinNode* node);
    XGSSkinNode* child(int index) const;
    int childCount() const { return static_cast<int>(children_.size()); }
    uint32_t typeCode() const { return typeCode_; }
    XGSSkinNode* parent() const { return parent_; }
    // None for 'root'.
    XGSAttributeRecord* record() const { return record_; }
    void setRecord(XGSAttributeRecord* record);

private:
    uint32_t typeCode_;
    XGSAttributeRecord* record_ = nullptr;
    std::vector<XGSSkinNode*> children_;
    XGSSkinNode* parent_ = nullptr;
};

void XGSFreeSkinTree(XGSSkinNode* node);

// ---- widget kinds ----

// One row per element name. The element, code, delegate operation, default
// size and background are fixed; each kind fills in the rest (its
// record, reader, stock widget, settings and child rules) in the one table
// in XGSkinKinds.cpp.
struct XGSKind {
    const char* element;
    uint32_t code;
    XGWidget* (XGS_WidgetCreateDelegate::*create)(uint32_t id, uint32_t parentId);  // null for 'root'
    uint32_t defaultWidth;
    uint32_t defaultHeight;
    uint32_t defaultBackground;  // 0xAARRGGBB
    // A fresh record with the kind's defaults; null: the common record.
    XGSAttributeRecord* (*newRecord)(const XGSKind& kind);
    // Reads what follows the common part.
    void (*readAttributes)(IXGS_XMLEngine* engine, XGSElement element, XGSAttributeRecord* record);
    // The stock widget with the record's id and the frame (0, 0, 1, 1); null: no stock widget yet.
    XGWidget* (*construct)(const XGSAttributeRecord& record);
    // The kind's own settings, after the common ones.
    void (*applySettings)(XGWidget* widget, const XGSAttributeRecord& record);
    // Attaches a built child in the kind's own way; false: an ordinary child.
    bool (*adoptChild)(XGWidget* parent, XGWidget* child, uint32_t childCode);
    // A kind attached only by a parent of this kind (0: any parent).
    uint32_t onlyUnder;
};

const XGSKind* XGSKindForCode(uint32_t code);
const XGSKind* XGSKindForElement(const char* name);
// Every row, in table order.
const XGSKind* XGSKinds(int* count);

// ---- reading and building ----

uint32_t XGSTypeCodeForElement(const char* name);
XGSAttributeRecord* XGSNewAttributeRecord(uint32_t typeCode);
XGSElement XGSFindChild(IXGS_XMLEngine* engine, XGSElement element, const char* name);
void XGSFindChildren(IXGS_XMLEngine* engine, XGSElement element, const char* name, std::vector<XGSElement>& list);
// Fills the common part of record from element.
void XGSReadCommonAttributes(IXGS_XMLEngine* engine, XGSElement element, XGSAttributeRecord* record);
XGSSkinNode* XGSReadElement(IXGS_XMLEngine* engine, XGSElement element);
XGWidget* XGSBuildWidget(uint32_t parentId, XGSSkinNode* node, XGS_WidgetCreateDelegate* delegate);
void XGSApplyCommonAttributes(XGWidget* widget, const XGSAttributeRecord& record);

// 0, -2 for a null engine, delegate or out pointer, else the status of
// loadDocument. Each top-level widget is added to parent and, with
// broadcast, gets command 0x80000001 through its subtree. Without a parent
// only the first top-level widget can be handed back: later ones are deleted.
int XGSBuildFromFile(IXGS_XMLEngine* engine, const char* path, XGS_WidgetCreateDelegate* delegate,
                     XGWidget* parent, bool broadcast, XGWidget** outFirst);

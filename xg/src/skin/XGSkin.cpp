/*
 * Turns a skin XML document into live widgets in two passes. XGSReadElement first copies the
 * elements it knows into a tree of nodes, each with a record of attributes where its kind has one;
 * XGSBuildWidget then walks that tree and creates, styles and attaches the widgets. Both passes
 * look up the XGSKind for a type code to find the steps special to that kind. XGSBuildFromFile
 * runs the whole sequence and frees the tree and the document at the end.
 */
#include "xg/skin/XGSkin.h"

#include <algorithm>
#include <cstring>

#include "xg/graphics/XGImage.h"
#include "xg/graphics/XGImageDB.h"
#include "xg/widgets/XGWidget.h"
#include "XGSkinGroups.h"

// ---- skin nodes ----

XGSSkinNode::XGSSkinNode(uint32_t typeCode) : typeCode_(typeCode) {}

// A node owns its record but not its children; a whole tree has to go through XGSFreeSkinTree.
XGSSkinNode::~XGSSkinNode() { delete record_; }

void XGSSkinNode::addChild(XGSSkinNode* node) {
    if (!node) return;
    node->parent_ = this;
    children_.push_back(node);
}

XGSSkinNode* XGSSkinNode::child(int index) const {
    return index >= 0 && index < childCount() ? children_[static_cast<size_t>(index)] : nullptr;
}

// Takes ownership. Passing the record already held does nothing, since the delete would otherwise
// destroy the one being kept.
void XGSSkinNode::setRecord(XGSAttributeRecord* record) {
    if (record == record_) return;
    delete record_;
    record_ = record;
}

void XGSFreeSkinTree(XGSSkinNode* node) {
    if (!node) return;
    for (int i = 0; i < node->childCount(); ++i) XGSFreeSkinTree(node->child(i));
    delete node;
}

// ---- reading ----

uint32_t XGSTypeCodeForElement(const char* name) {
    const XGSKind* kind = name ? XGSKindForElement(name) : nullptr;
    return kind ? kind->code : 0;
}

XGSAttributeRecord* XGSNewAttributeRecord(uint32_t typeCode) {
    const XGSKind* kind = XGSKindForCode(typeCode);
    // The root gets no record, so XGSBuildWidget refuses it and XGSBuildFromFile starts from its
    // children.
    if (!kind || typeCode == XGFourCC("root")) return nullptr;
    // A kind with its own factory bypasses the default size and background below.
    if (kind->newRecord) return kind->newRecord(*kind);
    auto* record = new XGSAttributeRecord;
    record->width = kind->defaultWidth;
    record->height = kind->defaultHeight;
    record->background = XGSMakeColor(kind->defaultBackground);
    return record;
}

// Looks at direct children only and returns the first match. A null element gives null, so lookups
// can be chained without a test.
XGSElement XGSFindChild(IXGS_XMLEngine* engine, XGSElement element, const char* name) {
    if (!element) return nullptr;
    const int n = engine->getChildCount(element);
    for (int i = 0; i < n; ++i) {
        XGSElement child = engine->getChild(element, i);
        const char* childName = child ? engine->getName(child) : nullptr;
        if (childName && std::strcmp(childName, name) == 0) return child;
    }
    return nullptr;
}

void XGSFindChildren(IXGS_XMLEngine* engine, XGSElement element, const char* name, std::vector<XGSElement>& list) {
    // Cleared before the null check, so a reused vector does not keep elements from an earlier
    // search.
    list.clear();
    if (!element) return;
    const int n = engine->getChildCount(element);
    for (int i = 0; i < n; ++i) {
        XGSElement child = engine->getChild(element, i);
        const char* childName = child ? engine->getName(child) : nullptr;
        if (childName && std::strcmp(childName, name) == 0) list.push_back(child);
    }
}

namespace {

// Edges are ints, and layout sums several of these values: keeping each
// within a million pixels keeps every sum far from overflow.
int32_t clampCoordinate(int32_t v) { return std::clamp<int32_t>(v, -kXGSMaxCoordinate, kXGSMaxCoordinate); }

}  // namespace

void XGSReadCommonAttributes(IXGS_XMLEngine* e, XGSElement el, XGSAttributeRecord* r) {
    using namespace xgskin;
    using R = XGSAttributeRecord;
    static constexpr Field<R> kFrame[] = {
        {"top", &R::top}, {"left", &R::left}, {"width", &R::width}, {"height", &R::height}};
    static constexpr Field<R> kAnchor[] = {
        {"left", &R::anchorLeft}, {"top", &R::anchorTop}, {"right", &R::anchorRight}, {"bottom", &R::anchorBottom}};
    static constexpr Field<R> kRelative[] = {{"x", &R::relativeX},
                                             {"y", &R::relativeY},
                                             {"width", &R::relativeWidth},
                                             {"height", &R::relativeHeight},
                                             {"x_align", &R::xAlign, XGSParseHAlign},
                                             {"y_align", &R::yAlign, XGSParseVAlign}};
    static constexpr Field<R> kLook[] = {{"visible", &R::visible},
                                         {"enabled", &R::enabled},
                                         {"bg_color", &R::background},
                                         {"image", &R::image},
                                         {"border_color", &R::borderColor},
                                         {"border_thickness", &R::borderThickness}};
    if (Value v{e, el, "id"}) r->id = XGSParseId(v.text);
    readAttributes(e, el, *r, kFrame);
    r->top = clampCoordinate(r->top);
    r->left = clampCoordinate(r->left);
    // These are unsigned, so only the upper end needs a limit.
    r->width = std::min<uint32_t>(r->width, kXGSMaxCoordinate);
    r->height = std::min<uint32_t>(r->height, kXGSMaxCoordinate);
    if (XGSElement anchor = XGSFindChild(e, el, "anchor_pos")) {
        readAttributes(e, anchor, *r, kAnchor);
        for (int32_t R::*edge : {&R::anchorLeft, &R::anchorTop, &R::anchorRight, &R::anchorBottom})
            r->*edge = clampCoordinate(r->*edge);
    }
    readAttributes(e, XGSFindChild(e, el, "relative_pos"), *r, kRelative);
    readChildren(e, el, *r, kLook);
    if (XGSElement corner = XGSFindChild(e, el, "corner_radius")) {
        r->cornerRadius = readUInt(e, corner, nullptr, r->cornerRadius);
        static const char* const kCorners[4] = {"tl", "tr", "bl", "br"};
        uint8_t mask = 0;
        for (int i = 0; i < 4; ++i) {
            Value v{e, corner, kCorners[i]};
            // Bits 0 to 3 stand for tl, tr, bl and br, and a corner that is not mentioned counts
            // as set: with none given the mask is 15, with only tl false it is 14. Without a
            // corner_radius element the mask is left alone.
            if (!v || XGSParseBool(v.text)) mask |= uint8_t(1u << i);
        }
        r->cornerMask = mask;
    }
}

XGSSkinNode* XGSReadElement(IXGS_XMLEngine* engine, XGSElement element) {
    if (!engine || !element) return nullptr;
    const uint32_t code = XGSTypeCodeForElement(engine->getName(element));
    // An unknown element is dropped with its whole subtree; addChild ignores the null this
    // returns.
    if (code == 0) return nullptr;
    auto* node = new XGSSkinNode(code);
    node->setRecord(XGSNewAttributeRecord(code));
    if (XGSAttributeRecord* record = node->record()) {
        XGSReadCommonAttributes(engine, element, record);
        const XGSKind* kind = XGSKindForCode(code);
        if (kind && kind->readAttributes) kind->readAttributes(engine, element, record);
    }
    const int n = engine->getChildCount(element);
    for (int i = 0; i < n; ++i) node->addChild(XGSReadElement(engine, engine->getChild(element, i)));
    return node;
}

// ---- building ----

void XGSApplyCommonAttributes(XGWidget* w, const XGSAttributeRecord& r) {
    XGImage* image = r.image != 0 ? XGImageDB::instance()->imageForKey(r.image) : nullptr;
    // A size of 0 means unset: the image's frame size is used, or 1 when there is no image. With
    // left 10, width 0 and a 24-pixel frame, right becomes 34.
    const int64_t width = r.width != 0 ? int64_t(r.width) : image ? image->frameWidth() : 1;
    const int64_t height = r.height != 0 ? int64_t(r.height) : image ? image->frameHeight() : 1;
    // Sums kept in 64 bits, then wrapped as the 32-bit edge they stand for.
    const int left = r.left, top = r.top;
    const int right = static_cast<int>(static_cast<uint32_t>(int64_t(left) + width));
    const int bottom = static_cast<int>(static_cast<uint32_t>(int64_t(top) + height));
    w->setFrame(normalizeRect(left, top, right, bottom), false);

    // setAnchor numbers the edges clockwise from the top: 0 top, 1 right, 2 bottom, 3 left.
    w->setAnchor(3, r.anchorLeft, false);
    w->setAnchor(0, r.anchorTop, false);
    w->setAnchor(1, r.anchorRight, false);
    w->setAnchor(2, r.anchorBottom, false);
    w->setRelativeX(r.relativeX, r.xAlign, false);
    w->setRelativeY(r.relativeY, r.yAlign, false);
    w->setRelativeWidth(r.relativeWidth, false);
    w->setRelativeHeight(r.relativeHeight, false);

    if (image) w->setImage(image, false);
    w->setBackgroundColor(r.background, false);
    w->setBorderColor(r.borderColor, false);
    w->setBorderThickness(r.borderThickness, false);
    w->setCornerRadius(static_cast<int>(r.cornerRadius), false);
    w->setCornerMask(r.cornerMask, true);
    w->setEnabled(r.enabled, false);
    w->setVisible(r.visible, false);
}

XGWidget* XGSBuildWidget(uint32_t parentId, XGSSkinNode* node, XGS_WidgetCreateDelegate* delegate) {
    if (!node || !node->record()) return nullptr;
    const XGSKind* kind = XGSKindForCode(node->typeCode());
    if (!kind || !kind->create) return nullptr;
    const XGSAttributeRecord& record = *node->record();
    XGWidget* widget = nullptr;
    // Only the delegate can create a custom widget, and it gets no kind-specific settings.
    if (node->typeCode() == XGFourCC("cust")) {
        if (!delegate) return nullptr;
        widget = delegate->createCustom(record.id, parentId);
        if (!widget) return nullptr;
        XGSApplyCommonAttributes(widget, record);
    } else {
        // The delegate has first refusal; the kind's own construct function is used when it is
        // absent or returns null.
        if (delegate) widget = (delegate->*(kind->create))(record.id, parentId);
        if (!widget && kind->construct) widget = kind->construct(record);
        if (!widget) return nullptr;
        // This order lets applySettings override what the common attributes set.
        XGSApplyCommonAttributes(widget, record);
        if (kind->applySettings) kind->applySettings(widget, record);
    }

    for (int i = 0; i < node->childCount(); ++i) {
        XGSSkinNode* childNode = node->child(i);
        // The parent has to exist by now, since a child is created with its id. A child that
        // cannot be built is skipped and its siblings still go on.
        XGWidget* child = XGSBuildWidget(widget->getId(), childNode, delegate);
        if (!child) continue;
        const uint32_t childCode = childNode->typeCode();
        const XGSKind* childKind = XGSKindForCode(childCode);
        // Kinds with onlyUnder are tied to one parent kind and do not reach the ordinary addChild
        // below.
        if (childKind && childKind->onlyUnder != 0) {
            // Nobody else would own it: what cannot be attached is deleted.
            const bool adopted = node->typeCode() == childKind->onlyUnder && kind->adoptChild &&
                                 kind->adoptChild(widget, child, childCode);
            if (!adopted) delete child;
            continue;
        }
        // adoptChild may claim an ordinary child too; true means it must not also be added here.
        if (kind->adoptChild && kind->adoptChild(widget, child, childCode)) continue;
        widget->addChild(child, false);
    }
    return widget;
}

int XGSBuildFromFile(IXGS_XMLEngine* engine, const char* path, XGS_WidgetCreateDelegate* delegate,
                     XGWidget* parent, bool broadcast, XGWidget** outFirst) {
    // Returns -2 for a missing argument, leaving outFirst untouched, the engine's own status when
    // loading fails, and 0 otherwise, even if the root element is not recognised.
    if (!engine || !delegate || !outFirst) return -2;
    *outFirst = nullptr;
    XGSElement root = nullptr;
    const int status = engine->loadDocument(path, &root);
    if (status != 0) return status;
    if (XGSSkinNode* tree = XGSReadElement(engine, root)) {
        const uint32_t parentId = parent ? parent->getId() : 0;
        for (int i = 0; i < tree->childCount(); ++i) {
            XGWidget* widget = XGSBuildWidget(parentId, tree->child(i), delegate);
            // This is the result for the first child, not the first success. If it is null and
            // there is no parent, later widgets are deleted below.
            if (i == 0) *outFirst = widget;
            if (!widget) continue;
            // Without a parent nobody could reach it: only the first is handed back.
            if (!parent && widget != *outFirst) {
                delete widget;
                continue;
            }
            if (parent) parent->addChild(widget, false);
            // Sent after attaching, so the widget is already under its parent if it has one.
            if (broadcast) widget->broadcastCommand(0x80000001u, nullptr);
        }
        XGSFreeSkinTree(tree);
    }
    engine->freeDocument(root);
    return 0;
}

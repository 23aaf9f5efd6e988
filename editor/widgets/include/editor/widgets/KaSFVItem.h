#pragma once

// One object of the signal flow on screen: the input, the output or a block
// slot's block, with its icon, caption, status badge and (for blocks whose
// bypass may be assigned) the footswitch label along its top. Turns mouse
// input into the notifications the signal-flow view and its controller act
// on. Reads its object, never writes it.

#include <cstdint>

#include "editor/models/KaSignalFlowData.h"
#include "xg/widgets/XGPanelWidget.h"
#include "xg/widgets/XGTextWidget.h"

// Notifications of an item (data: KaSFVItemPoint for 103 and 105, else null).
enum : int {
    kKaSFNotifyPressSelected = 103,
    kKaSFNotifyDragBegins = 104,
    kKaSFNotifyPressBypassLabel = 105,
    kKaSFNotifySelectedByUser = 106,
    kKaSFNotifySelectedByProgram = 107,
    kKaSFNotifyOverBody = 108,
    kKaSFNotifyOverLabelOrLeft = 109,
};

// A press in item coordinates.
struct KaSFVItemPoint {
    int x;
    int y;
    uint32_t modifiers;
};

// The footswitch strip: its text names the switch the bypass is assigned to.
class KaBypassLabelWidget : public XGTextWidget {
public:
    KaBypassLabelWidget();
    void draw(XGDrawContext* dc) override;
    bool hot = false;
};

// The label's text for a bypass switch index.
const char* kaBypassSwitchName(uint8_t index);

class KaSFVItem : public XGPanelWidget {
public:
    using SFObj = KaSignalFlowData::SFObj;

    KaSFVItem(uint32_t id, SFObj* object);
    ~KaSFVItem() override;

    void update(bool redraw);
    void updateOpacity();
    void setDragging(bool dragging);
    void setSelected();
    // The icon's frame in the view's coordinates.
    XGRect iconFrame();
    // The caller's reference, or null.
    XGImage* dragImage();
    XGColor color() const { return colour_; }

    // The preview object while there is one, else the real object.
    SFObj* object() const { return preview_ ? preview_ : object_; }
    SFObj* realObject() const { return object_; }
    void setPreviewObject(SFObj* preview) { preview_ = preview; }
    bool isSelected() const { return selected_; }
    void setSelectedFlag(bool selected) { selected_ = selected; }
    bool isHovered() const { return hovered_; }
    bool isDragging() const { return dragging_; }
    // The caption is shown only for ordinary effect blocks.
    void updateCaptionVisibility();

    XGImageWidget* icon() const { return icon_; }
    XGTextWidget* caption() const { return caption_; }
    XGImageWidget* statusBadge() const { return badge_; }
    KaBypassLabelWidget* bypassLabel() const { return label_; }

    uint32_t typeCode() override;
    void draw(XGDrawContext* dc) override;
    void layoutChildren(bool redraw) override;
    void onMouseDown(const XGPoint& p, int button, uint32_t modifiers) override;
    void onDoubleClick(const XGPoint& p, int button, uint32_t modifiers) override;
    void onMouseUp(bool inside, const XGPoint& p, int button, uint32_t modifiers) override;
    void onMouseEnter(const XGPoint& p, uint32_t modifiers) override;
    void onMouseMove(const XGPoint& p, uint32_t modifiers) override;
    void onMouseLeave(const XGPoint& p, uint32_t modifiers) override;
    void onMouseDrag(bool inside, const XGPoint& pressPoint, const XGPoint& p, uint32_t modifiers) override;

    // The category-5 symbol over r (24 x 48), the background of the view
    // behind it; the fade image is made once per item.
    void drawSymbol(XGDrawContext* dc, const XGRect& r, bool bypassed, const XGColor& background);

private:
    void hover(const XGPoint& p, bool showLabel);
    // The icon's own size; a narrower item shows it smaller (layoutChildren).
    void setIconSize(int width, int height);
    XGColor viewBackground() const;

    XGTextWidget* caption_ = nullptr;
    XGImageWidget* icon_ = nullptr;
    XGSize iconSize_{0, 0};
    XGImageWidget* badge_ = nullptr;
    KaBypassLabelWidget* label_ = nullptr;
    SFObj* object_;
    SFObj* preview_ = nullptr;
    XGColor colour_{0, 0, 0, 0};
    bool selected_ = false;
    bool hovered_ = false;
    bool dragging_ = false;
    bool mouseDown_ = false;
    XGImage* fade_ = nullptr;
};

#pragma once

// The editor's drop-down menu button (preset and snapshot selectors of the
// header): a text menu with an image beside its text and its items, an
// optional popup mode in which the list opens as a column over the button,
// and in-place renaming: holding the button more than half a second, or a
// click on its rename button "!rnb", opens an editor over the text; a
// changed name is reported as notification 100 with the text (the owner
// renames the item and sets the text). UI thread only.

#include <cstdint>

#include "xg/widgets/XGPopupMenuWidget.h"
#include "xg/widgets/XGTextMenuWidget.h"

class XGImage;
class XGTextEditWidget;

class KaPopupMenu : public XGTextMenuWidget, public XGPopupMenuWidget::IDrawItemDelegate {
public:
    static constexpr uint32_t kEditorId = 0x21747874;  // "!txt"
    static constexpr uint32_t kRenameButtonId = 0x21726E62;  // "!rnb"
    static constexpr int kRenamed = 100;
    static constexpr uint32_t kHoldMs = 500;

    KaPopupMenu(uint32_t id, bool popupMode);
    ~KaPopupMenu() override;

    // Both looked up in the toolkit's image database; an unknown key gives none.
    void setImages(uint32_t firstKey, uint32_t secondKey, bool redraw);
    void setRenameAllowed(bool on) { renameAllowed_ = on; }
    bool renameAllowed() const { return renameAllowed_; }
    bool isPopupMode() const { return popupMode_; }
    bool isRenaming() const;
    XGTextEditWidget* renameEditor() const { return editor_; }
    void beginRename();

    XGWidget* clone(bool deep) override;
    void onCommand(uint32_t command, void* argument) override;
    XGRect getTextRect() override;
    void draw(XGDrawContext* dc) override;
    void onMouseDown(const XGPoint& p, int button, uint32_t modifiers) override;
    void onMouseUp(bool inside, const XGPoint& p, int button, uint32_t modifiers) override;
    void onMouseEnter(const XGPoint& p, uint32_t modifiers) override;
    void onMouseLeave(const XGPoint& p, uint32_t modifiers) override;
    void onTimer(uint32_t clock) override;
    void onChildNotify(int code, XGWidget* source, void* data) override;
    bool drawItem(XGPopupMenuWidget* menu, XGPopupMenuWidget::DRAWITEMINFO* info) override;

private:
    bool openAsPopup();
    void makeEditor();
    void setTicking(bool on);

    XGImage* first_ = nullptr;
    XGImage* second_ = nullptr;
    XGTextEditWidget* editor_ = nullptr;
    uint32_t pressTime_ = 0;
    bool pressTimed_ = false;
    XGColor normalBackground_{0, 0, 0, 255};
    bool imagesSet_ = false;
    bool renameAllowed_ = true;
    bool popupMode_ = false;
    bool renaming_ = false;
};

#pragma once

// A row of coloured toggle items with a pointer-shaped marker under the
// chosen one: categories of the model browser and other lists of choices.
// Its value is the selected item's index. UI thread only.

#include <cstdint>

#include "xg/widgets/XGPanelWidget.h"

class XGRadioButtonWidget;
class XGRadioWidget;

class KaSelector : public XGPanelWidget {
public:
    static constexpr uint64_t kColourProperty = 0x636F6C72;  // "colr"
    static constexpr uint64_t kDataProperty = 0x64617461;    // "data"

    explicit KaSelector(uint32_t id);

    // The group's last toggle is the template: the layout's own toggle
    // becomes the first item, later items are copies placed to the right.
    // Null without a radio group or template.
    XGRadioButtonWidget* addItem(const char* text, XGImage* image, const XGColor& colour, void* data);
    void* selectedItemData() const;
    void* itemData(int index) const;
    void setShowFocusMarker(bool on) { showFocusMarker_ = on; }
    bool showsFocusMarker() const { return showFocusMarker_; }
    XGRadioWidget* group() const { return group_; }

    void setValue(int value, int code, bool redraw) override;
    void draw(XGDrawContext* dc) override;
    // Without its marker the focused selector rings its items.
    void drawOverlay(XGDrawContext* dc) override;
    void onKeyDown(int key, uint32_t modifiers, bool repeat) override;
    void onChildNotify(int code, XGWidget* source, void* data) override;
    void onCommand(uint32_t command, void* argument) override;

private:
    void bindGroup();

    XGRadioWidget* group_ = nullptr;
    int32_t reserved_ = 0;
    bool showFocusMarker_ = false;
};

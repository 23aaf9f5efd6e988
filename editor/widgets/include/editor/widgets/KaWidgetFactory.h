#pragma once

#include <cstddef>
#include <cstdint>

#include "app/JxXGWidgetFactory.h"

// The editor's widget factory: the one place where the layouts' widget ids
// are bound to the editor's own widget classes. Asked first for every
// element a layout builds; null leaves the element to the toolkit's stock
// widget. One per application object, UI thread only.
class KaWidgetFactory : public JxXGWidgetFactory {
public:
    enum class Operation {
        Panel, ScrollablePanel, Image, ImageMenu, Toggle, PushButton, RadioButton, RadioGroup, Knob, Slider,
        StatusBar, Text, TextEdit, NumberTextEdit, TextMenu, ListBox, Tree,
    };
    static constexpr uint32_t kAnyParent = 0;

    // One row of the binding table. A row without make still names its id,
    // so the stock widget is built until its class exists.
    struct Binding {
        Operation operation;
        uint32_t id;
        uint32_t parent;   // kAnyParent: the parent is not looked at
        XGWidget* (*make)(uint32_t id);
    };
    static const Binding* bindings(size_t* count);

    explicit KaWidgetFactory(const JxString& layoutFolder) : JxXGWidgetFactory(layoutFolder) {}

    // The widget of the first row matching all three, or null (no row, a row
    // without class, or an allocation failure).
    XGWidget* create(Operation operation, uint32_t id, uint32_t parentId);

    XGWidget* createPanel(uint32_t id, uint32_t parentId) override;
    XGWidget* createScrollablePanel(uint32_t id, uint32_t parentId) override;
    XGWidget* createImage(uint32_t id, uint32_t parentId) override;
    XGWidget* createImageMenu(uint32_t id, uint32_t parentId) override;
    XGWidget* createToggle(uint32_t id, uint32_t parentId) override;
    XGWidget* createPushButton(uint32_t id, uint32_t parentId) override;
    XGWidget* createRadioButton(uint32_t id, uint32_t parentId) override;
    XGWidget* createRadioGroup(uint32_t id, uint32_t parentId) override;
    XGWidget* createKnob(uint32_t id, uint32_t parentId) override;
    XGWidget* createSlider(uint32_t id, uint32_t parentId) override;
    XGWidget* createStatusBar(uint32_t id, uint32_t parentId) override;
    XGWidget* createText(uint32_t id, uint32_t parentId) override;
    XGWidget* createTextEdit(uint32_t id, uint32_t parentId) override;
    XGWidget* createNumberTextEdit(uint32_t id, uint32_t parentId) override;
    XGWidget* createTextMenu(uint32_t id, uint32_t parentId) override;
    XGWidget* createListBox(uint32_t id, uint32_t parentId) override;
    XGWidget* createTree(uint32_t id, uint32_t parentId) override;
};

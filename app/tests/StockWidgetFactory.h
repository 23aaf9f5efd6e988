/*
 * Every create method here answers null, so the widgets built through this factory are the
 * toolkit's own and a test needs none of the application's custom controls.
 */
#pragma once

#include "app/JxXGWidgetFactory.h"

// A factory that leaves every widget to the toolkit's stock ones.
class StockWidgetFactory final : public JxXGWidgetFactory {
public:
    using JxXGWidgetFactory::JxXGWidgetFactory;
    // Null means that the factory has no widget of its own for the request, not that something
    // failed. The two numbers stay unnamed because no method looks at them: the answer is the same
    // for each call, and the class adds no state to its base.
    XGWidget* createPanel(uint32_t, uint32_t) override { return nullptr; }
    XGWidget* createScrollablePanel(uint32_t, uint32_t) override { return nullptr; }
    XGWidget* createImage(uint32_t, uint32_t) override { return nullptr; }
    XGWidget* createImageMenu(uint32_t, uint32_t) override { return nullptr; }
    XGWidget* createToggle(uint32_t, uint32_t) override { return nullptr; }
    XGWidget* createPushButton(uint32_t, uint32_t) override { return nullptr; }
    XGWidget* createRadioButton(uint32_t, uint32_t) override { return nullptr; }
    XGWidget* createRadioGroup(uint32_t, uint32_t) override { return nullptr; }
    XGWidget* createKnob(uint32_t, uint32_t) override { return nullptr; }
    XGWidget* createSlider(uint32_t, uint32_t) override { return nullptr; }
    XGWidget* createStatusBar(uint32_t, uint32_t) override { return nullptr; }
    XGWidget* createText(uint32_t, uint32_t) override { return nullptr; }
    XGWidget* createTextEdit(uint32_t, uint32_t) override { return nullptr; }
    XGWidget* createNumberTextEdit(uint32_t, uint32_t) override { return nullptr; }
    XGWidget* createTextMenu(uint32_t, uint32_t) override { return nullptr; }
    XGWidget* createListBox(uint32_t, uint32_t) override { return nullptr; }
    XGWidget* createTree(uint32_t, uint32_t) override { return nullptr; }
};

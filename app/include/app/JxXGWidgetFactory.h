#pragma once

#include <cstdint>

#include "app/JxXmlBridge.h"
#include "corelib/text/JxString.h"
#include "xg/skin/XGSkin.h"

class XGWidget;

// Builds widget trees from the layout files of one folder, asking the
// concrete factory first for every widget. One per application; UI thread.
class JxXGWidgetFactory : public XGS_WidgetCreateDelegate {
public:
    explicit JxXGWidgetFactory(const JxString& layoutFolder) : folder_(layoutFolder) {}
    ~JxXGWidgetFactory() override = default;

    // The root of the new tree (owned by the caller, or by parent when one is
    // given), or null with the engine's status: the bridge's load status
    // when the file cannot be read, -2 for missing arguments.
    virtual XGWidget* loadLayout(const char* layoutName, XGWidget* parent, int32_t* status);

    // Every concrete factory decides these; up-down and custom stay stock.
    XGWidget* createPanel(uint32_t id, uint32_t parentId) override = 0;
    XGWidget* createScrollablePanel(uint32_t id, uint32_t parentId) override = 0;
    XGWidget* createImage(uint32_t id, uint32_t parentId) override = 0;
    XGWidget* createImageMenu(uint32_t id, uint32_t parentId) override = 0;
    XGWidget* createToggle(uint32_t id, uint32_t parentId) override = 0;
    XGWidget* createPushButton(uint32_t id, uint32_t parentId) override = 0;
    XGWidget* createRadioButton(uint32_t id, uint32_t parentId) override = 0;
    XGWidget* createRadioGroup(uint32_t id, uint32_t parentId) override = 0;
    XGWidget* createKnob(uint32_t id, uint32_t parentId) override = 0;
    XGWidget* createSlider(uint32_t id, uint32_t parentId) override = 0;
    XGWidget* createStatusBar(uint32_t id, uint32_t parentId) override = 0;
    XGWidget* createText(uint32_t id, uint32_t parentId) override = 0;
    XGWidget* createTextEdit(uint32_t id, uint32_t parentId) override = 0;
    XGWidget* createNumberTextEdit(uint32_t id, uint32_t parentId) override = 0;
    XGWidget* createTextMenu(uint32_t id, uint32_t parentId) override = 0;
    XGWidget* createListBox(uint32_t id, uint32_t parentId) override = 0;
    XGWidget* createTree(uint32_t id, uint32_t parentId) override = 0;

    IXGS_XMLEngine* xmlEngine() { return &bridge_; }
    const JxString& layoutFolder() const { return folder_; }

private:
    JxXmlBridge bridge_;
    JxString folder_;
};

// Leaves every widget to the toolkit's stock ones (until the editor's own
// widgets exist, and wherever a layout is read without them).
class JxStockWidgetFactory final : public JxXGWidgetFactory {
public:
    using JxXGWidgetFactory::JxXGWidgetFactory;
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

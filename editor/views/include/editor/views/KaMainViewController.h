#pragma once

#include <cstdint>

#include "app/JxViewController.h"

class IKaEditorHost;
class KaDeviceViewController;
class KaEditorViewController;
class KaLibrarianViewController;

// The root controller of a unit's window: fills the four areas of
// "main.xml", shows the librarian and editor areas while a unit is there,
// routes the Edit menu and turns the window's shortcut keys into UI events.
class KaMainViewController : public JxViewController {
public:
    KaMainViewController(IKaEditorHost* host, XGWidget* root);
    ~KaMainViewController() override;

    void widgetEvent(int code, XGWidget* source, void* data, void* context) override;
    void viewWillAppear() override;
    void viewDidAppear() override;
    void handleAppEvent(const JxUIEvent& event) override;
    bool handleMenuCommand(int32_t command, JxMenuItemState* state) override;

    KaLibrarianViewController* librarianController() const { return librarian_; }
    KaEditorViewController* editorController() const { return editor_; }
    JxViewController* statusController() const { return status_; }
    KaDeviceViewController* deviceController() const { return device_; }

    static const char* editLabel(int32_t command);

private:
    XGWidget* placeArea(uint32_t id, const char* layout);
    bool librarianFocused() const;
    void handleKey(uint32_t data);
    void releaseWindowRoot();

    KaLibrarianViewController* librarian_ = nullptr;
    KaEditorViewController* editor_ = nullptr;
    JxViewController* status_ = nullptr;
    KaDeviceViewController* device_ = nullptr;
    // The window's root, where keys land while no widget has the focus.
    XGRootWidget* windowRoot_ = nullptr;
};

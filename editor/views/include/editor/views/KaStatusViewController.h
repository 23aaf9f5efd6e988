#pragma once

#include "app/JxViewController.h"
#include "xg/core/XGTypes.h"

class IKaEditorHost;
class XGTextMenuWidget;
class XGToggleWidget;

// The status bar of a unit's window: the help button and its menu, the
// settings button and the update indicator, kept in step with the
// application's update status. Neither the root nor its widgets are owned.
// UI thread only.
class KaStatusViewController : public JxViewController {
public:
    static const XGColor kAvailableColor;   // "Update available!"
    static const XGColor kCheckColor;       // "Check for updates"

    KaStatusViewController(IKaEditorHost* host, XGWidget* root);
    ~KaStatusViewController() override = default;

    void widgetEvent(int code, XGWidget* source, void* data, void* context) override;
    void handleAppEvent(const JxUIEvent& event) override;

    XGTextMenuWidget* helpMenu() const { return helpMenu_; }
    XGToggleWidget* indicator() const { return indicator_; }
    // Where the help popup opens, in root coordinates, for the button frame.
    static XGPoint helpMenuPoint(const XGRect& buttonInRoot);

private:
    void showIndicator(const char* text, const XGColor& colour);
    void setIndicatorVisible(bool visible);

    IKaEditorHost* host_;
    XGTextMenuWidget* helpMenu_ = nullptr;
    XGToggleWidget* indicator_ = nullptr;
};

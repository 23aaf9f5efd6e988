#pragma once

#include "platform/window/Window.h"
#include "xg/widgets/XGPanelWidget.h"

class XGTextWidget;

// A panel whose place a platform web view takes once its tree is built.
// When the web view cannot be made the panel turns red and says why.
class XGWebView : public XGPanelWidget {
public:
    explicit XGWebView(uint32_t id);
    // Destroys the web view window through the web-view module.
    ~XGWebView() override;
    void setFrame(const XGRect& frame, bool redraw) override;
    void onCommand(uint32_t command, void* argument) override;
    // Shows or hides the web view window, or the panel when there is none.
    virtual void showWebView(bool visible, bool redraw);

    platform::window::WindowHandle webViewWindow() const { return window_; }
    // "err!": the creation failure's text; null until the tree is built.
    XGTextWidget* errorText() const { return errorText_; }

private:
    platform::window::WindowHandle window_ = nullptr;
    XGTextWidget* errorText_ = nullptr;
};

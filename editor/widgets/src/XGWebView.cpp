/*
 * Hosts a native web view window in the place of a panel. The layout-built command creates the
 * window at the panel's frame; if that fails, the panel itself appears in red with the error code.
 * Once window_ is set, the panel stays hidden and showWebView() acts on the native window instead.
 */
#include "editor/widgets/XGWebView.h"

#include "app/update/KaWebView.h"
#include "corelib/text/JxString.h"
#include "xg/widgets/XGRootWidget.h"
#include "xg/widgets/XGTextWidget.h"
#include "xg/window/XGWindowPort.h"

XGWebView::XGWebView(uint32_t id) : XGPanelWidget(id, XGRect{0, 0, 1, 1}, XGColor{}, nullptr) {}

// The native window belongs to this object and is destroyed with it.
XGWebView::~XGWebView() {
    if (window_) destroyWebView(window_);
}

void XGWebView::setFrame(const XGRect& frame, bool redraw) {
    XGPanelWidget::setFrame(frame, redraw);
    if (!window_) return;
    // The platform layer sizes child windows but cannot move them: the web
    // view keeps the place it was created at.
    const XGRect r = getFrameInRoot();
    platform::window::setClientSize(window_, r.width(), r.height());
    platform::window::invalidateRect(window_, nullptr);
}

void XGWebView::onCommand(uint32_t command, void* argument) {
    XGPanelWidget::onCommand(command, argument);
    // A second build notice must not stack a second web view or message.
    if (command != kXGCommandLayoutBuilt || errorText_) return;
    // The panel starts hidden and is shown again only if creation fails.
    setVisible(false, false);
    setBackgroundColor(XGColor{255, 0, 0, 255}, true);
    errorText_ = new XGTextWidget(XGFourCC("err!"), XGRect{0, 0, 1, 1}, "", XGFont("Helvetica", 4, 0), 16,
                                  XGColor{255, 255, 255, 255}, XGColor{}, nullptr);
    // Zero anchors on all four sides make the message fill the panel.
    for (int side = 0; side < 4; ++side) errorText_->setAnchor(side, 0, false);
    errorText_->label().setAlignment(17, false);
    addChild(errorText_, false);

    XGRootWidget* root = getRoot();
    XGWindowPort* port = root ? root->getPort() : nullptr;
    auto* parent = static_cast<platform::window::WindowHandle>(port ? port->nativeWindow() : nullptr);
    const XGRect r = getFrameInRoot();
    const int32_t status = createWebView(parent, r.left, r.top, r.width(), r.height(), &window_);
    if (status != 0) {
        // A null window_ is how the other methods recognise the failure.
        window_ = nullptr;
        errorText_->setText(JxString::formatted("Could not create platform web view! (error=%d)", status).cString(),
                            false);
        setVisible(true, true);
    }
}

void XGWebView::showWebView(bool visible, bool redraw) {
    if (!window_) {
        // Without a native window, showing the view means showing the panel with its error.
        setVisible(visible, redraw);
        return;
    }
    setVisible(false, true);
    platform::window::showWindow(window_, visible);
}

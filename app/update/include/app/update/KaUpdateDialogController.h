#pragma once

#include <functional>

#include "app/JxXGDialogController.h"

class IKaEditorHost;
class XGPushButtonWidget;
class XGTextWidget;

// "Update available": names the unit and the newest firmware, switches the
// window to the firmware update view on "okay" and opens the release notes
// on "rlsn". Enter does not end it; Escape and "canc" cancel.
class KaUpdateDialogController : public JxXGDialogController {
public:
    explicit KaUpdateDialogController(IKaEditorHost* host);
    ~KaUpdateDialogController() override;

    bool widgetsLoaded(XGWidget* top) override;
    void widgetEvent(int code, XGWidget* source, void* data, void* context) override;

    // The page opened by "rlsn"; tests put their own opener.
    using Opener = std::function<bool(const JxString& url)>;
    void setOpener(Opener opener) { opener_ = std::move(opener); }
    // The firmware release-notes page for the unit's product name.
    static JxString releaseNotesURL(const char* productName);

    XGTextWidget* titleText() const { return title_; }
    XGTextWidget* messageText() const { return message_; }

private:
    IKaEditorHost* host_;
    XGTextWidget* title_ = nullptr;
    XGTextWidget* message_ = nullptr;
    XGPushButtonWidget* notes_ = nullptr;
    XGPushButtonWidget* cancel_ = nullptr;
    XGPushButtonWidget* update_ = nullptr;
    Opener opener_;
};

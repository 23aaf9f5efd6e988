/*
 * Links a bar of help, settings and update widgets to the rest of the editor. Clicks leave as
 * posted UI events, except that the help button opens a popup menu, whose choice comes back
 * through the same widgetEvent. In the other direction, handleAppEvent sets the update indicator
 * from the host's update status, which it reads afresh for each event.
 */
#include "editor/views/KaStatusViewController.h"

#include "KaViewSupport.h"
#include "app/IKaEditorHost.h"
#include "app/JxApp.h"
#include "edlib/notifications/KaUIEvent.h"
#include "xg/widgets/XGPopupMenuWidget.h"
#include "xg/widgets/XGRootWidget.h"
#include "xg/widgets/XGTextMenuWidget.h"
#include "xg/widgets/XGToggleWidget.h"

using kaview::fourCC;

// The highlight, not red: an update is news, not a fault.
const XGColor KaStatusViewController::kAvailableColor{0x4C, 0x9F, 0xFE, 255};
const XGColor KaStatusViewController::kCheckColor{237, 237, 237, 255};

KaStatusViewController::KaStatusViewController(IKaEditorHost* host, XGWidget* root)
    : JxViewController(host->application(), root, false), host_(host) {
    if (!root_) return;
    // The cast gives null for a missing widget or one of another type, so both pointers are tested
    // before they are dereferenced.
    helpMenu_ = dynamic_cast<XGTextMenuWidget*>(root_->findChild(fourCC("hlpm"), true));
    indicator_ = dynamic_cast<XGToggleWidget*>(root_->findChild(fourCC("updt"), true));
    // Nothing in the bar takes the keyboard focus.
    root_->setFlags(kXGWidgetFocusable, false, true);
}

// Gives a point just right of and above the centre: a frame with left 100, right 140, top 0 and
// bottom 30 gives (122, 13).
XGPoint KaStatusViewController::helpMenuPoint(const XGRect& frame) {
    return XGPoint{frame.right - frame.width() / 2 + 2, frame.top + frame.height() / 2 - 2};
}

void KaStatusViewController::widgetEvent(int code, XGWidget* source, void* data, void* context) {
    // Detaching goes to the base class ahead of the null tests below, so it arrives there even
    // without a source or application.
    if (code == kXGNotifyPortDetaching) {
        JxViewController::widgetEvent(code, source, data, context);
        return;
    }
    if (!source || !app_) return;
    if (code == kXGNotifyValueByUser && source == indicator_) {
        app_->postUIEvent(uiEvent(KaUIEvent::ShowUpdateResult));
        return;
    }
    if (code != kXGNotifyClicked) return;
    // A choice in the popup arrives as a click whose source is the menu itself, not the button
    // that opened it.
    if (helpMenu_ && source == helpMenu_->menu()) {
        app_->postUIEvent(uiEvent(KaUIEvent::MenuCommand, JxVariant(static_cast<int32_t>(helpMenu_->menu()->chosenValue()))));
        return;
    }
    if (source->getId() == fourCC("hlpb")) {
        if (!helpMenu_) return;
        XGPopupMenuWidget* popup = helpMenu_->menu();
        XGRootWidget* root = source->getRoot();
        if (!popup || !root) return;
        popup->measureItems(100);
        popup->setMargins(16, 16, false);
        popup->popup(root, this, helpMenuPoint(source->getFrameInRoot()), 0, 0, 0, -1);
        return;
    }
    if (source->getId() == fourCC("sett")) app_->postUIEvent(uiEvent(KaUIEvent::MenuCommand, JxVariant(toCode(KaMenuCommand::Preferences))));
}

void KaStatusViewController::setIndicatorVisible(bool visible) {
    if (indicator_) indicator_->setVisible(visible, true);
}

// Changes only text and colour. A hidden indicator stays hidden until setIndicatorVisible(true) is
// called as well.
void KaStatusViewController::showIndicator(const char* text, const XGColor& colour) {
    if (!indicator_) return;
    indicator_->label().setText(text, false);
    indicator_->label().setColor(colour, false);
    indicator_->invalidate();
}

void KaStatusViewController::handleAppEvent(const JxUIEvent& event) {
    const KaEditorUpdateStatus update = host_->updateStatus();
    const bool available = update.updateAvailable;
    const bool checked = update.checkDone;
    switch (kindOf(event)) {
        case KaUIEvent::DeviceClosed:
            setIndicatorVisible(false);
            break;
        case KaUIEvent::UnitReady:
            // An available update takes precedence over a finished check; the invitation to check
            // appears only when neither holds.
            if (available) {
                showIndicator("Update available!", kAvailableColor);
                setIndicatorVisible(true);
            } else if (checked) {
                setIndicatorVisible(false);
            } else {
                showIndicator("Check for updates", kCheckColor);
                setIndicatorVisible(true);
            }
            break;
        case KaUIEvent::FirmwareUpdateEnded:
            // Every negative result is a failure, whichever integer kind carried it.
            if (statusOf(event.value["error"]) >= 0) setIndicatorVisible(false);
            break;
        case KaUIEvent::ComponentSyncDone:
            // A sync never makes the indicator visible; it only rewrites the label or hides it.
            // After a failed sync the invitation returns only if no check has finished and no
            // update is known.
            if (statusOf(event.value["result"]) >= 0) {
                if (available) showIndicator("Update available!", kAvailableColor);
                else setIndicatorVisible(false);
            } else if (!available && !checked) {
                showIndicator("Check for updates", kCheckColor);
            }
            break;
        case KaUIEvent::ShowUpdateDialog:
            showIndicator("Update available!", kAvailableColor);
            break;
        default:
            break;
    }
    JxViewController::handleAppEvent(event);
}

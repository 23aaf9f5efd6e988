/*
 * Shows the state of the link to the unit: connecting, no device, ready, waiting or interrupted.
 * handleAppEvent turns the device events into three flags, opening_, managerOpening_ and
 * connecting_, and then calls updateStatus, which derives text, logos and colours from connecting_
 * and what the host says at that moment. setConnecting must come before updateStatus, since the
 * latter reads connecting_. The timer serves just the progress bar.
 */
#include "editor/views/KaDeviceViewController.h"

#include "KaViewSupport.h"

#include "app/IKaEditorHost.h"
#include "app/JxApp.h"
#include "edlib/notifications/KaUIEvent.h"
#include "xg/widgets/XGImageMenuWidget.h"
#include "xg/widgets/XGPanelWidget.h"
#include "xg/widgets/XGPushButtonWidget.h"
#include "xg/widgets/XGRootWidget.h"
#include "xg/widgets/XGTextWidget.h"

using kaview::childOf;

KaDeviceViewController::KaDeviceViewController(IKaEditorHost* host, XGWidget* root)
    : JxViewController(host->application(), root, false), host_(host) {
    noDevice_ = childOf<XGImageWidget>(root_, "nodv");
    statusText_ = childOf<XGTextWidget>(root_, "notx");
    reconnect_ = childOf<XGPushButtonWidget>(root_, "reco");
    bar_ = childOf<XGStatusBarWidget>(root_, "cnst");
    makerLogo_ = childOf<XGImageWidget>(root_, "jxlo");
    productLogo_ = childOf<XGImageWidget>(root_, "kalo");
    if (bar_) bar_->setRange(0, 100, true);
    // Made here but not started: setConnecting starts and stops it.
    timer_ = std::make_unique<KaBasicTimer2>(root_, this, int32_t(XGFourCC("conn")), kTimerPeriodMs, false);
    updateStatus();
}

KaDeviceViewController::~KaDeviceViewController() { timer_.reset(); }

bool KaDeviceViewController::timerRunning() const { return timer_ && timer_->isRunning(); }

// The first matching case wins: an opening in progress hides whatever the product id says, and a
// missing unit is told before readiness is asked. A ready unit leaves the text empty, which hides
// the status line below. With a known model that is neither connecting, ready nor waiting, the
// link counts as interrupted, and the reconnect button shows while the maker logo goes.
void KaDeviceViewController::updateStatus() {
    if (!root_) return;
    const uint32_t model = uint32_t(host_->unitProductId());
    const int kind = model == kWiredModel ? 1 : model == kWirelessModel ? 2 : 0;
    // Red is kept for the fault; waiting and absence are not errors.
    const XGColor red{255, 0, 0, 255}, secondary{0xA2, 0xA7, 0xB0, 255};
    XGColor background{29, 29, 29, 255};
    JxString text;
    bool interrupted = false;
    if (connecting_) {
        text = host_->text("device.status.conn", "Connecting...");
    } else if (kind == 0) {
        text = host_->text("device.status.none", "No device connected");
    } else if (host_->unitReady()) {
        background = XGColor{57, 57, 57, 255};
    } else if (host_->unitWaitsForEditor()) {
        text = host_->text("device.status.wait", "Waiting for the other Kasmo to be unplugged");
    } else {
        text = host_->text("device.status.inter", "Connection Interrupted");
        interrupted = true;
    }
    if (reconnect_) reconnect_->setVisible(interrupted, false);
    if (makerLogo_) makerLogo_->setVisible(!interrupted, false);
    if (productLogo_) {
        productLogo_->setVisible(kind != 0 && !connecting_, false);
        productLogo_->setOpacity(kind != 0 && !host_->unitReady() ? 0.5f : 1.0f, false);
    }
    if (noDevice_) noDevice_->setVisible(kind == 0 && !connecting_, false);
    if (statusText_) {
        statusText_->setVisible(!text.isEmpty(), true);
        statusText_->label().setColor(interrupted ? red : secondary, false);
        statusText_->setText(text.cString(), false);
    }
    root_->setBackgroundColor(background, false);
    // The area's layout covers the window: it steps aside for a ready unit.
    root_->setVisible(!(kind != 0 && !connecting_ && host_->unitReady()), false);
    root_->invalidate();
}

// A second call with true leaves the bar where it is, since the value and the timer are set anew
// only while the timer is stopped.
void KaDeviceViewController::setConnecting(bool on) {
    connecting_ = on;
    if (noDevice_) noDevice_->setVisible(!on, true);
    if (!bar_) return;
    bar_->setVisible(on, true);
    if (!on) {
        timer_->stop();
    } else if (!timer_->isRunning()) {
        bar_->setValue(0, kXGNotifyValueByProgram, true);
        timer_->start();
    }
}

bool KaDeviceViewController::awaitingLibrarian() const {
    // The device manager's opening ends before the librarian has connected:
    // until it reports, the unit is still connecting, not interrupted.
    const uint32_t model = uint32_t(host_->unitProductId());
    return opening_ && (model == kWiredModel || model == kWirelessModel) && !host_->unitReady();
}

void KaDeviceViewController::handleAppEvent(const JxUIEvent& event) {
    switch (kindOf(event)) {
    case KaUIEvent::DeviceBusy:
        // managerOpening_ ends with DeviceIdle, but opening_ lasts until a close or a failure, so
        // awaitingLibrarian can keep the connecting display up in between.
        opening_ = managerOpening_ = true;
        setConnecting(true);
        updateStatus();
        break;
    case KaUIEvent::DeviceIdle:
        managerOpening_ = false;
        setConnecting(awaitingLibrarian());
        updateStatus();
        break;
    case KaUIEvent::DeviceClosed:
    case KaUIEvent::UnitNotReady:
    case KaUIEvent::ConnectFailed:
        opening_ = false;
        // While the device manager is still opening, a close or failure report doesn't take the
        // connecting display down; DeviceIdle then does, as awaitingLibrarian finds opening_
        // false.
        if (!managerOpening_ && connecting_) setConnecting(false);
        updateStatus();
        break;
    default: break;
    }
    JxViewController::handleAppEvent(event);
}

// Time alone moves the bar: it measures no real progress of the connection.
void KaDeviceViewController::onTimer(KaBasicTimer2*) {
    if (bar_) bar_->setValue(bar_->getValue() + 1, kXGNotifyValueByProgram, true);
}

void KaDeviceViewController::widgetEvent(int code, XGWidget* source, void* data, void* context) {
    // A press on anything but the reconnect button asks for the About box.
    if (code == kXGNotifyLeftDown && source && source != reconnect_ && app_) {
        app_->postUIEvent(uiEvent(KaUIEvent::MenuCommand, JxVariant(toCode(KaMenuCommand::About))));
        return;
    }
    if (code == kXGNotifyClicked && source && source == reconnect_ && app_) {
        reconnect_->setVisible(false, true);
        app_->postUIEvent(uiEvent(KaUIEvent::ReopenDevice));
        return;
    }
    // The window goes: its root no longer ticks the bar.
    if (code == kXGNotifyPortDetaching && source && source == root_) timer_->stop();
    JxViewController::widgetEvent(code, source, data, context);
}

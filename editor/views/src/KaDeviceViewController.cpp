#include "editor/views/KaDeviceViewController.h"

#include "app/KasmoEditApp.h"
#include "xg/XGImageMenuWidget.h"
#include "xg/XGPanelWidget.h"
#include "xg/XGPushButtonWidget.h"
#include "xg/XGRootWidget.h"
#include "xg/XGTextWidget.h"

// The connecting bar's repeating timer on the window port's clock: the first
// tick after a start only notes the time, then one period per call.
class KaDeviceViewController::Timer : public IXGTimerReceiver {
public:
    Timer(XGWidget* widget, KaDeviceViewController* receiver, uint32_t periodMs)
        : widget_(widget), receiver_(receiver), period_(periodMs) {}
    ~Timer() override { stop(); }
    void start() {
        last_ = 0;
        if (XGRootWidget* root = widget_ ? widget_->getRoot() : nullptr) {
            root->setTimerReceiver(this, true);
            registered_ = root;
        }
        running_ = true;
    }
    void stop() {
        if (running_ && registered_) registered_->setTimerReceiver(this, false);
        registered_ = nullptr;
        running_ = false;
        last_ = 0;
    }
    bool running() const { return running_; }
    void onTimer(uint32_t clock) override {
        if (!running_) return;
        if (last_ == 0) {
            last_ = clock;
            return;
        }
        if (clock - last_ < period_) return;
        last_ = clock;
        receiver_->onTimer();
    }

private:
    XGWidget* widget_;
    KaDeviceViewController* receiver_;
    uint32_t period_;
    XGRootWidget* registered_ = nullptr;
    uint32_t last_ = 0;
    bool running_ = false;
};

namespace {

template <class W>
W* childOf(XGWidget* root, const char (&id)[5]) {
    return root ? dynamic_cast<W*>(root->findChild(XGFourCC(id), true)) : nullptr;
}

}  // namespace

KaDeviceViewController::KaDeviceViewController(KasmoEditApp* app, XGWidget* root) : JxViewController(app, root, false) {
    noDevice_ = childOf<XGImageWidget>(root_, "nodv");
    statusText_ = childOf<XGTextWidget>(root_, "notx");
    reconnect_ = childOf<XGPushButtonWidget>(root_, "reco");
    bar_ = childOf<XGStatusBarWidget>(root_, "cnst");
    makerLogo_ = childOf<XGImageWidget>(root_, "jxlo");
    productLogo_ = childOf<XGImageWidget>(root_, "kalo");
    if (bar_) bar_->setRange(0, 100, true);
    timer_ = std::make_unique<Timer>(root_, this, kTimerPeriodMs);
    updateStatus();
}

KaDeviceViewController::~KaDeviceViewController() { timer_.reset(); }

KasmoEditApp* KaDeviceViewController::kaApp() const { return static_cast<KasmoEditApp*>(app_); }

bool KaDeviceViewController::timerRunning() const { return timer_ && timer_->running(); }

void KaDeviceViewController::updateStatus() {
    if (!root_) return;
    KasmoEditApp* app = kaApp();
    const uint32_t model = app ? uint32_t(app->unitProductId()) : 0;
    const int kind = model == kWiredModel ? 1 : model == kWirelessModel ? 2 : 0;
    const XGColor red{255, 0, 0, 255};
    XGColor background{29, 29, 29, 255};
    JxString text;
    bool interrupted = false;
    if (connecting_) {
        text = app->localizedString("device.status.conn", "Connecting...");
    } else if (kind == 0) {
        text = app->localizedString("device.status.none", "No device connected");
    } else if (app->unitReady()) {
        background = XGColor{57, 57, 57, 255};
    } else {
        text = app->localizedString("device.status.inter", "Connection Interrupted");
        interrupted = true;
    }
    if (reconnect_) reconnect_->setVisible(interrupted, false);
    if (makerLogo_) makerLogo_->setVisible(!interrupted, false);
    if (productLogo_) {
        productLogo_->setVisible(kind != 0 && !connecting_, false);
        productLogo_->setOpacity(interrupted ? 0.5f : 1.0f, false);
    }
    if (noDevice_) noDevice_->setVisible(kind == 0 && !connecting_, false);
    if (statusText_) {
        statusText_->setVisible(!text.isEmpty(), true);
        statusText_->label().setColor(red, false);
        statusText_->setText(text.cString(), false);
    }
    root_->setBackgroundColor(background, false);
    // The area's layout covers the window: it steps aside for a ready unit.
    root_->setVisible(!(kind != 0 && !connecting_ && app->unitReady()), false);
    root_->invalidate();
}

void KaDeviceViewController::handleAppEvent(const JxUIEvent& event) {
    switch (event.code) {
    case 4:
    case 5: {
        const bool opening = event.code == 4;
        connecting_ = opening;
        if (noDevice_) noDevice_->setVisible(!opening, true);
        if (bar_) {
            bar_->setVisible(opening, true);
            if (!opening) {
                timer_->stop();
            } else if (!timer_->running()) {
                bar_->setValue(0, kXGNotifyValueByProgram, true);
                timer_->start();
            }
        }
        updateStatus();
        break;
    }
    case 7:
    case 9:
    case 35: updateStatus(); break;
    default: break;
    }
    JxViewController::handleAppEvent(event);
}

void KaDeviceViewController::onTimer() {
    if (bar_) bar_->setValue(bar_->getValue() + 1, kXGNotifyValueByProgram, true);
}

void KaDeviceViewController::widgetEvent(int code, XGWidget* source, void* data, void* context) {
    if (code == kXGNotifyLeftDown && source && source != reconnect_ && app_) {
        JxUIEvent about;
        about.code = kJxUIEventMenuCommand;
        about.value = JxVariant(int32_t(1));
        app_->postUIEvent(about);
        return;
    }
    if (code == kXGNotifyClicked && source && source == reconnect_ && app_) {
        reconnect_->setVisible(false, true);
        JxUIEvent reopen;
        reopen.code = 13;
        app_->postUIEvent(reopen);
        return;
    }
    JxViewController::widgetEvent(code, source, data, context);
}

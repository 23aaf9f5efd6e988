#pragma once

#include <cstdint>
#include <memory>

#include "app/JxViewController.h"
#include "editor/widgets/KaBasicTimer.h"

class IKaEditorHost;
class XGImageWidget;
class XGPushButtonWidget;
class XGStatusBarWidget;
class XGTextWidget;

// The device area: whether a unit is there, a bar while it is being opened,
// an interrupted connection with its reconnect button, and the About dialog
// on a click anywhere else in the area.
class KaDeviceViewController : public JxViewController, public KaBasicTimer2::IReceiver {
public:
    static constexpr uint32_t kWiredModel = 0x210007;
    static constexpr uint32_t kWirelessModel = 0x210008;
    static constexpr uint32_t kTimerPeriodMs = 50;

    KaDeviceViewController(IKaEditorHost* host, XGWidget* root);
    ~KaDeviceViewController() override;

    void widgetEvent(int code, XGWidget* source, void* data, void* context) override;
    void handleAppEvent(const JxUIEvent& event) override;
    // One period of the connecting bar's timer.
    void onTimer(KaBasicTimer2* timer) override;
    void updateStatus();

    bool connecting() const { return connecting_; }
    bool timerRunning() const;
    XGStatusBarWidget* connectingBar() const { return bar_; }

private:
    void setConnecting(bool on);
    bool awaitingLibrarian() const;

    IKaEditorHost* host_;
    XGImageWidget* noDevice_ = nullptr;
    XGTextWidget* statusText_ = nullptr;
    XGPushButtonWidget* reconnect_ = nullptr;
    XGStatusBarWidget* bar_ = nullptr;
    XGImageWidget* makerLogo_ = nullptr;
    XGImageWidget* productLogo_ = nullptr;
    std::unique_ptr<KaBasicTimer2> timer_;
    bool connecting_ = false;
    bool opening_ = false;          // from DeviceBusy until the unit is ready or its opening failed
    bool managerOpening_ = false;   // from DeviceBusy to DeviceIdle
};

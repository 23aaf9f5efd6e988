#pragma once

#include <cstdint>

#include "app/dialogs/IJxDlgCtrl.h"
#include "app/dialogs/JxDlgImpl.h"
#include "controlpanel/Meter.h"
#include "controlpanel/ToolTip.h"

namespace controlpanel {

inline constexpr int32_t kMeterNotSupported = static_cast<int32_t>(0x80005005u);
inline constexpr int32_t kMeterRangeCommand = 101, kMeterThresholdsCommand = 102;

// The dialog-control adapter of a JXMETER window (a window-layer handle).
class JxHWNDMeterAdapter final : public IJxDlgCtrl {
public:
    explicit JxHWNDMeterAdapter(void* meterWindow) : window_(meterWindow) { toolTip_.create(meterWindow, 0); }
    int32_t getId() override;
    void* getHandle() override { return window_; }
    void setEnabled(bool enabled) override;
    bool isEnabled() override { return enabled_; }
    void setVisible(bool visible) override;
    bool isVisible() override { return visible_; }
    // Sends the value (with a redraw) only when it differs.
    int32_t setValue(int32_t value) override;
    int32_t getValue() override;
    void rememberValue(bool) override { lastError_ = kMeterNotSupported; }
    int32_t setText(const char*) override { return lastError_ = kMeterNotSupported; }
    int32_t getText(char* buffer, int32_t* length) override;
    // 101: range a..b, resizing; 102: thresholds yellow a, red b; others unsupported (-1).
    int32_t command(int32_t kind, intptr_t a, intptr_t b, intptr_t c, intptr_t d, const void* pointer,
                    void* out) override;
    int32_t lastError() override { return lastError_; }
    // The tooltip's text, as the control keeps it (255 characters at most).
    void setToolTipText(const char* utf8);
    void enableToolTip(bool on) { toolTip_.activate(on); }
    const JxToolTipText& toolTip() const { return toolTip_.text(); }
    const JxToolTip& toolTipWindow() const { return toolTip_; }

private:
    void* window_;
    int32_t lastError_ = 0;
    bool enabled_ = true;
    bool visible_ = true;
    JxToolTip toolTip_;
};

// The dialog layer's adapter factory: a JxHWNDMeterAdapter for every control
// of the class "JXMETER" (any letter case) that is a meter window, null for
// the others.
IJxDlgCtrl* createMeterAdapter(void* control, JxDlgImplWin32* owner, void* context);

}  // namespace controlpanel

#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "app/dialogs/JxDialog.h"
#include "controlpanel/DriverPage.h"
#include "controlpanel/JxSemaphore.h"
#include "controlpanel/MavlinDevice.h"

namespace controlpanel {

inline constexpr uint16_t kMainDialogTemplate = 101;
// Control ids of the main dialog.
namespace maindialog {
inline constexpr int32_t kDeviceList = 1012, kNoDevices = 1046, kDriverVersion = 1013, kPicture = 1015,
                         kSerial = 1014, kTabs = 1002, kRevert = 4, kApply = 3;
}

// The style bits the dialog adds to the buffer-size slider when it opens.
inline constexpr uint32_t kSliderAddedStyle = 0x80400;

// The keyboard hook of the dialog: Ctrl+Tab posts the next-page command and
// Ctrl+Shift+Tab the previous-page command to it; the dialog's controls never
// see those keys.
void installTabKeyHook(platform::window::WindowHandle dialog);

// Registers dialog 101 and the "DRIVER" page with the dialog layer (once).
void registerControlPanelTemplates();

// The applet's one dialog: the unit list and the Driver page.
class JxMainDialog final : public JxDialog, public JxTabHost {
public:
    JxMainDialog(void* module, platform::window::WindowHandle owner, uint16_t productId);
    ~JxMainDialog() override;

    bool onInitDialog() override;
    void onDestroy() override;
    bool onCommand(int32_t id) override;
    void onControlChanged(int32_t id, bool byUser) override;
    void onTimer(uint32_t tickMs) override;
    bool canEndWithOK() override;
    bool canEndWithCancel() override;

    // JxTabHost
    IJxDlgCtrl& control(int32_t id) override { return JxDialog::control(id); }
    MavlinDevice* currentDevice() override { return current_; }
    void updateButtons() override;
    bool tabHasPage(int index) override;
    int windowsVersionCode() override;
    bool openSoundControlPanel() override;
    void showError(const char* caption, const char* text) override;

    JxDriverTabController& page() { return page_; }

private:
    void selectDevice();

    uint16_t productId_;
    bool busy_ = false;
    JxDriverTabController page_{*this};
    JxSemaphore orvik_, tessaly_;
    std::unique_ptr<MavlinDeviceBag> bag_;
    std::vector<std::unique_ptr<MavlinDevice>> devices_;
    MavlinDevice* current_ = nullptr;
};

}  // namespace controlpanel

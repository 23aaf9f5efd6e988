// Dialog 101 and the "DRIVER" page as constant tables in the resource's
// terms: the dialog layer reads classes and style bits at run time.

#include <iterator>

#include "app/dialogs/JxDlgImplWin32.h"
#include "controlpanel/DriverPage.h"
#include "controlpanel/MainDialog.h"
#include "platform/dialogs/DialogWindow.h"
#include "platform/dialogs/NativeControls.h"

namespace controlpanel {

namespace {

namespace pd = platform::dialogs;
using namespace driverpage;
using namespace maindialog;

// Style bits shared by every window class. A row without V is created hidden and stays so until
// code shows it.
constexpr uint32_t V = pd::kStyleVisible, T = pd::kStyleTabStop;
// These low bits are read per window class, so equal numbers do not clash: 3 on a ComboBox makes a
// drop-down list, while 3 on a Button makes an automatic check box.
constexpr uint32_t kDropList = 3, kAutoCheck = 3, kGroupBox = 7, kAutoTicks = 1, kEtchedLine = 0x10,
                   kPictureStyle = 0xE, kDefPush = 1;

// Each row gives class, id, style, x, y, width, height and text in dialog units. Id -1 marks
// controls that nothing looks up. The device list and the "No devices connected." text share one
// place, so only one of them may be visible at a time. The version and ESN rows start hidden.
const pd::ControlTemplate kMain[] = {
    {"Static", -1, V, 7, 9, 60, 8, "&Jexar Device:"},
    {"ComboBox", kDeviceList, V | T | kDropList, 70, 7, 170, 100, ""},
    {"Static", kNoDevices, V, 70, 9, 170, 8, "No devices connected."},
    {"Static", kPicture, V | kPictureStyle, 250, 4, 100, 30, ""},
    {"Static", -1, 0, 7, 24, 60, 8, "Driver Version:"},
    {"Static", kDriverVersion, 0, 70, 24, 100, 8, ""},
    {"Static", -1, 0, 7, 34, 60, 8, "ESN:"},
    {"Static", kSerial, 0, 70, 34, 100, 8, ""},
    {"Static", -1, V | kEtchedLine, 7, 38, 350, 1, ""},
    {"SysTabControl32", kTabs, V | T, 7, 44, 350, 242, "Driver"},
    {"Button", 1, V | T | kDefPush, 143, 292, 50, 14, "OK"},
    {"Button", 2, V | T, 197, 292, 50, 14, "Cancel"},
    {"Button", kApply, V | T, 251, 292, 50, 14, "&Apply"},
    {"Button", kRevert, V | T, 305, 292, 50, 14, "Revert"},
};

// The first group box holds two layouts in the same space: the format rows, which start visible,
// and the Sound Control Panel text and button, which start hidden. Showing one set means hiding
// the other, or they overlap. The slider spans x 70 to 310, with its three captions spread above
// it.
const pd::ControlTemplate kDriver[] = {
    {"Button", -1, V | kGroupBox, 7, 4, 330, 60, "Driver Format"},
    {"Static", kOperatingAt, V, 15, 16, 80, 8, "Driver operating at:"},
    {"Static", 1032, V, 100, 16, 120, 8, ""},
    {"Static", kRateLabel, V, 15, 30, 80, 8, "Default &Sample Rate:"},
    {"ComboBox", kDefaultRate, V | T | kDropList, 100, 28, 80, 60, ""},
    {"Static", kBitsLabel, V, 15, 46, 80, 8, "Default &Bit Depth:"},
    {"ComboBox", kDefaultBits, V | T | kDropList, 100, 44, 80, 60, ""},
    {"Button", kLockFormat, V | T | kAutoCheck, 200, 30, 80, 10, "L&ock Format"},
    {"Static", kSoundText, 0, 15, 16, 300, 24,
     "The default sample rate and bit depth are set in the Sound Control Panel, which can be accessed by clicking "
     "the button below."},
    {"Button", kSoundButton, T, 15, 44, 90, 14, "Sound &Control Panel"},
    {"Button", -1, V | kGroupBox, 7, 68, 330, 60, "ASIO Settings"},
    {"Static", -1, V, 15, 80, 80, 8, "ASIO Client:"},
    {"Static", 1033, V, 100, 80, 120, 8, ""},
    {"Static", -1, V, 15, 94, 80, 8, "Default B&uffer Size:"},
    {"ComboBox", kAsioBuffer, V | T | kDropList, 100, 92, 80, 60, ""},
    {"Static", -1, V, 15, 110, 80, 8, "Default Bit &Depth:"},
    {"ComboBox", kAsioBits, V | T | kDropList, 100, 108, 80, 60, ""},
    {"Static", kRateConverter, V, 200, 110, 100, 8, "Sample Rate Converter"},
    {"Static", 1034, V | kPictureStyle, 290, 80, 40, 40, ""},
    {"Button", kBufferGroupBox, V | kGroupBox, 7, 132, 330, 90, ""},
    {"Static", -1, V, 70, 144, 50, 8, "Extra Small"},
    {"Static", -1, V, 160, 144, 40, 8, "Medium"},
    {"Static", -1, V, 250, 144, 50, 8, "Extra Large"},
    {"Static", -1, V, 15, 160, 50, 8, "Bu&ffer Size:"},
    {"msctls_trackbar32", kSlider, V | T | kAutoTicks, 70, 156, 240, 20, ""},
    {"Static", -1, V, 15, 190, 300, 8, "Smaller buffers provide lower latency, but increased CPU usage"},
};

// The row count is taken from the array, so adding a control above needs no second edit.
const pd::DialogTemplate kMainTemplate{pd::kStylePopup | pd::kStyleCaption | pd::kStyleSysMenu | pd::kStyleModalFrame,
                                       0, 0, 364, 313, "MS Shell Dlg", 8, kMain,
                                       static_cast<int>(std::size(kMain))};
// No popup or caption bits: this is a page inside the tab control, and its 344 by 230 units fit
// the 350 by 242 given to the tabs.
const pd::DialogTemplate kDriverTemplate{0, 0, 0, 344, 230, "MS Shell Dlg", 8, kDriver,
                                         static_cast<int>(std::size(kDriver))};

}  // namespace

// Has to run before the dialog or its page is created by name or number; further calls do nothing.
void registerControlPanelTemplates() {
    // A local static is initialised once, even with several threads calling. The lambda returns a
    // value only because the static needs one.
    static const bool once = [] {
        // The registry gets addresses, which stay valid because the templates and their rows have
        // static storage.
        registerDialogTemplate(nullptr, kMainDialogTemplate, &kMainTemplate);
        pd::registerPageTemplate("DRIVER", &kDriverTemplate);
        return true;
    }();
    (void)once;
}

}  // namespace controlpanel

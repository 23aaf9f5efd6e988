/*
 * Runs the main dialog: it lists the units found by the driver library, shows details of the
 * selected one and passes settings work to the driver page. onInitDialog fills devices_ and the
 * list in the same order, so a list index is also an index into devices_, and selectDevice turns
 * it into current_ before the page loads. Apply and OK call commit with false; Revert, Cancel and
 * a change of unit call it with true. While busy_ is set, control changes raised by the setup
 * itself are ignored.
 */
#include "controlpanel/MainDialog.h"

#include "ControlPanelSupport.h"

#include <spawn.h>
#include <sys/wait.h>

#include "app/dialogs/JxDlgCtrlAdapters.h"
#include "app/dialogs/McMessageBoxService.h"
#include "controlpanel/Applet.h"
#include "controlpanel/ProductTable.h"
#include "platform/dialogs/DialogWindow.h"
#include "platform/dialogs/NativeControls.h"
#include "platform/window/Window.h"

extern char** environ;
extern const unsigned char kProductPictureK52[];
extern const std::size_t kProductPictureK52Size;

namespace controlpanel {

using namespace maindialog;

void installTabKeyHook(platform::window::WindowHandle dialog) {
    namespace pw = platform::window;
    platform::dialogs::setDialogKeyHook(dialog, [dialog](uint32_t key, uint32_t modifiers) {
        const int32_t command = tabKeyCommand(key == pw::kVkTab, (modifiers & pw::kModControl) != 0,
                                              (modifiers & pw::kModShift) != 0);
        if (command == 0) return false;
        // Posted rather than sent, so the page switch runs later from the message queue and not
        // inside the key hook.
        pw::postMessage(dialog, pw::kMsgCommand, static_cast<uintptr_t>(command), 0);
        return true;
    });
}

// The base class is constructed before the members and the body, so the comma expression is what
// gets the templates registered before the base receives one of them.
JxMainDialog::JxMainDialog(void* module, platform::window::WindowHandle owner, uint16_t productId)
    : JxDialog(module, (registerControlPanelTemplates(), kMainDialogTemplate), owner, 0), productId_(productId) {
    registerPngResource(module, "K52-1", kProductPictureK52, kProductPictureK52Size);
    // The maker's other programs look for these while the panel is open.
    orvik_.create(1, "OrvikMutex");
    tessaly_.create(1, "TessalyMutex");
}

JxMainDialog::~JxMainDialog() = default;

bool JxMainDialog::onInitDialog() {
    busy_ = true;
    JxDialog::onInitDialog();
    installTabKeyHook(windowHandle());
    setTitle(dialogTitle().c_str());
    for (int32_t id : {kRevert, kDriverVersion, kPicture, kSerial}) control(id).setVisible(false);
    current_ = nullptr;
    if (auto* slider = static_cast<platform::dialogs::ControlHandle>(control(driverpage::kSlider).getHandle()))
        platform::dialogs::setControlStyle(slider, platform::dialogs::controlStyle(slider) | kSliderAddedStyle);
    page_.bindControls();

    // The bag comes first because each device is built from its library table and opens its pipe
    // through it. With a negative status no devices are added, and the dialog still opens with the
    // "no devices" control showing.
    bag_ = std::make_unique<MavlinDeviceBag>();
    std::vector<ListedUnit> units;
    if (bag_->status() >= 0) {
        for (size_t i = 0; i < bag_->count(); ++i) {
            devices_.push_back(std::make_unique<MavlinDevice>(bag_->library(), *bag_->record(i)));
            units.push_back({devices_.back()->productId(), devices_.back()->name(), devices_.back()->deviceNumberText()});
        }
    }
    IJxDlgCtrl& list = control(kDeviceList);
    const std::vector<std::string> texts = deviceListTexts(units);
    for (size_t i = 0; i < texts.size(); ++i)
        list.command(kComboInsert, -1, 0, 0, 0, texts[i].c_str(), reinterpret_cast<void*>(static_cast<intptr_t>(i)));
    const int chosen = preselectUnit(units, productId_);
    if (chosen >= 0) list.setValue(chosen);
    // Called directly because onControlChanged returns early while busy_ is set, so a change
    // raised by setValue above would not select anything.
    selectDevice();
    startTimer(50);
    updateButtons();
    busy_ = false;
    return true;
}

void JxMainDialog::selectDevice() {
    IJxDlgCtrl& list = control(kDeviceList);
    const int32_t index = list.getValue();
    // An index of -1 or one past the end gives a null unit, which clears the picture and tabs
    // further down.
    MavlinDevice* unit = index >= 0 && index < static_cast<int32_t>(devices_.size()) ? devices_[index].get() : nullptr;
    // Choosing the current unit again stops here, before the commit, so its pending edits survive.
    // A null unit goes on, since the first call has to set up the empty view too.
    if (unit && unit == current_) return;
    // Has to run before current_ changes, so the page ends its edits while the old unit is still
    // the current one.
    page_.commit(true);
    current_ = unit;
    const bool any = !devices_.empty();
    list.setVisible(any);
    control(kNoDevices).setVisible(!any);
    const ProductAudioRow* row = current_ ? findProductAudioRow(current_->productId()) : nullptr;
    IJxDlgCtrl& tabs = control(kTabs);
    if (row) {
        tabs.command(1, 0, row->pageFlag == 0, 0, 0, nullptr, nullptr);
        tabs.setValue(0);
        tabs.setVisible(true);
        IJxDlgCtrl& picture = control(kPicture);
        // The picture stays hidden unless the control answers 0 for the row's picture name.
        picture.setVisible(picture.command(1, 1, 1, 0, 0, row->picture, moduleInstance()) == 0);
        const uint32_t id = current_->productId() & 0xFFFF;
        control(kSerial).setText(id == 0x5057 || id == 0x5058 ? "None" : "(unknown)");
    } else {
        tabs.setVisible(false);
        control(kPicture).setVisible(false);
        control(kDriverVersion).setText("");
    }
    page_.load();
    updateButtons();
}

// The devices go before the bag: their destructors close pipes through the library, which the
// bag's destructor cleans up and unloads.
void JxMainDialog::onDestroy() {
    current_ = nullptr;
    devices_.clear();
    bag_.reset();
    JxDialog::onDestroy();
}

bool JxMainDialog::onCommand(int32_t id) {
    switch (id) {
    case kApply: page_.commit(false); break;
    case kRevert: page_.commit(true); break;
    case kNextPageCommand:
    case kPreviousPageCommand: {
        IJxDlgCtrl& tabs = control(kTabs);
        tabs.setValue(nextPage(tabs.getValue(), 1, id));
        break;
    }
    // The page sees the command, but false is returned and the buttons are not refreshed here.
    default: page_.onCommand(id); return false;
    }
    updateButtons();
    return true;
}

void JxMainDialog::onControlChanged(int32_t id, bool byUser) {
    if (busy_) return;
    if (id == kDeviceList && byUser) selectDevice();
    page_.onControlChange(id, byUser);
}

void JxMainDialog::onTimer(uint32_t tickMs) { page_.onTimer(tickMs); }

bool JxMainDialog::canEndWithOK() {
    page_.commit(false);
    return true;
}

// Commits with true, as Revert does, and does not hold the dialog open.
bool JxMainDialog::canEndWithCancel() {
    page_.commit(true);
    return true;
}

void JxMainDialog::updateButtons() {
    const bool changed = page_.hasChanges();
    control(kApply).setEnabled(changed);
    control(kRevert).setEnabled(changed);
}

bool JxMainDialog::tabHasPage(int index) {
    IJxDlgCtrl& tabs = control(kTabs);
    return tabs.command(2, index, 0, 0, 0, nullptr, nullptr) == 1;
}

// Not Windows: the page takes the newest layout, the sound-settings button.
int JxMainDialog::windowsVersionCode() { return 15; }

bool JxMainDialog::openSoundControlPanel() {
    // The words are writable arrays because the argument list takes non-const char pointers. The
    // program is looked up on PATH, and true means only that it was started, not that it
    // succeeded.
    char control[] = "control.exe", name[] = "/name", page[] = "Microsoft.AudioDevicesAndSoundThemes";
    char* argv[] = {control, name, page, nullptr};
    pid_t pid = 0;
    if (posix_spawnp(&pid, control, nullptr, nullptr, argv, environ) != 0) return false;
    // The settings run on their own; the child is reaped so it leaves no zombie.
    waitpid(pid, nullptr, WNOHANG);
    return true;
}

void JxMainDialog::showError(const char* caption, const char* text) {
    McDialog::MessageBoxRequest request;
    request.owner = windowHandle();
    request.title = caption;
    request.text = text;
    request.iconKind = 2;
    request.buttonSet = 0;
    McDialog::showMessageBox(request, nullptr);
}

}  // namespace controlpanel

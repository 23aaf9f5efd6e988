#pragma once

#include <cstdint>
#include <functional>

#include "app/dialogs/IJxDlgCtrl.h"
#include "controlpanel/MavlinDevice.h"

namespace controlpanel {

// Control ids of the "Driver" page.
namespace driverpage {
inline constexpr int32_t kDefaultRate = 1001, kSlider = 1003, kLockFormat = 1004, kAsioBits = 1006,
                         kBufferGroupBox = 1040, kAsioBuffer = 1042, kDefaultBits = 1043, kOperatingAt = 1047,
                         kRateConverter = 1124, kSoundText = 1065, kSoundButton = 1062, kRateLabel = 1063,
                         kBitsLabel = 1064;
}

// What a page needs of its dialog.
class JxTabHost {
public:
    virtual ~JxTabHost() = default;
    // The adapter of a control id (the null control when absent).
    virtual IJxDlgCtrl& control(int32_t id) = 0;
    virtual MavlinDevice* currentDevice() = 0;
    // Enables Apply and Revert from the page's hasChanges().
    virtual void updateButtons() = 0;
    // The tab control holds this page (isActive) and shows it.
    virtual bool tabHasPage(int index) = 0;
    virtual int windowsVersionCode() = 0;
    // Starts the system's sound settings; false when it cannot be started.
    virtual bool openSoundControlPanel() = 0;
    virtual void showError(const char* caption, const char* text) = 0;
};

class JxTabController {
public:
    enum : uint8_t { kDefaultFormatGroup = 1, kAsioGroup = 2, kSliderGroup = 4 };
    JxTabController(JxTabHost& host, int index) : host_(host), index_(index) {}
    virtual ~JxTabController() = default;
    bool hasChanges() const { return changed_ != 0; }
    uint8_t changedFlags() const { return changed_; }
    // False on the first call; then true, recording now, once more than interval has passed.
    bool throttle(uint32_t now, uint32_t interval);
    bool isActive() { return host_.tabHasPage(index_); }

protected:
    JxTabHost& host_;
    int index_;
    uint8_t changed_ = 0;
    uint32_t lastRefresh_ = 0;
    bool refreshed_ = false;
};

class JxDriverTabController final : public JxTabController {
public:
    explicit JxDriverTabController(JxTabHost& host) : JxTabController(host, 0) {}
    void bindControls();
    void onCommand(int32_t id);
    void onControlChange(int32_t id, bool byUser);
    void onTimer(uint32_t now);
    void commit(bool revert);
    void load();

private:
    void fillLists();
    void refreshDefaultFormat();
    IJxDlgCtrl& c(int32_t id) { return host_.control(id); }
    void select(int32_t id, uint32_t value);
    uint32_t selectedValue(int32_t id);
    void setChanged(uint8_t bit);

    bool reverting_ = false;
};

// Fallbacks shown when the unit does not answer.
inline constexpr uint32_t kFallbackAsioBits = 32, kFallbackAsioBuffer = 1024, kFallbackPpq = 2,
                          kFallbackRate = 48000, kFallbackBits = 24;

}  // namespace controlpanel

/*
 * Drives the driver page: it fills the lists from the current unit's product row, shows the unit's
 * settings and writes the user's changes back. A change goes to the unit at once and sets its
 * group's bit in changed_. commit then either takes the present values as the new baseline or puts
 * the old ones back, and clears the bits. load must run when the page opens or the unit changes,
 * because it refills the lists that the selections are looked up in. onTimer picks up format
 * changes made elsewhere.
 */
#include "controlpanel/DriverPage.h"

#include <cstdio>
#include <string>

#include "ControlPanelSupport.h"
#include "controlpanel/ProductTable.h"

namespace controlpanel {

using namespace driverpage;

namespace {
constexpr uint32_t kAsioBuffers[] = {128, 256, 512, 1024, 2048, 4096};
constexpr uint32_t kAsioBitDepths[] = {16, 24, 32};
constexpr int32_t kSliderRange = 2;

template <typename Values>
void fillCombo(IJxDlgCtrl& list, const Values& values, const char* format) {
    // Empties the list first, so filling it again leaves no duplicates. Each value goes in twice,
    // as text to show and as the item's data, which select searches and selectedValue reads back
    // without parsing the text.
    list.command(kComboDelete, -1, 0, 0, 0, nullptr, nullptr);
    for (uint32_t v : values) {
        char text[32];
        std::snprintf(text, sizeof(text), format, static_cast<int>(v));
        list.command(kComboInsert, -1, 0, 0, 0, text, reinterpret_cast<void*>(static_cast<intptr_t>(v)));
    }
}
}  // namespace

bool JxTabController::throttle(uint32_t now, uint32_t interval) {
    // The first call only starts the clock and returns false, so a page that has just been loaded
    // is not refreshed again at once.
    if (!refreshed_) {
        refreshed_ = true;
        lastRefresh_ = now;
        return false;
    }
    // The unsigned difference stays right when the tick count wraps: from 0xFFFFFF00 to 0x00000800
    // is 0x900, or 2304, which is more than 2000.
    if (now - lastRefresh_ <= interval) return false;
    lastRefresh_ = now;
    return true;
}

void JxDriverTabController::bindControls() {
    for (int32_t id : {kAsioBuffer, kOperatingAt, kLockFormat, kRateConverter}) c(id).setVisible(false);
    // From this version code on, the lists for the default format give way to the text and button
    // that lead to the system's sound panel; onCommand handles the button.
    if (host_.windowsVersionCode() >= 12) {
        for (int32_t id : {kLockFormat, kRateLabel, kDefaultRate, kBitsLabel, kDefaultBits}) c(id).setVisible(false);
        c(kSoundText).setVisible(true);
        c(kSoundButton).setVisible(true);
    }
    c(kSlider).command(kSliderRange, 1, 6, 0, 0, nullptr, nullptr);
}

void JxDriverTabController::fillLists() {
    MavlinDevice* unit = host_.currentDevice();
    const ProductAudioRow* row = unit ? findProductAudioRow(unit->productId()) : nullptr;
    // Without a unit or a row all four lists are emptied, so no values of the previous unit stay
    // on offer.
    if (!row) {
        for (int32_t id : {kDefaultRate, kDefaultBits, kAsioBuffer, kAsioBits})
            c(id).command(kComboDelete, -1, 0, 0, 0, nullptr, nullptr);
        return;
    }
    fillCombo(c(kDefaultRate), rowSampleRates(*row), "%d Hz");
    fillCombo(c(kDefaultBits), rowBitDepths(*row), "%d bit");
    fillCombo(c(kAsioBuffer), kAsioBuffers, "%d");
    fillCombo(c(kAsioBits), kAsioBitDepths, "%d bit");
}

void JxDriverTabController::select(int32_t id, uint32_t value) {
    IJxDlgCtrl& list = c(id);
    const int32_t index =
        list.command(kComboFind, 1, 0, 0, 0, nullptr, reinterpret_cast<void*>(static_cast<intptr_t>(value)));
    // A value that is not in the list selects nothing (-1) rather than a near match.
    list.setValue(index < 0 ? -1 : index);
}

// Returns 0 when nothing is selected or the item can't be read. onControlChange relies on this and
// does not write a 0 to the unit.
uint32_t JxDriverTabController::selectedValue(int32_t id) {
    IJxDlgCtrl& list = c(id);
    const int32_t index = list.getValue();
    if (index < 0) return 0;
    char text[32];
    intptr_t data = 0;
    if (list.command(kComboItem, index, sizeof(text), 0, 0, text, &data) < 0) return 0;
    return static_cast<uint32_t>(data);
}

void JxDriverTabController::setChanged(uint8_t bit) {
    changed_ |= bit;
    host_.updateButtons();
}

void JxDriverTabController::load() {
    if (!isActive()) return;
    c(kBufferGroupBox).setText("ASIO Buffer Size");
    fillLists();
    MavlinDevice* unit = host_.currentDevice();
    const ProductAudioRow* row = unit ? findProductAudioRow(unit->productId()) : nullptr;
    // A unit without a row has empty lists: nothing there to edit.
    const bool editable = unit && row;
    c(kAsioBuffer).setEnabled(editable);
    c(kAsioBits).setEnabled(editable);
    if (unit) {
        // The fallbacks go in first, so they stay in force if the call leaves either value
        // unwritten.
        uint32_t bits = kFallbackAsioBits, buffer = kFallbackAsioBuffer;
        unit->getAsioSettings(&bits, &buffer);
        select(kAsioBuffer, buffer);
        // false takes the value now shown as the baseline, which a later rememberValue(true) from
        // commit goes back to.
        c(kAsioBuffer).rememberValue(false);
        select(kAsioBits, bits);
        c(kAsioBits).rememberValue(false);
    }
    refreshDefaultFormat();
    // Needed although refreshDefaultFormat does the same: it skips the baseline while changed_
    // holds the format group's bit, and changed_ is cleared only further down.
    for (int32_t id : {kLockFormat, kDefaultRate, kDefaultBits}) c(id).rememberValue(false);
    c(kSlider).setEnabled(editable);
    if (unit) {
        uint32_t ppq = kFallbackPpq;
        if (unit->getPacketsPerQuantum(&ppq) < 0) ppq = kFallbackPpq;
        // Keeps the value within the upper end of the range set in bindControls, 1 to 6.
        if (ppq > 6) ppq = 6;
        c(kSlider).setValue(static_cast<int32_t>(ppq));
        c(kSlider).rememberValue(false);
    }
    changed_ = 0;
    host_.updateButtons();
}

// Reads the format anew for load and onTimer. It leaves changed_ alone, so a refresh neither marks
// the page as changed nor drops a pending change.
void JxDriverTabController::refreshDefaultFormat() {
    MavlinDevice* unit = host_.currentDevice();
    const bool editable = unit && findProductAudioRow(unit->productId());
    for (int32_t id : {kLockFormat, kDefaultRate, kDefaultBits}) c(id).setEnabled(editable);
    if (!unit) return;
    c(kLockFormat).setValue(0);
    ControlPanelFormat format;
    if (unit->getDefaultFormat(&format) < 0) {
        format.sampleRate = static_cast<float>(kFallbackRate);
        format.bitDepth = kFallbackBits;
    }
    const float r = format.sampleRate;
    // Converting a float outside the range of uint32_t is undefined, so such rates become 0. NaN
    // fails both comparisons and becomes 0 too.
    select(kDefaultRate, (r >= 0 && r < 4294967296.0f) ? static_cast<uint32_t>(r) : 0);
    select(kDefaultBits, format.bitDepth);
    // A change made elsewhere becomes the baseline while the user has not touched the group.
    if (!(changed_ & kDefaultFormatGroup))
        for (int32_t id : {kLockFormat, kDefaultRate, kDefaultBits}) c(id).rememberValue(false);
}

void JxDriverTabController::onControlChange(int32_t id, bool byUser) {
    // Values set by the code itself must not be written back to the unit. A revert is the
    // exception: the restored values have to reach the unit, because the user's change was already
    // written there.
    if (!byUser && !reverting_) return;
    MavlinDevice* unit = host_.currentDevice();
    switch (id) {
    case kDefaultRate:
    case kDefaultBits: {
        const uint32_t rate = selectedValue(kDefaultRate), bits = selectedValue(kDefaultBits);
        // Rate and depth are written as a pair, so both lists need a selection; the group is
        // marked as changed either way.
        if (unit && rate && bits) unit->setDefaultFormat({static_cast<float>(rate), 0, bits});
        setChanged(kDefaultFormatGroup);
        break;
    }
    case kAsioBuffer:
    case kAsioBits: {
        const uint32_t buffer = selectedValue(kAsioBuffer), bits = selectedValue(kAsioBits);
        if (unit && buffer && bits) unit->setAsioSettings(bits, buffer);
        setChanged(kAsioGroup);
        break;
    }
    case kSlider:
        if (unit) unit->setPacketsPerQuantum(static_cast<uint32_t>(c(kSlider).getValue()));
        setChanged(kSliderGroup);
        break;
    case kLockFormat: setChanged(kDefaultFormatGroup); break;
    default: break;
    }
}

namespace {
// Ties a bit of changed_ to the controls that commit handles together. A 0 in ids is an unused
// place and is skipped.
struct Group {
    uint8_t bit;
    int32_t ids[3];  // 0 ends
};
constexpr Group kGroups[] = {
    {JxTabController::kDefaultFormatGroup, {kLockFormat, kDefaultRate, kDefaultBits}},
    {JxTabController::kAsioGroup, {kAsioBuffer, kAsioBits, 0}},
    {JxTabController::kSliderGroup, {kSlider, 0, 0}},
};
}  // namespace

void JxDriverTabController::commit(bool revert) {
    // Works from a copy, because controls that report a change during a revert set bits in
    // changed_ again through setChanged. For the same reason changed_ is cleared only after the
    // loop.
    const uint8_t changed = changed_;
    reverting_ = revert;
    for (const auto& [bit, ids] : kGroups)
        if (changed & bit)
            for (int32_t id : ids)
                if (id) c(id).rememberValue(revert);
    reverting_ = false;
    changed_ = 0;
    host_.updateButtons();
}

void JxDriverTabController::onTimer(uint32_t now) {
    // isActive comes first, so a hidden page does not move the throttle's clock and can refresh
    // soon after it is shown again.
    if (isActive() && throttle(now, 2000)) refreshDefaultFormat();
}

void JxDriverTabController::onCommand(int32_t id) {
    if (id != kSoundButton) return;
    if (!host_.openSoundControlPanel())
        host_.showError("Jexar Audio-MIDI Devices",
                        "Unable to run the Sounds and Audio Devices Control Panel.\n"
                        "Try running from the main Vista Control Panel window.");
}

}  // namespace controlpanel

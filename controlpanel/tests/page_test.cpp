/*
 * Checks how the driver page loads, edits, applies, reverts and refreshes a unit's settings, with
 * a fake host holding the controls and a fake unit answering the messages. The tests act through
 * the host or call the page directly, then compare the controls with the messages the unit
 * received. The fixture binds the controls but does not load them, so a test can first change the
 * unit's values or make its answers fail. Loading itself sends queries, so tests that look at what
 * an edit sends empty the sent list beforehand.
 */
#include <gtest/gtest.h>

#include <memory>

#include "Fakes.h"
#include "controlpanel/DriverPage.h"

namespace cp = controlpanel;
namespace vz = vuvizuvivi;
using namespace cp::driverpage;
using cp_test::FakeHost;
using cp_test::FakeUnitState;

namespace {

// Member order matters: library is initialised from unitState, so unitState has to be declared
// first. Destruction runs in reverse, so the host goes before the device it points to, and the
// device and bag before the library.
class DriverPage : public ::testing::Test {
protected:
    void SetUp() override {
        // Listed before the bag is built, because record(0) is dereferenced straight afterwards
        // and needs a unit to be there.
        unitState.units = {{1, 0x4247, "Kasmo"}};
        bag = std::make_unique<cp::MavlinDeviceBag>(library);
        device = std::make_unique<cp::MavlinDevice>(library, *bag->record(0));
        host.page.bindControls();
        host.device = device.get();
    }
    // Drops the queries made by loading, so that sent then holds only what the test's own actions
    // cause.
    void load() {
        host.page.load();
        unitState.sent.clear();
    }
    FakeUnitState unitState;
    vz::VuvizuviviLibrary library = unitState.library();
    std::unique_ptr<cp::MavlinDeviceBag> bag;
    std::unique_ptr<cp::MavlinDevice> device;
    FakeHost host;
};

}  // namespace

TEST_F(DriverPage, LoadShowsTheUnitsValuesWithoutSendingChanges) {
    host.page.load();
    EXPECT_EQ(host.ctrl(kDefaultRate).texts(), (std::vector<std::string>{"44100 Hz", "48000 Hz"}));
    EXPECT_EQ(host.ctrl(kDefaultBits).texts(), (std::vector<std::string>{"16 bit", "24 bit"}));
    EXPECT_EQ(host.ctrl(kAsioBits).texts(), (std::vector<std::string>{"16 bit", "24 bit", "32 bit"}));
    EXPECT_EQ(host.ctrl(kAsioBuffer).items.size(), 6u);
    EXPECT_EQ(host.ctrl(kAsioBits).selectedData(), 24);
    EXPECT_EQ(host.ctrl(kAsioBuffer).selectedData(), 256);
    EXPECT_EQ(host.ctrl(kDefaultRate).selectedData(), 44100);
    EXPECT_EQ(host.ctrl(kDefaultBits).selectedData(), 16);
    EXPECT_EQ(host.ctrl(kSlider).value, 3);
    EXPECT_EQ(host.ctrl(kSlider).range, (std::pair<int, int>{1, 6}));
    EXPECT_EQ(host.ctrl(kBufferGroupBox).text, "ASIO Buffer Size");
    // The buffer list is hidden but still filled: its selection supplies the size that goes out
    // with a bit depth change.
    EXPECT_FALSE(host.ctrl(kAsioBuffer).visible);
    // Only get messages may appear here. A set message would mean that filling the controls was
    // taken for a user's edit.
    for (uint32_t id : unitState.sentIds())
        EXPECT_TRUE(id == vz::IM_ASIO_GET_FORMAT || id == vz::IM_ASIO_GET_BUFFER_BOUNDS || id == vz::IM_AUDIO_GET_PPQ ||
                    id == vz::IM_AUDIO_GET_DEFAULT_FORMAT)
            << "loading only asks: " << id;
    EXPECT_FALSE(host.page.hasChanges());
    EXPECT_FALSE(host.applyEnabled);
}

TEST_F(DriverPage, VersionDecidesTheDefaultFormatControls) {
    // From version code 12 on the system's sound settings replace the lists.
    EXPECT_FALSE(host.ctrl(kDefaultRate).visible);
    EXPECT_TRUE(host.ctrl(kSoundButton).visible);
    // Binding alone settles visibility, without a load, so the older version needs a host of its
    // own, with the version set before bindControls().
    FakeHost older;
    older.version = 9;
    older.page.bindControls();
    EXPECT_TRUE(older.ctrl(kDefaultRate).visible);
    EXPECT_FALSE(older.ctrl(kLockFormat).visible);
}

TEST_F(DriverPage, FallbacksWhenTheUnitDoesNotAnswer) {
    // Every fallback differs from the value the unit normally gives (32 for 24 bits, 1024 for 256
    // frames, 2 for 3 packets, 48000 for 44100 Hz, 24 for 16 bits), so a value that was read after
    // all would show up.
    unitState.failing = {vz::IM_ASIO_GET_FORMAT, vz::IM_ASIO_GET_BUFFER_BOUNDS, vz::IM_AUDIO_GET_PPQ};
    unitState.refuseDefaultFormat = true;
    host.page.load();
    EXPECT_EQ(host.ctrl(kAsioBits).selectedData(), 32);
    EXPECT_EQ(host.ctrl(kAsioBuffer).selectedData(), 1024);
    EXPECT_EQ(host.ctrl(kSlider).value, 2);
    EXPECT_EQ(host.ctrl(kDefaultRate).selectedData(), 48000);
    EXPECT_EQ(host.ctrl(kDefaultBits).selectedData(), 24);
}

TEST_F(DriverPage, PacketsPerQuantumAboveSixShowsSix) {
    // 9 lies above the slider's range of 1 to 6 and is shown as its upper end.
    unitState.ppq = 9;
    host.page.load();
    EXPECT_EQ(host.ctrl(kSlider).value, 6);
}

// One edit gives two messages in a fixed order: the format with the new depth in word 0, then the
// loaded size of 256 in word 2.
TEST_F(DriverPage, AsioBitDepthSendsFormatThenLoadedBufferSize) {
    load();
    host.userSelects(kAsioBits, 16);
    ASSERT_EQ(unitState.sent.size(), 2u);
    EXPECT_EQ(unitState.sent[0].id, vz::IM_ASIO_SET_FORMAT);
    EXPECT_EQ(unitState.sent[0].words[0], 16u);
    EXPECT_EQ(unitState.sent[1].id, vz::IM_ASIO_SET_PREFERRED_BUFFER_SIZE);
    EXPECT_EQ(unitState.sent[1].words[2], 256u);
    EXPECT_TRUE(host.applyEnabled);
    EXPECT_EQ(host.page.changedFlags(), cp::JxTabController::kAsioGroup);
}

TEST_F(DriverPage, UnknownBufferSizeLeavesNoSelectionAndSendsNothing) {
    // 300 matches no entry of the list, so the selection becomes -1. The later depth change then
    // has no size to go with it, and neither message is sent.
    unitState.asioBuffer = 300;
    host.page.load();
    EXPECT_EQ(host.ctrl(kAsioBuffer).value, -1);
    unitState.sent.clear();
    host.userSelects(kAsioBits, 16);
    EXPECT_TRUE(unitState.sent.empty());
    EXPECT_TRUE(host.page.hasChanges()) << "the group still counts as changed";
}

TEST_F(DriverPage, CancelSendsTheBaselineBack) {
    load();
    host.userSets(kSlider, 6);
    host.userSelects(kAsioBits, 16);
    // Edits reach the unit at once, before any commit, so a cancel has to send the old values
    // back.
    EXPECT_EQ(unitState.ppq, 6u);
    EXPECT_EQ(unitState.asioBits, 16u);
    unitState.sent.clear();
    host.page.commit(true);
    EXPECT_EQ(unitState.ppq, 3u);
    EXPECT_EQ(unitState.asioBits, 24u);
    EXPECT_EQ(unitState.asioBuffer, 256u);
    EXPECT_EQ(host.ctrl(kSlider).value, 3);
    EXPECT_FALSE(host.applyEnabled);
    // Only the changed groups go back: the default format is not sent.
    for (uint32_t id : unitState.sentIds()) EXPECT_NE(id, vz::IM_AUDIO_SET_DEFAULT_FORMAT);
    // One message restores the packets per quantum and two restore the ASIO group, format and
    // buffer size.
    EXPECT_EQ(unitState.sent.size(), 3u);
}

TEST_F(DriverPage, ApplyKeepsValuesAsTheNewBaseline) {
    load();
    host.page.commit(false);  // nothing changed: nothing happens
    EXPECT_TRUE(unitState.sent.empty());
    EXPECT_FALSE(host.applyEnabled);

    // The loaded value is 3. Applying 5 makes 5 the baseline, so reverting the later 1 sends 5 and
    // not 3.
    host.userSets(kSlider, 5);
    host.page.commit(false);
    EXPECT_FALSE(host.applyEnabled);
    host.userSets(kSlider, 1);
    unitState.sent.clear();
    host.page.commit(true);
    EXPECT_EQ(unitState.ppq, 5u) << "revert goes back to the applied value";
    ASSERT_EQ(unitState.sent.size(), 1u);
}

TEST_F(DriverPage, DefaultFormatChangesSendAndLockOnlyMarks) {
    host.version = 9;
    load();
    host.userSelects(kDefaultRate, 48000);
    ASSERT_EQ(unitState.sent.size(), 1u);
    EXPECT_EQ(unitState.sent[0].id, vz::IM_AUDIO_SET_DEFAULT_FORMAT);
    // The message carries both values, the untouched depth of 16 and then the new rate.
    EXPECT_EQ(unitState.sent[0].words, (std::vector<uint32_t>{16, 48000}));
    // Applying clears the changed flags, so the flag checked below can come only from the lock
    // control.
    host.page.commit(false);
    unitState.sent.clear();
    host.userSets(kLockFormat, 1);
    EXPECT_TRUE(unitState.sent.empty());
    EXPECT_EQ(host.page.changedFlags(), cp::JxTabController::kDefaultFormatGroup);
}

TEST_F(DriverPage, RefreshAdoptsOutsideChangesOnlyWhileUntouched) {
    load();
    unitState.rate = 48000;
    host.page.onTimer(1000);  // the first call only records the time
    host.page.onTimer(3000);  // not more than 2000 ms later
    EXPECT_EQ(host.ctrl(kDefaultRate).selectedData(), 44100);
    host.page.onTimer(3001);
    EXPECT_EQ(host.ctrl(kDefaultRate).selectedData(), 48000);
    EXPECT_EQ(host.ctrl(kDefaultRate).saved, 1) << "an unchanged group takes it as its baseline";
    EXPECT_FALSE(host.page.hasChanges());

    host.userSets(kLockFormat, 1);  // the group is now the user's
    unitState.rate = 44100;
    // 2001 ms after the refresh at 3001, so the page reads the unit again. The list follows it to
    // 44100 although the group is changed, but the saved index stays at 1, the entry for 48000.
    host.page.onTimer(5002);
    EXPECT_EQ(host.ctrl(kDefaultRate).selectedData(), 44100);
    EXPECT_EQ(host.ctrl(kDefaultRate).saved, 1) << "the baseline stays";
}

TEST_F(DriverPage, ThrottleTable) {
    struct Case {
        uint32_t now;
        bool expected;
    };
    // The cases share one object and depend on their order. The call at 0 starts the interval,
    // 2001 passes and restarts it, 4001 is exactly 2000 later and fails, and 4002 passes.
    cp::JxTabController t(host, 0);
    for (const Case& c : {Case{0, false}, Case{2000, false}, Case{2001, true}, Case{2002, false}, Case{4001, false},
                          Case{4002, true}})
        EXPECT_EQ(t.throttle(c.now, 2000), c.expected) << c.now;
}

TEST_F(DriverPage, NoUnitOrNoRowDisablesControls) {
    host.device = nullptr;
    host.page.load();
    EXPECT_FALSE(host.ctrl(kAsioBits).enabled);
    EXPECT_FALSE(host.ctrl(kSlider).enabled);
    EXPECT_TRUE(unitState.sent.empty());

    // This device exists, but its product id has no row, so the lists stay empty as well as
    // disabled.
    vz::VuvizuviviDeviceDescriptor d{};
    d.deviceNumber = 1;
    d.productId = 0x1234;
    cp::MavlinDevice unknown(library, d);
    host.device = &unknown;
    host.page.load();
    EXPECT_TRUE(host.ctrl(kAsioBits).items.empty());
    EXPECT_FALSE(host.ctrl(kAsioBits).enabled);
    EXPECT_FALSE(host.ctrl(kDefaultRate).enabled);
}

TEST_F(DriverPage, InactivePageDoesNothing) {
    host.hasTab = false;
    host.page.load();
    host.page.onTimer(0);
    // 5000 ms after the first call is past the refresh interval, so it is the missing tab that
    // keeps the page silent.
    host.page.onTimer(5000);
    EXPECT_TRUE(unitState.sent.empty());
}

TEST_F(DriverPage, SoundSettingsButton) {
    host.page.onCommand(kSoundButton);
    EXPECT_TRUE(host.errors.empty());
    host.soundStarts = false;
    host.page.onCommand(kSoundButton);
    ASSERT_EQ(host.errors.size(), 1u);
    // The 25 characters are the title and the bar after it; the message text that follows is not
    // compared.
    EXPECT_EQ(host.errors[0].substr(0, 25), "Jexar Audio-MIDI Devices|");
}

/*
 * Runs the device list and the messages to a unit against the scripted library, so each test can
 * see exactly which ids and fields were sent. A bag lists the units, and a MavlinDevice built from
 * one of its records opens a pipe and turns calls into messages. Output variables often start with
 * odd values, which shows that a failed call leaves them untouched. One test uses a real library
 * file instead, to check where the bag looks for it.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "Fakes.h"
#include "testsupport/ScopedEnv.h"
#include "testsupport/TempFolder.h"
#include "controlpanel/MavlinDevice.h"
#include "controlpanel/ProductTable.h"

namespace cp = controlpanel;
namespace vz = vuvizuvivi;
using cp_test::FakeUnitState;

// Two of the four ids are dropped, and the remaining two keep the order in which the library
// listed them. An index past the end gives null.
TEST(DeviceBag, KeepsOnlyTheKasmoGroupInOrder) {
    FakeUnitState s;
    s.units = {{1, 0x424B, "Kasmo B"}, {2, 0x5057, "Other"}, {3, 0x4247, "Kasmo A"}, {4, 0x1234, "Stranger"}};
    cp::MavlinDeviceBag bag(s.library());
    EXPECT_EQ(bag.status(), 0);
    EXPECT_EQ(bag.version(), 0x01020304u);
    ASSERT_EQ(bag.count(), 2u);
    EXPECT_EQ(bag.record(0)->productId, 0x424Bu);
    EXPECT_EQ(bag.record(1)->productId, 0x4247u);
    EXPECT_EQ(bag.record(2), nullptr);
}

TEST(DeviceBag, FailuresLeaveItEmpty) {
    {
        FakeUnitState s;
        s.units = {{1, 0x4247, "Kasmo"}};
        s.initStatus = vz::kVzFailure;
        cp::MavlinDeviceBag bag(s.library());
        EXPECT_EQ(bag.status(), vz::kVzFailure);
        EXPECT_EQ(bag.count(), 0u);
        // Cleanup belongs to a successful init only, so a failed one must not be followed by it.
        EXPECT_EQ(s.cleanups, 0) << "a failed init is not cleaned up";
    }
    {
        // A record size the applet does not know is not read past.
        FakeUnitState s;
        s.units = {{1, 0x4247, "Kasmo"}};
        s.reportedSize = 1000;
        cp::MavlinDeviceBag bag(s.library());
        EXPECT_EQ(bag.count(), 0u);
    }
    {
        // A table with no functions set is treated as a library that could not be loaded.
        vz::VuvizuviviLibrary none;
        cp::MavlinDeviceBag bag(none);
        EXPECT_EQ(bag.status(), cp::kLibraryMissing);
        EXPECT_EQ(bag.count(), 0u);
    }
}

TEST(DeviceBag, LoadsOnlyFromTheMakersFolder) {
    // No Vuvizuvivi in the all-users folder: one in the current directory is not taken.
    testsupport::TempFolder data{"cpdata"}, cwd{"cpcwd"};
    testsupport::ScopedEnv env{"XDG_DATA_DIRS", data.path().c_str()};
    // A loadable library really is in the current directory, so a search that included it would
    // find one and the status below would differ.
    std::filesystem::copy_file(KASMO_VUVIZUVIVI_MODULE, cwd / vz::vuvizuviviFileName());
    const auto before = std::filesystem::current_path();
    std::filesystem::current_path(cwd.path());
    {
        // The bag lives in its own scope so that it looks for the library while the directory is
        // changed.
        cp::MavlinDeviceBag bag;
        EXPECT_EQ(bag.status(), cp::kLibraryMissing);
        EXPECT_EQ(bag.count(), 0u);
    }
    // The working directory belongs to the whole process; it goes back before the temporary folder
    // does and before other tests run.
    std::filesystem::current_path(before);
}

TEST(MavlinDevice, NamesAndPipes) {
    FakeUnitState s;
    // The first name is longer than its 256-byte field, and the last argument makes opening the
    // second unit fail.
    s.units = {{7, 0x4247, std::string(300, 'x')}, {8, 0x4247, "Kasmo", true}};
    const auto l = s.library();
    cp::MavlinDeviceBag bag(l);
    ASSERT_EQ(bag.count(), 2u);
    {
        // The scope ends both devices before the opens and closes are compared.
        cp::MavlinDevice open(l, *bag.record(0));
        cp::MavlinDevice closed(l, *bag.record(1));
        EXPECT_EQ(open.name(), std::string(256, 'x')) << "a name without a terminator stops at its field";
        EXPECT_EQ(open.deviceNumberText(), "7");
        EXPECT_TRUE(open.hasPipe());
        EXPECT_FALSE(closed.hasPipe());
        uint32_t v = 0;
        EXPECT_EQ(closed.getPacketsPerQuantum(&v), cp::kNoPipe);
        EXPECT_EQ(closed.setAsioSettings(24, 512), cp::kNoPipe);
        // Calls without a pipe fail before anything is sent.
        EXPECT_TRUE(s.sent.empty());
    }
    EXPECT_EQ(s.opens, 1);
    // The device whose open failed has nothing to close.
    EXPECT_EQ(s.closes, 1);
}

TEST(MavlinDevice, MessagesCarryTheirFields) {
    FakeUnitState s;
    s.units = {{1, 0x4247, "Kasmo"}};
    const auto l = s.library();
    cp::MavlinDeviceBag bag(l);
    cp::MavlinDevice d(l, *bag.record(0));

    uint32_t bits = 0, buffer = 0, ppq = 0;
    EXPECT_EQ(d.getAsioSettings(&bits, &buffer), 0);
    EXPECT_EQ(bits, 24u);
    EXPECT_EQ(buffer, 256u);
    EXPECT_EQ(d.getPacketsPerQuantum(&ppq), 0);
    EXPECT_EQ(ppq, 3u);

    // Drops the queries above so that the indexes below count the setters alone.
    s.sent.clear();
    EXPECT_EQ(d.setAsioSettings(16, 1024), 0);
    EXPECT_EQ(d.setPacketsPerQuantum(5), 0);
    EXPECT_EQ(d.setDefaultFormat({48000.9f, 0, 24}), 0);
    // Three calls make four messages, because the ASIO settings go out as a format and then a
    // buffer size.
    ASSERT_EQ(s.sent.size(), 4u);
    EXPECT_EQ(s.sent[0].id, vz::IM_ASIO_SET_FORMAT);
    EXPECT_EQ(s.sent[0].words, (std::vector<uint32_t>{16, 0}));
    EXPECT_EQ(s.sent[1].id, vz::IM_ASIO_SET_PREFERRED_BUFFER_SIZE);
    // The size sits in the third word, the same place where the bounds reply carries the current
    // size.
    EXPECT_EQ(s.sent[1].words, (std::vector<uint32_t>{0, 0, 1024}));
    EXPECT_EQ(s.sent[2].id, vz::IM_AUDIO_SET_PPQ);
    EXPECT_EQ(s.sent[2].words, (std::vector<uint32_t>{5}));
    // The message puts bit depth before rate, the reverse of the struct, and 48000.9 is cut to
    // 48000.
    EXPECT_EQ(s.sent[3].words, (std::vector<uint32_t>{24, 48000})) << "the rate is truncated";

    cp::ControlPanelFormat f;
    EXPECT_EQ(d.getDefaultFormat(&f), 0);
    EXPECT_EQ(f.sampleRate, 48000.0f);
    EXPECT_EQ(f.bitDepth, 24u);
}

TEST(MavlinDevice, BadRepliesFail) {
    FakeUnitState s;
    s.units = {{1, 0x4247, "Kasmo"}};
    const auto l = s.library();
    cp::MavlinDeviceBag bag(l);
    cp::MavlinDevice d(l, *bag.record(0));

    // A failed format query only skips the bit depth; the buffer query decides.
    s.failing = {vz::IM_ASIO_GET_FORMAT};
    uint32_t bits = 99, buffer = 0;
    EXPECT_EQ(d.getAsioSettings(&bits, &buffer), 0);
    EXPECT_EQ(bits, 99u);
    EXPECT_EQ(buffer, 256u);

    s.failing.clear();
    // Each of these replies arrives complete but under a neighbouring id, so only a check of the
    // id can reject it.
    s.wrongReplyId = {vz::IM_AUDIO_GET_PPQ, vz::IM_ASIO_GET_BUFFER_BOUNDS};
    uint32_t ppq = 77;
    EXPECT_EQ(d.getPacketsPerQuantum(&ppq), cp::kMessageFailed);
    EXPECT_EQ(ppq, 77u);
    buffer = 5;
    EXPECT_EQ(d.getAsioSettings(&bits, &buffer), cp::kMessageFailed);
    EXPECT_EQ(buffer, 5u);

    // The fake refuses both default format messages, and the caller's struct must keep its values.
    s.refuseDefaultFormat = true;
    cp::ControlPanelFormat f{1, 0, 2};
    EXPECT_EQ(d.getDefaultFormat(&f), cp::kMessageFailed);
    EXPECT_EQ(f.bitDepth, 2u);
}

TEST(ProductTable, KasmoRows) {
    EXPECT_EQ(cp::productAudioRows().size(), 25u);
    // The third id is wider than 16 bits, so the lookup must compare the full value.
    for (uint32_t id : {0x4247u, 0x424Bu, 0x0E41424Bu}) {
        const cp::ProductAudioRow* row = cp::findProductAudioRow(id);
        ASSERT_NE(row, nullptr) << id;
        EXPECT_STREQ(row->picture, "K52-1");
        EXPECT_EQ(row->pageFlag, 0u);
        // Begin and end come from two calls, which works only because both refer to the same
        // stored row.
        EXPECT_EQ(std::vector<uint32_t>(cp::rowBitDepths(*row).begin(), cp::rowBitDepths(*row).end()),
                  (std::vector<uint32_t>{16, 24}));
        EXPECT_EQ(std::vector<uint32_t>(cp::rowSampleRates(*row).begin(), cp::rowSampleRates(*row).end()),
                  (std::vector<uint32_t>{44100, 48000}));
    }
    EXPECT_EQ(cp::findProductAudioRow(0x1234), nullptr);
    EXPECT_EQ(cp::findProductAudioRow(0x4141), nullptr) << "preferred but without a row";
}

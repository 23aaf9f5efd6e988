// The stereo message-device family in the real driver library on its
// simulated unit: its messages, the raw-packet queue, the configuration
// selected whole for every start and stop, and stereo audio end to end.
#include <chrono>

#include "FamilyFixture.h"
#include "driverprotocol/DeviceControl.h"
#include "testsupport/Eventually.h"

namespace usbaudio_test {
namespace {

namespace ua = usbaudio;

class StereoMessageTest : public FamilyFixture {
protected:
    void start() { plugFamily({simunit::FamilyLayout::StereoMessage, 0x5063}); }
    static std::vector<uint8_t> raw(uint32_t payload) {
        std::vector<uint8_t> m = message(IM_JX_BSP_RAW, {}, payload);
        for (uint32_t i = 0; i < payload; ++i) {
            m[12 + i] = static_cast<uint8_t>(i);
        }
        return m;
    }
};

TEST_F(StereoMessageTest, AnswersItsMessagesAndRefusesTheMidiCodes) {
    start();
    HANDLE h = open();
    const auto words = capsWords(h);
    EXPECT_EQ(words[0], 0xCu);
    EXPECT_EQ(words[9], 0xEull | (((1ull << 14) - 1) << 9));
    EXPECT_EQ(words[10], 1ull << 6);
    EXPECT_EQ(words[18], 1ull << 3);
    Reply mtu = send(h, message(IM_HWCFG_GET_BSP_MTU), 16);
    ASSERT_TRUE(mtu.ok);
    EXPECT_EQ(word(mtu, 12), 512u);
    EXPECT_FALSE(send(h, message(IM_HWCFG_GET_BSP_MTU), 12).ok);
    std::vector<uint8_t> selector(8);
    for (uint32_t code : {ua::internal::JX_INTERNAL_IOCTL_MIDI_ACTIVATE, ua::internal::JX_INTERNAL_IOCTL_MIDI_RETRIEVE}) {
        EXPECT_FALSE(internal(code, selector, 0).ok) << std::hex << code;
    }
    // 149 - 23 + 128 frames at 48 kHz; below 48 kHz the second factor is 7.
    EXPECT_EQ(word(send(h, message(IM_ASIO_GET_LATENCIES), 20), 12), 254u);
    ASSERT_TRUE(send(h, message(IM_ASIO_SET_FORMAT, {24, 44100}), 20).ok);
    EXPECT_EQ(word(send(h, message(IM_ASIO_GET_LATENCIES), 20), 12), 258u);
}

TEST_F(StereoMessageTest, RawPacketsAreCheckedBeforeTheyAreQueued) {
    start();
    HANDLE h = open();
    const struct {
        uint32_t payload;
        bool ok;
    } cases[] = {{0, false}, {1, true}, {512, true}, {513, false}};
    for (const auto& c : cases) {
        EXPECT_EQ(send(h, raw(c.payload), 0).ok, c.ok) << c.payload;
    }
    // A header claiming more than the request holds is refused.
    std::vector<uint8_t> lying = raw(8);
    writeU32(lying.data(), 12 + 64);
    EXPECT_FALSE(send(h, lying, 0).ok);
    // The callback handle has no notifier of its own.
    HANDLE callback = open("\\VuvizuviviCallbackDevice");
    EXPECT_FALSE(send(callback, raw(8), 0).ok);
    // The control thread returns the buffers: far more packets than buffers go through.
    for (int i = 0; i < 100; ++i) {
        ASSERT_TRUE(send(h, raw(64), 0).ok) << i;
        clk::sleepMs(1);
    }
}

// While the control thread is busy with a start, the queue fills: 31 packets
// are taken, the 32nd finds only the last buffer, which is never handed out.
TEST_F(StereoMessageTest, TheLastFreeBufferIsKept) {
    start();
    HANDLE h = open();
    Reply r = send(h, message(IM_ASIO_GET_SHARED_BUFFER), 24);
    ASSERT_TRUE(r.ok);
    uint64_t address = 0;
    std::memcpy(&address, r.bytes.data() + 16, 8);
    layOutRegion(reinterpret_cast<uint8_t*>(static_cast<uintptr_t>(address)), {2, 2, 128});
    ASSERT_TRUE(send(h, message(IM_ASIO_SHARED_BUFFER_READY), 12).ok);
    family->device()->injectFault(0, {usbsim::Fault::Delay, 200000000});
    PendingRequest asio([&] { return send(h, message(IM_ASIO_START), 12); });
    // The start's selection has taken the delay (virtual time stands still
    // while this thread runs, so the thread stays inside it).
    ASSERT_TRUE(testsupport::eventually([&] { return family->device()->faultsQueued(0) == 0; }));
    for (int i = 0; i < 31; ++i) {
        EXPECT_TRUE(send(h, raw(16), 0).ok) << i;
    }
    Reply refused = send(h, raw(16), 0);
    EXPECT_FALSE(refused.ok);
    EXPECT_EQ(refused.error, dio::ERROR_NOT_ENOUGH_MEMORY);
    EXPECT_TRUE(asio.wait().ok);
    EXPECT_GT(packetsIn20Ms(), 0u);
    EXPECT_TRUE(send(h, raw(16), 0).ok) << "drained after the start";
}

// Stereo 24-bit audio in 8-byte frames through the ASIO rings and back;
// every stop selects the configuration with all five interfaces at 0.
TEST_F(StereoMessageTest, TheRampComesBackAndStopsSelectZeroBandwidth) {
    start();
    HANDLE h = open();
    uint8_t* region = startAsio(h, 2, 128);
    ASSERT_NE(region, nullptr);
    EXPECT_EQ(family->device()->alternateSetting(3), 1u);
    EXPECT_EQ(family->device()->alternateSetting(4), 1u);
    AsioEcho echo(region, {2, 2, 128});
    echo.playFor(100);
    family->generator().inject(simunit::FamilyRamp::Fault::ZeroLength, 4);
    echo.playFor(300);
    ASSERT_TRUE(send(h, message(IM_ASIO_STOP), 12).ok);
    EXPECT_EQ(family->device()->alternateSetting(3), 0u);
    EXPECT_EQ(family->device()->alternateSetting(4), 0u);
    EXPECT_EQ(packetsIn20Ms(), 0u);
    const auto report = family->sink().report();
    EXPECT_TRUE(rampCameBack(report, 48u * 300, family->generator().framesLost()));
    EXPECT_EQ(report.overLong, 0u);
    EXPECT_EQ(report.partialBytes, 0u);
    EXPECT_GE(report.zeroLength, 4u);
    const std::vector<uint32_t> out = family->sink().packetLengths();
    ASSERT_GT(out.size(), 48u);
    EXPECT_TRUE(std::all_of(out.begin(), out.begin() + 48, [](uint32_t n) { return n == 48; }));
    // And again: the streaming configuration is selected anew.
    ASSERT_TRUE(send(h, message(IM_ASIO_START), 12).ok);
    EXPECT_EQ(family->device()->alternateSetting(4), 1u);
    EXPECT_GT(packetsIn20Ms(), 0u);
    ASSERT_TRUE(send(h, message(IM_ASIO_STOP), 12).ok);
    EXPECT_EQ(family->device()->alternateSetting(4), 0u);
}

}  // namespace
}  // namespace usbaudio_test

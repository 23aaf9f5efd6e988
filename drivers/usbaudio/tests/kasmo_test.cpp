// The supported unit's family in the real driver library, on the simulated
// Kasmo: its messages, its latency report and the ASIO path end to end (the
// unit's ramp into the input rings, copied to the output rings as an ASIO
// host playing its input back would, and out to the unit's sink).
#include <cstring>

#include "AsioRegionHost.h"
#include "DriverFixture.h"
#include "driverprotocol/DeviceControl.h"
#include "drivers/usbaudio/AudioClient.h"
#include "simunit/UnitMidiFace.h"

namespace usbaudio_test {
namespace {

namespace ua = usbaudio;

class KasmoTest : public DriverFixture {
protected:
    void start(const UnitSetup& u = {}) {
        plugAndAdd(u, KASMO_USBAUDIO_DRIVER);
        ASSERT_EQ(host->start(device), STATUS_SUCCESS);
    }
    // The ASIO client started over a region of `frames`-frame buffers.
    uint8_t* startAsio(HANDLE h, uint32_t frames, uint32_t rate = 48000);
};

TEST_F(KasmoTest, AnswersItsMessagesAndReportsItsLatency) {
    start();
    HANDLE h = open();
    const auto words = capsWords(h);
    EXPECT_EQ(words[0], 0xCu);
    EXPECT_EQ(words[8], 1ull << 7);
    EXPECT_EQ(words[9], 0xEull | (((1ull << 14) - 1) << 9));
    for (int w = 1; w < 19; ++w) {
        if (w != 8 && w != 9) {
            EXPECT_EQ(words[w], 0u) << w;
        }
    }
    EXPECT_FALSE(send(h, message(576), 16).ok);
    EXPECT_FALSE(send(h, message(581), 16).ok);
    Reply r = send(h, message(IM_AUDIO_GET_FORMAT), 20);
    EXPECT_EQ(word(r, 12), 24u);
    EXPECT_EQ(word(r, 16), 48000u);
    EXPECT_EQ(word(send(h, message(IM_AUDIO_GET_PPQ, {0}), 16), 12), 2u);
    // 48 kHz, two packets per quantum: 149 - 23 + 128 input frames; the
    // output adds one millisecond per packet of the three slots at high speed.
    r = send(h, message(IM_ASIO_GET_LATENCIES), 20);
    ASSERT_TRUE(r.ok);
    EXPECT_EQ(word(r, 12), 254u);
    EXPECT_EQ(word(r, 16), 126u + 48u * 3 * 2);
    EXPECT_FALSE(send(h, message(IM_ASIO_GET_LATENCIES), 16).ok);
    // Other ASIO rates scale the 149-frame path and change its second factor.
    const uint32_t table[][3] = {{44100, 261, 397}, {96000, 406, 854}, {48000, 254, 414}};
    for (const auto& row : table) {
        ASSERT_TRUE(send(h, message(IM_ASIO_SET_FORMAT, {24, row[0]}), 20).ok);
        r = send(h, message(IM_ASIO_GET_LATENCIES), 20);
        EXPECT_EQ(word(r, 12), row[1]) << row[0];
        EXPECT_EQ(word(r, 16), row[2]) << row[0];
    }
}

// The ASIO driver's layout of the region (four inputs, four outputs).
void layOut(uint8_t* base, uint32_t frames, uint32_t rate = 48000) { layOutRegion(base, {4, 4, frames, rate}); }

uint8_t* KasmoTest::startAsio(HANDLE h, uint32_t frames, uint32_t rate) {
    return startAsioClient([&](std::vector<uint8_t> m, uint32_t size) { return send(h, std::move(m), size); },
                           {4, 4, frames, rate});
}

TEST_F(KasmoTest, TheUnitsRampComesBackBitExactThroughTheAsioRings) {
    start();
    HANDLE h = open();
    uint8_t* region = startAsio(h, 128);
    ASSERT_NE(region, nullptr);
    AsioEcho host(region, {4, 4, 128});
    host.playFor(150);
    // Capture packets without frames: their playback packets carry none.
    audio->generator().inject(simunit::RampGenerator::PacketFault::ZeroLength, 3);
    host.playFor(250);
    ASSERT_TRUE(send(h, message(IM_ASIO_STOP), 12).ok);
    const simunit::CheckingSink::Report report = audio->sink().report();
    EXPECT_TRUE(rampCameBack(report, 48u * 300, audio->generator().framesLost()));
    EXPECT_GE(report.zeroLength, 3u);
    EXPECT_GT(audio->generator().framesLost(), 0u);
    EXPECT_EQ(report.overLong, 0u);
}

// A unit running at 44.1 or 96 kHz, with a family whose device rate is its
// clock's: the ramp comes back bit-exact through ASIO at that rate.
class KasmoRateTest : public KasmoTest, public ::testing::WithParamInterface<uint32_t> {};

TEST_P(KasmoRateTest, TheRampComesBackBitExactAtTheUnitsRate) {
    const uint32_t rate = GetParam();
    UnitSetup u;
    u.rate = rate;
    plugAndAdd(u, KASMO_USBAUDIO_RATE_DRIVER);
    ASSERT_EQ(host->start(device), STATUS_SUCCESS);
    HANDLE h = open();
    EXPECT_EQ(word(send(h, message(IM_AUDIO_GET_FORMAT), 20), 16), rate);
    ASSERT_TRUE(send(h, message(IM_ASIO_SET_FORMAT, {24, rate}), 20).ok);
    uint8_t* region = startAsio(h, 128, rate);
    ASSERT_NE(region, nullptr);
    AsioEcho host(region, {4, 4, 128, rate});
    host.playFor(150);
    audio->generator().inject(simunit::RampGenerator::PacketFault::ZeroLength, 3);
    host.playFor(250);
    ASSERT_TRUE(send(h, message(IM_ASIO_STOP), 12).ok);
    const simunit::CheckingSink::Report report = audio->sink().report();
    EXPECT_TRUE(rampCameBack(report, rate / 1000 * 300, audio->generator().framesLost()));
    EXPECT_EQ(report.overLong, 0u);
}

INSTANTIATE_TEST_SUITE_P(Rates, KasmoRateTest, ::testing::Values(44100u, 96000u));

// The unit is the clock master: with its clock off by 1000 ppm either way
// its microframes carry 5 or 7 frames now and then, and every playback
// packet takes the length of the capture packet in its place, for a
// minute, with nothing lost or repeated on the way round.
class KasmoDriftTest : public KasmoTest, public ::testing::WithParamInterface<double> {};

TEST_P(KasmoDriftTest, PlaybackFollowsTheUnitClockPacketForPacket) {
    const double ppm = GetParam();
    UnitSetup u;
    u.ppm = ppm;
    start(u);
    HANDLE h = open();
    uint8_t* region = startAsio(h, 128);
    ASSERT_NE(region, nullptr);
    AsioEcho host(region, {4, 4, 128});
    host.playFor(60000, 2);
    ASSERT_TRUE(send(h, message(IM_ASIO_STOP), 12).ok);

    const std::vector<uint32_t> in = audio->generator().packetLengths();
    const std::vector<uint32_t> out = audio->sink().packetLengths();
    const uint32_t odd = ppm > 0 ? 7 * 16 : 5 * 16;
    EXPECT_GT(std::count(in.begin(), in.end(), odd), 100) << "the drift shows in the packets";
    // Three slots of sixteen packets go out at the nominal length before
    // the first capture lengths come back; from then on OUT packet k
    // has IN packet k's length.
    const size_t lead = 3 * 16;
    ASSERT_GT(out.size(), lead + 8 * 59000);
    ASSERT_GE(in.size(), out.size() - lead);
    EXPECT_TRUE(std::all_of(out.begin(), out.begin() + lead, [](uint32_t n) { return n == 96; }));
    size_t mismatched = 0;
    size_t first = 0;
    for (size_t k = 0; k + lead < out.size(); ++k) {
        if (out[k + lead] != in[k] && mismatched++ == 0) {
            first = k;
        }
    }
    EXPECT_EQ(mismatched, 0u) << "first at IN packet " << first;
    const simunit::CheckingSink::Report report = audio->sink().report();
    EXPECT_TRUE(rampCameBack(report, 48000u * 59, 0u));
    EXPECT_EQ(audio->generator().framesLost(), 0u);
}

INSTANTIATE_TEST_SUITE_P(Ppm, KasmoDriftTest, ::testing::Values(1000.0, -1000.0));

TEST_F(KasmoTest, SurpriseRemovalMidStreamLeavesNothingBehind) {
    start();
    HANDLE h = open();
    Reply r = send(h, message(IM_ASIO_GET_SHARED_BUFFER), 24);
    ASSERT_TRUE(r.ok);
    uint64_t address = 0;
    std::memcpy(&address, r.bytes.data() + 16, 8);
    layOut(reinterpret_cast<uint8_t*>(static_cast<uintptr_t>(address)), 256);
    ASSERT_TRUE(send(h, message(IM_ASIO_SHARED_BUFFER_READY), 12).ok);
    ASSERT_TRUE(send(h, message(IM_ASIO_START), 12).ok);
    std::vector<uint8_t> avStart = message(0x90000003, {1});
    ASSERT_TRUE(internal(JX_IOCTL_MESSAGE, avStart, 16).ok);
    clk::sleepMs(50);
    EXPECT_GT(audio->sink().report().packets, 0u);
    host->unplugDevice(device);  // the handle still open
    // The fixture's unload reports leaks, threads left running and violations.
}

TEST_F(KasmoTest, TwoClientsHoldTheStreamUntilTheLastStops) {
    start();
    HANDLE h = open();
    Reply r = send(h, message(IM_ASIO_GET_SHARED_BUFFER), 24);
    ASSERT_TRUE(r.ok);
    uint64_t address = 0;
    std::memcpy(&address, r.bytes.data() + 16, 8);
    layOut(reinterpret_cast<uint8_t*>(static_cast<uintptr_t>(address)), 128);
    ASSERT_TRUE(send(h, message(IM_ASIO_SHARED_BUFFER_READY), 12).ok);
    const auto packets = [&] {
        const uint64_t before = audio->sink().report().packets;
        clk::sleepMs(20);
        return audio->sink().report().packets - before;
    };
    const auto avsm = [&](uint32_t id, uint32_t pin) {
        std::vector<uint8_t> m = message(id, {pin});
        return internal(JX_IOCTL_MESSAGE, m, 16).ok;
    };
    EXPECT_EQ(packets(), 0u) << "idle";
    ASSERT_TRUE(send(h, message(IM_ASIO_START), 12).ok);
    ASSERT_TRUE(avsm(0x90000003, 2));
    EXPECT_GT(packets(), 0u);
    ASSERT_TRUE(send(h, message(IM_ASIO_STOP), 12).ok);
    EXPECT_GT(packets(), 0u) << "the AVStream client still holds the stream";
    ASSERT_TRUE(avsm(0x90000004, 2));
    EXPECT_EQ(packets(), 0u);
    // In the other order, and the debug toggle in between keeps its count.
    ASSERT_TRUE(avsm(0x90000003, 1));
    ASSERT_TRUE(send(h, message(IM_ASIO_START), 12).ok);
    ASSERT_TRUE(avsm(0x90000004, 1));
    EXPECT_GT(packets(), 0u);
    ASSERT_TRUE(send(h, message(IM_ASIO_STOP), 12).ok);
    EXPECT_EQ(packets(), 0u);
    ASSERT_TRUE(send(h, message(IM_GENERIC_DEBUG, {0}), 16).ok);
    EXPECT_GT(packets(), 0u) << "the toggle started the stream and waited for it";
    ASSERT_TRUE(send(h, message(IM_GENERIC_DEBUG, {0}), 16).ok);
    EXPECT_EQ(packets(), 0u) << "and stopped it again";
}

// Starts and stops from the ASIO and AVStream sides at once, MIDI both
// ways and a waiting callback request beside them, on the host's two
// dispatch workers, the control thread, the notifier and the MIDI reader:
// every message is answered, every MIDI message arrives once, and the
// counts come back to nothing running.
TEST_F(KasmoTest, ConcurrentStartsAndStopsBesideMidiEndIdle) {
    start();
    simunit::UnitMidiFace midi(*unit);
    HANDLE h = open();
    ASSERT_NE(startAsio(h, 128), nullptr);
    ASSERT_TRUE(send(h, message(IM_ASIO_STOP), 12).ok);
    const auto selector = [](uint32_t direction, uint32_t port) {
        std::vector<uint8_t> b(8);
        writeU32(b.data(), direction);
        writeU32(b.data() + 4, port);
        return b;
    };
    const auto words = [](std::initializer_list<uint32_t> w) {
        std::vector<uint8_t> b(4 * w.size());
        std::memcpy(b.data(), std::data(w), b.size());
        return b;
    };
    const uint32_t id = readU32(control(h, JX_IOCTL_GET_APP_CONTEXT, {}, 4).bytes.data());
    control(h, JX_IOCTL_CALLBACK, words({id}), 16);  // the first arms
    PendingRequest callback([h, id, words] { return control(h, JX_IOCTL_CALLBACK, words({id}), 16); });
    ASSERT_TRUE(internal(ua::internal::JX_INTERNAL_IOCTL_MIDI_ACTIVATE, selector(0, 1), 0).ok);

    constexpr int kRounds = 25;
    constexpr int kMessages = 40;
    std::atomic<int> failures{0};
    const auto check = [&](bool ok) { failures += ok ? 0 : 1; };
    PendingRequest asio([&] {
        for (int i = 0; i < kRounds; ++i) {
            check(send(h, message(IM_ASIO_START), 12).ok);
            clk::sleepMs(3);
            check(send(h, message(IM_ASIO_STOP), 12).ok);
        }
        return Reply{true, 0, {}};
    });
    PendingRequest avstream([&] {
        for (int i = 0; i < kRounds; ++i) {
            check(internal(JX_IOCTL_MESSAGE, message(0x90000003, {1}), 16).ok);
            clk::sleepMs(2);
            check(internal(JX_IOCTL_MESSAGE, message(0x90000004, {1}), 16).ok);
        }
        return Reply{true, 0, {}};
    });
    PendingRequest render([&] {
        for (int i = 0; i < kMessages; ++i) {
            std::vector<uint8_t> record = selector(1, 0);
            record.insert(record.end(), {0x90, static_cast<uint8_t>(i), 0x40});
            check(internal(ua::internal::JX_INTERNAL_IOCTL_MIDI_RENDER_STREAMPOINTER, record, 0).ok);
        }
        return Reply{true, 0, {}};
    });
    // A short message is handed to the retrieves waiting when it comes, so
    // the unit sends each once the next retrieve waits (virtual time moves
    // only when every simulation thread waits).
    std::vector<std::vector<uint8_t>> retrieved;
    std::atomic<int> got{0};
    PendingRequest retrieve([&] {
        for (int i = 0; i < kMessages; ++i) {
            Reply r = internal(ua::internal::JX_INTERNAL_IOCTL_MIDI_RETRIEVE, selector(0, 1), 1024);
            if (!r.ok) {
                break;  // deactivated: nothing more comes
            }
            retrieved.push_back(r.bytes);
            ++got;
        }
        return Reply{true, 0, {}};
    });
    for (int i = 0; i < kMessages; ++i) {
        clk::sleepMs(2);
        EXPECT_EQ(midi.sendMessage({0x80, static_cast<uint8_t>(i), 0x10}), 0);
        for (int ms = 0; ms < 500 && got.load() <= i; ++ms) {
            clk::sleepMs(1);
        }
        if (got.load() <= i) {
            ADD_FAILURE() << "message " << i << " never reached the retrieve";
            break;
        }
    }
    asio.wait();
    avstream.wait();
    render.wait();
    ASSERT_TRUE(internal(ua::internal::JX_INTERNAL_IOCTL_MIDI_DEACTIVATE, selector(0, 1), 0).ok);
    retrieve.wait();
    EXPECT_EQ(failures.load(), 0);
    ASSERT_EQ(retrieved.size(), static_cast<size_t>(kMessages));
    for (int i = 0; i < kMessages; ++i) {
        EXPECT_EQ(retrieved[i], (std::vector<uint8_t>{0x80, static_cast<uint8_t>(i), 0x10})) << i;
    }
    for (int i = 0; i < 100 && midi.messages().size() < kMessages; ++i) {
        clk::sleepMs(1);
        midi.collect();
    }
    ASSERT_EQ(midi.messages().size(), static_cast<size_t>(kMessages));
    for (int i = 0; i < kMessages; ++i) {
        EXPECT_EQ(midi.messages()[i], (std::vector<uint8_t>{0x90, static_cast<uint8_t>(i), 0x40})) << i;
    }
    EXPECT_EQ(midi.faults(), std::vector<std::string>{});

    const auto packets = [&] {
        const uint64_t before = audio->sink().report().packets;
        clk::sleepMs(20);
        return audio->sink().report().packets - before;
    };
    EXPECT_EQ(packets(), 0u) << "every start was matched by its stop";
    ASSERT_TRUE(send(h, message(IM_ASIO_START), 12).ok);
    EXPECT_GT(packets(), 0u);
    ASSERT_TRUE(send(h, message(IM_ASIO_STOP), 12).ok);
    EXPECT_EQ(packets(), 0u);
    close(h);
    callback.wait();
}

}  // namespace
}  // namespace usbaudio_test

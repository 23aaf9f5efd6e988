// The twenty-input family in the driver library, on its simulated unit: its
// configuration and messages, the unit's ramp through the ASIO rings and
// back to the unit bit-exact, the watchdog's restart of a starved stream,
// the idle client, and framed messages with two openers while it streams.
#include <cstring>
#include <mutex>

#include "AsioRegionHost.h"
#include "DriverFixture.h"
#include "driverprotocol/DeviceControl.h"
#include "drivers/usbaudio/AudioClient.h"
#include "simunit/BspWire.h"
#include "simunit/PortModeService.h"
#include "simunit/TwentyInputUnit.h"

namespace usbaudio_test {
namespace {

namespace ua = usbaudio;
namespace bsp = simunit::bsp;
using Bytes = std::vector<uint8_t>;
using simunit::TwentyInputUnit;

constexpr uint32_t kInputs = 20;
constexpr uint32_t kOutputs = 2;
constexpr uint32_t kUnitImJxLsi = 1154;
constexpr uint32_t kUnitCallbackJxLsi = 5;
// The ASIO buffer of six packets per quantum.
constexpr uint32_t kBufferFrames = 2048;

class TwentyInputUnitTest : public DriverFixture {
protected:
    void start(usbsim::Speed speed = usbsim::Speed::High, double ppm = 0.0) {
        twenty = std::make_unique<TwentyInputUnit>(speed, ppm, simunit::SimUnitConfig{{0x3ED, 0x3EF}, 512, 1000, 4000, false});
        twenty->plug(bus);
        ASSERT_EQ(load(), STATUS_SUCCESS);
    }
    // Loads the driver for what is plugged and starts the device: the status
    // of its prepare and D0 entry.
    NTSTATUS load() {
        loadAndAdd(KASMO_USBAUDIO_DRIVER);
        if (HasFatalFailure()) return STATUS_UNSUCCESSFUL;
        return host->start(device);
    }
    void releaseUnits() override {
        twenty.reset();
        DriverFixture::releaseUnits();
    }

    uint8_t* startAsio(HANDLE h, uint32_t frames);
    uint64_t packetsIn(uint32_t ms) {
        const uint64_t before = twenty->report().packets;
        clk::sleepMs(ms);
        return twenty->report().packets - before;
    }

    std::unique_ptr<TwentyInputUnit> twenty;
};

uint8_t* TwentyInputUnitTest::startAsio(HANDLE h, uint32_t frames) {
    return startAsioClient([&](Bytes m, uint32_t size) { return send(h, std::move(m), size); },
                           {kInputs, kOutputs, frames});
}

TEST_F(TwentyInputUnitTest, SelectsItsSettingsAndAnswersItsOwnMessages) {
    start();
    EXPECT_EQ(twenty->device()->alternateSetting(0), 0);
    EXPECT_EQ(twenty->device()->alternateSetting(1), 1);
    HANDLE h = open();
    const auto words = DriverFixture::capsWords(h);
    const auto declared = [&](uint32_t id) { return (words[id / 64] >> (id % 64)) & 1; };
    for (uint32_t id : {577u, 588u, 592u, 598u, 646u, 1154u, 2u, 3u, 5u}) {
        EXPECT_TRUE(declared(id)) << id;
    }
    EXPECT_FALSE(declared(519)) << "no raw control packets";
    EXPECT_FALSE(send(h, message(519, {0, 0, 0}), 64).ok);

    Reply mtu = send(h, message(IM_HWCFG_GET_BSP_MTU), 16);
    ASSERT_TRUE(mtu.ok);
    EXPECT_EQ(mtu.bytes, (Bytes{16, 0, 0, 0, 0x86, 2, 0, 0, 0, 0, 0, 0, 0, 2, 0, 0}));
    EXPECT_FALSE(send(h, message(IM_HWCFG_GET_BSP_MTU), 15).ok);

    // Six packets per quantum make the ASIO buffer 2048 frames at 48 kHz.
    EXPECT_EQ(word(send(h, message(IM_AUDIO_GET_PPQ, {0}), 16), 12), 6u);
    Reply latencies = send(h, message(IM_ASIO_GET_LATENCIES), 20);
    ASSERT_TRUE(latencies.ok);
    EXPECT_EQ(word(latencies, 12), 26499u);
    EXPECT_EQ(word(latencies, 16), 29831u);

    // The AVStream audio codes are served; MIDI and unknown codes are not.
    Bytes selector(8, 0);
    EXPECT_FALSE(internal(ua::internal::JX_INTERNAL_IOCTL_MIDI_ACTIVATE, selector, 0).ok);
    EXPECT_FALSE(internal(ua::internal::JX_INTERNAL_IOCTL_MIDI_RETRIEVE, selector, 64).ok);
    EXPECT_FALSE(internal(0x80002434, selector, 0).ok);
    Bytes channel(sizeof(ua::internal::ChannelParameters), 0);
    writeU32(channel.data(), 19);
    const uint32_t size = sizeof(ua::internal::ChannelParameters);
    EXPECT_TRUE(internal(ua::internal::JX_INTERNAL_IOCTL_AVSTREAM_AUDIO_CAPTURE_GET_CHANNEL_PARAMETERS, channel, size).ok);
    EXPECT_FALSE(internal(ua::internal::JX_INTERNAL_IOCTL_AVSTREAM_AUDIO_RENDER_GET_CHANNEL_PARAMETERS, channel, size).ok)
        << "two playback channels";
    EXPECT_TRUE(twenty->switches().empty()) << "nothing streams until a client starts";
}

TEST_F(TwentyInputUnitTest, AtFullSpeedTheMessageLimitIsTheSmallerBulkPacket) {
    start(usbsim::Speed::Full);
    HANDLE h = open();
    Reply mtu = send(h, message(IM_HWCFG_GET_BSP_MTU), 16);
    ASSERT_TRUE(mtu.ok);
    EXPECT_EQ(word(mtu, 12), 64u);
}

// All twenty channels reach the ASIO input rings as the unit sent them; the
// host's copy of inputs 1 and 2 reaches the unit's playback endpoint in
// 3-byte slots, nothing lost, repeated or broken; with the unit's clock
// 1000 ppm fast, every playback packet takes the length of the capture
// packet in its place.
TEST_F(TwentyInputUnitTest, TheRampReachesTheAsioRingsAndComesBackBitExact) {
    start(usbsim::Speed::High, 1000);
    HANDLE h = open();
    uint8_t* region = startAsio(h, kBufferFrames);
    ASSERT_NE(region, nullptr);
    EXPECT_EQ(word(send(h, message(IM_AUDIO_GET_PPQ, {0}), 16), 12), 6u);
    AsioEcho asio(region, {kInputs, kOutputs, kBufferFrames});
    asio.playFor(600);
    for (uint32_t c = 0; c < kInputs; ++c) {
        for (uint32_t k = 0; k < 64; ++k) {
            const uint32_t newest = asio.inputSample(0, 0);
            ASSERT_EQ(asio.inputSample(c, k), TwentyInputUnit::rampSample(newest - k, c)) << c << " " << k;
        }
    }
    ASSERT_TRUE(send(h, message(IM_ASIO_STOP), 12).ok);
    EXPECT_EQ(twenty->switches(), (std::vector<uint16_t>{1, 0}));
    EXPECT_FALSE(twenty->streaming());

    EXPECT_TRUE(rampCameBack(twenty->report(), 48u * 400, 0)) << "most of 600 ms came back";
    EXPECT_EQ(twenty->framesLost(), 0u);
    // Three slots of 48 packets go out before the first capture lengths are
    // known; from then on OUT packet k carries IN packet k's frames.
    const std::vector<uint32_t> in = twenty->captureLengths();
    const std::vector<uint32_t> out = twenty->playbackLengths();
    const size_t lead = 3 * 48;
    ASSERT_GT(out.size(), lead + 4000);
    EXPECT_GT(std::count(in.begin(), in.end(), 7 * 60), 2) << "the drift shows in the packets";
    EXPECT_TRUE(std::all_of(out.begin(), out.begin() + lead, [](uint32_t n) { return n == 42; }))
        << "nominal 288 bytes, cut to the endpoint";
    size_t mismatched = 0;
    for (size_t k = 0; k + lead < out.size() && k < in.size(); ++k) {
        mismatched += out[k + lead] != in[k] / 60 * 6;
    }
    EXPECT_EQ(mismatched, 0u);
}

// Five whole quanta without frames only use up the countdown, even with
// good quanta after them; the sixth stops the clients, switches the stream
// off, and after the pause on again, and the ramp flows once more.
TEST_F(TwentyInputUnitTest, TheWatchdogRestartsAStarvedStreamOnTheSixthQuantumAndNotBefore) {
    start();
    HANDLE h = open();
    ASSERT_NE(startAsio(h, kBufferFrames), nullptr);
    clk::sleepMs(50);
    const uint64_t first = twenty->streamStartInterval();
    ASSERT_GT(first, 0u);
    const auto quantumAfter = [&](uint64_t k) {
        return first + 48 * ((twenty->device()->currentFrame() - first) / 48 + k);
    };
    twenty->starve(quantumAfter(4), 5 * 48);
    clk::sleepMs(200);
    EXPECT_EQ(twenty->switches(), (std::vector<uint16_t>{1})) << "five starved quanta restart nothing";
    EXPECT_GT(twenty->framesLost(), 0u);
    const uint64_t lost = twenty->framesLost();

    // An opener waiting for a callback hears the reset request once the
    // clients run again.
    HANDLE listener = open();
    const uint32_t id = readU32(control(listener, JX_IOCTL_GET_APP_CONTEXT, {}, 4).bytes.data());
    Bytes idWord(4);
    writeU32(idWord.data(), id);
    EXPECT_FALSE(control(listener, JX_IOCTL_CALLBACK, idWord, 16).ok) << "the first request arms";
    PendingRequest callback([&] { return control(listener, JX_IOCTL_CALLBACK, idWord, 16); });
    twenty->starve(quantumAfter(4), 48);
    clk::sleepMs(100);
    EXPECT_EQ(twenty->switches(), (std::vector<uint16_t>{1, 0})) << "the sixth stops the stream";
    EXPECT_EQ(twenty->framesLost(), lost + 288);
    EXPECT_FALSE(callback.done());
    clk::sleepMs(600);  // ten pauses of 50 ms
    EXPECT_EQ(twenty->switches(), (std::vector<uint16_t>{1, 0, 1}));
    ASSERT_TRUE(callback.done());
    const Reply reset = callback.wait();
    ASSERT_TRUE(reset.ok);
    EXPECT_EQ(reset.bytes, (Bytes{16, 0, 0, 0, 3, 0, 0, 0, 0, 0, 0, 0, 2, 0, 0, 0}));
    EXPECT_GT(packetsIn(50), 0u) << "streaming again";
    const uint64_t sent = twenty->framesSent();
    clk::sleepMs(50);
    EXPECT_GT(twenty->framesSent(), sent + 48 * 40);
    ASSERT_TRUE(send(h, message(IM_ASIO_STOP), 12).ok);
    EXPECT_EQ(twenty->switches(), (std::vector<uint16_t>{1, 0, 1, 0}));
}

// The ASIO and AVStream clients share the stream: one stream-on for the
// first start, one stream-off after the last stop, in either order.
TEST_F(TwentyInputUnitTest, TwoClientsHoldTheStreamUntilTheLastStops) {
    start();
    HANDLE h = open();
    const auto avsm = [&](uint32_t id, uint32_t pin) {
        return internal(JX_IOCTL_MESSAGE, message(id, {pin}), 16).ok;
    };
    ASSERT_NE(startAsio(h, kBufferFrames), nullptr);
    ASSERT_TRUE(avsm(0x90000003, 1));
    EXPECT_GT(packetsIn(20), 0u);
    ASSERT_TRUE(send(h, message(IM_ASIO_STOP), 12).ok);
    EXPECT_GT(packetsIn(20), 0u) << "the AVStream client still holds the stream";
    ASSERT_TRUE(avsm(0x90000004, 1));
    clk::sleepMs(20);
    EXPECT_EQ(packetsIn(20), 0u);
    EXPECT_EQ(twenty->switches(), (std::vector<uint16_t>{1, 0}));
    ASSERT_TRUE(avsm(0x90000003, 2));
    ASSERT_TRUE(send(h, message(IM_ASIO_START), 12).ok);
    ASSERT_TRUE(avsm(0x90000004, 2));
    EXPECT_GT(packetsIn(20), 0u);
    ASSERT_TRUE(send(h, message(IM_ASIO_STOP), 12).ok);
    clk::sleepMs(20);
    EXPECT_EQ(packetsIn(20), 0u);
    EXPECT_EQ(twenty->switches(), (std::vector<uint16_t>{1, 0, 1, 0}));
}

// Pulled out while both clients stream, an opener's message in flight and
// its handle still open: the unload finds nothing left behind.
TEST_F(TwentyInputUnitTest, SurpriseRemovalMidStreamLeavesNothingBehind) {
    start();
    HANDLE h = open();
    ASSERT_NE(startAsio(h, kBufferFrames), nullptr);
    ASSERT_TRUE(internal(JX_IOCTL_MESSAGE, message(0x90000003, {1}), 16).ok);
    const uint32_t id = readU32(control(h, JX_IOCTL_GET_APP_CONTEXT, {}, 4).bytes.data());
    const Bytes packet = bsp::build({uint16_t(id << 8 | 1), 0x3ED, 1, bsp::flag::kOpen, 4096, 512}, {});
    Bytes in(12 + packet.size());
    writeU32(in.data(), uint32_t(in.size()));
    writeU32(in.data() + 4, kUnitImJxLsi);
    std::copy(packet.begin(), packet.end(), in.begin() + 12);
    ASSERT_TRUE(send(h, in, 12).ok);
    clk::sleepMs(30);
    EXPECT_GT(twenty->framesSent(), 0u);
    host->unplugDevice(device);
    // The fixture's unload reports leaks, threads left running and violations.
}

TEST_F(TwentyInputUnitTest, WithRestartsOffAStarvedStreamRunsOn) {
    parameters.push_back({"ShouldIAllowStreamRestarts", 0});
    start();
    HANDLE h = open();
    ASSERT_NE(startAsio(h, kBufferFrames), nullptr);
    clk::sleepMs(50);
    twenty->starve(twenty->device()->currentFrame(), 20 * 48);
    clk::sleepMs(300);
    EXPECT_EQ(twenty->switches(), (std::vector<uint16_t>{1}));
    ASSERT_TRUE(send(h, message(IM_ASIO_STOP), 12).ok);
}

// With forced underflows on, the completion path stalls for a second on the
// 5000th quantum: the unit hears no playback for that second, and then the
// stream carries the ramp again. One-packet quanta at full speed keep the
// 5000 quanta to five virtual seconds.
TEST_F(TwentyInputUnitTest, AForcedUnderflowStallsTheFiveThousandthQuantumForASecond) {
    parameters.push_back({"ShouldIForceUnderflow", 1});
    start(usbsim::Speed::Full);
    HANDLE h = open();
    uint8_t* region = startAsio(h, 64);
    ASSERT_NE(region, nullptr);
    ASSERT_EQ(word(send(h, message(IM_AUDIO_GET_PPQ, {0}), 16), 12), 1u);
    AsioEcho asio(region, {kInputs, kOutputs, 64});
    uint64_t last = twenty->report().packets;
    uint64_t quietFrom = 0;
    std::vector<std::pair<uint64_t, uint64_t>> gaps;  // {first quiet ms, length}
    for (uint64_t ms = 1; ms <= 7000; ++ms) {
        clk::sleepMs(1);
        asio.copy();
        const uint64_t now = twenty->report().packets;
        if (now == last && quietFrom == 0) {
            quietFrom = ms;
        } else if (now != last && quietFrom != 0) {
            if (ms - quietFrom >= 20) {  // packets arrive a transfer at a time
                gaps.emplace_back(quietFrom, ms - quietFrom);
            }
            quietFrom = 0;
        }
        last = now;
    }
    ASSERT_EQ(gaps.size(), 1u);
    EXPECT_NEAR(double(gaps[0].first), 5000.0, 30.0) << "about the 5000th quantum";
    EXPECT_NEAR(double(gaps[0].second), 1000.0, 20.0);
    EXPECT_EQ(twenty->switches(), (std::vector<uint16_t>{1})) << "no restart was needed";
    // The second's capture frames are lost; the stream carries the ramp
    // again and the ASIO rings hold it whole.
    EXPECT_NEAR(double(twenty->framesLost()), 48000.0, 480.0);
    const TwentyInputUnit::Report before = twenty->report();
    asio.playFor(100);
    const TwentyInputUnit::Report after = twenty->report();
    EXPECT_GT(after.rampFrames, before.rampFrames + 48 * 80);
    EXPECT_EQ(after.stale, before.stale);
    EXPECT_EQ(after.repeated, before.repeated);
    EXPECT_EQ(after.silentFrames, 0u);
    // Stopped, so no quantum writes the rings while they are read.
    ASSERT_TRUE(send(h, message(IM_ASIO_STOP), 12).ok);
    const uint32_t newest = asio.inputSample(0, 0);
    for (uint32_t c = 0; c < kInputs; ++c) {
        for (uint32_t k = 0; k < 48; ++k) {
            ASSERT_EQ(asio.inputSample(c, k), TwentyInputUnit::rampSample(newest - k, c)) << c << " " << k;
        }
    }
}

// With the idle client the unit streams from prepare on, with nobody
// attached, and the stream ends with the device.
TEST_F(TwentyInputUnitTest, TheIdleClientStreamsWithNoOpener) {
    parameters.push_back({"ShouldIFaux", 1});
    start();
    clk::sleepMs(50);
    EXPECT_EQ(twenty->switches(), (std::vector<uint16_t>{1}));
    EXPECT_GT(packetsIn(50), 300u);
    EXPECT_GT(twenty->framesSent(), 48u * 40);
    EXPECT_EQ(host->unload(), std::vector<std::string>{});
    host.reset();
    EXPECT_EQ(twenty->switches(), (std::vector<uint16_t>{1, 0})) << "switched off at unload";
}

// Units with the product id that the family cannot take: an Audio Class 2
// unit gets no family; one interface leaves nothing to select; without a
// bulk pair the device cannot enter D0. None leaves anything behind.
TEST_F(TwentyInputUnitTest, UnitsItCannotTakeFailToStart) {
    using platform::usbsim::ConfigurationBuilder;
    platform::usbsim::DeviceDescriptorFields plain;
    plain.idVendor = TwentyInputUnit::kVendorId;
    plain.idProduct = TwentyInputUnit::kProductId;
    platform::usbsim::DeviceDescriptorFields composite = plain;
    composite.bDeviceClass = 0xEF;
    composite.bDeviceSubClass = 2;
    composite.bDeviceProtocol = 1;

    ConfigurationBuilder uac2(1, 0xC0, 0);
    uac2.extra({8, 0x0B, 0, 1, 1, 0, 0x20, 0}).interface(0, 0, 1, 1, 0x20);
    ConfigurationBuilder single(1, 0xC0, 0);
    single.interface(0, 0, 0xFF, 0, 0).endpoint(0x81, platform::usbsim::kBulk, 512, 0);
    ConfigurationBuilder noBulk(1, 0xC0, 0);
    for (uint8_t alternate : {uint8_t{0}, uint8_t{1}}) {
        noBulk.interface(0, alternate, 0xFF, 0, 0);
    }
    for (uint8_t alternate : {uint8_t{0}, uint8_t{1}}) {
        noBulk.interface(1, alternate, 0xFF, 0, 0)
            .endpoint(0x02, 0x05, 42, 1)
            .endpoint(0x83, 0x25, 420, 1);
    }
    const struct {
        const char* name;
        platform::usbsim::DeviceDescriptorFields descriptor;
        Bytes configuration;
        NTSTATUS expected;
    } cases[] = {
        {"audio class 2", composite, uac2.build(), STATUS_NO_MEMORY},
        {"one interface", plain, single.build(), STATUS_INVALID_DEVICE_REQUEST},
        {"no bulk pair", plain, noBulk.build(), STATUS_UNSUCCESSFUL},
    };
    for (const auto& c : cases) {
        auto usb = std::make_shared<platform::usbsim::Device>(platform::usbsim::deviceDescriptorBytes(c.descriptor),
                                                              std::vector<Bytes>{c.configuration}, usbsim::Speed::High);
        bus.plug(usb);
        EXPECT_EQ(load(), c.expected) << c.name;
        EXPECT_EQ(host->unload(), std::vector<std::string>{}) << c.name;
        host.reset();
        source.reset();
        bus.unplug(usb);
    }
}

// ---- framed messages while streaming ----

struct Opener {
    HANDLE handle;
    uint32_t id;
};

Bytes unitWords(std::initializer_list<uint32_t> w) {
    Bytes b(4 * w.size());
    size_t i = 0;
    for (uint32_t v : w) {
        writeU32(b.data() + 4 * i++, v);
    }
    return b;
}

// Two openers, each with a connection to its own port of the unit, ask the
// port-mode service for a reply again and again while the ASIO stream runs:
// each gets its own port's answers, and the audio keeps flowing.
TEST_F(TwentyInputUnitTest, TwoOpenersExchangeFramedMessagesWithTheUnitWhileItStreams) {
    start();
    simunit::PortModeService first(twenty->messages().port(0));
    simunit::PortModeService second(twenty->messages().port(1));
    first.setReply(3, Bytes(12, 0xA1));
    second.setReply(3, Bytes(20, 0xB2));
    HANDLE asioHandle = open();
    uint8_t* region = startAsio(asioHandle, kBufferFrames);
    ASSERT_NE(region, nullptr);
    AsioEcho asio(region, {kInputs, kOutputs, kBufferFrames});

    Opener openers[2];
    for (Opener& o : openers) {
        o.handle = open();
        o.id = readU32(control(o.handle, JX_IOCTL_GET_APP_CONTEXT, {}, 4).bytes.data());
        EXPECT_FALSE(control(o.handle, JX_IOCTL_CALLBACK, unitWords({o.id}), 16).ok) << "the first request arms";
    }
    ASSERT_NE(openers[0].id, openers[1].id);
    const uint16_t ports[2] = {0x3ED, 0x3EF};
    const size_t replyBytes[2] = {12, 20};
    const auto lsi = [&](const Opener& o, const Bytes& packet) {
        Bytes in(12 + packet.size());
        writeU32(in.data(), uint32_t(in.size()));
        writeU32(in.data() + 4, kUnitImJxLsi);
        std::copy(packet.begin(), packet.end(), in.begin() + 12);
        return send(o.handle, in, 12).ok;
    };
    // Callbacks until a packet with the wanted flags arrives from the port.
    const auto awaitPacket = [&](const Opener& o, uint16_t port, uint8_t flags, Bytes* payload) {
        for (int i = 0; i < 8; ++i) {
            Reply r = control(o.handle, JX_IOCTL_CALLBACK, unitWords({o.id}), 12 + 600);
            if (!r.ok || r.bytes.size() < 12 + bsp::kHeaderSize || word(r, 4) != kUnitCallbackJxLsi) {
                return false;
            }
            bsp::Packet p;
            if (bsp::parse(std::span<const uint8_t>(r.bytes).subspan(12), p) != bsp::ParseStatus::Ok ||
                p.source != port || p.destination != uint16_t(o.id << 8 | 1)) {
                return false;
            }
            if (p.flags & flags) {
                if (payload) {
                    payload->assign(p.payload.begin(), p.payload.end());
                }
                return true;
            }
        }
        return false;
    };
    std::atomic<int> exchanges{0};
    std::atomic<int> failures{0};
    const auto run = [&](int which) {
        const Opener& o = openers[which];
        const uint16_t self = uint16_t(o.id << 8 | 1);
        for (int round = 0; round < 10; ++round) {
            bsp::PacketFields open{self, ports[which], 1, bsp::flag::kOpen, 4096, 512};
            bool ok = lsi(o, bsp::build(open, {})) && awaitPacket(o, ports[which], bsp::flag::kOpen, nullptr);
            bsp::PacketFields data{self, ports[which], 2, bsp::flag::kData, 4096, 0};
            Bytes payload;
            ok = ok && lsi(o, bsp::build(data, simunit::PortModeService::request(1, 2))) &&
                 awaitPacket(o, ports[which], bsp::flag::kData, &payload);
            ok = ok && payload.size() == 8 + replyBytes[which] &&
                 payload.back() == (which == 0 ? 0xA1 : 0xB2);
            (ok ? exchanges : failures) += 1;
            clk::sleepMs(5);  // the rounds spread over the stream
        }
        return Reply{true, 0, {}};
    };
    asio.playFor(50);
    const uint64_t sentBefore = twenty->framesSent();
    ASSERT_GT(sentBefore, 0u);
    PendingRequest a([&] { return run(0); });
    PendingRequest b([&] { return run(1); });
    while (!a.done() || !b.done()) {
        clk::sleepMs(1);
        asio.copy();
    }
    a.wait();
    b.wait();
    EXPECT_EQ(failures.load(), 0);
    EXPECT_EQ(exchanges.load(), 20);
    EXPECT_EQ(first.requests() + second.requests(), 20u);
    EXPECT_GT(twenty->framesSent(), sentBefore + 48 * 40) << "the stream ran meanwhile";
    asio.playFor(200);
    ASSERT_TRUE(send(asioHandle, message(IM_ASIO_STOP), 12).ok);
    EXPECT_TRUE(rampCameBack(twenty->report(), 48u * 100, 0));
}

// An opener's "APP" channel has "NumPacketsForAppChannel" buffers, at least
// 64, one always kept free: messages to an opener that reads nothing hold
// the sender's buffers until the sender runs out.
TEST_F(TwentyInputUnitTest, AppChannelBuffersFollowTheirSettingWithSixtyFourAtLeast) {
    const struct {
        int64_t setting;
        int accepted;
    } cases[] = {{-1, 63}, {16, 63}, {200, 199}};
    for (const auto& c : cases) {
        parameters.clear();
        if (c.setting >= 0) {
            parameters.push_back({"NumPacketsForAppChannel", ULONG(c.setting)});
        }
        start();
        Opener o[2];
        for (Opener& x : o) {
            x.handle = open();
            x.id = readU32(control(x.handle, JX_IOCTL_GET_APP_CONTEXT, {}, 4).bytes.data());
        }
        int accepted = 0;
        for (int i = 0; i < 300; ++i) {
            const Bytes packet = bsp::build({uint16_t(o[0].id << 8 | 1), uint16_t(o[1].id << 8 | 1), 1, 0, 0, 0}, Bytes(8, 1));
            Bytes in(12 + packet.size());
            writeU32(in.data(), uint32_t(in.size()));
            writeU32(in.data() + 4, kUnitImJxLsi);
            std::copy(packet.begin(), packet.end(), in.begin() + 12);
            if (!send(o[0].handle, in, 12).ok) {
                break;
            }
            ++accepted;
            clk::sleepMs(1);
        }
        EXPECT_EQ(accepted, c.accepted) << c.setting;
        for (HANDLE h : handles) {
            dio::CloseHandle(h);
        }
        handles.clear();
        EXPECT_EQ(host->unload(), std::vector<std::string>{});
        host.reset();
        source.reset();
        twenty.reset();
    }
}

}  // namespace
}  // namespace usbaudio_test

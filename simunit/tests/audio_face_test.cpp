/*
 * Tests the simulated unit's audio: the clock that sets how many frames fall in each USB interval,
 * the generator that fills capture packets with a counting ramp, and the sink that checks the ramp
 * when it comes back. The early tests join generator and sink directly and account for each frame
 * as sent or lost. The later ones put the whole unit on a simulated bus with a manual clock, where
 * a small host loops capture back to playback and sends control requests.
 */
#include <gtest/gtest.h>

#include <deque>
#include <memory>
#include <set>
#include <tuple>
#include <vector>

#include "platform/clock/Clock.h"
#include "simunit/UnitAudioFace.h"
#include "simunit/UnitUsbFace.h"

namespace simunit {
namespace {

namespace usbsim = platform::usbsim;
namespace clk = platform::clock;
using usbsim::Bytes;
using usbsim::Speed;

// One clock setting with the frames expected in its first second and the set of packet sizes, in
// frames, that must occur during it.
struct ClockCase {
    uint32_t rate;
    double ppm;
    Speed speed;
    uint64_t perSecond;
    std::set<uint32_t> counts;
};

TEST(UnitClock, FramesPerIntervalFollowRateAndDrift) {
    // Totals are whole frames, rounded down: 48000 Hz at +150 ppm is 48007.2, so 48007, and at
    // -150 ppm 47992.8 gives 47992. Even a small drift brings in a second packet size, since the
    // surplus or shortfall must show up in some interval.
    const ClockCase cases[] = {
        {48000, 0, Speed::High, 48000, {6}},
        {48000, 150, Speed::High, 48007, {6, 7}},
        {48000, -150, Speed::High, 47992, {5, 6}},
        {44100, 0, Speed::High, 44100, {5, 6}},
        {96000, 0, Speed::High, 96000, {12}},
        {96000, 100, Speed::High, 96009, {12, 13}},
        {48000, 0, Speed::Full, 48000, {48}},
        {44100, 0, Speed::Full, 44100, {44, 45}},
        {44100, -40, Speed::Full, 44098, {44, 45}},
        {96000, 0, Speed::Full, 96000, {96}},
    };
    for (const ClockCase& c : cases) {
        SCOPED_TRACE(std::to_string(c.rate) + " Hz " + std::to_string(c.ppm) + " ppm");
        const UnitClock clock(c.rate, c.ppm, c.speed);
        std::set<uint32_t> seen;
        uint64_t total = 0;
        for (uint64_t k = 0; k < clock.intervalsPerSecond(); ++k) {
            seen.insert(clock.framesIn(k));
            total += clock.framesIn(k);
        }
        EXPECT_EQ(total, c.perSecond);
        // Comparing whole sets fails both for an unexpected size and for an expected one that
        // never occurs.
        EXPECT_EQ(seen, c.counts);
    }
    // 44.1 kHz at high speed alternates 5 and 6 frames from the start.
    const UnitClock c441(44100, 0, Speed::High);
    // At 5.5125 frames per interval the running totals, rounded down, are 5, 11, 16, 22, so the
    // intervals hold 5, 6, 5, 6. The leftover 0.0125 is too small to upset this within eight
    // intervals.
    for (uint64_t k = 0; k < 8; ++k) {
        EXPECT_EQ(c441.framesIn(k), k % 2 ? 6u : 5u) << k;
    }
}

// Holds a pointer into the caller's bytes, which must outlive the packet. The length is passed
// separately because a test may use just part of the buffer.
usbsim::IsoOutPacket packetOf(const Bytes& data, uint32_t length, uint16_t maxPacket) {
    usbsim::IsoOutPacket p;
    p.endpoint = UnitUsbFace::kPlaybackOut;
    p.data = data.data();
    p.length = length;
    p.maxPacketSize = maxPacket;
    return p;
}

using StraightCase = std::tuple<uint32_t, double, Speed>;
// Parameters are the sample rate, the drift in ppm and the bus speed.
class GeneratorToSink : public ::testing::TestWithParam<StraightCase> {};

// A second of the unit's ramp fed straight to the sink: nothing lost or
// repeated, and exactly the unit clock's frames for that second.
TEST_P(GeneratorToSink, LosesAndRepeatsNothingAndDeliversTheClocksFrames) {
    const auto [rate, ppm, speed] = GetParam();
    const UnitClock clock(rate, ppm, speed);
    RampGenerator generator(clock);
    CheckingSink sink;
    const uint16_t capacity = UnitUsbFace::audioPacketSize(speed, rate);
    Bytes packet(capacity);
    for (uint64_t k = 0; k < clock.intervalsPerSecond(); ++k) {
        // Numbering starts at 1000 to show that the generator counts from the first interval it is
        // given; the total is still compared with the clock's count from zero.
        const int n = generator.produce(1000 + k, packet.data(), capacity);
        ASSERT_GE(n, 0);
        sink.consume(packetOf(packet, static_cast<uint32_t>(n), capacity));
    }
    const CheckingSink::Report r = sink.report();
    EXPECT_EQ(r.frames, clock.framesBefore(clock.intervalsPerSecond()));
    // Each frame the sink saw continued the ramp, so the total cannot be reached by mixing in
    // silence or broken frames.
    EXPECT_EQ(r.rampFrames, r.frames);
    EXPECT_EQ(r.lost + r.repeated + r.stale + r.broken + r.partialBytes + r.overLong, 0u);
    EXPECT_EQ(generator.framesSent(), r.frames);
    EXPECT_EQ(generator.framesLost(), 0u);
}

INSTANTIATE_TEST_SUITE_P(RatesAndDrift, GeneratorToSink,
                         ::testing::Combine(::testing::Values(44100u, 48000u, 96000u),
                                            ::testing::Values(0.0, 250.0, -250.0),
                                            ::testing::Values(Speed::High, Speed::Full)));

TEST(RampGenerator, InjectedPacketsAndLostIntervals) {
    // At this rate an interval holds six frames of 16 bytes, 96 in all, and the 112-byte packet
    // has room for seven.
    const UnitClock clock(48000, 0, Speed::High);
    RampGenerator g(clock);
    CheckingSink sink;
    Bytes packet(112);
    uint64_t k = 0;
    // Produces the next interval and shows it to the sink. A negative result stands for a failed
    // packet, which the sink never gets; it must notice the gap from the ramp in the next one.
    auto next = [&] {
        const int n = g.produce(k++, packet.data(), 112);
        if (n >= 0) {
            sink.consume(packetOf(packet, static_cast<uint32_t>(n), 112));
        }
        return n;
    };
    EXPECT_EQ(next(), 96);
    // Faults queue up and are used in this order, one packet each. The Short one carries two
    // frames, hence the 32 bytes expected below.
    g.inject(RampGenerator::PacketFault::ZeroLength);
    g.inject(RampGenerator::PacketFault::Short, 1, 2);
    g.inject(RampGenerator::PacketFault::Error);
    g.inject(RampGenerator::PacketFault::OverLong);
    EXPECT_EQ(next(), 0);
    EXPECT_EQ(next(), 32);
    EXPECT_EQ(next(), -1);
    EXPECT_EQ(next(), 112);  // seven frames: the endpoint's maximum
    EXPECT_EQ(next(), 80);   // the clock catches up: one frame fewer
    EXPECT_EQ(next(), 96);
    EXPECT_EQ(g.produce(k++, nullptr, 0), 0);  // no transfer: six more lost
    // This last packet is needed for the sink to see the gap left by the interval before it.
    EXPECT_EQ(next(), 96);
    const CheckingSink::Report r = sink.report();
    // Six frames for the empty packet, four for the short one, six for the error and six for the
    // missing transfer: 22. The overlong packet loses none, as its extra frame is taken from the
    // packet after it.
    EXPECT_EQ(g.framesLost(), 6u + 4u + 6u + 6u);
    EXPECT_EQ(r.lost, g.framesLost());
    EXPECT_EQ(r.repeated + r.stale + r.broken, 0u);
    EXPECT_EQ(r.zeroLength, 1u);
    // Nine intervals of six frames make 54: 32 sent and 22 lost.
    EXPECT_EQ(g.framesSent() + g.framesLost(), clock.framesBefore(k));
}

// A run of intervals without a transfer, told at once, leaves a generator
// where as many single intervals would: same frames lost, same packets next,
// whether the run starts its clock or comes between packets.
TEST(RampGenerator, ALostRunCountsAsItsIntervalsOneByOne) {
    // Each row gives the clock, the number of ordinary packets before the run and the length of
    // the run. Rows with 0 before it let the run itself start the clock; 8001 goes one interval
    // past a full second at high speed.
    const std::vector<std::tuple<UnitClock, uint64_t, uint64_t>> cases = {
        {UnitClock(48000, 0, Speed::High), 0, 1},     {UnitClock(44100, 250, Speed::High), 0, 7},
        {UnitClock(44100, -80, Speed::Full), 3, 2},   {UnitClock(96000, 120, Speed::High), 5, 8001},
        {UnitClock(44100, 250, Speed::High), 11, 6000},
    };
    for (const auto& [clock, before, run] : cases) {
        RampGenerator single(clock);
        RampGenerator batched(clock);
        // 896 bytes also hold the full-speed packets, which reach 45 frames, or 720 bytes.
        Bytes a(112 * 8);
        Bytes b(112 * 8);
        uint64_t k = 100;
        for (uint64_t i = 0; i < before; ++i, ++k) {
            ASSERT_EQ(single.produce(k, a.data(), 112 * 8), batched.produce(k, b.data(), 112 * 8));
        }
        for (uint64_t i = 0; i < run; ++i) {
            single.produce(k + i, nullptr, 0);
        }
        batched.lose(k, run);
        k += run;
        EXPECT_EQ(batched.framesLost(), single.framesLost()) << run;
        EXPECT_EQ(batched.nextFrame(), single.nextFrame()) << run;
        for (int i = 0; i < 3; ++i, ++k) {
            ASSERT_EQ(single.produce(k, a.data(), 112 * 8), batched.produce(k, b.data(), 112 * 8));
            // Whole buffers are compared. Both generators have written the same packets before, so
            // bytes left behind the current packet must match too.
            EXPECT_EQ(a, b) << run;
        }
        // The first interval was numbered 100, so the clock's count is taken from there.
        EXPECT_EQ(batched.framesSent() + batched.framesLost(), clock.framesBefore(k - 100));
    }
}

// A reset pair behaves as a new one from the next interval on: faults still
// pending, the ramp's position, the clock's start and the records are gone.
TEST(RampGenerator, ResetStartsOverAsNew) {
    const UnitClock clock(44100, 250, Speed::High);
    RampGenerator used(clock);
    CheckingSink usedSink(true, true);
    Bytes packet(112);
    // A failed packet, reported as a negative length, would reach the sink as an empty one.
    auto run = [&](RampGenerator& g, CheckingSink& sink, uint64_t from, uint64_t count) {
        for (uint64_t k = from; k < from + count; ++k) {
            const int n = g.produce(k, packet.data(), 112);
            sink.consume(packetOf(packet, static_cast<uint32_t>(std::max(n, 0)), 112));
        }
    };
    run(used, usedSink, 3, 40);
    // Two overlong packets are still queued when the reset comes; if they survived it, the packet
    // lengths would differ from the fresh pair's.
    used.inject(RampGenerator::PacketFault::OverLong, 2);
    used.reset();
    usedSink.reset();
    EXPECT_TRUE(used.packetLengths().empty());
    EXPECT_EQ(usedSink.report().packets, 0u);

    RampGenerator fresh(clock);
    CheckingSink freshSink(true, true);
    // The two runs use different interval numbers on purpose: equal results show that the old
    // clock start has been forgotten.
    run(used, usedSink, 900, 30);
    run(fresh, freshSink, 0, 30);
    EXPECT_EQ(used.packetLengths(), fresh.packetLengths());
    EXPECT_EQ(used.nextFrame(), fresh.nextFrame());
    EXPECT_EQ(used.framesSent(), fresh.framesSent());
    EXPECT_EQ(usedSink.channelOne(), freshSink.channelOne());
    EXPECT_EQ(usedSink.report().rampFrames, freshSink.report().rampFrames);
    EXPECT_EQ(usedSink.report().lost + usedSink.report().repeated, 0u);
}

// Feeds the sink hand-made packets, each with its own irregularity, and then checks the counters
// together. The order matters, because the sink judges each frame by the ramp position reached
// before it.
TEST(CheckingSink, ReportsWhatTheDriverMustNotSend) {
    CheckingSink sink(true, true);
    // Builds a packet with one frame for each ramp position given, all channels in step.
    auto frames = [](std::initializer_list<uint64_t> ramp) {
        Bytes b;
        for (uint64_t n : ramp) {
            uint32_t s[kAudioChannels];
            for (int c = 0; c < kAudioChannels; ++c) {
                s[c] = rampSample(n, c);
            }
            b.resize(b.size() + kAudioFrameBytes);
            writeFrame(b.data() + b.size() - kAudioFrameBytes, s);
        }
        return b;
    };
    Bytes silence(32, 0);
    sink.consume(packetOf(silence, 32, 112));            // silence before the stream: ignored
    Bytes a = frames({100, 101, 102});
    // The ramp is picked up at 100 without counting a loss; 48 bytes are three frames.
    sink.consume(packetOf(a, 48, 112));
    Bytes b = frames({102, 103, 110});                   // one repeated, six lost
    sink.consume(packetOf(b, 48, 112));
    Bytes c = frames({101, 111});                        // old bytes sent again, then on
    sink.consume(packetOf(c, 32, 112));
    Bytes d = frames({112, 113, 114, 115, 116, 117, 118, 119});
    sink.consume(packetOf(d, 128, 112));                 // longer than the endpoint's maximum
    Bytes e = frames({120});
    // Samples take four bytes each, so byte 5 lies in the second channel while the first still
    // reads 120.
    e[5] = 0x77;                                         // channel 2 out of step
    sink.consume(packetOf(e, 16, 112));
    Bytes f = frames({121});
    sink.consume(packetOf(f, 10, 112));                  // a part of a frame
    // Describes a packet whose range lies outside its transfer's buffer; there is no data to read,
    // and it must be counted without touching the null pointer.
    usbsim::IsoOutPacket outside = packetOf(f, 16, 112);
    outside.data = nullptr;
    outside.insideBuffer = false;
    sink.consume(outside);
    Bytes g = frames({122});
    sink.consume(packetOf(silence, 16, 112));            // silence inside the stream
    sink.consume(packetOf(g, 16, 112));
    const CheckingSink::Report r = sink.report();
    EXPECT_EQ(r.packets, 10u);
    EXPECT_EQ(r.repeated, 1u);
    EXPECT_EQ(r.stale, 1u);
    // The two frames at the end show up as lost when 122 arrives after 119.
    EXPECT_EQ(r.lost, 6u + 2u);  // 104-109; 120 (broken) and 121 (no whole frame in its packet)
    EXPECT_EQ(r.overLong, 1u);
    EXPECT_EQ(r.broken, 1u);
    EXPECT_EQ(r.partialBytes, 10u);
    EXPECT_EQ(r.outsideBuffer, 1u);
    // The two silent frames ahead of the stream are not counted here, just the one inside it.
    EXPECT_EQ(r.silentFrames, 1u);
    EXPECT_EQ(sink.packetLengths()[3], 32u);
    EXPECT_EQ(sink.channelOne().size(), r.frames);
}

// The follower every unit's sink shares: distances are signed modulo the
// sample width, so a ramp wrapping past its top continues and an older
// sample is never counted as a jump forward.
TEST(RampFollower, CountsRampSteppingModuloTheSampleWidth) {
    // The counters expected after following the samples in order at the given width.
    struct Case {
        int bits;
        std::vector<uint32_t> samples;  // 0: a silent frame
        uint64_t rampFrames, lost, repeated, stale;
    };
    // The first sample and each one that continues by exactly one count as ramp frames. In the
    // last row 5 and 6 do, the silence between them costs nothing, 6 to 0x805 is a step of 2047
    // and so loses 2046 (0x7FE), and 0x804 is one back and therefore stale.
    const Case cases[] = {
        {24, {0xFFFFFE, 0xFFFFFF, 1, 2}, 3, 1, 0, 0},           // wraps; 0 lost
        {16, {0xFFFE, 0xFFFF, 2, 2, 0xFFF0}, 2, 2, 1, 1},       // 0 and 1 lost, 2 again, 18 back
        {16, {0x7FFF, 0x8000, 0x8001}, 3, 0, 0, 0},             // the sign bit is no jump
        {24, {5, 0, 6, 0x805, 0x804}, 2, 0x7FE, 0, 1},
    };
    for (const Case& c : cases) {
        RampFollower f(c.bits);
        for (uint32_t s : c.samples) {
            // Each frame is counted before it is judged, so the frame total includes silent and
            // stale ones.
            f.frame();
            f.follow(s, s == 0, true);
        }
        const SinkReport& r = f.report();
        EXPECT_EQ(r.frames, c.samples.size()) << c.bits;
        EXPECT_EQ(r.rampFrames, c.rampFrames) << c.bits << " " << c.samples.front();
        EXPECT_EQ(r.lost, c.lost) << c.bits << " " << c.samples.front();
        EXPECT_EQ(r.repeated, c.repeated) << c.bits << " " << c.samples.front();
        EXPECT_EQ(r.stale, c.stale) << c.bits << " " << c.samples.front();
    }
}

class AudioFaceOnTheBus : public ::testing::TestWithParam<std::tuple<Speed, uint32_t>> {};

// A host that plays back exactly what it captures, packet for packet, as
// the driver's family does: every sample the unit sends comes back in order.
TEST_P(AudioFaceOnTheBus, LoopbackHostReturnsEverySample) {
    const auto [speed, rate] = GetParam();
    // Time moves only when the test advances it, so the run does not depend on the speed of the
    // machine.
    clk::ScopedManual manual(0);
    // Completions are merely queued here and handled in the main loop, so that new transfers are
    // submitted after runIso has returned and not from inside its callback.
    struct Done : usbsim::IsoCompletionSink {
        void isoDone(usbsim::IsoTransfer& t) override { done.push_back(&t); }
        std::deque<usbsim::IsoTransfer*> done;
    } sink;
    struct Urb {
        Bytes data;
        usbsim::IsoTransfer t;
    };
    // Submitted transfers are referred to by address until they complete. A deque keeps existing
    // elements in place when more are appended; a vector could move them.
    std::deque<Urb> ins, outs;
    usbsim::Bus bus;
    UnitUsbFace unit(speed, UnitUsbFace::kProductId, rate);
    UnitAudioFace audio(unit.device(), UnitClock(rate, 120, speed));
    unit.plug(bus);
    auto& d = *unit.device();
    const int tag = 0;
    ASSERT_EQ(d.hostOpen(&tag), usbsim::kSuccess);
    for (uint8_t i : {UnitUsbFace::kPlaybackInterface, UnitUsbFace::kCaptureInterface}) {
        // The standard SET_INTERFACE request, choosing alternate setting 1, the one that has the
        // streaming endpoint.
        ASSERT_EQ(d.hostControl(&tag, usbsim::SetupPacket{0x01, 0x0B, 1, i, 0}, nullptr, 0), 0);
    }
    const uint32_t max = unit.audioPacketSize();
    // Either way a transfer covers 2 ms: 16 packets of 125 microseconds or 2 packets of 1 ms.
    // Three capture transfers are queued, so others are waiting while one is resubmitted.
    const int packets = speed == Speed::High ? 16 : 2;
    for (int s = 0; s < 3; ++s) {
        Urb& u = ins.emplace_back();
        u.data.resize(max * packets);
        u.t.endpoint = UnitUsbFace::kCaptureIn;
        u.t.buffer = u.data.data();
        u.t.bufferLength = static_cast<uint32_t>(u.data.size());
        for (int p = 0; p < packets; ++p) {
            u.t.packets.push_back({p * max, max});
        }
        u.t.sink = &sink;
        ASSERT_EQ(d.hostSubmitIso(&tag, u.t), usbsim::kSuccess);
    }
    const uint64_t period = d.intervalNs();
    const uint64_t intervals = 1000000000ull / period;  // one second
    for (uint64_t k = 0; k < intervals; ++k) {
        clk::advance(period);
        d.runIso();
        while (!sink.done.empty()) {
            usbsim::IsoTransfer* t = sink.done.front();
            sink.done.pop_front();
            ASSERT_EQ(t->status, usbsim::TransferStatus::Completed);
            // A finished playback transfer needs nothing more than the status check above.
            if (t->endpoint != UnitUsbFace::kCaptureIn) {
                continue;
            }
            Urb& o = outs.emplace_back();
            o.data.resize(t->bufferLength);
            o.t.endpoint = UnitUsbFace::kPlaybackOut;
            o.t.buffer = o.data.data();
            o.t.bufferLength = static_cast<uint32_t>(o.data.size());
            uint32_t at = 0;
            // Captured packets sit at fixed offsets with unused space behind them, while playback
            // packs them end to end at their actual lengths. At 48000 Hz and high speed, 96-byte
            // packets at 0, 112, 224 go out from 0, 96, 192.
            for (const usbsim::IsoPacket& p : t->packets) {
                std::copy(t->buffer + p.offset, t->buffer + p.offset + p.actualLength, o.data.begin() + at);
                o.t.packets.push_back({at, p.actualLength});
                at += p.actualLength;
            }
            o.t.sink = &sink;
            ASSERT_EQ(d.hostSubmitIso(&tag, o.t), usbsim::kSuccess);
            // The capture transfer can be reused at once because its data has been copied into the
            // playback buffer.
            ASSERT_EQ(d.hostSubmitIso(&tag, *t), usbsim::kSuccess);
        }
    }
    EXPECT_EQ(d.dryFrames(UnitUsbFace::kCaptureIn), 0u);
    // Stops the streams before the report is read, while the transfers and their buffers still
    // exist.
    unit.unplug();
    const CheckingSink::Report r = audio.sink().report();
    EXPECT_EQ(audio.generator().framesLost(), 0u);
    EXPECT_EQ(r.lost + r.repeated + r.stale + r.broken + r.overLong + r.outsideBuffer, 0u);
    // Every frame captured and played back before the unplug reached the sink.
    const UnitClock clock(rate, 120, speed);
    EXPECT_EQ(audio.generator().framesSent(), clock.framesBefore(intervals - 1));
    // Frames still under way at the unplug are allowed for: three transfers of packets, each at
    // most one frame above the whole-number rate. For 48000 Hz at high speed that is 3 * 16 * 7 =
    // 336 frames.
    EXPECT_GE(r.rampFrames + 3ull * packets * (rate / (speed == Speed::High ? 8000 : 1000) + 1),
              audio.generator().framesSent());
    EXPECT_GT(r.rampFrames, 0u);
}

INSTANTIATE_TEST_SUITE_P(SpeedsAndRates, AudioFaceOnTheBus,
                         ::testing::Combine(::testing::Values(Speed::High, Speed::Full),
                                            ::testing::Values(44100u, 48000u, 96000u)));

TEST(AudioFace, AnswersTheClockQueriesAndStallsOtherRequests) {
    clk::ScopedManual manual(0);
    usbsim::Bus bus;
    UnitUsbFace unit(Speed::High);
    UnitAudioFace audio(unit.device(), UnitClock(48000));
    unit.plug(bus);
    auto& d = *unit.device();
    const int tag = 0;
    ASSERT_EQ(d.hostOpen(&tag), usbsim::kSuccess);
    uint8_t buf[100] = {};
    // Asks for the current sampling frequency: a class request to an interface, with the control
    // selector in the high byte of the value, and the clock entity 0x10 and interface 1 in the
    // index.
    const usbsim::SetupPacket cur{0xA1, 1, 0x0100, 0x1001, 4};
    ASSERT_EQ(d.hostControl(&tag, cur, buf, 500000000), 4);
    EXPECT_EQ(buf[0] | buf[1] << 8 | buf[2] << 16 | buf[3] << 24, 48000);
    const usbsim::SetupPacket range{0xA1, 2, 0x0100, 0x1001, 14};
    // The 14 bytes are a two-byte count followed by minimum, maximum and resolution of four bytes
    // each. With one fixed rate the count is 1, minimum and maximum are equal and the resolution
    // is 0.
    ASSERT_EQ(d.hostControl(&tag, range, buf, 500000000), 14);
    EXPECT_EQ(buf[0] | buf[1] << 8, 1);
    EXPECT_EQ(buf[2] | buf[3] << 8 | buf[4] << 16, 48000);
    EXPECT_EQ(buf[6] | buf[7] << 8 | buf[8] << 16, 48000);
    EXPECT_EQ(buf[10], 0);
    // Another entity, another control, another request: stalled.
    for (const usbsim::SetupPacket& s : {usbsim::SetupPacket{0xA1, 1, 0x0100, 0x1101, 4},
                                         usbsim::SetupPacket{0xA1, 1, 0x0200, 0x1001, 4},
                                         usbsim::SetupPacket{0xA1, 3, 0x0100, 0x1001, 4}}) {
        EXPECT_EQ(d.hostControl(&tag, s, buf, 500000000), usbsim::kErrorPipe);
    }
    // An injected fault on endpoint 0 affects a single request: one stalls, the next comes back
    // empty, and the one after that is answered normally.
    d.injectFault(0, usbsim::Fault{usbsim::Fault::Stall});
    EXPECT_EQ(d.hostControl(&tag, cur, buf, 500000000), usbsim::kErrorPipe);
    d.injectFault(0, usbsim::Fault{usbsim::Fault::Empty});
    EXPECT_EQ(d.hostControl(&tag, cur, buf, 500000000), 0);
    EXPECT_EQ(d.hostControl(&tag, cur, buf, 500000000), 4);
}

}  // namespace
}  // namespace simunit

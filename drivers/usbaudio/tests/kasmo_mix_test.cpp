// One quantum of the supported family between the wire and two clients
// that stand in for the ASIO and AVStream clients: the AVStream render mix
// with each channel's gain and mute, sums clamped at full scale, and the
// test tone replacing the unit's input on channels 1 and 2 only.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "drivers/usbaudio/AudioClient.h"
#include "drivers/usbaudio/KasmoDevice.h"
#include "platform/kernel/KernelSim.h"

namespace {

using namespace usbaudio;

constexpr uint32_t kPackets = 16;   // two packets per quantum at high speed
constexpr uint32_t kFrames = 6;     // per packet: 48 kHz
// Seven 16-byte frames of room, while each packet here carries six (96 bytes), so every capture
// packet is followed by a 16-byte gap.
constexpr uint32_t kMaxPacket = 112;
// 16 * 6 = 96 device frames, the count each quantum reads, plays and checks.
constexpr uint32_t kQuantum = kPackets * kFrames;

// Little-endian, sign-extended by hand: bytes FF FF FF read as 0xFFFFFF, bit 23 is set, and
// subtracting 0x1000000 gives -1.
int32_t read24(const uint8_t* p) {
    const int32_t v = static_cast<int32_t>(p[0] | p[1] << 8 | p[2] << 16);
    return v & 0x800000 ? v - 0x1000000 : v;
}
// Keeps the low 24 bits in two's complement, so -1 is stored as FF FF FF and read24 gives it back;
// values outside 24 bits would wrap.
void write24(uint8_t* p, int32_t v) {
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
    p[2] = static_cast<uint8_t>(v >> 16);
}

// Plays a constant per channel and keeps what it was given to capture.
template <typename Base>
class Client : public Base {
public:
    explicit Client(UsbDeviceBase* device) : Base(device, 4, 4) {}
    bool isRunning() const override { return true; }
    // Called from within the device's own processQuantum. Samples lie packed per channel, 2 or 3
    // bytes apart, and b->frames counts frames at the client's rate, which need not be kQuantum.
    bool processQuantum(AudioBlock* b) override {
        for (uint32_t c = 0; c < 4; ++c) {
            // seen holds the latest quantum only; a test that wants a longer run has to append it
            // after each call.
            seen[c].clear();
            for (uint32_t f = 0; f < b->frames; ++f) {
                if (bits == 16) {
                    int16_t s;
                    std::memcpy(&s, b->capture[c] + 2 * f, 2);
                    seen[c].push_back(s);
                    const auto v = static_cast<int16_t>(plays[c]);
                    std::memcpy(b->playback[c] + 2 * f, &v, 2);
                } else {
                    seen[c].push_back(read24(b->capture[c] + 3 * f));
                    write24(b->playback[c] + 3 * f, plays[c]);
                }
            }
        }
        // The playback buffers are filled even when this is false, so the return value alone tells
        // the device whether to use them.
        return delivers;
    }
    // Must agree with the sample size given to setClientFormat, since it picks the stride above;
    // addAvstream sets it, addAsio relies on the default.
    uint32_t bits = 24;
    int32_t plays[4]{};
    bool delivers = true;
    std::vector<int32_t> seen[4];
};
using AsioStandIn = Client<AsioClient>;
using AvstreamStandIn = Client<AvstreamClient>;

class MixFamily : public KasmoDevice {
public:
    MixFamily() : KasmoDevice(nullptr) {
        endpoint_.wMaxPacketSize = kMaxPacket;
        // Points into this same object, so a MixFamily must stay where it was built and not be
        // copied.
        isoInEndpoint_ = &endpoint_;
        highSpeed_ = 1;
        // Room for the 48 four-byte packet lengths of one high-speed transfer, plus four bytes.
        fifoReady_ = outLengths_.create(48 * 4 + 4);
        clientLock_.create();
    }
    AsioStandIn* addAsio(float rate = 48000.0f) {
        auto* c = new AsioStandIn(this);
        asioClient_ = c;
        setClientFormat(AUDIO_CLIENT_ASIO, AudioFormat{rate, 1, 24, 0, 3, {0, 0, 0}});
        return c;
    }
    AvstreamStandIn* addAvstream(float rate = 48000.0f, uint32_t bits = 24) {
        auto* c = new AvstreamStandIn(this);
        c->bits = bits;
        avstreamClient_ = c;
        setClientFormat(AUDIO_CLIENT_AVSTREAM, AudioFormat{rate, 1, bits, 0, bits / 8, {0, 0, 0}});
        return c;
    }
    void setRender(uint32_t channel, int32_t gain, bool mute) {
        // The signed gain is kept as its 32-bit pattern: -6 dB is -393216, stored as 0xFFFA0000.
        renderGain_[channel] = static_cast<uint32_t>(gain);
        renderMute_[channel] = mute ? 1 : 0;
    }
    void setDebugFlags(uint32_t flags) { debugFlags_ = flags; }

    // One quantum whose capture frame f carries `input(f, c)` on channel
    // c; returns the playback samples, [frame][channel].
    template <typename Input>
    std::vector<std::array<int32_t, 4>> quantum(Input input) {
        // The packet descriptors trail the URB structure, so it is laid out in a byte buffer sized
        // for kPackets of them.
        std::vector<uint8_t> urbBytes(sizeof(URB_ISOCH_TRANSFER) + kPackets * sizeof(USBD_ISO_PACKET_DESCRIPTOR));
        auto* urb = reinterpret_cast<URB_ISOCH_TRANSFER*>(urbBytes.data());
        urb->NumberOfPackets = kPackets;
        std::vector<uint8_t> in(kPackets * kMaxPacket);
        for (uint32_t p = 0; p < kPackets; ++p) {
            // Packets start a full maximum packet apart, however short their data: packet 1 begins
            // at byte 112, not 96.
            urb->IsoPacket[p].Offset = p * kMaxPacket;
            urb->IsoPacket[p].Length = kFrames * kFrameBytes;
            for (uint32_t k = 0; k < kFrames; ++k) {
                for (uint32_t c = 0; c < kChannels; ++c) {
                    // A sample fills the upper three bytes of its four-byte slot, hence the + 1.
                    // Packet 1, frame 2, channel 3 goes to 112 + 32 + 12 + 1 = 157 and carries
                    // input(8, 3).
                    write24(in.data() + p * kMaxPacket + k * kFrameBytes + 4 * c + 1, input(p * kFrames + k, c));
                }
            }
        }
        // Filled with a non-zero pattern so that the padding check below fails if the device
        // leaves those bytes unwritten.
        std::vector<uint8_t> out(kPackets * kMaxPacket, 0xEE);
        TransferSlot slot{};
        slot.in.urb = urb;
        slot.in.buffer = in.data();
        slot.in.bufferLength = static_cast<uint32_t>(in.size());
        slot.out.buffer = out.data();
        slot.out.bufferLength = static_cast<uint32_t>(out.size());
        // Runs the whole path: capture decoded, clients called, their playback mixed and encoded
        // into out. Tone phase and converter history live in the family, so successive calls
        // continue one stream.
        processQuantum(&slot, false);
        std::vector<std::array<int32_t, 4>> frames(kQuantum);
        // Unlike capture, playback frames lie back to back with no gap between packets, so frame f
        // is simply at f * 16 and the first 1536 bytes are used.
        for (uint32_t f = 0; f < kQuantum; ++f) {
            for (uint32_t c = 0; c < kChannels; ++c) {
                EXPECT_EQ(out[f * kFrameBytes + 4 * c], 0) << "padding byte";
                frames[f][c] = read24(out.data() + f * kFrameBytes + 4 * c + 1);
            }
        }
        return frames;
    }

private:
    USB_ENDPOINT_DESCRIPTOR endpoint_{};
};

constexpr int32_t kDb = 65536;  // render gains are in 1/65536 dB

class KasmoMix : public ::testing::Test {
protected:
    // Runs after the test body, when its family has already been destroyed, so violations recorded
    // during destruction count as well.
    void TearDown() override { EXPECT_EQ(platform::kernel::takeViolations(), std::vector<std::string>{}); }
};

TEST_F(KasmoMix, AvstreamRenderTakesEachChannelsGainAndMute) {
    MixFamily family;
    AvstreamStandIn* av = family.addAvstream();
    const int32_t v = 1000000;
    for (int32_t& p : av->plays) {
        p = v;
    }
    // 0 dB is unity, -6 dB about half, +6 dB about double; channel 3 muted.
    family.setRender(0, 0, false);
    family.setRender(1, -6 * kDb, false);
    family.setRender(2, 0, true);
    family.setRender(3, 6 * kDb, false);
    const auto out = family.quantum([](uint32_t, uint32_t) { return 0; });
    for (uint32_t f = 0; f < kQuantum; ++f) {
        EXPECT_EQ(out[f][0], v) << f;
        // 10^(-6/20) is 0.501187 and 10^(6/20) is 1.995262; the tolerance of 1 leaves room for
        // rounding.
        EXPECT_NEAR(out[f][1], 501187, 1) << f;
        EXPECT_EQ(out[f][2], 0) << "muted: left silent";
        EXPECT_NEAR(out[f][3], 1995262, 1) << f;
    }
    // Gains never push a sample past full scale.
    family.setRender(0, 20 * kDb, false);
    // 20 dB is a factor of ten, so -1000000 would become -10000000, below the 24-bit minimum of
    // -8388608.
    av->plays[0] = -v;
    const auto loud = family.quantum([](uint32_t, uint32_t) { return 0; });
    EXPECT_EQ(loud[0][0], -8388608);
    EXPECT_EQ(loud[kQuantum - 1][0], -8388608);
}

TEST_F(KasmoMix, AsioAndAvstreamSumAtZeroDecibelsClampingAtFullScale) {
    MixFamily family;
    AsioStandIn* asio = family.addAsio();
    AvstreamStandIn* av = family.addAvstream();
    // The last two rows stay in range and show that nothing is scaled or clamped before the sum:
    // 8388607 + -8388608 must give exactly -1.
    const struct {
        int32_t asio, avstream, sum;
    } cases[] = {
        {8388607, 8388607, 8388607},
        {-8388608, -8388608, -8388608},
        {5000000, 5000000, 8388607},
        {-5000000, -4000000, -8388608},
        {100, -50, 50},
        {8388607, -8388608, -1},
    };
    for (const auto& c : cases) {
        for (uint32_t ch = 0; ch < 4; ++ch) {
            asio->plays[ch] = c.asio;
            av->plays[ch] = c.avstream;
        }
        const auto out = family.quantum([](uint32_t, uint32_t) { return 0; });
        for (uint32_t ch = 0; ch < 4; ++ch) {
            EXPECT_EQ(out[0][ch], c.sum) << c.asio << " + " << c.avstream << " on " << ch;
            EXPECT_EQ(out[kQuantum - 1][ch], c.sum) << c.asio << " + " << c.avstream << " on " << ch;
        }
    }
    // A client that delivers nothing leaves the other's output alone.
    av->delivers = false;
    // A value none of the cases above produced, so a stale buffer cannot pass for the ASIO
    // client's output.
    asio->plays[2] = 1234;
    EXPECT_EQ(family.quantum([](uint32_t, uint32_t) { return 0; })[5][2], 1234);
    asio->delivers = false;
    EXPECT_EQ(family.quantum([](uint32_t, uint32_t) { return 0; })[5][2], 0) << "nobody delivers: silence";
}

TEST_F(KasmoMix, TheTestToneReplacesTheInputOnChannelsOneAndTwoOnly) {
    MixFamily family;
    AsioStandIn* asio = family.addAsio();
    AvstreamStandIn* av = family.addAvstream();
    // Never zero, and distinct per channel: within 96 frames channel index 2 gives 2001 to 2096
    // and index 3 gives 3001 to 3096, so swapped channels or shifted frames show up.
    const auto input = [](uint32_t f, uint32_t c) { return static_cast<int32_t>(1000 * c + f + 1); };
    family.setDebugFlags(1);
    std::vector<int32_t> tone;
    for (int q = 0; q < 3; ++q) {
        family.quantum(input);
        ASSERT_EQ(asio->seen[0].size(), kQuantum);
        EXPECT_EQ(asio->seen[0], asio->seen[1]) << "one tone on both";
        for (uint32_t f = 0; f < kQuantum; ++f) {
            EXPECT_EQ(asio->seen[2][f], input(f, 2)) << "the unit's input";
            EXPECT_EQ(asio->seen[3][f], input(f, 3));
        }
        // Three quanta make 288 frames, nearly half of the tone's 600-frame period, and cross two
        // quantum boundaries where a phase reset would show.
        tone.insert(tone.end(), asio->seen[0].begin(), asio->seen[0].end());
        EXPECT_EQ(av->seen[0], asio->seen[0]) << "both clients hear the tone";
        EXPECT_EQ(av->seen[3], asio->seen[3]);
    }
    // 80 Hz at half of full scale, continuous across quanta (its phase is
    // a float: within 1e-4 of full scale).
    for (size_t n = 0; n < tone.size(); ++n) {
        const double expected = 0.5 * 8388607.0 * std::sin(2 * M_PI * 80.0 * static_cast<double>(n) / 48000.0);
        EXPECT_NEAR(tone[n], expected, 839.0) << n;
    }
    family.setDebugFlags(0);
    family.quantum(input);
    EXPECT_EQ(asio->seen[0][7], input(7, 0)) << "the unit's input again";
}

// Against the unit's 48 kHz, clients at 44.1, 48 and 96 kHz get their
// own rate's frames in every quantum (88 or 89, 96, 192 of the 96 device
// frames), and a sine reaches them unbroken across quanta: within the
// converters' bound (5e-4 of full scale) of one fitted sine throughout.
TEST_F(KasmoMix, ClientsGetTheirRatesFramesPerQuantumAndAnUnbrokenSine) {
    constexpr int kQuanta = 200;
    constexpr int kWarmUp = 10;  // quanta before the converters' history is full
    const double omega48 = 2 * M_PI * 997.0 / 48000.0;
    for (const uint32_t rate : {44100u, 48000u, 96000u}) {
        for (const bool asio : {true, false}) {
            SCOPED_TRACE(std::to_string(rate) + (asio ? " ASIO 24 bits" : " AVStream 16 bits"));
            // A fresh family for each rate and client, so no converter history carries over from
            // the previous case.
            MixFamily family;
            Client<AsioClient>* a = asio ? family.addAsio(static_cast<float>(rate)) : nullptr;
            Client<AvstreamClient>* v = asio ? nullptr : family.addAvstream(static_cast<float>(rate), 16);
            const auto& seen = asio ? a->seen : v->seen;
            const double fullScale = asio ? 8388607.0 : 32767.0;
            std::vector<double> one;  // channel 1 (first converter)
            std::vector<double> four;  // channel 4 (second converter)
            uint64_t total = 0;
            // At 44.1 kHz this is 96 * 44100 / 48000 = 88.2, so a quantum may hold 88 or 89
            // frames; at 48 and 96 kHz it is whole and the count must be exact.
            const double perQuantum = kQuantum * rate / 48000.0;
            for (int q = 0; q < kQuanta; ++q) {
                family.quantum([&](uint32_t f, uint32_t) {
                    // The frame index runs on across quanta, so the input itself has no break at
                    // their boundaries.
                    return static_cast<int32_t>(std::lround(0.5 * 8388607.0 * std::sin(omega48 * (q * kQuantum + f))));
                });
                const size_t n = seen[0].size();
                ASSERT_EQ(seen[3].size(), n);
                if (q >= kWarmUp) {
                    EXPECT_GE(n, static_cast<size_t>(std::floor(perQuantum))) << q;
                    EXPECT_LE(n, static_cast<size_t>(std::ceil(perQuantum))) << q;
                    total += n;
                    one.insert(one.end(), seen[0].begin(), seen[0].end());
                    four.insert(four.end(), seen[3].begin(), seen[3].end());
                }
            }
            // Single quanta may round either way, but the error must not build up: at 44.1 kHz,
            // 190 quanta give 16758 frames, within one.
            EXPECT_NEAR(static_cast<double>(total), perQuantum * (kQuanta - kWarmUp), 1.0);
            // Least squares for y = s sin(wk) + c cos(wk), then the worst residual.
            const double omega = 2 * M_PI * 997.0 / rate;
            for (const auto* y : {&one, &four}) {
                double ss = 0, sc = 0, cc = 0, ys = 0, yc = 0;
                for (size_t k = 0; k < y->size(); ++k) {
                    const double s = std::sin(omega * k), c = std::cos(omega * k);
                    ss += s * s;
                    sc += s * c;
                    cc += c * c;
                    ys += (*y)[k] * s;
                    yc += (*y)[k] * c;
                }
                const double det = ss * cc - sc * sc;
                // Cramer's rule on the two normal equations gives the sine and cosine weights.
                const double sw = (ys * cc - yc * sc) / det, cw = (yc * ss - ys * sc) / det;
                EXPECT_NEAR(std::hypot(sw, cw) / fullScale, 0.5, 0.01) << "the sine's level";
                double worst = 0;
                for (size_t k = 0; k < y->size(); ++k) {
                    // One sine must fit the whole run. At 48 kHz a single lost or repeated frame
                    // shifts the phase by 0.13 radians, an error of several percent of full scale,
                    // far beyond the 5e-4 allowed.
                    worst = std::max(worst, std::abs((*y)[k] - sw * std::sin(omega * k) - cw * std::cos(omega * k)));
                }
                EXPECT_LT(worst / fullScale, 5e-4);
            }
        }
    }
}

}  // namespace
